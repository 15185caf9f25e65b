#include "XPSGradientBrush.h"

#include "XColorSpace.h"
#include "XDrawingContext.h"
#include "XMLNode.h"
#include "XPSColor.h"
#include "XPSRenderState.h"
#include "XPSResourceDictionary.h"
#include "XShade.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// 0.01 and 0.1 as single-precision values.
constexpr double kMinimumRadius = 0.009999999776482582;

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

XShade* CreateGradientShade(int type, int spread, const XPSGradientStop* stops, int count, int extend)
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
    CopyGradientStops(shade, stops, count);
    return shade;
}

void PaintShade(XPSRenderState* state, XShade* shade, const XMatrix& ctm, int stroke, double alpha)
{
    struct Releaser {
        XShade* shade;
        ~Releaser() { shade->Release(); }
    } releaser{shade};
    state->drawingContext->FillShade(shade, &ctm, stroke, alpha);
}

} // namespace

int CompareStopOffsets(const XPSGradientStop* a, const XPSGradientStop* b)
{
    if (a->offset < b->offset)
        return -1;
    if (a->offset > b->offset)
        return 1;
    return 0;
}

int ReadGradientStops(
    XPSRenderState* state, const char* baseURI, const XMLNode* firstStop, XPSGradientStop* stops, int capacity)
{
    int n = 0;
    for (const XMLNode* node = firstStop; node && n < capacity - 2; node = node->nextSibling) {
        if (node->name != "GradientStop")
            continue;
        const char* offsetText = XMLNode::GetAttribute(node, "Offset");
        const char* colourText = XMLNode::GetAttribute(node, "Color");
        if (!offsetText || !colourText)
            continue;
        XPSParsedColorSpace space;
        XPSColor colour;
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
    if (n == 0) {
        stops[0] = XPSGradientStop{0, 0, 0, 0, 1};
        stops[1] = XPSGradientStop{1, 1, 1, 1, 1};
        return 2;
    }

    // Stable: stops of equal offset keep the document order, so output is the same everywhere.
    std::stable_sort(stops, stops + n,
        [](const XPSGradientStop& a, const XPSGradientStop& b) { return CompareStopOffsets(&a, &b) < 0; });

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

    if (n == 1) {
        stops[1] = stops[0];
        stops[0].offset = 0;
        stops[1].offset = 1;
        return 2;
    }
    if (stops[0].offset < 0) {
        const double t = -stops[0].offset / (stops[1].offset - stops[0].offset);
        Interpolate(&stops[0], stops[0], stops[1], t);
        stops[0].offset = 0;
    }
    if (stops[n - 1].offset > 1) {
        const XPSGradientStop& prev = stops[n - 2];
        const double t = (1 - prev.offset) / (stops[n - 1].offset - prev.offset);
        Interpolate(&stops[n - 1], prev, stops[n - 1], t);
        stops[n - 1].offset = 1;
    }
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

    if (!hasStops)
        return;
    // A matrix no device can invert draws nothing (and pushes nothing).
    if (!XPSUsableMatrix(brush) || !XPSUsableMatrix(matrix))
        return;

    XPSGradientStop stops[kXPSGradientStopCapacity];
    const int count = ReadGradientStops(state, baseURI, firstStop, stops, kXPSGradientStopCapacity);

    PushOpacity(state, dictionary, matrix, area, baseURI, opacity, nullptr, 0);
    struct Popper {
        XPSRenderState* state;
        const char* opacity;
        ~Popper() { PopOpacity(state, opacity, nullptr); }
    } popper{state, opacity};
    if (kind == 0)
        DrawLinearGradient(state, matrix, stops, count, element, spread, stroke);
    else
        DrawRadialGradient(state, matrix, area, stops, count, element, spread, stroke);
}

void DrawLinearGradient(XPSRenderState* state, const XMatrix& ctm, const XPSGradientStop* stops, int count,
    const XMLNode* element, int spread, int stroke)
{
    double start[2] = {0, 0};
    double end[2] = {1, 1};
    ParseNumbers(XMLNode::GetAttribute(element, "StartPoint"), 2, start);
    ParseNumbers(XMLNode::GetAttribute(element, "EndPoint"), 2, end);
    FillLinearShade(state, ctm, spread, stops, count, 1, start[0], start[1], end[0], end[1], stroke);
}

void DrawRadialGradient(XPSRenderState* state, const XMatrix& ctm, const XRect&, const XPSGradientStop* stops,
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
    for (int i = 0; i < 256; ++i)
        XShade::StopColorAt(table.data(), count, 3, i / 255.0, shade->m_Function[i]);
}
