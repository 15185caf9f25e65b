#pragma once

#include "XDrawingContext.h"
#include "XGeometry.h"
#include "XHashMap.h"

#include "cg/CGContext.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class XFont;
class XShade;

// A mask or tile opened by BeginMask or BeginTile: its layer, the context drawing returns to, and where the
// layer sits. Masks also hold the layer their content is drawn into (after EndMask) and their area's corner.
struct CGLayerEntry {
    cg::CGHandle<cg::CGLayer> layer;
    cg::CGContextRef parentContext = nullptr; // not owned
    XMatrix patternMatrix = XMatrix::Identity(); // tiles: BeginTile's second matrix (cell to device space)
    XRect view{0, 0, 0, 0};
    double xStep = 0;
    double yStep = 0;
    int32_t stroke = 0;
    // Ours.
    bool isMask = false;
    bool empty = false; // an empty or unusable area, view or matrix: drawn into a layer nobody paints
    int32_t tileMode = 0;
    // Image tiles (BeginTile's direct flag): the image FillImage was given and the matrix from its pixels
    // (y-up, as the layer's image patterns have them) to the cell. EndTile paints it as an image pattern of
    // its own, so that the cells meet without seams; the layer stays empty.
    bool direct = false;
    cg::CGHandle<cg::CGImage> image;
    XMatrix imageToCell = XMatrix::Identity();
    cg::CGHandle<cg::CGLayer> contentLayer; // masks: the content drawn under the mask
    XPoint areaCorner{0, 0}; // masks: the area's (x1, y2) in device space
    XMatrix base = XMatrix::Identity(); // the layer's device space to its default space
    XMatrix parentBase = XMatrix::Identity();
};

// The drawing interface on a context of the CoreGraphics-shaped layer (platform/cg): the second road to PDF.
// Device space is y-down in page units scaled by the resolution, as on the cairo road; each context (the page,
// a mask's or a tile's layer) has a base that flips it into the layer's y-up default space once, so matrices,
// path points, glyph positions and gradient points pass unflipped. Neither the context nor the layer objects
// it is given are owned.
//
// Guarantees: nothing non-finite or singular, and no glyph run over the engine's em limit (the cairo road's
// test), reaches the layer's drawing (it refuses such values itself as a second line); masks and tiles left
// open are closed by AbortPage and SetPageSize; the layer stack stays balanced under unbalanced calls (an End
// without its Begin does nothing).
class XCGDrawingContext final : public XDrawingContext {
public:
    explicit XCGDrawingContext(cg::CGContextRef context);
    ~XCGDrawingContext() override;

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

    // Closes every mask and tile still open and every state the page saved, so that the page can be ended and
    // the next one starts clean.
    void AbortPage() override;

    // The page's size in device units (the media box): its height makes the page's base [1 0 0 -1 0 height].
    void SetPageSize(double width, double height);
    // The page is drawn: the kept images it did not draw go now, before the page is written out, rather than
    // at the next SetPageSize. The page's recording holds none of them, and only the images a page draws are
    // kept for the next, so the next page finds the same images as it would otherwise.
    void DropImagesNotDrawn();
    // Before a page is begun: the kept images whose part name `keep` refuses go, when the caller knows that
    // the page cannot draw them, so that their memory is free before the page's own images are decoded.
    void DropImagesExcept(const std::function<bool(std::string_view partName)>& keep);
    void SetPath(const XPath* path);
    // `fill` 1 sets the fill colour, 0 the stroke colour.
    void SetColor(XColorSpace* colorSpace, const double* colour, double alpha, int fill);
    void SetLineStyle(const XStrokeState* stroke, const XMatrix* m);
    // The layer's font for `font`: the font's face (its bytes copied, its face index) in the font's FreeType
    // library; cached, the cache holding a reference on the key font. Null when FreeType refuses the face.
    cg::CGFontRef GetCGFont(XFont* font);
    // A tile pattern's cell: the entry's layer drawn at (0, 0).
    static void DrawTileCell(void* info, cg::CGContextRef cell);
    // A tile pattern's release function: releases the layer its information points to.
    static void ReleaseTileLayer(void* info);
    // FillShade's 256 stops of `shade` (four device RGB components each, alpha scaled by `alpha`) and their
    // locations i / 256: from the sampled table, or sampled from the stops when the shade has none.
    static bool GradientStops(
        XShade* shade, double alpha, std::vector<double>* colours, std::vector<double>* locations);
    XMatrix GetUserMatrix() const;
    // The layer's image of `image` drawn with `alpha`: its pixels in DeviceRGB premultiplied with their alpha
    // and `alpha`. Made once per image part, pixel size and alpha and kept for the document, so that every
    // drawing of one image paints one surface (the PDF then holds one image object for them all). Kept while
    // pages use them: DropImagesNotDrawn (or else SetPageSize) drops those the page did not draw. Images
    // without a part name are made afresh. Null when the pixels cannot be had.
    cg::CGImageRef GetCGImage(XImage* image, int32_t width, int32_t height, double alpha);
    // Scales `m` in place by 0.75 (96 to 72 units per inch) and makes the CTM equal to the result.
    void SetTransformScaled(XMatrix* m);
    // Writes the save and restore messages gathered so far to standard error. They gather (one write to the
    // stream per few hundred of them, where a page may make tens of thousands) and go out when a few
    // kilobytes are there, at SetPageSize, AbortPage and destruction.
    void FlushMessages();

    cg::CGContextRef m_Context; // the current drawing target; not owned
    cg::CGContextRef m_PageContext; // not owned
    XHashMap m_FontCache; // XFont pointer to CGFontRef
    std::vector<CGLayerEntry> m_LayerStack;
    int32_t m_LayerTop = -1;
    XMatrix m_UserMatrix = XMatrix::Identity();
    double m_PageHeight = 0;
    int32_t m_SaveCount = 0;

private:
    enum class GlyphMode { Fill, Stroke, Clip, StrokeClip };
    void DrawGlyphs(XText* text, cg::CGTextDrawingMode mode);
    // Formats SaveState's message (`save`) or RestoreState's with `count` and gathers it (written at once
    // when memory for it is not there).
    void AddMessage(bool save, int32_t count);
    void ClipToNothing();
    void CloseLayers();
    // The default space of the current context: device space flipped (the page's or the layer's base).
    XMatrix m_Base = XMatrix::Identity();
    XMatrix m_PageBase = XMatrix::Identity();
    bool m_BadTransform = false;
    cg::CGHandle<cg::CGColorSpace> m_RGB;
    struct CachedImage {
        cg::CGHandle<cg::CGImage> image;
        bool drawn = true; // drawn on the page in hand
    };
    std::unordered_map<std::string, CachedImage> m_ImageCache;
    cg::CGHandle<cg::CGImage> m_UncachedImage; // the last image made without a part name
    std::string m_Messages; // not yet written to standard error
    // DrawGlyphs's glyphs and positions of one run, kept for the next run; freed when a page begins.
    std::vector<cg::CGGlyph> m_RunGlyphs;
    std::vector<cg::CGPoint> m_RunPositions;
};
