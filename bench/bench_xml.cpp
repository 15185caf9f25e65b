// XML parsing cost per element for wide and deep documents. Parsing is one pass and each append is O(1),
// and freeing walks the tree in loops, so the cost per element stays flat from 10^4 to 10^6 elements
// whether they are siblings or nested.
#include "BenchSupport.h"
#include "XMLNode.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

[[maybe_unused]] const bool kWarmHeap = KeepFreedMemoryMapped();

// Only the smallest size in a smoke run.
const int64_t kLargest = kSmokeRun ? 10000 : 1000000;

std::string Siblings(size_t count)
{
    std::string xml = "<r>";
    xml.reserve(count * 12 + 8);
    for (size_t i = 0; i < count; ++i)
        xml += "<b x='1'/>";
    return xml + "</r>";
}

std::string Nested(size_t count)
{
    std::string xml;
    xml.reserve(count * 14);
    for (size_t i = 0; i < count; ++i)
        xml += "<b x='1'>";
    for (size_t i = 0; i < count; ++i)
        xml += "</b>";
    return xml;
}

void SetPerElement(benchmark::State& state, size_t count)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
    state.counters["per_element"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One untimed parse first: the figures are for a warm process, not for the kernel's first touch of fresh
// pages, which costs the same per page whatever takes them (see BM_AllocationFloor).
void WarmUp(const std::string& xml)
{
    XMLNode container;
    XMLNode::Parse(&container, xml.c_str(), xml.size());
}

// Parse and free together: the whole life of a parsed part.
void ParseAndFree(benchmark::State& state, const std::string& xml, size_t count)
{
    WarmUp(xml);
    for (auto _ : state) {
        auto container = std::make_unique<XMLNode>();
        XMLNode::Parse(container.get(), xml.c_str(), xml.size());
        benchmark::DoNotOptimize(container->firstChild);
        container.reset();
    }
    SetPerElement(state, count);
}

// Parse alone, the tree freed outside the timing.
void ParseOnly(benchmark::State& state, const std::string& xml, size_t count)
{
    WarmUp(xml);
    for (auto _ : state) {
        auto container = std::make_unique<XMLNode>();
        XMLNode::Parse(container.get(), xml.c_str(), xml.size());
        benchmark::DoNotOptimize(container->firstChild);
        state.PauseTiming();
        container.reset();
        state.ResumeTiming();
    }
    SetPerElement(state, count);
}

void BM_XmlSiblings(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    ParseAndFree(state, Siblings(count), count);
}

void BM_XmlNested(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    ParseAndFree(state, Nested(count), count);
}

void BM_XmlSiblingsParseOnly(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    ParseOnly(state, Siblings(count), count);
}

void BM_XmlNestedParseOnly(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    ParseOnly(state, Nested(count), count);
}

// For comparison: one heap block of an element's size and one of an attribute's per element, chained, then
// freed in order. Its cost per element grows from 10^4 to 10^6 as the working set leaves the caches; the
// parser takes its elements from large blocks filled in order and stays flat.
void BM_AllocationFloor(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    WarmUp(Siblings(count));
    for (auto _ : state) {
        auto* head = new XMLNode;
        XMLNode* last = head;
        for (size_t i = 1; i < count; ++i) {
            auto* node = new XMLNode;
            node->attributes = new XMLAttribute;
            last->nextSibling = node;
            last = node;
        }
        benchmark::DoNotOptimize(head);
        delete head; // frees the chain in a loop
    }
    SetPerElement(state, count);
}

} // namespace

BENCHMARK(BM_AllocationFloor)->RangeMultiplier(10)->Range(10000, kLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlSiblings)->RangeMultiplier(10)->Range(10000, kLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlNested)->RangeMultiplier(10)->Range(10000, kLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlSiblingsParseOnly)->RangeMultiplier(10)->Range(10000, kLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlNestedParseOnly)->RangeMultiplier(10)->Range(10000, kLargest)->Unit(benchmark::kMillisecond);
