// Decode filters and shading against the libraries doing the same work: CCITT G4 and LZW decoding against
// libtiff decoding the same strip, Flate against one inflate call into one buffer, and XShade::Paint of a
// linear gradient against cairo filling the same gradient.
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <tiffio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "TiffStrips.h"
#include "XCCITTFaxDecode.h"
#include "XColorSpace.h"
#include "XFlateDecode.h"
#include "XGeometry.h"
#include "XLZWDecode.h"
#include "XPixelMap.h"
#include "XShade.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A strip written by libtiff to a file that stays open for reading, so that libtiff can decode it again and
// again.
class OpenStrip {
public:
    // Writes `image` to a file in its own temporary directory as a single strip (ROWSPERSTRIP
    // equals the height). It then reopens that file for reading and copies strip 0's compressed
    // bytes into raw, so the in-house decoders and libtiff start from the same input. decoded is
    // sized to the uncompressed image for libtiff to fill.
    OpenStrip(
        uint16_t compression, uint32_t width, uint32_t height, uint16_t bits, uint16_t photometric, const Bytes& image)
    {
        const std::string path = (m_Dir / "strip.tif").string();
        TIFF* out = TIFFOpen(path.c_str(), "w");
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
        // TIFFWriteEncodedStrip takes a non-const buffer, so it gets a copy rather than the
        // caller's const image.
        Bytes copy(image);
        TIFFWriteEncodedStrip(out, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
        // Closing writes the directory out, so the file reopened below has the strip byte counts
        // read next.
        TIFFClose(out);
        m_Tiff = TIFFOpen(path.c_str(), "r");
        const uint64_t* counts = nullptr;
        // libtiff returns a pointer to its own uint64 array with one count per strip; with a
        // single strip, counts[0] is the whole compressed size.
        TIFFGetField(m_Tiff, TIFFTAG_STRIPBYTECOUNTS, &counts);
        raw.resize(static_cast<size_t>(counts[0]));
        TIFFReadRawStrip(m_Tiff, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
        decoded.resize(image.size());
    }
    // The read handle stays open for the object's life so each DecodeWithLibtiff call reuses it;
    // copying is deleted so two objects never close the same handle.
    ~OpenStrip() { TIFFClose(m_Tiff); }
    OpenStrip(const OpenStrip&) = delete;
    OpenStrip& operator=(const OpenStrip&) = delete;

    // Decodes strip 0 again on every call, overwriting the previous contents of decoded.
    void DecodeWithLibtiff() { TIFFReadEncodedStrip(m_Tiff, 0, decoded.data(), static_cast<tmsize_t>(decoded.size())); }

    Bytes raw;
    Bytes decoded;

private:
    // Constructed before the constructor body runs, and the destructor body closes m_Tiff before
    // m_Dir is destroyed, so the file is closed before its directory goes.
    TempDir m_Dir;
    TIFF* m_Tiff = nullptr;
};

// The function-local static writes and encodes the 1728 x 2200 bilevel page once, on first use.
// CcittG4 and CcittG4Libtiff then time the same compressed bytes.
OpenStrip& FaxPage()
{
    static OpenStrip strip(
        COMPRESSION_CCITTFAX4, 1728, 2200, 1, PHOTOMETRIC_MINISWHITE, TiffStrips::RandomBilevel(1728, 2200, 11, 400));
    return strip;
}

// Each byte is (x/16 + y/16) * 9 + ((x*y) >> 10), truncated to 8 bits. For example, x=40, y=20
// gives 3*9 + (800>>10) = 27. At x=y=1023 the sum is 1134 + 1022 = 2156, which wraps to 108.
Bytes GrayImage(uint32_t width, uint32_t height)
{
    Bytes image(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>((x / 16 + y / 16) * 9 + ((x * y) >> 10));
    return image;
}

// A 1024 x 1024 8-bit gray strip, built once and shared by Lzw and LzwLibtiff.
OpenStrip& LzwImage()
{
    static OpenStrip strip(COMPRESSION_LZW, 1024, 1024, 8, PHOTOMETRIC_MINISBLACK, GrayImage(1024, 1024));
    return strip;
}

// Each iteration constructs and releases a decoder over the same raw bytes, so decoder setup is
// part of the timed cost. The output buffer is allocated once outside the loop.
void CcittG4(benchmark::State& state)
{
    OpenStrip& strip = FaxPage();
    Bytes out(strip.decoded.size());
    for (auto _ : state) {
        XCCITTFaxDecode* f =
            new XCCITTFaxDecode(strip.raw.data(), static_cast<int64_t>(strip.raw.size()), -1, 0, 0, 1728, 0, 1, 1);
        // DoNotOptimize on the returned value keeps the decode call from being dropped.
        benchmark::DoNotOptimize(f->ReadDecodeStream(out.data(), static_cast<int64_t>(out.size())));
        f->Release();
    }
}
BENCHMARK(CcittG4)->Unit(benchmark::kMillisecond);

void CcittG4Libtiff(benchmark::State& state)
{
    OpenStrip& strip = FaxPage();
    for (auto _ : state) {
        strip.DecodeWithLibtiff();
        benchmark::DoNotOptimize(strip.decoded.data());
    }
}
BENCHMARK(CcittG4Libtiff)->Unit(benchmark::kMillisecond);

void Lzw(benchmark::State& state)
{
    OpenStrip& strip = LzwImage();
    Bytes out(strip.decoded.size());
    for (auto _ : state) {
        XLZWDecode* f = new XLZWDecode(strip.raw.data(), static_cast<int64_t>(strip.raw.size()), 1);
        benchmark::DoNotOptimize(f->ReadDecodeStream(out.data(), static_cast<int64_t>(out.size())));
        f->Release();
    }
}
BENCHMARK(Lzw)->Unit(benchmark::kMillisecond);

void LzwLibtiff(benchmark::State& state)
{
    OpenStrip& strip = LzwImage();
    for (auto _ : state) {
        strip.DecodeWithLibtiff();
        benchmark::DoNotOptimize(strip.decoded.data());
    }
}
BENCHMARK(LzwLibtiff)->Unit(benchmark::kMillisecond);

// Compresses a 2048 x 2048 gray image once and shares the bytes, so Flate and FlateInflate inflate
// identical input into a 4,194,304-byte buffer.
const Bytes& FlateData()
{
    static const Bytes data = [] {
        const Bytes image = GrayImage(2048, 2048);
        return TiffStrips::EncodeFlate(image);
    }();
    return data;
}

void Flate(benchmark::State& state)
{
    const Bytes& z = FlateData();
    Bytes out(2048 * 2048);
    for (auto _ : state) {
        XFlateDecode* f = new XFlateDecode(z.data(), static_cast<int64_t>(z.size()));
        benchmark::DoNotOptimize(f->ReadDecodeStream(out.data(), static_cast<int64_t>(out.size())));
        f->Release();
    }
}
BENCHMARK(Flate)->Unit(benchmark::kMillisecond);

// inflateInit and inflateEnd run inside the loop, so zlib's setup is timed just as XFlateDecode's
// construction is in Flate.
void FlateInflate(benchmark::State& state)
{
    const Bytes& z = FlateData();
    Bytes out(2048 * 2048);
    for (auto _ : state) {
        // Value-initialisation leaves zalloc, zfree and opaque null, which inflateInit takes as
        // the default allocator.
        z_stream s{};
        inflateInit(&s);
        s.next_in = const_cast<Bytef*>(z.data());
        s.avail_in = static_cast<uInt>(z.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        benchmark::DoNotOptimize(inflate(&s, Z_SYNC_FLUSH));
        inflateEnd(&s);
    }
}
BENCHMARK(FlateInflate)->Unit(benchmark::kMillisecond);

// Fills XShade's fields directly instead of parsing a shading, then paints the same 1000 x 1000
// map on every iteration.
void ShadeLinear(benchmark::State& state)
{
    XShade* shade = new XShade;
    shade->m_BBox = XRect::Infinite();
    shade->m_ColorSpace = GetDeviceRGB();
    shade->m_ColorSpace->Keep();
    shade->m_Type = kShadeLinear;
    shade->m_UseFunction = 1;
    // In the 256-entry table, red rises from 0 to 1 while blue falls from 1 to 0, and green and
    // the fourth value stay at 0.3 and 1. Entry 128 is about (0.502, 0.3, 0.498, 1). Entries 0 and
    // 255 equal cairo's two color stops.
    for (int i = 0; i < 256; ++i) {
        shade->m_Function[i][0] = i / 255.0;
        shade->m_Function[i][1] = 0.3;
        shade->m_Function[i][2] = 1 - i / 255.0;
        shade->m_Function[i][3] = 1;
    }
    shade->SetGeometry(100, 0, 0, 900, 300, 0);
    const XIRect area{0, 0, 1000, 1000};
    XPixelMap* map = XPixelMap::Create(GetDeviceRGB(), &area, nullptr);
    const XMatrix identity = XMatrix::Identity();
    for (auto _ : state) {
        shade->Paint(&identity, map, &area);
        benchmark::DoNotOptimize(map->samples);
    }
    map->Release();
    shade->Release();
}
BENCHMARK(ShadeLinear)->Unit(benchmark::kMillisecond);

// Draws into a 1000 x 1000 ARGB32 surface with a linear pattern whose axis runs from (100,0) to
// (900,300).
void ShadeLinearCairo(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 1000);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* pattern = cairo_pattern_create_linear(100, 0, 900, 300);
    // Offset 0 is (r 0, g 0.3, b 1, a 1), matching m_Function[0]; offset 1 matches
    // m_Function[255].
    cairo_pattern_add_color_stop_rgba(pattern, 0, 0, 0.3, 1, 1);
    cairo_pattern_add_color_stop_rgba(pattern, 1, 1, 0.3, 0, 1);
    for (auto _ : state) {
        cairo_set_source(cr, pattern);
        cairo_paint(cr);
        // The flush finishes pending drawing before the surface's pixel data is accessed.
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    cairo_pattern_destroy(pattern);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(ShadeLinearCairo)->Unit(benchmark::kMillisecond);

} // namespace
