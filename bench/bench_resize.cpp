// Image to image with resizing: ConvertImageWithOptions fitting a 6000 x 4000 JPEG into 800 x 800 and writing a
// JPEG at 0.8, against the same three steps done bare: libjpeg-turbo decoding, one cairo scale with
// CAIRO_FILTER_GOOD and libjpeg-turbo encoding into memory. Target: ours at most 1.3 x bare.
#include "BenchSupport.h"
#include "ImageWriters.h"
#include "TempDir.h"

#include "engine/images/ImageConversion.h"

#include <benchmark/benchmark.h>

#include <cairo.h>
#include <cstdio>
#include <filesystem>
#include <jpeglib.h>
#include <vector>

namespace {

// In a smoke run a tenth of the size.
const int kWidth = kSmokeRun ? 600 : 6000;
// 6000 x 4000 normally, 600 x 400 in a smoke run; the box is 800 or 80.
const int kHeight = kSmokeRun ? 400 : 4000;
const int kBox = kSmokeRun ? 80 : 800;

// The bytes are kept in memory so that Bare decodes without reading a file, while Ours reads the
// JPEG from the path.
struct Source {
    TempDir dir;
    std::filesystem::path jpeg;
    std::string bytes;
};

// A photograph-like source: smooth gradients with some texture, JPEG at 90.
const Source& TheSource()
{
    // Built once, on the first call from either benchmark, so encoding the source is never timed.
    static const Source* source = [] {
        auto* s = new Source;
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = rgb.data() + (size_t(y) * kWidth + x) * 3;
                // Red rises across the width, for example x = 3000 of 6000 gives 3000 * 255 / 6000
                // = 127; green rises down the height in the same way.
                p[0] = uint8_t(x * 255 / kWidth);
                p[1] = uint8_t(y * 255 / kHeight);
                // The XOR of x / 7 and y / 5, masked to 0 to 63, then raised by 96, gives blue
                // from 96 to 159; for example x = 14, y = 5 gives (2 ^ 1) & 63 = 3, so 99.
                p[2] = uint8_t(((x / 7) ^ (y / 5)) & 63) + 96;
            }
        JpegSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.quality = 90;
        spec.densityUnit = 1;
        spec.xDensity = spec.yDensity = 300;
        s->bytes = WriteJpeg(spec, rgb);
        s->jpeg = s->dir.WriteFile("source.jpg", s->bytes);
        return s;
    }();
    return *source;
}

void Ours(benchmark::State& state)
{
    const Source& source = TheSource();
    // The same output file is written again each iteration.
    const std::filesystem::path out = source.dir / "ours.jpg";
    for (auto _ : state) {
        ImageConversion conversion;
        conversion.sourceURL = source.jpeg;
        conversion.destinationURL = out;
        conversion.options.imageType = ImageFormatJPEG;
        conversion.options.quality = 0.8;
        conversion.resizeOptions.flags = {1, 1, 0, 0};
        conversion.resizeOptions.unit = ResizeUnitPixels;
        conversion.resizeOptions.fitMode = 2;
        conversion.resizeOptions.width = conversion.resizeOptions.height = kBox;
        if (!ConvertImageWithOptions(&conversion))
            state.SkipWithError("the conversion failed");
    }
}

void Bare(benchmark::State& state)
{
    const Source& source = TheSource();
    for (auto _ : state) {
        // Decode into cairo's layout.
        jpeg_decompress_struct in;
        jpeg_error_mgr inErrors;
        in.err = jpeg_std_error(&inErrors);
        jpeg_create_decompress(&in);
        // The decoder reads the in-memory copy of the source, so no file reading is timed here.
        jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(source.bytes.data()), source.bytes.size());
        jpeg_read_header(&in, TRUE);
        // BGRX gives 4 bytes a pixel in the order cairo's RGB24 stores them on a little-endian
        // machine, so scanlines go straight into the surface.
        in.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&in);
        cairo_surface_t* big =
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(in.output_width), int(in.output_height));
        unsigned char* data = cairo_image_surface_get_data(big);
        const int stride = cairo_image_surface_get_stride(big);
        while (in.output_scanline < in.output_height) {
            // Each scanline is decoded at its row in the surface, at cairo's stride, so no copy
            // follows.
            JSAMPROW row = data + size_t(in.output_scanline) * size_t(stride);
            jpeg_read_scanlines(&in, &row, 1);
        }
        jpeg_finish_decompress(&in);
        jpeg_destroy_decompress(&in);
        // The surface's memory was written directly, so cairo is told before it reads it.
        cairo_surface_mark_dirty(big);

        // One scale with the good filter.
        const int w = kBox;
        // The height keeps the aspect ratio: 800 * 4000 / 6000 = 533 after integer division
        // (533.33 exactly); the width fills the box because the source is wider than tall.
        const int h = kBox * kHeight / kWidth;
        cairo_surface_t* small = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(small);
        // The scale maps the 6000-pixel source width onto 800, and 4000 onto 533.
        cairo_scale(cr, double(w) / kWidth, double(h) / kHeight);
        cairo_set_source_surface(cr, big, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        // PAD repeats the edge pixels, so the filter's samples beyond the source edge do not
        // darken the border.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(small);
        // The large surface is freed only after the paint has read it.
        cairo_surface_destroy(big);

        // Encode at 80.
        jpeg_compress_struct out;
        jpeg_error_mgr outErrors;
        out.err = jpeg_std_error(&outErrors);
        jpeg_create_compress(&out);
        unsigned char* bytes = nullptr;
        unsigned long size = 0;
        // jpeg_mem_dest allocates the output buffer and sets its size; it is released with
        // std::free below.
        jpeg_mem_dest(&out, &bytes, &size);
        out.image_width = JDIMENSION(w);
        out.image_height = JDIMENSION(h);
        // The encoder takes the same 4-byte BGRX layout, so the rows of the small surface are
        // passed in unchanged.
        out.input_components = 4;
        out.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&out);
        // TRUE keeps the quantisation tables within baseline JPEG limits.
        jpeg_set_quality(&out, 80, TRUE);
        jpeg_start_compress(&out, TRUE);
        const unsigned char* pixels = cairo_image_surface_get_data(small);
        const int smallStride = cairo_image_surface_get_stride(small);
        while (out.next_scanline < out.image_height) {
            JSAMPROW row = const_cast<unsigned char*>(pixels) + size_t(out.next_scanline) * size_t(smallStride);
            jpeg_write_scanlines(&out, &row, 1);
        }
        jpeg_finish_compress(&out);
        jpeg_destroy_compress(&out);
        benchmark::DoNotOptimize(bytes);
        std::free(bytes);
        cairo_surface_destroy(small);
    }
}

} // namespace

// Both benchmarks report in milliseconds; the target compares Ours with Bare.
BENCHMARK(Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Bare)->Unit(benchmark::kMillisecond);
