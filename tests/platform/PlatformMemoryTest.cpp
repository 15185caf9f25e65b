#include "PlatformMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

size_t MappingCount()
{
    std::ifstream maps("/proc/self/maps");
    size_t lines = 0;
    for (std::string line; std::getline(maps, line);)
        ++lines;
    return lines;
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
    // Warm up whatever the first calls map for themselves.
    PlatformFreeBuffer(PlatformAllocateBuffer(size_t(3) << 20, true));
    const size_t before = MappingCount();
    for (int i = 0; i < 200; ++i) {
        void* a = PlatformAllocateBuffer((size_t(2) << 20) + size_t(i) * 4096, i % 2 == 0);
        void* b = PlatformAllocateBuffer(kPlatformLargeBuffer + size_t(i), true);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        static_cast<uint8_t*>(a)[0] = 1;
        static_cast<uint8_t*>(b)[kPlatformLargeBuffer + size_t(i) - 1] = 1;
        PlatformFreeBuffer(b);
        PlatformFreeBuffer(a);
    }
    EXPECT_LE(MappingCount(), before + 2);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLUMAX_TEST_ASAN 1
#endif
#endif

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
#endif
