#pragma once

#include <cstdint>

// The 2-D value types of the graphics library: the affine matrix, the point, and the floating and integer
// rectangles. All four are plain, trivially copyable records without virtual operations. Operations write
// their result into a record the caller supplies; unless an operation says so, the result may alias an
// input only where noted.

// The single tolerance of every test against zero in the geometry code: 2^-23.
inline constexpr double kXGeometryEpsilon = 0x1p-23;

struct XPoint;

// Affine transform: a point (x, y) maps to (a·x + c·y + e, b·x + d·y + f). Row-vector convention: applying
// `first` and then `second` is the product first × second.
struct XMatrix {
    double a, b, c, d, e, f;

    static constexpr XMatrix Identity() { return XMatrix{1, 0, 0, 1, 0, 0}; }

    // first, then second. `result` may alias either input.
    static inline void Concat(XMatrix* result, const XMatrix* first, const XMatrix* second);
    // Rotation by `angle` degrees; exact for quarter turns.
    static void Rotate(XMatrix* result, double angle);
    // Inverse of `source`, or a copy of it when its determinant is within 2^-23 of zero. May alias.
    static void Invert(XMatrix* result, const XMatrix* source);
    static void Copy(XMatrix* destination, const XMatrix* source);
    // max(|a|, |b|, |c|, |d|): the largest scale the matrix can apply.
    static double Expansion(const XMatrix* m);
    static inline XPoint TransformPoint(const XMatrix* m, double x, double y);
    static inline XPoint TransformVector(const XMatrix* m, const XPoint* vector);
    // Whether a device may draw under the matrix: every entry finite and |a·d - b·c| > 1e-12 (finite). The one
    // rule of the cairo and software back-ends and of the XPS reader.
    static bool IsUsable(const XMatrix* m);
    // Snaps an axis-aligned or quarter-turn matrix to whole pixels, in place.
    static void GridFit(XMatrix* m, double tolerance);

    friend bool operator==(const XMatrix&, const XMatrix&) = default;
};

struct XPoint {
    double x, y;

    XPoint() = default;
    constexpr XPoint(double px, double py) : x(px), y(py) {}

    void Set(double px, double py)
    {
        x = px;
        y = py;
    }
    // Signed angle in radians from u to v (exact for unit vectors; see the source for the formula).
    static double AngleBetween(const XPoint* u, const XPoint* v);

    friend bool operator==(const XPoint&, const XPoint&) = default;
};

struct XIRect;

// Floating rectangle: (x1, y1) the minimum corner, (x2, y2) the maximum. {1, 1, -1, -1} is the infinite
// rectangle (no limit), {0, 0, 0, 0} the empty one; both are recognised by exact comparison only.
struct XRect {
    double x1, y1, x2, y2;

    static constexpr XRect Infinite() { return XRect{1, 1, -1, -1}; }
    static constexpr XRect Empty() { return XRect{0, 0, 0, 0}; }
    bool IsInfinite() const { return x1 == 1 && y1 == 1 && x2 == -1 && y2 == -1; }
    bool IsEmpty() const { return x1 == 0 && y1 == 0 && x2 == 0 && y2 == 0; }

    // Every operation below may have `result` alias an input.
    static void Intersect(XRect* result, const XRect* a, const XRect* b);
    static void Union(XRect* result, const XRect* a, const XRect* b);
    static void IncludePoint(XRect* result, const XRect* rect, const XPoint* point);
    static void Adjust(XRect* result, const XRect* rect, double dx1, double dy1, double dx2, double dy2);
    static void Slice(XRect* result, const XRect* rect, int index, int count);
    // Bounding box of the transformed corners; the infinite rectangle stays infinite, the empty one becomes
    // the point (e, f).
    static void Transform(XRect* result, const XMatrix* m, const XRect* rect);
    // floor/ceil of the edges, clamped to int32; NaN becomes 0.
    static void ToIRect(XIRect* result, const XRect* rect);
    static void ToIRectRounded(XIRect* result, const XRect* rect);

    friend bool operator==(const XRect&, const XRect&) = default;
};

// Integer rectangle with the same two special values; x2 and y2 are exclusive where pixels are meant.
struct XIRect {
    int32_t x1, y1, x2, y2;

    static constexpr XIRect Infinite() { return XIRect{1, 1, -1, -1}; }
    static constexpr XIRect Empty() { return XIRect{0, 0, 0, 0}; }
    bool IsInfinite() const { return x1 == 1 && y1 == 1 && x2 == -1 && y2 == -1; }
    bool IsEmpty() const { return x1 == 0 && y1 == 0 && x2 == 0 && y2 == 0; }
    int32_t GetX1() const { return x1; }
    int32_t GetX2() const { return x2; }

    static void Intersect(XIRect* result, const XIRect* a, const XIRect* b);
    static void Union(XIRect* result, const XIRect* a, const XIRect* b);
    // Floor division of each edge by the scales (at least 1), plus one on x2 and y2; saturates at INT_MAX.
    static void ScaleDown(XIRect* result, const XIRect* rect, int32_t hscale, int32_t vscale);
    // Adds the deltas in place, saturating at the int32 range.
    static void Adjust(XIRect* rect, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2);
    // Moves the rectangle, each edge saturating at INT_MIN or INT_MAX.
    static void Translate(XIRect* result, const XIRect* rect, int32_t dx, int32_t dy);
    static void Slice(XIRect* result, const XIRect* rect, int index, int count);
    static void ToXRect(XRect* result, const XIRect* rect);
    // Corners transformed in doubles, edges truncated and clamped to int32 (NaN becomes 0).
    static void Transform(XIRect* result, const XMatrix* m, const XIRect* rect);

    friend bool operator==(const XIRect&, const XIRect&) = default;
};

inline void XMatrix::Concat(XMatrix* result, const XMatrix* first, const XMatrix* second)
{
    const XMatrix p = *first;
    const XMatrix s = *second;
    result->a = p.a * s.a + p.b * s.c;
    result->b = p.a * s.b + p.b * s.d;
    result->c = p.c * s.a + p.d * s.c;
    result->d = p.c * s.b + p.d * s.d;
    result->e = p.e * s.a + p.f * s.c + s.e;
    result->f = p.e * s.b + p.f * s.d + s.f;
}

inline XPoint XMatrix::TransformPoint(const XMatrix* m, double x, double y)
{
    return XPoint(m->a * x + m->c * y + m->e, m->b * x + m->d * y + m->f);
}

inline XPoint XMatrix::TransformVector(const XMatrix* m, const XPoint* vector)
{
    return XPoint(m->a * vector->x + m->c * vector->y, m->b * vector->x + m->d * vector->y);
}
