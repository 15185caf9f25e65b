// Font parts of one document that hold the same font once de-obfuscated share one loaded font, and glyph
// advances measured once per font are FreeType's to the bit.
#include "FreeTypeLibraries.h"
#include "XpsInterpTestSupport.h"

#include "LoadedFonts.h"
#include "XFont.h"
#include "XPSGlyphs.h"
#include "XText.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kFirstKey = "/Documents/1/Resources/0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44.odttf";
const char* const kSecondKey = "/Documents/2/Resources/1B2C3D4E-5F60-4172-8394-A5B6C7D8E9F0.odttf";
const char* const kPlain = "/Resources/Fonts/DejaVuSans.ttf";
const char* const kAltered = "/Resources/Fonts/Altered.ttf";
const char* const kOther = "/Resources/Fonts/NotoSansMono.ttf";
const char* const kInner = "/Resources/Fonts/InnerAltered.ttf";

std::string FileText(const std::string& path)
{
    const std::vector<uint8_t> bytes = TestFonts::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// `font` obfuscated under the GUID of `name`: the XOR is its own inverse.
std::string Obfuscated(const std::string& name, const std::string& font)
{
    XPSPart part(name, int64_t(font.size()));
    std::memcpy(part.data.get(), font.data(), font.size());
    DeobfuscateFont(&part);
    return std::string(reinterpret_cast<const char*>(part.data.get()), font.size());
}

// Glyphs elements drawn over a package of stored parts (fonts are large: deflating them is slow), with the
// font of every run a text operation receives.
struct FontRun {
    interptest::Package package;
    RecordingDrawingContext recorder;
    std::unique_ptr<XPSRenderState> state;
    std::vector<std::unique_ptr<XMLNode>> trees;
    std::vector<XFont*> fonts;

    explicit FontRun(const std::map<std::string, std::string>& parts) : package(parts, 0)
    {
        state = std::make_unique<XPSRenderState>(&package.archive, nullptr, nullptr, nullptr, nullptr, nullptr);
        interptest::PrepareRecorder(recorder);
        state->SetDrawingContext(&recorder);
        recorder.describeText = [this](XText* text) {
            fonts.push_back(text->font);
            return "text";
        };
    }

    void Draw(const std::string& uri, const std::string& style)
    {
        const std::string markup = "<Glyphs FontUri=\"" + uri + "\" StyleSimulations=\"" + style +
            "\" OriginX=\"0\" OriginY=\"10\" FontRenderingEmSize=\"10\" UnicodeString=\"Ab\" Fill=\"#000000\"/>";
        trees.push_back(interptest::ParseMarkup(markup));
        RunPageElement(state.get(), nullptr, trees.back()->firstChild, XRect{0, 0, 100, 100}, "/Documents/1/Pages/",
            XMatrix::Identity());
    }
};

// One font under two obfuscation keys and as a plain part loads once; a font of other bytes (a byte of its
// table directory changed, or one byte inside its tables that a hash of samples passes over, the same size),
// another font and another style simulation each stay apart. Every part keeps its own cache entry for lookups
// by name.
TEST(XpsFontLoading, PartsOfTheSameBytesShareOneFont)
{
    const std::string font = FileText(TestFonts::DejaVuSans());
    std::string altered = font;
    altered[17] = char(altered[17] ^ 0x5A); // the first table's checksum: FreeType opens it all the same
    std::string inner = font;
    ASSERT_GT(inner.size(), 100000u);
    inner[4204] = char(inner[4204] ^ 0x01);
    FontRun run({{kFirstKey, Obfuscated(kFirstKey, font)}, {kSecondKey, Obfuscated(kSecondKey, font)}, {kPlain, font},
        {kAltered, altered}, {kOther, FileText(TestFonts::NotoSansMono())}, {kInner, inner}});

    struct Case {
        const char* uri;
        const char* style;
        size_t sameAs; // the case whose font this one's is
    };
    const std::vector<Case> cases = {
        {kFirstKey, "None", 0},
        {kSecondKey, "None", 0},
        {kPlain, "None", 0},
        {kAltered, "None", 3},
        {kOther, "None", 4},
        {kFirstKey, "BoldSimulation", 5},
        {kSecondKey, "BoldSimulation", 5},
        {kSecondKey, "ItalicSimulation", 7},
        {kInner, "None", 8},
    };
    const uint64_t loads = XPSFontLoadCount();
    for (const Case& c : cases)
        run.Draw(c.uri, c.style);
    ASSERT_EQ(run.fonts.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        for (size_t j = 0; j < i; ++j)
            EXPECT_EQ(run.fonts[i] == run.fonts[j], cases[i].sameAs == cases[j].sameAs)
                << cases[i].uri << " " << cases[i].style << " against " << cases[j].uri << " " << cases[j].style;
    }
    EXPECT_EQ(XPSFontLoadCount() - loads, 6u) << "only distinct fonts are opened";

    // The shared font holds the de-obfuscated bytes and keeps the style of its elements.
    XFont* shared = run.fonts[0];
    ASSERT_EQ(shared->fontDataLength, int64_t(font.size()));
    EXPECT_EQ(std::memcmp(shared->fontData, font.data(), font.size()), 0);
    EXPECT_EQ(run.fonts[5]->bold, 1);
    EXPECT_EQ(run.fonts[5]->italic, 0);
    EXPECT_EQ(run.fonts[7]->italic, 1);

    // One cache entry per part and style; each holds a reference, none is left by the elements.
    std::vector<std::string> keys;
    for (const XFontCache* node = *run.state->fontCache; node; node = node->next)
        keys.insert(keys.begin(), node->name);
    EXPECT_EQ(keys,
        (std::vector<std::string>{kFirstKey, kSecondKey, kPlain, kAltered, kOther, std::string(kFirstKey) + "#Bold",
            std::string(kSecondKey) + "#Bold", std::string(kSecondKey) + "#Italic", kInner}));
    EXPECT_EQ(shared->refs.load(), 3);
    EXPECT_EQ(run.fonts[5]->refs.load(), 2);
    EXPECT_PROTOCOL_OK(run.recorder);
}

constexpr FT_Int32 kHorizontal = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;

// The metrics straight from FreeType on a face of its own: advances at one unit per em in 16.16, rounded to
// single precision; 0 for a glyph FreeType refuses.
XPSGlyphMetrics ReferenceMetrics(FT_Face face, int32_t glyph)
{
    FT_Set_Char_Size(face, 64, 64, 72, 72);
    FT_Fixed horizontal = 0, vertical = 0;
    if (glyph < 0 || FT_Get_Advance(face, FT_UInt(glyph), kHorizontal, &horizontal) != 0)
        horizontal = 0;
    if (glyph < 0 || FT_Get_Advance(face, FT_UInt(glyph), kHorizontal | FT_LOAD_VERTICAL_LAYOUT, &vertical) != 0)
        vertical = 0;
    XPSGlyphMetrics m;
    m.horizontalAdvance = double(float(horizontal)) / 65536.0;
    m.verticalAdvance = double(float(vertical)) / 65536.0;
    m.ascent = double(face->ascender) / double(face->units_per_EM);
    return m;
}

// Measured (a miss) and again (from the cache), from one thread and from several at once: the same values as
// FreeType's to the bit; glyphs outside the face give zero advances and are never stored.
TEST(XpsFontLoading, CachedAdvancesEqualFreeType)
{
    const std::vector<uint8_t> bytes = TestFonts::ReadFile(TestFonts::DejaVuSans());
    TestFreeTypeLibrary library;
    FT_Face face = nullptr;
    ASSERT_NE(library.get(), nullptr);
    ASSERT_EQ(FT_New_Memory_Face(library.get(), bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
    const int32_t count = int32_t(face->num_glyphs);

    TestFonts::LoadedFonts fonts;
    XFont* font = fonts.Load(bytes);
    const std::vector<int32_t> glyphs = {
        0, 1, 36, 68, 511, 512, 3000, count - 1, count, count + 7, 65535, 65536, 1 << 30, -1};
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t glyph : glyphs) {
            const XPSGlyphMetrics expected = ReferenceMetrics(face, glyph);
            XPSGlyphMetrics m;
            GetGlyphMetrics(nullptr, font, glyph, &m);
            EXPECT_EQ(m.horizontalAdvance, expected.horizontalAdvance) << "glyph " << glyph << " pass " << pass;
            EXPECT_EQ(m.verticalAdvance, expected.verticalAdvance) << "glyph " << glyph << " pass " << pass;
            EXPECT_EQ(m.ascent, expected.ascent) << "glyph " << glyph;
            float h = 0, v = 0;
            EXPECT_EQ(font->CachedAdvances(glyph, &h, &v), glyph >= 0 && glyph < count) << "glyph " << glyph;
        }
    }
    EXPECT_GT(ReferenceMetrics(face, 36).horizontalAdvance, 0.0);
    EXPECT_GT(ReferenceMetrics(face, 36).verticalAdvance, 0.0);

    // Every glyph of a fresh font from four threads at once: each first store races the others.
    std::vector<XPSGlyphMetrics> expected(size_t(count) + 1);
    for (int32_t glyph = 0; glyph <= count; ++glyph)
        expected[size_t(glyph)] = ReferenceMetrics(face, glyph);
    XFont* fresh = fonts.Load(bytes);
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int32_t glyph = 0; glyph <= count; ++glyph) {
                XPSGlyphMetrics m;
                GetGlyphMetrics(nullptr, fresh, glyph, &m);
                const XPSGlyphMetrics& e = expected[size_t(glyph)];
                if (m.horizontalAdvance != e.horizontalAdvance || m.verticalAdvance != e.verticalAdvance)
                    ++mismatches[size_t(t)];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));

    FT_Done_Face(face);
}

} // namespace
