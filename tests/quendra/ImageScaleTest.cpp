/*
 * Tests the image scaler reached through XPixelMap::ScalePixmapCached. Constant images must come
 * out exact away from partly covered edges. Clipping and mirroring must match slices and reversals
 * of the unclipped result. Weight caches must be reused or rebuilt, the specialised channel loops
 * must match the generic loop byte for byte, and allocation failures must throw. Constant builds
 * filled, premultiplied sources, Scale takes ownership of each result, and PartialEdge tells
 * ConstantsStayExact which destination pixels it may skip.
 */
#include "PixelMaps.h"
#include "RasterProbe.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XGeometry.h"
#include "XPixelMap.h"
#include "XScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Repeats one pixel's bytes w*h times, so pixel must hold every byte of one pixel in space (two
// for gray here, four for RGB). The map is marked premultiplied, and the tests expect the scaler
// to carry that flag into its output.
PixelMapPtr Constant(XColorSpace* space, int w, int h, std::vector<uint8_t> pixel)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < w * h; ++i)
        bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    PixelMapPtr map = MakePixelMap(space, w, h, bytes);
    map->premultiplied = 1;
    return map;
}

// Wraps the raw result so each test owns it. A null result stays null, which is how the
// refused-size and empty-clip cases are checked. Both caches default to null, so nothing is reused
// unless a test passes its own.
PixelMapPtr Scale(const XPixelMap* source, const XIRect* clip, double x, double y, double w, double h,
    XScaleCache* hc = nullptr, XScaleCache* vc = nullptr)
{
    return PixelMapPtr(XPixelMap::ScalePixmapCached(source, clip, hc, vc, x, y, w, h));
}

// Whether destination pixel j of a direction (x, w) is at a partly covered edge, by the normalisation rule.
bool PartialEdge(double x, double w, int j)
{
    // fraction is how far the start lies into its pixel, and n is the number of destination pixels
    // the span touches. For x = 0.3 and w = 37.5, fraction is 0.3 and n = ceil(37.8) = 38. Pixel 0
    // is partial because 0.3 is at least the tolerance, and pixel 37 is partial because n - w =
    // 0.5. The tolerance is 0.0001 as a float widened to double, so smaller offsets count as whole
    // pixels.
    const double fraction = x - std::floor(x);
    const int n = int(std::ceil(fraction + w));
    return (j == 0 && fraction >= double(0.0001f)) || (j == n - 1 && n - w >= double(0.0001f));
}

TEST(ImageScale, ConstantsStayExact)
{
    struct Case {
        int sw, sh;
        double x, y, w, h;
    };
    // The cases cover downscaling, upscaling, sources one pixel thin, fractional offsets on both
    // axes, a one-pixel target at a half-pixel offset, and a negative width that mirrors the
    // result.
    const Case cases[] = {{100, 100, 0, 0, 50, 50}, {100, 100, 0, 0, 37, 37}, {10, 10, 0, 0, 73, 73},
        {1, 7, 0, 0, 4, 1}, {7, 1, 0, 0, 1, 4}, {100, 60, 0.3, 0.6, 37.5, 20.2}, {10, 10, 2.25, 1.5, 73.5, 41.75},
        {7, 7, 0.5, 0.5, 1, 1}, {100, 100, 3.7, 0, -50.25, 50}};
    const std::vector<std::pair<XColorSpace*, std::vector<uint8_t>>> pixels = {
        {GetDeviceGray(), {140, 255}}, {GetDeviceRGB(), {64, 32, 16, 128}}};
    for (const auto& [space, pixel] : pixels) {
        for (const Case& c : cases) {
            PixelMapPtr source = Constant(space, c.sw, c.sh, pixel);
            PixelMapPtr out = Scale(source.get(), nullptr, c.x, c.y, c.w, c.h);
            ASSERT_TRUE(out);
            EXPECT_EQ(out->premultiplied, 1);
            // left is used only in the failure message. For a negative width it is x + w, for
            // example 3.7 - 50.25 = -46.55.
            const double left = c.w < 0 ? c.x + c.w : c.x;
            for (int j = 0; j < out->m_Height; ++j) {
                for (int i = 0; i < out->m_Width; ++i) {
                    // A mirrored direction counts its indices from the far end.
                    const int ti = c.w < 0 ? out->m_Width - 1 - i : i;
                    // For a mirrored case the x offset is negated and the width made positive
                    // before the edge test. In the last case -3.7 gives fraction 0.3 and n =
                    // ceil(50.55) = 51.
                    if (PartialEdge(c.w < 0 ? -c.x : c.x, std::fabs(c.w), ti) || PartialEdge(c.y, c.h, j))
                        continue;
                    // Every fully covered pixel must give back each channel byte of the constant
                    // unchanged, so no rounding drift is allowed.
                    for (size_t k = 0; k < pixel.size(); ++k)
                        ASSERT_EQ(out->Row(j)[size_t(i) * pixel.size() + k], pixel[k])
                            << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h << " at " << i << "," << j << " "
                            << left;
                }
            }
        }
    }
}

TEST(ImageScale, RectangleRules)
{
    // A fixed seed gives the same random source on every run, so a failure repeats.
    std::mt19937 rng(11);
    std::vector<uint8_t> bytes(40 * 30 * 4);
    for (auto& b : bytes)
        b = uint8_t(rng());
    PixelMapPtr source = MakePixelMap(GetDeviceRGB(), 40, 30, bytes);

    // A clipped result is that part of the unclipped one, placed at max(x1, clip.x1).
    PixelMapPtr whole = Scale(source.get(), nullptr, 3.25, 2.5, 71.5, 52.75);
    const XIRect clip{20, 10, 50, 40};
    PixelMapPtr part = Scale(source.get(), &clip, 3.25, 2.5, 71.5, 52.75);
    ASSERT_TRUE(whole && part);
    // The clip lies inside the unclipped result, so the part's rectangle must equal the clip
    // exactly.
    EXPECT_EQ((XIRect{part->m_X, part->m_Y, part->m_X + part->m_Width, part->m_Y + part->m_Height}), clip);
    // Rows are offset by the difference of the two origins. Columns are offset by that difference
    // times 4, since RGB with alpha takes four bytes per pixel.
    for (int y = 0; y < part->m_Height; ++y)
        for (int x = 0; x < part->m_Width * 4; ++x)
            ASSERT_EQ(part->Row(y)[x], whole->Row(y + clip.y1 - whole->m_Y)[x + (clip.x1 - whole->m_X) * 4]);

    // Mirrored: (10, 0, -20, 5) is (-10, 0, 20, 5) with its columns reversed.
    PixelMapPtr mirrored = Scale(source.get(), nullptr, 10, 0, -20, 5);
    PixelMapPtr plain = Scale(source.get(), nullptr, -10, 0, 20, 5);
    ASSERT_TRUE(mirrored && plain);
    // A negative width places the map at x + w, here 10 - 20 = -10, and its width is |w|.
    EXPECT_EQ(mirrored->m_X, -10);
    EXPECT_EQ(mirrored->m_Width, 20);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(mirrored->Row(y)[x * 4 + k], plain->Row(y)[(19 - x) * 4 + k]);
    // Mirrored and clipped agrees with mirrored alone.
    const XIRect mclip{-5, 0, 3, 5};
    PixelMapPtr mpart = Scale(source.get(), &mclip, 10, 0, -20, 5);
    ASSERT_TRUE(mpart);
    // The clip starts 5 columns right of the mirrored map's origin at -10, hence the 5 * 4 byte
    // offset into the mirrored row.
    EXPECT_EQ(mpart->m_X, -5);
    for (int x = 0; x < mpart->m_Width * 4; ++x)
        ASSERT_EQ(mpart->Row(2)[x], mirrored->Row(2)[x + 5 * 4]);

    // The table of sizes.
    PixelMapPtr opaque = Constant(GetDeviceGray(), 10, 10, {200, 255});
    // The half-pixel start makes the 10-wide target span 0.5 to 10.5, giving 11 columns whose
    // first and last are partial. Gray with alpha takes two bytes per pixel, so byte 1 is pixel
    // 0's alpha, byte 21 is pixel 10's alpha, and byte 11 is the alpha of the fully covered pixel
    // 5.
    PixelMapPtr half = Scale(opaque.get(), nullptr, 0.5, 0, 10, 10);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->m_X, 0);
    EXPECT_EQ(half->m_Width, 11);
    EXPECT_LT(half->Row(3)[1], 255);
    EXPECT_GT(half->Row(3)[1], 0);
    EXPECT_LT(half->Row(3)[21], 255);
    EXPECT_EQ(half->Row(3)[11], 255);
    // A width below one pixel still gives one column.
    EXPECT_EQ(Scale(opaque.get(), nullptr, 0, 0, 0.3, 5)->m_Width, 1);
    // A width of 2^25 is refused with null rather than producing a huge map.
    EXPECT_FALSE(Scale(opaque.get(), nullptr, 0, 0, 33554432.0, 5));
    const XIRect away{100, 100, 120, 120};
    EXPECT_FALSE(Scale(opaque.get(), &away, 0, 0, 10, 10));
    PixelMapPtr dot = MakePixelMap(GetDeviceRGB(), 1, 1, {9, 8, 7, 6});
    // A single source pixel scaled to 4x3 must be copied unchanged into all twelve pixels, alpha
    // included.
    PixelMapPtr copies = Scale(dot.get(), nullptr, 0, 0, 4, 3);
    ASSERT_TRUE(copies);
    std::vector<uint8_t> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.insert(twelve.end(), {9, 8, 7, 6});
    EXPECT_EQ(Samples(*copies), twelve);
}

TEST(ImageScale, CachesAndChannelLoops)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> five(33 * 21 * 5);
    for (auto& b : five)
        b = uint8_t(rng());
    PixelMapPtr source = MakePixelMap(GetDeviceCMYK(), 33, 21, five);
    // The first call fills both caches. The table pointer is kept to show that the second,
    // identical call uses the same table instead of rebuilding it.
    XScaleCache hc, vc;
    PixelMapPtr first = Scale(source.get(), nullptr, 0.4, 0.2, 20.5, 13.25, &hc, &vc);
    const XScaleWeights* table = hc.table.get();
    ASSERT_TRUE(table);
    PixelMapPtr again = Scale(source.get(), nullptr, 0.4, 0.2, 20.5, 13.25, &hc, &vc);
    EXPECT_EQ(hc.table.get(), table); // reused
    EXPECT_EQ(Samples(*first), Samples(*again));
    // Changing only the width rebuilds the first cache, which then records source size 33 and
    // scale 19.5. Its output must still match an uncached scale.
    PixelMapPtr other = Scale(source.get(), nullptr, 0.4, 0.2, 19.5, 13.25, &hc, &vc);
    EXPECT_EQ(hc.sourceSize, 33);
    EXPECT_EQ(hc.scale, 19.5); // rebuilt for the new width
    EXPECT_EQ(Samples(*other), Samples(*Scale(source.get(), nullptr, 0.4, 0.2, 19.5, 13.25)));

    // The 1-, 2- and 4-channel loops give the generic (5-channel) loop's bytes for the same channels.
    PixelMapPtr wide = Scale(source.get(), nullptr, 1.3, 0.7, 50.5, 9.5);
    PixelMapPtr narrow = Scale(source.get(), nullptr, 1.3, 0.7, 12.5, 30.5);
    for (XColorSpace* space : {static_cast<XColorSpace*>(nullptr), GetDeviceGray(), GetDeviceRGB()}) {
        // c is the number of bytes per pixel for the space: 1 with no space, 2 for gray, 4 for
        // RGB.
        const int c = space ? (space == GetDeviceGray() ? 2 : 4) : 1;
        std::vector<uint8_t> bytes;
        // The first c bytes of each five-byte pixel form the narrower source, so its channels
        // equal the reference's first c channels.
        for (size_t i = 0; i < five.size(); i += 5)
            bytes.insert(bytes.end(), five.begin() + long(i), five.begin() + long(i) + c);
        PixelMapPtr part = MakePixelMap(space, 33, 21, bytes);
        for (const auto& [reference, args] : {std::pair{wide.get(), std::array<double, 4>{1.3, 0.7, 50.5, 9.5}},
                 std::pair{narrow.get(), std::array<double, 4>{1.3, 0.7, 12.5, 30.5}}}) {
            PixelMapPtr out = Scale(part.get(), nullptr, args[0], args[1], args[2], args[3]);
            // Channel k of each output pixel is compared with channel k of the reference pixel at
            // a stride of 5.
            ASSERT_EQ(out->m_Width, reference->m_Width);
            for (int y = 0; y < out->m_Height; ++y)
                for (int x = 0; x < out->m_Width; ++x)
                    for (int k = 0; k < c; ++k)
                        ASSERT_EQ(out->Row(y)[x * c + k], reference->Row(y)[x * 5 + k]) << c;
        }
    }
}

TEST(ImageScale, FailuresAndKernels)
{
    PixelMapPtr source = Constant(GetDeviceRGB(), 20, 20, {1, 2, 3, 4});
    // For the scope of each loop pass, the hook makes allocation fail after 0, 1 or 2 allocations.
    // Each point of failure must surface as an XError with code -133, never as a crash or a null
    // result.
    for (int after : {0, 1, 2}) {
        const ScopedFailAfter fail(XScaleTestHooks::failAllocationAfter, after);
        try {
            Scale(source.get(), nullptr, 0, 0, 7, 9);
            ADD_FAILURE() << "no throw after " << after;
        } catch (const XError& e) {
            EXPECT_EQ(e.code, -133);
        }
    }
    // Once the hook's scope has ended, the same scale succeeds again.
    EXPECT_TRUE(Scale(source.get(), nullptr, 0, 0, 7, 9));

    // Lanczos2 vanishes at 1 and Lanczos3 at 2, as sinc products do at non-zero integers. Box is 1
    // at 0.4 and 0 at exactly 0.5, so its interval is half-open.
    EXPECT_NEAR(kImageFilters[XImageFilterLanczos2].kernel(1), 0, 1e-15);
    EXPECT_NEAR(kImageFilters[XImageFilterLanczos3].kernel(2), 0, 1e-15);
    EXPECT_DOUBLE_EQ(kImageFilters[XImageFilterMitchell].kernel(0), 8.0 / 9);
    EXPECT_DOUBLE_EQ(kImageFilters[XImageFilterTriangle].kernel(0.25), 0.75);
    EXPECT_DOUBLE_EQ(kImageFilters[XImageFilterBox].kernel(0.4), 1);
    EXPECT_DOUBLE_EQ(kImageFilters[XImageFilterBox].kernel(0.5), 0);
    EXPECT_DOUBLE_EQ(kImageFilters[XImageFilterSimpleCubic].kernel(0.5), 0.5);
    EXPECT_EQ(kImageFilters[XImageFilterLanczos3].width, 3);
}

} // namespace
