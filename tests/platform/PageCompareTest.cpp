// The page comparison that judges rendered pages against an independent renderer, through its tool.
#include "PageCompare.h"
#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// This is the comparison tool in the tools build folder; the tests run it as a separate process.
const std::string kPageCompare = std::string(VELLUMAX_TOOLS_DIR) + "/pagecompare";

// An RGB PNG of w x h filled by `pixel(x, y, c)`.
template <typename F>
std::string RgbPng(uint32_t w, uint32_t h, F pixel)
{
    PngSpec spec;
    spec.width = w;
    spec.height = h;
    // PNG color type 2 is RGB, matching the three bytes per pixel filled below.
    spec.colorType = 2;
    std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rows[(static_cast<size_t>(y) * w + x) * 3 + c] = pixel(x, y, c);
    return WritePng(spec, rows);
}

std::string White(uint32_t w, uint32_t h)
{
    return RgbPng(w, h, [](uint32_t, uint32_t, int) -> uint8_t { return 255; });
}

// White with one red pixel at (5, 6).
std::string Dot(uint32_t w, uint32_t h)
{
    // Green and blue drop to 0 at that pixel while red stays 255.
    return RgbPng(w, h, [](uint32_t x, uint32_t y, int c) -> uint8_t { return (x == 5 && y == 6 && c > 0) ? 0 : 255; });
}

// Both images go to the fixed names a.png and b.png in dir, overwriting the files from the
// previous call; extra flags come before the two paths.
CommandResult Compare(
    const TempDir& dir, const std::string& a, const std::string& b, std::vector<std::string> extra = {})
{
    std::vector<std::string> argv{kPageCompare};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(dir.WriteFile("a.png", a).string());
    argv.push_back(dir.WriteFile("b.png", b).string());
    return RunCommand(argv);
}

} // namespace

TEST(PageCompare, PrintsPsnrBlocksAndLargestDifference)
{
    TempDir dir;
    const std::string gradient =
        RgbPng(64, 64, [](uint32_t x, uint32_t y, int c) -> uint8_t { return (x * 3 + y + c * 50) % 200; });
    const std::string shifted = RgbPng(64, 64,
        [](uint32_t x, uint32_t y, int c) -> uint8_t { return (x * 3 + y + c * 50) % 200 + (c == 1 ? 10 : 0); });
    // A 10 offset in one channel gives 10 log10(65025 / (100 / 3)) = 32.90. The dot changes two
    // channels by 255 in one of 4096 pixels, so the MSE is 65025 / 6144 and the PSNR is 10 log10
    // 6144 = 37.88. With 4x4 blocks the dot averages to 255 / 16 in one of 256 blocks, which
    // divides the MSE by 16 and gives 49.93.
    struct Row {
        const char* name;
        std::string a, b;
        std::vector<std::string> extra;
        const char* expected;
    } rows[] = {
        {"identical", gradient, gradient, {}, "psnr inf block 1 maxdiff 0 size 64x64\n"},
        // MSE = 100 / 3 over the three channels
        {"offset 10 in one channel", gradient, shifted, {}, "psnr 32.90 block 1 maxdiff 10 size 64x64\n"},
        {"one red dot", White(64, 64), Dot(64, 64), {}, "psnr 37.88 block 1 maxdiff 255 size 64x64\n"},
        {"one red dot in 4x4 blocks", White(64, 64), Dot(64, 64), {"--block", "4"},
            "psnr 49.93 block 4 maxdiff 255 size 64x64\n"},
        // partial blocks dropped: 66 / 4 = 16 blocks per side, the dot in the first
        {"block partial edge", White(66, 66), Dot(66, 66), {"--block", "4"},
            "psnr 49.93 block 4 maxdiff 255 size 66x66\n"},
        {"one pixel larger each way", White(64, 64), White(65, 63), {}, "psnr inf block 1 maxdiff 0 size 64x63\n"},
    };
    // In the last row, sizes one pixel apart each way are compared over their overlap, 64 x 63.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandResult r = Compare(dir, row.a, row.b, row.extra);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.expected);
    }
}

TEST(PageCompare, RefusesSizesTwoPixelsApartAndBadArguments)
{
    TempDir dir;
    CommandResult r = Compare(dir, White(64, 64), White(66, 64));
    // A size gap of two pixels and an unreadable PNG both exit with 1 and print nothing on stdout.
    // Bad arguments, such as a zero block or a single file, exit with 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sizes differ"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    r = Compare(dir, White(64, 64), "not a png");
    EXPECT_EQ(r.status, 1);
    r = RunCommand({kPageCompare, "--block", "0", "a", "b"});
    EXPECT_EQ(r.status, 2);
    r = RunCommand({kPageCompare, "only-one.png"});
    EXPECT_EQ(r.status, 2);
}

TEST(PageCompare, DiffMarksExactlyTheDifferingPixels)
{
    TempDir dir;
    const auto diffPath = dir / "diff.png";
    // Dot is A and White is B, so only (5, 6) differs and only that pixel may be marked.
    const CommandResult r = Compare(dir, Dot(64, 64), White(64, 64), {"--diff", diffPath.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto diff = ReadPngAsRgb(ReadWholeFile(diffPath));
    ASSERT_TRUE(diff);
    ASSERT_EQ(diff->width, 64u);
    ASSERT_EQ(diff->height, 64u);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            // Samples are packed RGB rows of 64 pixels, read here as unsigned bytes.
            const auto* p = reinterpret_cast<const uint8_t*>(&diff->samples[(y * 64 + x) * 3]);
            if (x == 5 && y == 6) {
                EXPECT_EQ(p[0], 255);
                EXPECT_EQ(p[1], 0);
                EXPECT_EQ(p[2], 0);
            } else {
                ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << y; // A in gray: white stays white
            }
        }
}

TEST(PageCompare, GrayAndAlphaPngsReadAsRgbOverWhite)
{
    // PNG color type 0 is gray and color type 6 is RGBA; both images are 2x1.
    PngSpec gray;
    gray.width = 2;
    gray.height = 1;
    gray.colorType = 0;
    PngSpec rgba;
    rgba.width = 2;
    rgba.height = 1;
    rgba.colorType = 6;
    // gray (40, 200) against RGBA (40,40,40,255) and transparent black, which over white is white
    const PageComparison c = ComparePngPages(WritePng(gray, {40, 255}), WritePng(rgba, {40, 40, 40, 255, 0, 0, 0, 0}));
    ASSERT_TRUE(c.ok) << c.error;
    // Over white, 40 matches opaque (40, 40, 40), and gray 255 matches transparent black, so the
    // PSNR is infinite and no sample differs.
    EXPECT_TRUE(std::isinf(c.psnr));
    EXPECT_EQ(c.maxDiff, 0);
}
