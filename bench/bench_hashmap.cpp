// Hash map with the glyph cache's 24-byte keys at 10^5 entries: insert (with growth from a small table) and
// lookup, for comparison with later changes.
#include "XHashMap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// 24 bytes = 8 for the font value, 4 for the glyph, 4 for the subpixel and 8 for the size, as
// MakeKeys lays them out.
constexpr int kKeyLength = 24;

std::vector<uint8_t> MakeKeys(int n)
{
    // Shaped like glyph-cache keys: font pointer, glyph id, sub-pixel offsets and size.
    std::vector<uint8_t> keys(static_cast<size_t>(n) * kKeyLength);
    // Key i has font slot i%7 (seven values 64 apart), glyph i/7, subpixel i%4 and size 12 + i%3.
    // Since i = 7*glyph + i%7, no two keys are equal. For example, i=10 gives font offset 192,
    // glyph 1, subpixel 2 and size 13.
    for (int i = 0; i < n; ++i) {
        uint8_t* k = &keys[static_cast<size_t>(i) * kKeyLength];
        const uint64_t font = 0x7f00'1234'5600ull + static_cast<uint64_t>(i % 7) * 64;
        const int32_t glyph = i / 7;
        const int32_t subpixel = i % 4;
        const double size = 12.0 + (i % 3);
        std::memcpy(k, &font, 8);
        std::memcpy(k + 8, &glyph, 4);
        std::memcpy(k + 12, &subpixel, 4);
        std::memcpy(k + 16, &size, 8);
    }
    return keys;
}

// Every entry stores this variable's address; its content is never read.
char gValue;

void Insert(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<uint8_t> keys = MakeKeys(n);
    for (auto _ : state) {
        // A fresh map each iteration, so every pass includes the table's growth to n entries.
        XHashMap map;
        map.Init(509, kKeyLength, nullptr, 3);
        for (int i = 0; i < n; ++i)
            map.Insert(&keys[static_cast<size_t>(i) * kKeyLength], &gValue);
        benchmark::DoNotOptimize(map.count);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void Lookup(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<uint8_t> keys = MakeKeys(n);
    // Built once outside the timing; every key looked up was inserted, so each lookup is a hit.
    XHashMap map;
    map.Init(509, kKeyLength, nullptr, 3);
    for (int i = 0; i < n; ++i)
        map.Insert(&keys[static_cast<size_t>(i) * kKeyLength], &gValue);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            benchmark::DoNotOptimize(map.Lookup(&keys[static_cast<size_t>(i) * kKeyLength]));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

// Both run at n = 100,000 keys.
BENCHMARK(Insert)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Lookup)->Arg(100000)->Unit(benchmark::kMillisecond);
