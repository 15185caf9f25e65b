// Decoder speed against the reference libraries on the same files:
//   PNG: XPNGDecoder against libpng reading the same 2000 x 2000 RGBA file (target: within 2x);
//   JPEG: DecodeJPEGImage against a bare libjpeg decode of the same 2000 x 2000 file (target: within 1.2x);
//   JPEG XR: the helper process's fixed cost (spawn, memfds, reply) on a 1 x 1 image, where jxrlib's own
//   decode is negligible (target: under 30 ms).
#include "XImage.h"
#include "XJPEGDecoder.h"
#include "XJPEGXRDecoder.h"
#include "XPNGDecoder.h"
#include "XPixelMap.h"

#include "ImageWriters.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kSide = 2000;

// A 1 x 1 8bppGray JPEG XR file written by tests/tools/jxr-make.
const uint8_t kTinyJxr[] = {0x49, 0x49, 0xbc, 0x01, 0x20, 0x00, 0x00, 0x00, 0x24, 0xc3, 0xdd, 0x6f, 0x03, 0x4e, 0xfe,
    0x4b, 0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
    0x01, 0xbc, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0xbc, 0x04, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xbc, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x81, 0xbc,
    0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x82, 0xbc, 0x0b, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xc0, 0x42, 0x83, 0xbc, 0x0b, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x42, 0xc0, 0xbc, 0x04, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x86, 0x00, 0x00, 0x00, 0xc1, 0xbc, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x57, 0x4d, 0x50, 0x48, 0x4f, 0x54, 0x4f, 0x00, 0x11, 0x01, 0xc0, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x80, 0x20, 0x08, 0x00, 0x00, 0x04, 0x6f, 0xff, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x91, 0xe2,
    0x01, 0x0c, 0x00, 0x00, 0x40, 0x20, 0x18, 0x00, 0x56, 0xe7, 0xfa, 0x35, 0xb2, 0x22, 0xf0, 0xc8, 0x8b, 0xc7, 0x4d,
    0x28, 0x99, 0x0f, 0xf1, 0x01, 0x7d, 0x34, 0xa2, 0x1d, 0xfe, 0x3d, 0xd5, 0x90, 0x7f, 0x4e, 0x9a, 0xea, 0x6d, 0x5b,
    0xe5, 0xbb, 0xaf, 0xa6, 0xf2, 0x87, 0x77, 0x1c, 0xcb, 0xb7, 0xdc, 0xcc, 0xb5, 0xb6, 0xe6, 0x5c, 0xb0};

std::vector<uint8_t> PhotoLike(size_t channels)
{
    // Smooth gradients with a little noise: compresses like a photograph rather than like flat colour.
    std::vector<uint8_t> samples(size_t(kSide) * kSide * channels);
    std::mt19937 random(1);
    size_t i = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (size_t c = 0; c < channels; ++c)
                samples[i++] = static_cast<uint8_t>((x / 8 + y / 16 + int(c) * 40 + int(random() % 8)) & 0xFF);
    return samples;
}

const std::string& PngFile()
{
    static const std::string file = [] {
        PngSpec spec;
        spec.width = kSide;
        spec.height = kSide;
        spec.colorType = 6;
        return WritePng(spec, PhotoLike(4));
    }();
    return file;
}

const std::string& JpegFile()
{
    static const std::string file = [] {
        JpegSpec spec;
        spec.width = kSide;
        spec.height = kSide;
        spec.quality = 90;
        return WriteJpeg(spec, PhotoLike(3));
    }();
    return file;
}

void BM_PngQuendra(benchmark::State& state)
{
    const std::string& file = PngFile();
    for (auto _ : state) {
        XPNGDecoder decoder;
        XPixelMapRef map(decoder.Decode(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
        benchmark::DoNotOptimize(map->samples);
    }
}
BENCHMARK(BM_PngQuendra)->Unit(benchmark::kMillisecond);

void BM_PngLibpng(benchmark::State& state)
{
    const std::string& file = PngFile();
    for (auto _ : state) {
        PngReference ref = ReadPngWithLibpng(file);
        benchmark::DoNotOptimize(ref.samples.data());
    }
}
BENCHMARK(BM_PngLibpng)->Unit(benchmark::kMillisecond);

void BM_JpegQuendra(benchmark::State& state)
{
    const std::string& file = JpegFile();
    for (auto _ : state) {
        XPixelMapRef map(DecodeJPEGImage(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
        benchmark::DoNotOptimize(map->samples);
    }
}
BENCHMARK(BM_JpegQuendra)->Unit(benchmark::kMillisecond);

void BM_JpegLibjpeg(benchmark::State& state)
{
    const std::string& file = JpegFile();
    for (auto _ : state) {
        JpegReference ref = ReadJpegWithLibjpeg(file);
        benchmark::DoNotOptimize(ref.samples.data());
    }
}
BENCHMARK(BM_JpegLibjpeg)->Unit(benchmark::kMillisecond);

void BM_JxrHelperOverhead(benchmark::State& state)
{
    for (auto _ : state) {
        XPixelMapRef map(DecodeJPEGXRImage(kTinyJxr, sizeof kTinyJxr));
        if (!map) {
            state.SkipWithError("the JPEG XR helper gave no image");
            break;
        }
        benchmark::DoNotOptimize(map->samples);
    }
}
BENCHMARK(BM_JxrHelperOverhead)->Unit(benchmark::kMillisecond);

} // namespace
