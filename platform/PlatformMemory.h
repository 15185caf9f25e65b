#pragma once

#include <cstddef>

// Pixel buffers. A buffer of at least kPlatformLargeBuffer bytes gets a mapping of its own, aligned so that
// the kernel can back it with huge pages where it allows that, and made resident in one call: a converter
// fills image after image of megabytes, and a first-touch fault per 4 KiB page costs more there than the
// pixel work. Its pages go back to the system as soon as it is freed, unless the heap policy below keeps
// freed memory: then up to kPlatformPooledBuffers freed mapped buffers (kPlatformPooledBytes in all) are kept
// and handed out again for buffers of at least half their size, cleared when asked. Smaller buffers come from
// the heap.
//
// Every buffer goes back through PlatformFreeBuffer (never free()); nullptr is accepted there. Thread-safe.
// Under AddressSanitizer the bytes around a mapped buffer are poisoned like those around a heap block.

inline constexpr size_t kPlatformLargeBuffer = size_t(1) << 20;
inline constexpr size_t kPlatformPooledBuffers = 8;
inline constexpr size_t kPlatformPooledBytes = size_t(32) << 20;

// nullptr when the memory is not there (or `bytes` is absurd). `zeroed` clears the buffer.
void* PlatformAllocateBuffer(size_t bytes, bool zeroed);
void PlatformFreeBuffer(void* buffer);

// Heap policy while converting (glibc; process-wide, so every caller of the converter shares it): blocks up to
// kPlatformHeapBlock come from the heap rather than from mappings of their own, and up to kPlatformHeapBlock
// of freed memory stays there for the next blocks, instead of large blocks being mapped, faulted in page by
// page and unmapped one after another. PlatformReleaseFreedMemory hands what is free back to the system:
// every list of kept memory is emptied (PlatformKeptMemory.h: the pixel buffers, the PDF writer's blocks and
// arrays, the deflate buffers, the software back-end's layers), glibc's two thresholds go back to their
// defaults (kPlatformDefaultHeapThreshold) and the heap is trimmed; the keeping of pixel buffers ends until
// the next PlatformKeepFreedMemory. A process that lives on after a conversion calls it (the application
// does, after each one); a process that ends with its conversion has no need to, as its exit frees
// everything at once.
inline constexpr size_t kPlatformHeapBlock = size_t(16) << 20;
inline constexpr size_t kPlatformDefaultHeapThreshold = size_t(128) << 10;
void PlatformKeepFreedMemory();
void PlatformReleaseFreedMemory();
// Hands the heap's free pages back to the system (glibc's malloc_trim), keeping every policy as it is: for a
// step that freed much of what it made, before a step that needs memory of another kind.
void PlatformTrimHeap();
// Whether the heap policy above is on (from PlatformKeepFreedMemory to PlatformReleaseFreedMemory).
bool PlatformKeepingFreedMemory();

// Bytes of freed mapped buffers kept for reuse now (tests read it).
size_t PlatformPooledBufferBytes();
