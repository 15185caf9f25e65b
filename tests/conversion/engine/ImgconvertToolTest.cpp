/*
 * Runs the built imgconvert tool on a 12 x 8 PNG and checks each output with its format's own
 * decoding library: WebP, PNG, GIF and TIFF. RunImgconvert puts the tool's path in front of the
 * given arguments and returns only the exit status. Every run reads the same input and writes into
 * one temporary directory. Exit status 2 is expected for rejected arguments and 1 for a conversion
 * that fails.
 */
#include "EngineImageWriters.h"
#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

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
    std::vector<std::string> argv{std::string(VELLUMAX_TOOLS_DIR) + "/imgconvert"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv).status;
}

} // namespace

TEST(ImgconvertTool, WritesFilesTheirLibrariesRead)
{
    TempDir dir;
    std::vector<uint8_t> rgba;
    // Each pixel adds four samples; the first four pixels have alpha 0, so the GIF output needs a
    // transparent index, which is later checked against pixel 0.
    for (int i = 0; i < 12 * 8; ++i)
        rgba.insert(rgba.end(), {uint8_t(i * 2), uint8_t(255 - i), 40, uint8_t(i < 4 ? 0 : 255)});
    const fs::path input = dir.WriteFile("in.png", WritePngWithText(12, 8, rgba, "", "", true));

    ASSERT_EQ(RunImgconvert({"--format", "webp", "--quality", "1", input.string(), (dir / "out.webp").string()}), 0);
    const WebPDecodedImage webp = DecodeWebPAs(ReadFileBytes((dir / "out.webp").string()), MODE_RGBA);
    EXPECT_EQ(webp.width, 12);
    ASSERT_EQ(webp.samples.size(), rgba.size());
    // Index 80 is the red sample of pixel 20, which is 40; even at quality 1 the test expects it
    // back exactly.
    EXPECT_EQ(webp.samples[4 * 20], rgba[4 * 20]);

    ASSERT_EQ(RunImgconvert({"--format", "png", input.string(), (dir / "out.png").string()}), 0);
    const PngReference png = ReadPngWithLibpng(ReadFileBytes((dir / "out.png").string()));
    EXPECT_EQ(png.width, 12u);
    // The PNG round trip must keep all 384 samples unchanged.
    EXPECT_EQ(png.samples, rgba);

    ASSERT_EQ(RunImgconvert({"--format", "gif", input.string(), (dir / "out.gif").string()}), 0);
    const GifDecodedImage gif = DecodeGifBytes(ReadFileBytes((dir / "out.gif").string()));
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ(gif.width, 12);
    EXPECT_EQ(gif.indexes[0], gif.transparent);

    ASSERT_EQ(
        RunImgconvert({"--format", "tiff", "--resolution", "200", input.string(), (dir / "out.tif").string()}), 0);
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
    // Format "12" gets past the argument checks, so here the conversion itself must fail with
    // status 1.
    EXPECT_EQ(RunImgconvert({"--format", "12", input.string(), (dir / "x.sgi").string()}), 1);
}
