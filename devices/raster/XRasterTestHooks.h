#pragma once

#include <cstdint>

// Process-wide fault injection for the software rasteriser's allocations (edge arrays, coverage buffers,
// layer maps). Only builds with tests define VELLUMAX_TEST_HOOKS; without it the hook is a constant false.
namespace XRasterTestHooks {
#ifdef VELLUMAX_TEST_HOOKS
// Allocations to let through before the next one fails; negative: none fails.
extern int32_t failAllocationAfter;
// True when the allocation about to be made is to fail (counts the countdown down).
bool FailAllocation();
#else
inline bool FailAllocation()
{
    return false;
}
#endif
} // namespace XRasterTestHooks
