// Adding documents: 1000 one-page packages through the real add batch (walk, probe, insertion, with a main
// thread that runs every task at once) against a bare loop of probes over the same files; the batch should
// cost at most 1.2 times the loop. Sorting by "FilePath": 10^5 rows against 10^4 (at most 15 times).
#include "BenchSupport.h"
#include "TempDir.h"
#include "XpsBuilder.h"

#include "core/AppDelegate.h"
#include "core/DocumentList.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs at static initialisation, before any benchmark, as KeepFreedMemoryMapped asks; the flag
// itself is never read.
[[maybe_unused]] const bool kWarmHeap = KeepFreedMemoryMapped();

// Smoke runs use 50 files, keeping the run short.
const int kDocuments = kSmokeRun ? 50 : 1000;

// Runs every task inline on the calling thread, so work the batch hands to the main thread is done
// before the call that hands it over returns.
class ImmediateMainThread final : public MainThread {
public:
    void InvokeAndWait(std::function<void()> task) override { task(); }
    void Post(std::function<void()> task) override { task(); }
    bool IsMainThread() const override { return true; }
};

// Ignores every view call and answers 1 to every alert, so no step of the batch waits on a user.
class SilentView final : public AppView {
public:
    void StartAddSpinning() override {}
    void StopAddSpinning() override {}
    void ResetUIControls() override {}
    void RowsInserted(long, long) override {}
    void ReloadTable() override {}
    void SelectRows(long, long) override {}
    void ClearSortIndicator() override {}
    void BeginProgressSheet(long, bool) override {}
    void ProgressChanged(const ProgressModel&) override {}
    void EndProgressSheet() override {}
    int ShowCustomAlertSheet(
        const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) override
    {
        return 1;
    }
    void OpenURL(const fs::path&) override {}
    void RevealFile(const fs::path&) override {}
    void DragOutReady(int, const std::vector<fs::path>&) override {}
};

// The files are written once per process, on the first call; every later call and every benchmark
// reuses the same directory.
const TempDir& Fixtures()
{
    static TempDir dir;
    static const bool made = [] {
        const std::string bytes = XpsBuilder::SampleOnePage(XpsBuilder::Flavor::XPS).bytes();
        for (int i = 0; i < kDocuments; ++i) {
            dir.WriteFile("doc" + std::to_string(i) + ".xps", bytes);
        }
        return true;
    }();
    (void)made;
    return dir;
}

void BM_AddBatch(benchmark::State& state)
{
    const fs::path folder = Fixtures().path();
    // A fresh app, main thread and view each iteration, so every iteration adds all kDocuments
    // into an empty list.
    for (auto _ : state) {
        ImmediateMainThread mainThread;
        SilentView view;
        AppDelegate app(mainThread, view);
        app.AddUrlsIntoImageListView({folder}, false, true, std::nullopt);
        // A short count means a probe or insertion failed, and the timing would not be comparable.
        if (app.numberOfRowsInTableView() != kDocuments) {
            state.SkipWithError("not every document was added");
        }
        bool idle = false;
        // Shutdown begins while app is still in scope, before it is destroyed at the end of the
        // iteration.
        app.BeginShutdown([&] { idle = true; });
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_AddBatch)->Unit(benchmark::kMillisecond);

void BM_ProbeLoop(benchmark::State& state)
{
    const fs::path folder = Fixtures().path();
    // The probe is made once, outside the loop, so only the probing itself is timed.
    std::unique_ptr<DocumentProbe> probe = MakeXPSDocumentProbe();
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < kDocuments; ++i) {
            // The same names that Fixtures wrote, so both benchmarks read the same files.
            found += probe->Probe(folder / ("doc" + std::to_string(i) + ".xps")).has_value() ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_ProbeLoop)->Unit(benchmark::kMillisecond);

void BM_SortByFilePath(benchmark::State& state)
{
    const int64_t rows = state.range(0);
    DocumentList list;
    for (int64_t i = 0; i < rows; ++i) {
        DocumentItem item;
        // Rows spread over 97 folders with page numbers scattered so insertion order is not sorted
        // order: with 10000 rows, i = 2 gives folder 2 and page 15838 mod 10000 = 5838.
        item.filePath =
            "/documents/folder " + std::to_string(i % 97) + "/Page " + std::to_string((i * 7919) % rows) + ".xps";
        list.Insert(std::move(item), static_cast<long>(i));
    }
    bool byWidth = true;
    bool ascending = true;
    for (auto _ : state) {
        list.Sort("FilePath", ascending, byWidth, "");
        // Alternating the direction makes each sort start from the reverse of the previous order
        // rather than from an already sorted list.
        ascending = !ascending;
    }
    state.SetComplexityN(rows);
}
// In smoke runs both arguments are 10000, so the large case is run at the small size.
BENCHMARK(BM_SortByFilePath)->Arg(10000)->Arg(kSmokeRun ? 10000 : 100000)->Unit(benchmark::kMillisecond);

} // namespace
