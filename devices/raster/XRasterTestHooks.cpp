#include "XRasterTestHooks.h"

#ifdef VELLUMAX_TEST_HOOKS
namespace XRasterTestHooks {
int32_t failAllocationAfter = -1;

bool FailAllocation()
{
    if (failAllocationAfter < 0)
        return false;
    if (failAllocationAfter == 0) {
        failAllocationAfter = -1;
        return true;
    }
    --failAllocationAfter;
    return false;
}
} // namespace XRasterTestHooks
#endif
