#include "PlatformMemory.h"

#include "PlatformKeptBlocks.h"
#include "PlatformKeptMemory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

size_t MappingCount()
{
    std::ifstream maps("/proc/self/maps");
    size_t lines = 0;
    for (std::string line; std::getline(maps, line);)
        ++lines;
    return lines;
}

// Whether any byte of [address, address + bytes) is mapped in this process.
bool AnyPageMapped(const void* address, size_t bytes)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(address) / page * page;
    unsigned char resident = 0;
    for (uintptr_t at = first; at < reinterpret_cast<uintptr_t>(address) + bytes; at += page) {
        if (mincore(reinterpret_cast<void*>(at), page, &resident) == 0 || errno != ENOMEM)
            return true;
    }
    return false;
}

} // namespace

TEST(PlatformMemoryTest, BuffersOfEverySizeAreUsableAndZeroedWhenAsked)
{
    const size_t sizes[] = {
        0, 1, 1000, kPlatformLargeBuffer - 1, kPlatformLargeBuffer, (size_t(3) << 20) + 5, size_t(5) << 20};
    for (size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        for (bool zeroed : {true, false}) {
            auto* p = static_cast<uint8_t*>(PlatformAllocateBuffer(bytes, zeroed));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            if (zeroed) {
                size_t nonzero = 0;
                for (size_t i = 0; i < bytes; ++i)
                    nonzero += p[i] != 0;
                EXPECT_EQ(nonzero, 0u);
            }
            for (size_t i = 0; i < bytes; ++i)
                p[i] = static_cast<uint8_t>(i * 7);
            size_t wrong = 0;
            for (size_t i = 0; i < bytes; ++i)
                wrong += p[i] != static_cast<uint8_t>(i * 7);
            EXPECT_EQ(wrong, 0u);
            PlatformFreeBuffer(p);
        }
    }
    PlatformFreeBuffer(nullptr);
}

TEST(PlatformMemoryTest, AbsurdSizesGiveNull)
{
    EXPECT_EQ(PlatformAllocateBuffer(SIZE_MAX, false), nullptr);
    EXPECT_EQ(PlatformAllocateBuffer(SIZE_MAX - 8, true), nullptr);
    EXPECT_EQ(PlatformAllocateBuffer(SIZE_MAX / 2 + 1, false), nullptr);
}

TEST(PlatformMemoryTest, FreedLargeBuffersGiveTheirMappingsBack)
{
    // Each freed buffer's own pages are gone at once, whatever else the process maps.
    for (size_t bytes : {kPlatformLargeBuffer, (size_t(3) << 20) + 5}) {
        auto* p = static_cast<uint8_t*>(PlatformAllocateBuffer(bytes, true));
        ASSERT_NE(p, nullptr);
        p[0] = p[bytes - 1] = 1;
        ASSERT_TRUE(AnyPageMapped(p, bytes));
        PlatformFreeBuffer(p);
        EXPECT_FALSE(AnyPageMapped(p, bytes)) << bytes;
    }
    // And many of them leave the number of mappings where it was. The same loop runs once before counting,
    // so that whatever the first calls map for themselves (the heap's arenas, the sanitizer's own regions)
    // is there on both counts: a buffer kept mapped would add one or more mappings per round.
    auto rounds = [](int count) {
        for (int i = 0; i < count; ++i) {
            void* a = PlatformAllocateBuffer((size_t(2) << 20) + size_t(i) * 4096, i % 2 == 0);
            void* b = PlatformAllocateBuffer(kPlatformLargeBuffer + size_t(i), true);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            static_cast<uint8_t*>(a)[0] = 1;
            static_cast<uint8_t*>(b)[kPlatformLargeBuffer + size_t(i) - 1] = 1;
            PlatformFreeBuffer(b);
            PlatformFreeBuffer(a);
        }
    };
    rounds(200);
    const size_t before = MappingCount();
    rounds(200);
    EXPECT_LE(MappingCount(), before + 2);
}

// While freed memory is kept, a freed large buffer is handed out again for the next one of about its size
// (cleared when asked), the kept buffers stay within their bounds, and releasing the freed memory gives
// their pages back and stops the keeping.
TEST(PlatformMemoryTest, FreedLargeBuffersAreKeptWhileFreedMemoryIsKept)
{
    PlatformKeepFreedMemory();
    const size_t three = size_t(3) << 20;
    auto* a = static_cast<uint8_t*>(PlatformAllocateBuffer(three, false));
    ASSERT_NE(a, nullptr);
    std::memset(a, 0xAB, three);
    PlatformFreeBuffer(a);
    EXPECT_EQ(PlatformPooledBufferBytes(), three);
    // Too small for it (under half): a buffer of its own; about its size: the kept one, cleared.
    auto* small = static_cast<uint8_t*>(PlatformAllocateBuffer(kPlatformLargeBuffer, true));
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small, a);
    auto* again = static_cast<uint8_t*>(PlatformAllocateBuffer(three - 100, true));
    ASSERT_EQ(again, a);
    EXPECT_EQ(PlatformPooledBufferBytes(), 0u);
    size_t nonzero = 0;
    for (size_t i = 0; i < three - 100; ++i)
        nonzero += again[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    PlatformFreeBuffer(again);
    PlatformFreeBuffer(small);
    // Many freed at once: no more than the bounds are kept, the rest is unmapped.
    std::vector<uint8_t*> many;
    for (int i = 0; i < 12; ++i) {
        many.push_back(static_cast<uint8_t*>(PlatformAllocateBuffer(size_t(5) << 20, true)));
        ASSERT_NE(many.back(), nullptr);
        many.back()[0] = 1;
    }
    for (uint8_t* p : many)
        PlatformFreeBuffer(p);
    EXPECT_LE(PlatformPooledBufferBytes(), kPlatformPooledBytes);
    EXPECT_GT(PlatformPooledBufferBytes(), kPlatformPooledBytes / 2);
    size_t gone = 0;
    for (uint8_t* p : many)
        gone += !AnyPageMapped(p, size_t(5) << 20);
    EXPECT_GE(gone, many.size() - kPlatformPooledBuffers);
    PlatformReleaseFreedMemory();
    EXPECT_EQ(PlatformPooledBufferBytes(), 0u);
    for (uint8_t* p : many)
        EXPECT_FALSE(AnyPageMapped(p, size_t(5) << 20));
    // The keeping has ended: a freed buffer goes at once.
    auto* after = static_cast<uint8_t*>(PlatformAllocateBuffer(three, true));
    ASSERT_NE(after, nullptr);
    PlatformFreeBuffer(after);
    EXPECT_EQ(PlatformPooledBufferBytes(), 0u);
    EXPECT_FALSE(AnyPageMapped(after, three));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLUMAX_TEST_ASAN 1
#endif
#endif

// Releasing freed memory empties every list of kept memory in the process, not only the pixel buffers (the
// heap's side is tested in a process of its own: solo/HeapReleaseTest.cpp).
TEST(PlatformMemoryTest, ReleasingEmptiesEveryKeptList)
{
    PlatformKeepFreedMemory();
    PlatformKeptBlocks other(2, size_t(4) << 20);
    other.Keep(std::malloc(64), size_t(1) << 20, [](void* block) { std::free(block); });
    PlatformFreeBuffer(PlatformAllocateBuffer(size_t(2) << 20, true));
    EXPECT_GE(PlatformKeptMemoryBytes(), (size_t(3) << 20));
    PlatformReleaseFreedMemory();
    EXPECT_EQ(PlatformKeptMemoryBytes(), 0u);
    EXPECT_EQ(other.Bytes(), 0u);
    EXPECT_EQ(PlatformPooledBufferBytes(), 0u);
}

#ifdef VELLUMAX_TEST_ASAN
TEST(PlatformMemoryDeathTest, ReadingPastALargeBufferIsReported)
{
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(PlatformAllocateBuffer(kPlatformLargeBuffer + 3, false));
            uint8_t past = p[kPlatformLargeBuffer + 3];
            std::printf("%d\n", past);
        },
        "use-after-poison|heap-buffer-overflow");
}

TEST(PlatformMemoryDeathTest, ReadingAKeptBufferIsReported)
{
    EXPECT_DEATH(
        {
            PlatformKeepFreedMemory();
            auto* p = static_cast<volatile uint8_t*>(PlatformAllocateBuffer(kPlatformLargeBuffer, true));
            PlatformFreeBuffer(const_cast<uint8_t*>(p));
            uint8_t kept = p[10];
            std::printf("%d\n", kept);
        },
        "use-after-poison");
}
#endif
