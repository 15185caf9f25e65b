#include "FreeTypeLibraries.h"
#include "cg/CGContext.h"

#include "TestFonts.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

using namespace cg;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;
constexpr uint32_t kClear = 0;

// A 100 x 100 test context, released at the end of the test.
struct Page {
    CGHandle<CGContext> context{CGBitmapContextCreateForTest(100, 100)};
    CGHandle<CGColorSpace> rgb{CGColorSpaceCreateDeviceRGB()};
    CGContextRef c() const { return context.get(); }
    // The pixel at (x, y) of the y-up space: y counted from the bottom.
    uint32_t At(int x, int y) const { return CGBitmapContextGetPixel(context.get(), x, 99 - y); }
    void Fill(double r, double g, double b, double a = 1)
    {
        const CGFloat rgba[4] = {r, g, b, a};
        CGHandle<CGColor> colour(CGColorCreate(rgb.get(), rgba));
        CGContextSetFillColorWithColor(c(), colour.get());
    }
    void Rect(double x, double y, double w, double h)
    {
        CGContextBeginPath(c());
        CGContextAddRect(c(), CGRect{{x, y}, {w, h}});
    }
};

void DrawRedSquare(void*, CGContextRef cell)
{
    CGHandle<CGColorSpace> rgb(CGColorSpaceCreateDeviceRGB());
    const CGFloat red[4] = {1, 0, 0, 1};
    CGHandle<CGColor> colour(CGColorCreate(rgb.get(), red));
    CGContextSetFillColorWithColor(cell, colour.get());
    CGContextAddRect(cell, CGRect{{0, 0}, {5, 5}});
    CGContextFillPath(cell);
}

int g_Released = 0;
void CountRelease(void*)
{
    ++g_Released;
}

} // namespace

TEST(CgLayer, RectangleFillsTheBottomLeftPixelsAndKeepsCairoWell)
{
    Page p;
    ASSERT_TRUE(p.c());
    p.Fill(1, 0, 0);
    p.Rect(0, 0, 10, 10);
    CGContextFillPath(p.c());
    EXPECT_EQ(p.At(0, 0), kRed);
    EXPECT_EQ(p.At(9, 9), kRed);
    EXPECT_EQ(p.At(10, 10), kClear);
    EXPECT_EQ(p.At(5, 95), kClear); // the top-left corner stays empty
    EXPECT_TRUE(CGContextStatusIsSuccess(p.c()));
}

TEST(CgLayer, TransformsConcatenateInvertAndCompare)
{
    Page p;
    const CGAffineTransform scale{2, 0, 0, 3, 0, 0};
    const CGAffineTransform move{1, 0, 0, 1, 10, 20};
    CGContextConcatCTM(p.c(), move);
    CGContextConcatCTM(p.c(), scale);
    // The CTM is the new transform, then the old one.
    const CGAffineTransform expected = CGAffineTransformConcat(scale, move);
    EXPECT_TRUE(CGAffineTransformEqualToTransform(CGContextGetCTM(p.c()), expected));
    EXPECT_TRUE(CGAffineTransformEqualToTransform(expected, CGAffineTransform{2, 0, 0, 3, 10, 20}));
    const CGAffineTransform back = CGAffineTransformConcat(expected, CGAffineTransformInvert(expected));
    EXPECT_TRUE(CGAffineTransformEqualToTransform(back, CGAffineTransformIdentity));
    // A singular transform is its own "inverse" and is refused by the context.
    const CGAffineTransform singular{1, 2, 2, 4, 0, 0};
    EXPECT_TRUE(CGAffineTransformEqualToTransform(CGAffineTransformInvert(singular), singular));
    // A filled unit square lands at (10, 20) scaled 2 x 3.
    p.Fill(1, 0, 0);
    p.Rect(0, 0, 1, 1);
    CGContextFillPath(p.c());
    EXPECT_EQ(p.At(10, 20), kRed);
    EXPECT_EQ(p.At(11, 22), kRed);
    EXPECT_EQ(p.At(12, 20), kClear);
    EXPECT_EQ(p.At(10, 23), kClear);
}

TEST(CgLayer, SaveAndRestoreBringBackTransformClipAndColour)
{
    Page p;
    p.Fill(0, 0, 1);
    CGContextSaveGState(p.c());
    EXPECT_EQ(CGContextGetSaveDepth(p.c()), 1);
    p.Fill(1, 0, 0);
    CGContextConcatCTM(p.c(), CGAffineTransform{1, 0, 0, 1, 50, 50});
    p.Rect(0, 0, 10, 10);
    CGContextClip(p.c());
    p.Rect(-50, -50, 100, 100);
    CGContextFillPath(p.c()); // red only inside the clip
    EXPECT_EQ(p.At(55, 55), kRed);
    EXPECT_EQ(p.At(5, 5), kClear);
    CGContextRestoreGState(p.c());
    EXPECT_EQ(CGContextGetSaveDepth(p.c()), 0);
    EXPECT_TRUE(CGAffineTransformEqualToTransform(CGContextGetCTM(p.c()), CGAffineTransformIdentity));
    p.Rect(0, 0, 20, 20);
    CGContextFillPath(p.c()); // blue, untransformed, unclipped
    EXPECT_EQ(p.At(5, 5), kBlue);
    EXPECT_EQ(p.At(15, 15), kBlue);
}

TEST(CgLayer, RestoreWithNothingSavedIsIgnoredAndCounted)
{
    Page p;
    CGContextRestoreGState(p.c());
    CGContextEndTransparencyLayer(p.c());
    EXPECT_EQ(CGContextGetCounters(p.c()).ignoredRestores, 2u);
    EXPECT_EQ(CGContextGetSaveDepth(p.c()), 0);
    EXPECT_TRUE(CGContextStatusIsSuccess(p.c()));
    // A transparency layer is not closed by a restore.
    CGContextBeginTransparencyLayer(p.c(), nullptr);
    CGContextRestoreGState(p.c());
    EXPECT_EQ(CGContextGetSaveDepth(p.c()), 1);
    CGContextEndTransparencyLayer(p.c());
    EXPECT_EQ(CGContextGetSaveDepth(p.c()), 0);
    EXPECT_EQ(CGContextGetCounters(p.c()).ignoredRestores, 3u);
    EXPECT_TRUE(CGContextStatusIsSuccess(p.c()));
}

TEST(CgLayer, LayerIsDrawnWithItsCornerAtThePoint)
{
    Page p;
    CGHandle<CGLayer> layer(CGLayerCreateWithContext(p.c(), CGSize{10, 20}, nullptr));
    ASSERT_TRUE(layer);
    CGContextRef lc = CGLayerGetContext(layer.get());
    const CGFloat red[4] = {1, 0, 0, 1};
    CGHandle<CGColor> colour(CGColorCreate(p.rgb.get(), red));
    CGContextSetFillColorWithColor(lc, colour.get());
    CGContextAddRect(lc, CGRect{{0, 0}, {10, 5}}); // the bottom quarter of the layer
    CGContextFillPath(lc);
    CGContextDrawLayerAtPoint(p.c(), CGPoint{20, 30}, layer.get());
    EXPECT_EQ(p.At(25, 32), kRed);
    EXPECT_EQ(p.At(25, 40), kClear);
    EXPECT_EQ(p.At(15, 32), kClear);
    EXPECT_EQ(p.At(25, 28), kClear);
    // Nothing outside the layer's size is drawn, and a layer of no size is refused.
    EXPECT_EQ(CGLayerCreateWithContext(p.c(), CGSize{0, 10}, nullptr), nullptr);
    EXPECT_EQ(CGLayerCreateWithContext(p.c(), CGSize{std::nan(""), 10}, nullptr), nullptr);
    EXPECT_EQ(CGContextGetCounters(p.c()).rejectedValues, 2u);
}

TEST(CgLayer, TransparencyLayerIsCompositedAtItsEnd)
{
    Page p;
    CGContextBeginTransparencyLayer(p.c(), nullptr);
    p.Fill(1, 0, 0);
    p.Rect(0, 0, 10, 10);
    CGContextFillPath(p.c());
    EXPECT_EQ(p.At(5, 5), kClear); // still in the group
    CGContextEndTransparencyLayer(p.c());
    EXPECT_EQ(p.At(5, 5), kRed);
}

TEST(CgLayer, ConstantSpacingPatternIsPlacedByItsMatrix)
{
    Page p;
    g_Released = 0;
    const CGPatternCallbacks callbacks{0, DrawRedSquare, CountRelease};
    CGHandle<CGPattern> pattern(CGPatternCreate(nullptr, CGRect{{0, 0}, {10, 10}}, CGAffineTransform{1, 0, 0, 1, 3, 0},
        10, 10, kCGPatternTilingConstantSpacing, true, &callbacks));
    ASSERT_TRUE(pattern);
    CGHandle<CGColorSpace> space(CGColorSpaceCreatePattern(nullptr));
    CGContextSetFillColorSpace(p.c(), space.get());
    const CGFloat alpha = 1;
    CGContextSetFillPattern(p.c(), pattern.get(), &alpha);
    // The CTM does not move a pattern: it is placed in the default space.
    CGContextConcatCTM(p.c(), CGAffineTransform{1, 0, 0, 1, 1, 1});
    p.Rect(-1, -1, 100, 100);
    CGContextFillPath(p.c());
    EXPECT_EQ(p.At(3, 0), kRed);
    EXPECT_EQ(p.At(7, 4), kRed);
    EXPECT_EQ(p.At(8, 0), kClear);
    EXPECT_EQ(p.At(3, 5), kClear);
    EXPECT_EQ(p.At(13, 10), kRed); // the next cell, ten units on
    EXPECT_EQ(p.At(2, 0), kClear);
    pattern.reset();
    CGContextSetFillColorSpace(p.c(), p.rgb.get());
    EXPECT_EQ(g_Released, 1);
    // A pattern of the tiling of ours paints its cell once.
    CGHandle<CGPattern> once(CGPatternCreate(nullptr, CGRect{{0, 0}, {10, 10}}, CGAffineTransform{1, 0, 0, 1, 50, 50},
        10, 10, kCGPatternTilingNone, true, &callbacks));
    CGContextSetFillColorSpace(p.c(), space.get());
    CGContextSetFillPattern(p.c(), once.get(), &alpha);
    p.Rect(-1, -1, 100, 100);
    CGContextFillPath(p.c());
    EXPECT_EQ(p.At(52, 52), kRed);
    EXPECT_EQ(p.At(62, 62), kClear);
    EXPECT_TRUE(CGContextStatusIsSuccess(p.c()));
}

TEST(CgLayer, ImagePatternTilesTheImageEdgeToEdge)
{
    Page p;
    // Row 0 red, row 1 blue; each pixel 5 x 5 units, the first cell's corner at (3, 0).
    const uint8_t pixels[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    CGHandle<CGImage> image(
        CGImageCreate(2, 2, 8, 32, 8, p.rgb.get(), kCGImageAlphaPremultipliedLast, pixels, 16, nullptr, false, 0));
    ASSERT_TRUE(image);
    CGHandle<CGPattern> pattern(
        CGPatternCreateWithImage(image.get(), CGAffineTransform{5, 0, 0, 5, 3, 0}, kCGPatternTilingConstantSpacing));
    ASSERT_TRUE(pattern);
    CGHandle<CGColorSpace> space(CGColorSpaceCreatePattern(nullptr));
    CGContextSetFillColorSpace(p.c(), space.get());
    const CGFloat alpha = 1;
    CGContextSetFillPattern(p.c(), pattern.get(), &alpha);
    p.Rect(0, 0, 100, 100);
    CGContextFillPath(p.c());
    // Every cell's top half red and bottom half blue, and no pixel between cells left uncovered.
    for (int x = 0; x < 100; ++x) {
        for (int y = 0; y < 100; ++y) {
            ASSERT_EQ(p.At(x, y), y % 10 < 5 ? kBlue : kRed) << x << "," << y;
        }
    }
    // The tiling of ours paints the image once; an image pattern needs an image and a usable matrix.
    Page once;
    CGHandle<CGPattern> single(
        CGPatternCreateWithImage(image.get(), CGAffineTransform{5, 0, 0, 5, 50, 50}, kCGPatternTilingNone));
    CGContextSetFillColorSpace(once.c(), space.get());
    CGContextSetFillPattern(once.c(), single.get(), &alpha);
    once.Rect(0, 0, 100, 100);
    CGContextFillPath(once.c());
    EXPECT_EQ(once.At(52, 57), kRed);
    EXPECT_EQ(once.At(52, 52), kBlue);
    EXPECT_EQ(once.At(62, 52), kClear);
    EXPECT_EQ(once.At(42, 52), kClear);
    EXPECT_EQ(CGPatternCreateWithImage(nullptr, CGAffineTransformIdentity, kCGPatternTilingNone), nullptr);
    EXPECT_EQ(
        CGPatternCreateWithImage(image.get(), CGAffineTransform{1, 2, 2, 4, 0, 0}, kCGPatternTilingNone), nullptr);
    EXPECT_TRUE(CGContextStatusIsSuccess(p.c()));
    EXPECT_TRUE(CGContextStatusIsSuccess(once.c()));
}

TEST(CgLayer, GradientExtendsOnlyWithItsOptions)
{
    const CGFloat components[8] = {0, 0, 0, 1, 1, 1, 1, 1};
    const CGFloat locations[2] = {0, 1};
    struct Row {
        uint32_t options;
        uint32_t before; // the pixel at x 10 (before the start at 20)
        bool after90LikeX30; // x 90 repeats x 30 (end at 80)
    };
    const Row rows[] = {
        {0, kClear, false},
        {kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation, 0xFF000000u, false},
        {kCGGradientDrawsRepeat, 0, true},
    };
    for (const Row& row : rows) {
        Page p;
        CGHandle<CGGradient> gradient(CGGradientCreateWithColorComponents(p.rgb.get(), components, locations, 2));
        ASSERT_TRUE(gradient);
        CGContextDrawLinearGradient(p.c(), gradient.get(), CGPoint{20, 0}, CGPoint{80, 0}, row.options);
        if (row.options != kCGGradientDrawsRepeat)
            EXPECT_EQ(p.At(10, 50), row.before) << row.options;
        else
            EXPECT_NE(p.At(10, 50), kClear);
        EXPECT_EQ(p.At(50, 50) >> 24, 0xFFu); // inside: opaque grey
        if (row.after90LikeX30)
            EXPECT_NEAR(double(p.At(90, 50) & 0xFF), double(p.At(30, 50) & 0xFF), 6);
        else if (row.options)
            EXPECT_EQ(p.At(90, 50), 0xFFFFFFFFu);
        else
            EXPECT_EQ(p.At(90, 50), kClear);
    }
    const CGFloat bad[8] = {0, 0, 0, 1, std::nan(""), 1, 1, 1};
    EXPECT_EQ(CGGradientCreateWithColorComponents(Page().rgb.get(), bad, locations, 2), nullptr);
}

TEST(CgLayer, ClipToStrokedPathLimitsLaterFillsToTheBand)
{
    Page p;
    CGContextSetLineWidth(p.c(), 10);
    CGContextBeginPath(p.c());
    CGContextMoveToPoint(p.c(), 10, 50);
    CGContextAddLineToPoint(p.c(), 90, 50);
    CGContextReplacePathWithStrokedPath(p.c());
    CGContextClip(p.c());
    p.Fill(1, 0, 0);
    p.Rect(0, 0, 100, 100);
    CGContextFillPath(p.c());
    EXPECT_EQ(p.At(50, 50), kRed);
    EXPECT_EQ(p.At(50, 53), kRed);
    EXPECT_EQ(p.At(50, 57), kClear);
    EXPECT_EQ(p.At(50, 20), kClear);
    EXPECT_EQ(p.At(5, 50), kClear);
    EXPECT_TRUE(CGContextStatusIsSuccess(p.c()));
}

TEST(CgLayer, GlyphInkStandsAboveItsPosition)
{
    FT_Library library = NewTestFreeTypeLibrary();
    ASSERT_NE(library, nullptr);
    const std::vector<uint8_t> bytes = TestFonts::ReadFile(TestFonts::DejaVuSans());
    CGHandle<CGFont> font(CGFontCreateWithDataProvider(library, bytes.data(), bytes.size(), 0));
    ASSERT_TRUE(font);
    EXPECT_EQ(CGFontGetGlyphCount(font.get()), 6253);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
    const CGGlyph h = static_cast<CGGlyph>(FT_Get_Char_Index(face, 'H'));
    FT_Done_Face(face);
    // The font keeps its own reference on the library.
    DoneTestFreeTypeLibrary(library);

    Page p;
    p.Fill(0, 0, 0);
    CGContextSetFont(p.c(), font.get());
    CGContextSetFontSize(p.c(), 40);
    CGContextSetTextMatrix(p.c(), CGAffineTransformIdentity);
    const CGPoint at{30, 30};
    CGContextShowGlyphsAtPositions(p.c(), &h, &at, 1);
    int above = 0, below = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            if ((p.At(x, y) >> 24) > 128)
                (y >= 30 ? above : below) += 1;
        }
    }
    EXPECT_GT(above, 100);
    EXPECT_EQ(below, 0);
    // The left stem (x 30 + 0.098 em) runs up to the cap height (0.729 em).
    EXPECT_GT(p.At(36, 40) >> 24, 128u);
    EXPECT_GT(p.At(36, 57) >> 24, 128u);
    EXPECT_LT(p.At(36, 62) >> 24, 128u);
}

TEST(CgLayer, ImageRowZeroIsDrawnAtTheTop)
{
    Page p;
    const uint8_t pixels[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    CGHandle<CGImage> image(
        CGImageCreate(2, 2, 8, 32, 8, p.rgb.get(), kCGImageAlphaPremultipliedLast, pixels, 16, nullptr, false, 0));
    ASSERT_TRUE(image);
    CGContextDrawImage(p.c(), CGRect{{0, 0}, {100, 100}}, image.get());
    EXPECT_EQ(p.At(50, 90), kRed);
    EXPECT_EQ(p.At(50, 10), kBlue);
    // Too short a buffer is refused; an image over cairo's side draws nothing and is counted.
    EXPECT_EQ(
        CGImageCreate(2, 2, 8, 32, 8, p.rgb.get(), kCGImageAlphaPremultipliedLast, pixels, 15, nullptr, 0, 0), nullptr);
    std::vector<uint8_t> wide(size_t(kCGMaxImageSide + 1) * 4, 255);
    CGHandle<CGImage> over(CGImageCreate(kCGMaxImageSide + 1, 1, 8, 32, wide.size(), p.rgb.get(),
        kCGImageAlphaPremultipliedLast, wide.data(), wide.size(), nullptr, true, 0));
    ASSERT_TRUE(over);
    CGContextDrawImage(p.c(), CGRect{{0, 0}, {100, 100}}, over.get());
    EXPECT_EQ(CGContextGetCounters(p.c()).oversizeImages, 1u);
    EXPECT_EQ(p.At(50, 90), kRed);
}

TEST(CgLayer, ImageOverPixelsInPlaceIsReleasedOnceAfterThePdfReadIt)
{
    // Cairo's native words (A R G B from the high byte): row 0 red, row 1 half-transparent blue.
    std::vector<uint32_t> pixels = {kRed, kRed, 0x80000080u, 0x80000080u};
    std::vector<uint8_t> bytes;
    const CGRect box{{0, 0}, {100, 100}};
    g_Released = 0;
    {
        CGHandle<CGContext> c(CGPDFContextCreateInMemory(&box, &bytes));
        ASSERT_TRUE(c);
        CGPDFContextBeginPage(c.get(), &box);
        CGHandle<CGImage> image(CGImageCreateWithPixelsNoCopy(2, 2, 8, pixels.data(), true, CountRelease, nullptr));
        ASSERT_TRUE(image);
        CGContextDrawImage(c.get(), CGRect{{0, 0}, {100, 100}}, image.get());
        // A later fill takes cairo's source off the image; the image is let go of before its page ends.
        CGHandle<CGColorSpace> rgb(CGColorSpaceCreateDeviceRGB());
        const CGFloat blue[4] = {0, 0, 1, 1};
        CGHandle<CGColor> colour(CGColorCreate(rgb.get(), blue));
        CGContextSetFillColorWithColor(c.get(), colour.get());
        CGContextAddRect(c.get(), CGRect{{0, 0}, {10, 10}});
        CGContextFillPath(c.get());
        image.reset();
        // Held until the page is shown (cairo would otherwise copy the pixels into its snapshot), and let go of
        // once it is: a document's images do not stay in memory to its end.
        EXPECT_EQ(g_Released, 0);
        CGPDFContextEndPage(c.get());
        EXPECT_EQ(g_Released, 1);
        EXPECT_TRUE(CGPDFContextClose(c.get()));
    }
    EXPECT_EQ(g_Released, 1);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("/SMask"), std::string::npos);

    {
        Page p;
        CGHandle<CGImage> image(CGImageCreateWithPixelsNoCopy(2, 2, 8, pixels.data(), false, CountRelease, nullptr));
        ASSERT_TRUE(image);
        CGContextDrawImage(p.c(), CGRect{{0, 0}, {100, 100}}, image.get());
        EXPECT_EQ(p.At(50, 90), kRed);
        EXPECT_EQ(p.At(50, 10), 0x80000080u);
    }
    EXPECT_EQ(g_Released, 2);

    // Refused, the release not called: a colour above its alpha, rows shorter than the width or not whole
    // words, no pixels, a zero or oversized side.
    std::vector<uint32_t> above = {kRed, 0x80FF0000u};
    EXPECT_EQ(CGImageCreateWithPixelsNoCopy(2, 1, 8, above.data(), true, CountRelease, nullptr), nullptr);
    EXPECT_EQ(CGImageCreateWithPixelsNoCopy(2, 2, 4, pixels.data(), true, CountRelease, nullptr), nullptr);
    EXPECT_EQ(CGImageCreateWithPixelsNoCopy(1, 2, 6, pixels.data(), true, CountRelease, nullptr), nullptr);
    EXPECT_EQ(CGImageCreateWithPixelsNoCopy(2, 2, 8, nullptr, true, CountRelease, nullptr), nullptr);
    EXPECT_EQ(CGImageCreateWithPixelsNoCopy(0, 2, 8, pixels.data(), true, CountRelease, nullptr), nullptr);
    std::vector<uint32_t> wide(size_t(kCGMaxImageSide) + 1, kRed);
    EXPECT_EQ(CGImageCreateWithPixelsNoCopy(wide.size(), 1, wide.size() * 4, wide.data(), true, CountRelease, nullptr),
        nullptr);
    EXPECT_EQ(g_Released, 2);
}

TEST(CgLayer, RejectedValuesAreCountedAndCairoStaysWell)
{
    Page p;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CGContextConcatCTM(p.c(), CGAffineTransform{nan, 0, 0, 1, 0, 0});
    CGContextConcatCTM(p.c(), CGAffineTransform{0, 0, 0, 0, 0, 0});
    EXPECT_EQ(CGContextGetCounters(p.c()).rejectedValues, 2u);
    const CGFloat zero[2] = {0, 0};
    const CGFloat negative[2] = {1, -1};
    CGContextSetLineDash(p.c(), 0, zero, 2);
    CGContextSetLineDash(p.c(), 0, negative, 2);
    EXPECT_EQ(CGContextGetCounters(p.c()).solidDashes, 2u);
    CGContextBeginPath(p.c());
    CGContextMoveToPoint(p.c(), 10, 10.5);
    CGContextAddLineToPoint(p.c(), nan, 50);
    CGContextAddLineToPoint(p.c(), 90, 10.5);
    CGContextStrokePath(p.c()); // solid, the NaN point left out
    EXPECT_EQ(p.At(50, 10), 0xFF000000u);
    const CGGlyph glyph = 1;
    const CGPoint at{10, 10};
    CGContextShowGlyphsAtPositions(p.c(), &glyph, &at, 1); // no font
    CGContextSetFont(p.c(), nullptr);
    CGContextSetFillColorWithColor(p.c(), nullptr);
    CGContextDrawLayerAtPoint(p.c(), CGPoint{0, 0}, nullptr);
    EXPECT_EQ(CGContextGetCounters(p.c()).rejectedValues, 7u);
    EXPECT_TRUE(CGContextStatusIsSuccess(p.c()));
    EXPECT_TRUE(CGAffineTransformEqualToTransform(CGContextGetCTM(p.c()), CGAffineTransformIdentity));
}

TEST(CgLayer, PdfContextWritesPagesAndReportsWriteErrors)
{
    std::vector<uint8_t> bytes;
    const CGRect box{{0, 0}, {200, 100}};
    CGContextRef c = CGPDFContextCreateInMemory(&box, &bytes);
    ASSERT_TRUE(c);
    for (int page = 0; page < 2; ++page) {
        CGPDFContextBeginPage(c, &box);
        CGContextSaveGState(c); // left open: the page end closes it
        CGContextAddRect(c, CGRect{{10, 10}, {20, 20}});
        CGContextFillPath(c);
        CGPDFContextEndPage(c);
        EXPECT_EQ(CGContextGetSaveDepth(c), 0);
    }
    EXPECT_TRUE(CGPDFContextClose(c));
    CGContextRelease(c);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind("%PDF-", 0), 0u);
    EXPECT_NE(text.find("/Count 2"), std::string::npos);

    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    c = CGPDFContextCreateWithURL(full, &box, nullptr);
    ASSERT_TRUE(c);
    CGPDFContextBeginPage(c, nullptr);
    CGPDFContextEndPage(c);
    EXPECT_FALSE(CGPDFContextClose(c));
    CGContextRelease(c);
    const CGRect empty{{0, 0}, {0, 100}};
    EXPECT_EQ(CGPDFContextCreateInMemory(&empty, &bytes), nullptr);
}

namespace {

void DrawLayerCell(void* info, CGContextRef cell)
{
    CGContextDrawLayerAtPoint(cell, CGPoint{0, 0}, static_cast<CGLayerRef>(info));
}

void ReleaseLayer(void* info)
{
    CGLayerRelease(static_cast<CGLayerRef>(info));
}

} // namespace

// A pattern whose cell draws a layer, filled into a PDF page: everything is released with the context.
TEST(CgLayer, LayerPatternIntoPdfReleasesEverything)
{
    std::vector<uint8_t> bytes;
    const CGRect box{{0, 0}, {100, 100}};
    CGContextRef c = CGPDFContextCreateInMemory(&box, &bytes);
    ASSERT_TRUE(c);
    CGPDFContextBeginPage(c, &box);
    CGLayerRef layer = CGLayerCreateWithContext(c, CGSize{10, 10}, nullptr);
    DrawRedSquare(nullptr, CGLayerGetContext(layer));
    const CGPatternCallbacks callbacks{0, DrawLayerCell, ReleaseLayer};
    CGHandle<CGPattern> pattern(CGPatternCreate(layer, CGRect{{0, 0}, {10, 10}}, CGAffineTransformIdentity, 10, 10,
        kCGPatternTilingConstantSpacing, true, &callbacks));
    CGHandle<CGColorSpace> space(CGColorSpaceCreatePattern(nullptr));
    CGContextSetFillColorSpace(c, space.get());
    const CGFloat alpha = 1;
    CGContextSetFillPattern(c, pattern.get(), &alpha);
    pattern.reset();
    CGContextAddRect(c, CGRect{{0, 0}, {100, 100}});
    CGContextFillPath(c);
    CGPDFContextEndPage(c);
    EXPECT_TRUE(CGPDFContextClose(c));
    CGContextRelease(c);
}

TEST(CgLayer, PdfPagesOfManyDrawingsGetOneTransparentSeed)
{
    // A page of many small fills gets one page-wide transparent image (cairo's analysis of the page then
    // stays linear): two image objects, the pixel and its transparency mask. A page of fewer fills gets none,
    // and so do fills inside a transparency layer (the seed would not reach the page from there).
    struct Row {
        int fills;
        bool inLayer;
        size_t images;
    };
    for (const Row row : {Row{999, false, 0}, Row{1500, false, 2}, Row{1500, true, 0}}) {
        std::vector<uint8_t> pdf;
        const CGRect box{{0, 0}, {200, 200}};
        {
            CGHandle<CGContext> context(CGPDFContextCreateInMemory(&box, &pdf));
            ASSERT_TRUE(context);
            CGPDFContextBeginPage(context.get(), &box);
            if (row.inLayer)
                CGContextBeginTransparencyLayer(context.get(), nullptr);
            for (int i = 0; i < row.fills; ++i) {
                CGContextAddRect(context.get(), CGRect{{double(i % 100) * 2, double(i / 100) * 2}, {1, 1}});
                CGContextFillPath(context.get());
            }
            if (row.inLayer)
                CGContextEndTransparencyLayer(context.get());
            CGPDFContextEndPage(context.get());
            ASSERT_TRUE(CGPDFContextClose(context.get()));
        }
        const std::string text(pdf.begin(), pdf.end());
        size_t images = 0;
        for (size_t at = text.find("/Subtype /Image"); at != std::string::npos;
             at = text.find("/Subtype /Image", at + 1))
            ++images;
        EXPECT_EQ(images, row.images) << row.fills << " " << row.inLayer;
    }
}

namespace {

// DejaVu Sans as a layer font, with the glyph of 'H'. Its FreeType library lives for the whole process: cairo
// may keep the font's face (and through it the library) after the font is released.
struct HFont {
    CGHandle<CGFont> font;
    CGGlyph h = 0;
    HFont()
    {
        static FT_Library library = [] {
            FT_Library made = nullptr;
            return FT_Init_FreeType(&made) == 0 ? made : nullptr;
        }();
        if (!library)
            return;
        const std::vector<uint8_t> bytes = TestFonts::ReadFile(TestFonts::DejaVuSans());
        font.reset(CGFontCreateWithDataProvider(library, bytes.data(), bytes.size(), 0));
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face) == 0) {
            h = static_cast<CGGlyph>(FT_Get_Char_Index(face, 'H'));
            FT_Done_Face(face);
        }
    }
};

struct EmRow {
    const char* name;
    double size;
    CGAffineTransform text;
    CGAffineTransform ctm;
    double limit; // 0: the context's own
    bool drawn;
};

// Shows one 'H' per row on a fresh PDF page (nothing is rasterised, whatever the size), each row's refusal
// counted on its own.
void ShowRows(const HFont& f, const std::vector<EmRow>& rows, std::vector<uint8_t>* pdf)
{
    const CGRect box{{0, 0}, {100, 100}};
    CGHandle<CGContext> context(CGPDFContextCreateInMemory(&box, pdf));
    ASSERT_TRUE(context);
    CGContextRef c = context.get();
    for (const EmRow& row : rows) {
        SCOPED_TRACE(row.name);
        CGPDFContextBeginPage(c, &box);
        if (row.limit > 0)
            CGContextSetGlyphEmLimit(c, row.limit);
        CGContextConcatCTM(c, row.ctm);
        CGContextSetFont(c, f.font.get());
        CGContextSetFontSize(c, row.size);
        CGContextSetTextMatrix(c, row.text);
        const uint64_t before = CGContextGetCounters(c).rejectedValues;
        const CGPoint at{0, 0};
        CGContextShowGlyphsAtPositions(c, &f.h, &at, 1);
        EXPECT_EQ(CGContextGetCounters(c).rejectedValues - before, row.drawn ? 0u : 1u);
        EXPECT_TRUE(CGContextStatusIsSuccess(c));
        CGPDFContextEndPage(c);
    }
    EXPECT_TRUE(CGPDFContextClose(c));
}

const CGAffineTransform kIdentity = CGAffineTransformIdentity;

// Runs whose em (largest row sum of size x text matrix x CTM) reaches past the limit, and those just inside.
std::vector<EmRow> EmRows()
{
    return {
        {"size 40", 40, kIdentity, kIdentity, 0, true},
        {"at the layer's own limit", kCGMaxGlyphEm, kIdentity, kIdentity, 0, true},
        {"just past it", kCGMaxGlyphEm + 1, kIdentity, kIdentity, 0, false},
        {"size 1e9", 1e9, kIdentity, kIdentity, 0, false},
        {"size -1e9", -1e9, kIdentity, kIdentity, 0, false},
        {"size 2^31", 2147483648.0, kIdentity, kIdentity, 0, false},
        {"CTM 2^32", 40, kIdentity, CGAffineTransform{4294967296.0, 0, 0, 4294967296.0, 0, 0}, 0, false},
        // A shear whose row sums pass the limit while no entry does (an axis of sqrt(2) times the size).
        {"sheared", 30000, CGAffineTransform{1, 1, 1, -1, 0, 0}, kIdentity, 0, false},
        {"under a lower limit", 2000, kIdentity, kIdentity, 1000, false},
        {"inside the lower limit", 500, kIdentity, kIdentity, 1000, true},
        {"a limit above the layer's is held at it", kCGMaxGlyphEm + 1, kIdentity, kIdentity, 1e9, false},
    };
}

} // namespace

TEST(CgLayer, GlyphRunsAboveTheEmLimitAreRefusedAndCounted)
{
    HFont f;
    ASSERT_TRUE(f.font);
    ASSERT_NE(f.h, 0);
    std::vector<uint8_t> pdf;
    ShowRows(f, EmRows(), &pdf);
    EXPECT_GT(pdf.size(), 0u);

    // The limit reaches the layers made afterwards; a limit that is not finite and positive is refused.
    Page p;
    CGContextSetGlyphEmLimit(p.c(), std::numeric_limits<double>::quiet_NaN());
    CGContextSetGlyphEmLimit(p.c(), 0);
    EXPECT_EQ(CGContextGetCounters(p.c()).rejectedValues, 2u);
    CGContextSetGlyphEmLimit(p.c(), 20);
    CGHandle<CGLayer> layer(CGLayerCreateWithContext(p.c(), CGSize{100, 100}, nullptr));
    ASSERT_TRUE(layer);
    CGContextRef inLayer = CGLayerGetContext(layer.get());
    CGContextSetFont(inLayer, f.font.get());
    CGContextSetFontSize(inLayer, 40);
    const CGPoint at{30, 30};
    CGContextShowGlyphsAtPositions(inLayer, &f.h, &at, 1);
    EXPECT_EQ(CGContextGetCounters(p.c()).rejectedValues, 3u);
    CGContextSetFontSize(inLayer, 10);
    CGContextShowGlyphsAtPositions(inLayer, &f.h, &at, 1);
    EXPECT_EQ(CGContextGetCounters(p.c()).rejectedValues, 3u);
}

// cairo's FreeType fonts keep their face locked after refusing a size, and cairo's static reset (which the PDF
// roads make after each document) then aborts. The refused runs never reach cairo: the reset in a child process
// that drew them ends normally.
TEST(CgLayer, RefusedGlyphRunsLeaveCairosCachesResettable)
{
    EXPECT_EXIT(
        {
            {
                HFont f;
                std::vector<uint8_t> pdf;
                ShowRows(f, EmRows(), &pdf);
            }
            cairo_debug_reset_static_data();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(CgLayer, EveryPixelOfARowIsCheckedAgainstItsAlpha)
{
    // Rows of 1 to 9 pixels, so that a colour above its alpha falls in every lane of a group of four and in the
    // pixels after the last whole group; each of the three colours in turn.
    for (size_t width = 1; width <= 9; ++width) {
        for (size_t at = 0; at < width; ++at) {
            for (int channel = 0; channel < 3; ++channel) {
                SCOPED_TRACE(testing::Message() << "width " << width << ", pixel " << at << ", colour " << channel);
                // Cairo's words: half-transparent grey, premultiplied, but for one colour at 0xC0 above the 0x80.
                std::vector<uint32_t> words(width, 0x80404040u);
                words[at] = (words[at] & ~(0xFFu << (8 * channel))) | 0xC0u << (8 * channel);
                EXPECT_EQ(CGImageCreateWithPixelsNoCopy(width, 1, width * 4, words.data(), true, CountRelease, nullptr),
                    nullptr);
                // The same pixel as R, G, B, A bytes is held at its alpha on the way in.
                std::vector<uint8_t> bytes(width * 4);
                for (size_t x = 0; x < width; ++x) {
                    const uint32_t w = words[x];
                    bytes[x * 4] = uint8_t(w >> 16), bytes[x * 4 + 1] = uint8_t(w >> 8);
                    bytes[x * 4 + 2] = uint8_t(w), bytes[x * 4 + 3] = uint8_t(w >> 24);
                }
                Page p;
                CGHandle<CGImage> image(CGImageCreate(width, 1, 8, 32, width * 4, p.rgb.get(),
                    kCGImageAlphaPremultipliedLast, bytes.data(), bytes.size(), nullptr, false, 0));
                ASSERT_TRUE(image);
                CGContextDrawImage(p.c(), CGRect{{0, 0}, {10.0 * double(width), 10}}, image.get());
                for (size_t x = 0; x < width; ++x) {
                    EXPECT_EQ(p.At(int(10 * x + 5), 5),
                        x == at ? (words[x] & ~(0xFFu << (8 * channel))) | 0x80u << (8 * channel) : words[x])
                        << "pixel " << x;
                }
            }
        }
    }
    // A row of whole groups and a tail, every pixel at or below its alpha, is taken as it is.
    std::vector<uint32_t> fine(9, 0x80404040u);
    g_Released = 0;
    {
        CGHandle<CGImage> image(CGImageCreateWithPixelsNoCopy(9, 1, 36, fine.data(), true, CountRelease, nullptr));
        EXPECT_TRUE(image);
    }
    EXPECT_EQ(g_Released, 1);
}

TEST(CgLayer, GradientStopsKeepTheirOrder)
{
    // Red, green, blue bands from x 0 to 100: rising locations, then a hard step (two stops at 0.5) where the
    // stop given first ends the left half and the one given second starts the right half.
    const CGFloat three[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
    const CGFloat rising[3] = {0, 0.5, 1};
    const CGFloat step[4] = {0, 0.5, 0.5, 1};
    const CGFloat stepColours[16] = {1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1};
    struct Case {
        const CGFloat* components;
        const CGFloat* locations;
        size_t count;
        uint32_t at2, at50, at98; // pixels at x 2, 50 and 98 (nearest primary)
    };
    const Case cases[] = {
        {three, rising, 3, kRed, 0xFF00FF00u, kBlue}, {stepColours, step, 4, kRed, 0, kBlue}, // x 50 sits on the step
    };
    for (const Case& k : cases) {
        Page p;
        CGHandle<CGGradient> gradient(
            CGGradientCreateWithColorComponents(p.rgb.get(), k.components, k.locations, k.count));
        ASSERT_TRUE(gradient);
        CGContextDrawLinearGradient(p.c(), gradient.get(), CGPoint{0, 0}, CGPoint{100, 0}, 0);
        // The strongest of the three colours at each place.
        auto primary = [&](int x) {
            const uint32_t px = p.At(x, 50);
            const uint32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
            return r > g && r > b ? kRed : g > r && g > b ? 0xFF00FF00u : b > r && b > g ? kBlue : 0u;
        };
        EXPECT_EQ(primary(2), k.at2) << k.count;
        if (k.at50) {
            EXPECT_EQ(primary(50), k.at50) << k.count;
        }
        EXPECT_EQ(primary(98), k.at98) << k.count;
        if (k.count == 4) {
            EXPECT_EQ(primary(45), kRed);
            EXPECT_EQ(primary(55), kBlue);
        }
    }
}
