// Opening a package and building its outline, per page and per outline entry. The walk keeps pages and
// FixedDocuments in hash sets and the outline keeps its rightmost path, so the cost per page (with one
// LinkTarget each) and per entry stays flat from 10^4 to 10^5.
#include "BenchSupport.h"
#include "XMLNode.h"
#include "XMemoryStream.h"
#include "XPSDocument.h"
#include "XpsBuilder.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

[[maybe_unused]] const bool kWarmHeap = KeepFreedMemoryMapped();

// Only the smallest size in a smoke run.
const int64_t kLargest = kSmokeRun ? 10000 : 100000;

std::string FixedDocumentMarkup(int64_t pages)
{
    std::string markup = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
    for (int64_t i = 0; i < pages; ++i)
        markup += "<PageContent Source=\"Pages/" + std::to_string(i) +
            ".fpage\" Width=\"816\" Height=\"1056\">"
            "<PageContent.LinkTargets><LinkTarget Name=\"T" +
            std::to_string(i) + "\"/></PageContent.LinkTargets></PageContent>";
    return markup + "</FixedDocument>";
}

// A package of `pages` pages with one LinkTarget each and an outline of `entries` entries (levels 1 to 3
// in turn), stored so that the figures measure the walk rather than inflation.
const std::string& Package(int64_t pages, int64_t entries)
{
    static std::map<std::pair<int64_t, int64_t>, std::string> cache;
    auto found = cache.find({pages, entries});
    if (found != cache.end())
        return found->second;
    XpsBuilder builder;
    builder.DefaultOptions().method = 0;
    auto& document = builder.AddDocument();
    builder.AddPage(document); // one real page part; the others are never loaded
    builder.Override(document.name, FixedDocumentMarkup(pages));
    if (entries > 0) {
        document.structure = true;
        for (int64_t i = 0; i < entries; ++i)
            document.outline.push_back({std::to_string(1 + i % 3), "#T" + std::to_string(i % pages), "Entry"});
    }
    return cache[{pages, entries}] = builder.bytes();
}

void SetPer(benchmark::State& state, const char* name, int64_t count)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.counters[name] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_OpenPages(benchmark::State& state)
{
    const int64_t pages = state.range(0);
    const std::string& bytes = Package(pages, 0);
    for (auto _ : state) {
        XPSDocument document;
        bool opened =
            document.OpenStream(new XMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        if (!opened || document.pageCount != pages)
            state.SkipWithError("package did not open");
        benchmark::DoNotOptimize(document.linkTargets.get());
    }
    SetPer(state, "per_page", pages);
}

// The parse alone of the FixedDocument that BM_OpenPages walks: the floor under the walk's figures.
void BM_ParseFixedDocument(benchmark::State& state)
{
    const int64_t pages = state.range(0);
    const std::string markup = FixedDocumentMarkup(pages);
    for (auto _ : state) {
        XMLNode tree;
        XMLNode::Parse(&tree, markup.c_str(), markup.size());
        benchmark::DoNotOptimize(tree.firstChild);
    }
    SetPer(state, "per_page", pages);
}

void BM_LoadOutline(benchmark::State& state)
{
    const int64_t entries = state.range(0);
    const std::string& bytes = Package(1000, entries);
    XPSDocument document;
    if (!document.OpenStream(new XMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
        state.SkipWithError("package did not open");
        return;
    }
    for (auto _ : state) {
        document.LoadOutline(); // replaces (and frees) the previous outline
        benchmark::DoNotOptimize(document.outline.get());
    }
    SetPer(state, "per_entry", entries);
}

} // namespace

// 10^4 and 10^5, with two steps between them that show where the working set leaves the caches.
void OpenSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(10000);
    if (kLargest > 10000)
        b->Arg(20000)->Arg(40000)->Arg(kLargest);
}

BENCHMARK(BM_OpenPages)->Apply(OpenSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFixedDocument)->Apply(OpenSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOutline)->RangeMultiplier(10)->Range(10000, kLargest)->Unit(benchmark::kMillisecond);
