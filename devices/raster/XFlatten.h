#pragma once

#include "XGeometry.h"

#include <cstdint>

class XClippingsContext;
class XPath;
struct XStrokeState;

// The producers of the software back-end's outlines: they walk an XPath in user space and hand straight lines,
// through the matrix, to the edge list. Stroke outlines are closed polygons for the non-zero rule (each segment
// adds its two sides in opposite directions; joins and caps close the gaps). Curves are split in halves until
// flat (at most 256 pieces). A stroke whose round parts would need more than XLimits::kMaxArcSegments segments
// (a pen wider than about 8·10^6 device pixels, or a non-finite one) adds nothing and prints one message.

void FlattenFillPath(const XPath* path, XClippingsContext* edges, const XMatrix* m, double flatness);
void FlattenStrokePath(const XPath* path, XClippingsContext* edges, const XStrokeState* stroke, const XMatrix* m,
    double flatness, double lineWidth);
// Strokes solid when the pattern is unusable (sum below 0.01, dashes below half a device unit, a negative or
// non-finite entry, all entries zero). The phase is taken modulo the pattern's period; a non-finite phase is 0.
void FlattenDashPath(const XPath* path, XClippingsContext* edges, const XStrokeState* stroke, const XMatrix* m,
    double flatness, double lineWidth);

// The stroker's working record, one per stroke operation.
struct StrokerState {
    XClippingsContext* edges = nullptr;
    XMatrix matrix{};
    double flatness = 0;
    int32_t join = 0;
    double halfWidth = 0;
    double miterLimit = 0;
    XPoint subpathStart{0, 0};
    XPoint firstSegmentEnd{0, 0};
    XPoint previous{0, 0};
    XPoint current{0, 0};
    int32_t segmentState = 0; // 0 nothing, 1 a start point, 2 at least one segment
    int32_t firstSegment = 1; // 1 until the first segment's end is recorded, then 2
    int32_t dot = 0;
    int32_t lastPiece = 0;
    int32_t currentStartCap = 0;
    const double* dashes = nullptr;
    int32_t dashCount = 0;
    double dashPhase = 0;
    int32_t dashOn = 0;
    int32_t dashIndex = 0;
    double dashConsumed = 0;
    XPoint dashLast{0, 0};
    // Set when a round part would need too many segments: the stroke then adds nothing more.
    bool failed = false;
    // Device rectangle outside which dashing only advances its position (the clip grown by the pen).
    XRect visible = XRect::Infinite();
    double dashPeriod = 0;
};

void StrokerMoveTo(StrokerState* s, XPoint p);
void StrokerLineTo(StrokerState* s, XPoint p, int piece);
void StrokerClose(StrokerState* s);
void StrokerEnd(StrokerState* s, int32_t startCap, int32_t endCap);
void StrokeJoin(StrokerState* s, XPoint a, XPoint b, XPoint c, int bothPieces);
void StrokeCap(StrokerState* s, XPoint from, XPoint p, int32_t cap);
void StrokeDot(StrokerState* s, XPoint p);
void StrokeArc(StrokerState* s, XPoint centre, XPoint w0, XPoint w1);
void StrokeSides(StrokerState* s, XPoint a, XPoint b);
void StrokeCurve(StrokerState* s, XPoint p0, XPoint p1, XPoint p2, XPoint p3, int depth);
void DashMoveTo(StrokerState* s, XPoint p, int32_t startCap, int32_t endCap);
void DashLineTo(StrokerState* s, XPoint p, int32_t dashCap, int piece);
void DashCurve(StrokerState* s, XPoint p0, XPoint p1, XPoint p2, XPoint p3, int32_t dashCap, int depth);
