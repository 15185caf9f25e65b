#include "XPixelMap.h"
#include "XPixelRows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The plain formula the row functions must give: the nearest integer to c x a / 255.
uint8_t Premultiplied(uint32_t c, uint32_t a)
{
    const uint32_t t = c * a + 0x80;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Every (colour, alpha) pair in both orders along a row of 65536 pixels: alpha changing from pixel to pixel,
// and alpha held for 256 pixels (whole opaque and whole clear blocks among them); each pixel's three colours
// are c, 255 - c and c ^ 0x5A. Both premultiplying forms, into another row and in place.
TEST(PixelRows, PremultiplyGivesDiv255ForEveryColourAndAlpha)
{
    for (const bool alphaVaries : {true, false}) {
        Bytes in(4 * 65536);
        for (uint32_t i = 0; i < 65536; ++i) {
            const uint32_t c = alphaVaries ? i >> 8 : i & 0xFF, a = alphaVaries ? i & 0xFF : i >> 8;
            const uint8_t pixel[4] = {uint8_t(c), uint8_t(255 - c), uint8_t(c ^ 0x5A), uint8_t(a)};
            std::memcpy(&in[4 * i], pixel, 4);
        }
        Bytes expected(in.size()), expectedSwapped(in.size());
        for (size_t p = 0; p < in.size(); p += 4) {
            const uint8_t a = in[p + 3];
            for (int k = 0; k < 3; ++k) {
                expected[p + k] = Premultiplied(in[p + k], a);
                expectedSwapped[p + 2 - k] = expected[p + k];
            }
            expected[p + 3] = expectedSwapped[p + 3] = a;
        }
        SCOPED_TRACE(alphaVaries ? "alpha varies" : "alpha held");
        Bytes out(in.size());
        PremultiplyRow4(in.data(), out.data(), 65536);
        EXPECT_EQ(out, expected);
        PremultiplySwapRow4(in.data(), out.data(), 65536);
        EXPECT_EQ(out, expectedSwapped);
        out = in;
        PremultiplyRow4(out.data(), out.data(), 65536);
        EXPECT_EQ(out, expected);
        out = in;
        PremultiplySwapRow4(out.data(), out.data(), 65536);
        EXPECT_EQ(out, expectedSwapped);
    }
}

// Each conversion against the per-pixel word functions at lengths that end inside the vector body, on its
// edge and in the tail; the input is exactly as long as the row (so that a read past it shows under
// AddressSanitizer) and the bytes after the output row stay untouched. Alpha runs opaque, clear and mixed.
TEST(PixelRows, EveryLengthMatchesThePixelFunctions)
{
    std::mt19937 random(20261215);
    constexpr uint8_t kGuard = 0xA5;
    for (const size_t count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 33}) {
        SCOPED_TRACE(testing::Message() << count << " pixels");
        Bytes rgba(4 * count), rgb(3 * count);
        for (auto& b : rgb)
            b = static_cast<uint8_t>(random());
        for (size_t i = 0; i < count; ++i) {
            for (int k = 0; k < 3; ++k)
                rgba[4 * i + k] = static_cast<uint8_t>(random());
            const uint32_t run = (i / 4 + count) % 3;
            rgba[4 * i + 3] = run == 0 ? 255 : run == 1 ? 0 : static_cast<uint8_t>(random());
        }
        const auto reference = [&](uint32_t (*pixel)(uint32_t)) {
            Bytes out(4 * count + 16, kGuard);
            for (size_t i = 0; i < count; ++i)
                StoreSamples4(&out[4 * i], pixel(LoadSamples4(&rgba[4 * i])));
            return out;
        };
        const auto run = [&](void (*row)(const uint8_t*, uint8_t*, size_t), const Bytes& in) {
            Bytes out(4 * count + 16, kGuard);
            row(in.data(), out.data(), count);
            return out;
        };
        EXPECT_EQ(run(PremultiplyRow4, rgba), reference(PremultiplySamples4));
        EXPECT_EQ(run(PremultiplySwapRow4, rgba),
            reference([](uint32_t p) { return SwapSamples02(PremultiplySamples4(p)); }));
        EXPECT_EQ(run(SwapRow4, rgba), reference(SwapSamples02));
        Bytes expected(4 * count + 16, kGuard);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t pixel[4] = {rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i], 255};
            std::memcpy(&expected[4 * i], pixel, 4);
        }
        EXPECT_EQ(run(RGBToBGRARow, rgb), expected);
    }
}

} // namespace
