#pragma once

#include "XGeometry.h"
#include "XLockTable.h"
#include "XPSCoreProperties.h"
#include "XProgressInfo.h"
#include "XZipArchive.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class XDrawingContext;
class XMLNode;
class XPSPage;
class XStream;
struct XFontCache;
struct XOutlineItem;
struct VellumaxConversionSettings;

// Relationship types the package walk recognises, compared byte for byte with a Relationship's Type.
inline constexpr std::string_view kStartPartTypeXPS = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
inline constexpr std::string_view kStartPartTypeOXPS = "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation";
inline constexpr std::string_view kDocumentStructureTypeXPS =
    "http://schemas.microsoft.com/xps/2005/06/documentstructure";
inline constexpr std::string_view kDocumentStructureTypeOXPS = "http://schemas.openxps.org/oxps/v1.0/documentstructure";
inline constexpr std::string_view kRequiredResourceTypeXPS =
    "http://schemas.microsoft.com/xps/2005/06/required-resource";
inline constexpr std::string_view kRequiredResourceTypeOXPS = "http://schemas.openxps.org/oxps/v1.0/required-resource";

// A named element of a page (a LinkTarget of its FixedDocument). Targets form a chain in document order;
// each owns the ones after it, and freeing the head frees the chain without recursion.
struct XPSLinkTarget {
    XPSLinkTarget() = default;
    ~XPSLinkTarget();
    XPSLinkTarget(const XPSLinkTarget&) = delete;
    XPSLinkTarget& operator=(const XPSLinkTarget&) = delete;

    void SetName(std::string_view text) { name.assign(text); }

    std::string name;
    std::unique_ptr<XPSLinkTarget> next;
    // Bounds of the element bearing the name (page interpreter); zero until that element is drawn.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t pageIndex = -1; // 0-based index of the page the target belongs to
    int32_t written = 0; // 1 once its named destination has been added at the element
};

// The first LinkTarget of the chain named exactly `name`, or null.
XPSLinkTarget* FindLinkTarget(XPSLinkTarget* chain, std::string_view name);

// The page index of the first LinkTarget whose name equals the text of `uri` from its last "#" on, the "#"
// included (the whole text when it has none); 0 when none does.
int32_t FindLinkTargetPageByFragment(XPSLinkTarget* chain, std::string_view uri);

// One FixedDocument of the sequence: its part and the DocumentStructure part its relationships name.
// FixedDocuments form a chain in sequence order, freed without recursion from the head.
struct XPSFixedDocument {
    XPSFixedDocument() = default;
    ~XPSFixedDocument();
    XPSFixedDocument(const XPSFixedDocument&) = delete;
    XPSFixedDocument& operator=(const XPSFixedDocument&) = delete;

    void SetPartName(std::string_view text) { partName.assign(text); }
    void SetStructurePartName(std::string_view text) { structurePartName.emplace(text); }

    std::string partName;
    std::optional<std::string> structurePartName;
    std::unique_ptr<XPSFixedDocument> next;
};

// The first FixedDocument of the chain whose part name is exactly `name`, or null.
XPSFixedDocument* FindFixedDocument(XPSFixedDocument* chain, std::string_view name);

class XPSDecodedImageCache;

// One opened XPS or OpenXPS package. Opening reads the ZIP directory and walks the relationships from
// "/_rels/.rels" to the FixedDocumentSequence, its FixedDocuments, their pages (with the sizes the
// FixedDocuments state) and their LinkTargets. Pages are loaded and rendered on demand. The document also
// carries the options and caches of the conversion using it. Used by one thread at a time; not copied.
class XPSDocument {
public:
    XPSDocument();
    // The same, remembering `source` as the package file.
    explicit XPSDocument(const std::filesystem::path& source);
    ~XPSDocument();
    XPSDocument(const XPSDocument&) = delete;
    XPSDocument& operator=(const XPSDocument&) = delete;

    // Opens the package file and walks it. False (after the code on standard error) when anything fails;
    // the lists may then be partly filled. An empty path gives false.
    bool Open(const std::filesystem::path& file);
    // The same over a stream, which the document owns from now on; a null stream gives false.
    bool OpenStream(XStream* stream);

    void SetProgressInfo(XProgressInfo* info) { progress = info; }
    void SetImageCompression(int32_t kind, double quality)
    {
        imageCompression = kind;
        imageQuality = quality;
    }
    void SetResolution(double dpi) { resolution = dpi; }

    // The page with the 0-based `index`, not loaded; throws -160 past the last page (and for a negative index).
    XPSPage* PageAt(int32_t index);
    // (0, 0, width, height) x resolution / 96 of a page from its FixedPage start tag alone; the empty rectangle
    // when the part has no FixedPage start tag.
    XRect GetPageBoundsByIndex(int32_t index);
    // The page index of the LinkTarget named by the text after the last "#" of `uri`; -1 when none.
    int32_t FindLinkTargetPage(std::string_view uri);
    // The first LinkTarget named exactly `name` (through an index of the chain), or null.
    XPSLinkTarget* LookupLinkTarget(std::string_view name);

    // Counts the required resources (fonts excepted) of pages firstPage to lastPage (1-based, inclusive);
    // a resource named by two or more of them enters `map` with the count 2. Stops when `progress` asks to.
    void CountRequiredResources(std::map<std::string, int32_t>& map, int32_t firstPage, int32_t lastPage);
    // Builds `outline` from the DocumentStructure parts of the FixedDocuments; codes go up.
    void LoadOutline();
    // Fills `coreProperties` (left null when the package names no core-properties part); codes go up.
    void ReadCoreProperties();

    // Deletes the font cache (the drivers empty it at the start and end of a conversion).
    void DropFontCache();

    // The code of the failure of the last Open or OpenStream; 0 after a success. For tests and tools.
    int32_t lastError() const { return m_LastError; }

    XLockTable locks; // handed to every page and font of the document
    std::filesystem::path sourceURL; // the package file given to Open
    XStream* sourceStream = nullptr; // the stream given to OpenStream (owned by `archive`)
    std::string path; // file-system path of the package (UTF-8)
    XZipArchive archive;
    std::optional<std::string> baseDirectory; // during the walk: folder of the current part's references
    std::optional<std::string> currentPartName; // during the walk: the part being walked
    int32_t pageCount = 0;
    std::unique_ptr<XPSFixedDocument> fixedDocuments;
    XPSFixedDocument* lastFixedDocument = nullptr;
    std::unique_ptr<XPSPage> pages;
    XPSPage* lastPage = nullptr;
    std::optional<std::string> startPartName;
    std::unique_ptr<XPSLinkTarget> linkTargets;
    XPSLinkTarget* lastLinkTarget = nullptr;
    XPSPage* currentPage = nullptr;
    std::unique_ptr<XPSCoreProperties> coreProperties;
    XFontCache* fontCache = nullptr; // owned; emptied by the drivers at the start and end of a conversion
    double resolution = 96.0;
    double imageQuality = 1.0;
    int32_t imageCompression = 0;
    std::unique_ptr<XPSDecodedImageCache> imageCache; // images decoded for the brushes of every page
    // Colour images decoded blue first (DeviceBGR) where the decoder can: set by a driver whose device draws
    // them in that order (cairo), which then takes them as they are.
    bool imagesBlueFirst = false;
    std::unique_ptr<uint8_t[]> linkTargetPageFlags; // pageCount bytes, 1 for a page a hyperlink points at
    VellumaxConversionSettings* settings = nullptr;
    std::unique_ptr<XOutlineItem> outline;
    XProgressInfo* progress = nullptr;

private:
    bool OpenArchive();
    void WalkPackage();
    void ProcessPart(const std::string& name, XPSFixedDocument* fixedDocument);
    void WalkElements(XMLNode* first, XPSFixedDocument* fixedDocument);
    void VisitElement(XMLNode* element, XPSFixedDocument* fixedDocument);

    int32_t m_LastError = 0;
    // FixedDocuments by ASCII-folded name (parts are found without regard to case) and pages by exact name.
    std::unordered_set<std::string> m_FixedDocumentNames;
    // Pages by exact name: open addressing over (hash of the name, page), the page's own name compared
    // only when the hashes agree, so that a large package costs one table slot per page looked up.
    std::vector<std::pair<size_t, XPSPage*>> m_PageSlots;
    size_t m_PageSlotsUsed = 0;
    // First LinkTarget of each name; built on first lookup after the walk.
    std::unordered_map<std::string_view, XPSLinkTarget*> m_LinkTargetIndex;
    bool m_LinkTargetIndexBuilt = false;
};

// The page with the 0-based `index`, loaded; it becomes the document's currentPage. Throws -160 past the end.
XPSPage* GetPageByIndex(XPSDocument* document, int32_t index);

// Records a hyperlink met on the document's current page (nothing without one) and flags the page it points
// at, when that is a page of the document.
void MarkLinkTargetPage(
    XPSDocument* document, const XRect& linkBounds, std::string_view baseDirectory, std::string_view navigateUri);

// Adds a named destination "<index>" at (0, 0) of every page a hyperlink points at.
void AddPageNumberDestinations(XPSDocument* document, XDrawingContext* context);

// The outline of one FixedDocument's DocumentStructure part, or null; codes of the reader and parser go up.
std::unique_ptr<XOutlineItem> ParseDocumentStructure(
    XPSFixedDocument* fixedDocument, XZipArchive* archive, XPSLinkTarget* linkTargets);
// The outline under a DocumentStructure root element, or null when the element path is not
// DocumentStructure / DocumentStructure.Outline / DocumentOutline through first children.
std::unique_ptr<XOutlineItem> FindDocumentOutline(XMLNode* root, XPSLinkTarget* linkTargets);
// The outline entries of one DocumentOutline element, or null.
std::unique_ptr<XOutlineItem> BuildOutline(XMLNode* documentOutline, XPSLinkTarget* linkTargets);

// Where an entry of `wantedDepth` is placed below `item` (at `depth`): walks to the last item of each level
// and down its first child until the depth is reached or the item has no children.
struct XOutlineAttachPoint {
    XOutlineItem* item;
    int32_t depth;
};
XOutlineAttachPoint FindOutlineAttachPoint(XOutlineItem* item, int32_t depth, int32_t wantedDepth);
