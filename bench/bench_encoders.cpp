// PNG and JPEG of a 1275 x 1650 page in cairo's layout (BGRA, premultiplied, opaque) through ImageIOEncode and
// through bare libpng / libjpeg-turbo writing the same rows. Target: ours at most 1.15 x bare per format.
#include "imageio/ImageBufferEncoder.h"

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <png.h>
#include <vector>

namespace {

constexpr int kWidth = 1275;
constexpr int kHeight = 1650;

// A page: white with bands of text-like strokes and a few colour fills.
const std::vector<uint8_t>& Page()
{
    // Built once, on first use: 1275 * 1650 * 4 bytes, all 255 to start, so every pixel begins
    // white with an opaque alpha byte.
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 4, 255);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* px = p.data() + (size_t(y) * kWidth + size_t(x)) * 4;
                // Text-like bands: rows with (y / 12) % 3 == 0 (12 of every 36) set 4 of each 11
                // diagonal positions to dark grey; only bytes 0 to 2 (B, G, R) change, and alpha
                // stays 255.
                if ((y / 12) % 3 == 0 && ((x * 7 + y * 3) % 11) < 4)
                    px[0] = px[1] = px[2] = 30;
                // A colour block at the bottom left: blue from x, green from y, red fixed at 180.
                if (y > 1200 && x < 600) {
                    px[0] = uint8_t(x / 3);
                    px[1] = uint8_t(y / 7);
                    px[2] = 180;
                }
            }
        return p;
    }();
    return page;
}

ImageIOBuffer PageBuffer()
{
    ImageIOBuffer b;
    b.pixels = Page().data();
    b.width = kWidth;
    b.height = kHeight;
    // The rows are packed, with no padding past width * 4.
    b.stride = size_t(kWidth) * 4;
    b.premultiplied = true;
    b.layout = ImageIOLayout::BGRA8;
    // The alpha bytes are all 255, so the page is opaque and the encoder may drop alpha.
    b.hasAlpha = false;
    b.xDPI = b.yDPI = 150;
    return b;
}

void Ours(benchmark::State& state, ImageIOFormat format)
{
    const ImageIOBuffer buffer = PageBuffer();
    ImageIOOptions options;
    // 0.8 matches the quality of 80 given to the bare JPEG writer.
    options.quality = 0.8;
    for (auto _ : state) {
        ImageIOResult result = ImageIOEncode(buffer, format, options);
        // Each failed iteration is marked, but the loop goes on.
        if (!result.ok())
            state.SkipWithError(result.message.c_str());
        benchmark::DoNotOptimize(result.bytes.data());
    }
}

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    // libpng's write callback: appends each chunk to the vector passed through png_set_write_fn.
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Output goes to memory, so there is nothing to flush.
void PngFlush(png_structp) {}

void BarePNG(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<uint8_t> out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng jumps back here on any error; the structs are freed and the benchmark stops.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            state.SkipWithError("libpng");
            break;
        }
        png_set_write_fn(png, &out, PngWrite, PngFlush);
        // Declares 8-bit RGB without alpha; png_set_bgr and the filler, set just below, let libpng
        // take the BGRA rows as they are, swapping the byte order and dropping the fourth byte
        // without a copy.
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
            PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
        for (int y = 0; y < kHeight; ++y)
            png_write_row(png, Page().data() + size_t(y) * kWidth * 4);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        benchmark::DoNotOptimize(out.data());
    }
}

void BareJPEG(benchmark::State& state)
{
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &out, &size);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 4;
        // libjpeg-turbo's BGRA input reads the rows as they are; it must be set before
        // jpeg_set_defaults, which chooses the output colour space from it.
        cinfo.in_color_space = JCS_EXT_BGRA;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 80, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            // JSAMPROW is not const, but libjpeg only reads the row.
            JSAMPROW row = const_cast<JSAMPROW>(Page().data() + size_t(cinfo.next_scanline) * kWidth * 4);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        benchmark::DoNotOptimize(out);
        // jpeg_mem_dest allocated the output, which the caller must free.
        std::free(out);
    }
}

} // namespace

BENCHMARK_CAPTURE(Ours, PNG, ImageIOFormat::PNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BarePNG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, JPEG, ImageIOFormat::JPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BareJPEG)->Unit(benchmark::kMillisecond);
