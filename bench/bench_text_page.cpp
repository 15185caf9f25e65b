// Laying out and serialising a text page (PostProcess, then CopyText as UTF-8 and as UTF-16) on generated
// pages of 10^3, 10^4 and 10^5 characters: lines of 80 characters with an accent pair, a Hebrew word and an
// overprinted word now and then. Every pass is linear in the characters and the duplicate search is bounded
// by the line, so ten times the characters should cost at most fifteen times the time.
// The hostile lines (10^6 letters on one line, 5 x 10^5 accent pairs) show the page work budget at work.
#include "BenchSupport.h"
#include "XTextBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

const bool kSmall = kSmokeRun; // only the smaller sizes in a smoke run
const int64_t kHostileLine = kSmall ? 10000 : 1000000;
const int64_t kHostilePairs = kSmall ? 5000 : 500000;

// The thread's CPU time (user and system, page faults included): the machines these figures come from are
// shared, and wall time there mostly measures how often the scheduler takes the processor away.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Freed memory stays mapped for the whole run. Each iteration builds and frees a page; without this the small
// pages are served from memory malloc kept while the larger ones get freshly mapped memory, and on the
// virtual machines these figures come from a first-touch page fault costs some 15 microseconds, which would
// swamp the text code being measured.
[[maybe_unused]] const bool kMemoryKept = KeepFreedMemoryMapped();

void LayOutAndSerialise(benchmark::State& state, const std::function<std::unique_ptr<XTextPage>()>& make)
{
    int64_t characters = 0;
    for (auto _ : state) {
        std::unique_ptr<XTextPage> page = make();
        characters = page->CharacterCount();
        const double start = ThreadSeconds();
        page->PostProcess();
        XBuffer* utf8 = page->CopyText(false);
        XBuffer* utf16 = page->CopyText(true);
        const double end = ThreadSeconds();
        benchmark::DoNotOptimize(utf8);
        benchmark::DoNotOptimize(utf16);
        if (utf8 != nullptr)
            utf8->Release();
        if (utf16 != nullptr)
            utf16->Release();
        state.SetIterationTime(end - start);
    }
    state.SetItemsProcessed(state.iterations() * characters);
    state.counters["characters"] = static_cast<double>(characters);
}

void BM_ProsePage(benchmark::State& state)
{
    XTextStyleList styles;
    XTextStyle* style = styles.Find(nullptr, 10, 0, 0);
    LayOutAndSerialise(state, [&] { return XTextBuilder::ProsePage(state.range(0), style); });
}
BENCHMARK(BM_ProsePage)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_OneLetterLine(benchmark::State& state)
{
    // Stderr carries the budget message once per page; keep it out of the figures.
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    LayOutAndSerialise(state, [&] {
        XTextPageBuilder b;
        for (int64_t i = 0; i < state.range(0); ++i)
            b.Char('l', XRect{i * 10.0, 0, i * 10.0 + 6, 10});
        b.EndLine();
        return std::move(b.page);
    });
}
BENCHMARK(BM_OneLetterLine)->Arg(kHostileLine / 10)->Arg(kHostileLine)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AccentPairs(benchmark::State& state)
{
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    LayOutAndSerialise(state, [&] {
        XTextPageBuilder b;
        for (int64_t i = 0; i < state.range(0); ++i) {
            b.Char(0xB4, XRect{i * 10.0, -8, i * 10.0 + 6, -2});
            b.Char('e', XRect{i * 10.0, 0, i * 10.0 + 6, 10});
        }
        b.EndLine();
        return std::move(b.page);
    });
}
BENCHMARK(BM_AccentPairs)->Arg(kHostilePairs / 10)->Arg(kHostilePairs)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
