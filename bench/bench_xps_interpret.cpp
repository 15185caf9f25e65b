// Interpreting a page of filled rectangle Paths onto a device that draws nothing, beside the cost of parsing
// the same page's XML. The interpreter's cost per element stays flat from 10^4 to 10^5 elements (no work that
// grows with the page), and interpreting a page costs a small multiple of parsing it. Items per second in
// both benchmarks count elements.
#include "BenchSupport.h"
#include "NullDrawingContext.h"
#include "XLimits.h"
#include "XMLNode.h"
#include "XPSRenderState.h"
#include "XZipArchive.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

const int64_t kLargest = kSmokeRun ? 10000 : 100000; // the smoke run takes only the smallest size

std::string Page(int64_t count)
{
    std::string xml = "<FixedPage Width=\"816\" Height=\"1056\">";
    xml.reserve(static_cast<size_t>(count) * 80 + 64);
    for (int64_t i = 0; i < count; ++i) {
        const int x = static_cast<int>(i % 800);
        const int y = static_cast<int>((i / 800) % 1000);
        xml += "<Path Data=\"M" + std::to_string(x) + "," + std::to_string(y) + " h8 v8 h-8 Z\" Fill=\"#FF336699\"/>";
    }
    return xml + "</FixedPage>";
}

void BM_InterpretPage(benchmark::State& state)
{
    const std::string xml = Page(state.range(0));
    XMLNode tree;
    XMLNode::Parse(&tree, xml.c_str(), xml.size());
    XZipArchive archive;
    NullDrawingContext device;
    const XRect area{0, 0, 816, 1056};
    for (auto _ : state) {
        XPSRenderState render(&archive, nullptr, nullptr, nullptr, nullptr, nullptr);
        render.workBudget = UINT64_MAX;
        render.SetDrawingContext(&device);
        for (const XMLNode* child = tree.firstChild->firstChild; child; child = child->nextSibling)
            RunPageElement(&render, nullptr, child, area, "/", XMatrix::Identity());
        benchmark::DoNotOptimize(render.currentAlpha);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InterpretPage)->RangeMultiplier(10)->Range(10000, kLargest)->Unit(benchmark::kMillisecond);

void BM_ParsePage(benchmark::State& state)
{
    const std::string xml = Page(state.range(0));
    for (auto _ : state) {
        auto tree = std::make_unique<XMLNode>();
        XMLNode::Parse(tree.get(), xml.c_str(), xml.size());
        benchmark::DoNotOptimize(tree->firstChild);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParsePage)->RangeMultiplier(10)->Range(10000, kLargest)->Unit(benchmark::kMillisecond);

} // namespace
