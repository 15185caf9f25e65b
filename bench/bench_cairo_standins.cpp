// cairo's PDF writer on four kinds of page, with whatever stand-ins VELLUMAX_CAIRO_STANDINS leaves on
// (platform/PlatformPdfSurface.h): many small paths, text, twenty small images, one large image. bench/
// compare-standins runs it twice, stand-ins on and off, and prints the gain per kind. The heap keeps glibc's
// own settings here (no KeepFreedMemoryMapped), as in the engine's image, text and mixed-files jobs.
#include "BenchSupport.h"
#include "PlatformPdfSurface.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// cairo's write callback: adds each chunk's length to the counter behind closure and discards the
// data; returning success lets cairo keep writing.
cairo_status_t CountBytes(void* closure, const unsigned char*, unsigned int length)
{
    *static_cast<size_t*>(closure) += length;
    return CAIRO_STATUS_SUCCESS;
}

// One document of `pages` pages drawn by `draw`; its size is reported as bytes per iteration.
template <typename Draw>
void WriteDocument(benchmark::State& state, int pages, Draw draw)
{
    // Sum of every iteration's output, handed to SetBytesProcessed, which benchmark reports as a
    // rate.
    size_t total = 0;
    for (auto _ : state) {
        size_t bytes = 0;
        // Each iteration writes a whole new document into its own surface and byte counter.
        cairo_surface_t* surface = PlatformCreatePdfStreamSurface(CountBytes, &bytes, 612, 792);
        cairo_t* cr = cairo_create(surface);
        for (int page = 0; page < pages; ++page) {
            draw(cr, page);
            cairo_show_page(cr);
        }
        // The context goes first, then finish flushes the rest of the PDF through CountBytes;
        // write errors show in the status only after that, so the check comes before destroy.
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
            state.SkipWithError("cairo failed");
        cairo_surface_destroy(surface);
        total += bytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    // Records which of PlatformActiveStandIns' flags were on, so the outputs of two runs can be
    // told apart.
    state.counters["deflate"] = PlatformActiveStandIns().deflate;
    state.counters["numbers"] = PlatformActiveStandIns().numbers;
}

// A photograph's worth of samples: smooth gradients with a little noise.
cairo_surface_t* PhotoLike(int width, int height, uint32_t seed)
{
    // RGB24 keeps 32 bits per pixel with the top byte unused; rows are found by stride, which may
    // exceed width times 4.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    uint8_t* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < width; ++x) {
            // Noise 0..5 added to each channel; red rises across the width and green down the
            // height (x = 239 of 240 gives 239 * 255 / 240 = 253), and the & 0xFF wraps sums past
            // 255.
            const uint32_t noise = random() % 6;
            const uint32_t r = (uint32_t(x) * 255 / uint32_t(width) + noise) & 0xFF;
            const uint32_t g = (uint32_t(y) * 255 / uint32_t(height) + noise) & 0xFF;
            // seed * 30 shifts blue, so each of the twenty seeds gives a different image.
            const uint32_t b = ((uint32_t(x + y) / 7 + seed * 30) + noise) & 0xFF;
            row[x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
    // The samples were written directly, so cairo must be told before it reads the surface.
    cairo_surface_mark_dirty(image);
    return image;
}

void BM_Paths(benchmark::State& state)
{
    const int pages = kSmokeRun ? 1 : 10;
    WriteDocument(state, pages, [](cairo_t* cr, int page) {
        // Seeding with the page number draws the same shapes for a page in every iteration and
        // every run, and different shapes on each page.
        std::mt19937 random(static_cast<uint32_t>(page));
        std::uniform_real_distribution<double> at(0, 600), step(-12, 12), shade(0, 1);
        // 3000 closed shapes of four curves each per page; every third is stroked with a width of
        // 0.25 to 1.25, the rest filled, each in its own colour.
        for (int i = 0; i < 3000; ++i) {
            cairo_move_to(cr, at(random), at(random));
            for (int k = 0; k < 4; ++k)
                cairo_rel_curve_to(
                    cr, step(random), step(random), step(random), step(random), step(random), step(random));
            cairo_close_path(cr);
            cairo_set_source_rgb(cr, shade(random), shade(random), shade(random));
            if (i % 3 == 0) {
                cairo_set_line_width(cr, 0.25 + shade(random));
                cairo_stroke(cr);
            } else {
                cairo_fill(cr);
            }
        }
    });
}

void BM_Text(benchmark::State& state)
{
    const int pages = kSmokeRun ? 1 : 10;
    WriteDocument(state, pages, [](cairo_t* cr, int page) {
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 9.5);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.15);
        char line[128];
        // 70 lines, 10.75 apart from 40.5, each with its page, line and a changing number, so no
        // two lines are the same.
        for (int i = 0; i < 70; ++i) {
            std::snprintf(line, sizeof line,
                "Page %d, line %d: the quick brown fox jumps over the lazy dog, 0123456789 (%.3f).", page + 1, i + 1,
                (page * 70 + i) * 0.125);
            cairo_move_to(cr, 36.25, 40.5 + i * 10.75);
            cairo_show_text(cr, line);
        }
    });
}

void BM_Images(benchmark::State& state)
{
    const int pages = kSmokeRun ? 1 : 4;
    std::vector<cairo_surface_t*> images;
    // The twenty images are made before timing and freed after it, so only the PDF writing is
    // measured.
    for (uint32_t i = 0; i < 20; ++i)
        images.push_back(PhotoLike(240, 180, i));
    WriteDocument(state, pages, [&](cairo_t* cr, int) {
        for (size_t i = 0; i < images.size(); ++i) {
            cairo_save(cr);
            // A grid four images wide: column i % 4 at 145 apart, row i / 4 at 150 apart, so image
            // 7 goes to (455, 170); the half scale draws each at 120 by 90.
            cairo_translate(cr, 20 + double(i % 4) * 145, 20 + double(i / 4) * 150);
            cairo_scale(cr, 0.5, 0.5);
            cairo_set_source_surface(cr, images[i], 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    });
    for (cairo_surface_t* image : images)
        cairo_surface_destroy(image);
}

void BM_LargeImage(benchmark::State& state)
{
    // Smoke runs use a 400 by 300 image instead of 4000 by 3000.
    cairo_surface_t* image = kSmokeRun ? PhotoLike(400, 300, 1) : PhotoLike(4000, 3000, 1);
    // Scales the image to 600 units wide whatever its size: 4000 samples give 0.15.
    const double scale = 600.0 / cairo_image_surface_get_width(image);
    WriteDocument(state, 1, [&](cairo_t* cr, int) {
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
    });
    cairo_surface_destroy(image);
}

} // namespace

BENCHMARK(BM_Paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Images)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeImage)->Unit(benchmark::kMillisecond);
