/*
 * Records the address range of libcairo's executable segments, so that PlatformInsideCairo can
 * test a return address against it. PlatformFindCairoCode walks the loaded objects and publishes
 * the range through two atomics. Until then both are zero, and every address tests outside.
 */
#include "PlatformCairoCode.h"

#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

std::atomic<uintptr_t> gCairoBegin{0};
std::atomic<uintptr_t> gCairoEnd{0};

struct CodeRange {
    uintptr_t begin = UINTPTR_MAX;
    uintptr_t end = 0;
};

int FindCairoCode(dl_phdr_info* info, size_t, void* data)
{
    const char* name = info->dlpi_name ? info->dlpi_name : "";
    const char* slash = std::strrchr(name, '/');
    // Matches by file-name prefix, so a versioned name such as libcairo.so.2 counts; returning 1
    // stops the walk at the first match.
    if (std::strncmp(slash ? slash + 1 : name, "libcairo.so", 11) != 0)
        return 0;
    auto* range = static_cast<CodeRange*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X))
            continue;
        const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        // The range runs from the lowest executable segment to the end of the highest, with any
        // gaps between them included.
        range->begin = std::min(range->begin, begin);
        range->end = std::max(range->end, begin + segment.p_memsz);
    }
    return 1;
}

} // namespace

bool PlatformFindCairoCode()
{
    CodeRange range;
    dl_iterate_phdr(FindCairoCode, &range);
    if (range.begin >= range.end)
        return false;
    gCairoBegin.store(range.begin, std::memory_order_relaxed);
    // Stored with release after begin, so a reader whose acquire load sees the new end also sees
    // begin.
    gCairoEnd.store(range.end, std::memory_order_release);
    return true;
}

bool PlatformInsideCairo(const void* address)
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    return at >= gCairoBegin.load(std::memory_order_acquire) && at < gCairoEnd.load(std::memory_order_acquire);
}
