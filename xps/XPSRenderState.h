#pragma once

#include "XGeometry.h"
#include "XLimits.h"
#include "XProgressInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class XColorSpace;
class XDrawingContext;
class XFont;
class XMLNode;
class XPSDocument;
class XZipArchive;
struct XFontCache;
struct XFontLibrary;
struct XLockTable;
struct XPSLinkTarget;
struct XPSRemoteResourcePart;
struct XPSResourceDictionary;
struct XPSResourceEntries;
struct XPSCharacterGlyphs;

// Entries of the opacity stack; entry 0 is the page's 1.0 and at most 63 pushes are kept.
inline constexpr int kXPSOpacityStackSize = 64;

// The interpreter's state for one page render: the device, the packages and caches it reads from, the
// opacity stack and the current solid colour, the LinkTarget cursor, and the page's limits (nesting depth,
// work budget). Lives on the page renderer's stack for one XPSPage::Render; remote dictionaries loaded while
// the page renders live (and are freed) with it. One thread at a time.
class XPSRenderState {
public:
    XPSRenderState(XZipArchive* packageArchive, XFontCache** fontCacheSlot, XFontLibrary** fontLibrarySlot,
        XLockTable* pageLocks, XPSDocument* owner, XPSLinkTarget** cursor);
    ~XPSRenderState();
    XPSRenderState(const XPSRenderState&) = delete;
    XPSRenderState& operator=(const XPSRenderState&) = delete;

    void SetDrawingContext(XDrawingContext* context) { drawingContext = context; }

    // True when the page must stop: cancel is set or the work budget is spent (one message on standard error
    // the first time the budget runs out). Inline: glyph runs ask once per glyph.
    bool ShouldStop() { return XProgressCancelled(progress) || (workDone >= workBudget && BudgetSpent()); }

    // Charges drawing one visual brush's content, marked active by its XPSActiveVisualGuard, to the work
    // budget: kNestedVisualWorkFactor to the power of the visual contents around it (none for content drawn
    // directly from the page). Saturates at the budget.
    void ChargeVisualContent();

    // Charges one tile cell drawn on its own (the raster road's direct cells): one unit on the page, times
    // kNestedVisualWorkFactor for each visual brush content around it, so cells tiled inside tiled visual
    // content cannot multiply past the budget unnoticed. Saturates at the budget.
    void ChargeTileCell();

    XDrawingContext* drawingContext = nullptr;
    std::unique_ptr<XPSRemoteResourcePart> remoteResources; // chain, most recent first
    XZipArchive* archive = nullptr;
    double opacityStack[kXPSOpacityStackSize] = {};
    int32_t opacityDepth = 0;
    XColorSpace* currentColorSpace = nullptr; // no reference held
    double currentColor[8] = {};
    double currentAlpha = 0;
    XFontCache** fontCache = nullptr;
    XFontLibrary** fontContext = nullptr;
    XZipArchive* partArchive = nullptr;
    XLockTable* locks = nullptr;
    XPSDocument* document = nullptr;
    XProgressInfo* progress = nullptr;
    XPSLinkTarget** linkTargetCursor = nullptr;
    int32_t pageIndex = 0;

    // Font cache and font library of a state made without the document's slots (tools and tests): fontCache
    // and fontContext point here then, and both are released with the state.
    XFontCache* ownFontCache = nullptr;
    XFontLibrary* ownFontLibrary = nullptr;

    // --- limits ---
    int32_t nestingDepth = 0; // RunPageElement levels open
    uint64_t workDone = 0; // units spent (element visits, glyphs, tile cells)
    uint64_t workBudget = XLimits::kPageWorkBudget; // tests lower it
    int32_t opacityOverflow = 0; // pushes skipped on a full stack, consumed by pops first
    std::unordered_set<const XMLNode*> activeVisuals; // elements being drawn as brush content
    bool depthReported = false;
    bool budgetReported = false;
    // Set for a page drawn once (XPSPage::RenderOnce): the page's content elements are freed as soon as they
    // are drawn, never while brush content is being drawn (a visual may be drawn again).
    bool releaseDrawn = false;

    // Remote dictionary parts by resolved name, each read, parsed and indexed once per page. `entries` is
    // null for a part that gave no dictionary.
    struct RemoteDictionary {
        std::shared_ptr<const XPSResourceEntries> entries;
        std::string baseURI;
    };
    std::unordered_map<std::string, RemoteDictionary> remoteIndex;
    // The character-to-glyph memos of the last fonts whose Glyphs gave characters without glyph indices (see
    // XPSCharacterGlyphs), the oldest replaced first; freed with the page.
    static constexpr size_t kCharacterGlyphFonts = 4;
    std::unique_ptr<XPSCharacterGlyphs> characterGlyphs[kCharacterGlyphFonts];
    size_t nextCharacterGlyphs = 0;
    // The memo of `font`, made (in place of the oldest) when it has none; null for a font that is not in the
    // font cache. A cached font outlives the page (the cache is emptied only between conversions), so no
    // other font can come to the address of one that has a memo.
    XPSCharacterGlyphs* CharacterGlyphsOf(XFont* font);
    std::vector<std::string> remoteLoading; // parts being loaded, outermost first (cycle and depth guard)
    uint64_t remoteLoads = 0; // parts actually read and parsed (for tests)

    // --- raster road ---
    // Set for the software rasteriser's variant of the interpreter: no SaveState/RestoreState, masks closed
    // by PopClip, tiles drawn cell by cell where cheaper, gradients expanded here, glyph space flipped in y.
    bool raster = false;
    // The target's bounds in device space (the page box under the page matrix): gradient periods and tile
    // cells are counted over the element's area inside it. Infinite unless the page renderer sets it.
    XRect deviceBounds{1, 1, -1, -1};

private:
    // Adds kNestedVisualWorkFactor to the power of `levels` to the work done, saturating at the budget.
    void ChargeNestedWork(size_t levels);
    // ShouldStop's spent budget: says so the first time, and is true.
    bool BudgetSpent();
};

// The render state of the raster road: an XPSRenderState with the raster flag set, so every limit, cache and
// check of the other road holds here too.
class XPSRasterRenderState : public XPSRenderState {
public:
    XPSRasterRenderState(XZipArchive* packageArchive, XFontCache** fontCacheSlot, XFontLibrary** fontLibrarySlot,
        XLockTable* pageLocks, XPSDocument* owner, XPSLinkTarget** cursor)
        : XPSRenderState(packageArchive, fontCacheSlot, fontLibrarySlot, pageLocks, owner, cursor)
    {
        raster = true;
    }
};

// Marks an element as being drawn as brush content for its lifetime; `entered()` is false when the element
// was already being drawn (a visual that contains itself), in which case nothing is marked.
class XPSActiveVisualGuard {
public:
    XPSActiveVisualGuard(XPSRenderState* state, const XMLNode* element);
    ~XPSActiveVisualGuard();
    XPSActiveVisualGuard(const XPSActiveVisualGuard&) = delete;
    XPSActiveVisualGuard& operator=(const XPSActiveVisualGuard&) = delete;
    bool entered() const { return m_Entered; }

private:
    XPSRenderState* m_State;
    const XMLNode* m_Element;
    bool m_Entered;
};

// True when `m` may reach a back-end: every entry and the determinant finite, |a·d - b·c| > 1e-12.
bool XPSUsableMatrix(const XMatrix& m);

// Draws one element of a page: Path, Glyphs, Canvas or mc:AlternateContent; anything else draws nothing.
// `dictionary` is the innermost resource dictionary in scope (or null). Codes of the part reader, the XML
// parser, remote dictionaries (-191) and colour profiles pass through.
void RunPageElement(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element, XRect area,
    const char* baseURI, XMatrix ctm);
void RenderPath(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    const char* baseURI, XMatrix ctm);
void RenderCanvas(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element, XRect area,
    const char* baseURI, XMatrix ctm);
// Called once `child`, a child of `parent`, has been run: under releaseDrawn, outside brush content, a drawn
// element (Path, Glyphs, Canvas, mc:AlternateContent) is freed; any other child (a resource dictionary that
// later siblings look up) is kept and becomes `*kept`, the child before the next one.
void ReleaseDrawnElement(XPSRenderState* state, const XMLNode* parent, const XMLNode** kept, const XMLNode* child);
// The element an mc:AlternateContent stands for (ChooseAlternateContent), or null.
const XMLNode* SelectAlternateContent(const XMLNode* element);

// The opacity and opacity-mask brackets of every element and of the tile and gradient brushes. With a mask
// brush (ImageBrush, VisualBrush, LinearGradientBrush, RadialGradientBrush) and deferMask 0 the mask is
// painted here over `area`; a SolidColorBrush mask only multiplies the opacity.
void PushOpacity(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm, const XRect& area,
    const char* baseURI, const char* opacityText, const XMLNode* maskBrush, int deferMask);
void PopOpacity(XPSRenderState* state, const char* opacityText, const XMLNode* maskBrush);
// Clips to a Clip geometry (abbreviated text or PathGeometry element; an empty path with neither). The caller
// closes it with PopClip.
void PushElementClip(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const char* clipText, const XMLNode* clipElement);
// Adds the named destination of an element whose Name is a LinkTarget of the current page.
void AddElementDestination(XPSRenderState* state, const char* name, const XRect& bounds);

// The part of a device-space `area` inside the state's device bounds (the whole area when they are infinite).
// False when that part is empty, unbounded or not finite: nothing of the element reaches the target.
bool XPSVisibleArea(const XPSRenderState* state, const XRect& area, XRect* visible);

// The raster road's entries: the handlers above on a raster render state.
void RunPageElementRaster(XPSRasterRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    XRect area, const char* baseURI, XMatrix ctm);
void RenderPathRaster(XPSRasterRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    const char* baseURI, XMatrix ctm);
void RenderCanvasRaster(XPSRasterRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    XRect area, const char* baseURI, XMatrix ctm);
// PopOpacity of the raster road: a mask is closed with PopClip.
void PopOpacityRaster(XPSRasterRenderState* state, const char* opacityText, const XMLNode* maskBrush);

// The XBrushKind of a mask brush element (1 image, 2 visual, 3 linear, 4 radial), or 0 for any other element.
int XPSMaskBrushKind(const XMLNode* element);
