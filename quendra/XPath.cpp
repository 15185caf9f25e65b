/*
 * Builds and edits vector paths stored as one flat array of cells: each element is a kind cell
 * followed by its coordinate cells, and last indexes the most recent kind cell, or is -1 when the
 * path is empty. The builders drop or simplify degenerate segments before calling Append, which
 * grows the array through EnsureRoom and keeps current and subpathStart up to date. Segments and
 * closes before the first MoveTo are ignored, so a non-empty path begins with a MoveTo. GetBounds,
 * Transform and XPathIsFinite walk the elements using XPathElementCells, and XStrokeState owns a
 * private copy of its dash array.
 */
#include "XPath.h"

#include "XError.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <utility>

namespace {

// Exact comparison with no tolerance; a NaN coordinate never matches.
bool SamePoint(double x1, double y1, double x2, double y2)
{
    return x1 == x2 && y1 == y2;
}

} // namespace

XPath::~XPath()
{
    Free();
}

void XPath::Free()
{
    // Freeing a null pointer does nothing, and the pointer is cleared, so Free may run more than
    // once.
    std::free(cells);
    cells = nullptr;
}

// The source is left as an empty path with no storage.
XPath::XPath(XPath&& other) noexcept
    : cells(std::exchange(other.cells, nullptr)),
      last(std::exchange(other.last, -1)),
      capacity(std::exchange(other.capacity, 0)),
      length(std::exchange(other.length, 0)),
      current(std::exchange(other.current, XPoint(0, 0))),
      subpathStart(std::exchange(other.subpathStart, XPoint(0, 0)))
{}

XPath& XPath::operator=(XPath&& other) noexcept
{
    if (this != &other) {
        // Without the self check, Free would release the very cells about to be taken.
        Free();
        cells = std::exchange(other.cells, nullptr);
        last = std::exchange(other.last, -1);
        capacity = std::exchange(other.capacity, 0);
        length = std::exchange(other.length, 0);
        current = std::exchange(other.current, XPoint(0, 0));
        subpathStart = std::exchange(other.subpathStart, XPoint(0, 0));
    }
    return *this;
}

void XPath::EnsureRoom(int32_t n)
{
    // Zero or negative requests change nothing.
    if (n <= 0)
        return;
    const int64_t needed = static_cast<int64_t>(length) + n;
    if (needed <= capacity)
        return;
    if (needed > INT32_MAX)
        throw XError(XErrorCodes::kOutOfMemory);
    // Growth adds at least the current length (raised to a multiple of 36), so appending stays amortised
    // constant time.
    const int64_t rounded = (static_cast<int64_t>(length) + 35) / 36 * 36;
    // Example: length 100, capacity 100, n = 3 gives needed 103, rounded (135 / 36) x 36 = 108 and
    // a new capacity of 211.
    int64_t newCapacity = needed + rounded;
    if (newCapacity > INT32_MAX)
        newCapacity = INT32_MAX;
    void* grown = std::realloc(cells, static_cast<size_t>(newCapacity) * sizeof(XPathCell));
    if (!grown)
        throw XError(XErrorCodes::kOutOfMemory); // realloc left the old cells in place
    cells = static_cast<XPathCell*>(grown);
    capacity = static_cast<int32_t>(newCapacity);
}

void XPath::Reset()
{
    // Storage and capacity are kept for reuse; only the element count and pen positions are
    // cleared.
    last = -1;
    length = 0;
    current = subpathStart = XPoint(0, 0);
}

void XPath::Append(int32_t kind, const double* coordinates, int count)
{
    // Room is made first, so a throw leaves the path unchanged.
    EnsureRoom(1 + count);
    XPathCell& head = cells[length];
    head.value = 0; // the kind's neighbouring four bytes stay zero rather than undefined
    head.kind = kind;
    for (int i = 0; i < count; ++i)
        cells[length + 1 + i].value = coordinates[i];
    last = length;
    length += 1 + count;
    if (kind == XPathClosePath) {
        current = subpathStart;
    } else {
        // Every kind but ClosePath carries at least one point, and its last pair becomes the
        // current point.
        current = XPoint(coordinates[count - 2], coordinates[count - 1]);
        if (kind == XPathMoveTo)
            subpathStart = current;
    }
}

void XPath::MoveTo(double x, double y)
{
    const double xy[2] = {x, y};
    if (last >= 0 && cells[last].kind == XPathMoveTo) {
        // A MoveTo right after a MoveTo replaces it; the cells are already there.
        cells[last + 1].value = x;
        cells[last + 2].value = y;
        current = subpathStart = XPoint(x, y);
        return;
    }
    // On an empty path, or after any other element, a new MoveTo element is added.
    Append(XPathMoveTo, xy, 2);
}

void XPath::LineTo(double x, double y)
{
    // A line before the first MoveTo has no start point and is ignored.
    if (last < 0)
        return;
    // After anything but a MoveTo, a LineTo onto the current point adds nothing. After a ClosePath the
    // current point is the subpath's start, so "Z L<point before Z>" keeps its segment.
    if (cells[last].kind != XPathMoveTo && SamePoint(x, y, current.x, current.y))
        return;
    // Right after a MoveTo even a zero-length line is kept, so a single point still yields a
    // segment.
    const double xy[2] = {x, y};
    Append(XPathLineTo, xy, 2);
}

void XPath::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    if (last < 0)
        return;
    // Degenerate curves become lines. Example: current (0, 0), controls (0, 0) and (5, 5), end (5,
    // 5): pIsC1 and c2IsEnd hold, c1IsC2 does not, so the result is LineTo(5, 5).
    const bool pIsC1 = SamePoint(current.x, current.y, x1, y1);
    const bool c1IsC2 = SamePoint(x1, y1, x2, y2);
    const bool c2IsEnd = SamePoint(x2, y2, x3, y3);
    if (pIsC1) {
        if (c2IsEnd) {
            // All four points equal right after a MoveTo become a zero-length line, which LineTo
            // keeps there.
            if (cells[last].kind == XPathMoveTo || !c1IsC2)
                LineTo(x3, y3);
            return; // all four points equal, not after a MoveTo: dropped
        }
        if (c1IsC2) {
            LineTo(x3, y3);
            return;
        }
    } else if (c1IsC2 && c2IsEnd) {
        LineTo(x3, y3);
        return;
    }
    const double xy[6] = {x1, y1, x2, y2, x3, y3};
    Append(XPathCurveTo, xy, 6);
}

void XPath::CurveToV(double x2, double y2, double x3, double y3)
{
    // The first control point is the current point, so CurveTo's degenerate checks apply to it.
    CurveTo(current.x, current.y, x2, y2, x3, y3);
}

void XPath::CurveToY(double x1, double y1, double x3, double y3)
{
    // The second control point is the end point.
    CurveTo(x1, y1, x3, y3, x3, y3);
}

void XPath::ClosePath()
{
    // Closing an empty path, or closing twice in a row, adds nothing.
    if (last < 0 || cells[last].kind == XPathClosePath)
        return;
    Append(XPathClosePath, nullptr, 0);
}

void XPath::ArcTo(int isLargeArc, int sweep, double rx, double ry, double rotation, double x2, double y2)
{
    if (last < 0)
        return; // every LineTo below would be dropped
    // Converts endpoint arc parameters to a centre, radii and angles, then approximates the
    // ellipse with one line per degree.
    const double x1 = current.x;
    const double y1 = current.y;
    // Radii under 0.001 (as a float) and coincident endpoints also give a straight line.
    constexpr double kMinRadius = static_cast<double>(0.001f);
    // Radii that are not finite describe no ellipse; the segment degrades to a line as for tiny radii.
    if (!(std::fabs(rx) >= kMinRadius) || !(std::fabs(ry) >= kMinRadius) || !std::isfinite(rx) || !std::isfinite(ry) ||
        SamePoint(x1, y1, x2, y2)) {
        LineTo(x2, y2);
        return;
    }
    rx = std::fabs(rx);
    ry = std::fabs(ry);

    XMatrix unrotate;
    XMatrix::Rotate(&unrotate, -rotation);
    const XPoint half((x1 - x2) / 2, (y1 - y2) / 2);
    // p is the half-chord from the end point to the start, in the ellipse's unrotated frame.
    const XPoint p = XMatrix::TransformVector(&unrotate, &half); // (x', y')

    const double lambda = p.x * p.x / (rx * rx) + p.y * p.y / (ry * ry);
    // lambda above 1 means the radii cannot reach both endpoints; scaling by its root makes the
    // ellipse just fit, q falls to 0 and the centre becomes the chord midpoint. Example: rx = ry =
    // 1 from (0, 0) to (4, 0): p = (-2, 0), lambda = 4, radii 2, centre (2, 0).
    if (lambda > 1) {
        const double root = std::sqrt(lambda);
        rx *= root;
        ry *= root;
    }

    const double rx2 = rx * rx;
    const double ry2 = ry * ry;
    double q = (rx2 * ry2 - rx2 * p.y * p.y - ry2 * p.x * p.x) / (rx2 * p.y * p.y + ry2 * p.x * p.x);
    // Rounding can leave q slightly negative; clamping keeps the square root from giving NaN.
    if (q < 0)
        q = 0;
    // The sign picks which of the two possible centres is used: positive when the large-arc and
    // sweep flags differ.
    const double k = (isLargeArc == sweep ? -1.0 : 1.0) * std::sqrt(q);
    const XPoint centreRotated(k * rx * p.y / ry, -k * ry * p.x / rx);

    XMatrix rotate;
    XMatrix::Rotate(&rotate, rotation);
    XPoint centre = XMatrix::TransformVector(&rotate, &centreRotated);
    centre.x += (x1 + x2) / 2;
    centre.y += (y1 + y2) / 2;

    const XPoint unitX(1, 0);
    const XPoint from((p.x - centreRotated.x) / rx, (p.y - centreRotated.y) / ry);
    const XPoint to((-p.x - centreRotated.x) / rx, (-p.y - centreRotated.y) / ry);
    // theta1 is the start angle on the unit circle and delta the turn from the start point to the
    // end point.
    const double theta1 = XPoint::AngleBetween(&unitX, &from);
    double delta = XPoint::AngleBetween(&from, &to);
    constexpr double kTwoPi = 2 * std::numbers::pi;
    // A zero sweep flag makes delta non-negative; any other value makes it non-positive.
    if (delta < 0 && sweep == 0)
        delta += kTwoPi;
    if (delta > 0 && sweep != 0)
        delta -= kTwoPi;

    // ellipse maps the unit circle onto the arc's ellipse: scaled by the radii, rotated, then
    // moved to the centre.
    XMatrix scale{rx, 0, 0, ry, 0, 0};
    XMatrix ellipse;
    XMatrix::Concat(&ellipse, &scale, &rotate);
    ellipse.e += centre.x;
    ellipse.f += centre.y;

    const double start = theta1;
    double end = theta1 + delta;
    // Both angles are within a few turns of each other (or NaN, which skips every loop below); the counts
    // keep even an absurd input to one turn.
    for (int turns = 0; end < start && turns < 4; ++turns)
        end += kTwoPi;

    constexpr double kDegree = std::numbers::pi / 180;
    const auto emit = [this](const XMatrix& m, double t) {
        const XPoint pt = XMatrix::TransformPoint(&m, std::cos(t), std::sin(t));
        // Non-finite points are skipped rather than added.
        if (std::isfinite(pt.x) && std::isfinite(pt.y))
            LineTo(pt.x, pt.y);
    };
    // With a non-zero sweep the angle climbs one degree at a time from start toward end; otherwise
    // it descends from one degree short of start plus a full turn. The half-degree margins keep a
    // point from crowding the exact endpoint, which the final LineTo adds.
    if (sweep != 0) {
        double t = start + kDegree;
        for (int step = 0; step < 360 && t < end - kDegree / 2; ++step, t += kDegree)
            emit(ellipse, t);
    } else {
        double t = start + kTwoPi - kDegree;
        for (int step = 0; step < 360 && t > end + kDegree / 2; ++step, t -= kDegree)
            emit(ellipse, t);
    }
    LineTo(x2, y2);
}

void XPath::GetBounds(XRect* result, const XStrokeState* stroke, const XMatrix* m) const
{
    // An empty path, or one holding only a MoveTo (3 cells), has empty bounds.
    if (last < 0 || length == 3) {
        *result = XRect::Empty();
        return;
    }
    // The first element is always a MoveTo, so cells 1 and 2 hold a point.
    const XPoint first = XMatrix::TransformPoint(m, cells[1].value, cells[2].value);
    XRect r{first.x, first.y, first.x, first.y};
    const auto include = [&](int32_t cell) {
        const XPoint pt = XMatrix::TransformPoint(m, cells[cell].value, cells[cell + 1].value);
        XRect::IncludePoint(&r, &r, &pt);
    };
    for (int32_t i = 0; i < length; i += XPathElementCells(cells[i].kind)) {
        switch (cells[i].kind) {
        case XPathMoveTo:
            // A MoveTo that is the last element starts nothing and is left out.
            if (i != last)
                include(i + 1);
            break;
        case XPathLineTo: include(i + 1); break;
        // Control points are included, so the box may exceed the curve but still contains it.
        case XPathCurveTo:
            include(i + 1);
            include(i + 3);
            include(i + 5);
            break;
        default: break;
        }
    }
    if (stroke) {
        // Zero width counts as 1. Example: width 2, expansion 1.5, miter join with limit 4 gives
        // grow = 3 x 4 = 12 on each side.
        const double width = stroke->lineWidth == 0 ? 1.0 : stroke->lineWidth;
        double grow = XMatrix::Expansion(m) * width;
        // The full width on every side; only the plain miter adds its limit.
        if (stroke->lineJoin == XLineJoinMiter && stroke->miterLimit > 1)
            grow *= stroke->miterLimit;
        XRect::Adjust(&r, &r, -grow, -grow, grow, grow);
    }
    *result = r;
}

void XPath::Transform(const XMatrix* m)
{
    for (int32_t i = 0; i < length; i += XPathElementCells(cells[i].kind)) {
        // Curves carry three points, ClosePath none and the other kinds one.
        const int32_t pairs = cells[i].kind == XPathCurveTo ? 3 : cells[i].kind == XPathClosePath ? 0 : 1;
        for (int32_t k = 0; k < pairs; ++k) {
            XPathCell* xy = &cells[i + 1 + 2 * k];
            const XPoint pt = XMatrix::TransformPoint(m, xy[0].value, xy[1].value);
            xy[0].value = pt.x;
            xy[1].value = pt.y;
        }
    }
    // An empty path keeps its pen at the origin.
    if (last >= 0) {
        current = XMatrix::TransformPoint(m, current.x, current.y);
        subpathStart = XMatrix::TransformPoint(m, subpathStart.x, subpathStart.y);
    }
}

std::unique_ptr<XPath> XPath::Clone() const
{
    auto copy = std::make_unique<XPath>();
    // The copy gets the same capacity, but only the used cells are copied; a path without storage
    // gives a copy without storage.
    if (capacity > 0) {
        copy->cells = static_cast<XPathCell*>(std::malloc(static_cast<size_t>(capacity) * sizeof(XPathCell)));
        // If this throws, the unique_ptr frees the partly built copy.
        if (!copy->cells)
            throw XError(XErrorCodes::kOutOfMemory);
        std::memcpy(copy->cells, cells, static_cast<size_t>(length) * sizeof(XPathCell));
    }
    copy->capacity = capacity;
    copy->length = length;
    copy->last = last;
    copy->current = current;
    copy->subpathStart = subpathStart;
    return copy;
}

XStrokeState::~XStrokeState()
{
    delete[] dashes;
}

XStrokeState::XStrokeState(const XStrokeState& other)
    : startCap(other.startCap),
      endCap(other.endCap),
      dashCap(other.dashCap),
      lineJoin(other.lineJoin),
      lineWidth(other.lineWidth),
      miterLimit(other.miterLimit),
      dashPhase(other.dashPhase),
      refs(1)
{
    // The copy starts with refs of 1 and its own dash array rather than sharing the source's.
    SetDashes(other.dashes, other.dashCount);
}

XStrokeState& XStrokeState::operator=(const XStrokeState& other)
{
    if (this != &other) {
        // Dashes are copied first, so a throwing allocation leaves every field unchanged; refs is
        // never copied.
        SetDashes(other.dashes, other.dashCount);
        startCap = other.startCap;
        endCap = other.endCap;
        dashCap = other.dashCap;
        lineJoin = other.lineJoin;
        lineWidth = other.lineWidth;
        miterLimit = other.miterLimit;
        dashPhase = other.dashPhase;
    }
    return *this;
}

void XStrokeState::SetDashes(const double* values, int32_t count)
{
    double* copy = nullptr;
    // A null array or a non-positive count clears the dashes. The copy is made before the old
    // array is deleted, so values may point into the current dashes.
    if (values && count > 0) {
        copy = new double[static_cast<size_t>(count)];
        std::memcpy(copy, values, static_cast<size_t>(count) * sizeof(double));
    } else {
        count = 0;
    }
    delete[] dashes;
    dashes = copy;
    dashCount = count;
}

bool XPathIsFinite(const XPath* path)
{
    // A null path is not finite.
    if (!path)
        return false;
    // Cells whose kind is out of range are stepped over one at a time; an element running past
    // length, or any non-finite coordinate, makes the path non-finite, while an empty path counts
    // as finite.
    for (int32_t i = 0; i < path->length;) {
        const int32_t kind = path->cells[i].kind;
        if (kind < XPathMoveTo || kind > XPathClosePath) {
            ++i;
            continue;
        }
        const int32_t cells = XPathElementCells(kind);
        if (i + cells > path->length)
            return false;
        for (int32_t k = 1; k < cells; ++k) {
            if (!std::isfinite(path->cells[i + k].value))
                return false;
        }
        i += cells;
    }
    return true;
}
