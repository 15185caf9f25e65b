// The raster road as xpsconvert --kind pages-png runs it, inside one process: every page of a corpus file drawn
// once at 96 dpi into the map of the page before (RenderToPixmap) and written as PNG (XPixelMap::WritePNG) to
// /dev/null, the document opened afresh for each pass. Counters: seconds per page, and the process's peak RSS
// in KiB after the pass, which must not grow from pass to pass (each pass draws the same pages: memory kept per
// page would show as growth). bench/compare-xps-roads times the same road against xpstopng. A smoke run takes
// one small file.
#include "BenchSupport.h"

#include "xps/XPSPagesToJPEG.h"

#include "XFontLibrarySlot.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kCorpus = VELLUMAX_CORPUS_DIR;

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One pass: every page of `file`; the pages drawn.
int64_t RasterPass(const std::filesystem::path& file, FILE* sink)
{
    XPSDocument document;
    if (!document.Open(file))
        return -1;
    document.SetResolution(96);
    XFontLibrarySlot slot;
    XPSLinkTarget* cursor = document.linkTargets.get();
    XPixelMapRef kept;
    int64_t pages = 0;
    for (int32_t i = 0; i < document.pageCount; ++i) {
        XPSPage* page = document.PageAt(i);
        page->Load();
        document.currentPage = page;
        kept = RenderToPixmap(page, &document.fontCache, nullptr, &slot.library, &document, &cursor, 0, 0, 1, false,
            nullptr, true, std::move(kept));
        kept->WritePNG(sink, 0);
        ++pages;
    }
    return pages;
}

void BM_RasterRoadPages(benchmark::State& state, const std::filesystem::path& file)
{
    FILE* sink = std::fopen("/dev/null", "wb");
    if (!sink) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    int64_t pages = 0;
    long firstPeak = 0;
    for (auto _ : state) {
        const int64_t drawn = RasterPass(file, sink);
        if (drawn < 0) {
            state.SkipWithError("the file does not open");
            break;
        }
        pages += drawn;
        if (firstPeak == 0)
            firstPeak = PeakRssKiB();
    }
    std::fclose(sink);
    if (pages > 0) {
        state.counters["s_per_page"] =
            benchmark::Counter(double(pages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["peak_kib_first_pass"] = double(firstPeak);
        state.counters["peak_kib_last_pass"] = double(PeakRssKiB());
    }
}

const bool kRegistered = [] {
    const std::vector<std::string> files = kSmokeRun
        ? std::vector<std::string>{"asposepage-java-horizontalgradient.xps"}
        : std::vector<std::string>{"asposepage-sample3-33pages.xps", "asposepage-crosspkg-input1-presentation.xps",
              "asposewords-odf-text-reference-18pages.xps", "asposepage-printtickets-input2-13pages.xps",
              "wpfsamples-officeinhealthcare.xps"};
    for (const std::string& name : files) {
        const std::filesystem::path file = kCorpus / name;
        if (std::filesystem::exists(file))
            benchmark::RegisterBenchmark(("BM_RasterRoadPages/" + name).c_str(), BM_RasterRoadPages, file)
                ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
