#pragma once

#include "XClippingsContext.h"
#include "XDrawingContext.h"
#include "XImage.h"
#include "XScale.h"

#include <array>
#include <cstdint>
#include <memory>

class XPixelMap;

// The software drawing back-end: rasterises every operation into a target pixel map. Paths are flattened into
// the edge list and scan-converted with 17 x 15 anti-aliasing; clips, masks, groups, tiles and knockout layers
// are states on a stack, each with its own destination map, composited into the parent when the state ends.
//
// Guarantees:
// - Every map the context makes is premultiplied; an image map is premultiplied (on a copy) only when it is
//   flagged straight and holds alpha below 255.
// - Operations whose matrix is not finite or is singular (|det| <= 1e-12) draw nothing; a clip or tile under
//   such a matrix still pushes its state, with an empty scissor, so that its closer stays balanced.
// - The live layers of one context never hold more than the layer-byte limit (XLimits::kMaxRasterLayerBytes
//   unless lowered); a layer beyond it, or one that cannot be allocated, throws XError -114 after popping the
//   state it was made for. Codes thrown by scan conversion (121) and scaling (-133) pass through the same way.
// - PopClip, EndGroup and EndTile at state 0 do nothing; nothing is ever drawn outside the target's scissor.
class XMDrawingContext final : public XDrawingContext {
public:
    // One state of the stack.
    struct XMState {
        XIRect scissor{0, 0, 0, 0};
        XPixelMapRef destination; // a reference; shared with the parent unless this state made its own
        XPixelMapRef mask; // one channel, or none
        XPixelMapRef shape; // one channel, or none
        int32_t flags = 0; // low 4 bits XBlendMode, 0x10 isolated, 0x20 knockout
        int32_t luminosity = 0;
        double alpha = 1;
        XMatrix tileMatrix = XMatrix::Identity();
        XRect tileArea{0, 0, 0, 0};
        double xStep = 0, yStep = 0;
    };

    // A context drawing into `target` (a reference is kept), its bounds as scissor.
    static std::unique_ptr<XMDrawingContext> Create(XPixelMap* target);
    // The same with an edge list on another anti-aliasing record (the sharp conversion in tests).
    static std::unique_ptr<XMDrawingContext> Create(XPixelMap* target, const XAntiAlias* antiAlias);
    ~XMDrawingContext() override;

    void ClipPath(const XPath* path, const XRect* rect, int evenOdd, const XMatrix* m) override;
    void FillPath(const XPath* path, int evenOdd, const XMatrix* m, XColorSpace* colorSpace, const double* colour,
        double alpha) override;
    void StrokePath(const XPath* path, const XStrokeState* stroke, const XMatrix* m, XColorSpace* colorSpace,
        const double* colour, double alpha) override;
    void ClipStrokePath(const XPath* path, const XRect* rect, const XStrokeState* stroke, const XMatrix* m) override;
    void FillText(XText* text, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha) override;
    void StrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m, XColorSpace* colorSpace,
        const double* colour, double alpha) override;
    void ClipText(XText* text, const XMatrix* m, int accumulate) override;
    void ClipStrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m) override;
    void IgnoreText(XText* text, const XMatrix* m) override;
    void FillShade(XShade* shade, const XMatrix* m, int stroke, double alpha) override;
    void FillImage(XImage* image, const XMatrix* m, int stroke, double alpha) override;
    void ClipImageMask(XImage* image, const XRect* rect, const XMatrix* m) override;
    void BeginMask(
        const XRect* area, int luminosity, XColorSpace* colorSpace, const double* colour, int brushKind) override;
    void PopClip() override;
    void FillImageMask(
        XImage* image, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha) override;
    void EndMask() override;
    void BeginGroup(const XRect* area, int isolated, int knockout, int blendMode, double alpha) override;
    void EndGroup() override;
    void BeginTile(const XRect* area, const XRect* view, const XMatrix* matrix, const XMatrix* inverse, int tileMode,
        double xstep, double ystep, int flag, int stroke) override;
    void EndTile() override;
    void SaveState() override;
    void RestoreState() override;
    void EndOpacityMask() override;
    int AddNamedDestination(const char* name, size_t length, int pageNumber, const XPoint* position) override;
    void ConcatTransform(const XMatrix* m) override;
    void SetTransform(const XMatrix* m) override;

    // Pops every state above the page, releasing their maps (a page abandoned half way).
    void AbortPage() override;

    // Draws a one-channel coverage map moved by (x, y) into `destination` in `colour` (or as coverage when the
    // destination has one channel and `colour` is null), inside `clip`. Maps of more channels draw nothing.
    static void DrawGlyph(const uint8_t* colour, XPixelMap* destination, const XPixelMap* glyph, int32_t x, int32_t y,
        const XIRect* clip);

    // Test accessors.
    int32_t Top() const { return top; }
    const XMState& State(int32_t index) const { return states[index]; }
    // Maps held by states above the page that are not the target.
    int32_t OwnedMapCount() const;

private:
    XMDrawingContext(XPixelMap* target, const XAntiAlias* antiAlias);

    XMState& Current() { return states[top]; }
    XMState& Push();
    void Pop();
    // A cleared layer map over `area` in `space` (null: one channel), counted against the layer-byte limit.
    XPixelMapRef MakeLayer(XColorSpace* space, const XIRect& area);
    uint64_t LiveLayerBytes() const;
    void ColourBytes(XColorSpace* space, const double* colour, double alpha, uint8_t* bytes) const;
    // Flattens into the edge list for a fill (stroke null) or a stroke; false when nothing is to be drawn.
    bool Outline(const XPath* path, const XStrokeState* stroke, const XMatrix* m);
    void DrawOutline(const XPath* path, int evenOdd, const XStrokeState* stroke, const XMatrix* m,
        XColorSpace* colorSpace, const double* colour, double alpha);
    void ClipOutline(const XPath* path, const XRect* rect, int evenOdd, const XStrokeState* stroke, const XMatrix* m);
    // Gives the pushed state a mask, destination and (with a parent shape) shape over `area`; pops on failure.
    void MakeMaskLayer(const XIRect& area);
    void OpenKnockout();
    void CloseKnockout();
    void DrawText(XText* text, const XStrokeState* stroke, const XMatrix* m, XColorSpace* colorSpace,
        const double* colour, double alpha, XPixelMap* maskTarget);
    // The image's map reduced and converted for painting into a map of `space`; null when there is none.
    XPixelMapRef PrepareImage(XImage* image, XMatrix* m, double alpha, XColorSpace* space, bool oneChannel);
    void PaintImageInto(XImage* image, const XMatrix* m, double alpha, const uint8_t* colour);

public:
    XClippingsContext edgeList;
    int32_t top = 0;
    XMState* states = nullptr;
    int64_t capacity = 96;
    XScaleCache horizontalCache;
    XScaleCache verticalCache;

private:
    std::array<XMState, 96> inlineStates;
    std::unique_ptr<XMState[]> heapStates;
    int32_t textClipState = -1;
};

// Bytes the live layers of one software drawing context may hold: XLimits::kMaxRasterLayerBytes unless lowered
// (fuzz targets lower it at start-up so that their memory limit holds).
uint64_t XRasterLayerByteLimit();
void XSetRasterLayerByteLimit(uint64_t bytes);

// A reference-counted buffer holder (a count and a buffer, freed at zero). No caller in this system.
struct XMBufferHolder {
    int32_t refs = 1;
    uint8_t* buffer = nullptr; // malloc'd, owned
};
void XMBufferHolderSetBuffer(XMBufferHolder* holder, uint8_t* buffer);
void XMBufferHolderSetCount(XMBufferHolder* holder, int32_t refs);
void XMBufferHolderRelease(XMBufferHolder* holder);
