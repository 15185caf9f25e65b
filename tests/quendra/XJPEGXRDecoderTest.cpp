/*
 * Tests DecodeJPEGXRImage on 37 x 21 fixtures built by external tools from a known pattern. It
 * checks how each pixel format maps to a colour space and a channel count, with an alpha of 255
 * appended. It also checks that formats going through a converter come out as RGB, and that YCC
 * formats give no image. Other cases cover resolution read from the container, which falls back to
 * 96 when not positive, and the pixel limit applied during decoding. Expected samples come from
 * JxrPatternSample, so the fixtures and the test share one pattern.
 */
#include "XJPEGXRDecoder.h"

#include "XColorSpace.h"
#include "XImage.h"
#include "XLimits.h"
#include "XPixelMap.h"
#include "jxr/JXRClient.h"

#include "ImageWriters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Directory of the fixture-making tools, fixed at build time by a macro.
const std::string kTools = VELLUMAX_TOOLS_DIR;

XPixelMapRef DecodeJxr(const std::string& bytes)
{
    return XPixelMapRef(DecodeJPEGXRImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace

TEST(JxrDecode, Fixtures)
{
    struct Case {
        const char* format;
        int channels; // colour channels of the result
        bool bgr;
    };
    // BGR and BGRA formats are expected as DeviceRGB; every format with alpha still yields three
    // colour channels plus an appended alpha.
    const Case cases[] = {
        {"24bppRGB", 3, false},
        {"24bppBGR", 3, false},
        {"32bppBGR", 3, false},
        {"32bppBGRA", 3, false},
        {"32bppRGBA", 3, false},
        {"8bppGray", 1, false},
        {"16bppGray", 1, false},
        {"32bppCMYK", 4, false},
        {"40bppCMYKAlpha", 4, false},
        {"48bppRGB", 3, false},
        {"64bppRGBA", 3, false},
        {"24bpp3Channels", 3, false},
        {"40bpp5Channels", 1, false},
    };
    std::vector<std::string> formats;
    for (const Case& c : cases)
        formats.push_back(c.format);
    // files[i] holds the encoded bytes for formats[i]; an empty string means that fixture was not
    // produced.
    const std::vector<std::string> files = MakeJxrFixtures(kTools, formats);
    for (size_t i = 0; i < formats.size(); ++i) {
        const Case& c = cases[i];
        const std::string& bytes = files[i];
        ASSERT_FALSE(bytes.empty()) << c.format;
        XPixelMapRef map = DecodeJxr(bytes);
        ASSERT_TRUE(map) << c.format;
        ASSERT_EQ(map->m_Width, 37);
        ASSERT_EQ(map->m_Height, 21);
        EXPECT_EQ(map->colorSpace,
            c.channels == 3       ? GetDeviceRGB()
                : c.channels == 4 ? GetDeviceCMYK()
                                  : GetDeviceGray())
            << c.format;
        ASSERT_EQ(map->m_Channels, c.channels + 1);
        size_t mismatches = 0;
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 37; ++x) {
                // Pixels are rows of 37, each with channels plus one bytes; for RGB at x = 2, y =
                // 1 the offset is (37 + 2) * 4 = 156.
                const uint8_t* p = map->samples + (size_t(y) * 37 + x) * (c.channels + 1);
                for (int k = 0; k < c.channels; ++k)
                    mismatches += p[k] != JxrPatternSample(x, y, k);
                // The alpha slot must be 255 for every format, including those that carry their
                // own alpha.
                mismatches += p[c.channels] != 255;
            }
        }
        EXPECT_EQ(mismatches, 0u) << c.format;
        EXPECT_DOUBLE_EQ(map->xResolution, 96.0) << c.format;
    }

    // Container resolution.
    XPixelMapRef dpi = DecodeJxr(MakeJxrFixture(kTools, "24bppRGB", 37, 21, 200.0f, 150.0f));
    ASSERT_TRUE(dpi);
    EXPECT_DOUBLE_EQ(dpi->xResolution, 200.0);
    EXPECT_DOUBLE_EQ(dpi->yResolution, 150.0);
    // A zero x and a negative y resolution both fall back to 96.
    XPixelMapRef noDpi = DecodeJxr(MakeJxrFixture(kTools, "24bppRGB", 37, 21, 0.0f, -3.0f));
    ASSERT_TRUE(noDpi);
    EXPECT_DOUBLE_EQ(noDpi->xResolution, 96.0);
    EXPECT_DOUBLE_EQ(noDpi->yResolution, 96.0);

    // 1-bit and float gray through the bit-depth table.
    XPixelMapRef bw = DecodeJxr(MakeJxrFixture(kTools, "BlackWhite", 37, 21));
    ASSERT_TRUE(bw);
    XPixelMapRef gray = DecodeJxr(MakeJxrFixture(kTools, "32bppGrayFloat", 37, 21));
    ASSERT_TRUE(gray);
    size_t bwMismatches = 0;
    size_t floatMismatches = 0;
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 37; ++x) {
            // Gray plus alpha: two bytes per pixel, gray first.
            const size_t i = (size_t(y) * 37 + x) * 2;
            // In the 1-bit image a pixel is white exactly when the pattern's top bit is set.
            bwMismatches += bw->samples[i] != ((JxrPatternSample(x, y, 0) & 0x80) ? 255 : 0);
            // The float gray may differ from the 8-bit pattern by at most one step.
            floatMismatches += std::abs(gray->samples[i] - JxrPatternSample(x, y, 0)) > 1;
        }
    }
    EXPECT_EQ(bwMismatches, 0u);
    EXPECT_EQ(floatMismatches, 0u);
}

TEST(JxrDecode, ConverterRoad)
{
    const std::vector<std::string> formats = {
        "16bppRGB565", "16bppRGB555", "32bppRGB101010", "64bppRGBAHalf", "48bppRGBHalf", "24bppYCC444"};
    const std::vector<std::string> files = MakeJxrFixtures(kTools, formats);
    // The loop stops before the last format, the YCC file, which is checked separately below.
    for (size_t i = 0; i + 1 < formats.size(); ++i) {
        const std::string& format = formats[i];
        ASSERT_FALSE(files[i].empty()) << format;
        XPixelMapRef map = DecodeJxr(files[i]);
        ASSERT_TRUE(map) << format;
        EXPECT_EQ(map->colorSpace, GetDeviceRGB()) << format;
        ASSERT_EQ(map->m_Width, 37);
        ASSERT_EQ(map->m_Height, 21);
        // A gray ramp rising from 0 along x: equal channels (565 green has one more bit), alpha 255.
        for (int y = 0; y < 21; y += 5) {
            int previous = -1;
            for (int x = 0; x < 37; ++x) {
                const uint8_t* p = map->samples + (size_t(y) * 37 + x) * 4;
                // Green may differ from red by up to 4 because of 565's extra green bit; blue must
                // equal red exactly.
                EXPECT_LE(std::abs(p[0] - p[1]), 4) << format << " x " << x;
                EXPECT_EQ(p[0], p[2]) << format << " x " << x;
                EXPECT_EQ(p[3], 255);
                EXPECT_GE(p[0], previous) << format << " x " << x;
                previous = p[0];
            }
            // Each checked row starts at 0 and ends at 240 or more, so the ramp covers nearly the
            // full range.
            EXPECT_EQ(map->samples[size_t(y) * 37 * 4], 0) << format;
            EXPECT_GE(previous, 240) << format;
        }
    }
    // YCC formats are not converted: no image.
    ASSERT_FALSE(files.back().empty());
    EXPECT_FALSE(DecodeJxr(files.back()));
}

TEST(JxrDecode, LimitAppliesInTheHelperAndTheClient)
{
    const std::string bytes = MakeJxrFixture(kTools, "8bppGray", 37, 21);
    // One below 37 x 21 = 777 pixels, so this fixture is refused; restoring the limit lets the
    // same bytes decode again.
    XSetImageDecodePixelLimit(37 * 21 - 1);
    EXPECT_FALSE(DecodeJxr(bytes));
    XSetImageDecodePixelLimit(XLimits::kMaxImagePixels);
    EXPECT_TRUE(DecodeJxr(bytes));
}
