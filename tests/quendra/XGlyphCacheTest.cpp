#include "XGlyphCache.h"
#include "LoadedFonts.h"
#include "XError.h"
#include "XFont.h"
#include "XHashMap.h"
#include "XLimits.h"
#include "XPaint.h"
#include "XPath.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

using TestFonts::LoadedFonts;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

int32_t Gid(XFont* font, char32_t c)
{
    const int32_t id = int32_t(FT_Get_Char_Index(font->face, FT_ULong(c)));
    EXPECT_NE(id, 0) << "no glyph for U+" << std::hex << uint32_t(c);
    return id;
}

XMatrix Scale(double size, double e = 0, double f = 0)
{
    return XMatrix{size, 0, 0, size, e, f};
}

struct Released {
    void operator()(XPixelMap* map) const
    {
        if (map)
            map->Release();
    }
};
using MapPtr = std::unique_ptr<XPixelMap, Released>;

int64_t Coverage(const XPixelMap& map)
{
    int64_t sum = 0;
    for (int32_t y = 0; y < map.m_Height; ++y)
        for (int32_t x = 0; x < map.m_Width; ++x)
            sum += map.Row(y)[x];
    return sum;
}

// Coverage-weighted mean x of one row of a map; NaN for an empty row.
double InkCentre(const XPixelMap& map, int32_t y)
{
    double weight = 0, moment = 0;
    for (int32_t x = 0; x < map.m_Width; ++x) {
        weight += map.Row(y)[x];
        moment += double(map.Row(y)[x]) * x;
    }
    return weight > 0 ? moment / weight : kNaN;
}

// Anti-aliasing switched off (the monochrome path) for one scope.
class MonoScope {
public:
    MonoScope() : saved(GetAntiAliasContext()->bits) { GetAntiAliasContext()->bits = 0; }
    ~MonoScope() { GetAntiAliasContext()->bits = saved; }

private:
    int32_t saved;
};

class GlyphFixture {
public:
    GlyphFixture() { noto = fonts.LoadFile(TestFonts::NotoSansMono()); }
    LoadedFonts fonts;
    XFont* noto;
};

TEST(GlyphCache, Table)
{
    GlyphFixture f;
    XFont* font = f.noto;
    const int32_t H = Gid(font, 'H');

    // The same glyph and matrix twice: the same map, one reference more.
    XMatrix trm = Scale(24, 10, 20);
    MapPtr first(font->RenderGlyphCached(H, &trm));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(font->glyphCache, nullptr);
    EXPECT_EQ(first->refs.load(), 2); // the cache's and ours
    MapPtr second(font->RenderGlyphCached(H, &trm));
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(first->refs.load(), 3);
    EXPECT_EQ(font->glyphCache->total, first->m_Width * first->m_Height);

    // e values inside one 1/256 step share the key; a miss snaps the caller's matrix to the step.
    XMatrix a = Scale(24, 100.0011, 50.5);
    MapPtr inStepA(font->RenderGlyphCached(H, &a));
    EXPECT_DOUBLE_EQ(a.e, 100.0);
    EXPECT_DOUBLE_EQ(a.f, 50.5);
    XMatrix b = Scale(24, 100.0035, 50.5);
    MapPtr inStepB(font->RenderGlyphCached(H, &b));
    EXPECT_EQ(inStepA.get(), inStepB.get());
    XMatrix c = Scale(24, 100.5, 50.5);
    MapPtr otherStep(font->RenderGlyphCached(H, &c));
    EXPECT_NE(otherStep.get(), inStepA.get());

    // Beyond size 256 nothing is rendered (callers draw the outline); at 256 the map is cached when small.
    XMatrix big = Scale(300);
    EXPECT_EQ(font->RenderGlyphCached(H, &big), nullptr);
    const int32_t period = Gid(font, '.');
    XMatrix limit = Scale(256);
    MapPtr at256(font->RenderGlyphCached(period, &limit));
    ASSERT_NE(at256, nullptr);
    ASSERT_LE(at256->m_Width, 255);
    ASSERT_LE(at256->m_Height, 255);
    MapPtr at256Again(font->RenderGlyphCached(period, &limit));
    EXPECT_EQ(at256Again.get(), at256.get());
    // An 'H' at 256 is taller than 255 rows: rendered, handed out, not kept.
    XMatrix tall = Scale(400.0 / 1.0); // not cacheable
    EXPECT_EQ(font->RenderGlyphCached(H, &tall), nullptr);
    const int32_t bar = Gid(font, '|');
    XMatrix barMatrix = Scale(256);
    MapPtr bigBar(font->RenderGlyphCached(bar, &barMatrix));
    ASSERT_NE(bigBar, nullptr);
    ASSERT_GT(bigBar->m_Height, 255);
    EXPECT_EQ(bigBar->refs.load(), 1);
}

TEST(GlyphCache, BudgetEmptiesTheCacheFirst)
{
    GlyphFixture f;
    XFont* font = f.noto;
    const int32_t H = Gid(font, 'H');
    // NotoSansMono's full block spans x 0 .. 0.6 em and y -0.24 .. 0.973 em: scaled and placed to cover
    // 199.9 × 199.9 pixels starting 0.05 px into a pixel, its map is exactly 200 × 200.
    const int32_t probe = int32_t(FT_Get_Char_Index(font->face, 0x2588));
    ASSERT_NE(probe, 0);

    XMatrix small = Scale(12);
    MapPtr kept(font->RenderGlyphCached(H, &small));
    ASSERT_NE(kept, nullptr);
    const double a = 199.9 / 0.6, d = 199.9 / 1.213;
    XMatrix large{a, 0, 0, d, 0.05, 0.24 * d - 39 + 0.05};
    MapPtr sized(font->RenderGlyph(probe, &large));
    ASSERT_NE(sized, nullptr);
    ASSERT_EQ(sized->m_Width, 200);
    ASSERT_EQ(sized->m_Height, 200);
    const int32_t area = sized->m_Width * sized->m_Height;

    // Pretend the cache is nearly full: the next insert would pass 1 MiB, so everything goes first.
    font->glyphCache->total = int32_t(XGlyphCache::kBudget) - area + 1;
    const int32_t keptRefs = kept->refs.load();
    MapPtr inserted(font->RenderGlyphCached(probe, &large));
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(font->glyphCache->total, area);
    EXPECT_EQ(font->glyphCache->map->count, 1);
    EXPECT_EQ(kept->refs.load(), keptRefs - 1); // the cache let go; our reference keeps the map alive
    EXPECT_EQ(font->glyphCache->total, 40000);
    // The dropped glyph is rendered anew, not found through a stale entry.
    XMatrix again = Scale(12);
    MapPtr rerendered(font->RenderGlyphCached(H, &again));
    ASSERT_NE(rerendered, nullptr);
    EXPECT_NE(rerendered.get(), kept.get());
    EXPECT_EQ(font->glyphCache->map->count, 2);
    MapPtr hit(font->RenderGlyphCached(probe, &large));
    EXPECT_EQ(hit.get(), inserted.get());
}

TEST(GlyphCache, UncacheableMatricesAndIds)
{
    GlyphFixture f;
    XFont* font = f.noto;
    const int32_t space = Gid(font, ' ');
    // Skewed: √|det| is 1 but a × 65536 would overflow int32 in the key. Rendered, never cached.
    XMatrix skewed{1e6, 0, 0, 1e-6, 3, 4};
    MapPtr one(font->RenderGlyphCached(space, &skewed));
    MapPtr two(font->RenderGlyphCached(space, &skewed));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one.get(), two.get());
    EXPECT_EQ(font->glyphCache->map->count, 0);
    // A wide glyph under that matrix would need a bitmap far beyond the limit: null, before FreeType allocates.
    XMatrix skewedH{1e6, 0, 0, 1e-6, 3, 4};
    EXPECT_EQ(font->RenderGlyphCached(Gid(font, 'H'), &skewedH), nullptr);

    uint8_t key[XGlyphCache::kKeyLength];
    struct Row {
        XMatrix m;
        int32_t glyph;
        bool keyed;
    } rows[] = {
        {Scale(12), 5, true},
        {Scale(32767.9), 5, true},
        {XMatrix{32768, 0, 0, 1, 0, 0}, 5, false},
        {XMatrix{1, -32768, 0, 1, 0, 0}, 5, false},
        {Scale(12), -1, false},
        {Scale(12), 65536, false}, // would share glyph 0's key
        {Scale(12), 65535, true},
        {XMatrix{1, 0, 0, 1, kNaN, 0}, 5, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(XGlyphCache::MakeKey(key, &r.m, r.glyph, 256), r.keyed) << r.m.a << " " << r.glyph;

    // The key: 16.16 entries, the id, the fractions, the scale; nothing else.
    const XMatrix m{1.5, 0, -0.25, 2, 7.5, -0.25};
    ASSERT_TRUE(XGlyphCache::MakeKey(key, &m, 0x1234, 256));
    int32_t fixed[4];
    std::memcpy(fixed, key, 16);
    EXPECT_EQ(fixed[0], 98304);
    EXPECT_EQ(fixed[1], 0);
    EXPECT_EQ(fixed[2], -16384);
    EXPECT_EQ(fixed[3], 131072);
    uint16_t id;
    std::memcpy(&id, key + 16, 2);
    EXPECT_EQ(id, 0x1234);
    EXPECT_EQ(key[18], 128);
    EXPECT_EQ(key[19], 192);
    int32_t scale;
    std::memcpy(&scale, key + 20, 4);
    EXPECT_EQ(scale, 256);
}

TEST(GlyphCache, HostileMatricesRenderNothing)
{
    GlyphFixture f;
    XFont* font = f.noto;
    const int32_t H = Gid(font, 'H');
    XStrokeState stroke;
    const XMatrix identity = XMatrix::Identity();
    struct Row {
        XMatrix m;
        XRect box;
    } rows[] = {
        {XMatrix{kNaN, 0, 0, 12, 5, 6}, {5, 6, 5, 6}},
        {XMatrix{12, kInf, 0, 12, 5, 6}, {5, 6, 5, 6}},
        {XMatrix{12, 0, 0x1p25, 12, 5, 6}, {5, 6, 5, 6}},
        {XMatrix{12, 0, 0, -0x1p25, 5, 6}, {5, 6, 5, 6}},
        {XMatrix{12, 0, 0, 12, kInf, 6}, {0, 0, 0, 0}},
        {XMatrix{12, 0, 0, 12, 5, kNaN}, {0, 0, 0, 0}},
        {XMatrix{12, 0, 0, 12, 0x1p30, 6}, {0x1p30, 6, 0x1p30, 6}},
    };
    for (const Row& r : rows) {
        XMatrix m = r.m;
        EXPECT_EQ(font->RenderGlyph(H, &m), nullptr);
        EXPECT_EQ(font->RenderGlyphCached(H, &m), nullptr);
        EXPECT_EQ(font->RenderStrokedGlyph(H, &m, &identity, &stroke), nullptr);
        EXPECT_EQ(font->RenderStrokedGlyph(H, &identity, &m, &stroke), nullptr);
        EXPECT_EQ(font->GlyphOutline(H, &m), nullptr);
        XRect box;
        font->GlyphBox(&box, H, &m);
        EXPECT_EQ(box, r.box);
    }

    // Glyphs whose bitmap would pass the side limit: null from every rendering (the outline still exists).
    XMatrix huge = Scale(8000);
    EXPECT_EQ(font->RenderGlyph(H, &huge), nullptr);
    EXPECT_EQ(font->RenderStrokedGlyph(H, &huge, &identity, &stroke), nullptr);
    EXPECT_NE(font->GlyphOutline(H, &huge), nullptr);

    // Glyph ids outside the font.
    XMatrix twelve = Scale(12);
    EXPECT_EQ(font->RenderGlyph(-1, &twelve), nullptr);
    EXPECT_EQ(font->RenderGlyph(100000, &twelve), nullptr);
    XRect box;
    font->GlyphBox(&box, 100000, &twelve);
    EXPECT_EQ(box, (XRect{0, 0, 0, 0}));
}

TEST(GlyphCache, MonochromePath)
{
    GlyphFixture f;
    XFont* font = f.noto;
    const int32_t H = Gid(font, 'H');
    MonoScope mono;
    XMatrix m = Scale(40, 0.5, 0.5);
    MapPtr map(font->RenderGlyph(H, &m));
    ASSERT_NE(map, nullptr);
    EXPECT_GT(map->m_Height, 25);
    bool onlyFullOrEmpty = true;
    for (int32_t y = 0; y < map->m_Height; ++y)
        for (int32_t x = 0; x < map->m_Width; ++x)
            onlyFullOrEmpty = onlyFullOrEmpty && (map->Row(y)[x] == 0 || map->Row(y)[x] == 255);
    EXPECT_TRUE(onlyFullOrEmpty);
    // A matrix that scales by less than 2^-23 cannot be normalised.
    XMatrix tiny = Scale(1e-8);
    EXPECT_EQ(font->RenderGlyph(H, &tiny), nullptr);
    XMatrix singular{1, 1, 1, 1, 0, 0};
    EXPECT_EQ(font->RenderGlyph(H, &singular), nullptr);
}

TEST(GlyphCache, StrokedGlyphs)
{
    GlyphFixture f;
    XFont* font = f.noto;
    const int32_t H = Gid(font, 'H');
    const XMatrix trm = Scale(48, 10, 10);
    const XMatrix ctm = XMatrix::Identity();
    XStrokeState stroke;
    stroke.lineWidth = 2;

    MapPtr plain(font->RenderGlyph(H, &trm));
    MapPtr stroked(font->StrokedGlyph(H, &trm, &ctm, &stroke));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(stroked, nullptr);
    EXPECT_GE(stroked->m_Width, plain->m_Width + 1); // the stroke reaches outside the fill

    // Every cap and join, the Triangle cap included, strokes without trouble.
    for (int32_t cap = 0; cap <= 3; ++cap)
        for (int32_t join = 0; join <= 3; ++join) {
            stroke.startCap = cap;
            stroke.lineJoin = join;
            MapPtr map(font->RenderStrokedGlyph(H, &trm, &ctm, &stroke));
            EXPECT_NE(map, nullptr) << cap << " " << join;
        }

    // Radius or miter limit beyond their integer ranges, or not finite: null, the caller strokes the outline.
    struct Row {
        double lineWidth, miterLimit;
    } rows[] = {{1e12, 10}, {kNaN, 10}, {-2, 10}, {2, 1e6}, {2, kInf}};
    for (const Row& r : rows) {
        XStrokeState bad;
        bad.lineWidth = r.lineWidth;
        bad.miterLimit = r.miterLimit;
        EXPECT_EQ(font->RenderStrokedGlyph(H, &trm, &ctm, &bad), nullptr) << r.lineWidth << " " << r.miterLimit;
    }

    // Dashed strokes are not drawn from the glyph cache.
    XStrokeState dashed;
    const double dashes[2] = {1, 1};
    dashed.SetDashes(dashes, 2);
    EXPECT_EQ(font->StrokedGlyph(H, &trm, &ctm, &dashed), nullptr);

    // Without a face StrokedGlyph falls back to the cache, which has nothing to render.
    XFont* faceless = XFont::Create("none", 0, 0, nullptr);
    EXPECT_EQ(faceless->StrokedGlyph(H, &trm, &ctm, &stroke), nullptr);
    faceless->Release();
}

TEST(GlyphCache, BitmapOnlyFacesGiveNothing)
{
    LoadedFonts fonts;
    XFont* bdf = fonts.Load(
        std::vector<uint8_t>(TestFonts::kBitmapFont, TestFonts::kBitmapFont + std::strlen(TestFonts::kBitmapFont)));
    const int32_t A = int32_t(FT_Get_Char_Index(bdf->face, 'A'));
    ASSERT_GT(A, 0);
    XMatrix trm = Scale(12, 3, 4);
    const XMatrix ctm = XMatrix::Identity();
    XStrokeState stroke;
    EXPECT_EQ(bdf->RenderGlyph(A, &trm), nullptr);
    EXPECT_EQ(bdf->RenderGlyphCached(A, &trm), nullptr);
    EXPECT_EQ(bdf->RenderStrokedGlyph(A, &trm, &ctm, &stroke), nullptr);
    EXPECT_EQ(bdf->GlyphOutline(A, &trm), nullptr);
    XRect box;
    bdf->GlyphBox(&box, A, &trm);
    EXPECT_EQ(box, (XRect{3, 4, 3, 4}));
    bdf->GlyphBounds(&box, A, &trm);
    EXPECT_EQ(box, (XRect{3, 4, 3, 4})); // the box table's degenerate entry
}

// ---------------------------------------------------------------------------------------------------------------

struct PathSummary {
    int moves = 0, lines = 0, curves = 0, closes = 0;
    bool endsWithClose = false;
};

PathSummary Summarise(const XPath& path)
{
    PathSummary s;
    int32_t lastKind = -1;
    for (int32_t i = 0; i < path.length; i += XPathElementCells(path.KindAt(i))) {
        lastKind = path.KindAt(i);
        s.moves += lastKind == XPathMoveTo;
        s.lines += lastKind == XPathLineTo;
        s.curves += lastKind == XPathCurveTo;
        s.closes += lastKind == XPathClosePath;
    }
    s.endsWithClose = lastKind == XPathClosePath;
    return s;
}

TEST(GlyphOutline, TrueTypeQuadraticsBecomeCubics)
{
    GlyphFixture f;
    XFont* font = f.noto;
    for (char32_t c : {U'o', U'g', U'B', U'8'}) {
        const XMatrix trm = Scale(100, 10, 20);
        auto path = font->GlyphOutline(Gid(font, c), &trm);
        ASSERT_NE(path, nullptr);
        const PathSummary s = Summarise(*path);
        EXPECT_GE(s.moves, 1);
        EXPECT_GT(s.curves, 0) << char(c);
        EXPECT_EQ(s.closes, 1) << char(c);
        EXPECT_TRUE(s.endsWithClose);
    }
    // A space: only the origin.
    const XMatrix trm = Scale(100, 10, 20);
    auto space = font->GlyphOutline(Gid(font, ' '), &trm);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->GetCurrentPoint(), XPoint(10, 20));
}

TEST(GlyphOutline, CffCubics)
{
    LoadedFonts fonts;
    XFont* font = fonts.LoadFile(TestFonts::CantarellRegular());
    const XMatrix trm = Scale(100);
    auto path = font->GlyphOutline(Gid(font, 'o'), &trm);
    ASSERT_NE(path, nullptr);
    const PathSummary s = Summarise(*path);
    EXPECT_GE(s.moves, 2); // outer and inner contour
    EXPECT_GT(s.curves, 4);
    EXPECT_EQ(s.closes, 1);
}

TEST(GlyphOutline, BoundsMatchGlyphBox)
{
    LoadedFonts fonts;
    XFont* noto = fonts.LoadFile(TestFonts::NotoSansMono());
    XFont* cantarell = fonts.LoadFile(TestFonts::CantarellRegular());
    const double size = 64;
    for (XFont* font : {noto, cantarell}) {
        for (bool bold : {false, true}) {
            font->bold = bold;
            for (char32_t c : {U'H', U'o', U'g', U'A', U'Q'}) {
                const int32_t id = Gid(font, c);
                const XMatrix trm = Scale(size, 30, 40);
                auto path = font->GlyphOutline(id, &trm);
                ASSERT_NE(path, nullptr);
                XRect fromPath;
                const XMatrix identity = XMatrix::Identity();
                path->GetBounds(&fromPath, nullptr, &identity);
                XRect box;
                font->GlyphBox(&box, id, &trm);
                const double tolerance = size / 64 + 1e-9;
                EXPECT_NEAR(fromPath.x1, box.x1, tolerance) << font->name << " " << char(c) << " bold " << bold;
                EXPECT_NEAR(fromPath.y1, box.y1, tolerance) << font->name << " " << char(c) << " bold " << bold;
                EXPECT_NEAR(fromPath.x2, box.x2, tolerance) << font->name << " " << char(c) << " bold " << bold;
                EXPECT_NEAR(fromPath.y2, box.y2, tolerance) << font->name << " " << char(c) << " bold " << bold;
            }
        }
        font->bold = 0;
    }
}

// ---------------------------------------------------------------------------------------------------------------

TEST(GlyphSimulations, BoldAddsCoverage)
{
    GlyphFixture f;
    XFont* font = f.noto;
    const int32_t H = Gid(font, 'H');
    const XMatrix trm = Scale(48, 0.25, 0.25);
    MapPtr regular(font->RenderGlyph(H, &trm));
    font->bold = 1;
    MapPtr bold(font->RenderGlyph(H, &trm));
    ASSERT_NE(regular, nullptr);
    ASSERT_NE(bold, nullptr);
    EXPECT_GT(Coverage(*bold), Coverage(*regular) * 11 / 10);
    // Boxes grow too (by the outline strength 0.02).
    XRect regularBox, boldBox;
    font->bold = 0;
    font->GlyphBox(&regularBox, H, &trm);
    font->bold = 1;
    font->GlyphBox(&boldBox, H, &trm);
    EXPECT_GT(boldBox.x2 - boldBox.x1, regularBox.x2 - regularBox.x1);
}

TEST(GlyphSimulations, ItalicSlantsRightAndKeepsTheBaseline)
{
    GlyphFixture f;
    XFont* font = f.noto;
    const XMatrix trm = Scale(64);

    // '_' keeps its height: the shear moves x only.
    const int32_t underscore = Gid(font, '_');
    MapPtr flat(font->RenderGlyph(underscore, &trm));
    font->italic = 1;
    MapPtr flatItalic(font->RenderGlyph(underscore, &trm));
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(flatItalic, nullptr);
    EXPECT_NEAR(flatItalic->m_Height, flat->m_Height, 1);
    EXPECT_NEAR(flatItalic->m_Y, flat->m_Y, 1);

    // DejaVu Sans 'l' (a plain bar): the ink at the top lies about 0.3 × its height to the right of the ink
    // at the bottom (rows are stored bottom first, y up).
    font->italic = 0;
    font = f.fonts.LoadFile(TestFonts::DejaVuSans());
    font->italic = 1;
    const int32_t l = Gid(font, 'l');
    MapPtr slanted(font->RenderGlyph(l, &trm));
    ASSERT_NE(slanted, nullptr);
    const int32_t h = slanted->m_Height;
    const double bottom = InkCentre(*slanted, 2), top = InkCentre(*slanted, h - 3);
    EXPECT_NEAR((top - bottom) / (h - 5), 0.3, 0.05);
    font->italic = 0;
    MapPtr upright(font->RenderGlyph(l, &trm));
    EXPECT_NEAR(InkCentre(*upright, upright->m_Height - 3) - InkCentre(*upright, 2), 0, 1.5);

    // Outlines slant by tan 20° the same way.
    font->italic = 1;
    auto path = font->GlyphOutline(Gid(font, '|'), &trm);
    font->italic = 0;
    auto straight = font->GlyphOutline(Gid(font, '|'), &trm);
    ASSERT_NE(path, nullptr);
    ASSERT_NE(straight, nullptr);
    XRect slantedBox, straightBox;
    const XMatrix identity = XMatrix::Identity();
    path->GetBounds(&slantedBox, nullptr, &identity);
    straight->GetBounds(&straightBox, nullptr, &identity);
    const double height = straightBox.y2 - straightBox.y1;
    EXPECT_NEAR((slantedBox.x2 - slantedBox.x1) - (straightBox.x2 - straightBox.x1), 0.36397 * height, 1.0);
    EXPECT_NEAR(slantedBox.y1, straightBox.y1, 1e-9);
    EXPECT_NEAR(slantedBox.y2, straightBox.y2, 1e-9);
}

TEST(GlyphSimulations, BoxesAndBounds)
{
    GlyphFixture f;
    XFont* font = f.noto;
    // A space has an empty outline: its box is the origin.
    XRect box;
    const XMatrix moved{1, 0, 0, 1, 7, 9};
    font->GlyphBox(&box, Gid(font, ' '), &moved);
    EXPECT_EQ(box, (XRect{7, 9, 7, 9}));

    // 'H' in em units, in 1/64 em steps.
    const XMatrix identity = XMatrix::Identity();
    const int32_t H = Gid(font, 'H');
    font->GlyphBox(&box, H, &identity);
    EXPECT_NEAR(box.x1, 0.0625, 1.0 / 64);
    EXPECT_NEAR(box.y1, 0, 1.0 / 64);
    EXPECT_NEAR(box.x2, 0.53125, 1.0 / 64);
    EXPECT_NEAR(box.y2, 0.71875, 1.0 / 64);

    // GlyphBounds fills the table entry once, in em units, and transforms it.
    EXPECT_TRUE(font->glyphBoxes[H].IsInfinite());
    const XMatrix trm = Scale(100, 5, 6);
    XRect bounds;
    font->GlyphBounds(&bounds, H, &trm);
    EXPECT_EQ(font->glyphBoxes[H], box);
    EXPECT_NEAR(bounds.x1, 5 + 100 * box.x1, 1e-9);
    EXPECT_NEAR(bounds.y2, 6 + 100 * box.y2, 1e-9);

    // An id beyond the table uses the font box.
    font->GlyphBounds(&bounds, 5000, &trm);
    XRect expected;
    XRect::Transform(&expected, &trm, &font->bbox);
    EXPECT_EQ(bounds, expected);
    font->GlyphBounds(&bounds, -3, &trm);
    EXPECT_EQ(bounds, expected);

    // A faceless font fills entries with the empty box.
    XFont* faceless = XFont::Create("none", 1, 10, nullptr);
    faceless->GlyphBounds(&bounds, 3, &trm);
    EXPECT_EQ(bounds, (XRect{5, 6, 5, 6}));
    EXPECT_EQ(faceless->glyphBoxes[3], (XRect{0, 0, 0, 0}));
    faceless->Release();
}

} // namespace
