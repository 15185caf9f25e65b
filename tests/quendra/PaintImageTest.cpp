/*
 * Tests XPaintImage and the XPixelMap transform helpers against hand-built images and matrices,
 * checking exact pixels, colours, placement and rewritten matrices. RandomOpaque makes seeded,
 * opaque, interpolating RGB images. Colours turns a painted map into its set of distinct pixels,
 * so a test can count colours the source never held; such colours can only come from blending
 * neighbours, which is how bilinear sampling is told apart from nearest. kWide is a clip large
 * enough that clipping never cuts, and each case paints into a freshly made map.
 */
#include "PixelMaps.h"
#include "XColorSpace.h"
#include "XGeometry.h"
#include "XPaintImage.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <set>

namespace {

// Same seed, same image. Alpha 255 makes any random colour bytes valid premultiplied samples.
PixelMapPtr RandomOpaque(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < w * h; ++i)
        bytes.insert(bytes.end(), {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255});
    PixelMapPtr map = MakePixelMap(GetDeviceRGB(), w, h, bytes);
    map->premultiplied = 1;
    map->interpolate = 1;
    return map;
}

// Steps 4 samples at a time, so it assumes colour plus alpha in 4 bytes, and packs each pixel into
// one key.
std::set<uint32_t> Colours(const XPixelMap& map)
{
    std::set<uint32_t> set;
    for (size_t i = 0; i < map.SampleCount(); i += 4)
        set.insert(LoadSamples4(map.samples + i));
    return set;
}

// XIRect holds corners (x0, y0, x1, y1), so this spans -100000 to 100000 on both axes.
const XIRect kWide{-100000, -100000, 100000, 100000};

TEST(PaintImage, SamplingChoices)
{
    PixelMapPtr image = RandomOpaque(100, 50, 1);
    // Exact integer scale and translation: one to one at (10, 20).
    PixelMapPtr dst = MakePixelMap(GetDeviceRGB(), 120, 80);
    // Image size equals the scale, so each source pixel lands on exactly one device pixel; the
    // memcmp below compares 400 bytes (100 pixels of 4) starting at byte 40, device x 10.
    const XMatrix exact{100, 0, 0, 50, 10, 20};
    XPaintImage(dst.get(), &kWide, nullptr, image.get(), &exact, 255);
    for (int y = 0; y < 50; ++y)
        ASSERT_EQ(0, std::memcmp(dst->Row(y + 20) + 40, image->Row(y), 400)) << y;
    // Byte 43 is the alpha of device pixel 10 in the row just above the image, which must stay
    // unpainted.
    EXPECT_EQ(dst->Row(19)[43], 0);

    // Three times larger: bilinear, so colours appear that the image does not hold; interpolate 0: nearest.
    const std::set<uint32_t> own = Colours(*image);
    // Zero is excluded because it is the colour of untouched destination pixels.
    auto foreign = [&](const XPixelMap& m) {
        int count = 0;
        for (uint32_t c : Colours(m))
            count += c != 0 && !own.count(c);
        return count;
    };
    const XMatrix big{300, 0, 0, 150, 0, 0};
    PixelMapPtr smooth = MakePixelMap(GetDeviceRGB(), 300, 150);
    XPaintImage(smooth.get(), &kWide, nullptr, image.get(), &big, 255);
    EXPECT_GT(foreign(*smooth), 1000);
    image->interpolate = 0;
    PixelMapPtr blocky = MakePixelMap(GetDeviceRGB(), 300, 150);
    XPaintImage(blocky.get(), &kWide, nullptr, image.get(), &big, 255);
    EXPECT_EQ(foreign(*blocky), 0);
    // With nearest sampling at scale 3, device x 1 in row 1 maps to source (0, 0), since 1/3 falls
    // inside the first pixel.
    EXPECT_EQ(blocky->Row(1)[4], image->Row(0)[0]);
    // Restored so the later cases sample bilinearly again.
    image->interpolate = 1;

    // Turned by 10 degrees and shrunk: still bilinear.
    const double t = 10 * std::numbers::pi / 180;
    // The 100x50 image goes into a 50x25 box turned 10 degrees, so it is both rotated and halved.
    const XMatrix turned{50 * std::cos(t), 50 * std::sin(t), -25 * std::sin(t), 25 * std::cos(t), 20, 5};
    PixelMapPtr rotated = MakePixelMap(GetDeviceRGB(), 80, 50);
    XPaintImage(rotated.get(), &kWide, nullptr, image.get(), &turned, 255);
    EXPECT_GT(foreign(*rotated), 100);

    // A disjoint clip and alpha 0 paint nothing.
    PixelMapPtr none = MakePixelMap(GetDeviceRGB(), 120, 80);
    const XIRect disjoint{0, 0, 10, 10};
    XPaintImage(none.get(), &disjoint, nullptr, image.get(), &exact, 255);
    XPaintImage(none.get(), &kWide, nullptr, image.get(), &exact, 0);
    EXPECT_EQ(Samples(*none), std::vector<uint8_t>(none->SampleCount(), 0));
    // A singular matrix paints nothing.
    const XMatrix flat{100, 0, 0, 0, 10, 20};
    XPaintImage(none.get(), &kWide, nullptr, image.get(), &flat, 255);
    EXPECT_EQ(Samples(*none), std::vector<uint8_t>(none->SampleCount(), 0));
}

TEST(PaintImage, Compositing)
{
    // Premultiplied: the second pixel has alpha 100 and colour samples no larger than it.
    PixelMapPtr image = MakePixelMap(GetDeviceRGB(), 2, 1, {200, 100, 50, 255, 60, 40, 20, 100});
    image->premultiplied = 1;
    const XMatrix m{2, 0, 0, 1, 0, 0};
    // Alpha 128 halves every sample first.
    PixelMapPtr dst = MakePixelMap(GetDeviceRGB(), 2, 1);
    // A map with no colour space holds one channel; the second pixel's shape starts at 128.
    PixelMapPtr shape = MakePixelMap(nullptr, 2, 1, {0, 128});
    XPaintImage(dst.get(), &kWide, shape.get(), image.get(), &m, 128);
    EXPECT_EQ(Samples(*dst),
        (std::vector<uint8_t>{uint8_t(Div255(128 * 200)), uint8_t(Div255(128 * 100)), uint8_t(Div255(128 * 50)),
            uint8_t(Div255(128 * 255)), uint8_t(Div255(128 * 60)), uint8_t(Div255(128 * 40)), uint8_t(Div255(128 * 20)),
            uint8_t(Div255(128 * 100))}));
    // Shape: sa + div255(h x (255 - sa)).
    const int sa1 = Div255(128 * 100);
    // Pixel 0 had shape 0 and gets the scaled alpha; pixel 1 adds sa1 to the old 128 weighted by
    // what sa1 leaves uncovered.
    EXPECT_EQ(
        Samples(*shape), (std::vector<uint8_t>{uint8_t(Div255(128 * 255)), uint8_t(sa1 + Div255(128 * (255 - sa1)))}));
    // Alpha 255 over an existing pixel.
    PixelMapPtr over = MakePixelMap(GetDeviceRGB(), 2, 1, {10, 20, 30, 255, 10, 20, 30, 255});
    // Premultiplied source-over: pixel 0 is opaque and replaces; pixel 1 (alpha 100) keeps 155/255
    // of each destination sample.
    XPaintImage(over.get(), &kWide, nullptr, image.get(), &m, 255);
    EXPECT_EQ(Samples(*over),
        (std::vector<uint8_t>{200, 100, 50, 255, uint8_t(60 + Div255(10 * 155)), uint8_t(40 + Div255(20 * 155)),
            uint8_t(20 + Div255(30 * 155)), 255}));

    // Gray and alpha onto RGB and alpha: R = G = B.
    PixelMapPtr gray = MakePixelMap(GetDeviceGray(), 1, 1, {90, 200});
    PixelMapPtr rgb = MakePixelMap(GetDeviceRGB(), 1, 1);
    const XMatrix one{1, 0, 0, 1, 0, 0};
    // Gray plus alpha (2 samples) onto RGB plus alpha: the gray value is copied into all three
    // colour channels.
    XPaintImage(rgb.get(), &kWide, nullptr, gray.get(), &one, 255);
    EXPECT_EQ(Samples(*rgb), (std::vector<uint8_t>{90, 90, 90, 200}));

    // The colour form: coverage c = (colour alpha x expand(g)) >> 8 moves each sample towards the colour.
    PixelMapPtr stencil = MakePixelMap(nullptr, 1, 1, {128});
    PixelMapPtr target = MakePixelMap(GetDeviceRGB(), 1, 1, {100, 100, 100, 255});
    PixelMapPtr tshape = MakePixelMap(nullptr, 1, 1, {0});
    const uint8_t colour[4] = {200, 0, 100, 255};
    XPaintImageWithColor(target.get(), &kWide, tshape.get(), stencil.get(), &one, colour);
    // Each sample moves by (c x (colour - destination)) >> 8: red rises towards 200, green falls
    // towards 0 by an arithmetic shift of a negative, blue and alpha already equal the colour and
    // stay.
    const int c = (255 * Expand(128)) >> 8;
    EXPECT_EQ(Samples(*target),
        (std::vector<uint8_t>{uint8_t(100 + ((c * 100) >> 8)), uint8_t(100 + ((c * -100) >> 8)), 100, 255}));
    EXPECT_EQ(tshape->Row(0)[0], (c * 255) >> 8);
}

TEST(PaintImage, TransformPixelMap)
{
    PixelMapPtr image = RandomOpaque(1000, 1000, 3);
    // Source x spans 5.7 to 206.1 and y 3.2 to 103.4; outward to whole pixels gives 5..207 and
    // 3..104, so 202 by 101 at (5, 3).
    XMatrix m{200.4, 0, 0, 100.2, 5.7, 3.2};
    XMatrix bm = m;
    PixelMapPtr scaled(XPixelMap::TransformPixelMap(image.get(), &m, 200, 100, 1, nullptr));
    ASSERT_TRUE(scaled);
    // XIRect is used here only as a four-value tuple of origin and size.
    EXPECT_EQ((XIRect{scaled->m_X, scaled->m_Y, scaled->m_Width, scaled->m_Height}), (XIRect{5, 3, 202, 101}));
    // The matrix is rewritten to the integer box the scaled map covers.
    EXPECT_EQ(m, (XMatrix{202, 0, 0, 101, 5, 3}));
    XRect bounds;
    EXPECT_TRUE(XPixelMap::TransformPixelMapBounds(&bm, 200, 100, 1, nullptr, &bounds));
    EXPECT_EQ(bounds, (XRect{5, 3, 207, 104}));
    EXPECT_EQ(bm, m);
    // ScalePixmap is the cached form without caches.
    PixelMapPtr plain(XPixelMap::ScalePixmap(image.get(), nullptr, 5, 3, 202, 101));
    EXPECT_EQ(Samples(*plain), Samples(*scaled));

    // A quarter turn: b and c scale, the clip's axes exchanged.
    XMatrix q{0, 100, 60, 0, 10, 20};
    const XIRect clip{15, 30, 50, 90};
    PixelMapPtr turned(XPixelMap::TransformPixelMap(image.get(), &q, 60, 100, 1, &clip));
    ASSERT_TRUE(turned);
    // In the turned map x runs along device y (rows 30 .. 90 of 20 .. 120), y along device x (15 .. 50 of 10 .. 70).
    EXPECT_EQ((XIRect{turned->m_X, turned->m_Y, turned->m_Width, turned->m_Height}), (XIRect{30, 15, 60, 35}));
    // b becomes the clipped device y extent (90 - 30) and c the x extent (50 - 15), with origin at
    // the clip corner.
    EXPECT_EQ(q, (XMatrix{0, 60, 35, 0, 15, 30}));
    // Otherwise the target size, the matrix unchanged.
    XMatrix skew{100, 10, 0, 100, 0, 0};
    PixelMapPtr target(XPixelMap::TransformPixelMap(image.get(), &skew, 40, 30, 1, nullptr));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->m_Width, 40);
    EXPECT_EQ(skew, (XMatrix{100, 10, 0, 100, 0, 0}));
    // Zero target width gives no map.
    EXPECT_FALSE(XPixelMap::TransformPixelMap(image.get(), &skew, 0, 30, 1, nullptr));
}

// Images wider or taller than 32767 px: 64-bit fixed point, equal to a double-precision reference.
TEST(PaintImage, LargeImagesStepIn64Bits)
{
    for (int turned = 0; turned < 2; ++turned) {
        // The 40000 side exceeds 32767, so 16.16 positions along it no longer fit in 32 bits.
        const int w = turned ? 2 : 40000, h = turned ? 40000 : 2;
        std::vector<uint8_t> bytes;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t v = uint8_t((turned ? y : x) * 7);
                bytes.insert(bytes.end(), {v, v, v, 255});
            }
        PixelMapPtr image = MakePixelMap(GetDeviceRGB(), w, h, bytes);
        image->interpolate = 1;
        // Enlarged 1.5 times along its long side; the tall one turned by 90 degrees onto a wide row.
        const XMatrix m = turned ? XMatrix{0, 3, -60000, 0, 60000, 0} : XMatrix{60000, 0, 0, 3, 0, 0};
        PixelMapPtr dst = MakePixelMap(GetDeviceRGB(), 60000, 3);
        XPaintImage(dst.get(), &kWide, nullptr, image.get(), &m, 255);
        // The reference: the 16.16 formula evaluated directly per pixel in 64 bits (no stepping).
        const XMatrix unit{1.0 / w, 0, 0, 1.0 / h, 0, 0};
        XMatrix t, inv;
        XMatrix::Concat(&t, &unit, &m);
        XMatrix::Invert(&inv, &t);
        // Rounds through float before scaling to 16.16.
        auto fixed = [](double v) { return int64_t(double(float(v)) * 65536); };
        const int64_t fa = fixed(inv.a), fb = fixed(inv.b), fc = fixed(inv.c), fd = fixed(inv.d);
        int checked = 0;
        for (int x = 0; x < 60000; x += 997) {
            // Row 1 of the device, plus half of one step in x and y to reach the pixel centre; x
            // times a 64-bit factor keeps the product from overflowing.
            const int64_t u = int64_t(inv.e * 65536 + double(x * fa + 1 * fc) + double((fa + fc) >> 1));
            const int64_t v = int64_t(inv.f * 65536 + double(x * fb + 1 * fd) + double((fb + fd) >> 1));
            const int64_t along = turned ? v : u;
            // The right neighbour is clamped to the last index, 39999.
            const int x0 = int(along >> 16), x1 = std::min(x0 + 1, 39999);
            const int a = uint8_t(x0 * 7), b = uint8_t(x1 * 7);
            // The low 16 bits are the fraction between x0 and x1 used for the linear blend.
            const int f = int(along & 0xFFFF);
            EXPECT_EQ(dst->Row(1)[x * 4], a + ((f * (b - a)) >> 16)) << turned << " " << x;
            EXPECT_EQ(dst->Row(1)[x * 4 + 3], 255);
            ++checked;
        }
        // Stepping by 997 over 60000 visits about 61 columns; this guards against the loop
        // silently skipping.
        EXPECT_GT(checked, 50);
    }
}

} // namespace
