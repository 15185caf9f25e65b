#pragma once

#include "XGeometry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

class XDestination;
class XDrawingContext;
class XMLNode;
class XPSDocument;
class XZipArchive;
struct XFontCache;
struct XFontLibrary;
struct XLockTable;
struct XPSLinkTarget;
struct XProgressInfo;

// One hyperlink recorded on a page while it renders: the linked element's area, where it leads (null when
// the target could not be resolved) and the page it is on. Links form a chain, most recent first, freed
// without recursion from the head.
struct XPSLink {
    XPSLink() = default;
    ~XPSLink();
    XPSLink(const XPSLink&) = delete;
    XPSLink& operator=(const XPSLink&) = delete;

    XRect bounds{0, 0, 0, 0};
    std::unique_ptr<XPSLink> next;
    std::unique_ptr<XDestination> destination;
    int32_t linkKind = 1;
    int32_t pageIndex = 0;
};

// One page of an XPSDocument: its FixedPage part, its size in 1/96 inch (the FixedDocument's statement until
// the page is loaded, then the FixedPage's own) and, once loaded, the parsed markup. Pages form a chain
// owned by the document; freeing a page frees the pages after it, without recursion.
class XPSPage {
public:
    XPSPage(XLockTable* pageLocks, XPSDocument* owner);
    ~XPSPage();
    XPSPage(const XPSPage&) = delete;
    XPSPage& operator=(const XPSPage&) = delete;

    void SetName(std::string_view text) { name.assign(text); }
    // The first page from `page` on named exactly `name`, or null.
    static XPSPage* Find(XPSPage* page, std::string_view name);

    // Parses the FixedPage part once (nothing when already loaded) and takes its Width and Height. Throws
    // -112 (root neither FixedPage nor an alternate content that chooses one), -113 (no Width), -114 (no
    // Height) and the reader's and parser's codes. After a throw the parsed tree stays: a second Load
    // returns at once.
    void Load();
    // The root element of the loaded page (through mc:AlternateContent), or null.
    XMLNode* RootElement() const;

    // The image parts the loaded page can draw, as ImageNameKey gives them: the ImageSource of every ImageBrush
    // anywhere in its markup (resources, visuals and every choice of alternate content included), resolved
    // against the page. False when the page is not loaded or may draw images its markup does not name (a
    // resource dictionary of another part, an ImageSource given as an element). Nothing is read or decoded.
    bool ImageNameKeys(std::unordered_set<std::string>* keys) const;
    // A part name in the form ImageNameKeys gives: ASCII letters folded to lower case and percent escapes
    // decoded, so that the names a reference and the package give one part compare equal.
    static std::string ImageNameKey(std::string_view partName);

    // Draws a loaded page on `context`, clipped to the page and scaled by the document's resolution / 96.
    // The caches are the conversion's; `reserved` is not read; the cursor walks the document's LinkTargets.
    void Render(XDrawingContext* context, XFontCache** fontCacheSlot, void* reserved, XFontLibrary** fontLibrarySlot,
        XPSDocument* owner, XPSLinkTarget** linkTargetCursor);
    // The same under the caller's complete transform; sets linksRecorded when done.
    void RenderWithMatrix(XFontCache** fontCacheSlot, void* reserved, XFontLibrary** fontLibrarySlot,
        XPSDocument* owner, const XMatrix& matrix, XDrawingContext* context, XProgressInfo* progress,
        XPSLinkTarget** linkTargetCursor);

    // The raster road: the page under `matrix` through a raster render state (XPSRasterRenderState), without
    // the page clip; the page box under the matrix bounds gradient periods and tile cells. Draws on any device.
    // With `once` the markup is freed as RenderOnce frees it.
    void RenderRaster(XFontCache** fontCacheSlot, void* reserved, XFontLibrary** fontLibrarySlot, XPSDocument* owner,
        const XMatrix& matrix, XDrawingContext* context, XProgressInfo* progress, XPSLinkTarget** linkTargetCursor,
        bool once = false);

    // Render for a caller that draws the page once: each content element's markup is freed as soon as it is
    // drawn (outside brush content), and the rest of the tree when the call ends, also on a throw; a later
    // Load parses the part again. A page's markup then does not add to the memory its drawing takes.
    void RenderOnce(XDrawingContext* context, XFontCache** fontCacheSlot, XFontLibrary** fontLibrarySlot,
        XPSDocument* owner, XPSLinkTarget** linkTargetCursor);

    // Records one hyperlink of this page (nothing when linksRecorded is set). `targetPageIndex` receives the
    // page a fragment of digits (or no fragment) points at; it is left alone otherwise.
    void ResolveLinkTarget(XPSLinkTarget* linkTargets, const XRect& bounds, std::string_view baseDirectory,
        std::string_view navigateUri, int32_t* targetPageIndex);

    std::string name; // the FixedPage part, resolved
    std::unique_ptr<XMLNode> tree; // the parse container; null until Load
    std::unique_ptr<XPSPage> next;
    XZipArchive* archive = nullptr;
    int32_t index = 0;
    int32_t width = 0; // 1/96 inch, integer part of the markup's value
    int32_t height = 0;
    XLockTable* locks = nullptr;
    int32_t linksRecorded = 0;
    std::unique_ptr<XPSLink> links; // most recently recorded first
    XPSDocument* document = nullptr;
};

// (0, 0, width, height) x resolution / 96 of the document the page belongs to.
XRect GetPageBounds(const XPSPage* page);

// The content an mc:AlternateContent element stands for: the first child of the first mc:Choice whose
// Requires lists only "xps", else of the first mc:Fallback met before such a Choice; null when neither.
XMLNode* ChooseAlternateContent(XMLNode* element);

// Renders `page` of `document` under `matrix` prefixed with the scale resolution / 96, storing `progress`
// in the document.
void RenderDocumentPage(
    XPSDocument* document, XPSPage* page, XDrawingContext* context, const XMatrix& matrix, XProgressInfo* progress);
