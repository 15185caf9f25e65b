#pragma once

#include "XGeometry.h"
#include "XPath.h"

#include <cstddef>
#include <cstdint>

class XColorSpace;
class XImage;
class XShade;
class XText;

// How a PDF back-end embeds images.
enum PDFImageCompression : int32_t {
    PDFImageCompressionNone = 0, // pixels only (the back-end's own encoding)
    PDFImageCompressionJPEG = 1, // JPEG at imageQuality
    PDFImageCompressionJPEG2000 = 2,
    PDFImageCompressionPNG = 3,
};

// Blend mode of BeginGroup. The software back-end keeps the mode in the low four bits of a state word with
// the two flags beside it.
enum XBlendMode : int32_t {
    XBlendNormal = 0,
    XBlendMultiply = 1,
    XBlendScreen = 2,
    XBlendOverlay = 3,
    XBlendDarken = 4,
    XBlendLighten = 5,
    XBlendColorDodge = 6,
    XBlendColorBurn = 7,
    XBlendHardLight = 8,
    XBlendSoftLight = 9,
    XBlendDifference = 10,
    XBlendExclusion = 11,
    XBlendHue = 12,
    XBlendSaturation = 13,
    XBlendColor = 14,
    XBlendLuminosity = 15,
    XBlendIsolated = 16, // flag: isolated group
    XBlendKnockout = 32, // flag: knockout group
};

// Kind of brush that defines a mask (last argument of BeginMask).
enum XBrushKind : int32_t {
    XBrushSolidColor = 0,
    XBrushImage = 1,
    XBrushVisual = 2,
    XBrushLinearGradient = 3,
    XBrushRadialGradient = 4,
};

// Tiling of BeginTile; the interpreter opens tiles for 1 to 4 only.
enum XTileMode : int32_t {
    XTileNone = 0,
    XTileTile = 1,
    XTileFlipX = 2,
    XTileFlipY = 3,
    XTileFlipXY = 4,
};

// The abstract drawing device. The page interpreter expresses everything a page draws as calls on it;
// each back-end (cairo PDF, CoreGraphics-style PDF, software rasteriser, text and image extraction)
// implements every operation, its no-ops included.
//
// Arguments are borrowed for the length of a call: a device copies what it keeps. Matrices map the
// element's user space to device space. Colours are a colour space plus one double per component (0..1);
// alpha is separate. Even-odd flags: 1 even-odd, 0 non-zero winding.
//
// Calling protocol every device may rely on:
// - each element is bracketed by SaveState ... RestoreState;
// - every ClipPath, ClipStrokePath, ClipText, ClipStrokeText and ClipImageMask is closed by exactly one
//   PopClip, innermost first;
// - BeginMask, the mask brush's drawing, EndMask, then the masked content, closed by EndOpacityMask before
//   the element's closing PopClip and RestoreState;
// - BeginTile, SetTransform, the cell content, EndTile; BeginGroup ... EndGroup.
class XDrawingContext {
public:
    XDrawingContext() = default;
    virtual ~XDrawingContext();

    XDrawingContext(const XDrawingContext&) = delete;
    XDrawingContext& operator=(const XDrawingContext&) = delete;

    // Intersects the clip with the filled path; `rect` may be null. Opens a scope closed by PopClip.
    virtual void ClipPath(const XPath* path, const XRect* rect, int evenOdd, const XMatrix* m) = 0;
    virtual void FillPath(const XPath* path, int evenOdd, const XMatrix* m, XColorSpace* colorSpace,
        const double* colour, double alpha) = 0;
    virtual void StrokePath(const XPath* path, const XStrokeState* stroke, const XMatrix* m, XColorSpace* colorSpace,
        const double* colour, double alpha) = 0;
    // Intersects the clip with the stroked area; scope closed by PopClip.
    virtual void ClipStrokePath(const XPath* path, const XRect* rect, const XStrokeState* stroke, const XMatrix* m) = 0;
    virtual void FillText(
        XText* text, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha) = 0;
    virtual void StrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m, XColorSpace* colorSpace,
        const double* colour, double alpha) = 0;
    // Scope closed by PopClip.
    virtual void ClipText(XText* text, const XMatrix* m, int accumulate) = 0;
    // Scope closed by PopClip.
    virtual void ClipStrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m) = 0;
    // Invisible text: only text extraction records it.
    virtual void IgnoreText(XText* text, const XMatrix* m) = 0;
    // Paints a gradient over the current clip; `stroke` is 1 for a stroke brush.
    virtual void FillShade(XShade* shade, const XMatrix* m, int stroke, double alpha) = 0;
    // `m` maps the unit square to the image's place.
    virtual void FillImage(XImage* image, const XMatrix* m, int stroke, double alpha) = 0;
    // Scope closed by PopClip.
    virtual void ClipImageMask(XImage* image, const XRect* rect, const XMatrix* m) = 0;
    // Starts an opacity (luminosity 0) or luminosity mask over `area`; `colour`, when given, is the backdrop.
    virtual void BeginMask(
        const XRect* area, int luminosity, XColorSpace* colorSpace, const double* colour, int brushKind) = 0;
    // Closes the innermost clip scope.
    virtual void PopClip() = 0;
    virtual void FillImageMask(
        XImage* image, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha) = 0;
    // Ends the mask definition; what follows is the masked content.
    virtual void EndMask() = 0;
    virtual void BeginGroup(const XRect* area, int isolated, int knockout, int blendMode, double alpha) = 0;
    virtual void EndGroup() = 0;
    // Starts one tile cell; `view` is {0, 0, xstep, ystep}.
    virtual void BeginTile(const XRect* area, const XRect* view, const XMatrix* matrix, const XMatrix* inverse,
        int tileMode, double xstep, double ystep, int flag, int stroke) = 0;
    // Repeats the cell over the area.
    virtual void EndTile() = 0;
    virtual void SaveState() = 0;
    virtual void RestoreState() = 0;
    // Ends the content drawn under an opacity mask.
    virtual void EndOpacityMask() = 0;
    // `name` holds `length` bytes and is not NUL-terminated. Returns 0 when the device does not support it.
    virtual int AddNamedDestination(const char* name, size_t length, int pageNumber, const XPoint* position) = 0;
    virtual void ConcatTransform(const XMatrix* m) = 0;
    // Replaces the current transform (relative to the page's base transform).
    virtual void SetTransform(const XMatrix* m) = 0;

    // After a page failed part-way: closes every group and restores every state the page opened, so that the
    // page can be shown as far as it was drawn and the next one starts clean. Nothing for a device that keeps
    // no stack across calls.
    virtual void AbortPage() {}

    void SetImageOptions(int compression, double quality);

    double imageQuality = static_cast<double>(0.8f); // 0.800000011920929 until set
    int32_t imageCompression = PDFImageCompressionNone;
};
