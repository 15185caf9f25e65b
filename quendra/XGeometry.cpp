/*
 * Implements the matrix, point and rectangle operations declared in XGeometry.h. Every
 * double-to-int conversion goes through ClampToInt, and integer edge arithmetic uses saturating
 * helpers, so out-of-range values clamp instead of overflowing. XRect and XIRect share one
 * intersection template and one union template, which handle the infinite and empty rectangles
 * before any min/max. Most operations read their inputs into locals before writing, which lets the
 * result alias an input. XIRect::Transform converts to XRect, transforms in doubles and truncates
 * back.
 */
#include "XGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

// floor/ceil results and truncated values go through here: anything outside int32 saturates, and NaN
// (which markup numbers can reach through a matrix) becomes 0 rather than an undefined conversion.
int32_t ClampToInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v > 2147483647.0)
        return INT32_MAX;
    if (v < -2147483648.0)
        return INT32_MIN;
    // After the range checks the cast is defined; it truncates toward zero, which is exact for the
    // floor, ceil and trunc results callers pass.
    return static_cast<int32_t>(v);
}

int32_t SaturatingAdd(int32_t v, int32_t delta)
{
    int32_t sum;
    // On overflow the sign of delta tells which end was passed: INT32_MAX + 5 gives INT32_MAX,
    // INT32_MIN + (-5) gives INT32_MIN.
    if (__builtin_add_overflow(v, delta, &sum))
        return delta < 0 ? INT32_MIN : INT32_MAX;
    return sum;
}

// Floor division for a divisor of at least 1; a negative value v is floored as (v + 1 - s) / s.
int64_t FloorDivide(int64_t v, int64_t s)
{
    // C++ division truncates toward zero, so negatives are shifted first: v = -7, s = 2 gives (-7
    // + 1 - 2) / 2 = -4 = floor(-3.5), and v = -6 gives -7 / 2 = -3.
    return v < 0 ? (v + 1 - s) / s : v / s;
}

int32_t SaturateToInt(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// One (scale, offset) pair of GridFit.
void FitPair(double& s, double& t, double tol)
{
    // Snaps the offset toward the origin side and widens the scale by the amount removed, so the
    // far edge t + s stays put, then rounds the scale outward unless within tol: s = 10.3, t =
    // 2.6, tol = 0.01 gives t = 2, s = 10.9, then s = 11, so the span 2..13 covers 2.6..12.9. A
    // negative s mirrors every direction, and zero leaves the pair as it is.
    if (s > 0) {
        double t0 = std::trunc(t);
        if (t0 - t > tol)
            t0 -= 1;
        s += t - t0;
        t = t0;
        double s0 = std::trunc(s);
        if (s - s0 > tol)
            s0 += 1;
        s = s0;
    } else if (s < 0) {
        double t0 = std::trunc(t);
        if (t - t0 > tol)
            t0 += 1;
        s += t - t0;
        t = t0;
        double s0 = std::trunc(s);
        if (s0 - s > tol)
            s0 -= 1;
        s = s0;
    }
}

} // namespace

void XMatrix::Rotate(XMatrix* result, double angle)
{
    // fmod is exact, so this matches repeated add/subtract of 360 for every angle that loop could finish,
    // and ends at once for huge angles from markup.
    angle = std::fmod(angle, 360.0);
    // fmod keeps the sign of angle, so the result lies in (-360, 360); adding 360 to a tiny
    // negative value can round to exactly 360, which the next test folds back to 0.
    if (angle < 0)
        angle += 360.0;
    if (angle >= 360.0)
        angle -= 360.0;

    double cosine;
    double sine;
    // Quarter turns within epsilon get exact entries, so cos of 90 degrees is 0 rather than about
    // 6e-17.
    if (std::fabs(angle) < kXGeometryEpsilon) {
        cosine = 1;
        sine = 0;
    } else if (std::fabs(90.0 - angle) < kXGeometryEpsilon) {
        cosine = 0;
        sine = 1;
    } else if (std::fabs(180.0 - angle) < kXGeometryEpsilon) {
        cosine = -1;
        sine = 0;
    } else if (std::fabs(270.0 - angle) < kXGeometryEpsilon) {
        cosine = 0;
        sine = -1;
    } else {
        const double radians = angle * std::numbers::pi / 180.0;
        cosine = std::cos(radians);
        sine = std::sin(radians);
    }
    *result = XMatrix{cosine, sine, -sine, cosine, 0, 0};
}

void XMatrix::Invert(XMatrix* result, const XMatrix* source)
{
    // The source is copied before any field of result is written, so result may be the same
    // record.
    const XMatrix m = *source;
    const double det = m.a * m.d - m.b * m.c;
    if (det >= -kXGeometryEpsilon && det <= kXGeometryEpsilon) {
        *result = m;
        return;
    }
    const double r = 1.0 / det;
    result->a = m.d * r;
    result->b = -m.b * r;
    result->c = -m.c * r;
    result->d = m.a * r;
    // The inverse translation is minus (e, f) mapped through the inverted linear part.
    result->e = (m.c * m.f - m.d * m.e) * r;
    result->f = (m.b * m.e - m.a * m.f) * r;
}

void XMatrix::Copy(XMatrix* destination, const XMatrix* source)
{
    if (destination != source)
        *destination = *source;
}

double XMatrix::Expansion(const XMatrix* m)
{
    return std::max({std::fabs(m->a), std::fabs(m->b), std::fabs(m->c), std::fabs(m->d)});
}

bool XMatrix::IsUsable(const XMatrix* m)
{
    if (!m)
        return false;
    for (double v : {m->a, m->b, m->c, m->d, m->e, m->f})
        if (!std::isfinite(v))
            return false;
    const double det = m->a * m->d - m->b * m->c;
    // Finite entries can still give an infinite determinant, for example a = d = 1e200.
    return std::isfinite(det) && std::fabs(det) > 1e-12;
}

void XMatrix::GridFit(XMatrix* m, double tolerance)
{
    // With b and c near zero, x' = a·x + e and y' = d·y + f, so each axis snaps on its own.
    if (std::fabs(m->b) < kXGeometryEpsilon && std::fabs(m->c) < kXGeometryEpsilon) {
        FitPair(m->a, m->e, tolerance);
        FitPair(m->d, m->f, tolerance);
    } else if (std::fabs(m->a) < kXGeometryEpsilon && std::fabs(m->d) < kXGeometryEpsilon) {
        FitPair(m->b, m->f, tolerance);
        FitPair(m->c, m->e, tolerance);
    }
}

double XPoint::AngleBetween(const XPoint* u, const XPoint* v)
{
    // The product of the squared lengths, without a square root: exact for the unit vectors ArcTo passes.
    double t = (u->x * v->x + u->y * v->y) / ((u->x * u->x + u->y * u->y) * (v->x * v->x + v->y * v->y));
    t = std::clamp(t, -1.0, 1.0); // NaN passes through clamp unchanged and acos gives NaN
    const double angle = std::acos(t);
    // The sign of the 2-D cross product gives the direction: u = (1, 0), v = (0, -1) gives a cross
    // of -1, so the result is -π/2.
    return u->x * v->y - u->y * v->x < 0 ? -angle : angle;
}

namespace {

// Intersection and union of double and integer rectangles alike, with the infinite and empty conventions.
template <typename R>
void IntersectRects(R* result, const R* a, const R* b)
{
    // The infinite rectangle acts as the identity and is tested before emptiness, so infinite ∩
    // empty yields empty.
    if (a->IsInfinite()) {
        *result = *b;
        return;
    }
    if (b->IsInfinite()) {
        *result = *a;
        return;
    }
    if (a->IsEmpty() || b->IsEmpty()) {
        *result = R::Empty();
        return;
    }
    // Disjoint inputs collapse to Empty: {0, 0, 10, 10} and {20, 0, 30, 10} give x1 = 20 > x2 =
    // 10. A zero-width overlap where x1 equals x2 is kept.
    const R r{std::max(a->x1, b->x1), std::max(a->y1, b->y1), std::min(a->x2, b->x2), std::min(a->y2, b->y2)};
    *result = (r.x1 > r.x2 || r.y1 > r.y2) ? R::Empty() : r;
}

template <typename R>
void UniteRects(R* result, const R* a, const R* b)
{
    // Infinite absorbs the other operand and empty is the identity.
    if (a->IsInfinite() || b->IsEmpty()) {
        *result = *a;
        return;
    }
    if (b->IsInfinite() || a->IsEmpty()) {
        *result = *b;
        return;
    }
    *result = R{std::min(a->x1, b->x1), std::min(a->y1, b->y1), std::max(a->x2, b->x2), std::max(a->y2, b->y2)};
}

} // namespace

void XRect::Intersect(XRect* result, const XRect* a, const XRect* b)
{
    IntersectRects(result, a, b);
}

void XRect::Union(XRect* result, const XRect* a, const XRect* b)
{
    UniteRects(result, a, b);
}

void XRect::IncludePoint(XRect* result, const XRect* rect, const XPoint* point)
{
    *result = XRect{std::min(rect->x1, point->x), std::min(rect->y1, point->y), std::max(rect->x2, point->x),
        std::max(rect->y2, point->y)};
}

void XRect::Adjust(XRect* result, const XRect* rect, double dx1, double dy1, double dx2, double dy2)
{
    *result = XRect{rect->x1 + dx1, rect->y1 + dy1, rect->x2 + dx2, rect->y2 + dy2};
}

void XRect::Slice(XRect* result, const XRect* rect, int index, int count)
{
    const XRect r = *rect;
    const double width = r.x2 - r.x1;
    // Strip index of count equal-width vertical strips; width 10, count 4, index 1 spans x1 + 2.5
    // to x1 + 5. The 1.0 keeps the next product in double.
    result->x1 = r.x1 + index * width / count;
    result->x2 = r.x1 + (index + 1.0) * width / count;
    result->y1 = r.y1;
    result->y2 = r.y2;
}

void XRect::Transform(XRect* result, const XMatrix* m, const XRect* rect)
{
    if (rect->IsInfinite()) {
        *result = *rect;
        return;
    }
    // All four corners are needed because rotation or shear can put any corner at an extreme.
    const XPoint p[4] = {XMatrix::TransformPoint(m, rect->x1, rect->y1), XMatrix::TransformPoint(m, rect->x1, rect->y2),
        XMatrix::TransformPoint(m, rect->x2, rect->y2), XMatrix::TransformPoint(m, rect->x2, rect->y1)};
    XRect r{p[0].x, p[0].y, p[0].x, p[0].y};
    for (int i = 1; i < 4; ++i) {
        r.x1 = std::min(r.x1, p[i].x);
        r.y1 = std::min(r.y1, p[i].y);
        r.x2 = std::max(r.x2, p[i].x);
        r.y2 = std::max(r.y2, p[i].y);
    }
    *result = r;
}

// Rounds outward, so the integer box covers every partly touched pixel.
void XRect::ToIRect(XIRect* result, const XRect* rect)
{
    *result = XIRect{ClampToInt(std::floor(rect->x1)), ClampToInt(std::floor(rect->y1)),
        ClampToInt(std::ceil(rect->x2)), ClampToInt(std::ceil(rect->y2))};
}

// The 0.001 slack keeps an edge only just past an integer from adding a pixel: x2 = 7.0005 gives
// ceil(6.9995) = 7 rather than 8.
void XRect::ToIRectRounded(XIRect* result, const XRect* rect)
{
    *result = XIRect{ClampToInt(std::floor(rect->x1 + 0.001)), ClampToInt(std::floor(rect->y1 + 0.001)),
        ClampToInt(std::ceil(rect->x2 - 0.001)), ClampToInt(std::ceil(rect->y2 - 0.001))};
}

void XIRect::Intersect(XIRect* result, const XIRect* a, const XIRect* b)
{
    IntersectRects(result, a, b);
}

void XIRect::Union(XIRect* result, const XIRect* a, const XIRect* b)
{
    UniteRects(result, a, b);
}

void XIRect::ScaleDown(XIRect* result, const XIRect* rect, int32_t hscale, int32_t vscale)
{
    // Invalid scales throw before any division. For x1 = -5 and hscale 4, the left edge is
    // floor(-1.25) = -2.
    if (hscale < 1 || vscale < 1)
        throw std::invalid_argument("XIRect::ScaleDown: scales must be at least 1");
    // 64-bit arithmetic keeps INT_MIN edges and the +1 on INT_MAX defined.
    const XIRect r = *rect;
    *result = XIRect{SaturateToInt(FloorDivide(r.x1, hscale)), SaturateToInt(FloorDivide(r.y1, vscale)),
        SaturateToInt(FloorDivide(r.x2, hscale) + 1), SaturateToInt(FloorDivide(r.y2, vscale) + 1)};
}

void XIRect::Adjust(XIRect* rect, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2)
{
    rect->x1 = SaturatingAdd(rect->x1, dx1);
    rect->y1 = SaturatingAdd(rect->y1, dy1);
    rect->x2 = SaturatingAdd(rect->x2, dx2);
    rect->y2 = SaturatingAdd(rect->y2, dy2);
}

void XIRect::Translate(XIRect* result, const XIRect* rect, int32_t dx, int32_t dy)
{
    *result = XIRect{SaturatingAdd(rect->x1, dx), SaturatingAdd(rect->y1, dy), SaturatingAdd(rect->x2, dx),
        SaturatingAdd(rect->y2, dy)};
}

void XIRect::Slice(XIRect* result, const XIRect* rect, int index, int count)
{
    const XIRect r = *rect;
    // The width is taken in double because x2 - x1 in int32 can overflow, for example INT32_MAX -
    // INT32_MIN.
    const double width = static_cast<double>(r.x2) - r.x1;
    result->x1 = ClampToInt(std::trunc(r.x1 + index * width / count));
    result->x2 = ClampToInt(std::trunc(r.x1 + (index + 1.0) * width / count));
    result->y1 = r.y1;
    result->y2 = r.y2;
}

void XIRect::ToXRect(XRect* result, const XIRect* rect)
{
    *result = XRect{static_cast<double>(rect->x1), static_cast<double>(rect->y1), static_cast<double>(rect->x2),
        static_cast<double>(rect->y2)};
}

void XIRect::Transform(XIRect* result, const XMatrix* m, const XIRect* rect)
{
    if (rect->IsInfinite()) {
        *result = *rect;
        return;
    }
    XRect r;
    ToXRect(&r, rect);
    // Aliasing result and input is allowed here. The edges below are truncated toward zero, so
    // -0.5 becomes 0 and 7.9 becomes 7.
    XRect::Transform(&r, m, &r);
    *result = XIRect{ClampToInt(std::trunc(r.x1)), ClampToInt(std::trunc(r.y1)), ClampToInt(std::trunc(r.x2)),
        ClampToInt(std::trunc(r.y2))};
}
