/*
 * Implements the XPSPage members that are not rendering: freeing the page and link chains, finding
 * a page by name, loading the FixedPage part, collecting image keys and recording hyperlinks. The
 * parsed `tree` is the state they share. Load creates it, and once it is set Load returns at once.
 * RootElement and ImageNameKeys give nothing until then. ResolveLinkTarget pushes each link on the
 * front of `links` and stops recording once `linksRecorded` is set.
 */
#include "XPSPage.h"

#include "XAsciiCase.h"
#include "XDestination.h"
#include "XError.h"
#include "XMLNode.h"
#include "XNumberReader.h"
#include "XPSDocument.h"
#include "XPSPartNames.h"
#include "XPSTileBrush.h"
#include "XZipArchive.h"

#include <cstdio>
#include <cstring>

XPSLink::~XPSLink()
{
    // Each pass takes the successor's tail before replacing `next`, so the node being destroyed
    // has no successor and its own loop does nothing; a chain of any length goes without
    // recursion.
    while (next) {
        std::unique_ptr<XPSLink> rest = std::move(next->next);
        next = std::move(rest);
    }
}

XPSPage::XPSPage(XLockTable* pageLocks, XPSDocument* owner) : locks(pageLocks), document(owner) {}

XPSPage::~XPSPage()
{
    // The pages after this one go one at a time: a chain of any length is freed without recursion.
    while (next) {
        std::unique_ptr<XPSPage> rest = std::move(next->next);
        next = std::move(rest);
    }
}

XPSPage* XPSPage::Find(XPSPage* page, std::string_view pageName)
{
    // Exact byte comparison: no case folding or percent decoding, unlike ImageNameKey.
    for (; page; page = page->next.get())
        if (page->name == pageName)
            return page;
    return nullptr;
}

XRect GetPageBounds(const XPSPage* page)
{
    // Without a document the scale is 1. A page 816 wide at resolution 192 gives a right edge of
    // 1632.
    double resolution = page->document ? page->document->resolution : 96.0;
    return XRect{0, 0, page->width * resolution / 96.0, page->height * resolution / 96.0};
}

XMLNode* ChooseAlternateContent(XMLNode* element)
{
    for (XMLNode* child = element->firstChild; child; child = child->nextSibling) {
        if (child->name == "mc:Choice") {
            const char* requires_ = XMLNode::GetAttribute(child, "Requires");
            // A Choice without Requires is skipped; it neither wins nor ends the search.
            if (!requires_)
                continue;
            // Every token of the whole value must be "xps": a prefix listed after any length still counts.
            bool supported = true;
            const char* p = requires_;
            while (*p && supported) {
                while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
                    ++p;
                const char* start = p;
                while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
                    ++p;
                size_t length = static_cast<size_t>(p - start);
                // Empty tokens are ignored, so a value of only whitespace counts as supported.
                // "xps" passes; "xps foo" fails on "foo".
                if (length != 0 && !(length == 3 && std::memcmp(start, "xps", 3) == 0))
                    supported = false;
            }
            if (supported)
                return child->firstChild;
        } else if (child->name == "mc:Fallback") {
            return child->firstChild;
        }
    }
    return nullptr;
}

XMLNode* XPSPage::RootElement() const
{
    if (!tree || !tree->firstChild)
        return nullptr;
    XMLNode* root = tree->firstChild;
    if (root->name == "mc:AlternateContent")
        return ChooseAlternateContent(root);
    return root;
}

std::string XPSPage::ImageNameKey(std::string_view partName)
{
    // -1 marks a character that is not a hex digit.
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'  ? c - 'a' + 10
            : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                    : -1;
    };
    std::string decoded;
    decoded.reserve(partName.size());
    for (size_t i = 0; i < partName.size(); ++i) {
        // A '%' not followed by two hex digits is copied as is. Decoding comes before folding, so
        // "%41" becomes "A" and then "a".
        if (partName[i] == '%' && i + 2 < partName.size() && hex(partName[i + 1]) >= 0 && hex(partName[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(partName[i + 1]) * 16 + hex(partName[i + 2]));
            i += 2;
        } else {
            decoded += partName[i];
        }
    }
    return AsciiFold(decoded);
}

bool XPSPage::ImageNameKeys(std::unordered_set<std::string>* keys) const
{
    if (!tree || !keys)
        return false;
    // References resolve against the page's folder, as when the page is drawn.
    const size_t slash = name.rfind('/');
    // `base` keeps the final "/", so a relative name is appended directly.
    const std::string base = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    // Depth first without recursion: markup may nest deeply.
    const XMLNode* node = tree->firstChild;
    while (node) {
        if (node->name == "ImageBrush") {
            try {
                // ImageSourceName may throw XError. Catching it drops only this brush, and the
                // walk continues.
                keys->insert(ImageNameKey(ImageSourceName(base.c_str(), node)));
            } catch (const XError&) {
                // No usable ImageSource: the brush draws no image.
            }
        } else if (node->name == "ImageBrush.ImageSource" ||
            (node->name == "ResourceDictionary" && XMLNode::GetAttribute(node, "Source"))) {
            // The keys inserted before this node stay in the set; the false result tells the
            // caller the set is incomplete.
            return false;
        }
        if (node->firstChild) {
            node = node->firstChild;
            continue;
        }
        // Climbs until an ancestor has a next sibling; running out of parents ends the walk.
        while (node && !node->nextSibling)
            node = node->parent;
        if (node)
            node = node->nextSibling;
    }
    return true;
}

void XPSPage::Load()
{
    // A tree left by an earlier Load that threw also counts as loaded.
    if (tree)
        return;
    tree = std::make_unique<XMLNode>();
    {
        // The part's buffer lives only for the parse.
        std::unique_ptr<XPSPart> part = archive->ReadPart(name);
        XMLNode::Parse(tree.get(), reinterpret_cast<const char*>(part->data.get()), static_cast<size_t>(part->size));
    }
    XMLNode* root = tree->firstChild;
    if (!root)
        return; // nothing but a declaration: the PageContent size stays
    if (root->name != "FixedPage") {
        if (root->name != "mc:AlternateContent") {
            throw XError(XErrorCodes::kNotFixedPage);
        }
        root = ChooseAlternateContent(root);
        if (!root) {
            throw XError(XErrorCodes::kNotFixedPage);
        }
    }
    const char* widthText = XMLNode::GetAttribute(root, "Width");
    if (!widthText) {
        throw XError(XErrorCodes::kFixedPageNoWidth);
    }
    const char* heightText = XMLNode::GetAttribute(root, "Height");
    if (!heightText) {
        throw XError(XErrorCodes::kFixedPageNoHeight);
    }
    // Width and height change only after both attributes are found, so a throw keeps the
    // PageContent size.
    width = XNumberReader::ReadInt32(widthText);
    height = XNumberReader::ReadInt32(heightText);
}

void XPSPage::ResolveLinkTarget(XPSLinkTarget* linkTargets, const XRect& bounds, std::string_view baseDirectory,
    std::string_view navigateUri, int32_t* targetPageIndex)
{
    // Once a render has recorded this page's links, later renders add no duplicates.
    if (linksRecorded)
        return;
    std::string resolved = ResolvePartName(baseDirectory, navigateUri);
    std::unique_ptr<XDestination> destination;
    // A reference with a scheme or authority becomes a URI destination holding its own copy of the
    // text.
    if (HasSchemeOrAuthority(resolved)) {
        auto uri = std::make_unique<char[]>(resolved.size() + 1);
        std::memcpy(uri.get(), resolved.c_str(), resolved.size() + 1);
        destination = std::make_unique<XURIDestination>(std::move(uri), 0);
    } else {
        size_t hash = resolved.find('#');
        std::string fragment = hash == std::string::npos ? std::string() : resolved.substr(hash + 1);
        // When the chain is the document's own, the document's lookup is used; any other chain is
        // searched from `linkTargets` on.
        XPSLinkTarget* target = (document && linkTargets == document->linkTargets.get())
            ? document->LookupLinkTarget(fragment)
            : FindLinkTarget(linkTargets, fragment);
        if (target) {
            destination = std::make_unique<XNamedDestination>(target->name.c_str(), target->pageIndex, 0,
                XPoint(target->x0, target->y0), XPoint(0, 0), std::vector<uint8_t>(), nullptr, 0);
        } else {
            int allDigits = 0;
            int32_t value = ParseDigits(fragment, &allDigits);
            // For "#12" with no LinkTarget named "12", the destination is page 12. With no
            // fragment the name is null. A fragment that is not all digits leaves `destination`
            // null, but the link is still recorded.
            if (allDigits) {
                destination = std::make_unique<XNamedDestination>(fragment.empty() ? nullptr : fragment.c_str(), value,
                    0, XPoint(0, 0), XPoint(0, 0), std::vector<uint8_t>(), nullptr, 0);
                if (targetPageIndex)
                    *targetPageIndex = value;
            }
        }
    }
    auto link = std::make_unique<XPSLink>();
    link->bounds = bounds;
    link->destination = std::move(destination);
    link->linkKind = 1;
    link->pageIndex = index;
    // The new link goes on the front of the chain.
    link->next = std::move(links);
    links = std::move(link);
}
