/*
 * Turns the GradientStops of an XPS LinearGradientBrush or RadialGradientBrush into shadings
 * painted through the state's drawing context. DrawGradientBrush finds the property elements,
 * parses the transform, reads and normalises the stops, pushes the brush opacity, hands off to the
 * linear or radial drawer and pops the opacity on the way out. On a raster state those drawers
 * switch to the raster functions, which build shadings with a sampled colour table and, for Repeat
 * and Reflect, tile the visible area with one shading per period, up to
 * XLimits::kMaxGradientPeriods. Each shading is painted with the opacity at the top of the state's
 * stack and released right after.
 */
#include "XPSGradientBrush.h"

#include "XColorSpace.h"
#include "XDrawingContext.h"
#include "XLimits.h"
#include "XMLNode.h"
#include "XPSColor.h"
#include "XPSRenderState.h"
#include "XPSResourceDictionary.h"
#include "XShade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// 0.01 and 0.1 as single-precision values.
constexpr double kMinimumRadius = 0.009999999776482582;

// The text after the prefix must equal `property` in full, so "LinearGradientBrush.TransformX"
// does not match "Transform".
bool IsPropertyElement(const XMLNode* child, const char* property)
{
    // "LinearGradientBrush.<property>" or "RadialGradientBrush.<property>": either brush accepts either name.
    const std::string& name = child->name;
    for (const char* brush : {"LinearGradientBrush.", "RadialGradientBrush."}) {
        const size_t length = std::strlen(brush);
        if (name.size() > length && name.compare(0, length, brush) == 0 &&
            name.compare(length, std::string::npos, property) == 0)
            return true;
    }
    return false;
}

// Only the colour and alpha are blended; target's offset is left for the caller. Each channel
// reads only its own inputs, so target may be the same object as `from` or `to`, as
// ReadGradientStops relies on. Example: red 0 to 1 at t = 0.25 gives 0.25.
void Interpolate(XPSGradientStop* target, const XPSGradientStop& from, const XPSGradientStop& to, double t)
{
    target->red = from.red + (to.red - from.red) * t;
    target->green = from.green + (to.green - from.green) * t;
    target->blue = from.blue + (to.blue - from.blue) * t;
    target->alpha = from.alpha + (to.alpha - from.alpha) * t;
}

double TopOpacity(const XPSRenderState* state)
{
    return state->opacityStack[state->opacityDepth];
}

// Returns a shade holding one reference, which PaintShade gives up. The extend flag applies to
// both ends; the device RGB space gets its own reference for m_ColorSpace.
XShade* CreateGradientShade(
    int type, int spread, const XPSGradientStop* stops, int count, int extend, bool sampled = false)
{
    XShade* shade = new XShade();
    shade->Init();
    shade->m_BBox = XRect{1, 1, -1, -1};
    XColorSpace* rgb = GetDeviceRGB();
    rgb->Keep();
    shade->m_ColorSpace = rgb;
    shade->m_Matrix = XMatrix::Identity();
    shade->m_UseBackdrop = 0;
    shade->m_UseFunction = 0;
    shade->m_SpreadMethod = spread;
    shade->m_Type = type;
    shade->m_Extend[0] = extend;
    shade->m_Extend[1] = extend;
    if (sampled) {
        // The raster road: a sampled colour table, no stop list.
        shade->m_UseFunction = 1;
        SampleGradientStops(shade, stops, count);
    } else {
        CopyGradientStops(shade, stops, count);
    }
    return shade;
}

// Takes over the caller's reference: the destructor releases the shade even when FillShade throws.
void PaintShade(XPSRenderState* state, XShade* shade, const XMatrix& ctm, int stroke, double alpha)
{
    struct Releaser {
        XShade* shade;
        ~Releaser() { shade->Release(); }
    } releaser{shade};
    state->drawingContext->FillShade(shade, &ctm, stroke, alpha);
}

} // namespace

// Three-way comparison; a NaN offset compares equal to everything.
int CompareStopOffsets(const XPSGradientStop* a, const XPSGradientStop* b)
{
    if (a->offset < b->offset)
        return -1;
    if (a->offset > b->offset)
        return 1;
    return 0;
}

// Fills `stops` with a list sorted by offset that starts at exactly 0 and ends at exactly 1, and
// returns its length. `capacity` must be at least 2.
int ReadGradientStops(
    XPSRenderState* state, const char* baseURI, const XMLNode* firstStop, XPSGradientStop* stops, int capacity)
{
    int n = 0;
    // Reading stops at capacity - 2 leaves room for the stop that may be inserted at the front and
    // the one appended at the end.
    for (const XMLNode* node = firstStop; node && n < capacity - 2; node = node->nextSibling) {
        if (node->name != "GradientStop")
            continue;
        const char* offsetText = XMLNode::GetAttribute(node, "Offset");
        const char* colourText = XMLNode::GetAttribute(node, "Color");
        if (!offsetText || !colourText)
            continue;
        XPSParsedColorSpace space;
        XPSColor colour;
        // Every colour is converted to device RGB, so the stops interpolate in one space; a colour
        // without a space is taken as device RGB.
        ParseColor(state, baseURI, colourText, space.out(), &colour);
        double rgb[kXPSMaxColorComponents] = {};
        XColorSpace* source = colour.colorSpace ? colour.colorSpace : GetDeviceRGB();
        source->ConvertColor(colour.components, GetDeviceRGB(), rgb);
        XPSGradientStop& stop = stops[n++];
        stop.offset = XPSAttributeDouble(offsetText);
        stop.red = rgb[0];
        stop.green = rgb[1];
        stop.blue = rgb[2];
        stop.alpha = colour.alpha;
    }
    // No usable GradientStop: two fixed stops instead.
    if (n == 0) {
        stops[0] = XPSGradientStop{0, 0, 0, 0, 1};
        stops[1] = XPSGradientStop{1, 1, 1, 1, 1};
        return 2;
    }

    // Stable: stops of equal offset keep the document order, so output is the same everywhere.
    std::stable_sort(stops, stops + n,
        [](const XPSGradientStop& a, const XPSGradientStop& b) { return CompareStopOffsets(&a, &b) < 0; });

    // Keeps the run from the last stop below 0 to the first stop above 1, so at most one stop lies
    // outside [0, 1] at each end. Example: offsets -0.5, -0.2, 0.3, 1.4, 2 give below = 1 and
    // above = 3, keeping -0.2, 0.3, 1.4.
    int below = -1;
    int above = -1;
    for (int i = 0; i < n; ++i) {
        if (stops[i].offset < 0)
            below = i;
        if (stops[i].offset > 1) {
            above = i;
            break;
        }
    }
    const int start = below > 0 ? below : 0;
    const int end = above >= 0 ? above + 1 : n;
    if (start > 0)
        std::copy(stops + start, stops + end, stops);
    n = end - start;

    // One stop left (for example all offsets negative): its colour fills the whole range.
    if (n == 1) {
        stops[1] = stops[0];
        stops[0].offset = 0;
        stops[1].offset = 1;
        return 2;
    }
    // Moves the first stop to 0 with the colour the line to the next stop has there. The
    // denominator is positive, since only stops[0] can still be negative. Example: -0.2 and 0.3
    // give t = 0.4.
    if (stops[0].offset < 0) {
        const double t = -stops[0].offset / (stops[1].offset - stops[0].offset);
        Interpolate(&stops[0], stops[0], stops[1], t);
        stops[0].offset = 0;
    }
    // Uses the possibly already clamped first stop, which lies on the same colour line. Example:
    // 0.3 and 1.4 give t = 0.7 / 1.1, about 0.64.
    if (stops[n - 1].offset > 1) {
        const XPSGradientStop& prev = stops[n - 2];
        const double t = (1 - prev.offset) / (stops[n - 1].offset - prev.offset);
        Interpolate(&stops[n - 1], prev, stops[n - 1], t);
        stops[n - 1].offset = 1;
    }
    // Extends the first colour flat down to 0; the shift is why one slot is reserved.
    if (stops[0].offset > 0) {
        std::copy_backward(stops, stops + n, stops + n + 1);
        ++n;
        stops[0].offset = 0;
    }
    if (stops[n - 1].offset < 1) {
        stops[n] = stops[n - 1];
        stops[n].offset = 1;
        ++n;
    }
    return n;
}

// `kind` 0 is linear, anything else radial. A Transform attribute takes precedence over a
// Transform property element.
void DrawGradientBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const XRect& area, const char* baseURI, const XMLNode* element, int kind, int stroke)
{
    const char* opacity = XMLNode::GetAttribute(element, "Opacity");
    const char* spreadText = XMLNode::GetAttribute(element, "SpreadMethod");
    const char* transform = XMLNode::GetAttribute(element, "Transform");
    const XMLNode* transformElement = nullptr;
    const XMLNode* firstStop = nullptr;
    bool hasStops = false;
    for (const XMLNode* child = element->firstChild; child; child = child->nextSibling) {
        if (IsPropertyElement(child, "Transform")) {
            transformElement = child->firstChild;
        } else if (IsPropertyElement(child, "GradientStops")) {
            firstStop = child->firstChild;
            hasStops = true;
        }
    }
    ResolveStaticResource(state, dictionary, &transform, &transformElement, nullptr);

    int spread = kSpreadPad;
    if (spreadText && std::strcmp(spreadText, "Repeat") == 0)
        spread = kSpreadRepeat;
    else if (spreadText && std::strcmp(spreadText, "Reflect") == 0)
        spread = kSpreadReflect;

    XMatrix brush = XMatrix::Identity();
    if (transform)
        ParseMatrix(transform, &brush);
    else if (transformElement)
        ParseMatrixTransform(transformElement, &brush);
    XMatrix matrix;
    XMatrix::Concat(&matrix, &brush, &ctm);

    // Without a GradientStops property nothing is drawn; this and the check below return before
    // PushOpacity, so nothing needs popping.
    if (!hasStops)
        return;
    // A matrix no device can invert draws nothing (and pushes nothing).
    if (!XPSUsableMatrix(brush) || !XPSUsableMatrix(matrix))
        return;

    XPSGradientStop stops[kXPSGradientStopCapacity];
    const int count = ReadGradientStops(state, baseURI, firstStop, stops, kXPSGradientStopCapacity);

    // The Popper pops the opacity on every exit after the push, exceptions included.
    PushOpacity(state, dictionary, matrix, area, baseURI, opacity, nullptr, 0);
    struct Popper {
        XPSRenderState* state;
        const char* opacity;
        ~Popper() { PopOpacity(state, opacity, nullptr); }
    } popper{state, opacity};
    if (kind == 0)
        DrawLinearGradient(state, matrix, area, stops, count, element, spread, stroke);
    else
        DrawRadialGradient(state, matrix, area, stops, count, element, spread, stroke);
}

void DrawLinearGradient(XPSRenderState* state, const XMatrix& ctm, const XRect& area, const XPSGradientStop* stops,
    int count, const XMLNode* element, int spread, int stroke)
{
    double start[2] = {0, 0};
    double end[2] = {1, 1};
    ParseNumbers(XMLNode::GetAttribute(element, "StartPoint"), 2, start);
    ParseNumbers(XMLNode::GetAttribute(element, "EndPoint"), 2, end);
    if (state->raster) {
        DrawLinearGradientRaster(state, ctm, area, stops, count, spread, start, end, stroke);
        return;
    }
    FillLinearShade(state, ctm, spread, stops, count, 1, start[0], start[1], end[0], end[1], stroke);
}

// An elliptical gradient is drawn as a circular one of radius rx in a space scaled in y by ry /
// rx, with the y of Center and GradientOrigin scaled by rx / ry to match. Example: rx 2, ry 1,
// Center y 3 becomes 6, which the matrix maps back to 3. Radii are clamped to kMinimumRadius so
// the scale stays nonzero and positive.
void DrawRadialGradient(XPSRenderState* state, const XMatrix& ctm, const XRect& area, const XPSGradientStop* stops,
    int count, const XMLNode* element, int spread, int stroke)
{
    double center[2] = {1, 1};
    double origin[2] = {0, 0};
    ParseNumbers(XMLNode::GetAttribute(element, "Center"), 2, center);
    ParseNumbers(XMLNode::GetAttribute(element, "GradientOrigin"), 2, origin);
    const char* radiusX = XMLNode::GetAttribute(element, "RadiusX");
    const char* radiusY = XMLNode::GetAttribute(element, "RadiusY");
    const double rx = std::max(radiusX ? XPSAttributeDouble(radiusX) : 1.0, kMinimumRadius);
    const double ry = std::max(radiusY ? XPSAttributeDouble(radiusY) : 1.0, kMinimumRadius);

    const XMatrix ellipse{1, 0, 0, ry / rx, 0, 0};
    XMatrix matrix;
    XMatrix::Concat(&matrix, &ellipse, &ctm);
    if (!XPSUsableMatrix(ellipse) || !XPSUsableMatrix(matrix))
        return;
    const double yScale = rx / ry;
    if (state->raster) {
        const double o[2] = {origin[0], origin[1] * yScale};
        const double c[2] = {center[0], center[1] * yScale};
        DrawRadialGradientRaster(state, matrix, area, stops, count, spread, o, c, rx, stroke);
        return;
    }
    // The focus circle at the origin has radius 0; the outer circle is at the centre with radius
    // rx.
    FillRadialShade(state, matrix, spread, stops, count, 1, origin[0], origin[1] * yScale, 0, center[0],
        center[1] * yScale, rx, stroke);
}

void FillLinearShade(XPSRenderState* state, const XMatrix& ctm, int spread, const XPSGradientStop* stops, int count,
    int extend, double x0, double y0, double x1, double y1, int stroke)
{
    XShade* shade = CreateGradientShade(kShadeLinear, spread, stops, count, extend);
    shade->SetGeometry(x0, y0, 0, x1, y1, 0);
    PaintShade(state, shade, ctm, stroke, TopOpacity(state));
}

void FillRadialShade(XPSRenderState* state, const XMatrix& ctm, int spread, const XPSGradientStop* stops, int count,
    int extend, double x0, double y0, double r0, double x1, double y1, double r1, int stroke)
{
    XShade* shade = CreateGradientShade(kShadeRadial, spread, stops, count, extend);
    shade->SetGeometry(x0, y0, r0, x1, y1, r1);
    // The top of the opacity stack, as for linear gradients: element and brush opacities reach radial ones too.
    PaintShade(state, shade, ctm, stroke, TopOpacity(state));
}

// A negative count gives an empty stop array. Layout of each stop: v[0] offset, v[1..4] red,
// green, blue, alpha.
void CopyGradientStops(XShade* shade, const XPSGradientStop* stops, int count)
{
    const int n = std::max(count, 0);
    shade->m_Stops = std::make_unique<XShadeStop[]>(static_cast<size_t>(n));
    shade->m_StopCount = n;
    for (int i = 0; i < n; ++i) {
        XShadeStop& out = shade->m_Stops[i];
        out.v[0] = stops[i].offset;
        out.v[1] = stops[i].red;
        out.v[2] = stops[i].green;
        out.v[3] = stops[i].blue;
        out.v[4] = stops[i].alpha;
    }
}

// With no stops m_Function is left untouched.
void SampleGradientStops(XShade* shade, const XPSGradientStop* stops, int count)
{
    if (count <= 0)
        return;
    // The one stop sampler of the shadings: linear between stops, the later stop where offsets are equal.
    std::vector<XShadeStop> table(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        XShadeStop& out = table[static_cast<size_t>(i)];
        out.v[0] = stops[i].offset;
        out.v[1] = stops[i].red;
        out.v[2] = stops[i].green;
        out.v[3] = stops[i].blue;
        out.v[4] = stops[i].alpha;
    }
    // Entry i samples offset i / 255, so entries 0 and 255 are the colours at 0 and 1.
    for (int i = 0; i < 256; ++i)
        XShade::StopColorAt(table.data(), count, 3, i / 255.0, shade->m_Function[i]);
}

// --- the raster road ---

namespace {

// One message when a Repeat or Reflect brush would need more shadings than the limit.
void ReportTooManyPeriods(double periods)
{
    std::fprintf(stderr, "Gradient brush not drawn: its Repeat or Reflect spread needs %.0f shadings (at most %lld)\n",
        periods, static_cast<long long>(XLimits::kMaxGradientPeriods));
}

} // namespace

void DrawGradientBrushRaster(XPSRasterRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const XRect& area, const char* baseURI, const XMLNode* element, int kind, int stroke)
{
    DrawGradientBrush(state, dictionary, ctm, area, baseURI, element, kind, stroke);
}

// Pad draws one shading extended at both ends; Repeat and Reflect draw unextended shadings, one
// per period, over the period range that covers the visible area.
void DrawLinearGradientRaster(XPSRenderState* state, const XMatrix& ctm, const XRect& area,
    const XPSGradientStop* stops, int count, int spread, const double start[2], const double end[2], int stroke)
{
    if (spread != kSpreadRepeat && spread != kSpreadReflect) {
        FillLinearShadeRaster(state, ctm, spread, stops, count, 1, start[0], start[1], end[0], end[1], stroke);
        return;
    }
    const XPoint s = XMatrix::TransformPoint(&ctm, start[0], start[1]);
    const XPoint e = XMatrix::TransformPoint(&ctm, end[0], end[1]);
    const double dx = e.x - s.x;
    const double dy = e.y - s.y;
    const double length2 = dx * dx + dy * dy;
    // A period too short to see (StartPoint = EndPoint among them) is one shading, as for Pad.
    if (!(std::sqrt(length2) >= 1e-6)) {
        FillLinearShadeRaster(state, ctm, spread, stops, count, 1, start[0], start[1], end[0], end[1], stroke);
        return;
    }
    XRect visible;
    if (!XPSVisibleArea(state, area, &visible))
        return; // periods off the map draw nothing
    // Projects each visible corner onto the axis in device space to get its period number t = (c -
    // s)·d / |d|². Example: s = (0, 0), e = (10, 0) and a visible x range of -5 to 25 give t from
    // -0.5 to 2.5, so t0 = -1, t1 = 3 and four periods.
    double t0 = INFINITY;
    double t1 = -INFINITY;
    for (const XPoint& c : {XPoint(visible.x1, visible.y1), XPoint(visible.x2, visible.y1),
             XPoint(visible.x1, visible.y2), XPoint(visible.x2, visible.y2)}) {
        const double t = ((c.x - s.x) * dx + (c.y - s.y) * dy) / length2;
        t0 = std::min(t0, std::floor(t));
        t1 = std::max(t1, std::ceil(t));
    }
    if (!std::isfinite(t0) || !std::isfinite(t1))
        return;
    if (t1 - t0 > double(XLimits::kMaxGradientPeriods)) {
        ReportTooManyPeriods(t1 - t0);
        return;
    }
    const int64_t i0 = static_cast<int64_t>(t0);
    const int64_t i1 = static_cast<int64_t>(t1);
    // The periods are laid out in brush space; an affine ctm keeps the period numbers found in
    // device space.
    const double gx = end[0] - start[0];
    const double gy = end[1] - start[1];
    const auto shade = [&](double from, double to) {
        // from S + from D to S + to D (E + i D = S + (i + 1) D)
        FillLinearShadeRaster(state, ctm, spread, stops, count, 0, start[0] + from * gx, start[1] + from * gy,
            start[0] + to * gx, start[1] + to * gy, stroke);
    };
    if (spread == kSpreadRepeat) {
        for (int64_t i = i0; i < i1; ++i)
            shade(double(i), double(i + 1));
        return;
    }
    // Reflect: N from the smallest even number above i0, two periods (one mirrored) per step.
    int64_t n = i0 + 1;
    if (n % 2 != 0)
        ++n;
    // Example: i0 = -1 and i1 = 3 start at n = 0 and draw (-2, -1), (0, -1), (0, 1), (2, 1), (2,
    // 3), (4, 3), covering -2 to 4; the second shading of each pair runs backwards, mirroring its
    // period.
    for (; n - 2 < i1; n += 2) {
        shade(double(n - 2), double(n - 1));
        shade(double(n), double(n - 1));
    }
}

// Pad draws one shading; Repeat and Reflect draw rings out to the farthest visible corner.
void DrawRadialGradientRaster(XPSRenderState* state, const XMatrix& ctm, const XRect& area,
    const XPSGradientStop* stops, int count, int spread, const double origin[2], const double center[2], double rx,
    int stroke)
{
    if (spread != kSpreadRepeat && spread != kSpreadReflect) {
        FillRadialShadeRaster(
            state, ctm, spread, stops, count, 1, origin[0], origin[1], 0, center[0], center[1], rx, stroke);
        return;
    }
    XRect visible;
    if (!XPSVisibleArea(state, area, &visible))
        return;
    // The corners are measured in gradient space, through the inverse of the matrix that already
    // includes the ellipse scale.
    XMatrix inverse;
    XMatrix::Invert(&inverse, &ctm);
    XRect mapped;
    XRect::Transform(&mapped, &inverse, &visible);
    // Ring k lies between the circles (origin + k D, k rx) and (origin + (k + 1) D, (k + 1) rx), D = center -
    // origin: the circles of the gradient's own period, so that the rings meet without gaps when the origin is
    // off centre. A corner p lies on the circle of t with |p - origin - t D| = t rx.
    const double dx = center[0] - origin[0];
    const double dy = center[1] - origin[1];
    // Squaring the corner condition gives a t² + 2 b t - |P|² = 0 with P = p - origin; its
    // positive root is used when a > 0, that is when the origin lies inside the outer circle, and
    // |P| / rx otherwise. Example: origin = centre, rx 2, corner 6 away gives t = 3, so 3 rings.
    const double a = rx * rx - (dx * dx + dy * dy);
    double rings = 1;
    for (const XPoint& c : {XPoint(mapped.x1, mapped.y1), XPoint(mapped.x2, mapped.y1), XPoint(mapped.x1, mapped.y2),
             XPoint(mapped.x2, mapped.y2)}) {
        const double px = c.x - origin[0];
        const double py = c.y - origin[1];
        const double b = px * dx + py * dy;
        const double t = a > 0 ? (std::sqrt(b * b + a * (px * px + py * py)) - b) / a : std::hypot(px, py) / rx;
        rings = std::max(rings, std::ceil(t));
    }
    if (!std::isfinite(rings))
        return;
    if (rings > double(XLimits::kMaxGradientPeriods)) {
        ReportTooManyPeriods(rings);
        return;
    }
    const int64_t n = static_cast<int64_t>(rings);
    const auto shade = [&](double k0, double k1) {
        FillRadialShadeRaster(state, ctm, spread, stops, count, 0, origin[0] + k0 * dx, origin[1] + k0 * dy, k0 * rx,
            origin[0] + k1 * dx, origin[1] + k1 * dy, k1 * rx, stroke);
    };
    if (spread == kSpreadRepeat) {
        // Rings are drawn from the outermost in, so each inner ring is painted over the ones
        // outside it.
        for (int64_t k = n - 1; k >= 0; --k)
            shade(double(k), double(k + 1));
        return;
    }
    // The ring count is rounded up to even so rings come in pairs: j to j + 1 forward, then j + 2
    // back to j + 1 mirrored. Example: n = 3 draws (2, 3), (4, 3), (0, 1), (2, 1).
    const int64_t rounded = n % 2 != 0 ? n + 1 : n;
    for (int64_t j = rounded - 2; j >= 0; j -= 2) {
        shade(double(j), double(j + 1));
        shade(double(j + 2), double(j + 1));
    }
}

// As FillLinearShade, but the shade carries a sampled 256-entry colour table instead of a stop
// list.
void FillLinearShadeRaster(XPSRenderState* state, const XMatrix& ctm, int spread, const XPSGradientStop* stops,
    int count, int extend, double x0, double y0, double x1, double y1, int stroke)
{
    XShade* shade = CreateGradientShade(kShadeLinear, spread, stops, count, extend, true);
    shade->SetGeometry(x0, y0, 0, x1, y1, 0);
    PaintShade(state, shade, ctm, stroke, TopOpacity(state));
}

void FillRadialShadeRaster(XPSRenderState* state, const XMatrix& ctm, int spread, const XPSGradientStop* stops,
    int count, int extend, double x0, double y0, double r0, double x1, double y1, double r1, int stroke)
{
    XShade* shade = CreateGradientShade(kShadeRadial, spread, stops, count, extend, true);
    shade->SetGeometry(x0, y0, r0, x1, y1, r1);
    // The top of the opacity stack, as on the other road.
    PaintShade(state, shade, ctm, stroke, TopOpacity(state));
}
