/*
 * Carries one page's rendering state through a recursive walk of its markup: drawing context, font
 * caches, an opacity stack, a work budget and a cursor into the document's link targets.
 * RunPageElement counts work, limits depth and dispatches Path, Glyphs, Canvas and alternate
 * content. RenderCanvas recurses over its children and may free those already drawn, and
 * RenderPath reads the geometry and paints it through PaintPath. PushOpacity and PopOpacity must
 * be called in pairs with the same opacity text and mask brush. Nested visuals, tracked in a set
 * by XPSActiveVisualGuard, raise the work each one is charged.
 */
#include "XPSRenderState.h"

#include "XColorSpace.h"
#include "XDrawingContext.h"
#include "XFont.h"
#include "XMLNode.h"
#include "XPSColor.h"
#include "XPSDocument.h"
#include "XPSElementFrame.h"
#include "XPSGlyphs.h"
#include "XPSPage.h"
#include "XPSPathGeometry.h"
#include "XPSResourceDictionary.h"
#include "XPSTileBrush.h"
#include "XProgressInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

XPSRenderState::XPSRenderState(XZipArchive* packageArchive, XFontCache** fontCacheSlot, XFontLibrary** fontLibrarySlot,
    XLockTable* pageLocks, XPSDocument* owner, XPSLinkTarget** cursor)
    : archive(packageArchive),
      fontCache(fontCacheSlot),
      fontContext(fontLibrarySlot),
      partArchive(packageArchive),
      locks(pageLocks),
      document(owner),
      linkTargetCursor(cursor)
{
    // Slot 0 holds the page's base opacity, and opacityDepth 0 indexes it.
    opacityStack[0] = 1.0;
    // When the caller passes no slot, the state uses its own, which the destructor frees.
    if (!fontCache)
        fontCache = &ownFontCache;
    if (!fontContext)
        fontContext = &ownFontLibrary;
    if (document) {
        progress = document->progress;
        if (document->currentPage) {
            pageIndex = document->currentPage->index;
            // Moves the shared cursor past targets of earlier pages, writing through the caller's
            // pointer. The loop stops at the first target not on an earlier page, so targets must
            // be ordered by page.
            if (linkTargetCursor) {
                while (*linkTargetCursor && (*linkTargetCursor)->pageIndex < pageIndex)
                    *linkTargetCursor = (*linkTargetCursor)->next.get();
            }
        }
    }
}

XPSRenderState::~XPSRenderState()
{
    delete ownFontCache; // the fonts drop their library references first
    if (ownFontLibrary)
        XFontLibrary::Release(ownFontLibrary);
}

XPSCharacterGlyphs* XPSRenderState::CharacterGlyphsOf(XFont* font)
{
    // Memo lookup first. Entries are never null once filled, but slots start empty.
    for (const std::unique_ptr<XPSCharacterGlyphs>& memo : characterGlyphs) {
        if (memo && memo->font == font)
            return memo.get();
    }
    bool cached = false;
    for (const XFontCache* node = fontCache ? *fontCache : nullptr; node && !cached; node = node->next)
        cached = node->font == font;
    // Only fonts present in the cache list get an entry. A null or uncached font returns null.
    if (!cached || !font)
        return nullptr;
    // Slots are reused round-robin. Once kCharacterGlyphFonts further fonts arrive, the oldest
    // entry is destroyed, so a returned pointer stays valid only until its slot is reused.
    std::unique_ptr<XPSCharacterGlyphs>& slot = characterGlyphs[nextCharacterGlyphs];
    nextCharacterGlyphs = (nextCharacterGlyphs + 1) % kCharacterGlyphFonts;
    slot = std::make_unique<XPSCharacterGlyphs>(font);
    return slot.get();
}

bool XPSRenderState::BudgetSpent()
{
    // The message is printed once per state. The result is true in every case.
    if (!budgetReported) {
        budgetReported = true;
        std::fputs("Page work budget spent: the rest of the page is skipped\n", stderr);
    }
    return true;
}

void XPSRenderState::ChargeVisualContent()
{
    // The outermost active visual is not charged. Each level below it multiplies the cost.
    if (activeVisuals.size() > 1)
        ChargeNestedWork(activeVisuals.size() - 1);
}

void XPSRenderState::ChargeTileCell()
{
    // A tile cell is charged for every active level, one level more than visual content at the
    // same depth.
    ChargeNestedWork(activeVisuals.size());
}

void XPSRenderState::ChargeNestedWork(size_t levels)
{
    // What remains of the budget, or 0 once it is spent. Subtracting in the other order would wrap
    // around.
    const uint64_t left = workDone < workBudget ? workBudget - workDone : 0;
    uint64_t cost = 1;
    // The cost becomes the factor raised to `levels`, capped at what is left. Comparing with left
    // divided by the factor before multiplying keeps the product from overflowing.
    for (size_t level = 0; level < levels && cost < left; ++level)
        cost = cost > left / XLimits::kNestedVisualWorkFactor ? left : cost * XLimits::kNestedVisualWorkFactor;
    // With left at 0 the loop is skipped, cost 1 is not below 0, and workDone becomes at least
    // workBudget without wrapping.
    workDone = cost < left ? workDone + cost : std::max(workDone, workBudget);
}

// insert reports false when the element is already active. That guard then leaves the entry on
// exit, so the outer level stays recorded.
XPSActiveVisualGuard::XPSActiveVisualGuard(XPSRenderState* state, const XMLNode* element)
    : m_State(state), m_Element(element), m_Entered(state->activeVisuals.insert(element).second)
{}

XPSActiveVisualGuard::~XPSActiveVisualGuard()
{
    if (m_Entered)
        m_State->activeVisuals.erase(m_Element);
}

bool XPSUsableMatrix(const XMatrix& m)
{
    return XMatrix::IsUsable(&m);
}

bool XPSVisibleArea(const XPSRenderState* state, const XRect& area, XRect* visible)
{
    // An infinite area takes the device bounds. Two finite rectangles are intersected, and a
    // finite area under infinite device bounds is kept as it is.
    XRect r = area;
    if (r.IsInfinite())
        r = state->deviceBounds;
    else if (!state->deviceBounds.IsInfinite())
        r = XRect{std::max(r.x1, state->deviceBounds.x1), std::max(r.y1, state->deviceBounds.y1),
            std::min(r.x2, state->deviceBounds.x2), std::min(r.y2, state->deviceBounds.y2)};
    // Written as !(x2 > x1) so that NaN coordinates are rejected too.
    if (r.IsInfinite() || !std::isfinite(r.x1) || !std::isfinite(r.y1) || !std::isfinite(r.x2) ||
        !std::isfinite(r.y2) || !(r.x2 > r.x1) || !(r.y2 > r.y1))
        return false;
    *visible = r;
    return true;
}

int XPSMaskBrushKind(const XMLNode* element)
{
    // SolidColorBrush and unknown names give 0. PushOpacity folds a solid mask into the opacity
    // number instead.
    if (!element)
        return 0;
    const std::string& name = element->name;
    if (name == "ImageBrush")
        return 1;
    if (name == "VisualBrush")
        return 2;
    if (name == "LinearGradientBrush")
        return 3;
    if (name == "RadialGradientBrush")
        return 4;
    return 0;
}

namespace {

// Raises the nesting depth for one RunPageElement level.
class DepthScope {
public:
    explicit DepthScope(XPSRenderState* state) : m_State(state) { ++state->nestingDepth; }
    ~DepthScope() { --m_State->nestingDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    XPSRenderState* m_State;
};

// Bounds that overflowed to a non-finite value are taken as empty: rectangles reach the devices too.
XRect FiniteBounds(const XRect& r)
{
    if (std::isfinite(r.x1) && std::isfinite(r.y1) && std::isfinite(r.x2) && std::isfinite(r.y2))
        return r;
    return XRect::Empty();
}

} // namespace

void RunPageElement(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element, XRect area,
    const char* baseURI, XMatrix ctm)
{
    if (!element || state->ShouldStop())
        return;
    // Each call is charged one unit, even when it is then refused for depth.
    ++state->workDone;
    if (state->nestingDepth >= XLimits::kMaxNestingDepth) {
        if (!state->depthReported) {
            state->depthReported = true;
            std::fprintf(
                stderr, "Page elements nested deeper than %d levels are not drawn\n", XLimits::kMaxNestingDepth);
        }
        return;
    }
    // The depth drops again on every return path, including after a recursive alternate-content
    // call.
    DepthScope depth(state);
    const std::string& name = element->name;
    if (name == "Path") {
        RenderPath(state, dictionary, element, baseURI, ctm);
    } else if (name == "Glyphs") {
        RenderGlyphs(state, dictionary, element, baseURI, ctm);
    } else if (name == "Canvas") {
        RenderCanvas(state, dictionary, element, area, baseURI, ctm);
    } else if (name == "mc:AlternateContent") {
        // The chosen branch runs as its own level and counts against the depth limit again.
        if (const XMLNode* chosen = SelectAlternateContent(element))
            RunPageElement(state, dictionary, chosen, area, baseURI, ctm);
    }
}

void ReleaseDrawnElement(XPSRenderState* state, const XMLNode* parent, const XMLNode** kept, const XMLNode* child)
{
    const std::string& name = child->name;
    const bool drawn = name == "Path" || name == "Glyphs" || name == "Canvas" || name == "mc:AlternateContent";
    // The child is kept when it is not a drawing element, when releasing is off, or while any
    // visual is active. In every such case `kept` advances to it.
    if (!drawn || !state->releaseDrawn || !state->activeVisuals.empty()) {
        *kept = child;
        return;
    }
    // The page's own tree, which its renderer holds without const: nothing refers to a drawn element after it.
    XMLNode::DeleteChild(const_cast<XMLNode*>(parent), const_cast<XMLNode*>(*kept), const_cast<XMLNode*>(child));
}

const XMLNode* SelectAlternateContent(const XMLNode* element)
{
    // ChooseAlternateContent only reads the element.
    return ChooseAlternateContent(const_cast<XMLNode*>(element));
}

void PushOpacity(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm, const XRect& area,
    const char* baseURI, const char* opacityText, const XMLNode* maskBrush, int deferMask)
{
    // Nothing is pushed without opacity text or a mask, and PopOpacity returns early in the same
    // case so pairs stay balanced.
    if (!opacityText && !maskBrush)
        return;
    double opacity = opacityText ? XPSAttributeDouble(opacityText) : 1.0;
    // A solid mask becomes a plain factor: Opacity 0.5 with a brush Opacity of 0.5 and colour
    // alpha 1 gives 0.25. No mask is drawn for it afterwards.
    if (maskBrush && maskBrush->name == "SolidColorBrush") {
        if (const char* brushOpacity = XMLNode::GetAttribute(maskBrush, "Opacity"))
            opacity *= XPSAttributeDouble(brushOpacity);
        if (const char* colourText = XMLNode::GetAttribute(maskBrush, "Color")) {
            XPSParsedColorSpace space;
            XPSColor colour;
            ParseColor(state, baseURI, colourText, space.out(), &colour);
            opacity *= colour.alpha;
        }
        maskBrush = nullptr;
    }
    if (!std::isfinite(opacity))
        opacity = 0;
    // Each level multiplies the one below it, so 0.5 under 0.8 gives 0.4. When the stack is full
    // the depth stays put and an overflow count records the push instead.
    if (state->opacityDepth + 1 <= kXPSOpacityStackSize - 1) {
        state->opacityStack[state->opacityDepth + 1] = opacity * state->opacityStack[state->opacityDepth];
        ++state->opacityDepth;
    } else {
        ++state->opacityOverflow; // the matching pop consumes it
    }
    const int kind = XPSMaskBrushKind(maskBrush);
    // With deferMask set, the caller draws the mask itself, as PaintPath does off the raster road.
    if (kind != 0 && !deferMask) {
        XDrawingContext* context = state->drawingContext;
        context->BeginMask(&area, 0, nullptr, nullptr, kind);
        DrawBrush(state, dictionary, ctm, area, baseURI, maskBrush, 0);
        context->EndMask();
    }
}

void PopOpacity(XPSRenderState* state, const char* opacityText, const XMLNode* maskBrush)
{
    if (!opacityText && !maskBrush)
        return;
    // Overflow pushes are undone first, so the depth again indexes the level that was current
    // before the matching push.
    if (state->opacityOverflow > 0)
        --state->opacityOverflow;
    else if (state->opacityDepth > 0)
        --state->opacityDepth;
    // A solid mask gives kind 0 here as well, matching PushOpacity, which drew nothing for it.
    if (XPSMaskBrushKind(maskBrush) != 0) {
        // The rasteriser closes masked content with PopClip.
        if (state->raster)
            state->drawingContext->PopClip();
        else
            state->drawingContext->EndOpacityMask();
    }
}

void PopOpacityRaster(XPSRasterRenderState* state, const char* opacityText, const XMLNode* maskBrush)
{
    // The raster entry points forward to the shared code, and state->raster picks the raster
    // behaviour.
    PopOpacity(state, opacityText, maskBrush);
}

void PushElementClip(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const char* clipText, const XMLNode* clipElement)
{
    int fillRule = 0;
    std::unique_ptr<XPath> path;
    // Clip text takes precedence over a clip element. Both are parsed in fill mode, and the
    // parser's 0 for even-odd becomes the context's even-odd flag 1.
    if (clipText)
        path = ParseAbbreviatedGeometry(clipText, &fillRule);
    else if (clipElement)
        path = ParsePathGeometry(state, dictionary, clipElement, 0, &fillRule);
    else
        path = std::make_unique<XPath>();
    state->drawingContext->ClipPath(path.get(), nullptr, fillRule == 0 ? 1 : 0, &ctm);
}

void AddElementDestination(XPSRenderState* state, const char* name, const XRect& bounds)
{
    if (!name || !state->linkTargetCursor)
        return;
    // Only targets of the current page are scanned, starting at the cursor. The first one with a
    // matching name receives the bounds and is marked written, and later targets with the same
    // name are left untouched.
    for (XPSLinkTarget* target = *state->linkTargetCursor; target && target->pageIndex == state->pageIndex;
         target = target->next.get()) {
        if (target->name != name)
            continue;
        const XPoint point(bounds.x1, bounds.y1);
        state->drawingContext->AddNamedDestination(name, std::strlen(name), state->pageIndex, &point);
        target->x0 = bounds.x1;
        target->y0 = bounds.y1;
        target->x1 = bounds.x2;
        target->y1 = bounds.y2;
        target->written = 1;
        return;
    }
}

namespace {

// A Path's geometry: its fill path, and a separate stroke path when Path.Data's figures leave some unstroked.
struct PathGeometry {
    std::unique_ptr<XPath> fill;
    std::unique_ptr<XPath> separateStroke;
    int evenOdd = 0;
    // Without a separate stroke path, the fill geometry is stroked.
    const XPath* stroke() const { return separateStroke ? separateStroke.get() : fill.get(); }
};

PathGeometry ReadPathGeometry(const XPSElementFrame& frame, bool hasStroke)
{
    PathGeometry geometry;
    int fillRule = 0;
    // Data text yields one path for both fill and stroke. A PathGeometry element is parsed a
    // second time in stroke mode only when there is a stroke, so unstroked segments become gaps
    // only in that copy.
    if (frame.data.text) {
        geometry.fill = ParseAbbreviatedGeometry(frame.data.text, &fillRule);
    } else {
        geometry.fill = ParsePathGeometry(frame.state, frame.scope(), frame.data.element, 0, &fillRule);
        if (hasStroke) {
            int strokeRule = 0;
            geometry.separateStroke = ParsePathGeometry(frame.state, frame.scope(), frame.data.element, 1, &strokeRule);
        }
    }
    // Only the fill parse's rule is used, converted to the context's even-odd flag.
    geometry.evenOdd = fillRule == 0 ? 1 : 0;
    return geometry;
}

// The painting of a Path under a usable matrix: opacity, its mask clipped to the fill, fill, stroke.
void PaintPath(XPSElementFrame& frame, const PathGeometry& geometry, const XStrokeState& strokeState,
    bool zeroThickness, const char* fillOpacity, const char* strokeOpacity, const XMatrix& ctm, const XRect& bounds)
{
    XPSRenderState* state = frame.state;
    XDrawingContext* context = frame.context;
    const XPSResourceDictionary* dictionary = frame.scope();
    const XMLNode* mask = frame.opacityMask.element;
    // The raster road paints the mask inside PushOpacity, over the bounds, without the clip to the fill.
    frame.PushOpacity(ctm, bounds, state->raster ? 0 : 1);
    // Off the raster road, the mask is drawn clipped to the fill geometry, and the clip is popped
    // before the mask ends.
    if (const int kind = state->raster ? 0 : XPSMaskBrushKind(mask)) {
        context->BeginMask(&bounds, 0, nullptr, nullptr, kind);
        context->ClipPath(geometry.fill.get(), nullptr, geometry.evenOdd, &ctm);
        DrawBrush(state, dictionary, ctm, bounds, frame.opacityMask.baseURI, mask, 0);
        context->PopClip();
        context->EndMask();
    }
    // A solid fill is painted first, then a brush fill clipped to the same geometry.
    if (frame.fill.text) {
        XPSParsedColorSpace space;
        frame.SetColour(frame.fill, fillOpacity, space);
        context->FillPath(geometry.fill.get(), geometry.evenOdd, &ctm, state->currentColorSpace, state->currentColor,
            state->currentAlpha);
    }
    if (frame.fill.element) {
        context->ClipPath(geometry.fill.get(), nullptr, geometry.evenOdd, &ctm);
        DrawBrush(state, dictionary, ctm, bounds, frame.fill.baseURI, frame.fill.element, 0);
        context->PopClip();
    }
    // Zero thickness suppresses only the solid stroke. A brush stroke is still drawn inside the
    // stroke outline.
    if (frame.stroke.text && !zeroThickness) {
        XPSParsedColorSpace space;
        frame.SetColour(frame.stroke, strokeOpacity, space);
        context->StrokePath(
            geometry.stroke(), &strokeState, &ctm, state->currentColorSpace, state->currentColor, state->currentAlpha);
    }
    if (frame.stroke.element) {
        context->ClipStrokePath(geometry.stroke(), nullptr, &strokeState, &ctm);
        DrawBrush(state, dictionary, ctm, bounds, frame.stroke.baseURI, frame.stroke.element, 1);
        context->PopClip();
    }
    frame.PopOpacity();
}

} // namespace

void RenderPath(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    const char* baseURI, XMatrix ctm)
{
    XPSElementFrame frame(state, element, "Path", baseURI);
    // Without Data the Path draws nothing and records no link.
    if (!frame.data.present())
        return;
    frame.Resolve(dictionary);
    // Solid colour brushes become colours.
    const char* fillOpacity = XPSElementFrame::TakeSolidColour(frame.fill);
    const char* strokeOpacity = XPSElementFrame::TakeSolidColour(frame.stroke);

    XStrokeState strokeState;
    int zeroThickness = 0;
    // The stroke state is read from the element's own attributes, before the render transform is
    // applied.
    ParseStrokeState(element, &strokeState, &zeroThickness);

    frame.ApplyRenderTransform(&ctm);
    // Under a matrix no device can use, the element draws nothing but still records its link and name.
    const bool usable = XPSUsableMatrix(ctm);
    if (usable)
        frame.PushClip(ctm);

    // The stroke geometry is parsed only when the Path has a stroke.
    const PathGeometry geometry = ReadPathGeometry(frame, frame.stroke.present());
    XRect bounds;
    const bool drawnStroke = (frame.stroke.text && !zeroThickness) || frame.stroke.element;
    // A drawn stroke takes its bounds from the stroke path. The fill bounds are added only when
    // the stroke is a separate path and a fill exists, since otherwise both share one path.
    if (drawnStroke) {
        geometry.stroke()->GetBounds(&bounds, &strokeState, &ctm);
        if (geometry.separateStroke && frame.fill.present()) {
            XRect fillBounds;
            geometry.fill->GetBounds(&fillBounds, nullptr, &ctm);
            XRect::Union(&bounds, &bounds, &fillBounds);
        }
    } else {
        geometry.fill->GetBounds(&bounds, nullptr, &ctm);
    }
    bounds = FiniteBounds(bounds);
    // The link and name are recorded even when the matrix is unusable and nothing is painted.
    frame.MarkLink(bounds, true);

    if (usable)
        PaintPath(frame, geometry, strokeState, zeroThickness != 0, fillOpacity, strokeOpacity, ctm, bounds);
}

void RenderCanvas(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element, XRect area,
    const char* baseURI, XMatrix ctm)
{
    XPSElementFrame frame(state, element, "Canvas", baseURI);
    // The Canvas's own dictionary is built on the parent's before its attributes are resolved.
    // Children then use frame.scope().
    frame.MakeOwnDictionary(dictionary);
    frame.Resolve(dictionary);
    frame.ApplyRenderTransform(&ctm);
    // The Canvas's link covers the area it received, not the bounds of its content.
    frame.MarkLink(area, false);
    // Under an unusable matrix no child runs, so links and named destinations inside the Canvas
    // are not recorded either.
    if (!XPSUsableMatrix(ctm))
        return;
    frame.PushClip(ctm);
    frame.PushOpacity(ctm, area, 0);
    const XMLNode* kept = nullptr;
    for (const XMLNode* child = element->firstChild; child;) {
        // The next sibling is taken before ReleaseDrawnElement can delete the child.
        const XMLNode* next = child->nextSibling;
        RunPageElement(state, frame.scope(), child, area, baseURI, ctm);
        // On a stop the loop exits before releasing, so the interrupted child stays in the tree.
        if (state->ShouldStop())
            break;
        ReleaseDrawnElement(state, element, &kept, child);
        child = next;
    }
    frame.PopOpacity();
}

void RunPageElementRaster(XPSRasterRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    XRect area, const char* baseURI, XMatrix ctm)
{
    // Forwards to RunPageElement. The raster state is passed where an XPSRenderState is expected.
    RunPageElement(state, dictionary, element, area, baseURI, ctm);
}

void RenderPathRaster(XPSRasterRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    const char* baseURI, XMatrix ctm)
{
    RenderPath(state, dictionary, element, baseURI, ctm);
}

void RenderCanvasRaster(XPSRasterRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    XRect area, const char* baseURI, XMatrix ctm)
{
    RenderCanvas(state, dictionary, element, area, baseURI, ctm);
}
