#pragma once

#include "XGeometry.h"

class XMLNode;
class XPSRasterRenderState;
class XPSRenderState;
class XShade;
struct XPSResourceDictionary;

// One stop of a gradient brush, its colour already converted to DeviceRGB.
struct XPSGradientStop {
    double offset = 0;
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
};

// Stops a brush holds on the stack: at most kXPSGradientStopCapacity - 2 are read, normalisation may add two.
inline constexpr int kXPSGradientStopCapacity = 256;

// LinearGradientBrush (kind 0) and RadialGradientBrush (kind 1), painted inside the clip the element handler
// set. Without a GradientStops property element nothing is drawn and nothing is pushed.
void DrawGradientBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const XRect& area, const char* baseURI, const XMLNode* element, int kind, int stroke);
// Reads the GradientStop elements from `firstStop` on and normalises them to run from offset 0 to offset 1.
// Returns the count, always at least 2 (black to white when no stop is usable). Throws the part reader's code
// for a ContextColor stop whose profile part is missing.
int ReadGradientStops(
    XPSRenderState* state, const char* baseURI, const XMLNode* firstStop, XPSGradientStop* stops, int capacity);
void DrawLinearGradient(XPSRenderState* state, const XMatrix& ctm, const XRect& area, const XPSGradientStop* stops,
    int count, const XMLNode* element, int spread, int stroke);
void DrawRadialGradient(XPSRenderState* state, const XMatrix& ctm, const XRect& area, const XPSGradientStop* stops,
    int count, const XMLNode* element, int spread, int stroke);
// Build the shading, hand it to FillShade with the top of the opacity stack as alpha, destroy it.
void FillLinearShade(XPSRenderState* state, const XMatrix& ctm, int spread, const XPSGradientStop* stops, int count,
    int extend, double x0, double y0, double x1, double y1, int stroke);
void FillRadialShade(XPSRenderState* state, const XMatrix& ctm, int spread, const XPSGradientStop* stops, int count,
    int extend, double x0, double y0, double r0, double x1, double y1, double r1, int stroke);
// --- the raster road (a state with the raster flag; DrawGradientBrush takes these branches) ---
// Shadings carry the 256-entry table of SampleGradientStops. Pad is one shading with both extend flags;
// Repeat and Reflect are expanded here into one shading per period (linear) or ring (radial), extend flags 0,
// counted over `area` (device space) inside the state's device bounds. A linear period below 1e-6 device
// units is one shading as for Pad; more than XLimits::kMaxGradientPeriods periods or rings draw nothing
// (one message on standard error). Radial rings run between the gradient's own circles (origin + k D,
// k rx) and (origin + (k + 1) D, (k + 1) rx), D = center - origin, so that an off-centre origin leaves no gaps.
// Linear and radial shadings take the top of the opacity stack.
void DrawGradientBrushRaster(XPSRasterRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const XRect& area, const char* baseURI, const XMLNode* element, int kind, int stroke);
void DrawLinearGradientRaster(XPSRenderState* state, const XMatrix& ctm, const XRect& area,
    const XPSGradientStop* stops, int count, int spread, const double start[2], const double end[2], int stroke);
// `origin` and `center` after the y scaling of the ellipse (ctm includes it).
void DrawRadialGradientRaster(XPSRenderState* state, const XMatrix& ctm, const XRect& area,
    const XPSGradientStop* stops, int count, int spread, const double origin[2], const double center[2], double rx,
    int stroke);
void FillLinearShadeRaster(XPSRenderState* state, const XMatrix& ctm, int spread, const XPSGradientStop* stops,
    int count, int extend, double x0, double y0, double x1, double y1, int stroke);
void FillRadialShadeRaster(XPSRenderState* state, const XMatrix& ctm, int spread, const XPSGradientStop* stops,
    int count, int extend, double x0, double y0, double r0, double x1, double y1, double r1, int stroke);

// Copies the stops (offset, red, green, blue, alpha) into a fresh m_Stops; sets m_StopCount.
void CopyGradientStops(XShade* shade, const XPSGradientStop* stops, int count);
// Fills the 256-entry colour table m_Function (red, green, blue, alpha) from the stops by XShade::StopColorAt
// (two stops at the same offset give the later one's colour there).
void SampleGradientStops(XShade* shade, const XPSGradientStop* stops, int count);
// -1, 0 or 1 by offset.
int CompareStopOffsets(const XPSGradientStop* a, const XPSGradientStop* b);
