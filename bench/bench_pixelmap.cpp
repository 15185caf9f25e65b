// Pixel-map conversion and span painting against their baselines: BGR to RGB against memcpy of the same bytes,
// CMYK to RGB through the synthetic CMYK profile against a bare Little CMS transform of the same pixels, and the
// specialised 4-channel coverage loop against the generic one.
#include "IccProfiles.h"
#include "PixelMaps.h"
#include "ResourcePath.h"
#include "TempDir.h"
#include "XColorSpace.h"
#include "XPaint.h"
#include "XPixelMap.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// At 4 bytes a pixel one map is 4000 x 3000 x 4 = 48,000,000 bytes.
constexpr int kWidth = 4000, kHeight = 3000; // 12 Mpx
constexpr int kCmykWidth = 1000, kCmykHeight = 1000;

std::vector<uint8_t> RandomBytes(size_t n)
{
    // The fixed seed gives every benchmark the same bytes for the same n; uint8_t keeps the low 8
    // bits of each 32-bit draw.
    std::mt19937 rng(12);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

void BM_MemcpyBGRSize(benchmark::State& state)
{
    // The same 48,000,000 bytes the BGR map holds, so the copy is the floor for the conversion
    // below.
    std::vector<uint8_t> src = RandomBytes(size_t(kWidth) * kHeight * 4), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        // ClobberMemory makes the copied bytes count as observed, so the copy is not optimised
        // away.
        benchmark::ClobberMemory();
    }
    // The byte count is iterations times 48,000,000.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_MemcpyBGRSize)->Unit(benchmark::kMillisecond);

void BM_ConvertBGRToRGB(benchmark::State& state)
{
    PixelMapPtr src = MakePixelMap(GetDeviceBGR(), kWidth, kHeight, RandomBytes(size_t(kWidth) * kHeight * 4));
    PixelMapPtr dst = MakePixelMap(GetDeviceRGB(), kWidth, kHeight);
    std::memset(dst->samples, 1, dst->SampleCount()); // fault the pages in, as memcpy's vector is
    for (auto _ : state) {
        XPixelMap::ConvertPixelMap(src.get(), dst.get());
        benchmark::DoNotOptimize(dst->samples);
        benchmark::ClobberMemory();
    }
    // Bytes are counted from the source map, the same count as the memcpy baseline.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src->SampleCount()));
}
BENCHMARK(BM_ConvertBGRToRGB)->Unit(benchmark::kMillisecond);

// The synthetic profile placed as the CMYK resource for the process.
struct CmykProfilePlaced {
    TempDir dir;
    std::vector<uint8_t> bytes = SyntheticCmykProfile();
    // The profile is written under the file name of the CMYK resource, and the resource folder is
    // pointed at it. The profile cache is freed last, so the next profile lookup reads this file
    // and not a profile cached earlier.
    CmykProfilePlaced()
    {
        dir.WriteFile("USWebCoatedSWOP.icc", std::string(bytes.begin(), bytes.end()));
        SetResourceFolderForTesting(dir.path());
        XColorSpace::FreeProfileCache();
    }
};

CmykProfilePlaced& Placed()
{
    // A function-local static places the profile once per process for both CMYK benchmarks; its
    // temporary directory lives until exit.
    static CmykProfilePlaced placed;
    return placed;
}

void BM_BareCmsDoTransform(benchmark::State& state)
{
    const auto& profile = Placed().bytes;
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    // With the double formats, CMYK ink goes in as 0 to 100, which is why the bytes are scaled
    // below.
    cmsHTRANSFORM xf = cmsCreateTransform(in, TYPE_CMYK_DBL, out, TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
    const size_t pixels = size_t(kCmykWidth) * kCmykHeight;
    // Five bytes a pixel, the same count BM_ConvertCMYKToRGBProfile gives its source map; only the
    // first four of each five are read. For example, pixel i reads bytes 5i to 5i+3, and a byte of
    // 255 becomes 100.0.
    std::vector<uint8_t> bytes = RandomBytes(pixels * 5);
    std::vector<double> ink(pixels * 4), rgb(pixels * 3);
    for (size_t i = 0; i < pixels; ++i)
        for (int k = 0; k < 4; ++k)
            ink[i * 4 + k] = bytes[i * 5 + k] / 255.0 * 100;
    for (auto _ : state) {
        cmsDoTransform(xf, ink.data(), rgb.data(), cmsUInt32Number(pixels));
        benchmark::DoNotOptimize(rgb.data());
    }
    // The transform and profiles are freed after the loop, outside the timing.
    cmsDeleteTransform(xf);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels));
}
BENCHMARK(BM_BareCmsDoTransform)->Unit(benchmark::kMillisecond);

void BM_ConvertCMYKToRGBProfile(benchmark::State& state)
{
    // Called only to place the profile before GetCMYKProfile looks it up.
    Placed();
    const size_t pixels = size_t(kCmykWidth) * kCmykHeight;
    PixelMapPtr src = MakePixelMap(GetDeviceCMYK(), kCmykWidth, kCmykHeight, RandomBytes(pixels * 5));
    PixelMapPtr dst = MakePixelMap(GetDeviceRGB(), kCmykWidth, kCmykHeight);
    std::memset(dst->samples, 1, dst->SampleCount());
    if (!GetCMYKProfile())
        state.SkipWithError("CMYK profile not found");
    for (auto _ : state) {
        XPixelMap::ConvertPixelMap(src.get(), dst.get());
        benchmark::DoNotOptimize(dst->samples);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels));
}
BENCHMARK(BM_ConvertCMYKToRGBProfile)->Unit(benchmark::kMillisecond);

template <bool Specialised>
void BM_PaintCoverageSpan4(benchmark::State& state)
{
    constexpr int w = 4096;
    // 4096 pixels of 4 bytes each, with one coverage byte per pixel.
    std::vector<uint8_t> dst = RandomBytes(size_t(w) * 4), coverage = RandomBytes(w);
    const uint8_t colour[4] = {200, 100, 50, 230};
    for (auto _ : state) {
        if (Specialised)
            PaintSpanWithColor(dst.data(), coverage.data(), w, colour, 4);
        else
            XPaintGeneric::PaintSpanWithColor(dst.data(), coverage.data(), w, colour, 4);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * w);
}
// Name gives each instantiation a readable name in place of the template spelling.
BENCHMARK(BM_PaintCoverageSpan4<true>)->Name("BM_PaintCoverageSpan4_Specialised");
BENCHMARK(BM_PaintCoverageSpan4<false>)->Name("BM_PaintCoverageSpan4_Generic");

} // namespace
