#include "raster/XMDrawingContext.h"
#include "raster/XRasterTestHooks.h"

#include "LoadedFonts.h"
#include "PixelMaps.h"
#include "PlatformKeptMemory.h"
#include "RasterProbe.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XFont.h"
#include "XGlyphCache.h"
#include "XImage.h"
#include "XPath.h"
#include "XShade.h"
#include "XText.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

const XMatrix kIdentity = XMatrix::Identity();
const double kRed[3] = {1, 0, 0};
const double kBlue[3] = {0, 0, 1};
const double kWhite[3] = {1, 1, 1};

XPath Rect(double x1, double y1, double x2, double y2)
{
    XPath p;
    p.MoveTo(x1, y1);
    p.LineTo(x2, y1);
    p.LineTo(x2, y2);
    p.LineTo(x1, y2);
    p.ClosePath();
    return p;
}

XPath Triangle(double x1, double y1, double x2, double y2, double x3, double y3)
{
    XPath p;
    p.MoveTo(x1, y1);
    p.LineTo(x2, y2);
    p.LineTo(x3, y3);
    p.ClosePath();
    return p;
}

std::vector<int> Pixel(const XPixelMap& map, int x, int y)
{
    const uint8_t* p = map.Row(y - map.m_Y) + size_t(x - map.m_X) * size_t(map.m_Channels);
    return std::vector<int>(p, p + map.m_Channels);
}

// A target map and its context; at the end of every test the context must be back at the page with no map of
// its own.
class RasterContext : public testing::Test {
protected:
    void Open(int w, int h, bool white = false)
    {
        target = MakePixelMap(GetDeviceRGB(), w, h);
        target->premultiplied = 1;
        if (white)
            target->ClearWithValue(255);
        dc = XMDrawingContext::Create(target.get());
    }
    void TearDown() override
    {
        if (dc) {
            EXPECT_EQ(dc->Top(), 0);
            EXPECT_EQ(dc->OwnedMapCount(), 0);
        }
    }
    PixelMapPtr target;
    std::unique_ptr<XMDrawingContext> dc;
};

TEST_F(RasterContext, FillColourBytesAreClamped)
{
    Open(8, 8);
    const double colour[3] = {1.2, 0.5, -0.1};
    const XPath r = Rect(1, 1, 5, 5);
    dc->FillPath(&r, 0, &kIdentity, GetDeviceRGB(), colour, 1);
    EXPECT_EQ(Pixel(*target, 2, 2), (std::vector<int>{255, 127, 0, 255}));
    EXPECT_EQ(Pixel(*target, 6, 6), (std::vector<int>{0, 0, 0, 0}));
    const double nan[3] = {std::numeric_limits<double>::quiet_NaN(), 1, 1};
    dc->FillPath(&r, 0, &kIdentity, GetDeviceRGB(), nan, 1);
    EXPECT_EQ(Pixel(*target, 2, 2), (std::vector<int>{0, 255, 255, 255}));
}

TEST_F(RasterContext, Clips)
{
    Open(20, 20);
    // An axis-aligned rectangle: no mask, only the scissor.
    const XPath rect = Rect(2, 2, 10, 10);
    dc->ClipPath(&rect, nullptr, 0, &kIdentity);
    EXPECT_EQ(dc->Top(), 1);
    EXPECT_FALSE(dc->State(1).mask);
    EXPECT_EQ(dc->State(1).scissor, (XIRect{2, 2, 10, 10}));
    EXPECT_EQ(dc->State(1).destination.get(), target.get());
    const XPath all = Rect(0, 0, 20, 20);
    dc->FillPath(&all, 0, &kIdentity, GetDeviceRGB(), kRed, 1);
    dc->PopClip();
    EXPECT_EQ(Pixel(*target, 5, 5), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(*target, 1, 5), (std::vector<int>{0, 0, 0, 0})); // outside the scissor: untouched
    EXPECT_EQ(Pixel(*target, 10, 5), (std::vector<int>{0, 0, 0, 0}));

    // A triangle: a mask layer, composited by PopClip.
    const XPath tri = Triangle(0, 0, 20, 0, 0, 20);
    dc->ClipPath(&tri, nullptr, 0, &kIdentity);
    EXPECT_TRUE(dc->State(1).mask);
    EXPECT_NE(dc->State(1).destination.get(), target.get());
    dc->FillPath(&all, 0, &kIdentity, GetDeviceRGB(), kBlue, 1);
    EXPECT_EQ(Pixel(*target, 1, 1), (std::vector<int>{0, 0, 0, 0})); // drawn into the layer, not yet here
    dc->PopClip();
    EXPECT_EQ(Pixel(*target, 1, 1), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(Pixel(*target, 18, 18), (std::vector<int>{0, 0, 0, 0}));

    // A clip outside the scissor: nothing drawn until PopClip; PopClip at state 0 does nothing.
    const XPath away = Triangle(100, 100, 120, 100, 100, 130);
    const std::vector<uint8_t> before = Samples(*target);
    dc->ClipPath(&away, nullptr, 0, &kIdentity);
    EXPECT_EQ(dc->State(1).scissor, (XIRect{0, 0, 0, 0}));
    dc->FillPath(&all, 0, &kIdentity, GetDeviceRGB(), kWhite, 1);
    dc->PopClip();
    dc->PopClip();
    dc->EndGroup();
    dc->EndTile();
    EXPECT_EQ(Samples(*target), before);

    // A singular or non-finite matrix draws nothing, and a clip under it still pushes a state.
    const XMatrix singular{1, 2, 2, 4, 0, 0}, infinite{std::numeric_limits<double>::infinity(), 0, 0, 1, 0, 0};
    for (const XMatrix* m : {&singular, &infinite}) {
        dc->FillPath(&all, 0, m, GetDeviceRGB(), kWhite, 1);
        dc->ClipPath(&tri, nullptr, 0, m);
        EXPECT_EQ(dc->Top(), 1);
        EXPECT_EQ(dc->State(1).scissor, (XIRect{0, 0, 0, 0}));
        dc->PopClip();
    }
    EXPECT_EQ(Samples(*target), before);
}

// Finished group layers are kept for the next group of their size as one of the process's lists of kept
// memory: the registry counts them, and its release lets them go; a group after the release draws as before.
TEST_F(RasterContext, KeptLayersJoinTheKeptMemory)
{
    PlatformReleaseKeptMemory();
    ASSERT_EQ(PlatformKeptMemoryBytes(), 0u);
    Open(64, 48, true);
    const XPath all = Rect(0, 0, 64, 48);
    const XRect area{0, 0, 64, 48};
    const auto halfRedGroup = [&] {
        dc->BeginGroup(&area, 1, 0, XBlendNormal, 0.5);
        dc->FillPath(&all, 0, &kIdentity, GetDeviceRGB(), kRed, 1);
        dc->EndGroup();
    };
    halfRedGroup();
    EXPECT_EQ(Pixel(*target, 3, 3), (std::vector<int>{255, 128, 128, 255}));
    EXPECT_GE(PlatformKeptMemoryBytes(), size_t(64 * 48 * 4)) << "the finished layer is kept";
    PlatformReleaseKeptMemory();
    EXPECT_EQ(PlatformKeptMemoryBytes(), 0u);
    Open(64, 48, true);
    halfRedGroup();
    EXPECT_EQ(Pixel(*target, 60, 40), (std::vector<int>{255, 128, 128, 255}));
    PlatformReleaseKeptMemory();
}

TEST_F(RasterContext, GroupsAndMasks)
{
    Open(10, 10, true);
    const XPath all = Rect(0, 0, 10, 10);
    const XRect area{0, 0, 10, 10};
    // Normal at alpha 0.5: half opacity over white.
    dc->BeginGroup(&area, 1, 0, XBlendNormal, 0.5);
    dc->FillPath(&all, 0, &kIdentity, GetDeviceRGB(), kRed, 1);
    dc->EndGroup();
    EXPECT_EQ(Pixel(*target, 3, 3), (std::vector<int>{255, 128, 128, 255}));
    // Multiply: the product with the backdrop.
    const double half[3] = {0.5, 1, 1};
    dc->BeginGroup(&area, 1, 0, XBlendMultiply, 1);
    dc->FillPath(&all, 0, &kIdentity, GetDeviceRGB(), half, 1);
    dc->EndGroup();
    const std::vector<int> p = Pixel(*target, 3, 3);
    EXPECT_NEAR(p[0], 127, 1);
    EXPECT_NEAR(p[1], 128, 1);
    EXPECT_EQ(p[3], 255);

    // A luminosity mask from a white SolidColor backdrop lets the content through.
    Open(10, 10);
    dc->BeginMask(&area, 1, GetDeviceRGB(), kWhite, XBrushSolidColor);
    dc->EndMask();
    dc->FillPath(&all, 0, &kIdentity, GetDeviceRGB(), kBlue, 1);
    dc->PopClip();
    EXPECT_EQ(Pixel(*target, 4, 4), (std::vector<int>{0, 0, 255, 255}));
    // White drawn into a luminosity mask over a black backdrop does the same (its gray, 1 - 1.5e-8 through the
    // single-precision weights, is a whole 255).
    Open(10, 10);
    const double black[3] = {0, 0, 0};
    dc->BeginMask(&area, 1, GetDeviceRGB(), black, XBrushVisual);
    const XPath leftHalf = Rect(0, 0, 5, 10);
    dc->FillPath(&leftHalf, 0, &kIdentity, GetDeviceRGB(), kWhite, 1);
    dc->EndMask();
    dc->FillPath(&all, 0, &kIdentity, GetDeviceRGB(), kBlue, 1);
    dc->PopClip();
    EXPECT_EQ(Pixel(*target, 2, 4), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(Pixel(*target, 8, 4), (std::vector<int>{0, 0, 0, 0}));
    // An opacity mask whose brush covers the left half only.
    Open(10, 10);
    dc->BeginMask(&area, 0, nullptr, nullptr, XBrushVisual);
    const XPath left = Rect(0, 0, 5, 10);
    dc->FillPath(&left, 0, &kIdentity, GetDeviceRGB(), kWhite, 0.5);
    dc->EndMask();
    dc->FillPath(&all, 0, &kIdentity, GetDeviceRGB(), kRed, 1);
    dc->PopClip();
    EXPECT_EQ(Pixel(*target, 8, 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_NEAR(Pixel(*target, 2, 4)[0], 127, 3);
    EXPECT_NEAR(Pixel(*target, 2, 4)[3], 127, 3);

    // A gradient opacity mask, opaque black at the left to transparent at the right, closed by PopClip: the
    // red content fades from opaque to nothing and the gradient's own black shows nowhere.
    Open(20, 4);
    {
        XShade shade;
        shade.m_BBox = XRect::Infinite();
        shade.m_ColorSpace = GetDeviceRGB();
        shade.m_ColorSpace->Keep();
        shade.m_Type = kShadeLinear;
        shade.m_Extend[0] = shade.m_Extend[1] = 1;
        shade.SetGeometry(0, 0, 0, 20, 0, 0);
        shade.m_StopCount = 2;
        shade.m_Stops = std::make_unique<XShadeStop[]>(2);
        shade.m_Stops[0].v[0] = 0;
        shade.m_Stops[0].v[4] = 1; // black, opaque
        shade.m_Stops[1].v[0] = 1; // black, transparent
        const XRect maskArea{0, 0, 20, 4};
        dc->BeginMask(&maskArea, 0, nullptr, nullptr, XBrushLinearGradient);
        dc->FillShade(&shade, &kIdentity, 0, 1);
        dc->EndMask();
        const XPath whole = Rect(0, 0, 20, 4);
        dc->FillPath(&whole, 0, &kIdentity, GetDeviceRGB(), kRed, 1);
        dc->PopClip();
    }
    for (int y = 0; y < 4; ++y) {
        int previous = 256;
        for (int x = 0; x < 20; ++x) {
            const std::vector<int> p = Pixel(*target, x, y);
            ASSERT_EQ(p[0], p[3]) << x << "," << y; // red alone, premultiplied
            ASSERT_EQ(p[1] | p[2], 0) << x << "," << y;
            ASSERT_LE(p[3], previous) << x << "," << y;
            previous = p[3];
        }
        EXPECT_GE(Pixel(*target, 0, y)[3], 250);
        EXPECT_NEAR(Pixel(*target, 10, y)[3], 128, 16);
        EXPECT_LE(Pixel(*target, 19, y)[3], 20);
    }

    // Knockout: the second translucent square replaces the first inside the group.
    Open(10, 10, true);
    dc->BeginGroup(&area, 1, 1, XBlendNormal, 1);
    EXPECT_TRUE(dc->State(1).flags & XBlendKnockout);
    const XPath a = Rect(0, 0, 6, 10), b = Rect(4, 0, 10, 10);
    dc->FillPath(&a, 0, &kIdentity, GetDeviceRGB(), kRed, 0.5);
    dc->FillPath(&b, 0, &kIdentity, GetDeviceRGB(), kBlue, 0.5);
    EXPECT_EQ(dc->Top(), 1);
    dc->EndGroup();
    EXPECT_EQ(Pixel(*target, 5, 5), Pixel(*target, 8, 5)); // overlap shows the blue square alone
    EXPECT_NE(Pixel(*target, 5, 5), Pixel(*target, 1, 5));
    // The knockout flag in the blend mode argument does the same.
    Open(10, 10, true);
    dc->BeginGroup(&area, 1, 0, XBlendNormal | XBlendKnockout, 1);
    EXPECT_TRUE(dc->State(1).flags & XBlendKnockout);
    dc->EndGroup();
}

// A finished group's layers serve the next group of the same size: they must come back transparent, or the
// second group would composite the first one's pixels again (gray multiplied twice gets darker).
TEST_F(RasterContext, ReusedGroupLayersStartTransparent)
{
    Open(40, 30, true);
    const XRect area{0, 0, 40, 30};
    const double gray[3] = {0.5, 0.5, 0.5};
    for (const int mode : {XBlendMultiply, XBlendNormal}) {
        const double alpha = mode == XBlendNormal ? 0.5 : 1;
        dc->BeginGroup(&area, 1, 0, mode, alpha);
        const XPath wide = Rect(7, 5, 33, 25);
        dc->FillPath(&wide, 0, &kIdentity, GetDeviceRGB(), gray, 1);
        dc->EndGroup();
        const std::vector<int> first = Pixel(*target, 20, 15);
        EXPECT_EQ(Pixel(*target, 5, 15), (std::vector<int>{255, 255, 255, 255}));
        const PixelMapPtr before = MakePixelMap(GetDeviceRGB(), 40, 30);
        std::memcpy(before->samples, target->samples, target->SampleCount());
        for (int k = 0; k < 3; ++k) {
            dc->BeginGroup(&area, 1, 0, mode, alpha);
            const XPath corner = Rect(0, 0, 3, 3);
            dc->FillPath(&corner, 0, &kIdentity, GetDeviceRGB(), gray, 1);
            dc->EndGroup();
        }
        for (int y = 0; y < 30; ++y)
            for (int x = 3; x < 40; ++x)
                ASSERT_EQ(Pixel(*target, x, y), Pixel(*before, x, y)) << "mode " << mode << " at " << x << "," << y;
        EXPECT_EQ(Pixel(*target, 20, 15), first);
        EXPECT_NE(Pixel(*target, 1, 1), Pixel(*before, 1, 1));
        target->ClearWithValue(255);
    }
}

TEST_F(RasterContext, Tiles)
{
    Open(40, 40);
    const XRect view{0, 0, 5, 5};
    const XPath cell = Rect(0, 0, 5, 5);
    // Steps 10 over (0, 0, 25, 25): cells at columns and rows 0, 1, 2.
    const XRect area{0, 0, 25, 25};
    dc->BeginTile(&area, &view, &kIdentity, &kIdentity, XTileTile, 10, 10, 0, 0);
    dc->FillPath(&cell, 0, &kIdentity, GetDeviceRGB(), kRed, 1);
    dc->EndTile();
    int painted = 0;
    for (int y = 0; y < 40; y += 10)
        for (int x = 0; x < 40; x += 10)
            painted += Pixel(*target, x + 2, y + 2)[3] == 255;
    EXPECT_EQ(painted, 9);
    EXPECT_EQ(Pixel(*target, 7, 2)[3], 0);

    // Steps that are zero, negative, not a number or tiny paint nothing and pop their state.
    const std::vector<uint8_t> before = Samples(*target);
    const XRect page{0, 0, 40, 40};
    for (double step : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e-9}) {
        testing::internal::CaptureStderr();
        dc->BeginTile(&page, &view, &kIdentity, &kIdentity, XTileTile, step, step, 0, 0);
        dc->FillPath(&cell, 0, &kIdentity, GetDeviceRGB(), kBlue, 1);
        dc->EndTile();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, step == 1e-9 ? "too many tile cells: the tile is not drawn\n" : "") << step;
        EXPECT_EQ(dc->Top(), 0);
    }
    EXPECT_EQ(Samples(*target), before);
}

TEST_F(RasterContext, LayerLimitAndFailures)
{
    // 128 nested triangle clips over a 300-dpi page end in -114, not in gigabytes.
    Open(2550, 3300);
    const XPath tri = Triangle(0, 0, 2550, 3300, 0, 2); // a sliver: page-sized layers, little to rasterise
    int depth = 0;
    try {
        for (; depth < 128; ++depth)
            dc->ClipPath(&tri, nullptr, 0, &kIdentity);
        ADD_FAILURE() << "no throw";
    } catch (const XError& e) {
        EXPECT_EQ(e.code, -114);
    }
    EXPECT_LT(depth, 128);
    EXPECT_EQ(dc->Top(), depth);
    dc->AbortPage();

    // An injected allocation failure while making a layer: -114, the state popped.
    Open(20, 20);
    {
        const ScopedFailAfter fail(XRasterTestHooks::failAllocationAfter, 0);
        const XPath small = Triangle(0, 0, 20, 0, 0, 20);
        EXPECT_THROW(dc->ClipPath(&small, nullptr, 0, &kIdentity), XError);
        EXPECT_EQ(dc->Top(), 0);
    }
    // And in the scan converter: 121 passes through, the context stays usable.
    {
        const XPath r = Rect(0, 0, 5, 5);
        const ScopedFailAfter fail(XRasterTestHooks::failAllocationAfter, 0);
        testing::internal::CaptureStderr();
        try {
            dc->FillPath(&r, 0, &kIdentity, GetDeviceRGB(), kRed, 1);
            ADD_FAILURE() << "no throw";
        } catch (const XError& e) {
            EXPECT_EQ(e.code, 121);
        }
        testing::internal::GetCapturedStderr();
    }
    const XPath r = Rect(0, 0, 5, 5);
    dc->FillPath(&r, 0, &kIdentity, GetDeviceRGB(), kRed, 1);
    EXPECT_EQ(Pixel(*target, 2, 2), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(RasterContext, Images)
{
    // A premultiplied map (100, 50, 25, 128) painted one to one stays as it is.
    Open(4, 4);
    PixelMapPtr pixels =
        MakePixelMap(GetDeviceRGB(), 2, 2, {100, 50, 25, 128, 100, 50, 25, 128, 100, 50, 25, 128, 100, 50, 25, 128});
    pixels->premultiplied = 1;
    pixels->Keep();
    XXPSImage image(pixels.get());
    image.m_Width = 2;
    image.m_Height = 2;
    const XMatrix place{2, 0, 0, 2, 1, 1};
    dc->FillImage(&image, &place, 0, 1);
    EXPECT_EQ(Pixel(*target, 1, 1), (std::vector<int>{100, 50, 25, 128}));
    EXPECT_EQ(Pixel(*target, 0, 0), (std::vector<int>{0, 0, 0, 0}));
    // The same samples flagged straight are premultiplied (on a copy) before painting.
    Open(4, 4);
    pixels->premultiplied = 0;
    dc->FillImage(&image, &place, 0, 1);
    EXPECT_EQ(Pixel(*target, 1, 1), (std::vector<int>{Div255(100 * 128), Div255(50 * 128), Div255(25 * 128), 128}));
    EXPECT_EQ(pixels->Row(0)[0], 100); // the image's own map is untouched
    // An image clip: the unit square's pixels.
    Open(4, 4);
    dc->ClipImageMask(&image, nullptr, &place);
    EXPECT_EQ(dc->State(1).scissor, (XIRect{1, 1, 3, 3}));
    dc->PopClip();
}

TEST_F(RasterContext, Glyphs)
{
    TestFonts::LoadedFonts fonts;
    XFont* font = fonts.LoadFile(TestFonts::DejaVuSans());
    const int32_t r = int32_t(FT_Get_Char_Index(font->face, 'R'));

    // A glyph at x = 10.37 sits on pixel 10 with 0.2 of a pixel left in its matrix.
    Open(40, 40);
    XText run(font, XMatrix{20, 0, 0, -20, 0, 0}, kIdentity, 20, 0);
    run.AddGlyph(r, 'R', 10.37, 30);
    const double black[3] = {0, 0, 0};
    dc->FillText(&run, &kIdentity, GetDeviceRGB(), black, 1);
    PixelMapPtr expected = MakePixelMap(GetDeviceRGB(), 40, 40);
    XMatrix trm{20, 0, 0, -20, 0.2, 0};
    PixelMapPtr glyph(font->RenderGlyphCached(r, &trm));
    ASSERT_TRUE(glyph);
    const uint8_t ink[4] = {0, 0, 0, 255};
    const XIRect all{0, 0, 40, 40};
    XMDrawingContext::DrawGlyph(ink, expected.get(), glyph.get(), 10, 30, &all);
    EXPECT_EQ(Samples(*target), Samples(*expected));
    EXPECT_GT(CoverageSum(Samples(*target)), 0u);
    // A map of more than one channel is refused.
    PixelMapPtr colourMap = MakePixelMap(GetDeviceRGB(), 2, 2);
    colourMap->ClearWithValue(255);
    XMDrawingContext::DrawGlyph(ink, expected.get(), colourMap.get(), 0, 0, &all);
    EXPECT_EQ(Pixel(*expected, 0, 0), (std::vector<int>{0, 0, 0, 0}));

    // A 300-px "R" is above the cache's size: the outline road, against the rendered map.
    Open(400, 400);
    static_assert(XGlyphCache::kMaxCachedSize < 300);
    XText big(font, XMatrix{300, 0, 0, -300, 0, 0}, kIdentity, 300, 0);
    big.AddGlyph(r, 'R', 40, 330);
    dc->FillText(&big, &kIdentity, GetDeviceRGB(), black, 1);
    PixelMapPtr reference = MakePixelMap(GetDeviceRGB(), 400, 400);
    XMatrix bigTrm{300, 0, 0, -300, 40, 330};
    PixelMapPtr rendered(font->RenderGlyph(r, &bigTrm));
    ASSERT_TRUE(rendered);
    const XIRect page{0, 0, 400, 400};
    XMDrawingContext::DrawGlyph(ink, reference.get(), rendered.get(), 0, 0, &page);
    auto inkBox = [](const XPixelMap& m) {
        XIRect box{m.m_Width, m.m_Height, -1, -1};
        uint64_t sum = 0;
        for (int y = 0; y < m.m_Height; ++y)
            for (int x = 0; x < m.m_Width; ++x)
                if (int a = m.Row(y)[x * 4 + 3]) {
                    sum += uint64_t(a);
                    box = XIRect{std::min(box.x1, x), std::min(box.y1, y), std::max(box.x2, x), std::max(box.y2, y)};
                }
        return std::make_pair(box, sum);
    };
    const auto [ours, ourSum] = inkBox(*target);
    const auto [theirs, theirSum] = inkBox(*reference);
    EXPECT_NEAR(ours.x1, theirs.x1, 1);
    EXPECT_NEAR(ours.y1, theirs.y1, 1);
    EXPECT_NEAR(ours.x2, theirs.x2, 1);
    EXPECT_NEAR(ours.y2, theirs.y2, 1);
    EXPECT_NEAR(double(ourSum), double(theirSum), double(theirSum) * 0.02);

    // ClipText: accumulate 0 makes a mask over the run; 1 over the parent scissor; 2 adds into the earlier one.
    Open(60, 40);
    XText one(font, XMatrix{20, 0, 0, -20, 0, 0}, kIdentity, 20, 0);
    one.AddGlyph(r, 'R', 5, 30);
    XText two(font, XMatrix{20, 0, 0, -20, 0, 0}, kIdentity, 20, 0);
    two.AddGlyph(r, 'R', 35, 30);
    auto runBox = [](const XText& t) {
        XRect b;
        t.GetBounds(&b, &kIdentity);
        XIRect i, r;
        XRect::ToIRect(&i, &b);
        const XIRect page{0, 0, 60, 40};
        XIRect::Intersect(&r, &i, &page);
        return r;
    };
    dc->ClipText(&one, &kIdentity, 0);
    ASSERT_EQ(dc->Top(), 1);
    EXPECT_EQ(dc->State(1).scissor, runBox(one));
    dc->PopClip();
    dc->ClipText(&one, &kIdentity, 1);
    EXPECT_EQ(dc->State(1).scissor, (XIRect{0, 0, 60, 40}));
    dc->ClipText(&two, &kIdentity, 2);
    EXPECT_EQ(dc->Top(), 1); // no state of its own
    const XPath all60 = Rect(0, 0, 60, 40);
    dc->FillPath(&all60, 0, &kIdentity, GetDeviceRGB(), kRed, 1);
    dc->PopClip();
    uint64_t leftInk = 0, rightInk = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            (x < 30 ? leftInk : rightInk) += target->Row(y)[x * 4 + 3];
    EXPECT_GT(leftInk, 0u);
    EXPECT_NEAR(double(leftInk), double(rightInk), double(leftInk) * 0.05);
    // Accumulate 2 without an earlier ClipText acts as 0.
    dc->ClipText(&two, &kIdentity, 2);
    EXPECT_EQ(dc->Top(), 1);
    EXPECT_EQ(dc->State(1).scissor, runBox(two));
    dc->PopClip();
    // ClipStrokeText: a mask over the run's box.
    XStrokeState pen;
    pen.lineWidth = 1;
    dc->ClipStrokeText(&one, &pen, &kIdentity);
    EXPECT_EQ(dc->Top(), 1);
    EXPECT_TRUE(dc->State(1).mask);
    EXPECT_GT(CoverageSum(Samples(*dc->State(1).mask)), 0u);
    dc->PopClip();
}

// A stroke keeps its device width, anti-aliased, down to a tenth of a pixel (thin rules are not widened to whole
// pixels, as some PDF rasterisers draw them); narrower ones are drawn one pixel wide.
TEST_F(RasterContext, ThinStrokesKeepTheirWidthDownToATenthOfAPixel)
{
    const struct {
        double width;
        double scale; // of the matrix
        double expected; // alpha of the pixel row under the line, out of 255
    } cases[] = {
        {0.5, 1, 0.5 * 255},
        {0.2, 1, 0.2 * 255},
        {1, 1, 255},
        {0.05, 1, 255}, // below 0.1: one pixel
        {0.04, 2, 255}, // 0.08 device pixels: one pixel
        {0.1, 2, 0.2 * 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " scale " << c.scale);
        Open(20, 20);
        XPath line;
        line.MoveTo(2 / c.scale, 10.5 / c.scale); // the middle of pixel row 10
        line.LineTo(18 / c.scale, 10.5 / c.scale);
        XStrokeState pen;
        pen.lineWidth = c.width;
        const XMatrix m{c.scale, 0, 0, c.scale, 0, 0};
        dc->StrokePath(&line, &pen, &m, GetDeviceRGB(), kRed, 1);
        const int alpha = Pixel(*target, 10, 10)[3];
        EXPECT_NEAR(alpha, c.expected, 20);
        EXPECT_EQ(Pixel(*target, 10, 10)[0], alpha); // red, premultiplied
        EXPECT_EQ(Pixel(*target, 10, 9)[3], 0);
        EXPECT_EQ(Pixel(*target, 10, 11)[3], 0);
    }
}

TEST_F(RasterContext, NoOpsAndBufferHolder)
{
    Open(4, 4);
    const std::vector<uint8_t> before = Samples(*target);
    dc->SaveState();
    dc->RestoreState();
    dc->EndOpacityMask();
    dc->ConcatTransform(&kIdentity);
    dc->SetTransform(&kIdentity);
    dc->IgnoreText(nullptr, &kIdentity);
    EXPECT_EQ(dc->AddNamedDestination("a", 1, 1, nullptr), 0);
    EXPECT_EQ(Samples(*target), before);
    auto* holder = new XMBufferHolder;
    XMBufferHolderSetBuffer(holder, static_cast<uint8_t*>(std::malloc(16)));
    XMBufferHolderSetCount(holder, 2);
    XMBufferHolderRelease(holder);
    EXPECT_EQ(holder->refs, 1);
    XMBufferHolderRelease(holder); // freed here (ASan would report a leak otherwise)
}

} // namespace
