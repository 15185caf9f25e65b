/*
 * Runs the built imgconvert tool as a child process and checks its output files with the formats'
 * own libraries: libwebp, libpng, libtiff, libjpeg and a GIF decoder. The first test makes one
 * conversion per format and checks the exit statuses: 2 for bad arguments, 1 for a failed
 * conversion. The second covers fitting, enlarging, rotating, flipping, cropping, sharpening, gray
 * and CMYK output, a text watermark and --return-image. Inputs are generated into a TempDir, and
 * each result is inspected after the tool exits.
 */
#include "EngineImageWriters.h"
#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <png.h>
#include <string>
#include <tiffio.h>
#include <vector>
#include <webp/decode.h>

namespace fs = std::filesystem;

namespace {

int RunImgconvert(const std::vector<std::string>& arguments)
{
    // argv[0] is the tool's path under VELLUMAX_TOOLS_DIR; only the exit status is handed back,
    // not the captured output.
    std::vector<std::string> argv{std::string(VELLUMAX_TOOLS_DIR) + "/imgconvert"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv).status;
}

} // namespace

TEST(ImgconvertTool, WritesFilesTheirLibrariesRead)
{
    TempDir dir;
    std::vector<uint8_t> rgba;
    // A 12 x 8 picture whose first four pixels are fully transparent and the rest opaque. Red
    // rises by 2 and green falls by 1 per pixel, so the samples vary across the image.
    for (int i = 0; i < 12 * 8; ++i)
        rgba.insert(rgba.end(), {uint8_t(i * 2), uint8_t(255 - i), 40, uint8_t(i < 4 ? 0 : 255)});
    const fs::path input = dir.WriteFile("in.png", WritePngWithText(12, 8, rgba, "", "", true));

    // Pixel 20 is opaque, so its red sample can be compared directly with the input.
    ASSERT_EQ(RunImgconvert({"--format", "webp", "--quality", "1", input.string(), (dir / "out.webp").string()}), 0);
    const WebPDecodedImage webp = DecodeWebPAs(ReadFileBytes((dir / "out.webp").string()), MODE_RGBA);
    EXPECT_EQ(webp.width, 12);
    ASSERT_EQ(webp.samples.size(), rgba.size());
    EXPECT_EQ(webp.samples[4 * 20], rgba[4 * 20]);

    ASSERT_EQ(RunImgconvert({"--format", "png", input.string(), (dir / "out.png").string()}), 0);
    const PngReference png = ReadPngWithLibpng(ReadFileBytes((dir / "out.png").string()));
    EXPECT_EQ(png.width, 12u);
    // The PNG output matches every input sample, including the colours under the four transparent
    // pixels.
    EXPECT_EQ(png.samples, rgba);

    ASSERT_EQ(RunImgconvert({"--format", "gif", input.string(), (dir / "out.gif").string()}), 0);
    const GifDecodedImage gif = DecodeGifBytes(ReadFileBytes((dir / "out.gif").string()));
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ(gif.width, 12);
    // Pixel 0 was fully transparent, so the GIF writer gave it the transparent index.
    EXPECT_EQ(gif.indexes[0], gif.transparent);

    ASSERT_EQ(
        RunImgconvert({"--format", "tiff", "--resolution", "200", input.string(), (dir / "out.tif").string()}), 0);
    // libtiff reads back the width and the X resolution that the tool wrote from --resolution 200.
    TIFF* tif = TIFFOpen((dir / "out.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t width = 0;
    float x = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
    TIFFClose(tif);
    EXPECT_EQ(width, 12u);
    EXPECT_FLOAT_EQ(x, 200);

    // Bad arguments: 2; a failed conversion: 1.
    EXPECT_EQ(RunImgconvert({"--format", "nope", input.string(), (dir / "x").string()}), 2);
    EXPECT_EQ(RunImgconvert({"--quality", "3", input.string(), (dir / "x").string()}), 2);
    EXPECT_EQ(RunImgconvert({input.string()}), 2);
    EXPECT_EQ(RunImgconvert({"--bogus", input.string(), (dir / "x").string()}), 2);
    EXPECT_EQ(RunImgconvert({(dir / "missing.png").string(), (dir / "x.png").string()}), 1);
    // The numeric format passes argument checking, so this case fails during conversion with 1
    // rather than 2.
    EXPECT_EQ(RunImgconvert({"--format", "12", input.string(), (dir / "x.sgi").string()}), 1);
}

namespace {

// RGB samples of a w x h picture from f(x, y).
template <typename F>
std::vector<uint8_t> RgbPicture(int width, int height, F f)
{
    // Samples are laid out row by row from the top, three per pixel, as f returns them.
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::array<uint8_t, 3> c = f(x, y);
            rgb.insert(rgb.end(), c.begin(), c.end());
        }
    return rgb;
}

// Appends an opaque alpha of 255 after every RGB triple, as the PNG writer takes RGBA.
std::vector<uint8_t> RgbToRgba(const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    return rgba;
}

// The RGBA pixel at (x, y) of a PNG read by libpng (y down).
std::array<uint8_t, 4> PngPixel(const PngReference& png, uint32_t x, uint32_t y)
{
    // Pixels are 4 bytes each, in rows of png.width, so (59, 19) of a 60-wide image starts at (19
    // × 60 + 59) × 4 = 4796.
    const uint8_t* p = png.samples.data() + (static_cast<size_t>(y) * png.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace

TEST(ImgconvertTool, ResizesTurnsSharpensAndMarks)
{
    TempDir dir;
    const auto path = [&](const char* name) { return (dir / name).string(); };

    // A 4000 x 3000 JPEG at 300 dpi fitted into 800 x 800: 800 x 600 at the source's density.
    JpegSpec big;
    big.width = 4000;
    big.height = 3000;
    big.quality = 50;
    big.densityUnit = 1;
    big.xDensity = big.yDensity = 300;
    // x / 16 and y / 12 reach at most 249 across the 4000 x 3000 picture, so every value fits in a
    // byte.
    const std::string bigJpeg = WriteJpeg(big, RgbPicture(4000, 3000, [](int x, int y) {
        return std::array<uint8_t, 3>{uint8_t(x / 16), uint8_t(y / 12), 128};
    }));
    const fs::path bigPath = dir.WriteFile("big.jpg", bigJpeg);
    // Shared by the fit and turn cases. For the big JPEG the scale is min(800 / 4000, 800 / 3000)
    // = 0.2, giving 800 x 600.
    const std::vector<std::string> fit = {
        "--width", "800", "--height", "800", "--unit", "px", "--fit", "fit", "--keep-aspect", "--resample"};
    std::vector<std::string> arguments = fit;
    arguments.insert(arguments.end(), {bigPath.string(), path("fit.jpg")});
    ASSERT_EQ(RunImgconvert(arguments), 0);
    const JpegReference fitted = ReadJpegWithLibjpeg(ReadFileBytes(path("fit.jpg")));
    EXPECT_EQ(std::make_pair(fitted.width, fitted.height), std::make_pair(800, 600));
    const std::string fittedBytes = ReadFileBytes(path("fit.jpg"));
    ASSERT_GT(fittedBytes.size(), 20u);
    // The JFIF APP0 segment starts at offset 2, after SOI. Its marker, length, "JFIF\0" and two
    // version bytes end at 13, which holds the unit; bytes 14 and 15 hold the X density.
    EXPECT_EQ(fittedBytes[13], 1); // JFIF density in dots per inch
    EXPECT_EQ(uint8_t(fittedBytes[14]) << 8 | uint8_t(fittedBytes[15]), 300);

    // The same fit turned a quarter of a source at 300 x 150 dpi: 600 x 800 at 150 x 300 (PNG keeps both).
    JpegSpec uneven;
    uneven.width = 400;
    uneven.height = 300;
    uneven.densityUnit = 1;
    uneven.xDensity = 300;
    uneven.yDensity = 150;
    const fs::path unevenPath = dir.WriteFile("uneven.jpg", WriteJpeg(uneven, RgbPicture(400, 300, [](int, int) {
        return std::array<uint8_t, 3>{9, 9, 9};
    })));
    arguments = fit;
    // Turned a quarter, the 400 x 300 source becomes 300 x 400. --enlarge lets the fit scale it up
    // by min(800 / 300, 800 / 400) = 2, giving 600 x 800, and the two densities swap axes.
    arguments.insert(arguments.end(), {"--enlarge", "--rotate", "90", unevenPath.string(), path("turned.png")});
    ASSERT_EQ(RunImgconvert(arguments), 0);
    const std::string turned = ReadFileBytes(path("turned.png"));
    const PngReference turnedPng = ReadPngWithLibpng(turned);
    EXPECT_EQ(std::make_pair(turnedPng.width, turnedPng.height), std::make_pair(600u, 800u));
    // pHYs stores big-endian pixels per metre, X first: 150 / 0.0254 ≈ 5905.5, which rounds to
    // 5906, and 300 / 0.0254 ≈ 11811.0.
    const size_t phys = turned.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    const auto be32 = [&](size_t i) {
        return uint32_t(uint8_t(turned[i])) << 24 | uint32_t(uint8_t(turned[i + 1])) << 16 |
            uint32_t(uint8_t(turned[i + 2])) << 8 | uint32_t(uint8_t(turned[i + 3]));
    };
    EXPECT_EQ(be32(phys + 4), 5906u); // 150 dpi across
    EXPECT_EQ(be32(phys + 8), 11811u); // 300 dpi down

    // Corners, a centre and an edge on a small PNG: red top left, green top right, blue bottom left.
    const std::vector<uint8_t> corners = RgbPicture(60, 20, [](int x, int y) {
        // Besides the three coloured corners, a single yellow pixel marks the centre (30, 10).
        // Elsewhere the red channel steps from 100 to 150 at x = 30, the edge used for sharpening.
        if (x == 30 && y == 10)
            return std::array<uint8_t, 3>{255, 255, 0};
        if (x < 10 && y < 5)
            return std::array<uint8_t, 3>{255, 0, 0};
        if (x >= 50 && y < 5)
            return std::array<uint8_t, 3>{0, 255, 0};
        if (x < 10 && y >= 15)
            return std::array<uint8_t, 3>{0, 0, 255};
        return std::array<uint8_t, 3>{uint8_t(x < 30 ? 100 : 150), 128, 128};
    });
    const fs::path cornersPath =
        dir.WriteFile("corners.png", WritePngWithText(60, 20, RgbToRgba(corners), "", "", true));
    // Same size, mirrored left to right: green moves from the top right to (0, 0), red to (59, 0)
    // and blue to (59, 19).
    ASSERT_EQ(RunImgconvert({"--width", "60", "--height", "20", "--resample", "--flip", "h", cornersPath.string(),
                  path("flipped.png")}),
        0);
    const PngReference flipped = ReadPngWithLibpng(ReadFileBytes(path("flipped.png")));
    ASSERT_EQ(flipped.width, 60u);
    EXPECT_EQ(PngPixel(flipped, 0, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(PngPixel(flipped, 59, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(PngPixel(flipped, 59, 19), (std::array<uint8_t, 4>{0, 0, 255, 255}));

    // Fill and crop to 20 x 20: the source's centre pixel at the canvas's centre.
    ASSERT_EQ(RunImgconvert({"--width", "20", "--height", "20", "--fit", "fill-crop", "--keep-aspect", "--resample",
                  cornersPath.string(), path("cropped.png")}),
        0);
    // Filling 20 x 20 from 60 x 20 scales by max(20 / 60, 20 / 20) = 1 and keeps the middle
    // columns 20 to 39, so source (30, 10) lands at (10, 10).
    const PngReference cropped = ReadPngWithLibpng(ReadFileBytes(path("cropped.png")));
    ASSERT_EQ(std::make_pair(cropped.width, cropped.height), std::make_pair(20u, 20u));
    EXPECT_EQ(PngPixel(cropped, 10, 10), (std::array<uint8_t, 4>{255, 255, 0, 255}));

    // Sharpening: the step from 100 to 150 overshoots on both sides; unsharpened it stays within them.
    for (const bool sharpen : {false, true}) {
        // Halving to 30 x 10 puts the edge near x = 15. Columns 8 to 21 of row 7 come from source
        // rows 14 and 15, clear of the coloured corners and the centre pixel, so their red values
        // span only the step unless sharpening adds overshoot.
        std::vector<std::string> args = {"--width", "30", "--height", "10", "--resample"};
        if (sharpen)
            args.push_back("--sharpen");
        args.insert(args.end(), {cornersPath.string(), path("edge.png")});
        ASSERT_EQ(RunImgconvert(args), 0);
        const PngReference edge = ReadPngWithLibpng(ReadFileBytes(path("edge.png")));
        int low = 255;
        int high = 0;
        for (uint32_t x = 8; x < 22; ++x) {
            low = std::min<int>(low, PngPixel(edge, x, 7)[0]);
            high = std::max<int>(high, PngPixel(edge, x, 7)[0]);
        }
        // The condition must equal sharpen: overshoot must appear with --sharpen and must not
        // appear without it.
        EXPECT_EQ(low < 100 || high > 150, sharpen) << low << " " << high;
    }

    // A gray source stays gray; tag 13 gives a CMYK TIFF; tag 24 a WebP.
    JpegSpec gray;
    gray.width = 40;
    gray.height = 30;
    gray.components = 1;
    // Sample i holds i mod 256 across the 1200 gray samples.
    std::vector<uint8_t> graySamples(40 * 30);
    for (size_t i = 0; i < graySamples.size(); ++i)
        graySamples[i] = uint8_t(i);
    const fs::path grayPath = dir.WriteFile("gray.jpg", WriteJpeg(gray, graySamples));
    ASSERT_EQ(
        RunImgconvert({"--width", "20", "--height", "15", "--resample", grayPath.string(), path("gray-out.jpg")}), 0);
    const JpegReference grayOut = ReadJpegWithLibjpeg(ReadFileBytes(path("gray-out.jpg")));
    // A single component in the output shows that the gray model survived resampling.
    EXPECT_EQ(grayOut.components, 1);
    EXPECT_EQ(grayOut.width, 20);
    ASSERT_EQ(RunImgconvert({"--format", "13", "--width", "20", "--height", "15", "--resample", cornersPath.string(),
                  path("cmyk.tif")}),
        0);
    TIFF* cmyk = TIFFOpen(path("cmyk.tif").c_str(), "r");
    ASSERT_NE(cmyk, nullptr);
    uint16_t photometric = 0;
    TIFFGetField(cmyk, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFClose(cmyk);
    // PHOTOMETRIC_SEPARATED is libtiff's photometric value for ink separations such as CMYK.
    EXPECT_EQ(photometric, PHOTOMETRIC_SEPARATED);
    ASSERT_EQ(RunImgconvert({"--format", "webp", "--width", "20", "--height", "15", "--resample", cornersPath.string(),
                  path("small.webp")}),
        0);
    EXPECT_EQ(DecodeWebPAs(ReadFileBytes(path("small.webp")), MODE_RGBA).width, 20);

    // A text watermark leaves ink where it is placed (the lower left, y up) and nowhere near the top right.
    const fs::path whitePath =
        dir.WriteFile("white.png", WritePngWithText(200, 100, std::vector<uint8_t>(200 * 100 * 4, 255), "", "", true));
    ASSERT_EQ(RunImgconvert({"--width", "200", "--height", "100", "--resample", "--text", "MMMM", "--font",
                  "DejaVu Sans", "--font-size", "40", "--position", "10", "10", "--anchor", "110", "50", "--reference",
                  "200", "100", whitePath.string(), path("marked.png")}),
        0);
    const PngReference marked = ReadPngWithLibpng(ReadFileBytes(path("marked.png")));
    int lowerLeftInk = 0;
    int upperRightInk = 0;
    // libpng rows run top-down, so x < 120 with y ≥ 40 is the lower-left region; a dark red sample
    // anywhere else counts against the mark.
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 200; ++x)
            if (PngPixel(marked, x, y)[0] < 128)
                ++(x < 120 && y >= 40 ? lowerLeftInk : upperRightInk);
    // More than 100 dark pixels inside the region, and none outside it.
    EXPECT_GT(lowerLeftInk, 100);
    EXPECT_EQ(upperRightInk, 0);

    // The result handed back: nothing written, its size printed.
    const CommandResult returned = RunCommand({std::string(VELLUMAX_TOOLS_DIR) + "/imgconvert", "--width", "30",
        "--height", "10", "--resample", "--return-image", cornersPath.string(), path("none.png")});
    // With --return-image the tool prints the 30 x 10 size followed by two 72s, and creates no
    // file at the destination.
    EXPECT_EQ(returned.status, 0);
    EXPECT_EQ(returned.out, "30x10 72 72\n");
    EXPECT_FALSE(fs::exists(path("none.png")));
}
