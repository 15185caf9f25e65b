// The software rasteriser against cairo's image back-end, the same XDrawingContext calls on both: each case runs
// once on XMDrawingContext over an RGBA pixel map (argument 0) and once on XCairoDrawingContext over an ARGB32
// image surface of the same size (argument 1); the ratio ours / cairo is the figure. Targets: the test scene at
// 1000 x 1000 at most 2x; 10^4 random triangles at most 2x; 10^4 polylines of width 3 with round joins at most
// 3x; a 4000 x 3000 image onto 1000 x 750 at most 2x; a 1000 x 1000 image turned by 10 degrees at most 2x;
// 5000 DejaVuSans glyphs reported.
#include "BenchSupport.h"
#include "LoadedFonts.h"
#include "RasterScene.h"
#include "XColorSpace.h"
#include "XImage.h"
#include "XPath.h"
#include "XPixelMap.h"
#include "XText.h"
#include "cairo/XCairoDrawingContext.h"
#include "raster/XMDrawingContext.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include "XFont.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

namespace {

const bool kKeepMemory = KeepFreedMemoryMapped();

// cairo's process-wide caches are given back at exit, so that the leak checker of the smoke run sees none.
struct CairoStaticData {
    ~CairoStaticData() { cairo_debug_reset_static_data(); }
} cairoStaticData;
const int kScale = kSmokeRun ? 10 : 1; // smaller work in a smoke run
const XMatrix kIdentity = XMatrix::Identity();

struct Fonts {
    Fonts() { dejavu = fonts.LoadFile(TestFonts::DejaVuSans()); }
    TestFonts::LoadedFonts fonts;
    XFont* dejavu;
};

Fonts& SharedFonts()
{
    static Fonts* f = new Fonts;
    return *f;
}

// Runs `draw` on the device the benchmark argument names, with a fresh page each iteration.
void Run(benchmark::State& state, int w, int h, const std::function<void(XDrawingContext*)>& draw)
{
    (void)kKeepMemory;
    const bool cairo = state.range(0) == 1;
    state.SetLabel(cairo ? "cairo" : "ours");
    if (!cairo) {
        const XIRect bounds{0, 0, w, h};
        XPixelMapRef target(XPixelMap::Create(GetDeviceRGB(), &bounds, nullptr));
        target->premultiplied = 1;
        for (auto _ : state) {
            target->Clear();
            std::unique_ptr<XMDrawingContext> dc = XMDrawingContext::Create(target.get());
            draw(dc.get());
            benchmark::DoNotOptimize(target->samples);
        }
        return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        {
            XCairoDrawingContext dc(cr, nullptr);
            draw(&dc);
            dc.EndTextRun();
        }
        cairo_surface_flush(surface);
        cairo_destroy(cr);
    }
    cairo_surface_destroy(surface);
}

void BM_Scene(benchmark::State& state)
{
    XFont* font = SharedFonts().dejavu;
    const int size = 1000 / kScale;
    Run(state, size, size, [&](XDrawingContext* dc) { RasterScene::Draw(dc, size / 400.0, font); });
}
BENCHMARK(BM_Scene)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Triangles(benchmark::State& state)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> coord(0, 1000);
    std::vector<XPath> paths(size_t(10000 / kScale));
    for (XPath& p : paths) {
        // One draw a statement: the order in which a call's arguments are evaluated is unspecified.
        double xy[6];
        for (double& v : xy)
            v = coord(rng);
        p.MoveTo(xy[0], xy[1]);
        p.LineTo(xy[2], xy[3]);
        p.LineTo(xy[4], xy[5]);
        p.ClosePath();
    }
    const double colour[3] = {0.2, 0.4, 0.6};
    Run(state, 1000, 1000, [&](XDrawingContext* dc) {
        for (const XPath& p : paths)
            dc->FillPath(&p, 0, &kIdentity, GetDeviceRGB(), colour, 0.5);
    });
}
BENCHMARK(BM_Triangles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Polylines(benchmark::State& state)
{
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> coord(0, 1000), step(-40, 40);
    std::vector<XPath> paths(size_t(10000 / kScale));
    for (XPath& p : paths) {
        double x = coord(rng), y = coord(rng);
        p.MoveTo(x, y);
        for (int i = 0; i < 4; ++i) {
            x += step(rng);
            y += step(rng);
            p.LineTo(x, y);
        }
    }
    XStrokeState pen;
    pen.lineWidth = 3;
    pen.lineJoin = XLineJoinRound;
    const double colour[3] = {0, 0, 0};
    Run(state, 1000, 1000, [&](XDrawingContext* dc) {
        for (const XPath& p : paths)
            dc->StrokePath(&p, &pen, &kIdentity, GetDeviceRGB(), colour, 1);
    });
}
BENCHMARK(BM_Polylines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

XXPSImage* MakeImage(int w, int h)
{
    XPixelMap* map = new XPixelMap;
    map->Init(GetDeviceRGB(), w, h, nullptr);
    std::mt19937 rng(3);
    for (size_t i = 0; i < map->SampleCount(); i += 4) {
        map->samples[i] = uint8_t(rng());
        map->samples[i + 1] = uint8_t(i / 4 % 251);
        map->samples[i + 2] = uint8_t(i / 4 % 241);
        map->samples[i + 3] = 255;
    }
    map->premultiplied = 1;
    map->interpolate = 1;
    auto* image = new XXPSImage(map);
    image->m_Width = w;
    image->m_Height = h;
    return image;
}

void BM_ImageReduced(benchmark::State& state)
{
    static XXPSImage* image = MakeImage(4000 / kScale, 3000 / kScale);
    const int w = 1000 / kScale, h = 750 / kScale;
    const XMatrix place{double(w), 0, 0, double(h), 0, 0};
    Run(state, w, h, [&](XDrawingContext* dc) { dc->FillImage(image, &place, 0, 1); });
}
BENCHMARK(BM_ImageReduced)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ImageTurned(benchmark::State& state)
{
    static XXPSImage* image = MakeImage(1000 / kScale, 1000 / kScale);
    const int size = 1000 / kScale;
    const double t = 10 * std::numbers::pi / 180, s = size * 0.8;
    const XMatrix place{s * std::cos(t), s * std::sin(t), -s * std::sin(t), s * std::cos(t), size * 0.2, size * 0.05};
    Run(state, size, size, [&](XDrawingContext* dc) { dc->FillImage(image, &place, 0, 1); });
}
BENCHMARK(BM_ImageTurned)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Glyphs(benchmark::State& state)
{
    XFont* font = SharedFonts().dejavu;
    XText run(font, XMatrix{12, 0, 0, -12, 0, 0}, kIdentity, 12, 0);
    const char* text = "The quick brown fox jumps over the lazy dog ";
    const int count = 5000 / kScale;
    for (int i = 0; i < count; ++i) {
        const char c = text[i % 44];
        run.AddGlyph(
            int32_t(FT_Get_Char_Index(font->face, FT_ULong(c))), c, 10 + (i % 100) * 9.7, 20 + (i / 100) * 15.3);
    }
    const double colour[3] = {0, 0, 0};
    Run(state, 1000, 800, [&](XDrawingContext* dc) { dc->FillText(&run, &kIdentity, GetDeviceRGB(), colour, 1); });
}
BENCHMARK(BM_Glyphs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
