// Whole pages of the corpus through the raster road (RenderToPixmap at 96 dpi, the software rasteriser) beside
// the PDF road's interpreter drawing the same pages through XCairoDrawingContext onto a cairo ARGB32 image
// surface of the same size. Each road has its own XPSDocument (the cairo one with imagesBlueFirst set, as its
// driver sets it); one iteration renders every page of the file. At exit the program prints, per file, the
// raster road's time over cairo's. Target: the total at most 1.5 times cairo's. A smoke run takes one
// small file.
#include "BenchSupport.h"

#include "xps/XPSPagesToJPEG.h"

#include "cairo/XCairoDrawingContext.h"

#include "XFont.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kCorpus = VELLUMAX_CORPUS_DIR;

// Seconds per iteration of each road, by file, printed as ratios when the program ends.
struct Figures {
    std::map<std::string, double> raster;
    std::map<std::string, double> cairo;
    ~Figures()
    {
        if (raster.empty())
            return;
        double rasterTotal = 0, cairoTotal = 0;
        std::printf("\n%-52s %10s %10s %6s\n", "file", "raster s", "cairo s", "ratio");
        for (const auto& [file, seconds] : raster) {
            const auto other = cairo.find(file);
            if (other == cairo.end() || other->second <= 0)
                continue;
            rasterTotal += seconds;
            cairoTotal += other->second;
            std::printf("%-52s %10.4f %10.4f %6.2f\n", file.c_str(), seconds, other->second, seconds / other->second);
        }
        if (cairoTotal > 0)
            std::printf("%-52s %10.4f %10.4f %6.2f\n", "total", rasterTotal, cairoTotal, rasterTotal / cairoTotal);
    }
};
Figures g_Figures;

struct LibrarySlot {
    XFontLibrary* library = nullptr;
    ~LibrarySlot()
    {
        if (library)
            XFontLibrary::Release(library);
    }
};

void RenderRaster(XPSDocument& document)
{
    LibrarySlot slot;
    for (int32_t i = 0; i < document.pageCount; ++i) {
        XPSPage* page = document.PageAt(i);
        page->Load();
        document.currentPage = page;
        XPSLinkTarget* cursor = nullptr;
        const XPixelMapRef map =
            RenderToPixmap(page, &document.fontCache, nullptr, &slot.library, &document, &cursor, 0, 0, 1, false);
        benchmark::DoNotOptimize(map->samples);
    }
}

void RenderCairo(XPSDocument& document)
{
    LibrarySlot slot;
    for (int32_t i = 0; i < document.pageCount; ++i) {
        XPSPage* page = document.PageAt(i);
        page->Load();
        const int width = std::max(1, page->width), height = std::max(1, page->height);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        {
            XCairoDrawingContext context(cr, surface);
            page->Render(&context, &document.fontCache, nullptr, &slot.library, &document, nullptr);
        }
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

// Each document is opened once, on its first benchmark run, and lives until the program ends, so that the
// runs time the drawing and not the opening.
XPSDocument& KeptDocument(const std::filesystem::path& file, bool raster)
{
    static std::map<std::pair<std::string, bool>, std::unique_ptr<XPSDocument>> documents;
    std::unique_ptr<XPSDocument>& document = documents[{file.string(), raster}];
    if (!document)
        document = std::make_unique<XPSDocument>();
    return *document;
}

void Run(benchmark::State& state, const std::filesystem::path& file, bool raster)
{
    XPSDocument& document = KeptDocument(file, raster);
    if (document.pageCount == 0 && !document.Open(file)) {
        state.SkipWithError("the file does not open");
        return;
    }
    document.SetResolution(96);
    document.imagesBlueFirst = !raster;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (raster)
            RenderRaster(document);
        else
            RenderCairo(document);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const std::string name = file.filename().string();
    (raster ? g_Figures.raster : g_Figures.cairo)[name] = seconds / double(std::max<int64_t>(1, state.iterations()));
}

std::vector<std::filesystem::path> Files()
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus, ec)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".xps" || ext == ".oxps"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (kSmokeRun) {
        const std::filesystem::path small = kCorpus / "asposepage-java-horizontalgradient.xps";
        files.assign(1, small);
    }
    return files;
}

const bool g_Registered = [] {
    for (const std::filesystem::path& file : Files()) {
        const std::string name = file.filename().string();
        benchmark::RegisterBenchmark(("Raster/" + name).c_str(), [file](benchmark::State& s) {
            Run(s, file, true);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Cairo/" + name).c_str(), [file](benchmark::State& s) {
            Run(s, file, false);
        })->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
