// The luminance unsharp mask that stands in for Core Image's sharpening filter.
#include "imagefilter/SharpenLuminance.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

namespace {

// A w x h RGBA image: left half `left`, right half `right`.
std::vector<uint8_t> Step(int w, int h, std::array<uint8_t, 4> left, std::array<uint8_t, 4> right)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                pixels[(static_cast<size_t>(y) * w + x) * 4 + c] = x < w / 2 ? left[c] : right[c];
    return pixels;
}

uint8_t At(const std::vector<uint8_t>& p, int w, int x, int y, int c)
{
    return p[(static_cast<size_t>(y) * w + x) * 4 + c];
}

} // namespace

TEST(Sharpen, Properties)
{
    // A flat image is unchanged, whatever the sharpness and layout; sharpness 0 is the identity.
    std::vector<uint8_t> flat = Step(16, 8, {90, 140, 30, 255}, {90, 140, 30, 255});
    const std::vector<uint8_t> flatCopy = flat;
    ASSERT_TRUE(SharpenLuminance(flat.data(), 16, 8, 64, SharpenLayout::RGBA8, 2.0));
    EXPECT_EQ(flat, flatCopy);
    std::vector<uint8_t> edge = Step(16, 8, {60, 60, 60, 255}, {180, 180, 180, 255});
    const std::vector<uint8_t> edgeCopy = edge;
    ASSERT_TRUE(SharpenLuminance(edge.data(), 16, 8, 64, SharpenLayout::RGBA8, 0));
    EXPECT_EQ(edge, edgeCopy);

    // A step edge gains an undershoot on its dark side and an overshoot on its bright side, of equal size,
    // growing with the sharpness; gray stays gray and alpha is untouched.
    int previous = 0;
    for (double sharpness : {0.25, 0.5, 1.0}) {
        std::vector<uint8_t> p = Step(16, 8, {60, 60, 60, 200}, {180, 180, 180, 200});
        // straight colour in a premultiplied buffer: 60 and 180 at alpha 255 here, so the symmetry is exact
        for (size_t i = 3; i < p.size(); i += 4)
            p[i] = 255;
        ASSERT_TRUE(SharpenLuminance(p.data(), 16, 8, 64, SharpenLayout::BGRA8Premultiplied, sharpness));
        const int under = 60 - At(p, 16, 7, 4, 0);
        const int over = At(p, 16, 8, 4, 0) - 180;
        EXPECT_GT(under, previous) << sharpness;
        EXPECT_NEAR(under, over, 1) << sharpness;
        previous = under;
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(At(p, 16, x, 4, 0), At(p, 16, x, 4, 1));
            EXPECT_EQ(At(p, 16, x, 4, 1), At(p, 16, x, 4, 2));
            EXPECT_EQ(At(p, 16, x, 4, 3), 255);
        }
        EXPECT_EQ(At(p, 16, 0, 4, 0), 60); // far from the edge
    }

    // Colour keeps its hue: the same change in R, G and B keeps their differences.
    std::vector<uint8_t> colour = Step(16, 4, {120, 60, 40, 77}, {200, 140, 120, 77});
    const std::vector<uint8_t> before = colour;
    ASSERT_TRUE(SharpenLuminance(colour.data(), 16, 4, 64, SharpenLayout::RGBA8, 1.0));
    EXPECT_NE(colour, before);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(At(colour, 16, x, 1, 0) - At(colour, 16, x, 1, 1), 60) << x;
        EXPECT_EQ(At(colour, 16, x, 1, 1) - At(colour, 16, x, 1, 2), 20) << x;
        EXPECT_EQ(At(colour, 16, x, 1, 3), 77) << x;
    }

    // A semi-transparent premultiplied pixel keeps its alpha and stays premultiplied (colour <= alpha).
    std::vector<uint8_t> half = Step(16, 4, {10, 10, 10, 128}, {120, 120, 120, 128});
    ASSERT_TRUE(SharpenLuminance(half.data(), 16, 4, 64, SharpenLayout::BGRA8Premultiplied, 4.0));
    for (size_t i = 0; i < half.size(); i += 4) {
        EXPECT_EQ(half[i + 3], 128);
        EXPECT_LE(half[i], 128);
    }

    // A gray buffer is sharpened on its one channel.
    std::vector<uint8_t> gray(16 * 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x)
            gray[y * 16 + x] = x < 8 ? 60 : 180;
    ASSERT_TRUE(SharpenLuminance(gray.data(), 16, 2, 16, SharpenLayout::Gray8, 0.5));
    EXPECT_LT(gray[7], 60);
    EXPECT_GT(gray[8], 180);
    // Gray with alpha: the same result on the gray samples, every alpha sample as it was.
    std::vector<uint8_t> grayAlpha(16 * 2 * 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x) {
            grayAlpha[(y * 16 + x) * 2] = x < 8 ? 60 : 180;
            grayAlpha[(y * 16 + x) * 2 + 1] = static_cast<uint8_t>(200 + x);
        }
    ASSERT_TRUE(SharpenLuminance(grayAlpha.data(), 16, 2, 32, SharpenLayout::GrayA8, 0.5));
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(grayAlpha[i * 2], gray[i]) << i;
        EXPECT_EQ(grayAlpha[i * 2 + 1], 200 + i % 16) << i;
    }
}

TEST(Sharpen, ThinAndTinyImagesAndBadArguments)
{
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}};
    for (const Size s : sizes) {
        std::vector<uint8_t> p(static_cast<size_t>(s.w) * s.h * 4);
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(i * 37);
        const std::vector<uint8_t> before = p;
        ASSERT_TRUE(SharpenLuminance(p.data(), s.w, s.h, s.w * 4, SharpenLayout::RGBA8, 1.0)) << s.w << "x" << s.h;
        if (s.w == 1 && s.h == 1) {
            EXPECT_EQ(p, before); // clamp-to-edge: a single pixel is its own blur
        }
    }
    uint8_t one[4] = {1, 2, 3, 4};
    EXPECT_FALSE(SharpenLuminance(nullptr, 1, 1, 4, SharpenLayout::RGBA8));
    EXPECT_FALSE(SharpenLuminance(one, 0, 1, 4, SharpenLayout::RGBA8));
    EXPECT_FALSE(SharpenLuminance(one, 1, 1, 3, SharpenLayout::RGBA8));
    EXPECT_FALSE(SharpenLuminance(one, 1, 1, 4, SharpenLayout::RGBA8, std::numeric_limits<double>::quiet_NaN()));
}
