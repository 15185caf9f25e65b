#include "PlatformMemory.h"

#include "PlatformKeptBlocks.h"
#include "PlatformKeptMemory.h"

#include <malloc.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kHeapMagic = 0x5041454870616568u;
constexpr uint64_t kMappedMagic = 0x50414D4D70616D6Du;
constexpr uint64_t kPooledMagic = 0x504F4F4C706F6F6Cu;
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kPage = 4096;

// Right in front of every buffer (32 bytes keep the heap's alignment). For a mapped buffer, `length` and the
// distance back to the mapping's start say what to unmap.
struct Header {
    uint64_t magic;
    uint64_t offset; // from the mapping's start to the buffer
    size_t length; // of the whole mapping
    size_t capacity; // of a mapped buffer: the whole pages from the buffer's start
};
static_assert(sizeof(Header) % 16 == 0);

Header* HeaderOf(void* buffer)
{
    return reinterpret_cast<Header*>(static_cast<uint8_t*>(buffer) - sizeof(Header));
}

void* MapBuffer(size_t bytes)
{
    // One page in front for the header, the buffer itself on a huge-page boundary.
    if (bytes > SIZE_MAX / 2)
        return nullptr;
    const size_t capacity = (bytes + kPage - 1) / kPage * kPage;
    const size_t length = capacity + kHugePage + kPage;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<uint8_t*>(base);
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(start) + kPage + kHugePage - 1) / kHugePage * kHugePage;
    auto* data = reinterpret_cast<uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
    if (capacity >= kHugePage)
        madvise(data, capacity / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
        // The buffer is about to be filled: its pages are made in one call rather than one fault each (kernels
        // before 5.14 refuse the advice, and the pages then come one fault at a time).
#ifdef MADV_POPULATE_WRITE
    madvise(data, capacity, MADV_POPULATE_WRITE);
#endif
    *HeaderOf(data) = Header{kMappedMagic, static_cast<uint64_t>(data - start), length, capacity};
    // Under AddressSanitizer what lies around the buffer is out of bounds, as it is for heap blocks.
    ASAN_POISON_MEMORY_REGION(start, static_cast<size_t>(data - start) - sizeof(Header));
    ASAN_POISON_MEMORY_REGION(data + bytes, length - static_cast<size_t>(data - start) - bytes);
    return data; // fresh anonymous pages are zero
}

void Unmap(Header* header)
{
    uint8_t* start = reinterpret_cast<uint8_t*>(header + 1) - header->offset;
    const size_t length = header->length;
    header->magic = 0;
    // Addresses the system hands out again must not stay poisoned.
    ASAN_UNPOISON_MEMORY_REGION(start, length);
    munmap(start, length);
}

// Freed mapped buffers kept for the next ones while the heap policy keeps freed memory: a buffer filled
// again costs a fraction of fresh pages, which the kernel must clear and map one after another. Each block is
// the buffer's header; a kept buffer is poisoned under AddressSanitizer.
std::atomic<bool> gKeepBuffers{false};

PlatformKeptBlocks& Pool()
{
    // Never destroyed: buffers may be freed during exit.
    static PlatformKeptBlocks* const pool = new PlatformKeptBlocks(kPlatformPooledBuffers, kPlatformPooledBytes);
    return *pool;
}

void UnmapBlock(void* block)
{
    Unmap(static_cast<Header*>(block));
}

// A kept buffer for `bytes`, taken out of the pool; null when there is none.
uint8_t* TakePooled(size_t bytes)
{
    auto* header = static_cast<Header*>(Pool().Take(bytes));
    if (!header)
        return nullptr;
    header->magic = kMappedMagic;
    auto* data = reinterpret_cast<uint8_t*>(header + 1);
    ASAN_UNPOISON_MEMORY_REGION(data, bytes);
    return data;
}

} // namespace

size_t PlatformPooledBufferBytes()
{
    return Pool().Bytes();
}

void* PlatformAllocateBuffer(size_t bytes, bool zeroed)
{
    if (bytes >= kPlatformLargeBuffer) {
        if (uint8_t* kept = TakePooled(bytes)) {
            if (zeroed)
                std::memset(kept, 0, bytes);
            return kept;
        }
        return MapBuffer(bytes);
    }
    void* block = zeroed ? std::calloc(1, bytes + sizeof(Header)) : std::malloc(bytes + sizeof(Header));
    if (!block)
        return nullptr;
    auto* header = static_cast<Header*>(block);
    *header = Header{kHeapMagic, 0, 0, 0};
    return header + 1;
}

void PlatformFreeBuffer(void* buffer)
{
    if (!buffer)
        return;
    Header* header = HeaderOf(buffer);
    if (header->magic == kHeapMagic) {
        header->magic = 0;
        std::free(header);
        return;
    }
    // Anything else was not allocated here: freeing it would corrupt memory.
    if (header->magic != kMappedMagic)
        std::abort();
    if (!gKeepBuffers.load(std::memory_order_relaxed)) {
        Unmap(header);
        return;
    }
    header->magic = kPooledMagic;
    ASAN_POISON_MEMORY_REGION(header + 1, header->capacity);
    Pool().Keep(header, header->capacity, UnmapBlock);
}

void PlatformKeepFreedMemory()
{
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kPlatformHeapBlock));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kPlatformHeapBlock));
    gKeepBuffers.store(true, std::memory_order_relaxed);
}

bool PlatformKeepingFreedMemory()
{
    return gKeepBuffers.load(std::memory_order_relaxed);
}

void PlatformTrimHeap()
{
    malloc_trim(0);
}

void PlatformReleaseFreedMemory()
{
    gKeepBuffers.store(false, std::memory_order_relaxed);
    PlatformReleaseKeptMemory();
    // glibc's documented defaults (mallopt(3)); setting them by hand leaves its dynamic mapping threshold off,
    // which nothing can switch on again.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kPlatformDefaultHeapThreshold));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kPlatformDefaultHeapThreshold));
    malloc_trim(0);
}
