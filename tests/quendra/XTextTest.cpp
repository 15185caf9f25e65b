#include "XText.h"
#include "CairoInk.h"
#include "LoadedFonts.h"
#include "XError.h"
#include "XFont.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

using TestFonts::LoadedFonts;

int32_t Gid(XFont* font, char32_t c)
{
    return int32_t(FT_Get_Char_Index(font->face, FT_ULong(c)));
}

// The font matrix the interpreter builds: S(size, ±size), then -90° for sideways runs.
XMatrix FontMatrix(double size, bool yDown, bool sideways)
{
    XMatrix m{size, 0, 0, yDown ? size : -size, 0, 0};
    if (sideways) {
        XMatrix rotation;
        XMatrix::Rotate(&rotation, -90);
        XMatrix::Concat(&m, &m, &rotation);
    }
    return m;
}

XMatrix Rotation(bool sideways)
{
    XMatrix rotation = XMatrix::Identity();
    if (sideways)
        XMatrix::Rotate(&rotation, -90);
    return rotation;
}

bool Contains(const XRect& outer, const XRect& inner)
{
    return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && outer.x2 >= inner.x2 && outer.y2 >= inner.y2;
}

std::string Show(const XRect& r)
{
    char text[128];
    std::snprintf(text, sizeof text, "{%g, %g, %g, %g}", r.x1, r.y1, r.x2, r.y2);
    return text;
}

TEST(TextBounds, Table)
{
    LoadedFonts fonts;
    XFont* noto = fonts.LoadFile(TestFonts::NotoSansMono());
    const XMatrix identity = XMatrix::Identity();
    XRect r;

    XText empty(noto, FontMatrix(12, true, false), identity, 12, 0);
    empty.GetBounds(&r, &identity);
    EXPECT_EQ(r, (XRect{0, 0, 0, 0}));

    // A space: its empty box is the origin, widened by 1.
    for (bool yDown : {true, false}) {
        XText space(noto, FontMatrix(12, yDown, false), identity, 12, 0);
        space.AddGlyph(Gid(noto, ' '), ' ', 10, 20);
        space.GetBounds(&r, &identity);
        EXPECT_EQ(r, (XRect{9, 19, 11, 21}));
    }

    // The first item always counts (here with the font box), later negative ids never.
    XText mixed(noto, FontMatrix(12, true, false), identity, 12, 0);
    mixed.AddGlyph(-1, 'x', 100, 100);
    mixed.AddGlyph(Gid(noto, ' '), ' ', 110, 100);
    mixed.AddGlyph(-1, 'y', 1000, 1000);
    mixed.GetBounds(&r, &identity);
    EXPECT_NEAR(r.x1, 100 + 12 * noto->bbox.x1 - 1, 1e-9);
    EXPECT_NEAR(r.y2, 100 - 12 * noto->bbox.y1 + 1, 1e-9); // mirrored: y-down glyph space
    EXPECT_LT(r.x2, 200);

    // Items whose box is not finite are left out; none left gives the empty box.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    XText holes(noto, FontMatrix(12, true, false), identity, 12, 0);
    holes.AddGlyph(Gid(noto, ' '), ' ', nan, 0);
    holes.GetBounds(&r, &identity);
    EXPECT_EQ(r, (XRect{0, 0, 0, 0}));
    holes.AddGlyph(Gid(noto, ' '), ' ', 10, 20);
    holes.AddGlyph(Gid(noto, ' '), ' ', std::numeric_limits<double>::infinity(), 20);
    holes.GetBounds(&r, &identity);
    EXPECT_EQ(r, (XRect{9, 19, 11, 21}));

    // A CJK font keeps no box table: its font box, divided in floating point, gives a run its real height
    // (integer division made it about 2 px).
    XFont* droid = fonts.LoadFile(TestFonts::DroidSansFallback());
    EXPECT_EQ(droid->glyphBoxCount, 0);
    XText cjk(droid, FontMatrix(12, true, false), identity, 12, 0);
    cjk.AddGlyph(Gid(droid, U'\u6587'), 0x6587, 50, 50);
    cjk.GetBounds(&r, &identity);
    EXPECT_NEAR(r.y2 - r.y1, 15.7, 0.3) << Show(r);

    // Sideways: width and height swap against the same run upright.
    for (bool yDown : {true, false}) {
        XText upright(noto, FontMatrix(12, yDown, false), identity, 12, 0);
        XText sideways(noto, FontMatrix(12, yDown, true), Rotation(true), 12, 1);
        upright.AddGlyph(Gid(noto, 'H'), 'H', 40, 40);
        sideways.AddGlyph(Gid(noto, 'H'), 'H', 40, 40);
        XRect u, s;
        upright.GetBounds(&u, &identity);
        sideways.GetBounds(&s, &identity);
        EXPECT_NEAR(u.x2 - u.x1, s.y2 - s.y1, 1e-9);
        EXPECT_NEAR(u.y2 - u.y1, s.x2 - s.x1, 1e-9);
        EXPECT_GT(u.y2 - u.y1, u.x2 - u.x1 + 2); // 'H' is taller than wide
    }

    // Under a ctm the boxes move with it.
    XText moved(noto, FontMatrix(12, true, false), identity, 12, 0);
    moved.AddGlyph(Gid(noto, ' '), ' ', 10, 20);
    const XMatrix ctm{2, 0, 0, 2, 5, 5};
    moved.GetBounds(&r, &ctm);
    EXPECT_EQ(r, (XRect{24, 44, 26, 46}));
}

TEST(TextBounds, ItemsGrowCloneAndPrint)
{
    LoadedFonts fonts;
    XFont* noto = fonts.LoadFile(TestFonts::NotoSansMono());
    const int32_t refs = noto->refs.load();
    {
        XText run(noto, FontMatrix(10, true, true), Rotation(true), 10, 1);
        EXPECT_EQ(noto->refs.load(), refs + 1);
        run.AddGlyph(1, 'a', 0, 0);
        EXPECT_EQ(run.capacity, 50);
        for (int i = 1; i < 50; ++i)
            run.AddGlyph(i, 'a' + i % 26, i, -i);
        EXPECT_EQ(run.capacity, 100);
        EXPECT_EQ(run.count, 50);
        EXPECT_EQ(run.items[49].glyph, 49);
        EXPECT_EQ(run.items[49].y, -49);

        std::unique_ptr<XText> copy = run.Clone();
        EXPECT_EQ(noto->refs.load(), refs + 2);
        EXPECT_EQ(copy->count, 50);
        EXPECT_EQ(copy->capacity, 50);
        EXPECT_EQ(copy->fontSize, 0);
        EXPECT_EQ(copy->sideways, 1);
        EXPECT_EQ(copy->fontMatrix, run.fontMatrix);
        EXPECT_EQ(copy->secondMatrix, run.secondMatrix);
        EXPECT_NE(copy->items, run.items);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(std::memcmp(&copy->items[i], &run.items[i], sizeof(XTextItem)), 0);
        copy->AddGlyph(7, 'z', 1, 1); // a clone grows like any run
        EXPECT_EQ(copy->count, 51);
    }
    EXPECT_EQ(noto->refs.load(), refs);

    XText printed(noto, FontMatrix(10, true, false), XMatrix::Identity(), 10, 0);
    printed.AddGlyph(1, 'A', 0, 0);
    testing::internal::CaptureStdout();
    printed.Print(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    printed.AddGlyph(2, 'B', 1.5, 2);
    printed.AddGlyph(3, '&', 3, 4);
    printed.AddGlyph(4, 0x6587, 5, 6);
    testing::internal::CaptureStdout();
    printed.Print(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "  <g ucs=\"B\" gid=\"2\" x=\"1.5\" y=\"2\" />\n"
        "  <g ucs=\"U+0026\" gid=\"3\" x=\"3\" y=\"4\" />\n"
        "  <g ucs=\"U+6587\" gid=\"4\" x=\"5\" y=\"6\" />\n");

    // An item array that cannot grow any further: -122, and the run is unchanged.
    XText full(nullptr, XMatrix::Identity(), XMatrix::Identity(), 1, 0);
    full.AddGlyph(1, 'a', 0, 0);
    XTextItem* const items = full.items;
    full.count = std::numeric_limits<int32_t>::max();
    full.capacity = std::numeric_limits<int32_t>::max();
    try {
        full.AddGlyph(2, 'b', 1, 1);
        ADD_FAILURE() << "grew past the int32 item count";
    } catch (const XError& e) {
        EXPECT_EQ(e.code, -122);
    }
    EXPECT_EQ(full.items, items);
    EXPECT_EQ(full.count, std::numeric_limits<int32_t>::max());
    full.count = 1;
    full.capacity = 50;

    // A million glyphs: linear growth.
    XText longRun(nullptr, XMatrix::Identity(), XMatrix::Identity(), 1, 0);
    for (int i = 0; i < 1000000; ++i)
        longRun.AddGlyph(i, 0, i, 0);
    EXPECT_EQ(longRun.count, 1000000);
    EXPECT_EQ(longRun.items[999999].glyph, 999999);
}

// The PDF road draws runs with cairo and fontMatrix S(size, size) (glyph space y down); the raster road
// renders coverage maps with S(size, -size). The run's bounds must hold what each road draws.
TEST(TextBounds, MatchesCairoInk)
{
    LoadedFonts fonts;
    XFont* noto = fonts.LoadFile(TestFonts::NotoSansMono());
    const int32_t H = Gid(noto, 'H');
    const XMatrix identity = XMatrix::Identity();

    for (bool sideways : {false, true}) {
        XText pdf(noto, FontMatrix(12, true, sideways), Rotation(sideways), 12, sideways);
        pdf.AddGlyph(H, 'H', 10, 100);
        XRect bounds;
        pdf.GetBounds(&bounds, &identity);
        const XRect ink = CairoInkBox(pdf, identity, 200, 200);
        ASSERT_FALSE(ink.IsEmpty());
        EXPECT_TRUE(Contains(bounds, ink)) << "bounds " << Show(bounds) << " ink " << Show(ink);
        if (!sideways) {
            // The box sits on the baseline, not below it.
            EXPECT_NEAR(bounds.x1, 9.75, 0.2) << Show(bounds);
            EXPECT_NEAR(bounds.y1, 90.4, 0.2) << Show(bounds);
            EXPECT_NEAR(bounds.x2, 17.4, 0.2) << Show(bounds);
            EXPECT_NEAR(bounds.y2, 101, 0.2) << Show(bounds);
        }

        XText raster(noto, FontMatrix(12, false, sideways), Rotation(sideways), 12, sideways);
        raster.AddGlyph(H, 'H', 10, 100);
        XRect rasterBounds;
        raster.GetBounds(&rasterBounds, &identity);
        EXPECT_NEAR(rasterBounds.x1, bounds.x1, 1e-9);
        EXPECT_NEAR(rasterBounds.y1, bounds.y1, 1e-9);
        EXPECT_NEAR(rasterBounds.x2, bounds.x2, 1e-9);
        EXPECT_NEAR(rasterBounds.y2, bounds.y2, 1e-9);
        XMatrix trm = raster.fontMatrix;
        trm.e = 10;
        trm.f = 100;
        XPixelMap* map = noto->RenderGlyphCached(H, &trm);
        ASSERT_NE(map, nullptr);
        const XRect coverage{
            double(map->m_X), double(map->m_Y), double(map->m_X + map->m_Width), double(map->m_Y + map->m_Height)};
        map->Release();
        EXPECT_TRUE(Contains(rasterBounds, coverage)) << "bounds " << Show(rasterBounds) << " map " << Show(coverage);
    }
}

} // namespace
