#include "TempDir.h"
#include "TestFonts.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Coverage-weighted mean x of one PNG row; -1 for an empty row.
double InkCentre(const std::vector<uint8_t>& pixels, int width, int y)
{
    double weight = 0, moment = 0;
    for (int x = 0; x < width; ++x) {
        weight += pixels[size_t(y) * size_t(width) + size_t(x)];
        moment += double(pixels[size_t(y) * size_t(width) + size_t(x)]) * x;
    }
    return weight > 0 ? moment / weight : -1;
}

std::string RunTool(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

TEST(GlyphDump, ItalicPngIsUprightAndSlantsRight)
{
    TempDir dir;
    const std::string png = (dir / "l.png").string();
    // DejaVu Sans glyph 79 is 'l', a plain vertical bar.
    const std::string output = RunTool(
        std::string(VELLUMAX_TOOLS_DIR) + "/glyphdump " + TestFonts::DejaVuSans() + " 79 64 italic --out " + png);
    EXPECT_NE(output.find("GlyphBox (y up): {"), std::string::npos) << output;
    EXPECT_NE(output.find("em box: {"), std::string::npos) << output;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    const int w = int(image.width), h = int(image.height);
    ASSERT_GT(h, 40);
    // Top row first: the upper end of a right-slanted bar lies to the right of its lower end.
    const double top = InkCentre(pixels, w, 1), bottom = InkCentre(pixels, w, h - 2);
    EXPECT_NEAR((top - bottom) / (h - 3), 0.3, 0.05);

    // The printed box agrees with the picture: the glyph is as tall as the map, within a pixel.
    double x1, y1, x2, y2;
    const size_t at = output.find("GlyphBox (y up): {");
    ASSERT_EQ(std::sscanf(output.c_str() + at, "GlyphBox (y up): {%lf, %lf, %lf, %lf}", &x1, &y1, &x2, &y2), 4);
    EXPECT_NEAR(y2 - y1, h, 1.0);
    EXPECT_NEAR(x2 - x1, w, 1.5);
}

} // namespace
