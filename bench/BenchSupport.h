#pragma once

// What the benchmark programs share: whether this is a smoke run, and a heap that keeps freed memory.

#include <malloc.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// A smoke run (CTest's run of every benchmark, in either build, which sets VELLUMAX_BENCH_SMOKE) and any run
// under the sanitizers take only a benchmark's smallest inputs: figures come from full Release runs.
inline const bool kSmokeRun = kSanitizedBuild || std::getenv("VELLUMAX_BENCH_SMOKE") != nullptr;

// Keeps freed memory mapped, for figures of a warm process: glibc would otherwise hand large freed blocks back
// to the kernel after each iteration and fault fresh pages in on the next, and on a virtual machine those first
// touches cost more than the work measured and grow with the working set. Call it once, at static
// initialisation of the program that wants it.
inline bool KeepFreedMemoryMapped()
{
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024); // glibc's largest
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}
