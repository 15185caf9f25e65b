// PDF image decoding against its baselines (paired, same file):
//   a 4000 x 3000 Flate RGB image through CreateImageFromPDFStream (open, read, decode, bitmap) against
//   QpdfStreamBytes, qpdf's own getStreamData of that stream alone (open and inflate) (target: within 1.5x);
//   a Separation image with a one-input calculator tint against the same samples as DeviceGray (target:
//   within 1.5x).
#include "engine/pdf/PdfImageDecoder.h"

#include "PdfBuilder.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <random>
#include <string>

namespace {

// Must match /Width and /Height in the image dictionaries and the size check in
// BM_QpdfStreamBytes: 4000 * 3000 * 3 = 36,000,000 RGB bytes.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// compressBound gives the worst-case size; compress2 at level 6 writes the actual size back into
// size, and the string is trimmed to it.
std::string Deflate(const std::vector<uint8_t>& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, data.data(), static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

// Sample = x/8 + y/16 + 40*c plus noise from 0 to 7, taken modulo 256. For example, x=80, y=32,
// c=1 with noise 3 gives 55. The fixed seed makes every run build the same file.
std::vector<uint8_t> PhotoLike(size_t channels)
{
    std::vector<uint8_t> samples(size_t(kWidth) * kHeight * channels);
    std::mt19937 random(1);
    size_t i = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (size_t c = 0; c < channels; ++c)
                samples[i++] = static_cast<uint8_t>((x / 8 + y / 16 + int(c) * 40 + int(random() % 8)) & 0xFF);
    return samples;
}

// rgb keeps the object number of the RGB stream so that QpdfStreamBytes reads exactly that object.
struct Fixture {
    TempDir dir;
    std::filesystem::path path;
    int rgb = 0;
};

const Fixture& Files()
{
    // Built once and never freed, so the temporary directory and its file last for the whole
    // program.
    static Fixture* fixture = [] {
        auto* f = new Fixture;
        PdfBuilder builder;
        f->rgb = builder.AddStream("/Subtype /Image /Width 4000 /Height 3000 /BitsPerComponent 8 /ColorSpace "
                                   "/DeviceRGB /Filter /FlateDecode",
            Deflate(PhotoLike(3)));
        // The same compressed gray bytes back both the Separation and the DeviceGray image, so the
        // pair differ only in color space.
        std::string gray = Deflate(PhotoLike(1));
        // A Type 4 calculator function computing 0.5t + 0.25, so a sample of 0.8 maps to 0.65.
        int tint = builder.AddStream("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 0.5 mul 0.25 add }");
        int separation = builder.AddStream(
            "/Subtype /Image /Width 4000 /Height 3000 /BitsPerComponent 8 /ColorSpace [/Separation /Spot "
            "/DeviceGray " +
                std::to_string(tint) + " 0 R] /Filter /FlateDecode",
            gray);
        int deviceGray = builder.AddStream("/Subtype /Image /Width 4000 /Height 3000 /BitsPerComponent 8 /ColorSpace "
                                           "/DeviceGray /Filter /FlateDecode",
            gray);
        // The page has empty content; the images are reachable only through the resource names
        // RGB, Sep and Gray, which DecodeImage looks up.
        builder.AddPage("/Resources << /XObject << /RGB " + std::to_string(f->rgb) + " 0 R /Sep " +
                std::to_string(separation) + " 0 R /Gray " + std::to_string(deviceGray) + " 0 R >> >>",
            "");
        f->path = f->dir.WriteFile("images.pdf", builder.Bytes());
        return f;
    }();
    return *fixture;
}

void DecodeImage(benchmark::State& state, const char* name)
{
    const Fixture& f = Files();
    // The file is opened anew in each iteration, so opening and parsing are inside the timed
    // figure.
    for (auto _ : state) {
        PdfOpenStatus status;
        std::unique_ptr<PdfFile> file = PdfFile::Open(f.path.string(), "", &status);
        PdfImageContext context;
        context.imageType = 7;
        auto image = CreateImageFromPDFStream(context, file->PageResources(file->Page(1)).Get("XObject").Get(name));
        if (!image || !image->Pixels())
            state.SkipWithError("no image");
        benchmark::DoNotOptimize(image);
    }
}

void BM_FlateRGBImage(benchmark::State& state)
{
    DecodeImage(state, "RGB");
}
void BM_QpdfStreamBytes(benchmark::State& state)
{
    const Fixture& f = Files();
    for (auto _ : state) {
        std::vector<uint8_t> bytes = QpdfStreamBytes(f.path, f.rgb);
        // Any length other than the 36,000,000 inflated bytes counts as a failure.
        if (bytes.size() != size_t(kWidth) * kHeight * 3)
            state.SkipWithError("qpdf failed");
        benchmark::DoNotOptimize(bytes);
    }
}
void BM_SeparationCalculator(benchmark::State& state)
{
    DecodeImage(state, "Sep");
}
void BM_SameAsDeviceGray(benchmark::State& state)
{
    DecodeImage(state, "Gray");
}

BENCHMARK(BM_FlateRGBImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfStreamBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeparationCalculator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameAsDeviceGray)->Unit(benchmark::kMillisecond);

} // namespace
