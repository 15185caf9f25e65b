/*
 * Turns XPath outlines into straight edges for the edge list. Fills close each subpath implicitly.
 * Strokes build closed outlines from two sides per segment plus joins, caps and dots. Dashing
 * slices each segment by a repeating on/off pattern and hands the on parts to the same stroker.
 * One StrokerState, filled by SetUp, carries the current point, the subpath's first segment, the
 * pattern position and the failure flag through all the calls. The stroker expects a move, then
 * line pieces, then a close or an end; curves reach it as line pieces through Subdivide, and a
 * failed stroke discards the whole edge list.
 */
#include "XFlatten.h"

#include "XClippingsContext.h"
#include "XLimits.h"
#include "XPath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// Squared-length threshold: segments and join directions whose squared length falls below it count
// as having zero length.
constexpr double kEpsilon = 0x1p-23;
constexpr double kPi = std::numbers::pi;

XPoint Add(XPoint a, XPoint b)
{
    return XPoint(a.x + b.x, a.y + b.y);
}
XPoint Sub(XPoint a, XPoint b)
{
    return XPoint(a.x - b.x, a.y - b.y);
}
XPoint Mul(XPoint a, double k)
{
    return XPoint(a.x * k, a.y * k);
}
XPoint Mid(XPoint a, XPoint b)
{
    return XPoint((a.x + b.x) / 2, (a.y + b.y) / 2);
}
double Length2(XPoint a)
{
    return a.x * a.x + a.y * a.y;
}

// Every outline edge passes through here; points stay in user space and the edge list applies the
// state's copy of the matrix.
void Line(StrokerState* s, XPoint a, XPoint b)
{
    s->edges->InsertLine(&s->matrix, a.x, a.y, b.x, b.y);
}

// Segments of an arc of `angle` radians at the stroker's flatness, or 0 (with the stroke failed) when that
// would exceed the limit or is not a number.
int32_t ArcSegments(StrokerState* s, double angle, double factor)
{
    // The step is sqrt(flatness / half width) times `factor` radians. Example: flatness 0.3, half
    // width 10 and factor 2·sqrt 2 give a step of about 0.49, so a half turn of π needs 7
    // segments. A zero half width makes the step infinite and the count 0 without failing.
    const double k = std::ceil(angle / (std::sqrt(s->flatness / std::fabs(s->halfWidth)) * factor));
    // Written as a negated comparison so a NaN count also fails; the message is printed only on a
    // state's first failure.
    if (!(k <= XLimits::kMaxArcSegments)) {
        if (!s->failed)
            std::fputs("stroke too wide: not drawn\n", stderr);
        s->failed = true;
        return 0;
    }
    return int32_t(k);
}

// Splits the cubic in halves until flat (or 8 levels deep) and hands each piece's end to `piece`.
template <class Fn>
void Subdivide(double flatness, XPoint p0, XPoint p1, XPoint p2, XPoint p3, int depth, Fn&& piece)
{
    // Spread is the largest axis distance of a control point from its neighbouring end point. Each
    // piece reports only its end, so the caller must already hold the start as its current point.
    const double spread =
        std::max({std::fabs(p0.x - p1.x), std::fabs(p0.y - p1.y), std::fabs(p3.x - p2.x), std::fabs(p3.y - p2.y)});
    // Depth 8 stops, so a call at depth 0 yields at most 2^8 = 256 pieces.
    if (flatness > spread || depth > 7) {
        piece(p3);
        return;
    }
    // De Casteljau split at t = 1/2: `mid` lies on the curve, and the first half recurses before
    // the second, keeping the pieces in path order.
    const XPoint a = Mid(p0, p1), b = Mid(p1, p2), c = Mid(p2, p3);
    const XPoint ab = Mid(a, b), bc = Mid(b, c), mid = Mid(ab, bc);
    Subdivide(flatness, p0, a, ab, mid, depth + 1, piece);
    Subdivide(flatness, mid, bc, c, p3, depth + 1, piece);
}

// Fills only the fields every stroke needs; dash fields, `failed` and `visible` keep their
// defaults until a dashing caller sets them.
void SetUp(StrokerState* s, XClippingsContext* edges, const XStrokeState* stroke, const XMatrix* m, double flatness,
    double lineWidth)
{
    s->edges = edges;
    s->matrix = *m;
    s->flatness = flatness;
    s->join = stroke->lineJoin;
    s->halfWidth = lineWidth * 0.5;
    s->miterLimit = stroke->miterLimit;
    s->currentStartCap = stroke->startCap;
    s->segmentState = 0;
}

// A point takes two consecutive cells; a curve's three points sit at cells i+1, i+3 and i+5 after
// the element's kind.
XPoint PointAt(const XPath* path, int32_t cell)
{
    return XPoint(path->cells[cell].value, path->cells[cell + 1].value);
}

} // namespace

void FlattenFillPath(const XPath* path, XClippingsContext* edges, const XMatrix* m, double flatness)
{
    XPoint start(0, 0), c(0, 0);
    // The step is the element's cell count; an overflowed edge list ends the walk early.
    for (int32_t i = 0; i < path->length && !edges->Overflowed(); i += XPathElementCells(path->KindAt(i))) {
        switch (path->KindAt(i)) {
        case XPathMoveTo:
            // Fills close every subpath implicitly: a move first adds the edge back to the
            // previous subpath's start, skipped when the pen is already there.
            if (!(c == start))
                edges->InsertLine(m, c.x, c.y, start.x, start.y);
            start = c = PointAt(path, i + 1);
            break;
        case XPathLineTo: {
            const XPoint p = PointAt(path, i + 1);
            edges->InsertLine(m, c.x, c.y, p.x, p.y);
            c = p;
            break;
        }
        case XPathCurveTo: {
            const XPoint p3 = PointAt(path, i + 5);
            edges->InsertCurve(m, flatness, c, PointAt(path, i + 1), PointAt(path, i + 3), p3);
            c = p3;
            break;
        }
        default:
            // An explicit close always adds the closing edge and returns to the subpath's start,
            // where any later segments begin.
            edges->InsertLine(m, c.x, c.y, start.x, start.y);
            c = start;
            break;
        }
    }
    // The last subpath is closed the same way.
    if (!(c == start))
        edges->InsertLine(m, c.x, c.y, start.x, start.y);
}

void StrokerMoveTo(StrokerState* s, XPoint p)
{
    // segmentState 1 means a start point without segments; dot and lastPiece are cleared so
    // nothing from the previous subpath carries over.
    s->previous = s->subpathStart = p;
    s->segmentState = 1;
    s->firstSegment = 1;
    s->dot = 0;
    s->lastPiece = 0;
}

void StrokeSides(StrokerState* s, XPoint a, XPoint b)
{
    // The normal n has length half width. Example: a = (0,0), b = (10,0) and half width 2 give n =
    // (0,-2) and the sides (0,2)→(10,2) and (10,-2)→(0,-2), drawn in opposite directions so that
    // the non-zero rule fills the band once joins or caps close it. Callers only pass segments
    // with len > 0.
    const XPoint d = Sub(b, a);
    const double len = std::sqrt(Length2(d));
    const XPoint n(s->halfWidth * d.y / len, -s->halfWidth * d.x / len);
    Line(s, Sub(a, n), Sub(b, n));
    Line(s, Add(b, n), Add(a, n));
}

void StrokerLineTo(StrokerState* s, XPoint p, int piece)
{
    if (s->failed)
        return;
    // The segment starts at the subpath's start while none is drawn, else at the end of the last
    // drawn segment.
    const XPoint from = s->segmentState == 1 ? s->previous : s->current;
    // Too short to give a direction, so it is dropped; with round caps or dashing it still marks
    // the subpath for a dot in case nothing else gets drawn.
    if (Length2(Sub(p, from)) < kEpsilon) {
        if (s->currentStartCap == XLineCapRound || s->dashCount > 0)
            s->dot = 1;
        return;
    }
    StrokeSides(s, from, p);
    // The join uses the previous segment's start and end, so it must run before previous and
    // current move on.
    if (s->segmentState == 2) {
        // bothPieces is set only when this and the previous segment are both curve pieces; the
        // join's inner side then cuts straight across instead of passing through the vertex.
        StrokeJoin(s, s->previous, s->current, p, piece && s->lastPiece);
        s->previous = s->current;
        s->current = p;
    }
    s->lastPiece = piece;
    if (s->segmentState == 1) {
        s->segmentState = 2;
        s->current = p;
    }
    // The first segment's end gives the direction for the start cap and for the closing join.
    if (s->firstSegment == 1) {
        s->firstSegment = 2;
        s->firstSegmentEnd = p;
    }
}

void StrokerClose(StrokerState* s)
{
    if (s->segmentState == 2) {
        // First the closing segment back to the start, then the join between it and the first
        // segment.
        StrokerLineTo(s, s->subpathStart, 0);
        // When the closing line was too short to be drawn the join comes from the current point.
        const XPoint from = s->current == s->subpathStart ? s->previous : s->current;
        StrokeJoin(s, from, s->subpathStart, s->firstSegmentEnd, 0);
    } else if (s->dot) {
        StrokeDot(s, s->subpathStart);
    }
    // A closed subpath gets no caps: segmentState drops back to 1 at its start, where later
    // segments begin a fresh run.
    s->previous = s->subpathStart;
    s->segmentState = 1;
    s->firstSegment = 1;
    s->dot = 0;
}

void StrokerEnd(StrokerState* s, int32_t startCap, int32_t endCap)
{
    // The start cap points from the first segment's end back to the subpath's start, and the end
    // cap follows the last drawn segment. The state is left as it is, so callers follow with a
    // move or stop.
    if (s->segmentState == 2) {
        StrokeCap(s, s->firstSegmentEnd, s->subpathStart, startCap);
        StrokeCap(s, s->previous, s->current, endCap);
    } else if (s->dot) {
        StrokeDot(s, s->subpathStart);
    }
}

void StrokeJoin(StrokerState* s, XPoint a, XPoint b, XPoint c, int bothPieces)
{
    if (s->failed)
        return;
    // The cross product's sign gives the turn. A negative one swaps and reverses the directions,
    // so the outer side is always at b - o and the inner side at b + o.
    double cross = (c.x - b.x) * (b.y - a.y) - (b.x - a.x) * (c.y - b.y);
    XPoint d1 = Sub(b, a), d2 = Sub(c, b);
    if (cross < 0) {
        cross = -cross;
        const XPoint t = d1;
        d1 = Mul(d2, -1);
        d2 = Mul(t, -1);
    }
    int32_t kind = s->join;
    const double l1 = Length2(d1), l2 = Length2(d2);
    // Degenerate directions, and straight continuations (parallel and not reversing), fall back to
    // a bevel.
    if (l1 < kEpsilon || l2 < kEpsilon)
        kind = XLineJoinBevel;
    if (cross * cross < kEpsilon && d1.x * d2.x + d1.y * d2.y >= 0)
        kind = XLineJoinBevel;
    const double hw = s->halfWidth;
    const double n1 = std::sqrt(l1), n2 = std::sqrt(l2);
    const XPoint o1(hw * d1.y / n1, -hw * d1.x / n1), o2(hw * d2.y / n2, -hw * d2.x / n2);
    // m averages the two offsets, f = |m|², and mm stretches m to the miter tip at distance
    // hw²/|m|. Example: a right-angle turn with half width 1 gives f = 0.5 and puts the tip sqrt 2
    // from b.
    const XPoint m = Mul(Add(o1, o2), 0.5);
    const double f = Length2(m);
    const XPoint mm = Mul(m, hw * hw / f);
    // Inner side.
    if (bothPieces) {
        Line(s, Add(b, o2), Add(b, o1));
    } else {
        Line(s, Add(b, o2), b);
        Line(s, b, Add(b, o1));
    }
    const XPoint outer1 = Sub(b, o1), outer2 = Sub(b, o2), tip = Sub(b, mm);
    // The miter fits when hw/|m|, its length over the half width, is at most miterLimit; the
    // right-angle example needs a limit of at least sqrt 2.
    const bool fits = hw * hw <= s->miterLimit * s->miterLimit * f;
    switch (kind) {
    case XLineJoinMiter:
        if (fits) {
            Line(s, outer1, tip);
            Line(s, tip, outer2);
        } else {
            Line(s, outer1, outer2);
        }
        break;
    case XLineJoinXPSMiter:
        if (cross == 0) {
            Line(s, outer1, outer2);
        } else if (fits) {
            Line(s, outer1, tip);
            Line(s, tip, outer2);
        } else {
            // The miter cut by the line perpendicular to m at miterLimit x half width from b.
            const double i = hw * hw / f;
            // j runs from 0 at the tip to 1 at the outer corners, so p1 and p2 lie on the miter's
            // two edges at the cut.
            const double j = (i - s->miterLimit * hw / std::sqrt(f)) / (i - 1);
            const XPoint p1 = Add(tip, Mul(Sub(mm, o1), j)), p2 = Add(tip, Mul(Sub(mm, o2), j));
            Line(s, outer1, p1);
            Line(s, p1, p2);
            Line(s, p2, outer2);
        }
        break;
    // The round join sweeps around b from the first outer offset to the second.
    case XLineJoinRound: StrokeArc(s, b, Mul(o1, -1), Mul(o2, -1)); break;
    default: Line(s, outer1, outer2); break;
    }
}

void StrokeCap(StrokerState* s, XPoint from, XPoint p, int32_t cap)
{
    if (s->failed)
        return;
    const XPoint d = Sub(p, from);
    const double len = std::sqrt(Length2(d));
    const double hw = s->halfWidth;
    // dir runs along the segment with length half width, and n is its normal. Every cap is drawn
    // from p - n to p + n, which continues the sides' winding.
    const XPoint dir(hw * d.x / len, hw * d.y / len), n(hw * d.y / len, -hw * d.x / len);
    switch (cap) {
    case XLineCapFlat: Line(s, Sub(p, n), Add(p, n)); break;
    case XLineCapRound: {
        // A half turn through the points p - n·cos t + dir·sin t: from p - n, through p + dir at t
        // = π/2, to p + n. When the count is 0 nothing is drawn.
        const int32_t k = ArcSegments(s, kPi, 2 * std::numbers::sqrt2);
        if (k == 0)
            return;
        XPoint last = Sub(p, n);
        for (int32_t i = 1; i < k; ++i) {
            const double t = i * kPi / k;
            const XPoint q = Add(Sub(p, Mul(n, std::cos(t))), Mul(dir, std::sin(t)));
            Line(s, last, q);
            last = q;
        }
        Line(s, last, Add(p, n));
        break;
    }
    case XLineCapSquare: {
        // Square caps extend the end by half the width.
        const XPoint a = Add(Sub(p, n), dir), b = Add(Add(p, n), dir);
        Line(s, Sub(p, n), a);
        Line(s, a, b);
        Line(s, b, Add(p, n));
        break;
    }
    case XLineCapTriangle:
        Line(s, Sub(p, n), Add(p, dir));
        Line(s, Add(p, dir), Add(p, n));
        break;
    default: break;
    }
}

void StrokeDot(StrokerState* s, XPoint p)
{
    if (s->failed)
        return;
    // A full circle of radius half width starting at p - (hw, 0). The factor sqrt 2 over π gives
    // the same count as a 2π sweep with factor 2·sqrt 2.
    const int32_t k = ArcSegments(s, kPi, std::numbers::sqrt2);
    if (k == 0)
        return;
    const double hw = s->halfWidth;
    const XPoint first(p.x - hw, p.y);
    XPoint last = first;
    for (int32_t i = 1; i < k; ++i) {
        const double t = i * 2 * kPi / k;
        const XPoint q(p.x - hw * std::cos(t), p.y + hw * std::sin(t));
        Line(s, last, q);
        last = q;
    }
    Line(s, last, first);
}

void StrokeArc(StrokerState* s, XPoint centre, XPoint w0, XPoint w1)
{
    const double r = std::fabs(s->halfWidth);
    // t0 is raised by 2π when it is below t1, so the sweep t0 - t1 is positive and the arc runs
    // with falling angle. Example: w0 at angle 0 and w1 at -π/2 sweep π/2 unchanged.
    double t0 = std::atan2(w0.y, w0.x);
    const double t1 = std::atan2(w1.y, w1.x);
    if (s->halfWidth != 0 && t1 > t0)
        t0 += 2 * kPi;
    const int32_t k = ArcSegments(s, t0 - t1, 2 * std::numbers::sqrt2);
    // A zero count without failure still draws the single chord from w0 to w1.
    if (k == 0 && s->failed)
        return;
    XPoint last = Add(centre, w0);
    for (int32_t i = 1; i < k; ++i) {
        const double t = t0 + (t1 - t0) * i / k;
        // Inner points use the half width's magnitude; the two ends come from w0 and w1
        // themselves.
        const XPoint q(centre.x + r * std::cos(t), centre.y + r * std::sin(t));
        Line(s, last, q);
        last = q;
    }
    Line(s, last, Add(centre, w1));
}

void StrokeCurve(StrokerState* s, XPoint p0, XPoint p1, XPoint p2, XPoint p3, int depth)
{
    // Each piece is a line with piece = 1, so joins between pieces of one curve take the straight
    // inner side.
    Subdivide(s->flatness, p0, p1, p2, p3, depth, [s](XPoint p) { StrokerLineTo(s, p, 1); });
}

void FlattenStrokePath(const XPath* path, XClippingsContext* edges, const XStrokeState* stroke, const XMatrix* m,
    double flatness, double lineWidth)
{
    // A path must begin with a move, or nothing is added.
    if (!path || path->length == 0 || path->KindAt(0) != XPathMoveTo)
        return;
    StrokerState s;
    SetUp(&s, edges, stroke, m, flatness, lineWidth);
    for (int32_t i = 0; i < path->length && !s.failed && !edges->Overflowed();
         i += XPathElementCells(path->KindAt(i))) {
        switch (path->KindAt(i)) {
        case XPathMoveTo:
            // Each move first ends the previous subpath with its caps or dot; at the first move
            // the state is empty and nothing is drawn.
            StrokerEnd(&s, stroke->startCap, stroke->endCap);
            StrokerMoveTo(&s, PointAt(path, i + 1));
            break;
        case XPathLineTo: StrokerLineTo(&s, PointAt(path, i + 1), 0); break;
        case XPathCurveTo: {
            // The curve starts where the next line would: at the subpath's start or at the last
            // segment's end.
            const XPoint from = s.segmentState == 1 ? s.previous : s.current;
            StrokeCurve(&s, from, PointAt(path, i + 1), PointAt(path, i + 3), PointAt(path, i + 5), 0);
            break;
        }
        // Any other element closes the subpath.
        default: StrokerClose(&s); break;
        }
    }
    StrokerEnd(&s, stroke->startCap, stroke->endCap);
    // A failed stroke discards every edge it has already added, so it draws nothing at all rather
    // than part of itself.
    if (s.failed)
        edges->Discard();
}

namespace {

// Distance from the start of the pattern's period to the current position.
double DashPosition(const StrokerState* s)
{
    // Example: dashes {3}, with a period of 6. On at index 0 is the first half, so the position is
    // just the consumed length; off at index 0 adds 3.
    double position = s->dashConsumed;
    double sum = 0;
    for (int32_t i = 0; i < s->dashCount; ++i) {
        if (i < s->dashIndex)
            position += s->dashes[i];
        sum += s->dashes[i];
    }
    // With an odd count the second half of the period has the on and off roles swapped.
    if (s->dashCount % 2 == 1 && s->dashOn != (s->dashIndex % 2 == 0))
        position += sum;
    return position;
}

// Sets index, on flag and consumed for a position within the period (entry by entry, bounded).
void DashSeek(StrokerState* s, double position)
{
    s->dashOn = 1;
    s->dashIndex = 0;
    s->dashConsumed = position;
    // Subtracts entries from index 0 until the remainder fits inside the current one, toggling on
    // and off as it goes. Toggling past the wrap gives odd counts their swapped second half, and
    // the guard ends the loop when entries are zero. Example: dashes {2,1} at position 2.5 end off
    // at index 1 with 0.5 consumed.
    for (int32_t guard = 0; s->dashConsumed >= s->dashes[s->dashIndex] && guard <= 2 * s->dashCount + 1; ++guard) {
        s->dashConsumed -= s->dashes[s->dashIndex];
        s->dashIndex = (s->dashIndex + 1) % s->dashCount;
        s->dashOn = !s->dashOn;
    }
}

// The dashing loop over the stretch [from, to] of the segment start + t x (p - start), length len.
void DashStretch(
    StrokerState* s, XPoint start, XPoint p, double len, double from, double to, int32_t dashCap, int piece)
{
    // g is what remains of the current entry.
    double g = s->dashes[s->dashIndex] - s->dashConsumed;
    double position = from;
    // Strictly greater: a stretch that ends exactly on a boundary leaves the switch to the next
    // stretch, which then finds g = 0.
    while (to - position > g) {
        position += g;
        // Boundary points are interpolated in user space along the whole segment, not along the
        // stretch.
        const XPoint boundary = Add(start, Mul(Sub(p, start), position / len));
        // An on entry ending here finishes its dash with a line. An off entry ending here starts a
        // dash: the previous dash gets its caps, and every dash after the subpath's first starts
        // with dashCap.
        if (s->dashOn) {
            StrokerLineTo(s, boundary, piece);
        } else {
            StrokerEnd(s, s->currentStartCap, dashCap);
            s->currentStartCap = dashCap;
            StrokerMoveTo(s, boundary);
        }
        s->dashOn = !s->dashOn;
        s->dashConsumed = 0;
        s->dashIndex = (s->dashIndex + 1) % s->dashCount;
        g = s->dashes[s->dashIndex];
        if (s->failed)
            return;
    }
    s->dashConsumed += to - position;
}

// Advances the pattern over an invisible stretch arithmetically: a dash on at its start is ended there, one on
// at its end starts there; what lies between cannot reach the clip.
void DashSkip(StrokerState* s, XPoint start, XPoint p, double len, double from, double to, int32_t dashCap, int piece)
{
    // Only the pattern position moves across the skipped stretch; a stretch that stays inside the
    // current entry just adds to it.
    const double total = s->dashConsumed + (to - from);
    if (total < s->dashes[s->dashIndex]) {
        s->dashConsumed = total;
        return;
    }
    const XPoint a = Add(start, Mul(Sub(p, start), from / len)), b = Add(start, Mul(Sub(p, start), to / len));
    if (s->dashOn)
        StrokerLineTo(s, a, piece);
    // The new position is the old one plus the stretch, taken modulo the period; DashSeek rebuilds
    // the index, on flag and consumed length from it.
    DashSeek(s, std::fmod(DashPosition(s) + (to - from), s->dashPeriod));
    if (s->dashOn) {
        StrokerEnd(s, s->currentStartCap, dashCap);
        s->currentStartCap = dashCap;
        StrokerMoveTo(s, b);
    }
}

// Parameter range [t0, t1] of the device segment p0-p1 inside `r`; false when none.
bool VisibleRange(const XRect& r, XPoint p0, XPoint p1, double* t0, double* t1)
{
    // Liang–Barsky clipping: each of the four sides narrows [lo, hi] to where the line crosses it.
    // A segment parallel to a side and outside it is rejected.
    double lo = 0, hi = 1;
    const double dx = p1.x - p0.x, dy = p1.y - p0.y;
    const double ps[4] = {-dx, dx, -dy, dy};
    const double qs[4] = {p0.x - r.x1, r.x2 - p0.x, p0.y - r.y1, r.y2 - p0.y};
    for (int k = 0; k < 4; ++k) {
        if (ps[k] == 0) {
            if (qs[k] < 0)
                return false;
            continue;
        }
        const double t = qs[k] / ps[k];
        if (ps[k] < 0)
            lo = std::max(lo, t);
        else
            hi = std::min(hi, t);
    }
    *t0 = lo;
    *t1 = hi;
    return lo <= hi;
}

} // namespace

void DashMoveTo(StrokerState* s, XPoint p, int32_t startCap, int32_t endCap)
{
    // Every subpath restarts the pattern at the phase.
    DashSeek(s, s->dashPhase);
    s->dashLast = p;
    // The previous subpath's last dash ends here with the end cap, whether or not this one starts on.
    StrokerEnd(s, s->currentStartCap, endCap);
    // Cleared only after the previous dash has been ended, so nothing of it carries into this
    // subpath.
    s->segmentState = 0;
    s->dot = 0;
    s->currentStartCap = startCap;
    if (!s->dashOn)
        return;
    // A subpath that begins in a gap starts no dash until its first boundary.
    StrokerMoveTo(s, p);
}

void DashLineTo(StrokerState* s, XPoint p, int32_t dashCap, int piece)
{
    if (s->failed)
        return;
    const XPoint start = s->dashLast;
    const double len = std::sqrt(Length2(Sub(p, start)));
    s->dashLast = p;
    // The negated test also catches a NaN length.
    if (!(len > 0)) {
        // Nothing to advance; a dash that is on still gets its (empty) segment, which asks for a dot.
        if (s->dashOn)
            StrokerLineTo(s, p, piece);
        return;
    }
    // Long stretches outside the visible rectangle only advance the pattern.
    double t0 = 0, t1 = 1;
    bool skip = false;
    // Only segments longer than 16 periods, with a finite visible rectangle, are split; the test
    // runs on the device points.
    if (!s->visible.IsInfinite() && len > 16 * s->dashPeriod) {
        const XPoint d0 = XMatrix::TransformPoint(&s->matrix, start.x, start.y);
        const XPoint d1 = XMatrix::TransformPoint(&s->matrix, p.x, p.y);
        // With no visible part, t0 = t1 = 1 makes the whole segment a single skip.
        if (!VisibleRange(s->visible, d0, d1, &t0, &t1))
            t0 = t1 = 1;
        skip = true;
    }
    if (!skip) {
        DashStretch(s, start, p, len, 0, len, dashCap, piece);
    } else {
        // Lengths along the segment: skip before the visible part, dash through it, skip after it.
        const double a = t0 * len, b = t1 * len;
        if (a > 0)
            DashSkip(s, start, p, len, 0, a, dashCap, piece);
        if (b > a)
            DashStretch(s, start, p, len, a, b, dashCap, piece);
        if (len > b)
            DashSkip(s, start, p, len, b, len, dashCap, piece);
    }
    // A dash that is still on runs to the segment's end; boundaries only add lines where the
    // pattern switches.
    if (s->dashOn)
        StrokerLineTo(s, p, piece);
}

void DashCurve(StrokerState* s, XPoint p0, XPoint p1, XPoint p2, XPoint p3, int32_t dashCap, int depth)
{
    // The pieces are dashed one by one as lines with piece = 1.
    Subdivide(s->flatness, p0, p1, p2, p3, depth, [s, dashCap](XPoint p) { DashLineTo(s, p, dashCap, 1); });
}

void FlattenDashPath(const XPath* path, XClippingsContext* edges, const XStrokeState* stroke, const XMatrix* m,
    double flatness, double lineWidth)
{
    double sum = 0;
    // Each entry must be finite and not negative; the first bad one ends the check.
    bool usable = stroke->dashCount > 0 && stroke->dashes;
    for (int32_t i = 0; usable && i < stroke->dashCount; ++i) {
        const double d = stroke->dashes[i];
        usable = std::isfinite(d) && d >= 0;
        sum += d;
    }
    // The largest matrix coefficient in magnitude stands for the scale; a period below half a
    // device unit at that scale falls back to a solid stroke.
    const double expansion = std::max({std::fabs(m->a), std::fabs(m->b), std::fabs(m->c), std::fabs(m->d)});
    if (!usable || !std::isfinite(sum) || sum < double(0.01f) || sum * expansion < 0.5) {
        FlattenStrokePath(path, edges, stroke, m, flatness, lineWidth);
        return;
    }
    if (!path || path->length == 0 || path->KindAt(0) != XPathMoveTo)
        return;
    StrokerState s;
    SetUp(&s, edges, stroke, m, flatness, lineWidth);
    s.dashes = stroke->dashes;
    s.dashCount = stroke->dashCount;
    // An odd count repeats once with on and off swapped, so dashes {3} give a period of 6.
    s.dashPeriod = stroke->dashCount % 2 == 1 ? 2 * sum : sum;
    // A negative phase is brought into range: -1 with a period of 6 becomes 5.
    s.dashPhase = std::isfinite(stroke->dashPhase) ? std::fmod(stroke->dashPhase, s.dashPeriod) : 0;
    if (s.dashPhase < 0)
        s.dashPhase += s.dashPeriod;
    // The edge list's clip in pixels, grown by the pen and its caps.
    XIRect clip;
    edges->GetClip(&clip);
    const double pen = std::fabs(s.halfWidth) * std::sqrt(m->a * m->a + m->b * m->b + m->c * m->c + m->d * m->d);
    // Example: half width 2 and the identity give pen = 2·sqrt 2 ≈ 2.83 and a margin of about 6.2
    // pixels. A non-finite margin leaves `visible` infinite, so nothing is skipped.
    const double margin = 1.5 * pen + 2;
    if (std::isfinite(margin))
        s.visible = XRect{clip.x1 - margin, clip.y1 - margin, clip.x2 + margin, clip.y2 + margin};

    // The subpath's start, kept for closing.
    XPoint start(0, 0);
    for (int32_t i = 0; i < path->length && !s.failed && !edges->Overflowed();
         i += XPathElementCells(path->KindAt(i))) {
        switch (path->KindAt(i)) {
        case XPathMoveTo:
            start = PointAt(path, i + 1);
            DashMoveTo(&s, start, stroke->startCap, stroke->endCap);
            break;
        case XPathLineTo: DashLineTo(&s, PointAt(path, i + 1), stroke->dashCap, 0); break;
        case XPathCurveTo:
            DashCurve(
                &s, s.dashLast, PointAt(path, i + 1), PointAt(path, i + 3), PointAt(path, i + 5), stroke->dashCap, 0);
            break;
        // A close dashes the line back to the subpath's start, with no join to its first segment.
        default: DashLineTo(&s, start, stroke->dashCap, 0); break;
        }
    }
    // The last dash ends with the stroke's end cap; a failure discards everything added.
    StrokerEnd(&s, s.currentStartCap, stroke->endCap);
    if (s.failed)
        edges->Discard();
}
