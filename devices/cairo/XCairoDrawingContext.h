#pragma once

#include "XDrawingContext.h"
#include "XImage.h"

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class XFont;
class XPixelMap;
class XShade;
struct XOutlineItem;
struct XPSLink;
struct PdfOutlineNode;

// A mask opened by BeginMask, closed by EndOpacityMask.
struct CairoMaskEntry {
    cairo_pattern_t* maskPattern = nullptr; // owned, may be null
    int32_t brushKind = 0; // XBrushKind
};

// A tile opened by BeginTile, closed by EndTile.
struct CairoTileEntry {
    XMatrix patternMatrix{1, 0, 0, 1, 0, 0}; // user space to tile space
    int32_t repeat = 0;
    int32_t stroke = 0;
    cairo_path_t* savedPath = nullptr; // owned; the path kept by the preceding clip (group tiles)
    bool paintNothing = false; // a singular or non-finite pattern matrix, or an empty view
    double imageAlpha = 1.0; // image tiles: the opacity the image is painted with
    // One cell in pattern space: the view (group tiles) or the image's pixels (image tiles).
    double cellX = 0;
    double cellY = 0;
    double cellWidth = 0;
    double cellHeight = 0;
    bool imageCell = false;
    // Group tiles (content drawn into a group): the content's space (the current matrix inside) to the page's
    // points.
    bool group = false;
    bool thinContent = false; // an image drawn inside is thinner than kMinTileCell points on the page
    cairo_matrix_t toPage{1, 0, 0, 1, 0, 0};
};

#ifdef VELLUMAX_TEST_HOOKS
// When true, every SaveState reaches cairo as cairo_save at once, every clip is applied and no page gets its
// seed (SeedPage): the back-end calls cairo as it did before it deferred saves (the oracle the output tests compare
// against). false, the default, switches it off.
extern std::atomic<bool> g_ImmediateCairoStatesForTesting;
#endif

// The drawing interface on a cairo context whose target is cairo's PDF surface (made by pdf_surface_create).
// cairo writes the page content; named destinations, links and the outline go to the document-structure
// layer on the same surface. Neither the context nor the surface is owned.
//
// Guarantees: no singular or non-finite matrix, no non-finite coordinate, no invalid dash pattern and no null
// or failed pattern ever reaches cairo, so the context never enters cairo's sticky error state through the
// page content; an operation under such input draws nothing (clips clip to nothing, keeping PopClip
// balanced).
//
// SaveState is deferred: a save reaches cairo only when, while it is the innermost thing open, something other
// than the matrix, the source or the fill rule is about to change (a clip, a stroke style, a font); until then
// those three are kept by hand and put back by RestoreState (a group is a save of cairo's own). A page of
// elements that each save, fill and restore thus reaches cairo as fills alone. A clip holding the whole page
// while no clip is in force is not applied (the page is the clip in force).
class XCairoDrawingContext final : public XDrawingContext {
public:
    XCairoDrawingContext(cairo_t* cr, cairo_surface_t* pdfSurface);
    ~XCairoDrawingContext() override;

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
    void AbortPage() override;

    // Driver calls.
    // Opens a page of `width` x `height` points (see SeedPage and ClipPath).
    void BeginPage(double width, double height);
    // Draws the glyphs still held back for a run (see FillText); called before the page is shown.
    void EndTextRun();
    // One link per record of the page's chain: URI destinations as URI links, named ones as GoTo links.
    void AddPageLinks(const XPSLink* firstLink);
    void AddDocumentOutline(cairo_surface_t* pdfSurface, XOutlineItem* firstTopLevel);
    void ReleasePageImages();
#ifdef VELLUMAX_TEST_HOOKS
    // Appends one word per structural or drawing call made on cairo ("save", "restore", "clip", "reset_clip",
    // "push_group", "pop_group", "fill", "stroke", "paint", "mask", "seed"), each followed by a space; null
    // stops it.
    void SetCairoCallLogForTesting(std::string* log)
    {
        m_CallLog = log;
    }
#endif
    // Destroys every cached image surface (the PDF writer has written those a shown page used); a later
    // use of the same image makes its surface again and the writer reuses the object already written.
    void DropImageSurfaces();

    // The structure-layer outline for `item`, its next siblings and their children; null when `item` has no
    // destination or one that cannot be made.
    PdfOutlineNode* AddOutlineItems(XOutlineItem* item);
    // The cached surface under `key`, or a new one from the premultiplied DeviceRGB or DeviceBGR `map`. Throws
    // XError -134 when cairo cannot make it (over 32767 pixels a side, over the pixel limit, no memory).
    cairo_surface_t* GetImageSurface(const std::string& key, XPixelMap* map, double qualityGate);
    // The opaque surface encoded as the image options ask (JPEG or JPEG 2000) and attached as its mime data.
    void AttachMimeData(cairo_surface_t* surface);
    // GetImageSurface's work; when `owner` holds `map`, it is reset as soon as the pixels are in the surface.
    // `map` is DeviceRGB or DeviceBGR. With `premultiply`, a straight map is premultiplied on its way into the
    // surface (as XPixelMap::Premultiply would, without a converted copy). A DeviceBGR map that is
    // premultiplied (or opaque) is not copied: the surface draws from its samples and holds a reference on it.
    cairo_surface_t* MakeImageSurface(
        const std::string& key, XPixelMap* map, XPixelMapRef* owner, double qualityGate, bool premultiply = false);
    void AttachUniqueID(cairo_surface_t* surface, const std::string& key);
    void SetPath(const XPath* path);
    void SetSourceColor(XColorSpace* colorSpace, const double* colour, double alpha);

    // A finite matrix with |a d - b c| > 1e-12: the only kind cairo is given.
    static bool IsUsableMatrix(const XMatrix* m);

    cairo_t* m_CR;
    bool m_MaskMode = false;
    std::vector<CairoTileEntry> m_TileStack;
    int32_t m_TileTop = -1;
    cairo_pattern_t* m_PendingImagePattern = nullptr;
    std::vector<CairoMaskEntry> m_MaskStack;
    int32_t m_MaskTop = -1;
    int32_t m_ImageTile = 0;
    cairo_surface_t* m_PDFSurface;
    std::unordered_map<XFont*, cairo_font_face_t*> m_FontFaces;
    std::unordered_map<std::string, cairo_surface_t*> m_ImageSurfaces;
    std::map<std::string, int32_t>* m_ImageUseCounts = nullptr; // not owned; nothing sets it by default
    std::unordered_set<std::string> m_PageImageKeys;

private:
    // Consecutive opaque solid-colour glyph runs in one scaled font, under one matrix and one clip, are drawn
    // by one cairo_show_glyphs: documents that put every word in an element of its own would otherwise cost
    // cairo's PDF writer one operation, and one analysis step, per word. Every other drawing call, and a
    // restore back to another clip, draws the held glyphs first. `m_Clip` numbers the state glyphs are held
    // in: every other drawing call gives it a new number before and after its work (whatever it does to the
    // clip), a save keeps it and a restore brings back the saved one.
    struct TextRun {
        cairo_scaled_font_t* font = nullptr; // a reference while glyphs are held
        cairo_matrix_t matrix{};
        double rgb[3] = {0, 0, 0};
        uint64_t clip = 0;
        std::vector<cairo_glyph_t> glyphs;
    };
    // Opened first by every drawing call but FillText: draws the held glyphs and numbers the state anew, and
    // again when the call is done.
    class DrawingStep {
    public:
        explicit DrawingStep(XCairoDrawingContext* context);
        ~DrawingStep();
        DrawingStep(const DrawingStep&) = delete;
        DrawingStep& operator=(const DrawingStep&) = delete;

    private:
        XCairoDrawingContext* m_Context;
    };
    // Holds `count` glyphs for the current run, or ends it and starts another; false when the source is not an
    // opaque solid colour (the caller draws them itself).
    bool HoldGlyphs(cairo_scaled_font_t* font, const cairo_matrix_t& matrix, const cairo_glyph_t* glyphs, int count);
    TextRun m_Run;
    // DrawGlyphs's glyphs of one run, kept for the next so that a page's runs do not each allocate (runs of
    // at most kKeptRunGlyphs: 96 KiB at most), and freed when the next page begins.
    static constexpr size_t kKeptRunGlyphs = 4096;
    std::vector<cairo_glyph_t> m_RunGlyphs;
    // A 1 x 1 fully transparent image, made once, that SeedPage paints over the page.
    cairo_surface_t* m_PageSeed = nullptr;
    static constexpr int32_t kSeedAfterSteps = 1000;
    int32_t m_PageSteps = 0; // drawing calls on the page so far, up to the seed
    bool m_PageSeeded = false;
    void SeedPage();
    uint64_t m_Clip = 0;
    uint64_t m_NextClip = 0;
    std::vector<uint64_t> m_SavedClips;

    bool SetMatrix(const XMatrix* m);
    // What a deferred save keeps of cairo's state, taken when the state first changes under it.
    struct KeptState {
        bool hasMatrix = false;
        bool hasFillRule = false;
        cairo_matrix_t matrix{};
        cairo_fill_rule_t fillRule = CAIRO_FILL_RULE_WINDING;
        cairo_pattern_t* source = nullptr; // a reference, when kept
    };
    void SetCairoMatrix(const cairo_matrix_t& matrix);
    void SetCairoSource(cairo_pattern_t* pattern);
    void SetCairoFillRule(int evenOdd);
    void KeepSource();
    void PutBack(KeptState& kept);
    void OpenDeferredSave();
    bool CoversPage(const XPath* path, const XMatrix* m) const;
    // The page BeginPage opened, in points (0 when none is open).
    double m_PageWidth = 0;
    double m_PageHeight = 0;
    void LogCall(const char* word)
    {
#ifdef VELLUMAX_TEST_HOOKS
        if (m_CallLog)
            m_CallLog->append(word).push_back(' ');
#else
        (void)word;
#endif
    }
#ifdef VELLUMAX_TEST_HOOKS
    std::string* m_CallLog = nullptr;
#endif
    void ClipToNothing();
    void SetStrokeStyle(const XStrokeState* stroke, const XMatrix* m, bool miterLimit);
    cairo_font_face_t* FontFace(XFont* font);
    enum class GlyphMode { Fill, Stroke, Clip };
    void DrawGlyphs(XText* text, const XMatrix* m, GlyphMode mode);
    void PaintTilePattern(cairo_pattern_t* pattern, const CairoTileEntry& entry);
    // Whether the shading, under `m` (shading space to the page's points), must not reach the PDF as a
    // shading: its space shrinks to almost nothing in some direction (or far less than in another), or its Repeat or Reflect spread needs more
    // than kMaxGradientPeriods periods over the area it paints; `area` is then that area (page points).
    bool ShadeHazard(const XShade& shade, const XMatrix& m, XRect* area);
    // Paints the shading `pattern` (under `m`) as an image of `area`, through the clip or along the kept path.
    void PaintShadeAsImage(
        const XShade* shade, cairo_pattern_t* pattern, const XMatrix& m, const XRect& area, int stroke);
    // The area a paint can reach, in the page's points: the clip, within the page when one is open.
    XRect PaintableArea();
    // A transparent image for `area` (page points) at `scale` pixels a point (at most kShadeImageResolution
    // per inch and kShadeImageMaxSide pixels a side); null for an empty area or when cairo cannot make it.
    cairo_surface_t* MakeAreaImage(const XRect& area, double* scale);
    // Paints `image`, made by MakeAreaImage for `area` and `scale`, through the clip or along the kept path.
    void PaintAreaImage(cairo_surface_t* image, const XRect& area, double scale, int stroke);
    // Whether the tile `pattern` (its matrix set, under the current matrix) must not reach the PDF as a
    // pattern: its cell is squeezed below kMinTileCell points (repeated tiles) or longer than kShadeMaxExtent, its
    // space stretched far more one
    // way than another or (content tiles) shrunk below kShadeMinScale, an image inside is thinner than
    // kMinTileCell, or its image samples are denser than kMaxImageDensity.
    bool TileHazard(cairo_pattern_t* pattern, const CairoTileEntry& entry);
    // The current matrix carried to the page's points through the group tiles open around the drawing.
    cairo_matrix_t PageMatrix() const;
    // Paints the tile `pattern` as an image of the area it can reach.
    void PaintTileAsImage(cairo_pattern_t* pattern, const CairoTileEntry& entry);
    void StrokeKeptPath(cairo_pattern_t* pattern);
    void StrokeKeptPathWithAlpha(cairo_pattern_t* pattern, double alpha);

    // cairo's nesting as this context opened it, innermost last: a save (SaveState) that reached cairo, one
    // still deferred, or a group (PushGroup), so that AbortPage can close them in order.
    enum class Opened : uint8_t { Save, DeferredSave, Group };
    // Per save, innermost last: what it kept by hand.
    std::vector<KeptState> m_Kept;
    std::vector<Opened> m_Opened;
    void PushGroup();
    // cairo_pop_group, when the innermost thing opened is a group; null (cairo untouched) otherwise.
    cairo_pattern_t* PopGroup();

    // Saves opened through SaveState (and the clip operations); a restore without a save is refused.
    int32_t m_SaveDepth = 0;
    // Whether a clip reached cairo, per saved state.
    std::vector<bool> m_Clipped{false};
    // Whether the last SetTransform or ConcatTransform was refused, per saved state.
    std::vector<bool> m_BadTransform{false};
    // The matrix of the innermost ClipStrokePath, per saved state: its stroke style is in that user space.
    std::vector<cairo_matrix_t> m_StrokeMatrices{cairo_matrix_t{1, 0, 0, 1, 0, 0}};
};
