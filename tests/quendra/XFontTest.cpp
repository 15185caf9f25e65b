/*
 * Tests font loading, scaling font boxes into em units, reference counting of the FreeType library
 * record, and the font cache list. Fonts come from test files through LoadedFonts, which holds one
 * library reference; each loaded font adds one and gives it back when released, so many tests
 * compare library->refs before and after. Fonts are reference counted as well: Create and new
 * start at 1, a cache node holds one more, and Find hands its caller another, which the caller
 * drops with Release. Cache nodes link through next, and deleting the head frees the whole chain
 * along with the nodes' font references.
 */
#include "XFont.h"
#include "LoadedFonts.h"
#include "XError.h"
#include "XLockTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

using TestFonts::LoadedFonts;

// Each corner is compared within a tolerance because the box is computed in floating point from
// font units.
void ExpectBox(const XRect& box, double x1, double y1, double x2, double y2, double tolerance)
{
    EXPECT_NEAR(box.x1, x1, tolerance);
    EXPECT_NEAR(box.y1, y1, tolerance);
    EXPECT_NEAR(box.x2, x2, tolerance);
    EXPECT_NEAR(box.y2, y2, tolerance);
}

// The test font's bytes, bounded by strlen, so the terminating NUL is not part of the data.
std::vector<uint8_t> BitmapFontBytes()
{
    return std::vector<uint8_t>(TestFonts::kBitmapFont, TestFonts::kBitmapFont + std::strlen(TestFonts::kBitmapFont));
}

// A font without a box table (count 0) also counts as all infinite, because the loop never runs.
bool AllInfinite(const XFont* font)
{
    for (int64_t i = 0; i < font->glyphBoxCount; ++i)
        if (!font->glyphBoxes[i].IsInfinite())
            return false;
    return true;
}

TEST(FontLoad, Table)
{
    LoadedFonts fonts;

    // More than 4096 glyphs: no box table. The font box is divided in floating point.
    XFont* dejavu = fonts.LoadFile(TestFonts::DejaVuSans());
    EXPECT_STREQ(dejavu->name, "DejaVu Sans");
    EXPECT_EQ(dejavu->face->num_glyphs, 6253);
    EXPECT_EQ(dejavu->glyphBoxCount, 0);
    EXPECT_EQ(dejavu->glyphBoxes, nullptr);
    ExpectBox(dejavu->bbox, -1.0205, -0.4629, 1.7935, 1.2324, 1e-4);
    EXPECT_EQ(dejavu->library, fonts.library);

    XFont* noto = fonts.LoadFile(TestFonts::NotoSansMono());
    // 3787 glyphs is within the 4096 limit, so the table has one box per glyph, and every box
    // starts infinite.
    EXPECT_EQ(noto->glyphBoxCount, 3787);
    EXPECT_TRUE(AllInfinite(noto));
    EXPECT_EQ(noto->faceIndex, 0);

    XFont* cantarell = fonts.LoadFile(TestFonts::CantarellRegular());
    ASSERT_NE(cantarell->face, nullptr);
    EXPECT_EQ(cantarell->face->num_glyphs, 1322);
    EXPECT_EQ(cantarell->glyphBoxCount, 1322);

    // A bitmap-only face has units_per_EM 0 and no family name: it keeps the unit box.
    XFont* bitmap = fonts.Load(BitmapFontBytes());
    EXPECT_EQ(bitmap->face->units_per_EM, 0);
    EXPECT_STREQ(bitmap->name, "(null)");
    EXPECT_EQ(bitmap->bbox, (XRect{0, 0, 1, 1}));

    // 1 for the holder plus 4 loaded fonts gives 5.
    EXPECT_EQ(fonts.library->refs, 5); // the holder's and one per loaded font
}

// Worked row: -1000 / 2048 = -0.48828125 and 2500 / 2048 = 1.220703125. A zero or negative em both
// fall back to the unit box.
TEST(FontLoad, FontBoxInEm)
{
    struct Row {
        int64_t x1, y1, x2, y2, em;
        XRect expected;
    } rows[] = {
        // The example that integer division turned into {0, 0, 1, 0}.
        {-1000, -500, 2500, 2000, 2048, {-0.48828125, -0.244140625, 1.220703125, 0.9765625}},
        {0, -200, 1000, 800, 1000, {0, -0.2, 1, 0.8}},
        // No em square (bitmap-only faces): no division by zero.
        {-5, -5, 10, 10, 0, {0, 0, 1, 1}},
        {-5, -5, 10, 10, -3, {0, 0, 1, 1}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(XFont::FontBoxInEm(r.x1, r.y1, r.x2, r.y2, r.em), r.expected) << r.x1 << " / " << r.em;
}

TEST(FontLoad, NamesAndBoxTable)
{
    const std::string longName(200, 'n');
    // A 200-character name is cut to 127 characters.
    XFont* font = XFont::Create(longName.c_str(), 1, 4096, nullptr);
    EXPECT_EQ(std::strlen(font->name), 127u);
    EXPECT_EQ(std::string(font->name), longName.substr(0, 127));
    EXPECT_EQ(font->glyphBoxCount, 4096);
    EXPECT_TRUE(AllInfinite(font));
    EXPECT_EQ(font->bbox, (XRect{0, 0, 1, 1}));
    EXPECT_EQ(font->refs.load(), 1);
    // Valid indices run from 0 to glyphBoxCount - 1, and negative indices are out of range too.
    EXPECT_FALSE(font->IsGlyphOutOfRange(0));
    EXPECT_FALSE(font->IsGlyphOutOfRange(4095));
    EXPECT_TRUE(font->IsGlyphOutOfRange(4096));
    EXPECT_TRUE(font->IsGlyphOutOfRange(-1));
    font->SetBBox(-1, -2, 3, 4);
    EXPECT_EQ(font->bbox, (XRect{-1, -2, 3, 4}));
    font->Release();

    // 5000 glyphs exceeds 4096, so there is no table, and then even glyph 0 is out of range.
    XFont* unnamed = XFont::Create(nullptr, 1, 5000, nullptr);
    EXPECT_STREQ(unnamed->name, "(null)");
    EXPECT_EQ(unnamed->glyphBoxCount, 0);
    EXPECT_TRUE(unnamed->IsGlyphOutOfRange(0));
    EXPECT_EQ(unnamed->CreateFace(), nullptr); // no bytes, no library
    unnamed->Release();

    // With 0 as the second argument no table is made, even for only 10 glyphs.
    XFont* noBoxes = XFont::Create("x", 0, 10, nullptr);
    EXPECT_EQ(noBoxes->glyphBoxCount, 0);
    noBoxes->Release();
}

TEST(FontLoad, HostileBytesLeaveTheLibraryAsItWas)
{
    LoadedFonts fonts;
    const std::vector<uint8_t> dejavu = TestFonts::ReadFile(TestFonts::DejaVuSans());
    // A fixed seed makes the noise input the same on every run.
    std::mt19937 random(6);
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<uint8_t> noise(4096);
    for (uint8_t& b : noise)
        b = uint8_t(random());
    inputs.push_back(noise);
    inputs.push_back(std::vector<uint8_t>(dejavu.begin(), dejavu.begin() + 12)); // the table directory cut
    inputs.push_back(std::vector<uint8_t>{0, 1, 0, 0}); // TrueType tag alone
    inputs.push_back(std::vector<uint8_t>{});
    for (const auto& bytes : inputs) {
        // A rejected input must leave the library's reference count exactly where it was, and
        // every rejection carries the same code.
        const int32_t before = fonts.library->refs;
        try {
            fonts.Load(bytes);
            ADD_FAILURE() << "loaded " << bytes.size() << " bytes of junk";
        } catch (const XError& e) {
            EXPECT_EQ(e.code, -135);
        }
        EXPECT_EQ(fonts.library->refs, before);
    }
    // A face index beyond the file's faces fails the same way.
    const int32_t before = fonts.library->refs;
    try {
        fonts.Load(dejavu, 7);
        ADD_FAILURE() << "face 7 of a single-face file";
    } catch (const XError& e) {
        EXPECT_EQ(e.code, -135);
    }
    EXPECT_EQ(fonts.library->refs, before);
}

TEST(FontLoad, LibraryVersionsAndRefusal)
{
    struct Row {
        int major, minor, patch;
        bool refused;
    } rows[] = {{2, 1, 0, true}, {2, 1, 6, true}, {2, 1, 3, true}, {2, 1, 7, false}, {2, 0, 9, false}, {2, 2, 0, false},
        {2, 12, 1, false}, {3, 1, 0, false}};
    for (const Row& r : rows)
        EXPECT_EQ(XFontLibrary::IsRefusedVersion(r.major, r.minor, r.patch), r.refused)
            << r.major << "." << r.minor << "." << r.patch;

    // Keep on a library without FreeType (shut down, or refused) runs Init again, which adds the reference.
    XLockTable table;
    auto* library = new XFontLibrary;
    library->lockTable = &table;
    XFontLibrary::Init(library);
    ASSERT_NE(library->ftLibrary, nullptr);
    EXPECT_EQ(library->refs, 1);
    // Trace: Init gives 1 and Keep gives 2; Done clears ftLibrary but leaves refs at 2; Keep then
    // initialises again and reaches 3; two Releases bring it back to 1.
    XFontLibrary::Keep(library);
    EXPECT_EQ(library->refs, 2);
    XFontLibrary::Done(library);
    EXPECT_EQ(library->ftLibrary, nullptr);
    XFontLibrary::Keep(library);
    EXPECT_NE(library->ftLibrary, nullptr);
    EXPECT_EQ(library->refs, 3);
    XFontLibrary::Release(library);
    XFontLibrary::Release(library);
    EXPECT_EQ(library->refs, 1);
    XFontLibrary::Release(library); // the last release shuts FreeType down and frees the record
}

TEST(FontLoad, FromFileAndSecondFace)
{
    LoadedFonts fonts;
    XFont* font = new XFont;
    font->LoadFromFile(fonts.library, nullptr, TestFonts::NotoSansMono().c_str(), 0, 1, fonts.table);
    EXPECT_STREQ(font->name, "Noto Sans Mono");
    EXPECT_EQ(font->glyphBoxCount, 3787);
    EXPECT_EQ(fonts.library->refs, 2);
    font->Release();
    EXPECT_EQ(fonts.library->refs, 1);

    XFont* named = new XFont;
    named->LoadFromFile(fonts.library, "Given", TestFonts::NotoSansMono().c_str(), 0, 0, fonts.table);
    EXPECT_STREQ(named->name, "Given");
    EXPECT_EQ(named->glyphBoxCount, 0);
    named->Release();

    XFont* missing = new XFont;
    // A file that cannot be opened throws XError, and the library reference count stays at 1.
    EXPECT_THROW(missing->LoadFromFile(fonts.library, nullptr, "/nonexistent/font.ttf", 0, 1, fonts.table), XError);
    EXPECT_EQ(fonts.library->refs, 1);
    missing->Release();

    // CreateFace opens an independent face on the font's bytes for a consumer that closes it.
    XFont* loaded = fonts.LoadFile(TestFonts::NotoSansMono());
    // The second face is the caller's to close with FT_Done_Face.
    FT_Face second = loaded->CreateFace();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, loaded->face);
    EXPECT_EQ(second->num_glyphs, loaded->face->num_glyphs);
    FT_Done_Face(second);
}

// The shared bytes outlive the font, and a face on them outlives it too; the font keeps working meanwhile.
TEST(FontLoad, SharedFontDataOutlivesTheFont)
{
    LoadedFonts fonts;
    const std::vector<uint8_t> bytes = TestFonts::ReadFile(TestFonts::NotoSansMono());
    auto* data = static_cast<uint8_t*>(std::malloc(bytes.size()));
    ASSERT_NE(data, nullptr);
    std::memcpy(data, bytes.data(), bytes.size());
    XFont* font = new XFont;
    font->LoadFromMemory(fonts.library, data, int64_t(bytes.size()), 0, 1, fonts.table);
    // The malloc'd block now belongs to the font, so the test never frees it itself.
    font->AdoptFontData(data, int64_t(bytes.size()));
    std::shared_ptr<const uint8_t> shared = font->ShareFontData();
    ASSERT_EQ(shared.get(), data); // no copy
    // A second call returns a pointer equal to the first, sharing the same block.
    EXPECT_EQ(font->ShareFontData(), shared);
    FT_Face face = font->CreateFace(shared.get());
    ASSERT_NE(face, nullptr);
    font->Release();
    // Read after the font went (AddressSanitizer reports a freed block).
    EXPECT_EQ(std::memcmp(shared.get(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(FT_Load_Glyph(face, 36, FT_LOAD_NO_SCALE), 0);
    FT_Done_Face(face);
    // A use count of 1 after the font's Release shows the font let go of its share.
    EXPECT_EQ(shared.use_count(), 1);

    XFont* unloaded = new XFont;
    EXPECT_EQ(unloaded->ShareFontData(), nullptr); // no bytes
    unloaded->Release();
}

// ---------------------------------------------------------------------------------------------------------------

TEST(FontCache, FindComparesWholeNamesWithoutAsciiCase)
{
    XFont* a = XFont::Create("a", 0, 0, nullptr);
    XFont* b = XFont::Create("b", 0, 0, nullptr);
    XFont* c = XFont::Create("c", 0, 0, nullptr);
    // Pushed at the head: the later "/Fonts/Dup.TTF" node comes first and wins.
    auto* head = new XFontCache("/Fonts/Dup.ttf", a);
    auto* node = new XFontCache("/Fonts/DUP.TTF", b);
    node->next = head;
    head = node;
    node = new XFontCache("/Fonts/Ä.ttf", c);
    node->next = head;
    head = node;
    EXPECT_EQ(a->refs.load(), 2);

    struct Row {
        const char* key;
        XFont* expected;
    } rows[] = {
        {"/fonts/dup.ttf", b}, // case differs only: found, first match wins
        {"/Fonts/Dup.ttf", b},
        {"/Fonts/Dup", nullptr}, // a prefix is not a match
        {"/Fonts/Dup.ttf2", nullptr}, // nor a longer name
        {"/Fonts/ä.ttf", nullptr}, // no folding outside ASCII
        {"/Fonts/Ä.TTF", c},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Row& r : rows) {
        XFont* found = XFontCache::Find(head, r.key);
        EXPECT_EQ(found, r.expected) << (r.key ? r.key : "(null)");
        if (found) {
            EXPECT_EQ(found->refs.load(), 3); // creator, node, finder
            found->Release();
        }
    }
    EXPECT_EQ(XFontCache::Find(nullptr, "x"), nullptr);

    // A default node has a null name, and Find skips it instead of matching.
    XFontCache empty;
    EXPECT_EQ(empty.name, nullptr);
    EXPECT_EQ(XFontCache::Find(&empty, "x"), nullptr);

    // CopyString returns new[] memory, so it is freed with delete[].
    char* copy = XFontCache::CopyString("abc");
    EXPECT_STREQ(copy, "abc");
    delete[] copy;

    // Deleting the head frees all three nodes and their font references, leaving only each
    // creator's reference.
    delete head;
    EXPECT_EQ(a->refs.load(), 1);
    EXPECT_EQ(c->refs.load(), 1);
    a->Release();
    b->Release();
    c->Release();
}

TEST(FontCache, DocumentLifecycleShutsFreeTypeDownLast)
{
    XLockTable table;
    auto* library = new XFontLibrary;
    library->lockTable = &table;
    XFontLibrary::Init(library);
    XFontCache* cache = nullptr;
    const std::string paths[] = {TestFonts::DejaVuSans(), TestFonts::NotoSansMono(), TestFonts::CantarellRegular()};
    for (const std::string& path : paths) {
        const std::vector<uint8_t> bytes = TestFonts::ReadFile(path);
        auto* data = static_cast<uint8_t*>(std::malloc(bytes.size()));
        std::memcpy(data, bytes.data(), bytes.size());
        XFont* font = new XFont;
        font->LoadFromMemory(library, data, int64_t(bytes.size()), 0, 1, &table);
        font->AdoptFontData(data, int64_t(bytes.size()));
        auto* node = new XFontCache(path.c_str(), font);
        node->next = cache;
        cache = node;
        EXPECT_EQ(font->refs.load(), 2);
        // After this, the cache node holds the font's only reference.
        font->Release(); // the loader is done with it
    }
    // 1 for the holder plus 3 fonts gives 4.
    EXPECT_EQ(library->refs, 4);
    XFont* found = XFontCache::Find(cache, paths[0].c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, "DejaVu Sans");
    found->Release();

    delete cache; // every font closes its face and gives its library reference back
    EXPECT_EQ(library->refs, 1);
    EXPECT_NE(library->ftLibrary, nullptr);
    XFontLibrary::Release(library); // FreeType goes last; LeakSanitizer checks that nothing is left
}

TEST(FontCache, LongChainIsFreedWithoutRecursion)
{
    XFontCache* head = nullptr;
    for (int i = 0; i < 100000; ++i) {
        XFont* font = XFont::Create(nullptr, 0, 0, nullptr);
        auto* node = new XFontCache(std::to_string(i).c_str(), font);
        // Each node is left holding the only reference to its font, so deleting the chain also
        // frees every font.
        font->Release();
        node->next = head;
        head = node;
    }
    // "0" was pushed first, so it sits at the tail, and Find walks all 100000 nodes to reach it.
    XFont* found = XFontCache::Find(head, "0");
    ASSERT_NE(found, nullptr);
    found->Release();
    // Frees all 100000 nodes and their fonts from the head, on the test's own stack.
    delete head;
}

} // namespace
