#pragma once

#include "TestHooks.h"

#include <atomic>
#include <cstdint>

#ifdef VELLUMAX_TEST_HOOKS
// Fault injection for the software rasteriser's allocations (edge arrays, coverage buffers, layer maps):
// `failAllocationAfter` allocations pass, then one fails (a null, as from a full heap); -1 switches it off.
namespace XRasterTestHooks {
extern std::atomic<int32_t> failAllocationAfter;
// True when the allocation about to be made is to fail (counts the countdown down).
bool FailAllocation();
} // namespace XRasterTestHooks
#endif
