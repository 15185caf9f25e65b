// glibc's heap after the converter's release of freed memory, in a process of its own so that no other test's
// blocks lie free in the heap. Release-only: under AddressSanitizer the allocator is not glibc's.

#include "PlatformMemory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_IS_GLIBCS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_IS_GLIBCS 0
#endif
#endif
#ifndef HEAP_IS_GLIBCS
#define HEAP_IS_GLIBCS 1
#endif

// While converting, a 1 MiB block comes from the heap and stays there when freed; after the release glibc's
// thresholds are its defaults again, and a freed 1 MiB block goes back to the system (it was a mapping of its
// own: mallinfo2's hblkhd returns to its earlier value).
TEST(HeapRelease, AFreedMegabyteGoesBackToTheSystemAfterTheRelease)
{
    ASSERT_TRUE(HEAP_IS_GLIBCS) << "AddressSanitizer's allocator is not glibc's: this program runs in Release";
    const size_t megabyte = size_t(1) << 20;
    PlatformKeepFreedMemory();
    size_t before = mallinfo2().hblkhd;
    auto* block = static_cast<volatile char*>(std::malloc(megabyte));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    EXPECT_EQ(mallinfo2().hblkhd, before) << "the heap's while converting";
    std::free(const_cast<char*>(block));

    PlatformReleaseFreedMemory();
    before = mallinfo2().hblkhd;
    block = static_cast<volatile char*>(std::malloc(megabyte));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    EXPECT_GE(mallinfo2().hblkhd, before + megabyte) << "a mapping of its own after the release";
    std::free(const_cast<char*>(block));
    EXPECT_EQ(mallinfo2().hblkhd, before);
}
