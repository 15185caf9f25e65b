#include "cg/XCGDrawingContext.h"

#include "LoadedFonts.h"
#include "TtcWriter.h"
#include "XTextBuilder.h"

#include "XColorSpace.h"
#include "XFont.h"
#include "XGlyphRunEm.h"
#include "XImage.h"
#include "XLimits.h"
#include "XPath.h"
#include "XPixelMap.h"
#include "XShade.h"
#include "XText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace cg;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kClear = 0;
const double kRedRGB[3] = {1, 0, 0};

// A 100 x 100 device (y-down, as the interpreter draws) over the layer's test context.
struct Device {
    CGHandle<CGContext> context{CGBitmapContextCreateForTest(100, 100)};
    std::unique_ptr<XCGDrawingContext> device;
    Device()
    {
        device = std::make_unique<XCGDrawingContext>(context.get());
        device->SetPageSize(100, 100);
    }
    // The pixel at (x, y) of the y-down device space.
    uint32_t At(int x, int y) const { return CGBitmapContextGetPixel(context.get(), x, y); }
    CGContextCounters Counters() const { return CGContextGetCounters(context.get()); }
};

XPath Rect(double x, double y, double w, double h)
{
    XPath p;
    p.MoveTo(x, y);
    p.LineTo(x + w, y);
    p.LineTo(x + w, y + h);
    p.LineTo(x, y + h);
    p.ClosePath();
    return p;
}

struct ShadeRelease {
    void operator()(XShade* s) const { s->Release(); }
};
using ShadePtr = std::unique_ptr<XShade, ShadeRelease>;

// A DeviceRGB linear gradient as the XPS reader builds it for the PDF roads: stops only, no sampled table.
ShadePtr Linear(double x0, double x1, const double (&from)[4], const double (&to)[4], int32_t spread = kSpreadPad)
{
    ShadePtr s(new XShade);
    s->m_ColorSpace = GetDeviceRGB();
    s->m_ColorSpace->Keep();
    s->m_Type = kShadeLinear;
    s->m_Extend[0] = s->m_Extend[1] = 1;
    s->m_SpreadMethod = spread;
    s->SetGeometry(x0, 0, 0, x1, 0, 0);
    s->m_StopCount = 2;
    s->m_Stops = std::make_unique<XShadeStop[]>(2);
    s->m_Stops[0].v[0] = 0;
    s->m_Stops[1].v[0] = 1;
    for (int k = 0; k < 4; ++k) {
        s->m_Stops[0].v[k + 1] = from[k];
        s->m_Stops[1].v[k + 1] = to[k];
    }
    return s;
}

XMatrix Then(const XMatrix& a, const XMatrix& b)
{
    XMatrix r;
    XMatrix::Concat(&r, &a, &b);
    return r;
}

} // namespace

TEST(CgContext, ThinStrokesAreOneDeviceUnitWide)
{
    Device d;
    XStrokeState stroke;
    stroke.lineWidth = 0.05;
    const XPath line = Rect(10, 10, 50, 0);
    const XMatrix identity = XMatrix::Identity();
    d.device->StrokePath(&line, &stroke, &identity, GetDeviceRGB(), kRedRGB, 1);
    EXPECT_DOUBLE_EQ(CGContextGetLineWidth(d.context.get()), 1.0);
    // Under a scale of 1.5 the one device unit is two thirds of a user unit; under 4, 0.05 is wide enough.
    const XMatrix scaled{1.5, 0, 0, 1.5, 0, 0};
    d.device->StrokePath(&line, &stroke, &scaled, GetDeviceRGB(), kRedRGB, 1);
    EXPECT_DOUBLE_EQ(CGContextGetLineWidth(d.context.get()), 1 / 1.5);
    const XMatrix four{4, 0, 0, 4, 0, 0};
    d.device->StrokePath(&line, &stroke, &four, GetDeviceRGB(), kRedRGB, 1);
    EXPECT_DOUBLE_EQ(CGContextGetLineWidth(d.context.get()), 0.05);
}

TEST(CgContext, SaveAndRestorePrintTheirCounts)
{
    Device d;
    testing::internal::CaptureStderr();
    d.device->SaveState();
    d.device->SaveState();
    d.device->RestoreState();
    d.device->PopClip(); // restores without a message or a change of the count
    d.device->FlushMessages();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "save count 1 \nsave count 2 \nActual count 2 \n");
    EXPECT_EQ(d.device->m_SaveCount, 1);
    EXPECT_EQ(CGContextGetSaveDepth(d.context.get()), 0);
}

TEST(CgContext, GradientStopsAreSampledFromTheStopsWithTheirAlphaScaled)
{
    const ShadePtr shade = Linear(0, 1, {1, 0, 0, 1}, {0, 0, 1, 1});
    std::vector<double> colours, locations;
    ASSERT_TRUE(XCGDrawingContext::GradientStops(shade.get(), 0.5, &colours, &locations));
    ASSERT_EQ(locations.size(), 256u);
    EXPECT_DOUBLE_EQ(locations[0], 0);
    EXPECT_DOUBLE_EQ(locations[255], 255.0 / 256);
    for (size_t i = 0; i < 256; ++i)
        EXPECT_DOUBLE_EQ(colours[i * 4 + 3], 0.5) << i;
    EXPECT_DOUBLE_EQ(colours[0], 1); // red at the start
    EXPECT_DOUBLE_EQ(colours[255 * 4 + 2], 1); // blue at the end
    EXPECT_NEAR(colours[128 * 4], 1 - 128 / 255.0, 1e-12);
    // Equal offsets: the later stop.
    const ShadePtr step = Linear(0, 1, {1, 0, 0, 1}, {0, 0, 1, 1});
    step->m_Stops[0].v[0] = 0.5;
    step->m_Stops[1].v[0] = 0.5;
    ASSERT_TRUE(XCGDrawingContext::GradientStops(step.get(), 1, &colours, &locations));
    EXPECT_DOUBLE_EQ(colours[0], 1);
    EXPECT_DOUBLE_EQ(colours[255 * 4 + 2], 1);
}

TEST(CgContext, SetTransformWithTheMatrixInForceConcatenatesNothing)
{
    Device d;
    const XMatrix m{2, 0, 0, 2, 5, 7};
    d.device->SetTransform(&m);
    const uint64_t calls = d.Counters().concatCalls;
    EXPECT_EQ(calls, 1u);
    // The CTM is the matrix, then the page's flip.
    EXPECT_TRUE(
        CGAffineTransformEqualToTransform(CGContextGetCTM(d.context.get()), CGAffineTransform{2, 0, 0, -2, 5, 93}));
    d.device->SetTransform(&m);
    EXPECT_EQ(d.Counters().concatCalls, calls);
    EXPECT_EQ(m, (XMatrix{2, 0, 0, 2, 5, 7})); // the argument is left as it was
}

TEST(CgContext, UncalledOperations)
{
    Device d;
    EXPECT_EQ(d.device->GetUserMatrix(), XMatrix::Identity());
    XMatrix m{96, 0, 0, 96, 0, 0};
    d.device->SetTransformScaled(&m);
    EXPECT_EQ(m, (XMatrix{72, 0, 0, 72, 0, 0}));
    EXPECT_TRUE(
        CGAffineTransformEqualToTransform(CGContextGetCTM(d.context.get()), CGAffineTransform{72, 0, 0, 72, 0, 0}));
    // The tile pattern's release function releases the layer once: the layer stays usable on its other reference.
    CGHandle<CGLayer> layer(CGLayerCreateWithContext(d.context.get(), CGSize{4, 4}, nullptr));
    ASSERT_TRUE(layer);
    CGLayerRetain(layer.get());
    const CGPatternCallbacks callbacks{0, XCGDrawingContext::DrawTileCell, XCGDrawingContext::ReleaseTileLayer};
    CGPatternRelease(CGPatternCreate(layer.get(), CGRect{{0, 0}, {4, 4}}, CGAffineTransformIdentity, 4, 4,
        kCGPatternTilingConstantSpacing, true, &callbacks));
    CGContextDrawLayerAtPoint(d.context.get(), CGPoint{0, 0}, layer.get());
    EXPECT_EQ(d.device->AddNamedDestination("a", 1, 0, nullptr), 0);
    EXPECT_TRUE(CGContextStatusIsSuccess(d.context.get()));
}

// One flip per context: an element scaled 1.5 and turned 30° lands where its matrix puts it in device space.
TEST(CgContext, ScaledAndTurnedElementsLandWhereTheirMatrixPutsThem)
{
    Device d;
    const double turn = 30 * M_PI / 180;
    const XMatrix rotate{std::cos(turn), std::sin(turn), -std::sin(turn), std::cos(turn), 0, 0};
    const XMatrix m = Then(Then(XMatrix{1.5, 0, 0, 1.5, 0, 0}, rotate), XMatrix{1, 0, 0, 1, 40, 10});
    const XPath square = Rect(0, 0, 20, 10);
    d.device->FillPath(&square, 0, &m, GetDeviceRGB(), kRedRGB, 1);
    for (const auto& [u, v] : {std::pair{2.0, 2.0}, {18.0, 2.0}, {18.0, 8.0}, {2.0, 8.0}, {10.0, 5.0}}) {
        const XPoint p = XMatrix::TransformPoint(&m, u, v);
        EXPECT_EQ(d.At(int(p.x), int(p.y)), kRed) << u << "," << v;
    }
    // Outside the square, just beyond its edges.
    for (const auto& [u, v] : {std::pair{-3.0, 5.0}, {23.0, 5.0}, {10.0, -3.0}, {10.0, 13.0}}) {
        const XPoint p = XMatrix::TransformPoint(&m, u, v);
        EXPECT_EQ(d.At(int(p.x), int(p.y)), kClear) << u << "," << v;
    }
}

TEST(CgContext, GlyphsStandOnTheirBaselineInDeviceSpace)
{
    Device d;
    XTextBuilder::Fonts fonts;
    XFont* font = fonts.DejaVuSans();
    const int32_t h = XTextBuilder::Fonts::GlyphIndex(font, U'H');
    // A 40-unit "H" at (30, 60): origins in em units of the size.
    auto run = XTextBuilder::Run(font, {{h, 'H', 30 / 40.0, 60 / 40.0}}, 40);
    const XMatrix identity = XMatrix::Identity();
    d.device->FillText(run.get(), &identity, GetDeviceRGB(), kRedRGB, 1);
    int above = 0, below = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            if ((d.At(x, y) >> 24) > 128)
                (y < 60 ? above : below) += 1;
        }
    }
    EXPECT_GT(above, 100);
    EXPECT_EQ(below, 0);
    EXPECT_GT(d.At(36, 35) >> 24, 128u); // the left stem, up to the cap height (29 units)
    EXPECT_LT(d.At(36, 28) >> 24, 128u);

    // ClipText sizes and places the glyphs as FillText does: a brush painted through it fills the same "H".
    Device c;
    c.device->ClipText(run.get(), &identity, 0);
    const XPath all = Rect(0, 0, 100, 100);
    c.device->FillPath(&all, 0, &identity, GetDeviceRGB(), kRedRGB, 1);
    c.device->PopClip();
    for (int y = 0; y < 100; y += 3) {
        for (int x = 0; x < 100; x += 3)
            EXPECT_NEAR(double(c.At(x, y) >> 24), double(d.At(x, y) >> 24), 2) << x << "," << y;
    }
}

TEST(CgContext, SecondFaceOfACollectionDrawsItsOwnGlyphs)
{
    TestFonts::LoadedFonts loaded;
    const std::vector<uint8_t> collection = TtcWriter::DejaVuSansCollection();
    XFont* regular = loaded.Load(collection, 0);
    XFont* bold = loaded.Load(collection, 1);
    Device d;
    CGFontRef first = d.device->GetCGFont(regular);
    CGFontRef second = d.device->GetCGFont(bold);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(CGFontGetGlyphCount(first), 6253);
    EXPECT_EQ(CGFontGetGlyphCount(second), 6196);
    EXPECT_EQ(d.device->GetCGFont(bold), second); // cached
    EXPECT_EQ(d.device->m_FontCache.count, 2);
}

TEST(CgContext, OpacityMaskFadesTheContentInsideItsAreaOnly)
{
    Device d;
    // A black-to-transparent mask gradient across the area (40, 40) - (80, 80); the content is red.
    const XRect area{40, 40, 80, 80};
    const XMatrix identity = XMatrix::Identity();
    const XPath box = Rect(40, 40, 40, 40);
    const ShadePtr mask = Linear(40, 80, {0, 0, 0, 1}, {0, 0, 0, 0});
    d.device->SaveState();
    d.device->BeginMask(&area, 0, nullptr, nullptr, XBrushLinearGradient);
    d.device->ClipPath(&box, nullptr, 0, &identity);
    d.device->FillShade(mask.get(), &identity, 0, 1);
    d.device->PopClip();
    d.device->EndMask();
    d.device->FillPath(&box, 0, &identity, GetDeviceRGB(), kRedRGB, 1);
    d.device->EndOpacityMask();
    d.device->RestoreState();
    EXPECT_GT(d.At(42, 60) >> 24, 230u);
    EXPECT_EQ((d.At(42, 60) >> 16) & 0xFF, d.At(42, 60) >> 24); // red
    EXPECT_LT(d.At(78, 60) >> 24, 25u);
    EXPECT_GT(d.At(60, 60) >> 24, 100u);
    EXPECT_LT(d.At(60, 60) >> 24, 155u);
    // No gradient anywhere else: not at the origin, not outside the area.
    EXPECT_EQ(d.At(5, 5), kClear);
    EXPECT_EQ(d.At(20, 60), kClear);
    EXPECT_EQ(d.At(60, 90), kClear);
    EXPECT_EQ(d.device->m_LayerTop, -1);
    EXPECT_EQ(CGContextGetSaveDepth(d.context.get()), 0);
    EXPECT_TRUE(CGContextStatusIsSuccess(d.context.get()));
}

TEST(CgContext, TileCellsRepeatWhereTheCellMatrixPutsThem)
{
    struct Row {
        int tileMode;
        bool repeats;
    };
    for (const Row row : {Row{XTileTile, true}, Row{XTileNone, false}}) {
        Device d;
        const XMatrix identity = XMatrix::Identity();
        const XPath all = Rect(0, 0, 100, 100);
        d.device->ClipPath(&all, nullptr, 0, &identity);
        // Cells of 10 x 10 cell units, each 2 device units per cell unit, the first at (20, 30).
        const XMatrix cellToDevice{2, 0, 0, 2, 20, 30};
        XMatrix inverse;
        XMatrix::Invert(&inverse, &cellToDevice);
        const XRect view{0, 0, 10, 10};
        d.device->BeginTile(nullptr, &view, &identity, &inverse, row.tileMode, 10, 10, 0, 0);
        const XPath corner = Rect(0, 0, 5, 5); // the cell's top-left quarter
        d.device->FillPath(&corner, 0, &identity, GetDeviceRGB(), kRedRGB, 1);
        d.device->EndTile();
        d.device->PopClip();
        EXPECT_EQ(d.At(21, 31), kRed) << row.tileMode;
        EXPECT_EQ(d.At(29, 39), kRed);
        EXPECT_EQ(d.At(31, 31), kClear);
        EXPECT_EQ(d.At(21, 41), kClear);
        EXPECT_EQ(d.At(41, 51), row.repeats ? kRed : kClear);
        EXPECT_EQ(d.At(1, 11), row.repeats ? kRed : kClear);
        EXPECT_EQ(d.device->m_LayerTop, -1);
        EXPECT_EQ(CGContextGetSaveDepth(d.context.get()), 0);
    }
}

TEST(CgContext, ImageTilesArePaintedFromTheImageItself)
{
    // A 2 x 2 image, red left column and blue right one, as a direct image tile (the ImageBrush's cell is the
    // image): cells of 2 x 2 pixels, 5 device units a pixel, the first at (20, 30).
    XPixelMap* map = new XPixelMap;
    map->Init(GetDeviceRGB(), 2, 2, nullptr);
    for (int y = 0; y < 2; ++y) {
        const uint8_t row[8] = {255, 0, 0, 255, 0, 0, 255, 255};
        std::copy(row, row + 8, map->Row(y));
    }
    map->premultiplied = 1;
    XXPSImage image(map);
    image.m_Width = image.m_Height = 2;
    for (const bool withImage : {true, false}) {
        Device d;
        const XMatrix identity = XMatrix::Identity();
        const XPath all = Rect(0, 0, 100, 100);
        d.device->ClipPath(&all, nullptr, 0, &identity);
        const XMatrix cellToDevice{5, 0, 0, 5, 20, 30};
        XMatrix inverse;
        XMatrix::Invert(&inverse, &cellToDevice);
        const XRect view{0, 0, 2, 2};
        d.device->BeginTile(nullptr, &view, &identity, &inverse, XTileTile, 2, 2, 1, 0);
        d.device->SetTransform(&identity);
        const XMatrix place{2, 0, 0, 2, 0, 0};
        if (withImage)
            d.device->FillImage(&image, &place, 0, 1);
        d.device->EndTile();
        d.device->PopClip();
        EXPECT_EQ(d.device->m_LayerTop, -1);
        EXPECT_EQ(CGContextGetSaveDepth(d.context.get()), 0);
        EXPECT_TRUE(CGContextStatusIsSuccess(d.context.get()));
        if (!withImage) {
            EXPECT_EQ(d.At(22, 32), kClear); // a direct tile without its image paints nothing
            continue;
        }
        // Texel centres: red at 22 and 32, blue at 27 and 37, the cell before at 12 and 17.
        for (const int y : {2, 33, 61}) {
            EXPECT_EQ(d.At(22, y), kRed) << y;
            EXPECT_EQ(d.At(27, y), 0xFF0000FFu) << y;
            EXPECT_EQ(d.At(32, y), kRed) << y;
            EXPECT_EQ(d.At(37, y), 0xFF0000FFu) << y;
            EXPECT_EQ(d.At(12, y), kRed) << y;
            EXPECT_EQ(d.At(17, y), 0xFF0000FFu) << y;
        }
        // No seam: every pixel of the page is covered opaquely.
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                ASSERT_EQ(d.At(x, y) >> 24, 255u) << x << "," << y;
    }
}

// A 2 x 2 image of one pixel value (four samples in the space's order, alpha last) under a part name.
XXPSImage* UniformImage(XColorSpace* space, std::vector<uint8_t> pixel, bool premultiplied, const char* name)
{
    XPixelMap* map = new XPixelMap;
    map->Init(space, 2, 2, nullptr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            std::copy(pixel.begin(), pixel.end(), map->Row(y) + x * static_cast<int>(pixel.size()));
    map->premultiplied = premultiplied ? 1 : 0;
    auto* image = new XXPSImage(map);
    image->m_Width = image->m_Height = 2;
    image->m_Name = name;
    return image;
}

TEST(CgContext, ImagePixelsArePremultipliedWithTheirAlphaInEverySpace)
{
    struct Row {
        const char* what;
        XColorSpace* space;
        std::vector<uint8_t> pixel;
        bool premultiplied;
        double alpha;
        uint32_t expected; // premultiplied A, R, G, B
    };
    const Row rows[] = {
        {"rgb straight", GetDeviceRGB(), {200, 100, 50, 128}, false, 1, 0x80643219u},
        {"rgb straight, alpha 0.5", GetDeviceRGB(), {200, 100, 50, 128}, false, 0.5, 0x4032190Du},
        {"rgb premultiplied", GetDeviceRGB(), {100, 50, 25, 128}, true, 1, 0x80643219u},
        {"rgb premultiplied, alpha 0.5", GetDeviceRGB(), {100, 50, 25, 128}, true, 0.5, 0x4032190Cu},
        {"bgr straight", GetDeviceBGR(), {50, 100, 200, 128}, false, 1, 0x80643219u},
        {"bgr premultiplied, alpha 0.5", GetDeviceBGR(), {25, 50, 100, 128}, true, 0.5, 0x4032190Cu},
        {"bgr premultiplied", GetDeviceBGR(), {25, 50, 100, 128}, true, 1, 0x80643219u},
        {"bgr straight, opaque", GetDeviceBGR(), {50, 100, 200, 255}, false, 1, 0xFFC86432u},
        {"bgr colour above its alpha", GetDeviceBGR(), {50, 100, 200, 128}, true, 1, 0x80806432u},
        {"rgb colour above its alpha", GetDeviceRGB(), {200, 100, 50, 128}, true, 1, 0x80806432u},
        {"gray", GetDeviceGray(), {90, 255}, false, 1, 0xFF5A5A5Au},
    };
    for (const Row& row : rows) {
        Device d;
        XRef<XXPSImage> image(UniformImage(row.space, row.pixel, row.premultiplied, "/Resources/a.png"));
        // The image's pixels are drawn in the user space in force: ten device units a pixel.
        const XMatrix tenfold{10, 0, 0, 10, 0, 0};
        d.device->SetTransform(&tenfold);
        const XMatrix place{20, 0, 0, 20, 0, 0};
        d.device->FillImage(image.get(), &place, 0, row.alpha);
        EXPECT_EQ(d.At(10, 10), row.expected) << row.what;
        EXPECT_EQ(d.At(30, 30), kClear) << row.what;
    }
}

TEST(CgContext, BlueFirstImagesAtAlphaOneAreDrawnFromTheirOwnPixels)
{
    // A premultiplied or opaque DeviceBGR map drawn at alpha 1 is the layer's layout: the image holds the map
    // (one reference more while the device keeps the image), no copy. Any other alpha, or straight
    // translucent samples, are copied.
    struct Row {
        const char* what;
        std::vector<uint8_t> pixel;
        bool premultiplied;
        double alpha;
        bool shared;
    };
    const Row rows[] = {
        {"premultiplied", {25, 50, 100, 128}, true, 1, true},
        {"straight, opaque", {50, 100, 200, 255}, false, 1, true},
        {"straight, translucent", {50, 100, 200, 128}, false, 1, false},
        {"premultiplied, alpha 0.5", {25, 50, 100, 128}, true, 0.5, false},
    };
    for (const Row& row : rows) {
        XRef<XXPSImage> image(UniformImage(GetDeviceBGR(), row.pixel, row.premultiplied, "/Resources/a.png"));
        XPixelMap* map = image->GetPixelMap(2, 2);
        const int32_t before = map->refs.load();
        {
            Device d;
            const XMatrix tenfold{10, 0, 0, 10, 0, 0};
            d.device->SetTransform(&tenfold);
            const XMatrix place{20, 0, 0, 20, 0, 0};
            d.device->FillImage(image.get(), &place, 0, row.alpha);
            EXPECT_NE(d.At(10, 10), kClear) << row.what;
            EXPECT_EQ(map->refs.load(), before + (row.shared ? 1 : 0)) << row.what;
        }
        EXPECT_EQ(map->refs.load(), before) << row.what;
    }
}

TEST(CgContext, AnImageDrawnAgainPaintsTheSameImageObject)
{
    // Three drawings of one image part, opaque, on one page: one image object in the PDF. The same pixels
    // without a part name are made afresh for each drawing.
    for (const char* name : {"/Resources/a.png", ""}) {
        std::vector<uint8_t> pdf;
        const CGRect box{{0, 0}, {100, 100}};
        {
            CGHandle<CGContext> context(CGPDFContextCreateInMemory(&box, &pdf));
            ASSERT_TRUE(context);
            CGPDFContextBeginPage(context.get(), &box);
            {
                XCGDrawingContext device(context.get());
                device.SetPageSize(100, 100);
                XRef<XXPSImage> image(UniformImage(GetDeviceRGB(), {200, 100, 50, 255}, false, name));
                for (const double x : {0.0, 30.0, 60.0}) {
                    const XMatrix tenfold{10, 0, 0, 10, x, 10};
                    device.SetTransform(&tenfold);
                    const XMatrix place{20, 0, 0, 20, x, 10};
                    device.FillImage(image.get(), &place, 0, 1);
                }
            }
            CGPDFContextEndPage(context.get());
            ASSERT_TRUE(CGPDFContextClose(context.get()));
        }
        const std::string text(pdf.begin(), pdf.end());
        size_t images = 0;
        for (size_t at = text.find("/Subtype /Image"); at != std::string::npos;
             at = text.find("/Subtype /Image", at + 1))
            ++images;
        EXPECT_EQ(images, *name ? 1u : 3u) << name;
    }
}

TEST(CgContext, KeptImagesGoWhenNoLaterPageDrawsThemAndSharingStays)
{
    // Pages drawing images a, b (part names) in turn; before each page the device is told the names the page
    // can draw (DropImagesExcept), and before each page is written it lets go of the kept images the page
    // did not draw (DropImagesNotDrawn). The images share their premultiplied blue-first pixels with the
    // device while it keeps them, so the pixels' references tell when it let go. Consecutive pages drawing
    // one image still paint one image object.
    struct Row {
        const char* what;
        std::vector<std::string> pages; // the images each page draws, as letters
        bool told; // DropImagesExcept is called with the page's names
        std::vector<std::string> keptWhileWritten; // the images the device holds as each page is written
        size_t objects;
    };
    const Row rows[] = {
        {"each page its own image", {"a", "b", "a"}, true, {"a", "b", "a"}, 3},
        {"an image on consecutive pages is one object", {"a", "ab", "b"}, true, {"a", "ab", "b"}, 2},
        {"not told: an image the page did not draw goes before it is written", {"a", "b", "b"}, false, {"a", "b", "b"},
            2},
    };
    for (const Row& row : rows) {
        XRef<XXPSImage> images[2] = {
            XRef<XXPSImage>(UniformImage(GetDeviceBGR(), {25, 50, 100, 255}, true, "/Resources/a.png")),
            XRef<XXPSImage>(UniformImage(GetDeviceBGR(), {50, 25, 100, 255}, true, "/Resources/b.png"))};
        XPixelMap* maps[2] = {images[0]->GetPixelMap(2, 2), images[1]->GetPixelMap(2, 2)};
        const int32_t before[2] = {maps[0]->refs.load(), maps[1]->refs.load()};
        std::vector<uint8_t> pdf;
        const CGRect box{{0, 0}, {100, 100}};
        {
            CGHandle<CGContext> context(CGPDFContextCreateInMemory(&box, &pdf));
            ASSERT_TRUE(context);
            XCGDrawingContext device(context.get());
            for (size_t p = 0; p < row.pages.size(); ++p) {
                const std::string& page = row.pages[p];
                if (row.told)
                    device.DropImagesExcept([&page](std::string_view name) {
                        return name.size() > 11 && page.find(name[11]) != std::string::npos;
                    });
                CGPDFContextBeginPage(context.get(), &box);
                device.SetPageSize(100, 100);
                for (const char letter : page) {
                    const XMatrix tenfold{10, 0, 0, 10, 0, 0};
                    device.SetTransform(&tenfold);
                    const XMatrix place{20, 0, 0, 20, 0, 0};
                    device.FillImage(images[letter - 'a'].get(), &place, 0, 1);
                }
                device.DropImagesNotDrawn();
                std::string kept;
                for (int i = 0; i < 2; ++i)
                    if (maps[i]->refs.load() > before[i])
                        kept += static_cast<char>('a' + i);
                EXPECT_EQ(kept, row.keptWhileWritten[p]) << row.what << ", page " << p + 1;
                CGPDFContextEndPage(context.get());
            }
            ASSERT_TRUE(CGPDFContextClose(context.get()));
        }
        const std::string text(pdf.begin(), pdf.end());
        size_t objects = 0;
        for (size_t at = text.find("/Subtype /Image"); at != std::string::npos;
             at = text.find("/Subtype /Image", at + 1))
            ++objects;
        EXPECT_EQ(objects, row.objects) << row.what;
    }
}

TEST(CgContext, RejectedInputAndUnbalancedCallsLeaveCairoWell)
{
    Device d;
    testing::internal::CaptureStderr();
    const double nan = std::nan("");
    const XMatrix bad{nan, 0, 0, 1, 0, 0};
    const XMatrix singular{1, 2, 2, 4, 0, 0};
    const XPath box = Rect(10, 10, 20, 20);
    d.device->FillPath(&box, 0, &bad, GetDeviceRGB(), kRedRGB, 1);
    d.device->FillPath(&box, 0, &singular, GetDeviceRGB(), kRedRGB, 1);
    EXPECT_EQ(d.At(20, 20), kClear);
    // A clip under a bad matrix clips to nothing, and its PopClip stays balanced.
    d.device->ClipPath(&box, nullptr, 0, &bad);
    const XMatrix identity = XMatrix::Identity();
    d.device->FillPath(&box, 0, &identity, GetDeviceRGB(), kRedRGB, 1);
    EXPECT_EQ(d.At(20, 20), kClear);
    d.device->PopClip();
    XStrokeState stroke;
    stroke.lineWidth = 2;
    const double zero[2] = {0, 0};
    const double negative[2] = {1, -1};
    stroke.SetDashes(zero, 2);
    d.device->StrokePath(&box, &stroke, &identity, GetDeviceRGB(), kRedRGB, 1);
    stroke.SetDashes(negative, 2);
    d.device->StrokePath(&box, &stroke, &identity, GetDeviceRGB(), kRedRGB, 1);
    EXPECT_EQ(d.Counters().solidDashes, 2u);
    // Ends without their beginnings do nothing; empty areas draw nothing.
    d.device->EndMask();
    d.device->EndOpacityMask();
    d.device->EndTile();
    const XRect empty{50, 50, 50, 60};
    d.device->BeginMask(&empty, 0, nullptr, nullptr, XBrushImage);
    d.device->EndMask();
    d.device->FillPath(&box, 0, &identity, GetDeviceRGB(), kRedRGB, 1);
    d.device->EndOpacityMask();
    EXPECT_EQ(d.At(20, 20), kClear);
    // A huge mask area allocates no pixels (a recording).
    const XRect huge{0, 0, 1e6, 1e6};
    d.device->BeginMask(&huge, 0, nullptr, nullptr, XBrushImage);
    d.device->SaveState();
    d.device->BeginTile(&huge, &huge, &identity, &identity, XTileTile, 1e6, 1e6, 0, 0);
    EXPECT_EQ(d.device->m_LayerTop, 1);
    // A page left with layers and states open is closed by AbortPage.
    d.device->AbortPage();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.device->m_LayerTop, -1);
    EXPECT_EQ(d.device->m_Context, d.context.get());
    EXPECT_EQ(CGContextGetSaveDepth(d.context.get()), 0);
    d.device->FillPath(&box, 0, &identity, GetDeviceRGB(), kRedRGB, 1);
    EXPECT_EQ(d.At(20, 20), kRed);
    EXPECT_TRUE(CGContextStatusIsSuccess(d.context.get()));
}

// Runs the cairo road would skip are skipped here before the layer sees them (the layer counts nothing), and
// runs inside the engine's limit but above the layer's own are refused by the layer; the page goes on.
TEST(CgContext, GlyphRunsTooLargeForTheLayerAreSkippedBeforeItSeesThem)
{
    XTextBuilder::Fonts fonts;
    XFont* font = fonts.DejaVuSans();
    const int32_t h = XTextBuilder::Fonts::GlyphIndex(font, U'H');
    struct Row {
        const char* name;
        double size;
        XMatrix m;
    };
    const std::vector<Row> rows{
        {"size 1e9", 1e9, XMatrix::Identity()},
        {"size -1e9", -1e9, XMatrix::Identity()},
        {"size 2^31", 2147483648.0, XMatrix::Identity()},
        {"transform 2^32", 40, XMatrix{4294967296.0, 0, 0, 4294967296.0, 0, 0}},
        {"transform 2^32 on one axis", 40, XMatrix{1, 0, 0, 4294967296.0, 0, 0}},
        {"past the layer's limit", kCGMaxGlyphEm + 100, XMatrix::Identity()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Device d;
        auto run = XTextBuilder::Run(font, {{h, 'H', 30 / row.size, 60 / row.size}}, row.size);
        const XMatrix fontMatrix{row.size, 0, 0, row.size, 0, 0};
        const bool engineSkips = !XGlyphRunIsDrawable(fontMatrix, row.m);
        // Inside the element's own state, as the interpreter draws it.
        d.device->SaveState();
        d.device->FillText(run.get(), &row.m, GetDeviceRGB(), kRedRGB, 1);
        d.device->StrokeText(run.get(), nullptr, &row.m, GetDeviceRGB(), kRedRGB, 1);
        d.device->ClipText(run.get(), &row.m, 0);
        d.device->PopClip();
        d.device->RestoreState();
        // Skipped by the back-end: the layer saw nothing to refuse. Else the layer refused each of the three.
        EXPECT_EQ(d.Counters().rejectedValues, engineSkips ? 0u : 3u);
        EXPECT_TRUE(CGContextStatusIsSuccess(d.context.get()));
        for (int y = 0; y < 100; y += 5) {
            for (int x = 0; x < 100; x += 5)
                ASSERT_EQ(d.At(x, y), kClear) << x << "," << y;
        }
        // The next run of a usable size is drawn.
        auto fine = XTextBuilder::Run(font, {{h, 'H', 30 / 40.0, 60 / 40.0}}, 40);
        const XMatrix identity = XMatrix::Identity();
        d.device->FillText(fine.get(), &identity, GetDeviceRGB(), kRedRGB, 1);
        EXPECT_GT(d.At(36, 45) >> 24, 128u);
    }
}
