#include "PlatformKeptBlocks.h"
#include "PlatformKeptMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <vector>

namespace {

std::vector<void*> g_Released;

void Record(void* block)
{
    g_Released.push_back(block);
}

} // namespace

// A request takes the smallest kept block of at least its size and at most twice it; the oldest blocks make
// room for newer ones within both bounds; a block above the byte bound, and everything at the end, goes back.
TEST(PlatformKeptBlocks, BestFitWithinBoundsOldestLetGo)
{
    g_Released.clear();
    int a = 0, b = 0, c = 0, d = 0, e = 0;
    PlatformKeptBlocks kept(3, 1000);
    kept.Keep(&a, 400, Record);
    kept.Keep(&b, 200, Record);
    kept.Keep(&c, 300, Record);
    EXPECT_EQ(kept.Bytes(), 900u);
    EXPECT_TRUE(g_Released.empty());
    EXPECT_EQ(kept.Take(500), nullptr); // nothing that large
    EXPECT_EQ(kept.Take(99), nullptr); // 200 is over twice that
    EXPECT_EQ(kept.Take(150), &b); // the smallest of 200 and 300 (400 is over twice)
    EXPECT_EQ(kept.Bytes(), 700u);
    // Over the byte bound: the oldest (a, 400) goes for the new 500; over the count: the oldest again.
    kept.Keep(&d, 500, Record);
    EXPECT_EQ(g_Released, std::vector<void*>{&a});
    kept.Keep(&b, 100, Record);
    kept.Keep(&e, 50, Record);
    EXPECT_EQ(g_Released, (std::vector<void*>{&a, &c}));
    EXPECT_EQ(kept.Bytes(), 650u);
    // A block above the whole bound is not kept.
    int big = 0;
    kept.Keep(&big, 1001, Record);
    EXPECT_EQ(g_Released.back(), &big);
    // Of equal blocks the most recently kept is taken.
    int f = 0;
    kept.Keep(&f, 100, Record);
    EXPECT_EQ(kept.Take(100), &f);
    kept.ReleaseAll();
    EXPECT_EQ(kept.Bytes(), 0u);
    EXPECT_EQ(g_Released.size(), 6u);
    EXPECT_EQ(kept.Take(1), nullptr);
}

// A buffer that may grow takes the smallest block that holds it, however much larger, with its capacity.
TEST(PlatformKeptBlocks, AnyFitTakesTheSmallestThatHolds)
{
    g_Released.clear();
    int a = 0, b = 0, c = 0;
    PlatformKeptBlocks kept(4, 10000);
    kept.Keep(&a, 4000, Record);
    kept.Keep(&b, 1000, Record);
    kept.Keep(&c, 2500, Record);
    size_t capacity = 0;
    EXPECT_EQ(kept.TakeAnyFit(4001, &capacity), nullptr);
    EXPECT_EQ(kept.TakeAnyFit(10, &capacity), &b); // over twice the request: still taken
    EXPECT_EQ(capacity, 1000u);
    EXPECT_EQ(kept.TakeAnyFit(1001, &capacity), &c);
    EXPECT_EQ(capacity, 2500u);
    EXPECT_EQ(kept.Bytes(), 4000u);
    EXPECT_EQ(kept.TakeAnyFit(4000, &capacity), &a);
    EXPECT_EQ(kept.Bytes(), 0u);
    EXPECT_TRUE(g_Released.empty());
}

// Every list joins the registry when made and leaves it when destroyed; the registry's release empties every
// list, each block going to the release it was kept with, and the lists keep on working afterwards.
TEST(PlatformKeptBlocks, EveryListJoinsTheRegistry)
{
    static std::vector<void*> freed;
    freed.clear();
    const auto recordAndFree = [](void* block) {
        freed.push_back(block);
        std::free(block);
    };
    PlatformReleaseKeptMemory(); // what earlier tests left
    const size_t before = PlatformKeptMemoryBytes();
    EXPECT_EQ(before, 0u);
    void* a = std::malloc(64);
    void* b = std::malloc(64);
    int c = 0;
    {
        PlatformKeptBlocks first(4, 1000);
        PlatformKeptBlocks second(4, 1000);
        first.Keep(a, 300, recordAndFree);
        first.Keep(&c, 100, Record);
        second.Keep(b, 200, recordAndFree);
        EXPECT_EQ(PlatformKeptMemoryBytes(), 600u);
        g_Released.clear();
        PlatformReleaseKeptMemory();
        EXPECT_EQ(PlatformKeptMemoryBytes(), 0u);
        EXPECT_EQ(first.Bytes(), 0u);
        EXPECT_EQ(second.Bytes(), 0u);
        EXPECT_EQ(freed, (std::vector<void*>{a, b}));
        EXPECT_EQ(g_Released, std::vector<void*>{&c});
        first.Keep(&c, 100, Record);
        EXPECT_EQ(PlatformKeptMemoryBytes(), 100u);
        EXPECT_EQ(first.Take(100), &c);
    }
    // Destroyed lists have left: the registry neither counts nor reaches them.
    EXPECT_EQ(PlatformKeptMemoryBytes(), 0u);
    PlatformReleaseKeptMemory();
}
