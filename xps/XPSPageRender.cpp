// Rendering of XPSPage: the page clip, the page resource dictionary and the top-level elements handed to the
// page-element interpreter.
#include "XPSPage.h"

#include "XDrawingContext.h"
#include "XFontLibrarySlot.h"
#include "XMLNode.h"
#include "XPSDocument.h"
#include "XPSRenderState.h"
#include "XPSResourceDictionary.h"
#include "XProgressInfo.h"

#include <memory>
#include <string>

namespace {

// Draws `page` with `state` (of either road) under `transform`.
void RenderPageUnder(
    XPSPage* page, XPSRenderState& state, XDrawingContext* context, const XMatrix& transform, XProgressInfo* progress)
{
    const bool raster = state.raster;
    const XRect box{0, 0, static_cast<double>(page->width), static_cast<double>(page->height)};
    if (raster && XPSUsableMatrix(transform))
        XRect::Transform(&state.deviceBounds, &transform, &box);
    if (progress)
        state.progress = progress;
    state.SetDrawingContext(context);
    // Relative references resolve against the page part's folder (with its final "/").
    const size_t slash = page->name.rfind('/');
    const std::string base = slash == std::string::npos ? std::string() : page->name.substr(0, slash + 1);

    const XMLNode* root = page->RootElement();
    if (!context || !root || !XPSUsableMatrix(transform))
        return;

    // The raster road draws into a map of the page's size: no page clip.
    if (!raster) {
        XPath clip;
        clip.MoveTo(box.x1, box.y1);
        clip.LineTo(box.x1, box.y2);
        clip.LineTo(box.x2, box.y2);
        clip.LineTo(box.x2, box.y1);
        clip.ClosePath();
        context->ClipPath(&clip, nullptr, 1, &transform);
    }

    std::unique_ptr<XPSResourceDictionary> pageDictionary;
    const XMLNode* kept = nullptr;
    for (const XMLNode* child = root->firstChild; child;) {
        if (state.ShouldStop())
            break;
        const XMLNode* next = child->nextSibling;
        if (child->name == "FixedPage.Resources" && child->firstChild && !pageDictionary)
            pageDictionary = CreateResourceDictionary(&state, base.c_str(), child->firstChild);
        if (raster)
            RunPageElementRaster(
                static_cast<XPSRasterRenderState*>(&state), pageDictionary.get(), child, box, base.c_str(), transform);
        else
            RunPageElement(&state, pageDictionary.get(), child, box, base.c_str(), transform);
        ReleaseDrawnElement(&state, root, &kept, child);
        child = next;
    }
    if (!raster)
        context->PopClip();
}

// Frees what is left of a page's tree when a render that drew it once ends, also on a throw: a page whose drawn
// elements were freed must not pass for a loaded page.
struct DropTreeAfter {
    XPSPage* page; // null: the tree stays
    ~DropTreeAfter()
    {
        if (page)
            page->tree.reset();
    }
};

} // namespace

void XPSPage::Render(XDrawingContext* context, XFontCache** fontCacheSlot, void* /*reserved*/,
    XFontLibrary** fontLibrarySlot, XPSDocument* owner, XPSLinkTarget** linkTargetCursor)
{
    XPSDocument* doc = owner ? owner : document;
    const double scale = (doc ? doc->resolution : 96.0) / 96.0;
    const XMatrix transform{scale, 0, 0, scale, 0, 0};
    XPSRenderState state(archive, fontCacheSlot, fontLibrarySlot, locks, doc, linkTargetCursor);
    RenderPageUnder(this, state, context, transform, nullptr);
}

void XPSPage::RenderOnce(XDrawingContext* context, XFontCache** fontCacheSlot, XFontLibrary** fontLibrarySlot,
    XPSDocument* owner, XPSLinkTarget** linkTargetCursor)
{
    DropTreeAfter drop{this};
    XPSDocument* doc = owner ? owner : document;
    const double scale = (doc ? doc->resolution : 96.0) / 96.0;
    const XMatrix transform{scale, 0, 0, scale, 0, 0};
    XPSRenderState state(archive, fontCacheSlot, fontLibrarySlot, locks, doc, linkTargetCursor);
    state.releaseDrawn = true;
    RenderPageUnder(this, state, context, transform, nullptr);
}

void XPSPage::RenderWithMatrix(XFontCache** fontCacheSlot, void* /*reserved*/, XFontLibrary** fontLibrarySlot,
    XPSDocument* owner, const XMatrix& matrix, XDrawingContext* context, XProgressInfo* progress,
    XPSLinkTarget** linkTargetCursor)
{
    XPSDocument* doc = owner ? owner : document;
    XPSRenderState state(archive, fontCacheSlot, fontLibrarySlot, locks, doc, linkTargetCursor);
    RenderPageUnder(this, state, context, matrix, progress);
    linksRecorded = 1;
}

void XPSPage::RenderRaster(XFontCache** fontCacheSlot, void* /*reserved*/, XFontLibrary** fontLibrarySlot,
    XPSDocument* owner, const XMatrix& matrix, XDrawingContext* context, XProgressInfo* progress,
    XPSLinkTarget** linkTargetCursor, bool once)
{
    DropTreeAfter drop{once ? this : nullptr};
    XPSDocument* doc = owner ? owner : document;
    XPSRasterRenderState state(archive, fontCacheSlot, fontLibrarySlot, locks, doc, linkTargetCursor);
    state.releaseDrawn = once;
    RenderPageUnder(this, state, context, matrix, progress);
}

void RenderDocumentPage(
    XPSDocument* document, XPSPage* page, XDrawingContext* context, const XMatrix& matrix, XProgressInfo* progress)
{
    if (!document || !page)
        return;
    document->progress = progress;
    const double scale = document->resolution / 96.0;
    const XMatrix s{scale, 0, 0, scale, 0, 0};
    XMatrix transform;
    XMatrix::Concat(&transform, &s, &matrix);
    // A fresh font-library slot for this render; its holder's reference is dropped afterwards, also on a throw.
    XFontLibrarySlot slot;
    XPSLinkTarget* cursor = document->linkTargets.get();
    page->RenderWithMatrix(
        &document->fontCache, nullptr, &slot.library, document, transform, context, progress, &cursor);
}
