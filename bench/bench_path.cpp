// Path building: appending arcs must stay linear in the path's length (the current point is kept, not
// found by walking the path), so the time per arc at 20,000 arcs stays within 1.5x of that at 200.
#include "XPath.h"

#include <benchmark/benchmark.h>

namespace {

void Arcs(XPath& path, int arcs)
{
    path.MoveTo(0, 0);
    for (int i = 0; i < arcs; ++i)
        path.ArcTo(0, 1, 50, 50, 0, (i & 1) ? 0 : 100, 0); // a half circle each, 180 LineTos
}

// One path reused across iterations, so that both sizes write into memory that is already mapped: this is
// the figure for the 1.5x bound (items/s is arcs per second).
void AppendArcs(benchmark::State& state)
{
    const int arcs = static_cast<int>(state.range(0));
    XPath path;
    // Grow and touch the cells outside the timing; the first passes over tens of megabytes of new memory
    // cost several times the steady state (page faults), which says nothing about the path code.
    for (int warm = 0; warm < 2; ++warm) {
        path.Reset();
        Arcs(path, arcs);
    }
    for (auto _ : state) {
        path.Reset();
        Arcs(path, arcs);
        benchmark::DoNotOptimize(path.cells);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * arcs);
}

void AppendLines(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    XPath path;
    for (auto _ : state) {
        path.Reset();
        path.MoveTo(0, 0);
        for (int i = 0; i < lines; ++i)
            path.LineTo(i, i & 1);
        benchmark::DoNotOptimize(path.cells);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

} // namespace

BENCHMARK(AppendArcs)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(AppendLines)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
