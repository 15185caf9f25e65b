/*
 * Rasterizes outlines through an integer edge list. Lines come in device pixels, either directly
 * or through a matrix, and curves are first split into lines. Each line is scaled onto the sample
 * grid, clamped, clipped against `clip`, and stored as a top-to-bottom edge stepped by an error
 * term, while `bounds` grows to hold it. Sort must run before ScanConvert, because both
 * conversions start at edges[0].y and take edges in array order. Each conversion step re-sorts the
 * active edges by x and turns them into even-odd or nonzero spans: painted directly when sharp, or
 * summed per pixel column first when anti-aliased.
 */
#include "XClippingsContext.h"

#include "XError.h"
#include "XErrorCodes.h"
#include "XLimits.h"
#include "XPixelMap.h"
#include "XRasterTestHooks.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The coordinate limit in pixels, 2^20. In samples it is multiplied by the horizontal or vertical
// scale.
constexpr int32_t kSampleLimitPixels = 1 << 20;

// Division that rounds toward negative infinity: -7 / 2 gives -4 where C++ gives -3, while 7 / 2
// stays 3.
int32_t FloorDiv(int32_t a, int32_t b)
{
    const int32_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// floor(v x scale) clamped in double to +-2^20 x scale; false for NaN.
bool ToSample(double v, int32_t scale, int32_t* result)
{
    // The limit is computed in double, so huge or infinite inputs clamp without integer overflow.
    // With scale 4, 2.3 gives floor(9.2) = 9, -0.1 gives -1, and +infinity gives 2^22.
    const double limit = double(kSampleLimitPixels) * scale;
    double s = std::floor(v * scale);
    if (std::isnan(s))
        return false;
    s = std::clamp(s, -limit, limit);
    *result = int32_t(s);
    return true;
}

template <class T>
T* AllocateArray(size_t count)
{
    // Returns null instead of throwing on failure. Test builds can force that null to reach the
    // failure paths.
    VELLUMAX_TEST_HOOK(if (XRasterTestHooks::FailAllocation()) return nullptr);
    return new (std::nothrow) T[count];
}

[[noreturn]] void ThrowAllocationFailed()
{
    // Every allocation failure in this file is logged here and turned into XError
    // kScanConvertMemory.
    std::fputs("Memory allocation failed", stderr);
    throw XError(XErrorCodes::kScanConvertMemory);
}

// Shell sort over 1, 4, 13, 40, ... gaps; a single insertion pass below 14 items.
template <class T, class Key>
void ShellSort(T* items, int32_t count, Key key)
{
    // Gaps follow h = 3h + 1. The loop stops at the first h not below count, and h / 9 starts two
    // steps lower. For 20 items h runs 1, 4, 13, 40, so the passes use gaps 4 and 1. The last pass
    // always has gap 1, which leaves the items fully sorted.
    int32_t gap = 1;
    if (count >= 14) {
        int64_t h = 1;
        while (h < count)
            h = 3 * h + 1;
        gap = int32_t(h / 9);
    }
    for (; gap > 0; gap /= 3) {
        for (int32_t i = gap; i < count; ++i) {
            T item = items[i];
            const auto k = key(item);
            int32_t j = i;
            while (j >= gap && key(items[j - gap]) > k) {
                items[j] = items[j - gap];
                j -= gap;
            }
            items[j] = item;
        }
    }
}

} // namespace

XClippingsContext::XClippingsContext() : XClippingsContext(GetAntiAliasContext()) {}

XClippingsContext::XClippingsContext(const XAntiAlias* aa) : antiAlias(aa)
{
    // The starting clip is inverted, with each minimum above its maximum, so until the first Reset
    // every line fails one of the two row tests and is dropped.
    clip[0] = clip[1] = kSampleLimitPixels;
    clip[2] = clip[3] = -kSampleLimitPixels;
    // The bounds start inverted, so the first edge's minimum and maximum replace them.
    bounds[0] = bounds[1] = INT32_MAX;
    bounds[2] = bounds[3] = INT32_MIN;
    // Initial room for 512 edges and 64 active pointers; if either allocation fails, the
    // constructor throws.
    edges.reset(AllocateArray<XClippingsEdge>(size_t(edgeCapacity)));
    active.reset(AllocateArray<XClippingsEdge*>(size_t(activeCapacity)));
    if (!edges || !active)
        ThrowAllocationFailed();
}

XClippingsContext::~XClippingsContext() = default;

void XClippingsContext::Reset(const XIRect* r)
{
    const int32_t hs = antiAlias->hscale, vs = antiAlias->vscale;
    // With hs = 4, a rectangle x1 of -3000000 is clamped to -2^20 before scaling and becomes
    // -4194304 samples, so every product stays within ±2^20 × scale.
    if (!r || r->IsInfinite()) {
        clip[0] = -kSampleLimitPixels * hs;
        clip[1] = -kSampleLimitPixels * vs;
        clip[2] = kSampleLimitPixels * hs;
        clip[3] = kSampleLimitPixels * vs;
    } else {
        auto c = [](int32_t v) { return std::clamp(v, -kSampleLimitPixels, kSampleLimitPixels); };
        clip[0] = c(r->x1) * hs;
        clip[1] = c(r->y1) * vs;
        clip[2] = c(r->x2) * hs;
        clip[3] = c(r->y2) * vs;
    }
    bounds[0] = bounds[1] = INT32_MAX;
    bounds[2] = bounds[3] = INT32_MIN;
    edgeCount = 0;
    activeCount = 0;
    // Only Reset clears the overflow. overflowReported stays set, so the message is printed once
    // per context.
    overflowed = false;
}

// Unlike Reset, this keeps both the clip and the overflow flag.
void XClippingsContext::Discard()
{
    bounds[0] = bounds[1] = INT32_MAX;
    bounds[2] = bounds[3] = INT32_MIN;
    edgeCount = 0;
    activeCount = 0;
}

void XClippingsContext::GetClip(XIRect* result) const
{
    // The division is exact, because every clip value is a pixel value times the scale.
    const int32_t hs = antiAlias->hscale, vs = antiAlias->vscale;
    *result = XIRect{clip[0] / hs, clip[1] / vs, clip[2] / hs, clip[3] / vs};
}

XClipTest XClippingsContext::ClipTest(
    int32_t value, int side, int32_t a0, int32_t b0, int32_t a1, int32_t b1, int32_t* crossing)
{
    // A value exactly on the clip line counts as inside. Example: value 0, side 0, points (-10, 0)
    // and (10, 20) give XClipStartOutside with crossing 20 + (0 - 10) × (0 - 20) / (-10 - 10) =
    // 10. aOut never equals aIn here, because one point is in and one is out.
    const bool out0 = side == 0 ? a0 < value : a0 > value;
    const bool out1 = side == 0 ? a1 < value : a1 > value;
    if (!out0 && !out1)
        return XClipBothInside;
    if (out0 && out1)
        return XClipBothOutside;
    // Interpolated from the inside point, in single precision, truncated.
    const int32_t aIn = out1 ? a0 : a1, bIn = out1 ? b0 : b1;
    const int32_t aOut = out1 ? a1 : a0, bOut = out1 ? b1 : b0;
    *crossing = int32_t(float(bIn) + float(value - aIn) * float(bOut - bIn) / float(aOut - aIn));
    return out1 ? XClipEndOutside : XClipStartOutside;
}

XClipTest XClippingsContext::ClipTestReversed(
    int32_t value, int side, int32_t b0, int32_t a0, int32_t b1, int32_t a1, int32_t* crossing)
{
    return ClipTest(value, side, a0, b0, a1, b1, crossing);
}

void XClippingsContext::InsertLine(double x0, double y0, double x1, double y1)
{
    // After an overflow, lines are ignored until Reset.
    if (overflowed)
        return;
    int32_t X0, Y0, X1, Y1;
    const int32_t hs = antiAlias->hscale, vs = antiAlias->vscale;
    // A NaN end drops the line; everything else is clamped before it is converted.
    if (!ToSample(x0, hs, &X0) || !ToSample(y0, vs, &Y0) || !ToSample(x1, hs, &X1) || !ToSample(y1, vs, &Y1))
        return;
    InsertSamples(X0, Y0, X1, Y1);
}

void XClippingsContext::InsertLine(const XMatrix* m, double x0, double y0, double x1, double y1)
{
    // Both ends are transformed before sampling, so the clip applies in device space.
    const XPoint p0 = XMatrix::TransformPoint(m, x0, y0);
    const XPoint p1 = XMatrix::TransformPoint(m, x1, y1);
    InsertLine(p0.x, p0.y, p1.x, p1.y);
}

void XClippingsContext::InsertSamples(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    int32_t c = 0;
    // Rows first: parts above or below the clip are dropped.
    switch (ClipTest(clip[1], 0, y0, x0, y1, x1, &c)) {
    case XClipBothOutside: return;
    // The end above the top moves onto clip[1], at the interpolated x.
    case XClipEndOutside: y1 = clip[1], x1 = c; break;
    case XClipStartOutside: y0 = clip[1], x0 = c; break;
    case XClipBothInside: break;
    }
    switch (ClipTest(clip[3], 1, y0, x0, y1, x1, &c)) {
    case XClipBothOutside: return;
    case XClipEndOutside: y1 = clip[3], x1 = c; break;
    case XClipStartOutside: y0 = clip[3], x0 = c; break;
    case XClipBothInside: break;
    }
    // Columns: parts left or right of the clip become vertical edges on its column, keeping the winding.
    for (int side = 0; side < 2; ++side) {
        const int32_t column = side == 0 ? clip[0] : clip[2];
        switch (ClipTest(column, side, x0, y0, x1, y1, &c)) {
        // A line entirely beyond this column collapses onto it, and nothing else is added.
        case XClipBothOutside: InsertEdge(column, y0, column, y1); return;
        case XClipEndOutside:
            InsertEdge(column, c, column, y1);
            x1 = column, y1 = c;
            break;
        case XClipStartOutside:
            InsertEdge(column, y0, column, c);
            x0 = column, y0 = c;
            break;
        case XClipBothInside: break;
        }
    }
    InsertEdge(x0, y0, x1, y1);
}

void XClippingsContext::GrowEdges()
{
    // Doubling is capped at kMaxRasterEdges. InsertEdge stops at that count before growing, so the
    // cap is always enough.
    const int64_t capacity = std::min<int64_t>(edgeCapacity * 2, XLimits::kMaxRasterEdges);
    std::unique_ptr<XClippingsEdge[]> grown(AllocateArray<XClippingsEdge>(size_t(capacity)));
    if (!grown)
        ThrowAllocationFailed();
    std::memcpy(grown.get(), edges.get(), sizeof(XClippingsEdge) * size_t(edgeCount));
    // The old array is freed here, so no pointer into it, such as those in `active`, may be kept
    // across an insertion.
    edges = std::move(grown);
    edgeCapacity = capacity;
}

void XClippingsContext::InsertEdge(int32_t xa, int32_t ya, int32_t xb, int32_t yb)
{
    // Horizontal edges cross no sample row and add no coverage.
    if (ya == yb || overflowed)
        return;
    if (edgeCount >= XLimits::kMaxRasterEdges) {
        overflowed = true;
        if (!overflowReported) {
            std::fputs("too many edges: the outline is not drawn\n", stderr);
            overflowReported = true;
        }
        return;
    }
    if (edgeCount >= edgeCapacity)
        GrowEdges();
    XClippingsEdge& e = edges[edgeCount++];
    // The winding comes from the direction as given, before the swap below puts ya on top.
    e.winding = ya < yb ? 1 : -1;
    if (ya > yb) {
        std::swap(xa, xb);
        std::swap(ya, yb);
    }
    bounds[0] = std::min({bounds[0], xa, xb});
    bounds[2] = std::max({bounds[2], xa, xb});
    bounds[1] = std::min(bounds[1], ya);
    bounds[3] = std::max(bounds[3], yb);
    // Worked case: (0, 0) to (10, 4) gives rows 4, xStep 2, stepRemainder 2 and error 0, and
    // StepActive then yields x = 3, 5, 8 on rows 1 to 3. When rows are at least |dx|, xStep is 0
    // and the error alone moves x by at most one sample per row.
    const int32_t rows = yb - ya, dx = xb - xa, adx = dx < 0 ? -dx : dx;
    e.x = xa;
    e.y = ya;
    e.rows = rows;
    e.height = rows;
    e.xDirection = dx > 0 ? 1 : -1;
    e.error = dx < 0 ? 1 - rows : 0;
    if (rows < adx) {
        e.xStep = e.xDirection * (adx / rows);
        e.stepRemainder = adx % rows;
    } else {
        e.xStep = 0;
        e.stepRemainder = adx;
    }
}

void XClippingsContext::InsertCurve(
    const XMatrix* m, double flatness, XPoint p0, XPoint p1, XPoint p2, XPoint p3, int depth)
{
    // The spread measures, per axis, how far each end's neighbouring control point lies from it,
    // in untransformed coordinates. The curve is halved until flatness exceeds the spread.
    // Splitting stops past depth 7, so one curve gives at most 256 lines.
    const double spread =
        std::max({std::fabs(p0.x - p1.x), std::fabs(p0.y - p1.y), std::fabs(p3.x - p2.x), std::fabs(p3.y - p2.y)});
    if (flatness > spread || depth > 7) {
        InsertLine(m, p0.x, p0.y, p3.x, p3.y);
        return;
    }
    // De Casteljau halving: a, b and c are midpoints of the control polygon, ab and bc are
    // midpoints of those, and mid lies on the curve.
    const XPoint a((p0.x + p1.x) / 2, (p0.y + p1.y) / 2), b((p1.x + p2.x) / 2, (p1.y + p2.y) / 2),
        c((p2.x + p3.x) / 2, (p2.y + p3.y) / 2);
    const XPoint ab((a.x + b.x) / 2, (a.y + b.y) / 2), bc((b.x + c.x) / 2, (b.y + c.y) / 2);
    const XPoint mid((ab.x + bc.x) / 2, (ab.y + bc.y) / 2);
    InsertCurve(m, flatness, p0, a, ab, mid, depth + 1);
    InsertCurve(m, flatness, mid, bc, c, p3, depth + 1);
}

void XClippingsContext::Sort()
{
    // Sorted by top row, because both conversions take edges in array order.
    ShellSort(edges.get(), edgeCount, [](const XClippingsEdge& e) { return e.y; });
}

void XClippingsContext::GetBounds(XIRect* result) const
{
    if (edgeCount == 0) {
        *result = XIRect{0, 0, 0, 0};
        return;
    }
    const XIRect samples{bounds[0], bounds[1], bounds[2], bounds[3]};
    XIRect::ScaleDown(result, &samples, antiAlias->hscale, antiAlias->vscale);
}

void XClippingsContext::GetCoveredBounds(XIRect* result) const
{
    if (edgeCount == 0) {
        *result = XIRect{0, 0, 0, 0};
        return;
    }
    // The minimum is floored and the maximum is ceiled through -FloorDiv(-x): with hs = 4, a
    // maximum of 8 samples gives pixel 2, and 9 gives 3.
    const int32_t hs = antiAlias->hscale, vs = antiAlias->vscale;
    *result =
        XIRect{FloorDiv(bounds[0], hs), FloorDiv(bounds[1], vs), -FloorDiv(-bounds[2], hs), -FloorDiv(-bounds[3], vs)};
}

bool XClippingsContext::IsRectangle() const
{
    if (edgeCount != 2)
        return false;
    const XClippingsEdge& a = edges[0];
    const XClippingsEdge& b = edges[1];
    // Qualifies only with two edges that start on the same row, have the same height and never
    // move in x. Their windings are not compared.
    return a.y == b.y && a.height == b.height && a.xStep == 0 && a.stepRemainder == 0 && b.xStep == 0 &&
        b.stepRemainder == 0;
}

void XClippingsContext::CoverageFromDeltas(const int32_t* delta, uint8_t* coverage, int32_t count, int32_t scale)
{
    // The sum wraps in 16 bits. Deltas {3, 5, -8} with scale 32 give sums 3, 8, 0 and coverage 0,
    // 1, 0.
    uint16_t s = 0;
    for (int32_t i = 0; i < count; ++i) {
        s = uint16_t(s + delta[i]);
        coverage[i] = uint8_t((int32_t(s) * scale) >> 8);
    }
}

void XClippingsContext::AddActive(XClippingsEdge* edge)
{
    // There is no bound check: ScanConvert grows `active` to at least edgeCount first, and each
    // edge is added once.
    active[activeCount++] = edge;
}

void XClippingsContext::StepActive(int32_t n)
{
    // A finished edge is replaced by the last one, which loses the order, so callers re-sort each
    // step. x moves one step however large n is, so callers pass n above 1 only when every active
    // edge is vertical.
    for (int32_t i = 0; i < activeCount;) {
        XClippingsEdge* e = active[i];
        e->rows -= n;
        if (e->rows <= 0) {
            active[i] = active[--activeCount];
            continue;
        }
        e->x += e->xStep;
        e->error += e->stepRemainder;
        if (e->error > 0) {
            e->x += e->xDirection;
            e->error -= e->height;
        }
        ++i;
    }
}

template <class SpanFn>
void XClippingsContext::ForEachSpan(int evenOdd, SpanFn&& span) const
{
    // Requires `active` sorted by x. Edges at x 0, 2, 5, 9 with windings +1, +1, -1, -1 give spans
    // 0-2 and 5-9 under even-odd, and one span 0-9 under nonzero. Under even-odd, an unpaired last
    // edge is skipped.
    if (evenOdd) {
        for (int32_t i = 0; i + 1 < activeCount; i += 2)
            span(active[i]->x, active[i + 1]->x);
        return;
    }
    int32_t winding = 0, start = 0;
    for (int32_t i = 0; i < activeCount; ++i) {
        const int32_t before = winding;
        winding += active[i]->winding;
        if (before == 0 && winding != 0)
            start = active[i]->x;
        else if (before != 0 && winding == 0)
            span(start, active[i]->x);
    }
}

void XClippingsContext::ScanConvert(int evenOdd, const XIRect* clipRect, XPixelMap* map, const uint8_t* color)
{
    // Nothing is drawn after an overflow, without edges, or without a map or a clip.
    if (overflowed || edgeCount == 0 || !map || !clipRect)
        return;
    XIRect pixels;
    GetBounds(&pixels);
    assert(clipRect->GetX1() >= pixels.x1 && "clip.GetX1() >= xmin");
    assert(clipRect->GetX2() <= pixels.x2 && "clip.GetX2() <= xmax");
    XIRect r;
    XIRect::Intersect(&r, clipRect, &pixels);
    if (r.x1 >= r.x2 || r.y1 >= r.y2)
        return;
    // The array is grown without copying, because activeCount is reset just below and no active
    // pointer survives.
    if (activeCapacity < edgeCount) {
        std::unique_ptr<XClippingsEdge*[]> grown(AllocateArray<XClippingsEdge*>(size_t(edgeCount)));
        if (!grown)
            ThrowAllocationFailed();
        active = std::move(grown);
        activeCapacity = edgeCount;
    }
    activeCount = 0;
    if (antiAlias->bits > 0)
        ScanConvertAntiAliasing(evenOdd, r, map, color);
    else
        ScanConvertSharp(evenOdd, r, map, color);
    // Cleared again, so no pointer from this pass stays active.
    activeCount = 0;
}

void XClippingsContext::ScanConvertAntiAliasing(int evenOdd, const XIRect& r, XPixelMap* map, const uint8_t* color)
{
    const int32_t hs = antiAlias->hscale, vs = antiAlias->vscale, scale = antiAlias->scale;
    const int32_t pxMin = FloorDiv(bounds[0], hs), pxMax = FloorDiv(bounds[2], hs);
    // One delta slot for each pixel column from pxMin to pxMax, plus one more because each span
    // also writes at pb + 1.
    const size_t size = size_t(int64_t(pxMax) - pxMin + 2);
    std::unique_ptr<uint8_t[]> coverage(AllocateArray<uint8_t>(size));
    std::unique_ptr<int32_t[]> delta(coverage ? AllocateArray<int32_t>(size) : nullptr);
    if (!coverage || !delta)
        ThrowAllocationFailed();
    std::memset(delta.get(), 0, size * sizeof(int32_t));

    const int32_t base = pxMin * hs;
    int32_t touchedMin = INT32_MAX, touchedMax = -1;
    // Adds each span weighted by w sample rows. With hs = 4 and base 0, the span 2-9 writes 2w,
    // 2w, -3w and -w into slots 0 to 3. Their running sums 2w, 4w, w, 0 are the samples covered in
    // pixels 0, 1 and 2.
    auto addSpans = [&](int32_t w) {
        ForEachSpan(evenOdd, [&](int32_t xa, int32_t xb) {
            xa = std::clamp(xa, bounds[0], bounds[2]) - base;
            xb = std::clamp(xb, bounds[0], bounds[2]) - base;
            if (xa >= xb)
                return;
            const int32_t pa = xa / hs, pb = xb / hs, ma = xa % hs, mb = xb % hs;
            if (pa == pb) {
                delta[pa] += (mb - ma) * w;
                delta[pa + 1] -= (mb - ma) * w;
            } else {
                delta[pa] += (hs - ma) * w;
                delta[pa + 1] += ma * w;
                delta[pb] += (mb - hs) * w;
                delta[pb + 1] -= mb * w;
            }
            touchedMin = std::min(touchedMin, pa);
            touchedMax = std::max(touchedMax, pb + 1);
        });
    };
    // Paints the accumulated row into pixel rows y .. y + count - 1 and clears the deltas.
    auto emit = [&](int32_t y, int32_t count) {
        if (touchedMax < 0)
            return;
        // The whole touched range is converted, but only its part inside r is painted, and that
        // coverage row is repeated for `count` pixel rows.
        const int32_t lo = std::max(touchedMin, r.x1 - pxMin), hi = std::min(touchedMax + 1, r.x2 - pxMin);
        CoverageFromDeltas(delta.get() + touchedMin, coverage.get() + touchedMin, touchedMax + 1 - touchedMin, scale);
        if (lo < hi) {
            for (int32_t k = 0; k < count; ++k)
                map->PaintCoverageSpan(pxMin + lo, y + k, coverage.get() + lo, hi - lo, color);
        }
        std::memset(delta.get() + touchedMin, 0, size_t(touchedMax + 1 - touchedMin) * sizeof(int32_t));
        touchedMin = INT32_MAX;
        touchedMax = -1;
    };

    // `row` counts sample rows; firstRow and endRow are r's rows times vs.
    const int64_t firstRow = int64_t(r.y1) * vs, endRow = int64_t(r.y2) * vs;
    int32_t next = 0;
    int32_t row = edges[0].y;
    bool pending = false;
    int32_t pendingRow = 0;
    while (true) {
        while (next < edgeCount && edges[next].y == row)
            AddActive(&edges[next++]);
        if (activeCount == 0) {
            if (next >= edgeCount)
                break;
            row = edges[next].y;
            // A gap with no active edge ends a partly summed pixel row only when the next edge
            // starts in a different pixel row.
            if (pending && FloorDiv(row, vs) != pendingRow) {
                emit(pendingRow, 1);
                pending = false;
            }
            continue;
        }
        if (row >= endRow)
            break;
        // The run is the rows until the next edge starts, or unlimited once every edge is active.
        // A non-vertical active edge cuts the run to one row, because its x changes on each row.
        int64_t n = next < edgeCount ? int64_t(edges[next].y) - row : INT32_MAX;
        bool vertical = true;
        int32_t fewest = INT32_MAX;
        for (int32_t i = 0; i < activeCount && vertical; ++i) {
            vertical = active[i]->xStep == 0 && active[i]->stepRemainder == 0;
            fewest = std::min(fewest, active[i]->rows);
        }
        n = vertical ? std::min<int64_t>(n, fewest) : 1;
        ShellSort(active.get(), activeCount, [](const XClippingsEdge* e) { return e->x; });
        // Rows above r are stepped through without painting.
        if (row < firstRow) {
            n = std::min<int64_t>(n, firstRow - row);
            StepActive(int32_t(n));
            row += int32_t(n);
            continue;
        }
        n = std::min<int64_t>(n, endRow - row);
        const int32_t py = FloorDiv(row, vs), within = row - py * vs;
        // A run that starts mid-pixel or is shorter than a pixel adds k rows to the pending pixel
        // row. With vs = 4, row 6 gives py 1 and within 2; with n = 5, k = 2 completes the pixel
        // row, which is then painted.
        if (within != 0 || n < vs) {
            const int32_t k = int32_t(std::min<int64_t>(n, vs - within));
            addSpans(k);
            pending = true;
            pendingRow = py;
            if (within + k == vs) {
                emit(py, 1);
                pending = false;
            }
            StepActive(k);
            row += k;
        } else {
            // The run is aligned and at least one pixel tall, so every sample row has the same
            // spans: a single row weighted by vs is painted on n / vs pixel rows.
            const int32_t whole = int32_t(n / vs);
            addSpans(vs);
            emit(py, whole);
            StepActive(whole * vs);
            row += whole * vs;
        }
    }
    // The last partly summed pixel row is painted after the loop.
    if (pending)
        emit(pendingRow, 1);
}

// Walks the edges like ScanConvertAntiAliasing, but uses rows and x values directly as pixel
// coordinates and paints solid spans, clipped to r, on each of the n rows.
void XClippingsContext::ScanConvertSharp(int evenOdd, const XIRect& r, XPixelMap* map, const uint8_t* color)
{
    int32_t next = 0;
    int32_t row = edges[0].y;
    while (true) {
        while (next < edgeCount && edges[next].y == row)
            AddActive(&edges[next++]);
        if (activeCount == 0) {
            if (next >= edgeCount)
                break;
            row = edges[next].y;
            continue;
        }
        if (row >= r.y2)
            break;
        int64_t n = next < edgeCount ? int64_t(edges[next].y) - row : INT32_MAX;
        bool vertical = true;
        int32_t fewest = INT32_MAX;
        for (int32_t i = 0; i < activeCount && vertical; ++i) {
            vertical = active[i]->xStep == 0 && active[i]->stepRemainder == 0;
            fewest = std::min(fewest, active[i]->rows);
        }
        n = vertical ? std::min<int64_t>(n, fewest) : 1;
        ShellSort(active.get(), activeCount, [](const XClippingsEdge* e) { return e->x; });
        if (row < r.y1) {
            n = std::min<int64_t>(n, int64_t(r.y1) - row);
        } else {
            n = std::min<int64_t>(n, int64_t(r.y2) - row);
            ForEachSpan(evenOdd, [&](int32_t xa, int32_t xb) {
                xa = std::max(xa, r.x1);
                xb = std::min(xb, r.x2);
                if (xa >= xb)
                    return;
                for (int32_t k = 0; k < n; ++k)
                    map->PaintSolidSpan(xa, xb, row + k, color);
            });
        }
        StepActive(int32_t(n));
        row += int32_t(n);
    }
}
