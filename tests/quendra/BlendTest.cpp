#include "BlendReference.h"
#include "PixelMaps.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XPaint.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const char* kModeNames[16] = {"Normal", "Multiply", "Screen", "Overlay", "Darken", "Lighten", "ColorDodge", "ColorBurn",
    "HardLight", "SoftLight", "Difference", "Exclusion", "Hue", "Saturation", "Color", "Luminosity"};

uint8_t Premul(int c, int a)
{
    return uint8_t(Div255(c * a));
}

// Pixel pairs over a grid of straight colours and alphas, premultiplied as a renderer holds them.
struct Grid {
    Bytes source, backdrop, shape;
    size_t count = 0;
};

Grid MakeGrid(const std::vector<std::vector<int>>& colours, const std::vector<int>& sourceAlphas,
    const std::vector<int>& backdropAlphas)
{
    Grid g;
    for (const auto& sc : colours)
        for (const auto& cb : colours)
            for (int sa : sourceAlphas)
                for (int da : backdropAlphas) {
                    for (int k = 0; k < 3; ++k) {
                        g.source.push_back(Premul(sc[k], sa));
                        g.backdrop.push_back(Premul(cb[k], da));
                    }
                    g.source.push_back(uint8_t(sa));
                    g.backdrop.push_back(uint8_t(da));
                    g.shape.push_back(255);
                    ++g.count;
                }
    return g;
}

// A non-isolated group as the renderer makes it: the group starts from the backdrop and its opaque content
// colour is painted with coverage h, which is also the shape.
Grid MakeGroupGrid(const std::vector<std::vector<int>>& colours, const std::vector<int>& backdropAlphas,
    const std::vector<int>& shapes)
{
    Grid g;
    for (const auto& content : colours)
        for (const auto& cb : colours)
            for (int da : backdropAlphas)
                for (int h : shapes) {
                    for (int k = 0; k < 3; ++k) {
                        int backdrop = Premul(cb[k], da);
                        g.backdrop.push_back(uint8_t(backdrop));
                        g.source.push_back(uint8_t(Div255(content[k] * h) + Div255(backdrop * (255 - h))));
                    }
                    g.backdrop.push_back(uint8_t(da));
                    g.source.push_back(uint8_t(h + Div255(da * (255 - h))));
                    g.shape.push_back(uint8_t(h));
                    ++g.count;
                }
    return g;
}

const std::vector<std::vector<int>> kColours = {{0, 0, 0}, {255, 255, 255}, {32, 32, 32}, {200, 64, 16}, {90, 180, 255},
    {128, 127, 129}, {250, 10, 120}, {60, 200, 40}};
// Without colours of tiny but non-zero saturation: there the 8-bit luminosity's rounding, multiplied by the
// saturation ratio, decides the result.
const std::vector<std::vector<int>> kHueColours = {{0, 0, 0}, {255, 255, 255}, {32, 32, 32}, {200, 64, 16},
    {90, 180, 255}, {250, 10, 120}, {60, 200, 40}, {128, 60, 30}};

// The straight value the kernels read from a premultiplied sample: ((65280 / a) x s) >> 8 (with +128 before
// the shift where the kernel rounds), 0 for a = 0.
double StraightOf(int s, int a, bool rounded)
{
    if (a == 0)
        return 0;
    return std::min(255, ((65280 / a) * s + (rounded ? 128 : 0)) >> 8) / 255.0;
}

// Runs Blend over the grid and compares every pixel with the reference fed the same straight values; returns
// the largest difference and describes its pixel.
int WorstDifference(const Grid& g, int mode, int alpha, bool isolated, std::string* where)
{
    const int w = int(g.count);
    PixelMapPtr src = MakePixelMap(GetDeviceRGB(), w, 1, g.source);
    PixelMapPtr dst = MakePixelMap(GetDeviceRGB(), w, 1, g.backdrop);
    PixelMapPtr shape = MakePixelMap(nullptr, w, 1, g.shape);
    XPixelMap::Blend(src.get(), dst.get(), alpha, mode, isolated ? 1 : 0, isolated ? nullptr : shape.get());
    int worst = 0;
    for (int i = 0; i < w; ++i) {
        uint8_t s[4], d[4];
        for (int k = 0; k < 4; ++k) {
            s[k] = isolated && alpha < 255 ? uint8_t(Div255(g.source[i * 4 + k] * alpha)) : g.source[i * 4 + k];
            d[k] = g.backdrop[i * 4 + k];
        }
        double sc[3], cb[3], expected[4];
        for (int k = 0; k < 3; ++k) {
            sc[k] = StraightOf(s[k], s[3], !isolated);
            cb[k] = StraightOf(d[k], d[3], !isolated);
        }
        if (isolated)
            BlendReference::CompositeIsolated(sc, s[3] / 255.0, cb, d[3] / 255.0, 3, mode, expected);
        else
            BlendReference::CompositeWithShape(
                sc, s[3] / 255.0, cb, d[3] / 255.0, 3, mode, alpha / 255.0, g.shape[i] / 255.0, expected);
        for (int k = 0; k < 4; ++k) {
            int diff = int(std::lround(std::fabs(dst->samples[i * 4 + k] - expected[k])));
            if (diff > worst) {
                worst = diff;
                *where = DumpBytes(s, 4) + " over " + DumpBytes(d, 4) + " shape " + std::to_string(g.shape[i]) +
                    " -> " + DumpBytes(dst->samples + i * 4, 4) + ", expected " + std::to_string(expected[0]) + " " +
                    std::to_string(expected[1]) + " " + std::to_string(expected[2]) + " " + std::to_string(expected[3]);
            }
        }
    }
    return worst;
}

TEST(Blend, SeparableAgainstReference)
{
    const Grid isolatedGrid = MakeGrid(kColours, {255, 200, 128, 40}, {255, 160, 90, 0});
    for (int mode = 0; mode <= 11; ++mode)
        for (int alpha : {255, 128}) {
            std::string where;
            int worst = WorstDifference(isolatedGrid, mode, alpha, true, &where);
            EXPECT_LE(worst, 2) << kModeNames[mode] << " isolated, alpha " << alpha << ": " << where;
        }
    // Non-isolated through a shape. Normal at group alpha 255 copies the group's pixels wherever the shape is
    // set (the group already holds its backdrop), which the compositing formula gives for opaque backdrops only.
    const Grid opaqueBackdrop = MakeGroupGrid(kColours, {255}, {255, 128, 40});
    const Grid translucentBackdrop = MakeGroupGrid(kColours, {160, 0}, {255, 128, 40});
    for (int mode = 0; mode <= 11; ++mode)
        for (int alpha : {255, 128}) {
            std::string where;
            int worst = WorstDifference(opaqueBackdrop, mode, alpha, false, &where);
            EXPECT_LE(worst, 2) << kModeNames[mode] << " with shape, alpha " << alpha << ": " << where;
            if (mode == 0 && alpha == 255)
                continue;
            worst = WorstDifference(translucentBackdrop, mode, alpha, false, &where);
            EXPECT_LE(worst, 2) << kModeNames[mode] << " with shape over translucent, alpha " << alpha << ": " << where;
        }
}

TEST(Blend, SoftLightOfDarkBackdrop)
{
    // Opaque white soft light over opaque gray 32: the blend formula gives 88.
    PixelMapPtr src = MakePixelMap(GetDeviceRGB(), 1, 1, {255, 255, 255, 255});
    PixelMapPtr dst = MakePixelMap(GetDeviceRGB(), 1, 1, {32, 32, 32, 255});
    XPixelMap::Blend(src.get(), dst.get(), 255, 9, 1, nullptr);
    EXPECT_EQ(Samples(*dst), (Bytes{88, 88, 88, 255}));
    // And no jump at the threshold 64.
    uint8_t result[3];
    const uint8_t white[3] = {255, 255, 255};
    int previous = 0;
    for (int cb = 0; cb < 256; ++cb) {
        const uint8_t backdrop[3] = {uint8_t(cb), uint8_t(cb), uint8_t(cb)};
        BlendPixel(result, backdrop, white, 9);
        double expected = 255 * BlendReference::Separable(9, cb / 255.0, 1);
        EXPECT_NEAR(result[0], expected, 2) << "cb " << cb;
        EXPECT_GE(result[0], previous) << "cb " << cb;
        previous = result[0];
    }
}

TEST(Blend, NonSeparableAgainstReference)
{
    const Grid grid = MakeGrid(kHueColours, {255, 128}, {255, 128, 0});
    for (int mode = 12; mode <= 15; ++mode) {
        std::string where;
        int worst = WorstDifference(grid, mode, 255, true, &where);
        EXPECT_LE(worst, 3) << kModeNames[mode] << ": " << where;
    }
    // BlendPixel on straight colours against the reference formulas.
    for (int mode = 12; mode <= 15; ++mode)
        for (const auto& cb : kHueColours)
            for (const auto& sc : kHueColours) {
                const uint8_t b[3] = {uint8_t(cb[0]), uint8_t(cb[1]), uint8_t(cb[2])};
                const uint8_t s[3] = {uint8_t(sc[0]), uint8_t(sc[1]), uint8_t(sc[2])};
                uint8_t out[3];
                BlendPixel(out, b, s, mode);
                double db[3] = {cb[0] / 255.0, cb[1] / 255.0, cb[2] / 255.0};
                double ds[3] = {sc[0] / 255.0, sc[1] / 255.0, sc[2] / 255.0};
                double expected[3];
                BlendReference::NonSeparable(mode, db, ds, expected);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(out[k], 255 * expected[k], 3)
                        << kModeNames[mode] << " " << DumpBytes(s, 3) << " over " << DumpBytes(b, 3);
            }
}

TEST(Blend, Identities)
{
    const Bytes colour = {10, 100, 200, 255};
    PixelMapPtr white = MakePixelMap(GetDeviceRGB(), 1, 1, {255, 255, 255, 255});
    PixelMapPtr black = MakePixelMap(GetDeviceRGB(), 1, 1, {0, 0, 0, 255});
    PixelMapPtr dst = MakePixelMap(GetDeviceRGB(), 1, 1, colour);
    XPixelMap::Blend(white.get(), dst.get(), 255, 1, 1, nullptr);
    EXPECT_EQ(Samples(*dst), colour);
    XPixelMap::Blend(black.get(), dst.get(), 255, 2, 1, nullptr);
    EXPECT_EQ(Samples(*dst), colour);

    // Mode 12 on gray maps is Normal, isolated and with a shape.
    const Bytes gs = {40, 128, 200, 255, 0, 0}, gd = {100, 255, 30, 60, 90, 90};
    for (int isolated : {1, 0}) {
        PixelMapPtr s1 = MakePixelMap(GetDeviceGray(), 3, 1, gs), s2 = MakePixelMap(GetDeviceGray(), 3, 1, gs);
        PixelMapPtr d1 = MakePixelMap(GetDeviceGray(), 3, 1, gd), d2 = MakePixelMap(GetDeviceGray(), 3, 1, gd);
        PixelMapPtr shape = MakePixelMap(nullptr, 3, 1, {255, 100, 0});
        XPixelMap::Blend(s1.get(), d1.get(), 200, 12, isolated, shape.get());
        XPixelMap::Blend(s2.get(), d2.get(), 200, 0, isolated, shape.get());
        EXPECT_EQ(Samples(*d1), Samples(*d2)) << "isolated " << isolated;
    }

    // Caller errors are refused: channel mismatch, a non-isolated blend without a shape covering the area.
    PixelMapPtr gray = MakePixelMap(GetDeviceGray(), 1, 1);
    EXPECT_THROW(XPixelMap::Blend(white.get(), gray.get(), 255, 0, 1, nullptr), XError);
    EXPECT_THROW(XPixelMap::Blend(white.get(), dst.get(), 255, 0, 0, nullptr), XError);
    PixelMapPtr smallShape = MakePixelMap(nullptr, 1, 1, {255}, 5, 5);
    EXPECT_THROW(XPixelMap::Blend(white.get(), dst.get(), 255, 0, 0, smallShape.get()), XError);
}

TEST(Blend, ZeroAlphas)
{
    // sa, da and h of 0 in every kernel: no division by zero (UBSan), and the defined results.
    for (int mode = 0; mode < 16; ++mode) {
        SCOPED_TRACE(kModeNames[mode]);
        for (int channels : {4, 2}) {
            XColorSpace* space = channels == 4 ? GetDeviceRGB() : GetDeviceGray();
            Bytes clear(channels, 0), some(channels, 100);
            some[channels - 1] = 200;
            // Isolated, transparent source: the backdrop stays.
            PixelMapPtr s = MakePixelMap(space, 1, 1, clear), d = MakePixelMap(space, 1, 1, some);
            XPixelMap::Blend(s.get(), d.get(), 255, mode, 1, nullptr);
            EXPECT_EQ(Samples(*d), some);
            // Isolated, transparent backdrop: the source arrives unchanged.
            s = MakePixelMap(space, 1, 1, some);
            d = MakePixelMap(space, 1, 1, clear);
            XPixelMap::Blend(s.get(), d.get(), 255, mode, 1, nullptr);
            EXPECT_EQ(Samples(*d), some);
            // With a shape of 0 nothing changes.
            const bool nonSeparable = mode >= 12 && channels == 4;
            const bool normal = mode == 0 || (mode >= 12 && channels != 4);
            for (int alpha : {255, 100}) {
                PixelMapPtr zeroShape = MakePixelMap(nullptr, 1, 1, {0});
                s = MakePixelMap(space, 1, 1, some);
                d = MakePixelMap(space, 1, 1, some);
                XPixelMap::Blend(s.get(), d.get(), alpha, mode, 0, zeroShape.get());
                EXPECT_EQ(Samples(*d), some);
                // A transparent source over a transparent backdrop: the separable kernel skips the pixel, the
                // non-separable one takes the group's coverage as alpha.
                PixelMapPtr fullShape = MakePixelMap(nullptr, 1, 1, {255});
                s = MakePixelMap(space, 1, 1, clear);
                d = MakePixelMap(space, 1, 1, clear);
                XPixelMap::Blend(s.get(), d.get(), alpha, mode, 0, fullShape.get());
                Bytes expected = clear;
                if (nonSeparable)
                    expected[channels - 1] = uint8_t(alpha);
                EXPECT_EQ(Samples(*d), expected);
                // Transparent backdrop with a shape: the source's colour at the group's alpha.
                s = MakePixelMap(space, 1, 1, some);
                d = MakePixelMap(space, 1, 1, clear);
                XPixelMap::Blend(s.get(), d.get(), alpha, mode, 0, fullShape.get());
                EXPECT_EQ(d->samples[channels - 1], (normal && alpha == 255) ? 200 : alpha);
            }
        }
    }
}

} // namespace
