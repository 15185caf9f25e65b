/*
 * A compare-exchange loop counts the shared countdown down; only the call taking it from 0 to -1
 * fails, leaving it off.
 */
#include "XRasterTestHooks.h"

#ifdef VELLUMAX_TEST_HOOKS
namespace XRasterTestHooks {
std::atomic<int32_t> failAllocationAfter{-1};

bool FailAllocation()
{
    int32_t n = failAllocationAfter.load();
    while (n >= 0) {
        if (failAllocationAfter.compare_exchange_weak(n, n - 1))
            return n == 0;
    }
    return false;
}
} // namespace XRasterTestHooks
#endif
