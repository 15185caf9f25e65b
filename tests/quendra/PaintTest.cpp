/*
 * Tests the low-level painting primitives and the XPixelMap painting methods built on them:
 * anti-alias level settings, a table of single-span cases given as bytes before and after,
 * map-level coverage, mask and overlap painting with clipping, specialised span routines matching
 * XPaintGeneric on random data, PaintSolidSpan clamping and PaintScan ramps. Invalid calls throw
 * XError; CodeOf turns that into its code, so each error case is one comparison, and every refusal
 * checked here yields -121.
 */
#include "PixelMaps.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XGeometry.h"
#include "XPaint.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns 0 when f finishes normally; only XError is caught, so other exceptions still fail the
// test.
int32_t CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const XError& e) {
        return e.code;
    }
    return 0;
}

TEST(PaintSpans, AntiAliasContext)
{
    XAntiAlias* aa = GetAntiAliasContext();
    // The shared context is the same object on every call.
    EXPECT_EQ(aa, GetAntiAliasContext());
    EXPECT_EQ(aa->bits, 8);
    EXPECT_EQ(aa->scale, 256);
    EXPECT_EQ(aa->hscale, 17);
    EXPECT_EQ(aa->vscale, 15);
    struct Level {
        int level, h, v, bits;
    };
    // Each row gives the level and the expected horizontal and vertical subsample counts and bits;
    // level 9 matches the default and a negative level falls to 1 by 1 with 0 bits.
    for (Level l : {Level{9, 17, 15, 8}, Level{5, 8, 8, 6}, Level{4, 5, 3, 4}, Level{1, 2, 2, 2}, Level{-3, 1, 1, 0}}) {
        XAntiAlias mine{};
        SetAntiAliasLevel(&mine, l.level);
        EXPECT_EQ(mine.hscale, l.h);
        EXPECT_EQ(mine.vscale, l.v);
        EXPECT_EQ(mine.bits, l.bits);
        // For example 17 x 15 = 255 gives 256, and 1 x 1 gives 65280.
        EXPECT_EQ(mine.scale, 65280 / (l.h * l.v));
    }
}

// One case: a label, an action on raw bytes, the buffer it starts from and the bytes it must
// leave.
struct SpanRow {
    const char* name;
    std::function<void(uint8_t*)> paint;
    Bytes before;
    Bytes after;
};

TEST(PaintSpans, Table)
{
    const uint8_t opaque[4] = {10, 20, 30, 255};
    const uint8_t clear[4] = {0, 0, 0, 0};
    // Alpha 128 times source alpha 128 leaves about 64 of cover, so white keeps 255 - 64 = 191 and
    // the alpha stays 255.
    const uint8_t halfBlack[4] = {0, 0, 0, 128};
    const uint8_t coverage255[1] = {255};
    // The second coverage value is 0, so the second pixel's bytes must come through unchanged.
    const uint8_t coverage128[2] = {128, 0};
    const std::vector<SpanRow> rows = {
        {"opaque source replaces", [&](uint8_t* d) { PaintSpan(d, opaque, 4, 1, 255); }, {200, 100, 50, 77},
            {10, 20, 30, 255}},
        {"transparent source changes nothing", [&](uint8_t* d) { PaintSpan(d, clear, 4, 1, 255); }, {200, 100, 50, 77},
            {200, 100, 50, 77}},
        {"alpha 0 changes nothing", [&](uint8_t* d) { PaintSpan(d, opaque, 4, 1, 0); }, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"negative alpha changes nothing", [&](uint8_t* d) { PaintSpan(d, opaque, 4, 1, -5); }, {1, 2, 3, 4},
            {1, 2, 3, 4}},
        // Half-transparent black at half alpha over opaque white keeps the backdrop opaque.
        {"translucent source at alpha 128", [&](uint8_t* d) { PaintSpan(d, halfBlack, 4, 1, 128); },
            {255, 255, 255, 255}, {191, 191, 191, 255}},
        {"opaque source at alpha 128", [&](uint8_t* d) { PaintSpan(d, opaque, 4, 1, 128); }, {0, 0, 0, 0},
            {5, 10, 15, 128}},
        {"coverage 255 with an opaque colour", [&](uint8_t* d) { PaintSpanWithColor(d, coverage255, 1, opaque, 4); },
            {99, 98, 97, 0}, {10, 20, 30, 255}},
        {"coverage 128 then 0", [&](uint8_t* d) { PaintSpanWithColor(d, coverage128, 2, opaque, 4); },
            {0, 0, 0, 0, 5, 5, 5, 5}, {5, 10, 15, 128, 5, 5, 5, 5}},
        {"solid colour", [&](uint8_t* d) { PaintSolidColorSpan(d, 4, 2, opaque); }, {0, 0, 0, 0, 255, 255, 255, 255},
            {10, 20, 30, 255, 10, 20, 30, 255}},
        {"solid coverage 255", [&](uint8_t* d) { PaintSolidCoverageSpan(d, 3, 255); }, {0, 17, 255}, {255, 255, 255}},
        {"solid coverage 128", [&](uint8_t* d) { PaintSolidCoverageSpan(d, 2, 128); }, {0, 128}, {128, 191}},
    };
    // Each case paints a copy of its own buffer, so the cases are independent; DumpBytes prints
    // the result on failure.
    for (const auto& row : rows) {
        Bytes d = row.before;
        row.paint(d.data());
        EXPECT_EQ(d, row.after) << row.name << ": " << DumpBytes(d.data(), d.size());
    }
}

TEST(PaintSpans, MapsAndMasks)
{
    // Without a colour the coverage is painted as a one-channel source; on a colour map that is an error.
    PixelMapPtr coverage = MakePixelMap(nullptr, 4, 1, {0, 0, 0, 0}, 10, 5);
    const uint8_t cov[6] = {1, 2, 128, 255, 7, 7};
    // The span covers x 8..13 but the map starts at 10, so the first two coverage values fall off.
    coverage->PaintCoverageSpan(8, 5, cov, 6, nullptr); // clipped to the row
    EXPECT_EQ(Samples(*coverage), (Bytes{128, 255, 7, 7}));
    PixelMapPtr rgb = MakePixelMap(GetDeviceRGB(), 2, 1);
    EXPECT_EQ(CodeOf([&] { rgb->PaintCoverageSpan(0, 0, cov, 2, nullptr); }), -121);
    const uint8_t red[4] = {255, 0, 0, 255};
    rgb->PaintCoverageSpan(0, 0, cov + 3, 2, red);
    // Coverage 7 scales the premultiplied red and its alpha down to 6.
    EXPECT_EQ(Samples(*rgb), (Bytes{255, 0, 0, 255, 6, 0, 0, 6}));

    // PaintWithMask: mask 255 takes the source, 0 keeps the destination.
    PixelMapPtr src = MakePixelMap(GetDeviceRGB(), 2, 1, {10, 20, 30, 255, 10, 20, 30, 255});
    PixelMapPtr dst = MakePixelMap(GetDeviceRGB(), 2, 1, {1, 2, 3, 4, 1, 2, 3, 4});
    PixelMapPtr mask = MakePixelMap(nullptr, 2, 1, {255, 0});
    XPixelMap::PaintWithMask(src.get(), dst.get(), mask.get());
    EXPECT_EQ(Samples(*dst), (Bytes{10, 20, 30, 255, 1, 2, 3, 4}));
    // A map with colour channels is refused as a mask.
    EXPECT_EQ(CodeOf([&] { XPixelMap::PaintWithMask(src.get(), dst.get(), src.get()); }), -121);

    // Paint over the overlap only; PaintWithRect writes the clipped rectangle back.
    PixelMapPtr under = MakePixelMap(GetDeviceGray(), 3, 1, Bytes(6, 0), 1, 0);
    PixelMapPtr over = MakePixelMap(GetDeviceGray(), 2, 1, {100, 255, 50, 255});
    XPixelMap::Paint(over.get(), under.get(), 255);
    // Only the source's second pixel (50, 255) lands, on the destination's first pixel.
    EXPECT_EQ(Samples(*under), (Bytes{50, 255, 0, 0, 0, 0}));
    XIRect rect{-100, -100, 100, 100};
    XPixelMap::PaintWithRect(over.get(), under.get(), 255, &rect);
    // The rectangle comes back as the overlap's corners.
    EXPECT_EQ(rect, (XIRect{1, 0, 2, 1}));
    // An RGB source onto a gray destination is refused.
    EXPECT_EQ(CodeOf([&] { XPixelMap::Paint(src.get(), under.get(), 255); }), -121);
}

TEST(PaintSpans, SpecialisedEqualsGeneric)
{
    std::mt19937 rng(1108);
    auto random = [&](size_t n) {
        Bytes b(n);
        for (auto& v : b)
            v = uint8_t(rng());
        return b;
    };
    const int w = 97;
    // Component counts cover 1, 2, 4 and the odd counts 3 and 5.
    for (int n : {1, 2, 4, 3, 5}) {
        for (int round = 0; round < 20; ++round) {
            Bytes src = random(size_t(w) * n), dst = random(size_t(w) * n), cov = random(w), color = random(n);
            // Round 0 is fully opaque, round 1 transparent, the rest random in -20..279 so
            // out-of-range alphas are compared too.
            int alpha = round == 0 ? 255 : round == 1 ? 0 : int(rng() % 300) - 20;
            if (round >= 10) {
                // Runs of full and of no cover between partial ones; an opaque colour in every other round.
                for (int i = 0; i < w; ++i)
                    cov[size_t(i)] = (i / 8) % 3 == 0 ? 255 : (i / 8) % 3 == 1 ? 0 : cov[size_t(i)];
                if (round % 2 == 0)
                    color[size_t(n - 1)] = 255;
            }
            // Both routines start from the same destination copy before each comparison.
            Bytes a = dst, b = dst;
            PaintSpan(a.data(), src.data(), n, w, alpha);
            XPaintGeneric::PaintSpan(b.data(), src.data(), n, w, alpha);
            ASSERT_EQ(a, b) << "PaintSpan n " << n << " alpha " << alpha;
            a = b = dst;
            PaintSpanWithColor(a.data(), cov.data(), w, color.data(), n);
            XPaintGeneric::PaintSpanWithColor(b.data(), cov.data(), w, color.data(), n);
            ASSERT_EQ(a, b) << "PaintSpanWithColor n " << n;
            a = b = dst;
            PaintSolidColorSpan(a.data(), n, w, color.data());
            XPaintGeneric::PaintSolidColorSpan(b.data(), n, w, color.data());
            ASSERT_EQ(a, b) << "PaintSolidColorSpan n " << n;
        }
    }
}

TEST(PaintSolidSpan, Clamps)
{
    // One-channel map 4 by 2 at (10, 20).
    PixelMapPtr map = MakePixelMap(nullptr, 4, 2, Bytes(8, 0), 10, 20);
    map->PaintSolidSpan(-1000, 1000, 20, nullptr); // left of the map to right of it: the whole row
    EXPECT_EQ(Samples(*map), (Bytes{255, 255, 255, 255, 0, 0, 0, 0}));
    map->PaintSolidSpan(0, 10, 21, nullptr); // x2 <= m_X: nothing
    map->PaintSolidSpan(14, 20, 21, nullptr); // x1 at the right edge: nothing
    map->PaintSolidSpan(12, 11, 21, nullptr); // x1 >= x2: nothing
    map->PaintSolidSpan(0, 100, 22, nullptr); // row below the map: nothing
    EXPECT_EQ(Samples(*map), (Bytes{255, 255, 255, 255, 0, 0, 0, 0}));
    // x 12..13 on row 21 is the third pixel of the second row, byte 6.
    map->PaintSolidSpan(12, 13, 21, nullptr);
    EXPECT_EQ(Samples(*map), (Bytes{255, 255, 255, 255, 0, 0, 255, 0}));

    PixelMapPtr rgb = MakePixelMap(GetDeviceRGB(), 3, 1, Bytes(12, 0), 0, 0);
    const uint8_t half[4] = {0, 64, 128, 128};
    // The span is clipped to pixel 2; the colour is scaled by its own alpha 128, halving each
    // sample while keeping alpha 128.
    rgb->PaintSolidSpan(2, 99, 0, half);
    EXPECT_EQ(Samples(*rgb), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 64, 128}));
    // An RGB map needs a colour; nullptr is refused.
    EXPECT_EQ(CodeOf([&] { rgb->PaintSolidSpan(0, 1, 0, nullptr); }), -121);
}

TEST(PaintScan, Ramp)
{
    PixelMapPtr map = MakePixelMap(GetDeviceGray(), 256, 1, Bytes{}, 0, 3);
    // Values are 16.16 fixed point: 0 to 255.
    const int32_t start[1] = {0}, end[1] = {255 << 16};
    PaintScan(map.get(), 3, 0, 256, start, end, 1);
    for (int i = 0; i < 256; ++i) {
        // The step is 255 x 65536 / 256 = 65280 per pixel, so pixel 1 gets 0, pixel 2 gets 1 and
        // pixel 255 gets 254.
        ASSERT_EQ(map->samples[i * 2], uint8_t((i * 65280) >> 16)) << "pixel " << i;
        ASSERT_EQ(map->samples[i * 2 + 1], 255);
    }
    EXPECT_EQ(map->samples[2], 0);
    EXPECT_EQ(map->samples[4], 1);
    EXPECT_EQ(map->samples[255 * 2], 254);

    PixelMapPtr untouched = MakePixelMap(GetDeviceGray(), 4, 1);
    // x1 equal to x2 is an empty run and paints nothing.
    PaintScan(untouched.get(), 0, 2, 2, start, end, 1);
    EXPECT_EQ(Samples(*untouched), Bytes(8, 0));

    // Runs outside the map and component counts that do not fit are refused.
    EXPECT_EQ(CodeOf([&] { PaintScan(untouched.get(), 0, 2, 5, start, end, 1); }), -121);
    EXPECT_EQ(CodeOf([&] { PaintScan(untouched.get(), 0, -1, 2, start, end, 1); }), -121);
    EXPECT_EQ(CodeOf([&] { PaintScan(untouched.get(), 1, 0, 2, start, end, 1); }), -121);
    EXPECT_EQ(CodeOf([&] { PaintScan(untouched.get(), 0, 3, 2, start, end, 1); }), -121);
    EXPECT_EQ(CodeOf([&] { PaintScan(untouched.get(), 0, 0, 2, start, end, 3); }), -121);
    std::vector<int32_t> many(33, 0);
    EXPECT_EQ(CodeOf([&] { PaintScan(untouched.get(), 0, 0, 2, many.data(), many.data(), 33); }), -121);

    // Three components with a falling ramp.
    PixelMapPtr rgb = MakePixelMap(GetDeviceRGB(), 2, 1);
    const int32_t s3[3] = {200 << 16, 0, 7 << 16}, e3[3] = {100 << 16, 10 << 16, 7 << 16};
    PaintScan(rgb.get(), 0, 0, 2, s3, e3, 3);
    // Pixel 1 is one step along a 2-pixel run: 200 falls by 50 to 150, 0 rises by 5, 7 stays.
    EXPECT_EQ(Samples(*rgb), (Bytes{200, 0, 7, 255, 150, 5, 7, 255}));
}

} // namespace
