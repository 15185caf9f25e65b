/*
 * Opens an XPS or OpenXPS package and builds the document's chains of FixedDocuments, pages and
 * LinkTargets from its relationship and markup parts. Open or OpenStream hands the archive to
 * OpenArchive, which reads the ZIP directory and calls WalkPackage; that walks "/_rels/.rels" to
 * the start part, then each FixedDocument's relationships and markup, and each part passes through
 * ProcessPart, WalkElements and VisitElement. While a part is walked, baseDirectory and
 * currentPartName hold its folder and name, and VisitElement resolves every reference against that
 * folder. Duplicate FixedDocuments and pages are dropped through a case-folded name set and an
 * open-addressed page table. The remaining functions look up pages, link targets, page bounds and
 * required resources after the walk.
 */
#include "XPSDocument.h"

#include "XAsciiCase.h"
#include "XColorSpace.h"
#include "XDestination.h"
#include "XDrawingContext.h"
#include "XError.h"
#include "XFont.h"
#include "XMLNode.h"
#include "XNumberReader.h"
#include "XPSDecodedImageCache.h"
#include "XPSPage.h"
#include "XPSPartNames.h"
#include "XStream.h"
#include "XTextUtil.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace {

// Frees a singly linked chain of unique_ptr `next` links one node at a time, so that the nodes' own
// destructors never recurse.
template <typename Node>
void FreeChain(std::unique_ptr<Node>& head)
{
    // Moving `next` out first leaves the old head with a null link, so destroying it on the next
    // assignment frees one node only.
    while (head) {
        std::unique_ptr<Node> rest = std::move(head->next);
        head = std::move(rest);
    }
}

bool IsStartPartType(std::string_view type)
{
    return type == kStartPartTypeXPS || type == kStartPartTypeOXPS;
}

bool IsDocumentStructureType(std::string_view type)
{
    return type == kDocumentStructureTypeXPS || type == kDocumentStructureTypeOXPS;
}

bool IsRequiredResourceType(std::string_view type)
{
    return type == kRequiredResourceTypeXPS || type == kRequiredResourceTypeOXPS;
}

// The folder a part's references resolve against: the name cut at its last "/", then at its first "/_rels",
// so that a relationships part resolves against the folder of the part it describes.
std::string BaseDirectoryOf(const std::string& name)
{
    // Example: "/Documents/1/_rels/FixedDocument.fdoc.rels" is cut to "/Documents/1/_rels" and
    // then to "/Documents/1"; "/_rels/.rels" becomes the empty string, the package root.
    std::string base = name;
    size_t slash = base.rfind('/');
    if (slash != std::string::npos)
        base.resize(slash);
    size_t rels = base.find("/_rels");
    if (rels != std::string::npos)
        base.resize(rels);
    return base;
}

using PageSlots = std::vector<std::pair<size_t, XPSPage*>>;

bool PageNameTaken(const PageSlots& slots, size_t hash, std::string_view name)
{
    // An empty table has no slots, and masking with size - 1 would then wrap to every bit.
    if (slots.empty())
        return false;
    // The table size is always a power of two (64, then doubled), so masking the hash picks a
    // slot.
    const size_t mask = slots.size() - 1;
    // Linear probing. The loop ends because AddPageName keeps at least half the slots empty, so a
    // null slot is always reached when the name is absent.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const auto& [slotHash, page] = slots[i];
        if (page == nullptr)
            return false;
        // The stored hash is compared first, so a page's name is only compared when the hashes
        // agree.
        if (slotHash == hash && page->name == name)
            return true;
    }
}

void PlacePage(PageSlots& slots, size_t hash, XPSPage* page)
{
    const size_t mask = slots.size() - 1;
    size_t i = hash & mask;
    // Only used on a table with a free slot, so this probe always stops.
    while (slots[i].second != nullptr)
        i = (i + 1) & mask;
    slots[i] = {hash, page};
}

// Adds a page not yet in the table, which stays at most half full.
void AddPageName(PageSlots& slots, size_t& used, size_t hash, XPSPage* page)
{
    // Example: with 64 slots and 32 used, (32 + 1) * 2 = 66 > 64, so the table grows to 128 before
    // the 33rd page goes in.
    if ((used + 1) * 2 > slots.size()) {
        // Every live entry is placed again, because its slot depends on the new mask.
        PageSlots larger(slots.empty() ? 64 : slots.size() * 2);
        for (const auto& [slotHash, slotPage] : slots)
            if (slotPage != nullptr)
                PlacePage(larger, slotHash, slotPage);
        slots.swap(larger);
    }
    PlacePage(slots, hash, page);
    ++used;
}

} // namespace

XPSLinkTarget::~XPSLinkTarget()
{
    pageIndex = -1;
    // After FreeChain frees a chain from its head, each node's `next` is already null here, so the
    // nodes never recurse.
    FreeChain(next);
}

XPSLinkTarget* FindLinkTarget(XPSLinkTarget* chain, std::string_view name)
{
    for (XPSLinkTarget* target = chain; target; target = target->next.get())
        if (target->name == name)
            return target;
    return nullptr;
}

int32_t FindLinkTargetPageByFragment(XPSLinkTarget* chain, std::string_view uri)
{
    // The fragment keeps its "#": for "a.fpage#Intro" it is "#Intro". With no "#" the whole URI is
    // looked for.
    size_t hash = uri.rfind('#');
    std::string_view fragment = hash == std::string_view::npos ? uri : uri.substr(hash);
    XPSLinkTarget* target = FindLinkTarget(chain, fragment);
    return target ? target->pageIndex : 0;
}

XPSFixedDocument::~XPSFixedDocument()
{
    FreeChain(next);
}

XPSFixedDocument* FindFixedDocument(XPSFixedDocument* chain, std::string_view name)
{
    for (XPSFixedDocument* document = chain; document; document = document->next.get())
        if (document->partName == name)
            return document;
    return nullptr;
}

XPSDocument::XPSDocument() : imageCache(std::make_unique<XPSDecodedImageCache>()) {}

XPSDocument::XPSDocument(const std::filesystem::path& source)
    : sourceURL(source), imageCache(std::make_unique<XPSDecodedImageCache>())
{}

XPSDocument::~XPSDocument()
{
    // Runs before the profile cache is freed at the end, as the trailing comment says.
    imageCache.reset(); // its images release their colour spaces before the profile cache goes below
    FreeChain(fixedDocuments);
    currentPage = nullptr;
    lastPage = nullptr;
    // Resetting the head frees every page, so currentPage and lastPage are cleared first and never
    // point at freed pages.
    pages.reset(); // the first page frees the chain
    coreProperties.reset();
    delete fontCache; // the chain frees itself in a loop and releases its fonts
    fontCache = nullptr;
    linkTargetPageFlags.reset();
    outline.reset();
    // The index's keys are views into the targets' names, so it is emptied before the chain that
    // owns those names is freed.
    m_LinkTargetIndex.clear();
    FreeChain(linkTargets);
    // Drops only the cache's shared references: a thread still converting keeps its profiles.
    XColorSpace::FreeProfileCache();
    // The archive (and the package file) closes last, as a member.
}

namespace {

// The one line of a failed open, unless the place that failed printed it.
void PrintOpenFailure(int32_t code)
{
    // A failure already printed by the code that met it is not printed a second time.
    if (XPSTakePrintedFailure(code))
        return;
    const char* words = "the package cannot be read";
    switch (code) {
    case XErrorCodes::kZipPartMissing: words = "a part the package names is missing"; break;
    case XErrorCodes::kZipPieceMissing: words = "a part lacks some of its pieces"; break;
    case XErrorCodes::kZipMethod: words = "a part uses an unknown compression method"; break;
    // Three ZIP directory codes share one message.
    case XErrorCodes::kZip64LocatorMissing:
    case XErrorCodes::kZipDamaged:
    case XErrorCodes::kZip64EndSignature: words = "the ZIP directory is damaged"; break;
    case XErrorCodes::kNoMemory: words = "out of memory"; break;
    default: break;
    }
    std::fprintf(stderr, "%s (code %d)\n", words, code);
}

} // namespace

bool XPSDocument::Open(const std::filesystem::path& file)
{
    sourceURL = file;
    m_LastError = 0;
    if (file.empty())
        return false;
    path = file.string();
    try {
        archive.OpenFilePath(file);
    } catch (const XError& error) {
        // errno is saved before any other call can overwrite it, so the message names the cause of
        // the failed open.
        const int saved = errno;
        if (error.code == XErrorCodes::kCannotOpen)
            std::fprintf(stderr, "cannot open input: %s (code -101)\n", std::strerror(saved));
        else
            PrintOpenFailure(error.code);
        m_LastError = error.code;
        return false;
    } catch (const std::bad_alloc&) {
        PrintOpenFailure(XErrorCodes::kNoMemory);
        m_LastError = XErrorCodes::kNoMemory;
        return false;
    }
    // The archive now holds the file; the directory read and the walk share their error handling
    // with OpenStream.
    return OpenArchive();
}

bool XPSDocument::OpenStream(XStream* stream)
{
    m_LastError = 0;
    if (!stream)
        return false;
    // From here the archive reads from the stream, and the header makes the document its owner.
    sourceStream = stream;
    archive.SetStream(stream);
    return OpenArchive();
}

bool XPSDocument::OpenArchive()
{
    XPSTakePrintedFailure(0);
    try {
        archive.ReadDirectory();
        // A directory read that finds no end record is reported and thrown like any other ZIP
        // failure, so the catch below handles every case in one place.
        if (!archive.HasEndRecord()) {
            XPSPrintFailure(XErrorCodes::kZipEndSignature, "not a ZIP package");
            throw XError(XErrorCodes::kZipEndSignature);
        }
        WalkPackage();
    } catch (const XError& error) {
        PrintOpenFailure(error.code);
        m_LastError = error.code;
        // A failure can leave the walk state set, so it is cleared; the lists may still be partly
        // filled.
        baseDirectory.reset();
        currentPartName.reset();
        return false;
    } catch (const std::bad_alloc&) {
        PrintOpenFailure(XErrorCodes::kNoMemory);
        m_LastError = XErrorCodes::kNoMemory;
        baseDirectory.reset();
        currentPartName.reset();
        return false;
    }
    return true;
}

void XPSDocument::WalkPackage()
{
    // Reading the root relationships sets startPartName through VisitElement; without it the
    // package has no sequence to walk.
    ProcessPart("/_rels/.rels", nullptr);
    if (!startPartName) {
        XPSPrintFailure(XErrorCodes::kNoDocumentSequence, "cannot find fixed document sequence start part");
        throw XError(XErrorCodes::kNoDocumentSequence);
    }
    // The start part's DocumentReferences append FixedDocuments to the chain this loop then
    // follows.
    std::string start = *startPartName;
    ProcessPart(start, nullptr);
    // FixedDocuments met while walking FixedDocuments are appended to the chain and walked in their turn.
    for (XPSFixedDocument* document = fixedDocuments.get(); document; document = document->next.get()) {
        std::string partName = document->partName;
        try {
            ProcessPart(RelationshipsPartName(partName), document);
        } catch (const XError& error) {
            // The context line is added only when no more specific message was printed; the error
            // then still goes up.
            if (!XPSTakePrintedFailure(error.code))
                XPSPrintFailure(error.code, "Cannot process FixedDocument rels part");
            throw;
        }
        try {
            ProcessPart(partName, document);
        } catch (const XError& error) {
            if (!XPSTakePrintedFailure(error.code))
                XPSPrintFailure(error.code, "error processing fixed document");
            throw;
        }
    }
}

void XPSDocument::ProcessPart(const std::string& name, XPSFixedDocument* fixedDocument)
{
    // Example: a PageContent naming "/Pages/9.fpage" that the ZIP lacks just adds no content here;
    // the walk goes on.
    if (!ZipHasPart(&archive, name))
        return; // a part a relationship names but the package lacks is no error here
    std::unique_ptr<XPSPart> part = archive.ReadPart(name);
    // VisitElement resolves relative Targets and Sources against this folder, so it must be set
    // before the walk.
    baseDirectory = BaseDirectoryOf(name);
    currentPartName = name;
    XMLNode tree;
    try {
        XMLNode::Parse(&tree, reinterpret_cast<const char*>(part->data.get()), static_cast<size_t>(part->size));
        // The raw part bytes are released once parsed, before the possibly long walk of the tree.
        part.reset();
        WalkElements(tree.firstChild, fixedDocument);
    } catch (...) {
        baseDirectory.reset();
        currentPartName.reset();
        throw;
    }
    baseDirectory.reset();
    currentPartName.reset();
}

// Pre-order over first child and next sibling, with the next siblings waiting on an explicit stack: any
// depth of nesting is walked without recursion.
void XPSDocument::WalkElements(XMLNode* first, XPSFixedDocument* fixedDocument)
{
    std::vector<XMLNode*> pending;
    XMLNode* element = first;
    // Pre-order: each element is visited, its next sibling saved, and then its first child
    // entered. Because the stack is last in, first out, a subtree is finished before the siblings
    // of its ancestors, which keeps document order.
    while (element || !pending.empty()) {
        if (!element) {
            element = pending.back();
            pending.pop_back();
        }
        VisitElement(element, fixedDocument);
        if (element->nextSibling)
            pending.push_back(element->nextSibling);
        element = element->firstChild;
    }
}

void XPSDocument::VisitElement(XMLNode* element, XPSFixedDocument* fixedDocument)
{
    const std::string& name = element->name;
    // Outside a walk there is no base, and references resolve against the empty folder.
    const std::string_view base = baseDirectory ? std::string_view(*baseDirectory) : std::string_view();
    if (name == "Relationship") {
        const char* target = XMLNode::GetAttribute(element, "Target");
        const char* type = XMLNode::GetAttribute(element, "Type");
        if (!target || !type)
            return;
        // When several start-part relationships appear, the last one that resolves wins.
        if (IsStartPartType(type)) {
            std::string resolved = ResolvePartName(base, target);
            if (!resolved.empty())
                startPartName = std::move(resolved);
        } else if (IsDocumentStructureType(type) && fixedDocument) {
            fixedDocument->SetStructurePartName(ResolvePartName(base, target));
        }
    } else if (name == "DocumentReference") {
        const char* source = XMLNode::GetAttribute(element, "Source");
        if (!source)
            return;
        std::string resolved = ResolvePartName(base, source);
        // The package finds parts without regard to case: a case variant names the same FixedDocument.
        if (!m_FixedDocumentNames.insert(AsciiFold(resolved)).second)
            return;
        auto document = std::make_unique<XPSFixedDocument>();
        document->SetPartName(resolved);
        XPSFixedDocument* added = document.get();
        if (lastFixedDocument)
            lastFixedDocument->next = std::move(document);
        else
            fixedDocuments = std::move(document);
        lastFixedDocument = added;
    } else if (name == "PageContent") {
        const char* source = XMLNode::GetAttribute(element, "Source");
        if (!source)
            return;
        const char* widthText = XMLNode::GetAttribute(element, "Width");
        const char* heightText = XMLNode::GetAttribute(element, "Height");
        // A missing Width or Height is stored as 0.
        int32_t width = widthText ? XNumberReader::ReadInt32(widthText) : 0;
        int32_t height = heightText ? XNumberReader::ReadInt32(heightText) : 0;
        std::string resolved = ResolvePartName(base, source);
        const size_t hash = std::hash<std::string_view>{}(resolved);
        // A PageContent naming a page already taken, compared by exact name, is skipped, so each
        // page part appears once.
        if (PageNameTaken(m_PageSlots, hash, resolved))
            return;
        auto page = std::make_unique<XPSPage>(&locks, this);
        page->name = std::move(resolved);
        // Pages are numbered 0, 1, 2 in the order met across all FixedDocuments, so the index is
        // also the page's place in the chain.
        page->index = pageCount;
        page->width = width;
        page->height = height;
        page->archive = &archive;
        XPSPage* added = page.get();
        // The table is grown before the page joins the chain, so that running out of memory leaves both
        // as they were. The page's name never changes while the document lives.
        AddPageName(m_PageSlots, m_PageSlotsUsed, hash, added);
        if (lastPage)
            lastPage->next = std::move(page);
        else
            pages = std::move(page);
        lastPage = added;
        ++pageCount;
    } else if (name == "LinkTarget") {
        const char* targetName = XMLNode::GetAttribute(element, "Name");
        if (!targetName || !lastPage)
            return; // a LinkTarget before the first page belongs to no page
        auto target = std::make_unique<XPSLinkTarget>();
        target->SetName(targetName);
        // A LinkTarget belongs to the page whose PageContent came last before it.
        target->pageIndex = lastPage->index;
        XPSLinkTarget* added = target.get();
        if (lastLinkTarget)
            lastLinkTarget->next = std::move(target);
        else
            linkTargets = std::move(target);
        lastLinkTarget = added;
        // A target added after a lookup makes the built index stale, so it is dropped and rebuilt
        // on the next lookup.
        if (m_LinkTargetIndexBuilt) {
            m_LinkTargetIndexBuilt = false;
            m_LinkTargetIndex.clear();
        }
    }
}

XPSLinkTarget* XPSDocument::LookupLinkTarget(std::string_view name)
{
    if (!m_LinkTargetIndexBuilt) {
        m_LinkTargetIndex.clear();
        for (XPSLinkTarget* target = linkTargets.get(); target; target = target->next.get())
            m_LinkTargetIndex.try_emplace(target->name, target); // the first of a name wins
        m_LinkTargetIndexBuilt = true;
    }
    auto found = m_LinkTargetIndex.find(name);
    return found == m_LinkTargetIndex.end() ? nullptr : found->second;
}

XPSPage* XPSDocument::PageAt(int32_t index)
{
    // Walking the chain costs `index` steps.
    if (index < 0 || index >= pageCount)
        throw XError(XErrorCodes::kPageIndex);
    XPSPage* page = pages.get();
    for (int32_t i = 0; i < index && page; ++i)
        page = page->next.get();
    // Also covers a chain shorter than pageCount.
    if (!page)
        throw XError(XErrorCodes::kPageIndex);
    return page;
}

XPSPage* GetPageByIndex(XPSDocument* document, int32_t index)
{
    XPSPage* page = document->PageAt(index);
    // currentPage is set before loading, so it names the requested page even when Load throws.
    document->currentPage = page;
    page->Load();
    return page;
}

void XPSDocument::DropFontCache()
{
    delete fontCache;
    fontCache = nullptr;
}

XRect XPSDocument::GetPageBoundsByIndex(int32_t index)
{
    XPSPage* page = PageAt(index);
    std::unique_ptr<XPSPart> part = archive.ReadPart(page->name);
    const char* bytes = reinterpret_cast<const char*>(part->data.get());
    std::string_view data(bytes, static_cast<size_t>(part->size));
    // Page parts are often UTF-16: the start tag is looked for in the UTF-8 form.
    std::optional<std::string> converted = UTF16ToUTF8(bytes, static_cast<size_t>(part->size));
    if (converted)
        data = *converted;
    size_t start = data.find("<FixedPage");
    if (start == std::string_view::npos)
        return XRect::Empty();
    size_t end = data.find('>', start);
    if (end == std::string_view::npos)
        return XRect::Empty();
    // The start tag alone, closed as an empty element.
    std::string tag(data.substr(start, end - start));
    if (!tag.empty() && tag.back() == '/')
        tag.pop_back();
    tag += "/>";
    XMLNode tree;
    try {
        XMLNode::Parse(&tree, tag.c_str(), tag.size());
    } catch (const XError&) {
        return XRect::Empty();
    }
    XMLNode* root = tree.firstChild;
    if (!root || root->name != "FixedPage")
        return XRect::Empty();
    const char* widthText = XMLNode::GetAttribute(root, "Width");
    const char* heightText = XMLNode::GetAttribute(root, "Height");
    // Values are in 1/96-inch units: at a resolution of 144, scale is 1.5 and Width 816 gives
    // 1224.
    double scale = resolution / 96.0;
    double width = (widthText ? XNumberReader::ReadDouble(widthText) : 0) * scale;
    double height = (heightText ? XNumberReader::ReadDouble(heightText) : 0) * scale;
    // A width or height that reads as infinite or NaN becomes 0.
    if (!std::isfinite(width))
        width = 0;
    if (!std::isfinite(height))
        height = 0;
    return XRect{0, 0, width, height};
}

int32_t XPSDocument::FindLinkTargetPage(std::string_view uri)
{
    // Unlike FindLinkTargetPageByFragment, the name looked up leaves out the "#": "doc.fdoc#Intro"
    // looks up "Intro"; a URI without "#" gives -1.
    size_t hash = uri.rfind('#');
    if (hash == std::string_view::npos)
        return -1;
    XPSLinkTarget* target = LookupLinkTarget(uri.substr(hash + 1));
    return target ? target->pageIndex : -1;
}

void MarkLinkTargetPage(
    XPSDocument* document, const XRect& linkBounds, std::string_view baseDirectory, std::string_view navigateUri)
{
    XPSPage* page = document->currentPage;
    if (!page)
        return;
    int32_t target = -1;
    // The page resolves the URI against the LinkTarget chain and writes the target page index, or
    // leaves -1.
    page->ResolveLinkTarget(document->linkTargets.get(), linkBounds, baseDirectory, navigateUri, &target);
    // Only an index inside the document is flagged, so the byte array below is never overrun.
    if (target < 0 || target >= document->pageCount)
        return;
    if (!document->linkTargetPageFlags) {
        // Created on the first flagged page; make_unique of an array value-initialises, so every
        // other page starts at 0.
        document->linkTargetPageFlags = std::make_unique<uint8_t[]>(static_cast<size_t>(document->pageCount));
    }
    document->linkTargetPageFlags[static_cast<size_t>(target)] = 1;
}

void AddPageNumberDestinations(XPSDocument* document, XDrawingContext* context)
{
    if (!document->linkTargetPageFlags || !context)
        return;
    for (int32_t index = 0; index < document->pageCount; ++index) {
        if (!document->linkTargetPageFlags[static_cast<size_t>(index)])
            continue;
        // Sixteen bytes hold any int32_t in decimal with its sign; page 0 gives the name "0".
        char name[16];
        int length = std::snprintf(name, sizeof name, "%d", index);
        XPoint origin(0, 0);
        context->AddNamedDestination(name, static_cast<size_t>(length), index, &origin);
    }
}

void XPSDocument::CountRequiredResources(std::map<std::string, int32_t>& map, int32_t firstPage, int32_t lastPage)
{
    std::unordered_map<std::string, int32_t> working;
    int64_t counter = 0;
    // `counter` is the 0-based place in the chain, so 1-based firstPage and lastPage are compared
    // as below.
    for (XPSPage* page = pages.get(); page; page = page->next.get(), ++counter) {
        if (XProgressCancelled(progress))
            break;
        // Example: firstPage 2 and lastPage 3 skip counter 0 and stop at counter 3, so counters 1
        // and 2, the 2nd and 3rd pages, are read.
        if (counter < static_cast<int64_t>(firstPage) - 1)
            continue;
        if (counter >= lastPage)
            break;
        size_t slash = page->name.rfind('/');
        std::string folder = slash == std::string::npos ? std::string() : page->name.substr(0, slash + 1);
        std::string segment = slash == std::string::npos ? page->name : page->name.substr(slash + 1);
        // Example: "/Docs/1/Pages/1.fpage" gives "/Docs/1/Pages/_rels/1.fpage.rels".
        std::string relsName = folder + "_rels/" + segment + ".rels";
        std::unique_ptr<XPSPart> part;
        try {
            part = archive.ReadPart(relsName);
        } catch (const XError&) {
            // Only read failures are skipped here; a parse failure below goes up to the caller.
            continue; // a page without relationships part
        }
        XMLNode tree;
        XMLNode::Parse(&tree, reinterpret_cast<const char*>(part->data.get()), static_cast<size_t>(part->size));
        part.reset();
        XMLNode* root = tree.firstChild;
        if (!root)
            continue;
        // Only direct children of the root are examined.
        for (XMLNode* child = root->firstChild; child; child = child->nextSibling) {
            if (child->name != "Relationship")
                continue;
            const char* target = XMLNode::GetAttribute(child, "Target");
            const char* type = XMLNode::GetAttribute(child, "Type");
            if (!target || !type || !IsRequiredResourceType(type))
                continue;
            std::optional<std::string> extension = GetExtension(target);
            if (extension) {
                // The extension is compared after folding, so "TTF" and "OdTtf" are skipped too.
                std::string lower = AsciiFold(*extension);
                if (lower == "ttf" || lower == "odttf")
                    continue; // fonts are not counted
            }
            std::string resolved = ResolvePartName(folder, target);
            // `working` counts every resource seen. A resource enters `map` only on its second
            // sighting, with 2, and try_emplace leaves later counts out.
            auto [entry, inserted] = working.try_emplace(resolved, 1);
            if (!inserted) {
                ++entry->second;
                map.try_emplace(resolved, entry->second); // an existing entry keeps its count
            }
        }
    }
}
