/*
 * Checks how resize targets become pixel canvases and how resize options flow through image
 * conversion. A table test runs ResizeCanvasLayout against fit, fill, crop and stretch cases, plus
 * inputs it must refuse. ResizeTargetSize, ToPoints and ToInches are checked for each unit. Full
 * runs go through ResizeImage or ConvertImageWithOptions on PNG and multi-page TIFF files made in
 * a TempDir. They cover resolution-only output, per-representation option callbacks, the
 * representation limit, and bad input leaving an existing destination untouched.
 */
#include "EngineImageWriters.h"
#include "ImageWriters.h"
#include "ResizeCallbacks.h"
#include "TempDir.h"

#include "engine/images/EngineImage.h"
#include "engine/images/ImageConversion.h"
#include "engine/images/ImageSavers.h"
#include "engine/images/ResizeImage.h"
#include "engine/images/XImageConverter.h"

#include "XLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An RGBA picture whose samples differ from pixel to pixel.
std::vector<uint8_t> Pattern(int width, int height)
{
    std::vector<uint8_t> rgba;
    rgba.reserve(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgba.insert(rgba.end(), {uint8_t(x * 7), uint8_t(y * 13), uint8_t((x + y) * 3), 255});
    return rgba;
}

// The pHYs chunk's pixels per metre (x, y) of a PNG; (0, 0) without one.
std::pair<uint32_t, uint32_t> PngPixelsPerMetre(const std::string& png)
{
    // Searches the raw bytes for the chunk type; the 4-byte type is followed by two big-endian
    // 32-bit values, so at least 12 bytes from the match are needed.
    const size_t at = png.find("pHYs");
    if (at == std::string::npos || at + 12 > png.size())
        return {0, 0};
    const auto be32 = [&](size_t i) {
        return uint32_t(uint8_t(png[i])) << 24 | uint32_t(uint8_t(png[i + 1])) << 16 |
            uint32_t(uint8_t(png[i + 2])) << 8 | uint32_t(uint8_t(png[i + 3]));
    };
    return {be32(at + 4), be32(at + 8)};
}

// One expected outcome of ResizeCanvasLayout: source size (pw, ph), target (tw, th), flags and fit
// mode in; whether a layout is made, the integer canvas size, and the rectangle the source is
// drawn into.
struct LayoutRow {
    const char* what;
    double pw, ph, tw, th;
    // Rows that refuse a layout leave cw through h value-initialised, and the loop never reads
    // them.
    std::array<uint8_t, 4> flags; // keep aspect, resample, enlarge, sharpen
    int32_t mode;
    bool made;
    int64_t cw, ch;
    double x, y, w, h;
};

} // namespace

TEST(ResizeLayout, PartTable)
{
    const std::array<uint8_t, 4> keep{1, 1, 0, 0};
    const std::array<uint8_t, 4> keepEnlarge{1, 1, 1, 0};
    const std::array<uint8_t, 4> stretch{0, 1, 0, 0};
    const std::array<uint8_t, 4> stretchEnlarge{0, 1, 1, 0};
    // Worked cases: fit takes the smaller scale, min(800/4000, 800/3000) = 0.2, giving 800 x 600;
    // fill takes the larger, 800/3000, giving 1066.7 rounded to 1067 x 800; fill-crop centres that
    // on an 800 x 800 canvas at x = -(1067 - 800) / 2 = -133.5, stored as -134. Crop draws 400 x
    // 300 unscaled on 200 x 200 at (-100, -50). The two overshoot rows pin halves: -132.5 becomes
    // -132 and -133.5 becomes -134, consistent with rounding halves to even.
    const LayoutRow rows[] = {
        {"fit", 4000, 3000, 800, 800, keep, 2, true, 800, 600, 0, 0, 800, 600},
        {"fill", 4000, 3000, 800, 800, keep, 5, true, 1067, 800, 0, 0, 1067, 800},
        {"fill-crop", 4000, 3000, 800, 800, keep, 6, true, 800, 800, -134, 0, 1067, 800},
        {"fit without enlarging", 400, 300, 800, 800, keep, 2, true, 400, 300, 0, 0, 400, 300},
        {"fit enlarging", 400, 300, 800, 800, keepEnlarge, 2, true, 800, 600, 0, 0, 800, 600},
        {"crop", 400, 300, 200, 200, stretch, 3, true, 200, 200, -100, -50, 400, 300},
        {"fill-crop overshoot 265", 365, 100, 100, 100, keep, 6, true, 100, 100, -132, 0, 365, 100},
        {"fill-crop overshoot 267", 367, 100, 100, 100, keep, 6, true, 100, 100, -134, 0, 367, 100},
        {"width only", 400, 300, 200, 0, keep, 0, true, 200, 150, 0, 0, 200, 150},
        {"height only", 400, 300, 0, 150, keep, 0, true, 200, 150, 0, 0, 200, 150},
        {"stretch", 400, 300, 100, 50, stretch, 2, true, 100, 50, 0, 0, 100, 50},
        {"stretch beyond the source", 400, 300, 800, 100, stretch, 2, true, 400, 300, 0, 0, 400, 300},
        {"stretch enlarging", 400, 300, 800, 100, stretchEnlarge, 0, true, 800, 100, 0, 0, 800, 100},
        // No canvas: what cairo would make empty or absurd is refused before any integer is taken.
        {"aspect with both sizes and no fit mode", 400, 300, 200, 200, keep, 0, false},
        {"crop with one side 0", 400, 300, 0, 200, stretch, 3, false},
        {"stretch with one side 0", 400, 300, 200, 0, stretch, 2, false},
        {"NaN width", 400, 300, kNaN, 200, keepEnlarge, 2, false},
        {"infinite height", 400, 300, 200, kInf, stretchEnlarge, 0, false},
        {"negative width", 400, 300, -200, 0, keep, 0, false},
        {"1e300 enlarging", 400, 300, 1e300, 1e300, stretchEnlarge, 0, false},
        {"1e300 with aspect", 400, 300, 1e300, 0, keepEnlarge, 0, false},
        {"beyond the pixel limit", 400, 300, 30000, 30000, stretchEnlarge, 0, false},
        {"no bitmap", 0, 0, 200, 0, keepEnlarge, 0, false},
    };
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(row.what);
        const std::optional<ResizeLayout> layout =
            ResizeCanvasLayout(row.pw, row.ph, row.tw, row.th, row.flags, row.mode);
        // ASSERT stops the test on the first row whose made flag differs, so the fields of a
        // refused row are never compared.
        ASSERT_EQ(layout.has_value(), row.made);
        if (!layout)
            continue;
        EXPECT_EQ(layout->canvasWidth, row.cw);
        EXPECT_EQ(layout->canvasHeight, row.ch);
        EXPECT_EQ(layout->rect.x, row.x);
        EXPECT_EQ(layout->rect.y, row.y);
        EXPECT_EQ(layout->rect.width, row.w);
        EXPECT_EQ(layout->rect.height, row.h);
    }
}

TEST(EngineSizes, UnitsAndResolutions)
{
    // Each row gives a unit, a width used for both sides, and an x resolution; the y resolution is
    // always 72.
    const struct {
        int32_t unit;
        double width;
        double resolution;
        double expected;
    } rows[] = {
        {ResizeUnitCentimetres, 2.54, 300, 300},
        {ResizeUnitMillimetres, 25.4, 300, 300},
        {ResizeUnitPoints, 72, 150, 150},
        {ResizeUnitInches, 1, 200, 200},
        {9, 1, 200, 200}, // every other unit is inches
        {ResizeUnitPixels, 640, 300, 640},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.unit);
        // Width is converted at row.resolution and height at 72: 2.54 cm gives 1 inch, so 300
        // pixels wide and 72 high. Pixel rows keep 640 on both sides.
        const EngineSize target = ResizeTargetSize(row.unit, row.width, row.width, 0, 0, row.resolution, 72);
        EXPECT_NEAR(target.width, row.expected, 1e-9);
        EXPECT_NEAR(
            target.height, row.unit == ResizeUnitPixels ? row.expected : row.expected * 72 / row.resolution, 1e-9);
    }
    // Percent scales the source's own pixel size: 50 % of 1000 x 800 is 500 x 400, and a 0 x 0
    // source gives 0.
    const EngineSize percent = ResizeTargetSize(ResizeUnitPercent, 50, 50, 1000, 800, 300, 300);
    EXPECT_EQ(percent.width, 500);
    EXPECT_EQ(percent.height, 400);
    EXPECT_EQ(ResizeTargetSize(ResizeUnitPercent, 50, 50, 0, 0, 300, 300).width, 0);

    EXPECT_NEAR(ToPoints(ResizeUnitMillimetres, 25.4), 72, 1e-12);
    EXPECT_NEAR(ToPoints(ResizeUnitCentimetres, 2.54), 72, 1e-12);
    // Points come out at 72 per inch, so 2 inches is 144.
    EXPECT_EQ(ToPoints(ResizeUnitInches, 2), 144);
    EXPECT_EQ(ToPoints(ResizeUnitPoints, 2), 144); // points are not a unit of their own here
    EXPECT_EQ(ToInches(ResizeUnitMillimetres, 100), 100 * 0.03937007859349251);
    EXPECT_EQ(ToInches(ResizeUnitCentimetres, 10), 10 * 0.3937007784843445);
    // Pixels convert at 72 per inch: 144 pixels is 2 inches.
    EXPECT_EQ(ToInches(ResizeUnitPixels, 144), 2);

    // A resolution not above 0 takes the source's own: a 300-dpi PNG 1 inch wide stays 300 pixels.
    TempDir dir;
    const fs::path png = dir.WriteFile("in.png", WritePngWithText(30, 20, Pattern(30, 20), "", "", true, 300));
    XImageConverter converter;
    ASSERT_TRUE(OpenImageSource(&converter, png));
    EXPECT_NEAR(SourceResolutionX(&converter), 300, 0.1);
    converter.returnImage = 1;
    ImageResizeOptions options;
    // Flags are keep aspect, resample and enlarge. Enlarging is needed because a 30-pixel source
    // grows to 300, and keeping aspect turns 30 x 20 into 300 x 200.
    options.flags = {1, 1, 1, 0};
    options.unit = ResizeUnitInches;
    options.width = 1;
    ASSERT_TRUE(ResizeImage(&converter, options));
    ASSERT_TRUE(converter.resultImage);
    EXPECT_EQ(converter.resultImage->PixelWidth(), 300);
    EXPECT_EQ(converter.resultImage->PixelHeight(), 200);
    EXPECT_NEAR(converter.resolutionX, 300, 0.1);
    EXPECT_NEAR(converter.resolutionY, 300, 0.1);
}

TEST(ResizeNoResample, ResolutionOnly)
{
    TempDir dir;
    const std::vector<uint8_t> rgba = Pattern(1440, 4);
    const fs::path source = dir.WriteFile("wide.png", WritePngWithText(1440, 4, rgba, "", "", true, 72));
    const PngReference original = ReadPngWithLibpng(ReadFileBytes(source.string()));

    std::vector<uint8_t> red(16);
    for (size_t i = 0; i < 16; i += 4)
        red[i] = red[i + 3] = 255;
    const std::string redPng = WritePngWithText(2, 2, red, "", "", true);
    const std::vector<uint8_t> redBytes(redPng.begin(), redPng.end());

    // Runs one PNG-to-PNG conversion with pixel targets. No resize flags are set, so the size
    // request can only change the written resolution. The watermark variant loads a 2 x 2 red PNG
    // as the mark.
    const auto convert = [&](double width, double height, const fs::path& out, bool watermark = false) {
        ImageConversion conversion;
        conversion.sourceURL = source;
        conversion.destinationURL = out;
        conversion.options.imageType = ImageFormatPNG;
        conversion.resizeOptions.unit = ResizeUnitPixels;
        conversion.resizeOptions.width = width;
        conversion.resizeOptions.height = height;
        if (watermark) {
            conversion.imageWatermark = 1;
            conversion.watermark.image = ImageFromData(redBytes);
            conversion.watermark.imageAlpha = 1;
            conversion.watermark.imageScale = 100;
            conversion.watermark.referenceSize = {1440, 4};
        }
        return ConvertImageWithOptions(&conversion);
    };

    // 720 pixels wide for 1440: 144 dpi both ways, the source's samples as they are.
    ASSERT_TRUE(convert(720, 0, dir / "wide144.png"));
    const std::string written = ReadFileBytes((dir / "wide144.png").string());
    EXPECT_EQ(ReadPngWithLibpng(written).samples, original.samples);
    // 1440 pixels into 720 doubles 72 dpi to 144; 144 / 0.0254 is about 5669.3 per metre, stored
    // as 5669.
    EXPECT_EQ(PngPixelsPerMetre(written), std::make_pair(5669u, 5669u)); // 144 dpi

    // Height only: the resolution from the height (4 pixels into 2 = 144 dpi).
    ASSERT_TRUE(convert(0, 2, dir / "tall.png"));
    EXPECT_EQ(PngPixelsPerMetre(ReadFileBytes((dir / "tall.png").string())), std::make_pair(5669u, 5669u));

    // Both sizes 0 (nothing to divide by), or negative: false and no file.
    EXPECT_FALSE(convert(0, 0, dir / "none.png"));
    EXPECT_FALSE(convert(-720, 0, dir / "negative.png"));
    EXPECT_FALSE(fs::exists(dir / "none.png"));
    EXPECT_FALSE(fs::exists(dir / "negative.png"));

    // A watermark is drawn through the renderer at the source's size.
    ASSERT_TRUE(convert(720, 0, dir / "marked.png", true));
    const PngReference marked = ReadPngWithLibpng(ReadFileBytes((dir / "marked.png").string()));
    ASSERT_EQ(marked.width, 1440u);
    ASSERT_EQ(marked.height, 4u);
    // The mark changes the samples but not the size, so the 720-pixel request still only sets
    // resolution.
    EXPECT_NE(marked.samples, original.samples);
}

TEST(ResizeCallbacks, EveryRepresentationReachesTheDataCallback)
{
    TempDir dir;
    std::vector<TiffPage> pages;
    // Pages are 40 x 20, 24 x 12 and 16 x 8, all RGB samples of 90.
    for (uint32_t width : {40u, 24u, 16u}) {
        TiffPage page;
        page.width = width;
        page.height = width / 2;
        page.samples.assign(static_cast<size_t>(width) * page.height * 3, 90);
        pages.push_back(page);
    }
    const fs::path tiff = dir.WriteFile("three.tif", WriteMultiTiff(pages));

    // Each run opens a fresh converter so results and callback counts never carry over. The
    // recorder is attached before ResizeImage so it sees every representation.
    const auto run = [&](ResizeCallbacks* recorder, const ImageResizeOptions& options) {
        XImageConverter converter;
        EXPECT_TRUE(OpenImageSource(&converter, tiff));
        EXPECT_EQ(converter.representations.size(), 3u);
        converter.imageType = ImageFormatPNG;
        recorder->Attach(&converter);
        return ResizeImage(&converter, options);
    };

    // 50 % of each representation's own size, aspect not kept; the third rewritten to 25 %.
    ImageResizeOptions half;
    half.flags = {0, 1, 0, 0};
    half.unit = ResizeUnitPercent;
    half.width = half.height = 50;
    ResizeCallbacks percent;
    // The options callback fires once for each representation after the first, so call 1 is the
    // third page: 25 % of 16 x 8 gives 4 x 2.
    percent.rewrite = [](size_t call, ImageResizeOptions* options) {
        if (call == 1)
            options->width = options->height = 25;
    };
    ASSERT_TRUE(run(&percent, half));
    ASSERT_EQ(percent.results.size(), 3u);
    // Two option callbacks for three representations: the first representation uses the options
    // passed to ResizeImage.
    EXPECT_EQ(percent.optionsSeen.size(), 2u);
    EXPECT_EQ(std::make_pair(percent.results[0].width, percent.results[0].height), std::make_pair(20, 10));
    EXPECT_EQ(std::make_pair(percent.results[1].width, percent.results[1].height), std::make_pair(12, 6));
    EXPECT_EQ(std::make_pair(percent.results[2].width, percent.results[2].height), std::make_pair(4, 2));

    // Centimetres: the options turn into points in place on each further representation, and every output
    // keeps the first representation's target (2.54 cm at 72 dpi = 72 pixels).
    ImageResizeOptions cm;
    cm.flags = {0, 1, 1, 0};
    cm.unit = ResizeUnitCentimetres;
    cm.width = cm.height = 2.54;
    ResizeCallbacks physical;
    ASSERT_TRUE(run(&physical, cm));
    // The first further representation still sees 2.54 cm, but by the next it has been rewritten
    // to 72 points.
    ASSERT_EQ(physical.optionsSeen.size(), 2u);
    EXPECT_DOUBLE_EQ(physical.optionsSeen[0].width, 2.54);
    EXPECT_NEAR(physical.optionsSeen[1].width, 72, 1e-9);
    ASSERT_EQ(physical.results.size(), 3u);
    for (const ResizeCallbacks::Result& result : physical.results)
        EXPECT_EQ(std::make_pair(result.width, result.height), std::make_pair(72, 72));

    // An options callback writing NaN spoils only its own representation, which reaches the callback empty.
    ResizeCallbacks spoiled;
    // Only width is rewritten; height stays 50. Call 0 spoils the second page, and call 1 gives
    // the third page 50 % of 16 = 8 wide.
    spoiled.rewrite = [](size_t call, ImageResizeOptions* options) { options->width = call == 0 ? kNaN : 50; };
    // One spoiled representation does not make ResizeImage fail.
    EXPECT_TRUE(run(&spoiled, half));
    ASSERT_EQ(spoiled.results.size(), 3u);
    EXPECT_EQ(spoiled.results[0].width, 20);
    EXPECT_TRUE(spoiled.results[1].bytes.empty());
    EXPECT_EQ(spoiled.results[2].width, 8);
}

TEST(ResizeCallbacks, TheMostRepresentationsASourceMayHave)
{
    TempDir dir;
    // Each page is 2 x 2 RGB, 12 samples, so 50 % gives 1 x 1.
    std::vector<TiffPage> pages(XLimits::kMaxImageRepresentations);
    for (TiffPage& page : pages) {
        page.width = page.height = 2;
        page.samples.assign(12, 77);
    }
    const fs::path tiff = dir.WriteFile("many.tif", WriteMultiTiff(pages));
    XImageConverter converter;
    ASSERT_TRUE(OpenImageSource(&converter, tiff));
    ASSERT_EQ(converter.representations.size(), XLimits::kMaxImageRepresentations);
    converter.imageType = ImageFormatPNG;
    ResizeCallbacks recorder;
    recorder.Attach(&converter);
    ImageResizeOptions options;
    options.flags = {0, 1, 1, 0};
    options.unit = ResizeUnitPercent;
    options.width = options.height = 50;
    ASSERT_TRUE(ResizeImage(&converter, options));
    ASSERT_EQ(recorder.results.size(), XLimits::kMaxImageRepresentations);
    EXPECT_EQ(recorder.results.back().width, 1);
    // Each representation's pixels go once it is handled.
    EXPECT_TRUE(std::all_of(converter.representations.begin(), converter.representations.end(),
        [](const auto& representation) { return representation == nullptr; }));
}

// Each bad row must return false and leave out.png byte for byte. The directory count afterwards
// checks that no temporary or partial file is left beside it.
TEST(ResizeBadInput, NothingWrittenAndTheOldFileKept)
{
    TempDir dir;
    const fs::path source = dir.WriteFile("in.png", WritePngWithText(40, 30, Pattern(40, 30), "", "", true, 72));
    const std::string oldBytes = "an existing file that must survive";
    const fs::path out = dir.WriteFile("out.png", oldBytes);

    const struct {
        const char* what;
        double width, height;
        int32_t unit;
        int64_t resolution;
        std::array<uint8_t, 4> flags;
        int32_t fitMode;
    } rows[] = {
        {"NaN", kNaN, kNaN, ResizeUnitPixels, 0, {0, 1, 1, 0}, 0},
        {"infinite", kInf, 20, ResizeUnitPixels, 0, {0, 1, 1, 0}, 0},
        {"negative", -40, -30, ResizeUnitPixels, 0, {1, 1, 1, 0}, 2},
        {"1e300", 1e300, 1e300, ResizeUnitPixels, 0, {0, 1, 1, 0}, 0},
        {"a resolution of 10^18", 1, 1, ResizeUnitInches, 1000000000000000000, {0, 1, 1, 0}, 0},
        {"aspect kept, both sizes, no fit mode", 20, 20, ResizeUnitPixels, 0, {1, 1, 0, 0}, 0},
        {"no resample, NaN", kNaN, 0, ResizeUnitPixels, 0, {0, 0, 0, 0}, 0},
        {"no resample, infinite", kInf, 0, ResizeUnitPixels, 0, {0, 0, 0, 0}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ImageConversion conversion;
        conversion.sourceURL = source;
        conversion.destinationURL = out;
        conversion.options.imageType = ImageFormatPNG;
        // The aggregate order is flags, resolution, width, height, unit, fit mode.
        conversion.resizeOptions = {row.flags, row.resolution, row.width, row.height, row.unit, row.fitMode};
        EXPECT_FALSE(ConvertImageWithOptions(&conversion));
        EXPECT_EQ(ReadFileBytes(out.string()), oldBytes);
    }
    // Only in.png and out.png exist after all rows.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

    // Neither a destination nor returnImage: false, nothing written.
    ImageConversion nowhere;
    nowhere.sourceURL = source;
    nowhere.resizeOptions = {{0, 1, 0, 0}, 0, 10, 10, ResizeUnitPixels, 0};
    // With neither a destination nor returnImage there is nowhere to deliver the result, so
    // conversion is refused; a null record is refused too.
    EXPECT_FALSE(ConvertImageWithOptions(&nowhere));
    EXPECT_FALSE(ConvertImageWithOptions(nullptr));
    nowhere.returnImage = 1;
    // Setting returnImage alone makes the same conversion succeed in memory, still writing
    // nothing, as the second directory count confirms.
    ASSERT_TRUE(ConvertImageWithOptions(&nowhere));
    ASSERT_TRUE(nowhere.resultImage);
    EXPECT_EQ(nowhere.resultImage->PixelWidth(), 10);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}
