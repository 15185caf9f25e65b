#include "XPSRenderState.h"

#include "XColorSpace.h"
#include "XDrawingContext.h"
#include "XFont.h"
#include "XMLNode.h"
#include "XPSColor.h"
#include "XPSDocument.h"
#include "XPSGlyphs.h"
#include "XPSPage.h"
#include "XPSPathGeometry.h"
#include "XPSResourceDictionary.h"
#include "XPSTileBrush.h"
#include "XProgressInfo.h"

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
    opacityStack[0] = 1.0;
    if (!fontCache)
        fontCache = &ownFontCache;
    if (!fontContext)
        fontContext = &ownFontLibrary;
    if (document) {
        progress = document->progress;
        if (document->currentPage) {
            pageIndex = document->currentPage->index;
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

bool XPSRenderState::ShouldStop()
{
    if (XProgressCancelled(progress))
        return true;
    if (workDone >= workBudget) {
        if (!budgetReported) {
            budgetReported = true;
            std::fputs("Page work budget spent: the rest of the page is skipped\n", stderr);
        }
        return true;
    }
    return false;
}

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

int XPSMaskBrushKind(const XMLNode* element)
{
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

void MarkLink(XPSRenderState* state, const XRect& bounds, const char* baseURI, const char* navigateUri)
{
    if (!navigateUri || !state->document)
        return;
    MarkLinkTargetPage(state->document, bounds, baseURI ? baseURI : "", navigateUri);
}

// Applies an element's RenderTransform: the element matrix first, then the incoming ctm.
void ApplyRenderTransform(XMatrix* ctm, const XMatrix& element)
{
    XMatrix::Concat(ctm, &element, ctm);
}

} // namespace

void RunPageElement(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element, XRect area,
    const char* baseURI, XMatrix ctm)
{
    if (!element || state->ShouldStop())
        return;
    ++state->workDone;
    if (state->nestingDepth >= XLimits::kMaxNestingDepth) {
        if (!state->depthReported) {
            state->depthReported = true;
            std::fprintf(
                stderr, "Page elements nested deeper than %d levels are not drawn\n", XLimits::kMaxNestingDepth);
        }
        return;
    }
    DepthScope depth(state);
    const std::string& name = element->name;
    if (name == "Path") {
        RenderPath(state, dictionary, element, baseURI, ctm);
    } else if (name == "Glyphs") {
        RenderGlyphs(state, dictionary, element, baseURI, ctm);
    } else if (name == "Canvas") {
        RenderCanvas(state, dictionary, element, area, baseURI, ctm);
    } else if (name == "mc:AlternateContent") {
        if (const XMLNode* chosen = SelectAlternateContent(element))
            RunPageElement(state, dictionary, chosen, area, baseURI, ctm);
    }
}

const XMLNode* SelectAlternateContent(const XMLNode* element)
{
    // ChooseAlternateContent only reads the element.
    return ChooseAlternateContent(const_cast<XMLNode*>(element));
}

void PushOpacity(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm, const XRect& area,
    const char* baseURI, const char* opacityText, const XMLNode* maskBrush, int deferMask)
{
    if (!opacityText && !maskBrush)
        return;
    double opacity = opacityText ? XPSAttributeDouble(opacityText) : 1.0;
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
    if (state->opacityDepth + 1 <= kXPSOpacityStackSize - 1) {
        state->opacityStack[state->opacityDepth + 1] = opacity * state->opacityStack[state->opacityDepth];
        ++state->opacityDepth;
    } else {
        ++state->opacityOverflow; // the matching pop consumes it
    }
    const int kind = XPSMaskBrushKind(maskBrush);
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
    if (state->opacityOverflow > 0)
        --state->opacityOverflow;
    else if (state->opacityDepth > 0)
        --state->opacityDepth;
    if (XPSMaskBrushKind(maskBrush) != 0)
        state->drawingContext->EndOpacityMask();
}

void PushElementClip(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const char* clipText, const XMLNode* clipElement)
{
    int fillRule = 0;
    std::unique_ptr<XPath> path;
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

void RenderPath(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    const char* baseURI, XMatrix ctm)
{
    XDrawingContext* context = state->drawingContext;
    context->SaveState();

    const char* renderTransform = XMLNode::GetAttribute(element, "RenderTransform");
    const char* clip = XMLNode::GetAttribute(element, "Clip");
    const char* data = XMLNode::GetAttribute(element, "Data");
    const char* fill = XMLNode::GetAttribute(element, "Fill");
    const char* stroke = XMLNode::GetAttribute(element, "Stroke");
    const char* opacity = XMLNode::GetAttribute(element, "Opacity");
    const char* opacityMask = XMLNode::GetAttribute(element, "OpacityMask");
    const char* navigateUri = XMLNode::GetAttribute(element, "FixedPage.NavigateUri");
    const char* name = XMLNode::GetAttribute(element, "Name");
    const XMLNode* transformElement = nullptr;
    const XMLNode* maskElement = nullptr;
    const XMLNode* clipElement = nullptr;
    const XMLNode* fillElement = nullptr;
    const XMLNode* strokeElement = nullptr;
    const XMLNode* dataElement = nullptr;
    for (const XMLNode* child = element->firstChild; child; child = child->nextSibling) {
        if (!child->firstChild)
            continue;
        const std::string& n = child->name;
        if (n == "Path.RenderTransform")
            transformElement = child->firstChild;
        else if (n == "Path.OpacityMask")
            maskElement = child->firstChild;
        else if (n == "Path.Clip")
            clipElement = child->firstChild;
        else if (n == "Path.Fill")
            fillElement = child->firstChild;
        else if (n == "Path.Stroke")
            strokeElement = child->firstChild;
        else if (n == "Path.Data")
            dataElement = child->firstChild;
    }
    if (!data && !dataElement) {
        context->RestoreState();
        return;
    }

    const char* fillBase = baseURI;
    const char* strokeBase = baseURI;
    const char* maskBase = baseURI;
    ResolveStaticResource(state, dictionary, &data, &dataElement, nullptr);
    ResolveStaticResource(state, dictionary, &clip, &clipElement, nullptr);
    ResolveStaticResource(state, dictionary, &renderTransform, &transformElement, nullptr);
    ResolveStaticResource(state, dictionary, &fill, &fillElement, &fillBase);
    ResolveStaticResource(state, dictionary, &stroke, &strokeElement, &strokeBase);
    ResolveStaticResource(state, dictionary, &opacityMask, &maskElement, &maskBase);
    // A mask named by an attribute text that resolved nothing is no brush.

    // Solid colour brushes become colours.
    const char* fillOpacity = nullptr;
    const char* strokeOpacity = nullptr;
    if (fillElement && fillElement->name == "SolidColorBrush") {
        fill = XMLNode::GetAttribute(fillElement, "Color");
        fillOpacity = XMLNode::GetAttribute(fillElement, "Opacity");
        fillElement = nullptr;
    }
    if (strokeElement && strokeElement->name == "SolidColorBrush") {
        stroke = XMLNode::GetAttribute(strokeElement, "Color");
        strokeOpacity = XMLNode::GetAttribute(strokeElement, "Opacity");
        strokeElement = nullptr;
    }

    XStrokeState strokeState;
    int zeroThickness = 0;
    ParseStrokeState(element, &strokeState, &zeroThickness);

    if (renderTransform || transformElement) {
        XMatrix matrix;
        if (renderTransform)
            ParseMatrix(renderTransform, &matrix);
        else
            ParseMatrixTransform(transformElement, &matrix);
        ApplyRenderTransform(&ctm, matrix);
    }
    // Under a matrix no device can use, the element draws nothing but still records its link and name.
    const bool usable = XPSUsableMatrix(ctm);

    bool clipped = false;
    if (usable && (clip || clipElement)) {
        PushElementClip(state, dictionary, ctm, clip, clipElement);
        clipped = true;
    }

    const bool hasStroke = stroke || strokeElement;
    int fillRule = 0;
    std::unique_ptr<XPath> fillPath;
    std::unique_ptr<XPath> separateStroke;
    if (data) {
        fillPath = ParseAbbreviatedGeometry(data, &fillRule);
    } else {
        fillPath = ParsePathGeometry(state, dictionary, dataElement, 0, &fillRule);
        if (hasStroke) {
            int strokeRule = 0;
            separateStroke = ParsePathGeometry(state, dictionary, dataElement, 1, &strokeRule);
        }
    }
    const XPath* strokePath = separateStroke ? separateStroke.get() : fillPath.get();
    const int evenOdd = fillRule == 0 ? 1 : 0;

    XRect bounds;
    const bool drawnStroke = (stroke && !zeroThickness) || strokeElement;
    if (drawnStroke) {
        strokePath->GetBounds(&bounds, &strokeState, &ctm);
        if (separateStroke && (fill || fillElement)) {
            XRect fillBounds;
            fillPath->GetBounds(&fillBounds, nullptr, &ctm);
            XRect::Union(&bounds, &bounds, &fillBounds);
        }
    } else {
        fillPath->GetBounds(&bounds, nullptr, &ctm);
    }
    bounds = FiniteBounds(bounds);

    MarkLink(state, bounds, baseURI, navigateUri);
    AddElementDestination(state, name, bounds);

    if (usable) {
        PushOpacity(state, dictionary, ctm, bounds, maskBase, opacity, maskElement, 1);
        if (const int kind = XPSMaskBrushKind(maskElement)) {
            context->BeginMask(&bounds, 0, nullptr, nullptr, kind);
            context->ClipPath(fillPath.get(), nullptr, evenOdd, &ctm);
            DrawBrush(state, dictionary, ctm, bounds, maskBase, maskElement, 0);
            context->PopClip();
            context->EndMask();
        }
        if (fill) {
            XPSParsedColorSpace space;
            XPSColor colour;
            ParseColor(state, fillBase, fill, space.out(), &colour);
            if (fillOpacity)
                colour.alpha *= XPSAttributeDouble(fillOpacity);
            SetCurrentColor(state, colour.colorSpace, &colour);
            context->FillPath(
                fillPath.get(), evenOdd, &ctm, state->currentColorSpace, state->currentColor, state->currentAlpha);
        }
        if (fillElement) {
            context->ClipPath(fillPath.get(), nullptr, evenOdd, &ctm);
            DrawBrush(state, dictionary, ctm, bounds, fillBase, fillElement, 0);
            context->PopClip();
        }
        if (stroke && !zeroThickness) {
            XPSParsedColorSpace space;
            XPSColor colour;
            ParseColor(state, strokeBase, stroke, space.out(), &colour);
            if (strokeOpacity)
                colour.alpha *= XPSAttributeDouble(strokeOpacity);
            SetCurrentColor(state, colour.colorSpace, &colour);
            context->StrokePath(
                strokePath, &strokeState, &ctm, state->currentColorSpace, state->currentColor, state->currentAlpha);
        }
        if (strokeElement) {
            context->ClipStrokePath(strokePath, nullptr, &strokeState, &ctm);
            DrawBrush(state, dictionary, ctm, bounds, strokeBase, strokeElement, 1);
            context->PopClip();
        }
        PopOpacity(state, opacity, maskElement);
    }
    if (clipped)
        context->PopClip();
    context->RestoreState();
}

void RenderCanvas(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element, XRect area,
    const char* baseURI, XMatrix ctm)
{
    XDrawingContext* context = state->drawingContext;
    context->SaveState();

    const char* renderTransform = XMLNode::GetAttribute(element, "RenderTransform");
    const char* clip = XMLNode::GetAttribute(element, "Clip");
    const char* opacity = XMLNode::GetAttribute(element, "Opacity");
    const char* opacityMask = XMLNode::GetAttribute(element, "OpacityMask");
    const char* navigateUri = XMLNode::GetAttribute(element, "FixedPage.NavigateUri");
    std::unique_ptr<XPSResourceDictionary> own;
    const XMLNode* transformElement = nullptr;
    const XMLNode* clipElement = nullptr;
    const XMLNode* maskElement = nullptr;
    for (const XMLNode* child = element->firstChild; child; child = child->nextSibling) {
        if (!child->firstChild)
            continue;
        const std::string& n = child->name;
        if (n == "Canvas.Resources") {
            if (!own) {
                own = CreateResourceDictionary(state, baseURI, child->firstChild);
                if (own)
                    own->parent = dictionary;
            }
        } else if (n == "Canvas.RenderTransform") {
            transformElement = child->firstChild;
        } else if (n == "Canvas.Clip") {
            clipElement = child->firstChild;
        } else if (n == "Canvas.OpacityMask") {
            maskElement = child->firstChild;
        }
    }
    const XPSResourceDictionary* scope = own ? own.get() : dictionary;

    const char* maskBase = baseURI;
    ResolveStaticResource(state, scope, &renderTransform, &transformElement, nullptr);
    ResolveStaticResource(state, scope, &clip, &clipElement, nullptr);
    ResolveStaticResource(state, scope, &opacityMask, &maskElement, &maskBase);

    if (renderTransform || transformElement) {
        XMatrix matrix;
        if (transformElement)
            ParseMatrixTransform(transformElement, &matrix);
        else
            ParseMatrix(renderTransform, &matrix);
        ApplyRenderTransform(&ctm, matrix);
    }

    // The Canvas's link covers the area it received, not the bounds of its content.
    MarkLink(state, area, baseURI, navigateUri);

    if (XPSUsableMatrix(ctm)) {
        bool clipped = false;
        if (clip || clipElement) {
            PushElementClip(state, scope, ctm, clip, clipElement);
            clipped = true;
        }
        PushOpacity(state, scope, ctm, area, maskBase, opacity, maskElement, 0);
        for (const XMLNode* child = element->firstChild; child; child = child->nextSibling) {
            RunPageElement(state, scope, child, area, baseURI, ctm);
            if (state->ShouldStop())
                break;
        }
        PopOpacity(state, opacity, maskElement);
        if (clipped)
            context->PopClip();
    }
    context->RestoreState();
}
