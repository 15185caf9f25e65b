#include "PixelMaps.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XGeometry.h"
#include "XLimits.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

int32_t CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const XError& e) {
        return e.code;
    }
    return 0;
}

TEST(PixelMapCreate, Limits)
{
    XIRect rect{10, 20, 14, 22};
    int32_t refsBefore = GetDeviceRGB()->m_Refs;
    XPixelMap* map = XPixelMap::Create(GetDeviceRGB(), &rect, nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->m_X, 10);
    EXPECT_EQ(map->m_Y, 20);
    EXPECT_EQ(map->m_Width, 4);
    EXPECT_EQ(map->m_Height, 2);
    EXPECT_EQ(map->m_Channels, 4);
    EXPECT_EQ(Samples(*map), Bytes(32, 0));
    EXPECT_EQ(map->xResolution, 96);
    EXPECT_EQ(map->yResolution, 96);
    EXPECT_EQ(map->interpolate, 1);
    EXPECT_EQ(map->ownsSamples, 1);
    EXPECT_EQ(map->premultiplied, 0);
    EXPECT_EQ(GetDeviceRGB()->m_Refs, refsBefore + 1);
    XIRect bounds;
    map->GetBounds(&bounds);
    EXPECT_EQ(bounds, rect);
    map->Release();
    EXPECT_EQ(GetDeviceRGB()->m_Refs, refsBefore);

    // A row too wide: message, -114, and through Create a null result.
    XPixelMap record;
    testing::internal::CaptureStderr();
    EXPECT_EQ(CodeOf([&] { record.Setup(GetDeviceRGB(), 600000000, 1, nullptr); }), -114);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\noverly wide image");
    XIRect wide{0, 0, 600000000, 1};
    testing::internal::CaptureStderr();
    EXPECT_EQ(XPixelMap::Create(GetDeviceRGB(), &wide, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "\noverly wide image"
        "Error Code : -114");

    // Negative sizes: -121 from Init and Setup, null from Create.
    EXPECT_EQ(CodeOf([&] { record.Init(GetDeviceRGB(), 4, -1, nullptr); }), -121);
    EXPECT_EQ(CodeOf([&] { record.Setup(GetDeviceRGB(), -4, 1, nullptr); }), -121);
    XIRect backwards{5, 5, 4, 6};
    testing::internal::CaptureStderr();
    EXPECT_EQ(XPixelMap::Create(nullptr, &backwards, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error Code : -121");

    // Rows that fit but a whole that does not: refused before anything is allocated (a 10 GB or 3.6 GB
    // allocation would fail under the sanitizers, so reaching the code proves nothing was asked for).
    EXPECT_EQ(CodeOf([&] { record.Setup(GetDeviceRGB(), 50000, 50000, nullptr); }), -114);
    EXPECT_EQ(CodeOf([&] { record.Setup(GetDeviceRGB(), 30000, 30000, nullptr); }), -114);
    // The pixel limit itself is allowed; one row more is not (given samples: nothing is allocated).
    uint8_t dummy = 0;
    EXPECT_EQ(CodeOf([&] { record.Setup(nullptr, 16384, 16384, &dummy); }), 0);
    EXPECT_EQ(record.ownsSamples, 0);
    EXPECT_EQ(CodeOf([&] { record.Setup(nullptr, 16384, 16385, &dummy); }), -114);
    record.SetSamples(nullptr);
    static_assert(XLimits::kMaxImagePixels == (1ull << 28));
}

TEST(PixelMapCreate, CopyAndReferences)
{
    PixelMapPtr map = MakePixelMap(GetDeviceGray(), 2, 1, {1, 2, 3, 4}, 5, 6);
    map->mask = MakePixelMap(nullptr, 2, 1, {9, 8}).release();
    map->premultiplied = 1;
    XPixelMap copy(*map);
    EXPECT_NE(copy.samples, map->samples);
    EXPECT_EQ(Samples(copy), Samples(*map));
    ASSERT_NE(copy.mask, nullptr);
    EXPECT_NE(copy.mask, map->mask);
    EXPECT_EQ(Samples(*copy.mask), (Bytes{9, 8}));
    EXPECT_EQ(copy.m_X, 5);
    EXPECT_EQ(copy.premultiplied, 1);
    EXPECT_EQ(copy.refs, 1);

    // A map over samples it does not own still copies them.
    uint8_t outside[4] = {7, 7, 7, 7};
    XPixelMap borrowed;
    borrowed.Setup(GetDeviceGray(), 2, 1, outside);
    XPixelMap deep(borrowed);
    EXPECT_EQ(deep.ownsSamples, 1);
    EXPECT_NE(deep.samples, outside);
    EXPECT_EQ(Samples(deep), (Bytes{7, 7, 7, 7}));
}

TEST(PixelMapGlyphBitmap, MonoRowsBottomFirst)
{
    const uint8_t rows[2] = {0x80, 0x40};
    XGlyphBitmapView view{3, 2, 1, true, rows};
    PixelMapPtr map(XPixelMap::FromGlyphBitmap(4, 10, view));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->m_X, 4);
    EXPECT_EQ(map->m_Y, 8);
    EXPECT_EQ(map->m_Channels, 1);
    EXPECT_EQ(Samples(*map), (Bytes{0, 255, 0, 255, 0, 0})) << DumpPixels(*map);
}

TEST(PixelMapGlyphBitmap, PaddedAndNegativePitch)
{
    const uint8_t padded[8] = {1, 2, 0xEE, 0xEE, 3, 4, 0xEE, 0xEE};
    PixelMapPtr a(XPixelMap::FromGlyphBitmap(0, 2, XGlyphBitmapView{2, 2, 4, false, padded}));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Samples(*a), (Bytes{3, 4, 1, 2}));
    // Negative pitch (FT_Bitmap's up-flow): the block holds the bottom row first, the top row is the last one.
    PixelMapPtr b(XPixelMap::FromGlyphBitmap(0, 2, XGlyphBitmapView{2, 2, -4, false, padded}));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Samples(*b), (Bytes{1, 2, 3, 4}));
    const uint8_t mono[2] = {0x0F, 0xF0};
    PixelMapPtr c(XPixelMap::FromGlyphBitmap(0, 2, XGlyphBitmapView{8, 2, -1, true, mono}));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Samples(*c), (Bytes{0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0}));
    // A pitch shorter than a row is refused.
    EXPECT_EQ(XPixelMap::FromGlyphBitmap(0, 0, XGlyphBitmapView{9, 2, 1, true, mono}), nullptr);
}

struct ConvertRow {
    const char* name;
    XColorSpace* (*from)();
    Bytes source; // two pixels
    XColorSpace* (*to)();
    Bytes expected; // two pixels; for untouched destinations the zeroes
};

TEST(PixelMapConvert, AllDevicePairs)
{
    const std::vector<ConvertRow> rows = {
        {"gray to cmyk", GetDeviceGray, {255, 77, 0, 255}, GetDeviceCMYK, {0, 0, 0, 0, 77, 0, 0, 0, 255, 255}},
        {"gray to rgb", GetDeviceGray, {255, 77, 0, 255}, GetDeviceRGB, {255, 255, 255, 77, 0, 0, 0, 255}},
        {"gray to bgr", GetDeviceGray, {255, 77, 9, 255}, GetDeviceBGR, {255, 255, 255, 77, 9, 9, 9, 255}},
        {"rgb to gray", GetDeviceRGB, {255, 0, 0, 200, 10, 20, 30, 255}, GetDeviceGray, {77, 200, 19, 255}},
        {"rgb to rgb", GetDeviceRGB, {255, 0, 0, 200, 10, 20, 30, 255}, GetDeviceRGB,
            {255, 0, 0, 200, 10, 20, 30, 255}},
        {"rgb to bgr", GetDeviceRGB, {255, 0, 0, 200, 10, 20, 30, 255}, GetDeviceBGR,
            {0, 0, 255, 200, 30, 20, 10, 255}},
        {"rgb to cmyk, K extracted", GetDeviceRGB, {255, 0, 0, 200, 10, 20, 30, 255}, GetDeviceCMYK,
            {0, 255, 255, 0, 200, 20, 10, 0, 225, 255}},
        {"bgr to rgb", GetDeviceBGR, {10, 20, 30, 255, 1, 2, 3, 4}, GetDeviceRGB, {30, 20, 10, 255, 3, 2, 1, 4}},
        {"bgr to gray", GetDeviceBGR, {10, 20, 30, 255, 0, 0, 255, 9}, GetDeviceGray, {22, 255, 77, 9}},
        {"bgr to cmyk", GetDeviceBGR, {10, 20, 30, 255, 0, 0, 0, 1}, GetDeviceCMYK,
            {0, 10, 20, 225, 255, 0, 0, 0, 255, 1}},
        {"cmyk to gray", GetDeviceCMYK, {0, 0, 0, 0, 255, 100, 50, 25, 10, 128}, GetDeviceGray, {255, 255, 183, 128}},
        {"cmyk to bgr", GetDeviceCMYK, {0, 0, 0, 0, 255, 100, 50, 25, 10, 128}, GetDeviceBGR,
            {255, 255, 255, 255, 220, 195, 145, 128}},
        {"cmyk to rgb", GetDeviceCMYK, {0, 0, 0, 0, 255, 100, 50, 25, 10, 128}, GetDeviceRGB,
            {255, 255, 255, 255, 145, 195, 220, 128}},
        {"bgr to bgr untouched", GetDeviceBGR, {1, 2, 3, 4, 5, 6, 7, 8}, GetDeviceBGR, Bytes(8, 0)},
        {"gray to gray untouched", GetDeviceGray, {1, 2, 3, 4}, GetDeviceGray, Bytes(4, 0)},
        {"cmyk to cmyk untouched", GetDeviceCMYK, Bytes(10, 7), GetDeviceCMYK, Bytes(10, 0)},
    };
    XColorSpace::FreeProfileCache();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PixelMapPtr src = MakePixelMap(row.from(), 2, 1, row.source, 3, 4);
        src->mask = MakePixelMap(nullptr, 2, 1).release();
        src->interpolate = 0;
        PixelMapPtr dst = MakePixelMap(row.to(), 2, 1, Bytes{}, 3, 4);
        XPixelMap::ConvertPixelMap(src.get(), dst.get());
        EXPECT_EQ(Samples(*dst), row.expected) << DumpPixels(*dst);
        EXPECT_EQ(dst->mask, src->mask);
        EXPECT_EQ(src->mask->refs, 2);
        EXPECT_EQ(dst->interpolate, 0);
    }
}

TEST(PixelMapConvert, IccSourceAndCallerErrors)
{
    const uint8_t junk[] = "not a profile";
    testing::internal::CaptureStderr();
    XICCBasedColorspace* icc = new XICCBasedColorspace("/junk.icc", junk, sizeof junk);
    testing::internal::GetCapturedStderr();
    PixelMapPtr src = MakePixelMap(icc, 1, 1, {10, 20, 30, 255});
    icc->Release();
    PixelMapPtr dst = MakePixelMap(GetDeviceRGB(), 1, 1);
    XPixelMap::ConvertPixelMap(src.get(), dst.get());
    EXPECT_EQ(Samples(*dst), Bytes(4, 0)); // the zeroed destination stays as it was

    PixelMapPtr bigger = MakePixelMap(GetDeviceRGB(), 2, 1);
    EXPECT_EQ(CodeOf([&] { XPixelMap::ConvertPixelMap(src.get(), bigger.get()); }), -121);
    PixelMapPtr coverage = MakePixelMap(nullptr, 1, 1);
    EXPECT_EQ(CodeOf([&] { XPixelMap::ConvertPixelMap(coverage.get(), dst.get()); }), -121);
    EXPECT_EQ(CodeOf([&] { XPixelMap::ConvertPixelMap(dst.get(), coverage.get()); }), -121);
    EXPECT_EQ(CodeOf([&] { (void)PixelMapPtr(dst->AlphaFromGray(1)); }), -121);
}

// The word-wide kernels give exactly Div255 on every sample value and alpha.
TEST(PixelMapPremultiplied, WordKernelsMatchDiv255Everywhere)
{
    size_t wrong = 0;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t c = 0; c < 256; ++c) {
            const uint8_t in[4] = {uint8_t(c), uint8_t(255 - c), uint8_t(c ^ 0x5A), uint8_t(a)};
            uint8_t out[4];
            StoreSamples4(out, PremultiplySamples4(LoadSamples4(in)));
            for (int k = 0; k < 3; ++k)
                wrong += out[k] != Div255(in[k] * int32_t(a));
            wrong += out[3] != a;
            StoreSamples4(out, SwapSamples02(LoadSamples4(in)));
            wrong += out[0] != in[2] || out[1] != in[1] || out[2] != in[0] || out[3] != in[3];
            // By a factor k (here c): straight samples take the scaled alpha, premultiplied ones every sample.
            const int32_t k = int32_t(c), scaled = Div255(int32_t(a) * k);
            StoreSamples4(out, PremultiplySamples4WithAlpha(LoadSamples4(in), c));
            for (int j = 0; j < 3; ++j)
                wrong += out[j] != Div255(in[j] * scaled);
            wrong += out[3] != scaled;
            StoreSamples4(out, ScaleSamples4(LoadSamples4(in), c));
            for (int j = 0; j < 4; ++j)
                wrong += out[j] != Div255(in[j] * k);
        }
    }
    EXPECT_EQ(wrong, 0u);

    // A map of four channels goes through the word path; three colours and gray with alpha through the
    // per-sample one: both give Div255 of every colour sample.
    std::mt19937 random(7);
    for (XColorSpace* space : {GetDeviceRGB(), GetDeviceGray()}) {
        const int n = space->m_Components + 1;
        Bytes samples(size_t(33 * 7 * n));
        for (uint8_t& v : samples)
            v = uint8_t(random());
        PixelMapPtr map = MakePixelMap(space, 33, 7, samples);
        map->Premultiply();
        Bytes expected = samples;
        for (size_t i = 0; i < expected.size(); i += size_t(n))
            for (int k = 0; k < n - 1; ++k)
                expected[i + k] = uint8_t(Div255(expected[i + k] * expected[i + n - 1]));
        EXPECT_EQ(Samples(*map), expected);
    }
}

TEST(PixelMapPremultiplied, OnceOnly)
{
    PixelMapPtr map = MakePixelMap(GetDeviceRGB(), 1, 1, {200, 100, 50, 128});
    map->Premultiply();
    EXPECT_EQ(Samples(*map), (Bytes{100, 50, 25, 128}));
    EXPECT_EQ(map->premultiplied, 1);
    map->Premultiply();
    EXPECT_EQ(Samples(*map), (Bytes{100, 50, 25, 128}));

    // A flagged map converted to RGB and premultiplied again by its user stays as it is.
    PixelMapPtr rgb = MakePixelMap(GetDeviceRGB(), 1, 1);
    XPixelMap::ConvertPixelMap(map.get(), rgb.get());
    EXPECT_EQ(rgb->premultiplied, 1);
    rgb->Premultiply();
    EXPECT_EQ(Samples(*rgb), (Bytes{100, 50, 25, 128}));
    // Only the constant factor is still missing: every sample, alpha included.
    rgb->PremultiplyWithAlpha(128);
    EXPECT_EQ(Samples(*rgb), (Bytes{50, 25, 13, 64}));

    PixelMapPtr straight = MakePixelMap(GetDeviceRGB(), 1, 1, {200, 100, 50, 255});
    straight->PremultiplyWithAlpha(128);
    EXPECT_EQ(Samples(*straight), (Bytes{100, 50, 25, 128}));
    EXPECT_EQ(straight->premultiplied, 1);

    // Into CMYK: translucent pixels are unpremultiplied first and the result is straight.
    PixelMapPtr cmyk = MakePixelMap(GetDeviceCMYK(), 1, 1);
    XPixelMap::ConvertPixelMap(map.get(), cmyk.get());
    EXPECT_EQ(Samples(*cmyk), (Bytes{0, 100, 150, 56, 128})) << DumpPixels(*cmyk);
    EXPECT_EQ(cmyk->premultiplied, 0);
    // Out of CMYK into a gray map: straight as well.
    PixelMapPtr flaggedCmyk = MakePixelMap(GetDeviceCMYK(), 1, 1, {0, 0, 0, 64, 128});
    flaggedCmyk->premultiplied = 1;
    PixelMapPtr gray = MakePixelMap(GetDeviceGray(), 1, 1);
    XPixelMap::ConvertPixelMap(flaggedCmyk.get(), gray.get());
    EXPECT_EQ(Samples(*gray), (Bytes{128, 128}));
    EXPECT_EQ(gray->premultiplied, 0);

    map->Unpremultiply();
    EXPECT_EQ(map->premultiplied, 0);
    EXPECT_EQ(Samples(*map), (Bytes{199, 99, 49, 128}));
}

// The unpacking rule written out plainly.
Bytes UnpackReference(
    const Bytes& packed, int width, int height, int n, int depth, size_t stride, int scale, bool alpha)
{
    if (scale == 0)
        scale = depth == 1 ? 255 : depth == 2 ? 85 : depth == 4 ? 17 : 1;
    Bytes out;
    for (int y = 0; y < height; ++y) {
        size_t bit = 0;
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < n; ++k, bit += depth) {
                const uint8_t* row = packed.data() + y * stride;
                int v;
                if (depth >= 8) {
                    v = row[bit / 8];
                } else {
                    int raw = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
                    v = std::min(255, raw * scale);
                }
                out.push_back(uint8_t(v));
            }
            if (alpha)
                out.push_back(255);
        }
    }
    return out;
}

TEST(PixelMapUnpack, Table)
{
    std::mt19937 rng(5);
    // The map's colour space by component count: the map has n channels (the packed data carries its own
    // alpha or is a coverage map) or n + 1 (an alpha is added).
    XColorSpace twoComponents(nullptr, 2, XColorSpaceKindBase);
    XColorSpace* spaces[5] = {nullptr, GetDeviceGray(), &twoComponents, GetDeviceRGB(), GetDeviceCMYK()};
    for (int depth : {1, 2, 4, 8, 16})
        for (int n : {1, 2, 3, 4})
            for (bool alpha : {false, true})
                for (int pad : {0, 3}) {
                    SCOPED_TRACE(
                        testing::Message() << "depth " << depth << " n " << n << " alpha " << alpha << " pad " << pad);
                    const int width = 11, height = 3;
                    size_t rowBytes = (size_t(width) * n * depth + 7) / 8;
                    size_t stride = rowBytes + pad;
                    Bytes packed(stride * (height - 1) + rowBytes);
                    for (auto& b : packed)
                        b = uint8_t(rng());
                    PixelMapPtr map = MakePixelMap(spaces[alpha ? n : n - 1], width, height);
                    XPixelMap::UnpackSamples(map.get(), packed.data(), packed.size(), n, depth, stride, 0);
                    EXPECT_EQ(Samples(*map), UnpackReference(packed, width, height, n, depth, stride, 0, alpha));
                    // One byte short of the last row: refused.
                    EXPECT_EQ(CodeOf([&] {
                        XPixelMap::UnpackSamples(map.get(), packed.data(), packed.size() - 1, n, depth, stride, 0);
                    }),
                        -121);
                }

    PixelMapPtr three = MakePixelMap(nullptr, 3, 1);
    const uint8_t a0 = 0xA0;
    XPixelMap::UnpackSamples(three.get(), &a0, 1, 1, 1, 1, 0);
    EXPECT_EQ(Samples(*three), (Bytes{255, 0, 255}));

    // The one-bit lookup tables against the rule, for every byte value, both scales, with and without alpha.
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = uint8_t(i);
    for (int scale : {1, 255})
        for (bool alpha : {false, true}) {
            for (int width : {2048, 2045}) {
                PixelMapPtr map = alpha ? MakePixelMap(GetDeviceGray(), width, 1) : MakePixelMap(nullptr, width, 1);
                XPixelMap::UnpackSamples(map.get(), all.data(), all.size(), 1, 1, 256, scale);
                EXPECT_EQ(Samples(*map), UnpackReference(all, width, 1, 1, 1, 256, scale, alpha))
                    << "scale " << scale << " alpha " << alpha << " width " << width;
            }
        }

    // Arguments that do not fit the map.
    PixelMapPtr rgb = MakePixelMap(GetDeviceRGB(), 2, 2);
    Bytes plenty(64);
    EXPECT_EQ(CodeOf([&] { XPixelMap::UnpackSamples(rgb.get(), plenty.data(), plenty.size(), 1, 8, 2, 0); }), -121);
    EXPECT_EQ(CodeOf([&] { XPixelMap::UnpackSamples(rgb.get(), plenty.data(), plenty.size(), 3, 3, 6, 0); }), -121);
    EXPECT_EQ(CodeOf([&] { XPixelMap::UnpackSamples(rgb.get(), plenty.data(), plenty.size(), 3, 8, SIZE_MAX / 2, 0); }),
        -121);
}

// The whole-byte fast paths against the plain per-sample loop on random rows: every depth, component count,
// added alpha, padding and a spread of widths (odd ones and one wider than a cache line).
TEST(PixelMapUnpack, FastEqualsReference)
{
    std::mt19937 rng(20261214);
    XColorSpace twoComponents(nullptr, 2, XColorSpaceKindBase);
    XColorSpace* spaces[5] = {nullptr, GetDeviceGray(), &twoComponents, GetDeviceRGB(), GetDeviceCMYK()};
    for (int depth : {1, 2, 4, 8, 16})
        for (int n : {1, 2, 3, 4})
            for (bool alpha : {false, true})
                for (int trial = 0; trial < 6; ++trial) {
                    const int width = 1 + int(rng() % 97), height = 1 + int(rng() % 5);
                    const size_t rowBytes = (size_t(width) * n * depth + 7) / 8;
                    const size_t stride = rowBytes + rng() % 4;
                    const int scale = depth == 1 ? int(rng() % 3) * 127 : 0;
                    Bytes packed(stride * (height - 1) + rowBytes);
                    for (auto& b : packed)
                        b = uint8_t(rng());
                    SCOPED_TRACE(testing::Message() << "depth " << depth << " n " << n << " alpha " << alpha
                                                    << " width " << width << " stride " << stride);
                    PixelMapPtr fast = MakePixelMap(spaces[alpha ? n : n - 1], width, height);
                    PixelMapPtr plain = MakePixelMap(spaces[alpha ? n : n - 1], width, height);
                    XPixelMap::UnpackSamples(fast.get(), packed.data(), packed.size(), n, depth, stride, scale);
                    XPixelMap::UnpackSamplesReference(
                        plain.get(), packed.data(), packed.size(), n, depth, stride, scale);
                    EXPECT_EQ(Samples(*fast), Samples(*plain));
                    EXPECT_EQ(Samples(*fast), UnpackReference(packed, width, height, n, depth, stride, scale, alpha));
                }
}

TEST(PixelMapOps, Table)
{
    // ClearRectWithValue writes the overlap only and returns it.
    PixelMapPtr map = MakePixelMap(GetDeviceGray(), 3, 2, Bytes(12, 0), 10, 10);
    XIRect rect{12, 11, 20, 30};
    map->ClearRectWithValue(7, &rect);
    EXPECT_EQ(rect, (XIRect{12, 11, 13, 12}));
    EXPECT_EQ(Samples(*map), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 255}));
    map->ClearWithValue(9);
    EXPECT_EQ(Samples(*map), (Bytes{9, 255, 9, 255, 9, 255, 9, 255, 9, 255, 9, 255}));
    map->Clear();
    EXPECT_EQ(Samples(*map), Bytes(12, 0));

    // CopyRect: 2 to 4, 4 to 2, equal counts; other pairs refused.
    PixelMapPtr gray = MakePixelMap(GetDeviceGray(), 2, 1, {10, 20, 30, 40});
    PixelMapPtr rgb = MakePixelMap(GetDeviceRGB(), 2, 1, Bytes{}, 1, 0);
    XIRect all{-5, -5, 5, 5};
    XPixelMap::CopyRect(gray.get(), rgb.get(), &all);
    EXPECT_EQ(all, (XIRect{1, 0, 2, 1}));
    EXPECT_EQ(Samples(*rgb), (Bytes{30, 30, 30, 40, 0, 0, 0, 0}));
    PixelMapPtr rgb2 = MakePixelMap(GetDeviceRGB(), 1, 1, {10, 20, 31, 99});
    PixelMapPtr gray2 = MakePixelMap(GetDeviceGray(), 1, 1);
    XIRect one{0, 0, 1, 1};
    XPixelMap::CopyRect(rgb2.get(), gray2.get(), &one);
    EXPECT_EQ(Samples(*gray2), (Bytes{20, 99}));
    PixelMapPtr cmyk = MakePixelMap(GetDeviceCMYK(), 1, 1);
    EXPECT_EQ(CodeOf([&] { XPixelMap::CopyRect(rgb2.get(), cmyk.get(), &one); }), -121);

    // AlphaFromGray: gray samples with luminosity, alpha samples without.
    PixelMapPtr lum(gray->AlphaFromGray(1));
    PixelMapPtr alpha(gray->AlphaFromGray(0));
    EXPECT_EQ(Samples(*lum), (Bytes{10, 30}));
    EXPECT_EQ(Samples(*alpha), (Bytes{20, 40}));
    EXPECT_EQ(lum->m_Channels, 1);

    // Inversions; the rectangle form never reaches the last column and row.
    PixelMapPtr inv = MakePixelMap(GetDeviceGray(), 3, 2, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6});
    inv->InvertColour();
    EXPECT_EQ(Samples(*inv), (Bytes{255, 1, 255, 2, 255, 3, 255, 4, 255, 5, 255, 6}));
    inv->InvertAlpha();
    EXPECT_EQ(Samples(*inv), (Bytes{255, 254, 255, 253, 255, 252, 255, 251, 255, 250, 255, 249}));
    XIRect wholeInv{-10, -10, 10, 10};
    inv->InvertColourRect(&wholeInv);
    EXPECT_EQ(Samples(*inv), (Bytes{0, 254, 0, 253, 255, 252, 255, 251, 255, 250, 255, 249}));

    // Gamma in single precision, colour only.
    PixelMapPtr g = MakePixelMap(GetDeviceGray(), 2, 1, {128, 128, 255, 7});
    g->Gamma(2.0f);
    EXPECT_EQ(Samples(*g), (Bytes{uint8_t(int(powf(128 / 255.0f, 2.0f) * 255)), 128, 255, 7}));

    // Subsample by 2: truncated averages, edge blocks over the pixels present.
    PixelMapPtr big = MakePixelMap(nullptr, 3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    big->Subsample(1);
    EXPECT_EQ(big->m_Width, 2);
    EXPECT_EQ(big->m_Height, 2);
    EXPECT_EQ(Samples(*big), (Bytes{2, 3, 6, 8}));

    // ApplyDecode: identity pairs change nothing; an inverting pair inverts.
    PixelMapPtr dec = MakePixelMap(GetDeviceGray(), 2, 1, {0, 9, 255, 9});
    const double identity[2] = {0, 1};
    dec->ApplyDecode(identity, 1);
    EXPECT_EQ(Samples(*dec), (Bytes{0, 9, 255, 9}));
    const double invert[2] = {255, 0};
    dec->ApplyDecode(invert, 255);
    EXPECT_EQ(Samples(*dec), (Bytes{255, 9, 0, 9}));

    // Memory size, colour space swap, sample swap, 4-byte copy and the run conversion.
    EXPECT_EQ(dec->GetMemorySize(), 4 + sizeof(XPixelMap));
    PixelMapPtr four = MakePixelMap(GetDeviceRGB(), 1, 1, {1, 2, 3, 4});
    PixelMapPtr four2 = MakePixelMap(GetDeviceBGR(), 1, 1);
    XPixelMap::CopySamples4(four.get(), four2.get());
    EXPECT_EQ(Samples(*four2), (Bytes{1, 2, 3, 4}));
    four2->SetColorSpace(GetDeviceRGB());
    EXPECT_EQ(four2->colorSpace, GetDeviceRGB());
    PixelMapPtr cmykSrc = MakePixelMap(GetDeviceCMYK(), 1, 1, {255, 0, 0, 0, 128});
    XColorSpace::FreeProfileCache();
    XPixelMap::ConvertPixelsBySpace(cmykSrc.get(), four.get());
    EXPECT_EQ(Samples(*four), (Bytes{0, 255, 255, 128}));
    uint8_t own[4] = {5, 5, 5, 5};
    four->SetSamples(own);
    EXPECT_EQ(four->ownsSamples, 0);
    EXPECT_EQ(four->samples, own);
    four->SetSamples(nullptr);
}

} // namespace

// A straight map of two or five channels (gray or CMYK with alpha) goes the per-sample road: the alpha becomes
// Div255(a x k) and each colour Div255(c x that alpha); the map is then premultiplied.
TEST(PixelMapPremultiplied, StraightMapsOfEveryWidthTakeTheFactor)
{
    std::mt19937 random(11);
    for (XColorSpace* space : {GetDeviceGray(), GetDeviceCMYK(), GetDeviceRGB()}) {
        SCOPED_TRACE(space->m_Components);
        const int n = space->m_Components + 1;
        for (int32_t k : {0, 1, 128, 255, 300}) {
            Bytes samples(size_t(5 * 3 * n));
            for (uint8_t& v : samples)
                v = uint8_t(random());
            PixelMapPtr map = MakePixelMap(space, 5, 3, samples);
            ASSERT_EQ(map->premultiplied, 0);
            map->PremultiplyWithAlpha(k);
            const int32_t factor = std::clamp(k, 0, 255);
            Bytes expected = samples;
            for (size_t i = 0; i < expected.size(); i += size_t(n)) {
                const int32_t alpha = Div255(expected[i + n - 1] * factor);
                expected[i + n - 1] = uint8_t(alpha);
                for (int c = 0; c < n - 1; ++c)
                    expected[i + c] = uint8_t(Div255(expected[i + c] * alpha));
            }
            EXPECT_EQ(Samples(*map), expected) << k;
            EXPECT_EQ(map->premultiplied, 1);
        }
    }
}
