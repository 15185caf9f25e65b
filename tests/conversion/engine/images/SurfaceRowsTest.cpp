// Rows of a rendered surface in gray or CMYK against the whole map converted at once.
#include "engine/images/SurfaceRows.h"

#include "XColorSpace.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

// Converts one seeded surface both row by row through SurfaceRows and as a whole XPixelMap at
// once, and expects the same bytes from both for each of the three row models.
TEST(SurfaceRows, EachRowIsThatRowOfTheWholeMapConverted)
{
    // A seeded surface of premultiplied BGRA words, opaque, translucent and clear pixels among them, rows padded.
    constexpr int32_t kWidth = 37, kHeight = 11;
    // Twelve bytes of padding per row make the stride 160 instead of 148, so a reader that assumed
    // tight rows would read wrong pixels from row 1 on.
    constexpr size_t kStride = kWidth * 4 + 12;
    std::mt19937 random(20261215);
    // Only the padding keeps the 0xEE fill; the packed copy below leaves it out, so reading
    // padding would show up as a mismatch.
    std::vector<uint8_t> surface(kStride * kHeight, 0xEE);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = surface.data() + static_cast<size_t>(y) * kStride + static_cast<size_t>(x) * 4;
            // Kind 0 makes a clear pixel, kind 1 a translucent one with alpha 0 to 254, kinds 2
            // and 3 opaque ones, so about half the pixels are opaque.
            const uint32_t kind = random() % 4;
            const uint8_t a = kind == 0 ? 0 : kind == 1 ? static_cast<uint8_t>(random() % 255) : 255;
            // Each colour sample is at most its alpha, which keeps the words valid premultiplied
            // values; a clear pixel stays all zero.
            for (int c = 0; c < 3; ++c)
                p[c] = a == 0 ? 0 : static_cast<uint8_t>(random() % (a + 1u));
            p[3] = a;
        }
    }
    // The whole page as one map: the rows packed tight, as the page loop lays them.
    std::vector<uint8_t> packed(static_cast<size_t>(kWidth) * 4 * kHeight);
    // Copies only the 148 pixel bytes of each row, so the map has no padding.
    for (int32_t y = 0; y < kHeight; ++y)
        std::memcpy(packed.data() + static_cast<size_t>(y) * kWidth * 4, surface.data() + y * kStride, kWidth * 4);
    XPixelMapRef bgr(new XPixelMap);
    bgr->Init(GetDeviceBGR(), kWidth, kHeight, packed.data());
    // Marks the packed map as premultiplied, so ConvertPixelMap reads the samples the way the
    // surface holds them.
    bgr->premultiplied = 1;

    // Expected layout, channel count including alpha, and premultiplication for each row model.
    struct Case {
        const char* name;
        SurfaceRowModel model;
        ImageIOLayout layout;
        int32_t channels;
        bool premultiplied;
    } cases[] = {
        {"gray", SurfaceRowModel::Gray, ImageIOLayout::GrayA8, 2, true},
        {"CMYK", SurfaceRowModel::CMYK, ImageIOLayout::CMYKA8, 5, false},
        {"CMYK made RGB", SurfaceRowModel::CMYKAsRGB, ImageIOLayout::RGBA8, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XPixelMapRef whole(new XPixelMap);
        // CMYKAsRGB starts from the same CMYK map as CMYK; its expected rows then take a second
        // conversion to RGB.
        whole->Init(c.model == SurfaceRowModel::Gray ? GetDeviceGray() : GetDeviceCMYK(), kWidth, kHeight, nullptr);
        XPixelMap::ConvertPixelMap(bgr.get(), whole.get());
        if (c.model == SurfaceRowModel::CMYKAsRGB) {
            XPixelMapRef rgb(new XPixelMap);
            rgb->Init(GetDeviceRGB(), kWidth, kHeight, nullptr);
            XPixelMap::ConvertPixelMap(whole.get(), rgb.get());
            whole = std::move(rgb);
        }
        // Channel counts include alpha: gray 2, CMYK 5, RGB 4.
        ASSERT_EQ(whole->m_Channels, c.channels);
        // Gray output stays premultiplied while both CMYK and RGB come out straight, and the
        // buffer must report the same.
        EXPECT_EQ(whole->premultiplied != 0, c.premultiplied);

        const SurfaceRows rows(surface.data(), kWidth, kHeight, kStride, c.model);
        const ImageIOBuffer buffer = rows.Buffer();
        EXPECT_EQ(buffer.layout, c.layout);
        EXPECT_EQ(buffer.premultiplied, c.premultiplied);
        // Every row carries an alpha sample, yet the buffer reports no alpha for any of the three
        // models.
        EXPECT_FALSE(buffer.hasAlpha);
        EXPECT_EQ(buffer.width, kWidth);
        EXPECT_EQ(buffer.height, kHeight);
        // Row length from the channel count, with no padding: 37 x 5 = 185 bytes for CMYK.
        const size_t rowBytes = static_cast<size_t>(kWidth) * static_cast<size_t>(c.channels);
        // The scratch row is passed to rowAt and only the returned pointer is read, so either the
        // scratch or a pointer of the reader's own is accepted.
        std::vector<uint8_t> scratch(rowBytes);
        // Rows asked for out of order: each one stands alone.
        for (int32_t y : {5, 0, 10, 3, 3, 9, 1, 2, 4, 6, 7, 8}) {
            SCOPED_TRACE(y);
            // The whole map's samples are packed, so row y starts at y x rowBytes.
            const uint8_t* expected = whole->samples + static_cast<size_t>(y) * rowBytes;
            const uint8_t* row = buffer.rowAt(buffer.rowContext, y, scratch.data());
            EXPECT_EQ(std::vector<uint8_t>(row, row + rowBytes), std::vector<uint8_t>(expected, expected + rowBytes));
            // ColourRow is checked only for gray and CMYK.
            if (c.model == SurfaceRowModel::CMYKAsRGB)
                continue;
            // The colour samples alone: the alpha of each pixel dropped.
            std::vector<uint8_t> colours;
            for (int32_t x = 0; x < kWidth; ++x)
                colours.insert(colours.end(), expected + x * c.channels, expected + (x + 1) * c.channels - 1);
            // ColourRow takes only the row number; its bytes must match the expected row with each
            // alpha dropped, 37 x 4 = 148 bytes for CMYK.
            const uint8_t* colourRow = rows.ColourRow(y);
            EXPECT_EQ(std::vector<uint8_t>(colourRow, colourRow + colours.size()), colours);
        }
    }
}
