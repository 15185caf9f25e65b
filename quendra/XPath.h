#pragma once

#include "XGeometry.h"

#include <cstdint>
#include <memory>

struct XStrokeState;

// Kind of a path element, stored in the first four bytes of the element's first cell.
enum XPathElementKind : int32_t {
    XPathMoveTo = 0, // 3 cells: kind, x, y
    XPathLineTo = 1, // 3 cells: kind, x, y
    XPathCurveTo = 2, // 7 cells: kind, x1, y1, x2, y2, x3, y3
    XPathClosePath = 3, // 1 cell: kind
};

// Cells an element of `kind` takes, its kind cell included.
constexpr int32_t XPathElementCells(int32_t kind)
{
    return kind == XPathCurveTo ? 7 : kind == XPathClosePath ? 1 : 3;
}

// One 8-byte cell: the kind cell of an element uses `kind`, every coordinate cell `value`.
union XPathCell {
    int32_t kind;
    double value;
};
static_assert(sizeof(XPathCell) == 8);

// A growable path of move, line, cubic-curve and close elements. The element rules guarantee that a path
// never starts with anything but a MoveTo and never holds two MoveTos in a row; readers (back-ends, the
// flattener, GetBounds) rely on it. Readers walk `cells` from 0 to `length`, stepping by XPathElementCells.
//
// The current point (GetCurrentPoint) and the subpath start are kept up to date by every append, by
// Transform and by Clone, so asking for them costs nothing. Code that edits `cells` directly must not
// change the path's points.
//
// A path that cannot grow (beyond the int32 cell count, or a failed allocation) throws kOutOfMemory (-122) and is
// left as it was.
class XPath {
public:
    XPathCell* cells = nullptr; // owned (malloc/realloc/free)
    int32_t last = -1; // first cell of the most recent element; -1 while empty
    int32_t capacity = 0; // cells allocated
    int32_t length = 0; // cells in use

    XPath() = default;
    ~XPath();
    XPath(const XPath&) = delete;
    XPath& operator=(const XPath&) = delete;
    XPath(XPath&& other) noexcept;
    XPath& operator=(XPath&& other) noexcept;

    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    // CurveTo with the current point as first control point.
    void CurveToV(double x2, double y2, double x3, double y3);
    // CurveTo with the end point as second control point.
    void CurveToY(double x1, double y1, double x3, double y3);
    void ClosePath();
    // XPS elliptical arc from the current point to (x, y) (SVG 1.1 F.6.5/F.6.6), as one LineTo per degree of
    // arc and a final LineTo exactly on (x, y). `rotation` in degrees.
    void ArcTo(int isLargeArc, int sweep, double rx, double ry, double rotation, double x, double y);

    // After MoveTo, LineTo or CurveTo, that element's end point; after ClosePath the subpath's start; (0, 0)
    // for an empty path.
    XPoint GetCurrentPoint() const { return current; }
    // Bounding box of the path under `m`, widened for a stroke when `stroke` is not null.
    void GetBounds(XRect* result, const XStrokeState* stroke, const XMatrix* m) const;
    // Transforms every point in place.
    void Transform(const XMatrix* m);
    std::unique_ptr<XPath> Clone() const;
    // Grows the path so that n more cells fit.
    void EnsureRoom(int32_t n);
    // Empties the path but keeps its cells for reuse.
    void Reset();

    int32_t KindAt(int32_t index) const { return cells[index].kind; }
    bool IsEmpty() const { return last < 0; }

private:
    // Appends one element of `kind` with `count` coordinates.
    void Append(int32_t kind, const double* coordinates, int count);
    void Free();

    XPoint current{0, 0}; // current point as GetCurrentPoint defines it
    XPoint subpathStart{0, 0}; // point of the latest MoveTo
};

enum XLineCap : int32_t {
    XLineCapFlat = 0,
    XLineCapRound = 1,
    XLineCapSquare = 2,
    XLineCapTriangle = 3,
};

enum XLineJoin : int32_t {
    XLineJoinMiter = 0, // plain miter (bevel past the limit in the software stroker); the XPS reader never makes it
    XLineJoinRound = 1,
    XLineJoinBevel = 2,
    XLineJoinXPSMiter = 3, // the XPS "Miter" and the reader's default (miter cut off at the limit)
};

// Stroke parameters of one stroked element. Dash lengths and phase are already multiplied by the line
// width. `refs` starts at 1; Release destroys a state made with Create. A state on the stack or in a
// container owns its `dashes` the same way; copies are deep.
struct XStrokeState {
    int32_t startCap = XLineCapFlat;
    int32_t endCap = XLineCapFlat;
    int32_t dashCap = XLineCapFlat;
    int32_t lineJoin = XLineJoinXPSMiter;
    double lineWidth = 1.0; // 0: the thinnest line the back-end draws
    double miterLimit = 10.0;
    double dashPhase = 0.0;
    double* dashes = nullptr; // owned, dashCount entries, or null
    int32_t dashCount = 0; // 0: solid
    int32_t refs = 1;

    XStrokeState() = default;
    ~XStrokeState();
    XStrokeState(const XStrokeState& other);
    XStrokeState& operator=(const XStrokeState& other);

    static XStrokeState* Create() { return new XStrokeState(); }
    XStrokeState* Keep()
    {
        ++refs;
        return this;
    }
    void Release()
    {
        if (--refs == 0)
            delete this;
    }
    // Replaces the dash array with a copy of `count` values (none when count is 0).
    void SetDashes(const double* values, int32_t count);
};

// True when every coordinate of every element of `path` is finite and no element runs past `length`; false for
// a null path. Cells of an unknown kind are stepped over one at a time.
bool XPathIsFinite(const XPath* path);
