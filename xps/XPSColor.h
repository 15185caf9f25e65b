#pragma once

#include "XGeometry.h"
#include "XPath.h"

#include <cstddef>
#include <cstdint>

class XColorSpace;
class XMLNode;
class XPSRenderState;

// Most colour components an XPS colour carries (an ICC profile with more channels is refused).
inline constexpr int kXPSMaxColorComponents = 8;

// A colour read from XPS attribute text: alpha (0..1) and up to eight components in `colorSpace`. Starts as
// opaque black in DeviceRGB. sc# values are kept as written (neither converted nor clamped); back-ends clamp
// when they make bytes.
struct XPSColor {
    double alpha = 1.0;
    double components[kXPSMaxColorComponents] = {};
    XColorSpace* colorSpace = nullptr; // the space the components belong to (DeviceRGB unless ContextColor)
};

// Owns a colour space that ParseColor returned: an ICC-based space is released when the holder goes, the
// shared device spaces are never released.
class XPSParsedColorSpace {
public:
    XPSParsedColorSpace() = default;
    ~XPSParsedColorSpace() { Reset(); }
    XPSParsedColorSpace(const XPSParsedColorSpace&) = delete;
    XPSParsedColorSpace& operator=(const XPSParsedColorSpace&) = delete;

    XColorSpace* get() const { return m_Space; }
    XColorSpace** out()
    {
        Reset();
        return &m_Space;
    }
    void Reset();

private:
    XColorSpace* m_Space = nullptr;
};

// The one number reader of attribute text: the decimal number at `text` as atof would read it, never
// consulting the locale; non-finite and out-of-range values read as 0. `end` (when given) receives the
// position after the number, or `text` when there was none. Reads only as far as the number reaches, so a
// scan over a long attribute stays linear.
double XPSReadDouble(const char* text, const char** end = nullptr);
// The same for an integer (atoi's rules, saturating at the int32 range).
int32_t XPSReadInt(const char* text, const char** end = nullptr);
// atof of a whole attribute: XPSReadDouble after leading white space; 0 for null text.
double XPSAttributeDouble(const char* text);

// Reads up to `count` numbers separated by white space and at most one comma each ('1,2', "1 2", ' 1 , 2').
// Values past the end of the text are left as they were. Returns the position reached, or null for a null
// or empty text.
const char* ParseNumbers(const char* text, int count, double* values);
// x, y by ParseNumbers with count 2 (values left alone when missing).
const char* ParsePoint(const char* text, double* x, double* y);
// Number of commas in the text.
int CountCommas(const char* text);

// A RenderTransform, Transform or Matrix attribute: up to six comma-separated numbers m11, m12, m21, m22,
// dx, dy over the identity. Numbers separated by blanks only set m11.
void ParseMatrix(const char* text, XMatrix* matrix);
// Identity, or the Matrix of a MatrixTransform element.
void ParseMatrixTransform(const XMLNode* element, XMatrix* matrix);
// A Viewbox or Viewport: x, y, width, height over 0, 0, 1, 1 as the rectangle (x, y, x + w, y + h).
void ParseRect(const char* text, XRect* rect);

// Colour text (#RRGGBB, #AARRGGBB, sc#r,g,b, sc#a,r,g,b, ContextColor profile a,c1,...) to colour space and
// values. Unknown text gives opaque black in DeviceRGB. Only a ContextColor whose profile part is missing
// throws (the part reader's code). The caller owns an ICC-based space it receives (see XPSParsedColorSpace).
void ParseColor(
    XPSRenderState* state, const char* baseURI, const char* text, XColorSpace** colorSpace, XPSColor* colour);
// Makes the colour current for the next solid fill or stroke: alpha x the top of the opacity stack.
void SetCurrentColor(XPSRenderState* state, XColorSpace* colorSpace, const XPSColor* colour);

// Flat (also for missing and unknown text), Round, Square, Triangle.
XLineCap ParseLineCap(const char* text);
// Miter (also missing and unknown: the XPS miter 3), Round, Bevel.
XLineJoin ParseLineJoin(const char* text);
// The stroke attributes of a Path. `zeroThickness` is set when StrokeThickness reads as 0. Dashes are kept
// only when every item is >= 0 and one is > 0 (otherwise solid); the phase is reduced into one period.
void ParseStrokeState(const XMLNode* element, XStrokeState* stroke, int* zeroThickness);
