#pragma once

#include "XGeometry.h"
#include "XPaint.h"

#include <cstdint>
#include <memory>

class XPixelMap;

// One straight edge of the edge list, oriented top to bottom and stepped one sample row at a time with
// integer arithmetic only.
struct XClippingsEdge {
    int32_t x; // x at the current sample row
    int32_t y; // top sample row
    int32_t error; // error term of the x stepping
    int32_t rows; // sample rows still to go
    int32_t stepRemainder; // |dx| mod rows (|dx| when rows exceed |dx|)
    int32_t height; // total rows (the error correction)
    int32_t xStep; // whole samples added per row
    int32_t xDirection; // +1 when dx > 0, else -1
    int32_t winding; // +1 drawn downwards, -1 upwards
};

// Answer of the clip test against one clip value.
enum XClipTest : int32_t {
    XClipBothInside = 0,
    XClipBothOutside = 1,
    XClipEndOutside = 2, // the second point is outside; `crossing` holds the other coordinate at the clip value
    XClipStartOutside = 3, // the first point is outside
};

// The edge list of the software back-end. Outlines are inserted as lines in device pixels; they are stored in
// a grid of hs x vs samples per pixel, clipped to the clip rectangle (parts left or right of it become vertical
// edges on its columns, so windings survive), sorted, and scan-converted into a pixel map through the span
// painters of XPaint. Sample coordinates never exceed +-2^20 pixels. Failures throw XError: 121 when the
// coverage buffers cannot be allocated (the list stays usable). One operation holds at most
// XLimits::kMaxRasterEdges edges; past that the list is marked overflowed, takes no more edges and converts
// nothing until the next Reset.
class XClippingsContext {
public:
    // With the process-wide anti-aliasing record.
    XClippingsContext();
    // With the given record (tests use one made by SetAntiAliasLevel(record, 0) for the sharp conversion).
    explicit XClippingsContext(const XAntiAlias* antiAlias);
    ~XClippingsContext();
    XClippingsContext(const XClippingsContext&) = delete;
    XClippingsContext& operator=(const XClippingsContext&) = delete;

    // Clip in pixels; the infinite rectangle clips to +-2^20 pixels. Empties the list.
    void Reset(const XIRect* clipRect);
    void InsertLine(double x0, double y0, double x1, double y1);
    void InsertLine(const XMatrix* m, double x0, double y0, double x1, double y1);
    void InsertCurve(const XMatrix* m, double flatness, XPoint p0, XPoint p1, XPoint p2, XPoint p3, int depth = 0);
    // Drops every edge but keeps the clip (an outline that is not to be drawn after all).
    void Discard();
    // The clip in pixels.
    void GetClip(XIRect* result) const;
    // Adds one edge in sample units (after clipping).
    void InsertEdge(int32_t xa, int32_t ya, int32_t xb, int32_t yb);
    void Sort();
    // Pixel rectangle of the edges; (0, 0, 0, 0) without edges.
    void GetBounds(XIRect* result) const;
    bool IsRectangle() const;
    // The pixels the edges cover at least in part: like GetBounds, but an edge on a pixel boundary does not
    // add the pixel beyond it. (0, 0, 0, 0) without edges.
    void GetCoveredBounds(XIRect* result) const;
    // Paints the coverage into `map` over `clipRect` (intersected with GetBounds) in `color`, or as coverage
    // into a one-channel map when `color` is null.
    void ScanConvert(int evenOdd, const XIRect* clipRect, XPixelMap* map, const uint8_t* color);

    // The clip test of a line (a0, b0)-(a1, b1) against `value` on coordinate a: `side` 0 tests a < value
    // (a minimum), 1 tests a > value (a maximum). The crossing is b where a = value, in single precision.
    static XClipTest ClipTest(
        int32_t value, int side, int32_t a0, int32_t b0, int32_t a1, int32_t b1, int32_t* crossing);
    // The same with each point's coordinates in the other order (b, a). No caller.
    static XClipTest ClipTestReversed(
        int32_t value, int side, int32_t b0, int32_t a0, int32_t b1, int32_t a1, int32_t* crossing);
    // Coverage row from deltas: coverage[i] = (running sum up to i) x scale >> 8, the sum in 16 bits. No caller
    // besides the tests; the conversion computes the same inline.
    static void CoverageFromDeltas(const int32_t* delta, uint8_t* coverage, int32_t count, int32_t scale);

    int32_t EdgeCount() const { return edgeCount; }
    const XClippingsEdge* Edges() const { return edges.get(); }
    bool Overflowed() const { return overflowed; }

    int32_t clip[4]; // x min, y min, x max, y max in samples
    int32_t bounds[4]; // of the edges inserted so far, in samples
    std::unique_ptr<XClippingsEdge*[]> active;
    const XAntiAlias* antiAlias;
    std::unique_ptr<XClippingsEdge[]> edges;
    int64_t edgeCapacity = 512;
    int64_t activeCapacity = 64;
    int32_t edgeCount = 0;
    int32_t activeCount = 0;

private:
    void InsertSamples(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    void GrowEdges();
    void AddActive(XClippingsEdge* edge);
    void StepActive(int32_t n);
    void ScanConvertAntiAliasing(int evenOdd, const XIRect& r, XPixelMap* map, const uint8_t* color);
    void ScanConvertSharp(int evenOdd, const XIRect& r, XPixelMap* map, const uint8_t* color);
    template <class SpanFn>
    void ForEachSpan(int evenOdd, SpanFn&& span) const;

    bool overflowed = false;
    bool overflowReported = false;
};
