#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct XIRect;

// Separable image scaling with 8-bit filter weights (256 = 1.0): XPixelMap::ScalePixmapCached (declared in
// XPixelMap.h) filters each source row horizontally once into a ring of integer rows, then each destination row
// vertically from the ring.

// One resampling kernel: `width` is its support in source pixels, `kernel` its value at |x|.
struct XImageFilter {
    int32_t width;
    double (*kernel)(double x);
};

enum XImageFilterKind : int32_t {
    XImageFilterBox = 0,
    XImageFilterTriangle = 1,
    XImageFilterSimpleCubic = 2, // the one the scaler uses
    XImageFilterLanczos2 = 3,
    XImageFilterLanczos3 = 4,
    XImageFilterMitchell = 5,
};

// The six filters in the order of XImageFilterKind.
extern const XImageFilter kImageFilters[6];

// The weights of one direction: per destination pixel of the patch a list of (first source index, number of
// weights, the weights), each in a slot of 2 + m_MaxLength words.
struct XScaleWeights {
    int32_t m_Flip = 0; // 1: the direction is mirrored
    int32_t m_Count = -1; // destination pixels set up so far
    int32_t m_MaxLength = 0; // most weights per destination pixel
    int32_t m_NChannels = 0;
    int32_t m_NoWeightYet = 0; // set while the list being built holds no weight
    int32_t m_First = 0; // first destination index held
    std::vector<int32_t> offsets; // per destination pixel, its list's first word
    std::vector<int32_t> lists;

    const int32_t* List(int32_t j) const { return lists.data() + offsets[size_t(j - m_First)]; }
};

// A caller-owned cache of one direction's weight table, reused while the parameters stay equal.
struct XScaleCache {
    int32_t sourceSize = 0;
    double fraction = 0;
    double scale = 0;
    int32_t filter = 0;
    int32_t direction = 0; // 0 horizontal, 1 vertical
    int32_t count = 0; // destination pixels
    int32_t first = 0; // destination patch [first, end)
    int32_t end = 0;
    int32_t channels = 0;
    int32_t flip = 0;
    std::unique_ptr<XScaleWeights> table;
};

// Builds the weight table of one direction (exposed for tests). Throws XError -133 when it cannot be
// allocated or a list would exceed its slot.
std::unique_ptr<XScaleWeights> XMakeScaleWeights(int32_t sourceSize, double fraction, double scale, int32_t count,
    int32_t first, int32_t end, int32_t channels, int32_t flip, int32_t filter, int vertical);

// The rectangle ScalePixmapCached's result covers for these arguments; false when it would give null.
bool XScaleDestination(const XIRect* clip, double x, double y, double width, double height, XIRect* result);

#ifdef VELLUMAX_TEST_HOOKS
// Fault injection for the scaler's allocations (weight tables, the row ring): `failAllocationAfter` pass, then
// one fails with -133; -1 switches it off.
namespace XScaleTestHooks {
extern std::atomic<int32_t> failAllocationAfter;
} // namespace XScaleTestHooks
#endif
