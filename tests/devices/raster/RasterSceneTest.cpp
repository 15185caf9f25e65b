#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

const std::string kTool = std::string(VELLUMAX_TOOLS_DIR) + "/rasterscene";

std::vector<int> PixelAt(const PngReference& png, int x, int y)
{
    const uint8_t* p = png.samples.data() + (size_t(y) * png.width + size_t(x)) * size_t(png.channels);
    return std::vector<int>(p, p + png.channels);
}

TEST(RasterScene, ToolDrawsTheScene)
{
    const CommandResult help = RunCommand({kTool, "--help"});
    ASSERT_EQ(help.status, 0) << help.out;
    std::smatch size;
    ASSERT_TRUE(std::regex_search(help.out, size, std::regex("(\\d+) x (\\d+) pixels"))) << help.out;
    const uint32_t width = uint32_t(std::stoul(size[1])), height = uint32_t(std::stoul(size[2]));

    TempDir dir;
    const std::string out = (dir.path() / "scene.png").string();
    const CommandResult run = RunCommand({kTool, out});
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream file(out, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const PngReference png = ReadPngWithLibpng(bytes.str());
    ASSERT_EQ(png.width, width);
    ASSERT_EQ(png.height, height);
    ASSERT_EQ(png.channels, 4);
    // The star's even-odd hole at its centre (300, 60) is the white page; its points are dark.
    EXPECT_EQ(PixelAt(png, 300, 60), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(PixelAt(png, 300, 20), (std::vector<int>{25, 25, 25, 255}));
    // Multiply of cyan over yellow: green; cyan alone over white stays cyan.
    EXPECT_EQ(PixelAt(png, 195, 240), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(PixelAt(png, 230, 275), (std::vector<int>{0, 255, 255, 255}));
    // The luminosity mask lets the blue through, unchanged, on its white half only.
    EXPECT_EQ(PixelAt(png, 40, 170), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(png, 100, 170), (std::vector<int>{255, 255, 255, 255}));
    // The tile: red in the first quarter of each cell.
    EXPECT_EQ(PixelAt(png, 272, 232), (std::vector<int>{229, 0, 0, 255}));
    EXPECT_EQ(PixelAt(png, 277, 237), (std::vector<int>{255, 255, 255, 255}));
}

} // namespace
