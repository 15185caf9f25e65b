/*
 * Scales an 8-bit pixel map onto a device rectangle with separable integer filtering. SetUpAxis
 * turns each direction's position and signed size into a destination range, a clipped patch and a
 * mirror flag. XMakeScaleWeights builds, per destination pixel, a list of weights where 256 means
 * 1.0, reused through an XScaleCache while its parameters match. ScalePixmapCached filters each
 * needed source row horizontally once into a ring of int rows, then sums ring rows with the
 * vertical weights into each destination row; failures release the partial result and throw.
 */
#include "XScale.h"

#include "TestHooks.h"

#include "XError.h"
#include "XErrorCodes.h"
#include "XGeometry.h"
#include "XPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#ifdef VELLUMAX_TEST_HOOKS
namespace XScaleTestHooks {
std::atomic<int32_t> failAllocationAfter{-1};
} // namespace XScaleTestHooks
#endif

namespace {

constexpr double kMaxScaleSize = 16777216.0; // 2^24
// The ring of filtered rows is refused beyond this many bytes (a map that large could not be made anyway).
constexpr uint64_t kMaxRingBytes = 1ull << 30;

// Kernels get |x| and are 0 beyond their width in kImageFilters; the box keeps only |x| under 0.5.
double BoxKernel(double x)
{
    return x < 0.5 ? 1 : 0;
}
double TriangleKernel(double x)
{
    return x < 1 ? 1 - x : 0;
}
double SimpleCubicKernel(double x)
{
    // 2x³ - 3x² + 1: 1 at 0, 0.5 at 0.5, 0 at 1, never negative on [0, 1).
    return x < 1 ? (2 * x - 3) * x * x + 1 : 0;
}
double Lanczos2Kernel(double x)
{
    constexpr double pi = std::numbers::pi;
    return x < 2 ? std::sin(pi * x) * std::sin(pi * x / 2) / (pi * x * pi * x / 2) : 0;
}
double Lanczos3Kernel(double x)
{
    constexpr double pi = std::numbers::pi;
    return x < 3 ? std::sin(pi * x) * std::sin(pi * x / 3) / (pi * x * pi * x / 3) : 0;
}
// Mitchell-Netravali with B = C = 1/3: 16/18 at 0, dipping below zero between 1 and 2.
double MitchellKernel(double x)
{
    if (x < 1)
        return ((21 * x - 36) * x * x + 16) / 18;
    if (x < 2)
        return (((-7 * x + 36) * x - 60) * x + 32) / 18;
    return 0;
}

// Under test hooks the counter is decremented atomically and the call that finds 0 throws: with 2,
// two calls pass, the third fails, and the counter then stays at -1.
void CheckAllocation()
{
    VELLUMAX_TEST_HOOK({
        int32_t n = XScaleTestHooks::failAllocationAfter.load();
        while (n >= 0 && !XScaleTestHooks::failAllocationAfter.compare_exchange_weak(n, n - 1)) {}
        if (n == 0)
            throw XError(XErrorCodes::kScaleNoMemory);
    });
}

// The destination range of one direction.
struct Axis {
    int32_t start = 0; // first destination pixel (floor of the near edge)
    int32_t count = 0; // destination pixels n
    // Distance from the edge the weights start at to the whole-pixel boundary just outside it, in
    // [0, 1).
    double fraction = 0;
    // Destination extent |w| in pixels, at least 1.
    double scale = 0;
    int32_t first = 0; // patch [first, end) in table order
    int32_t end = 0;
    int32_t origin = 0; // device coordinate of the result's first pixel
    // 1 when the size was negative, mirroring the image in this direction.
    int32_t flip = 0;
};

// Fails for a NaN size or one above 2^24, a non-finite or huge position, or an empty clipped
// patch. Example: x = 2.25, w = 3.5 give start 2, fraction 0.25, count ceil(3.75) = 4; x = 5.5, w
// = -3 give start 2, count 6 - 2 = 4, fraction 0.5, flip 1.
bool SetUpAxis(double x, double w, const XIRect* clip, bool horizontal, Axis* axis)
{
    if (!(std::fabs(w) <= kMaxScaleSize) || !std::isfinite(x) || std::fabs(x) > 1073741824.0)
        return false;
    // Sizes under one pixel widen to one with their sign, so count is at least 1.
    if (w > -1 && w < 1)
        w = w < 0 ? -1 : 1;
    double x1;
    if (w >= 0) {
        x1 = std::floor(x);
        axis->fraction = x - x1;
        axis->count = int32_t(std::ceil(axis->fraction + w));
        axis->scale = w;
    } else {
        x1 = std::floor(x + w);
        axis->count = int32_t(std::ceil(x) - x1);
        axis->fraction = std::ceil(x) - x;
        axis->scale = -w;
        axis->flip = 1;
        // Rows are set up top first: the fraction is the top edge's (x + w).
        if (!horizontal)
            axis->fraction = (x + w) - x1;
    }
    axis->start = int32_t(x1);
    const int64_t n = axis->count, s = axis->start;
    if (!clip) {
        axis->first = 0;
        axis->end = axis->count;
        axis->origin = axis->start;
        return axis->count > 0;
    }
    const int64_t c1 = horizontal ? clip->x1 : clip->y1, c2 = horizontal ? clip->x2 : clip->y2;
    int64_t first, end;
    // Mirrored horizontally, table index j lands on device pixel start + count - 1 - j, so pixels
    // right of the clip are cut from the table's front: start 2, count 4, clip 0 to 4 give first
    // 2, end 4, entries 3 and 2 landing on device 2 and 3. Rows are mirrored by reading source
    // rows bottom up instead, so they keep device order here.
    if (axis->flip && horizontal) {
        first = std::max<int64_t>(0, s + n - c2);
        end = n - std::max<int64_t>(0, c1 - s);
    } else {
        first = std::max<int64_t>(0, c1 - s);
        end = std::min<int64_t>(n, c2 - s);
    }
    if (first >= end)
        return false;
    axis->first = int32_t(first);
    axis->end = int32_t(end);
    axis->origin = int32_t(std::max<int64_t>(s, c1));
    return true;
}

// A hit needs every parameter exactly equal, the double fraction and scale included. The new table
// is built before the cache is reset, so a throw leaves the old entry consistent with its key.
const XScaleWeights* TableFor(XScaleCache* cache, std::unique_ptr<XScaleWeights>& owned, int32_t sourceSize,
    const Axis& a, int32_t channels, int vertical)
{
    constexpr int32_t filter = XImageFilterSimpleCubic;
    if (cache && cache->table && cache->sourceSize == sourceSize && cache->fraction == a.fraction &&
        cache->scale == a.scale && cache->filter == filter && cache->direction == vertical && cache->count == a.count &&
        cache->first == a.first && cache->end == a.end && cache->channels == channels && cache->flip == a.flip)
        return cache->table.get();
    std::unique_ptr<XScaleWeights> table =
        XMakeScaleWeights(sourceSize, a.fraction, a.scale, a.count, a.first, a.end, channels, a.flip, filter, vertical);
    if (!cache) {
        owned = std::move(table);
        return owned.get();
    }
    cache->table.reset();
    cache->sourceSize = sourceSize;
    cache->fraction = a.fraction;
    cache->scale = a.scale;
    cache->filter = filter;
    cache->direction = vertical;
    cache->count = a.count;
    cache->first = a.first;
    cache->end = a.end;
    cache->channels = channels;
    cache->flip = a.flip;
    cache->table = std::move(table);
    return cache->table.get();
}

uint8_t ClampByte(int32_t v)
{
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One source row filtered into `out` (patch width x C ints), mirrored tables writing from the right end.
template <int C>
void ScaleRow(const uint8_t* src, int32_t* out, const XScaleWeights& h, int32_t channelsIn, int32_t first, int32_t end)
{
    // Each output holds 256 times the filtered sample, since the weights sum to 256.
    const int32_t n = C ? C : channelsIn;
    for (int32_t j = first; j < end; ++j) {
        const int32_t* list = h.List(j);
        // Mirrored tables fill the patch from its right end: entry end - 1 goes to index 0.
        const int32_t index = h.m_Flip ? end - 1 - j : j - first;
        int32_t* o = out + size_t(index) * size_t(n);
        const uint8_t* s = src + size_t(list[0]) * size_t(n);
        const int32_t count = list[1];
        const int32_t* w = list + 2;
        if constexpr (C == 4) {
            // The same sums, pixel by pixel (one pass over the source pixels instead of four).
            int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int32_t k = 0; k < count; ++k, s += 4) {
                s0 += s[0] * w[k];
                s1 += s[1] * w[k];
                s2 += s[2] * w[k];
                s3 += s[3] * w[k];
            }
            o[0] = s0, o[1] = s1, o[2] = s2, o[3] = s3;
            continue;
        }
        for (int32_t c = 0; c < n; ++c) {
            int32_t sum = 0;
            for (int32_t k = 0; k < count; ++k)
                sum += s[size_t(k) * size_t(n) + size_t(c)] * w[k];
            o[c] = sum;
        }
    }
}

void ScaleRowAny(const uint8_t* src, int32_t* out, const XScaleWeights& h, int32_t c, int32_t first, int32_t end)
{
    switch (c) {
    case 1: return ScaleRow<1>(src, out, h, c, first, end);
    case 2: return ScaleRow<2>(src, out, h, c, first, end);
    case 4: return ScaleRow<4>(src, out, h, c, first, end);
    default: return ScaleRow<0>(src, out, h, c, first, end);
    }
}

} // namespace

const XImageFilter kImageFilters[6] = {
    {1, BoxKernel},
    {1, TriangleKernel},
    {1, SimpleCubicKernel},
    {2, Lanczos2Kernel},
    {3, Lanczos3Kernel},
    {2, MitchellKernel},
};

// Destination pixel j's centre (j - fraction + 0.5) maps into the source by S / D; each source
// pixel within the support gets the kernel of its distance, measured in destination pixels when
// shrinking and source pixels otherwise, times the shrink ratio so the weights sum near 1.
std::unique_ptr<XScaleWeights> XMakeScaleWeights(int32_t sourceSize, double fraction, double scale, int32_t count,
    int32_t first, int32_t end, int32_t channels, int32_t flip, int32_t filter, int vertical)
{
    CheckAllocation();
    const XImageFilter& f = kImageFilters[std::clamp(filter, 0, 5)];
    const double S = sourceSize, D = scale;
    const bool shrinking = D < S;
    // Enlarging needs 2 x width weights; shrinking widens the support by S / D, capped at S, so
    // width 1 with S = 100, D = 25 gives 8.
    int32_t maxLength = 2 * f.width;
    if (shrinking)
        maxLength = int32_t(std::min<double>(S, std::ceil(2 * f.width * S / D)));
    const int32_t slot = 2 + maxLength;
    std::unique_ptr<XScaleWeights> t;
    try {
        t = std::make_unique<XScaleWeights>();
        t->offsets.resize(size_t(end - first));
        t->lists.assign(size_t(end - first) * size_t(slot), 0);
    } catch (const std::bad_alloc&) {
        throw XError(XErrorCodes::kScaleNoMemory);
    }
    t->m_Flip = flip;
    t->m_MaxLength = maxLength;
    t->m_NChannels = channels;
    t->m_First = first;
    const double s = shrinking ? D / S : 1;
    const double support = f.width / s;
    for (int32_t j = first; j < end; ++j) {
        int32_t* list = t->lists.data() + size_t(j - first) * size_t(slot);
        t->offsets[size_t(j - first)] = int32_t(size_t(j - first) * size_t(slot));
        int32_t* w = list + 2;
        int32_t length = 0;
        t->m_NoWeightYet = 1;
        const double centre = (j - fraction + 0.5) * S / D - 0.5;
        const double lo = std::ceil(centre - support), hi = std::floor(centre + support);
        // Source indices outside [0, S) are dropped, so pixels at the source edge get fewer
        // weights.
        for (double di = std::max(lo, 0.0); di <= hi && di < S; ++di) {
            const int32_t i = int32_t(di);
            const double dist = (j - fraction + 0.5 - (i + 0.5) * D / S) * (shrinking ? 1 : S / D);
            const double weight = f.kernel(std::fabs(dist)) * s;
            int32_t iw = int32_t(weight * 256 + 0.5);
            // A positive weight rounding to 0 still starts the list, as 1; later zero weights are
            // skipped, leaving 0 in their slot and not extending length.
            if (iw == 0) {
                if (!t->m_NoWeightYet || !(weight > 0))
                    continue;
                iw = 1;
            }
            if (t->m_NoWeightYet) {
                list[0] = i;
                t->m_NoWeightYet = 0;
            }
            const int32_t position = i - list[0];
            // A weight beyond the slot throws rather than spilling into the next list.
            if (position >= maxLength)
                throw XError(XErrorCodes::kScaleNoMemory);
            w[position] = iw;
            length = position + 1;
        }
        list[1] = length;
        // Normalisation to 256, except at a destination edge that does not fall on a whole pixel.
        int32_t sum = 0, largest = 0;
        for (int32_t k = 0; k < length; ++k) {
            sum += w[k];
            if (w[k] > w[largest])
                largest = k;
        }
        // Interior pixels always get their sum forced to 256 on the largest weight, so 64, 128, 63
        // becomes 64, 129, 63. The first and last pixel are corrected only when over 256, or when
        // their edge lies within 0.0001 of a whole pixel, so a partly covered edge keeps its
        // smaller sum.
        const bool firstIndex = j == 0, lastIndex = j == count - 1;
        bool correct = !firstIndex && !lastIndex;
        if (firstIndex && (sum > 256 || (fraction < double(0.0001f) && sum != 256)))
            correct = true;
        if (lastIndex && (sum > 256 || (count - D < double(0.0001f) && sum != 256)))
            correct = true;
        if (correct && length > 0)
            w[largest] += 256 - sum;
        t->m_Count = j - first + 1;
        if (!vertical)
            continue;
        // A ring of maxLength rows: pad to maxLength weights, the weight of source row r at r mod maxLength.
        int32_t start = length > 0 ? list[0] : 0;
        // The clamp keeps the window of maxLength rows inside the source; with weights at r mod
        // maxLength (row 13 at slot 5 for 8), any maxLength consecutive rows meet each slot once.
        start = std::max(0, std::min(start, sourceSize - maxLength));
        std::vector<int32_t> ring(size_t(maxLength), 0);
        for (int32_t k = 0; k < length; ++k)
            ring[size_t((list[0] + k) % maxLength)] = w[k];
        list[0] = start;
        list[1] = maxLength;
        std::copy(ring.begin(), ring.end(), w);
    }
    return t;
}

// Uses the same axis setup as ScalePixmapCached, so the rectangle equals its result's bounds.
bool XScaleDestination(const XIRect* clip, double x, double y, double width, double height, XIRect* result)
{
    Axis ax, ay;
    if (!SetUpAxis(x, width, clip, true, &ax) || !SetUpAxis(y, height, clip, false, &ay))
        return false;
    *result = XIRect{ax.origin, ay.origin, ax.origin + (ax.end - ax.first), ay.origin + (ay.end - ay.first)};
    return true;
}

XPixelMap* XPixelMap::ScalePixmapCached(const XPixelMap* source, const XIRect* clip, XScaleCache* horizontal,
    XScaleCache* vertical, double x, double y, double width, double height)
{
    if (!source || !source->samples || source->m_Width <= 0 || source->m_Height <= 0)
        return nullptr;
    Axis ax, ay;
    if (!SetUpAxis(x, width, clip, true, &ax) || !SetUpAxis(y, height, clip, false, &ay))
        return nullptr;
    const XIRect bounds{ax.origin, ay.origin, ax.origin + (ax.end - ax.first), ay.origin + (ay.end - ay.first)};
    XPixelMap* result = XPixelMap::Create(source->colorSpace, &bounds, nullptr);
    if (!result)
        return nullptr;
    result->premultiplied = source->premultiplied;
    result->interpolate = source->interpolate;
    const int32_t C = source->m_Channels, sw = source->m_Width, sh = source->m_Height;
    const int32_t dw = result->m_Width, dh = result->m_Height;
    try {
        // A 1 x 1 source needs no weights: its pixel fills the whole result.
        if (sw == 1 && sh == 1) {
            for (size_t i = 0; i < size_t(dw) * size_t(dh); ++i)
                std::memcpy(result->samples + i * size_t(C), source->samples, size_t(C));
            return result;
        }
        std::unique_ptr<XScaleWeights> ownedH, ownedV;
        const XScaleWeights* h = sw > 1 ? TableFor(horizontal, ownedH, sw, ax, C, 0) : nullptr;
        const XScaleWeights* v = sh > 1 ? TableFor(vertical, ownedV, sh, ay, C, 1) : nullptr;
        CheckAllocation();
        const size_t rowInts = size_t(dw) * size_t(C);
        if (!v) {
            // One source row: filtered once, copied into every row.
            std::vector<int32_t> row(rowInts);
            // Weights of 256 = 1.0 make (v + 128) >> 8 round the sums back to bytes.
            ScaleRowAny(source->samples, row.data(), *h, C, ax.first, ax.end);
            for (size_t i = 0; i < rowInts; ++i)
                result->samples[i] = ClampByte((row[i] + 128) >> 8);
            for (int32_t r = 1; r < dh; ++r)
                std::memcpy(result->Row(r), result->Row(0), rowInts);
            return result;
        }
        if (!h) {
            // One source column: each output is the vertically weighted sum of the column.
            for (int32_t j = ay.first; j < ay.end; ++j) {
                const int32_t* list = v->List(j);
                uint8_t* out = result->Row(j - ay.first);
                for (int32_t c = 0; c < C; ++c) {
                    int32_t sum = 0;
                    for (int32_t k = 0; k < list[1]; ++k) {
                        const int32_t r = list[0] + k;
                        const int32_t row = ay.flip ? sh - 1 - r : r;
                        sum += list[2 + r % list[1]] * source->samples[size_t(row) * size_t(C) + size_t(c)];
                    }
                    const uint8_t b = ClampByte((sum + 128) >> 8);
                    for (int32_t i = 0; i < dw; ++i)
                        out[size_t(i) * size_t(C) + size_t(c)] = b;
                }
            }
            return result;
        }
        // The ring holds the last ringRows filtered rows: 8 rows of a 1000-pixel, 4-channel patch
        // take 8 x 4000 x 4 = 128000 bytes, checked against the cap before allocating.
        const int32_t ringRows = v->m_MaxLength;
        if (uint64_t(ringRows) * rowInts * sizeof(int32_t) > kMaxRingBytes)
            throw XError(XErrorCodes::kScaleNoMemory);
        std::vector<int32_t> ring;
        try {
            ring.assign(size_t(ringRows) * rowInts, 0);
        } catch (const std::bad_alloc&) {
            throw XError(XErrorCodes::kScaleNoMemory);
        }
        std::vector<int32_t> sums;
        try {
            sums.assign(rowInts, 0);
        } catch (const std::bad_alloc&) {
            throw XError(XErrorCodes::kScaleNoMemory);
        }
        int32_t nextRow = 0;
        // nextRow only moves forward, so each source row is filtered once. After filtering up to
        // last, slot k holds the row r = k mod ringRows among last - ringRows to last - 1, which
        // is what the weights expect as long as windows never move back.
        for (int32_t j = ay.first; j < ay.end; ++j) {
            const int32_t* list = v->List(j);
            const int32_t last = list[0] + list[1];
            for (; nextRow < last; ++nextRow) {
                const int32_t row = ay.flip ? sh - 1 - nextRow : nextRow;
                ScaleRowAny(
                    source->Row(row), ring.data() + size_t(nextRow % ringRows) * rowInts, *h, C, ax.first, ax.end);
            }
            uint8_t* out = result->Row(j - ay.first);
            const int32_t* w = list + 2;
            // The same integer sums, ring row by ring row (contiguous), rows of weight 0 skipped.
            std::fill(sums.begin(), sums.end(), 0);
            for (int32_t k = 0; k < ringRows; ++k) {
                const int32_t weight = w[k];
                if (weight == 0)
                    continue;
                const int32_t* ringRow = ring.data() + size_t(k) * rowInts;
                for (size_t i = 0; i < rowInts; ++i)
                    sums[i] += weight * ringRow[i];
            }
            // The two 256 scalings make 65536, so (s + 0x8000) >> 16 rounds to a byte.
            for (size_t i = 0; i < rowInts; ++i)
                out[i] = ClampByte((sums[i] + 0x8000) >> 16);
        }
    } catch (...) {
        // Any throw releases the partly filled map before passing on, so the caller gets either a
        // finished map or the exception.
        result->Release();
        throw;
    }
    return result;
}
