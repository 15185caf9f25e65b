// The PDF assembler over qpdf. Built as C++17 (qpdf's headers); every qpdf call sits inside a try block, so
// that nothing leaves as an exception.
#include "pdfobjects/PdfAssembler.h"

#include "PlatformOutputFile.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFOutlineObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <unistd.h>

// Holds the opened source's QPDF behind a shared pointer, so the assembler's list of sources can
// keep the document alive after the caller lets its PdfSource go.
struct PdfSourceImpl {
    std::shared_ptr<QPDF> qpdf;
};

namespace {

// Largest image made into a page, in pixels (as the engine's image limit).
constexpr uint64_t kMaxPagePixels = 1ull << 28;
// Deepest outline the assembler builds (qpdf itself reads source outlines at most 50 levels deep).
constexpr int kMaxOutlineDepth = 64;

// One item of the assembler's outline, kept in a flat vector: `parent` and `kids` are indices into
// that vector, and `depth` counts from the root at index 0 (depth 0, parent -1).
struct OutlineNode {
    std::string title;
    QPDFObjectHandle dest; // an array, or a null handle for none
    bool open = true;
    int parent = -1;
    int depth = 0;
    std::vector<int> kids;
};

// Non-finite values become 0, so no NaN or infinity reaches a real object or the content stream.
// Otherwise the value is formatted with 4 decimal places, with trailing zeros trimmed as the third
// argument asks.
std::string Number(double value)
{
    if (!std::isfinite(value))
        value = 0;
    return QUtil::double_to_string(value, 4, true);
}

// Every real the assembler writes goes through Number, so each one gets the same rounding and
// finite check.
QPDFObjectHandle Real(double value)
{
    return QPDFObjectHandle::newReal(Number(value));
}

QPDFObjectHandle RectArray(const PdfRect& r)
{
    return QPDFObjectHandle::newArray({Real(r.x0), Real(r.y0), Real(r.x1), Real(r.y1)});
}

// Gives nullopt unless the box is a 4-item array of finite numbers. The corners are put in order,
// so [612 792 0 0] reads as {0, 0, 612, 792}.
std::optional<PdfRect> RectOf(QPDFObjectHandle box)
{
    if (!box.isArray() || box.getArrayNItems() != 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = box.getArrayItem(i);
        if (!item.isNumber())
            return std::nullopt;
        v[i] = item.getNumericValue();
        if (!std::isfinite(v[i]))
            return std::nullopt;
    }
    return PdfRect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// Width, height and component count of a baseline or progressive JPEG, from its first frame header.
bool ReadJpegFrame(const std::vector<uint8_t>& bytes, int32_t* width, int32_t* height, int32_t* components)
{
    // Scanning starts just past the SOI marker that the next check requires at bytes 0 and 1.
    size_t i = 2;
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    // Each step needs four bytes: the 0xFF, the marker, and a two-byte length.
    while (i + 4 <= bytes.size()) {
        if (bytes[i] != 0xFF)
            return false;
        const uint8_t marker = bytes[i + 1];
        // A run of 0xFF fill bytes is passed one byte at a time, so the last 0xFF of the run is
        // read as the marker's lead byte.
        if (marker == 0xFF) {
            ++i; // fill byte
            continue;
        }
        // These markers stand alone with no length field (SOI, RST0 to RST7, TEM), so only their
        // two bytes are skipped.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2;
            continue;
        }
        // Reaching EOI or the start of scan means there is no frame header to read.
        if (marker == 0xD9 || marker == 0xDA)
            return false; // no frame header before the scan
        // The big-endian length counts its own two bytes, so the segment covers bytes i+2 up to
        // i+2+length. A length running past the end of the buffer is refused.
        const size_t length = (size_t(bytes[i + 2]) << 8) | bytes[i + 3];
        if (length < 2 || i + 2 + length > bytes.size())
            return false;
        // SOF markers are C0 to CF, less DHT (C4), JPG (C8) and DAC (CC), which share that range
        // but are not frame headers.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8)
                return false;
            // p is the first payload byte: precision at p[0], height at p[1..2], width at p[3..4],
            // component count at p[5]. The length of at least 8 keeps p[5] inside the segment.
            const uint8_t* p = bytes.data() + i + 4;
            *height = (int32_t(p[1]) << 8) | p[2];
            *width = (int32_t(p[3]) << 8) | p[4];
            *components = p[5];
            // Only 1, 3 or 4 components pass, and a zero height is refused. InsertImagePage relies
            // on this to index its colour space table.
            return *width > 0 && *height > 0 && (*components == 1 || *components == 3 || *components == 4);
        }
        // Skips the marker's two bytes and the whole segment, length included.
        i += 2 + length;
    }
    return false;
}

// Caps the exception text at 300 bytes, so Write's error string stays bounded.
std::string Message(const std::exception& e)
{
    std::string text = e.what();
    if (text.size() > 300)
        text.resize(300);
    return text;
}

} // namespace

// The assembler's state. `valid` is false when qpdf could not make the empty document; PageAt,
// PageCount, InsertPages, InsertImagePage, ImportOutline and Write check it before touching
// `qpdf`.
struct PdfAssemblerImpl {
    std::shared_ptr<QPDF> qpdf;
    bool valid = false;
    // Every source that gave pages: its QPDF must live until the write.
    std::vector<std::shared_ptr<PdfSourceImpl>> sources;
    // Per source document, its pages' copies here (by the source page's object and generation).
    std::map<const QPDF*, std::map<QPDFObjGen, QPDFObjectHandle>> copies;
    std::vector<OutlineNode> outline; // [0] is the root

    // qpdf's own list of the page objects, kept up to date by its page calls (the only ones used here on the
    // page tree): looking a page up costs nothing, where a list of helpers would be built on every call.
    const std::vector<QPDFObjectHandle>& Pages() { return qpdf->getAllPages(); }

    // Fills *page and gives true only when the document is valid and 0 <= index < page count.
    // Otherwise *page is left as it was.
    bool PageAt(int64_t index, QPDFPageObjectHelper* page)
    {
        if (!valid || index < 0)
            return false;
        const std::vector<QPDFObjectHandle>& pages = Pages();
        // The cast to unsigned comes after the negative check, so it cannot wrap.
        if (static_cast<uint64_t>(index) >= pages.size())
            return false;
        *page = QPDFPageObjectHelper(pages[static_cast<size_t>(index)]);
        return true;
    }

    // Inserts `page` (a page of this document not yet in its page tree) before page `at`, or last.
    void Insert(QPDFObjectHandle page, int64_t at)
    {
        // A negative `at`, or one at or past the end, appends. With 3 pages, at=3 appends, while
        // at=1 goes before the current second page.
        const std::vector<QPDFObjectHandle>& pages = Pages();
        if (at < 0 || static_cast<uint64_t>(at) >= pages.size()) {
            // False asks qpdf to add at the end; addPageAt with true puts the page before
            // `before`.
            qpdf->addPage(page, false);
        } else {
            QPDFObjectHandle before = pages[static_cast<size_t>(at)];
            qpdf->addPageAt(page, true, before);
        }
    }
};

// Sources -------------------------------------------------------------------------------------------------

PdfSource::~PdfSource() = default;

// Gives 0 when qpdf throws while reading the page tree.
int64_t PdfSource::PageCount() const
{
    try {
        return static_cast<int64_t>(impl->qpdf->getAllPages().size());
    } catch (const std::exception&) {
        return 0;
    }
}

// A failure to answer counts as encrypted, the more restrictive reading.
bool PdfSource::IsEncrypted() const
{
    try {
        return impl->qpdf->isEncrypted();
    } catch (const std::exception&) {
        return true;
    }
}

// A failure to answer counts as no permission to print.
bool PdfSource::AllowsPrinting() const
{
    try {
        return impl->qpdf->allowPrintLowRes();
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// qpdf's own words for a file it refused.
PdfOpenStatus TryOpen(
    const std::filesystem::path& path, const std::string& password, std::shared_ptr<QPDF>* result, std::string* reason)
{
    // Each attempt uses a new QPDF, so a failed attempt leaves nothing behind in the object a
    // retry would use.
    auto qpdf = std::make_shared<QPDF>();
    try {
        // Keeps qpdf from printing warnings about damaged files; the file is still read.
        qpdf->setSuppressWarnings(true);
        // An empty password goes to qpdf as null.
        qpdf->processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
        // The page tree is read now, so that a broken one fails here rather than in a later call.
        QPDFPageDocumentHelper(*qpdf).getAllPages();
        *result = qpdf;
        return PdfOpenStatus::Opened;
    } catch (const QPDFExc& e) {
        *reason = e.getMessageDetail();
        // qpdf's password error is the only code mapped to Locked directly.
        if (e.getErrorCode() == qpdf_e_password)
            return PdfOpenStatus::Locked;
        if (e.getErrorCode() == qpdf_e_unsupported) {
            // Encryption qpdf cannot handle counts as locked.
            const std::string text = e.what();
            // "ncrypt" matches both "Encrypt" and "encrypt" in qpdf's unsupported-feature text.
            if (text.find("ncrypt") != std::string::npos || text.find("security handler") != std::string::npos)
                return PdfOpenStatus::Locked;
        }
        // Any other qpdf error fails, with qpdf's detail kept in *reason.
        return PdfOpenStatus::Failed;
    } catch (const std::exception& e) {
        *reason = e.what();
        return PdfOpenStatus::Failed;
    }
}

} // namespace

std::shared_ptr<PdfSource> OpenSource(
    const std::filesystem::path& path, const std::string& password, PdfOpenStatus* status, std::string* reason)
{
    // `status` and `reason` are both optional.
    PdfOpenStatus ignored;
    if (!status)
        status = &ignored;
    std::string words;
    std::shared_ptr<QPDF> qpdf;
    // The file is tried first with no password. The given password is used only when that attempt
    // reports Locked, and *reason then holds the second attempt's words.
    PdfOpenStatus result = TryOpen(path, "", &qpdf, &words);
    if (result == PdfOpenStatus::Locked && !password.empty())
        result = TryOpen(path, password, &qpdf, &words);
    if (result != PdfOpenStatus::Opened) {
        *status = result;
        if (reason)
            *reason = words.empty() ? "not a PDF file that can be read" : words;
        return nullptr;
    }
    // *status becomes Opened only here, after the source is fully built.
    auto source = std::make_shared<PdfSource>();
    source->impl = std::make_shared<PdfSourceImpl>();
    source->impl->qpdf = std::move(qpdf);
    *status = PdfOpenStatus::Opened;
    return source;
}

// Only the size fields are copied. For a JPEG, the frame header's width and height replace the
// given ones, and a header that does not read gives nullopt.
std::optional<PdfSize> PdfImageDrawnSize(const PdfPageImage& given, int32_t orientation)
{
    PdfPageImage image;
    image.width = given.width;
    image.height = given.height;
    image.xDPI = given.xDPI;
    image.yDPI = given.yDPI;
    int32_t components = 0;
    if (given.encoding == PdfPageImage::Encoding::JPEG &&
        !ReadJpegFrame(given.bytes, &image.width, &image.height, &components))
        return std::nullopt;
    if (image.width <= 0 || image.height <= 0)
        return std::nullopt;
    // A missing, zero or non-finite DPI falls back to 72, where one pixel is one point. For
    // example, 600x300 pixels at 300 DPI draw as 144x72 points.
    const double xDPI = std::isfinite(image.xDPI) && image.xDPI > 0 ? image.xDPI : 72;
    const double yDPI = std::isfinite(image.yDPI) && image.yDPI > 0 ? image.yDPI : 72;
    const double w = image.width * 72.0 / xDPI;
    const double h = image.height * 72.0 / yDPI;
    // Orientations 5 to 8 swap the drawn width and height, so the example above becomes 72x144.
    if (orientation >= 5 && orientation <= 8)
        return PdfSize{h, w};
    return PdfSize{w, h};
}

// The document -------------------------------------------------------------------------------------------

PdfAssembler::PdfAssembler() : m_Impl(std::make_unique<PdfAssemblerImpl>())
{
    // The root node is pushed before qpdf is touched, so outline[0] exists even for an invalid
    // assembler. AddOutlineItem and BuildOutline index it.
    m_Impl->outline.emplace_back();
    try {
        m_Impl->qpdf = std::make_shared<QPDF>();
        // Gives a document with a catalog and an empty page tree, the target for every later
        // insert.
        m_Impl->qpdf->emptyPDF();
        m_Impl->valid = true;
    } catch (const std::exception&) {
        // All later calls see `valid` false and refuse or return empty.
        m_Impl->valid = false;
    }
}

PdfAssembler::~PdfAssembler() = default;

bool PdfAssembler::IsValid() const
{
    return m_Impl->valid;
}

// Gives 0 when invalid or when qpdf throws.
int64_t PdfAssembler::PageCount() const
{
    if (!m_Impl->valid)
        return 0;
    try {
        return static_cast<int64_t>(m_Impl->Pages().size());
    } catch (const std::exception&) {
        return 0;
    }
}

// `pages` are 0-based source indices, and an empty list means every page in order. `at` is the
// 0-based position of the first inserted page.
bool PdfAssembler::InsertPages(const PdfSource& source, const std::vector<int64_t>& pages, int64_t at)
{
    // A source without an opened QPDF is refused before anything is read.
    if (!m_Impl->valid || !source.impl || !source.impl->qpdf)
        return false;
    QPDF& foreign = *source.impl->qpdf;
    try {
        // Attributes the pages inherit from their page tree nodes go onto the pages, so that the copies have them.
        foreign.pushInheritedAttributesToPage();
        std::vector<QPDFPageObjectHelper> sourcePages = QPDFPageDocumentHelper(foreign).getAllPages();
        std::vector<int64_t> wanted = pages;
        // For a 3-page source, this builds the list 0, 1, 2.
        if (wanted.empty()) {
            for (size_t i = 0; i < sourcePages.size(); ++i)
                wanted.push_back(static_cast<int64_t>(i));
        }
        // Every index is checked before any page is copied, so one bad index leaves this document
        // unchanged.
        for (int64_t index : wanted) {
            if (index < 0 || static_cast<uint64_t>(index) >= sourcePages.size())
                return false;
        }
        const int64_t count = static_cast<int64_t>(m_Impl->Pages().size());
        // `at` is clamped to the page count. With 5 pages, at=9 or at=-1 becomes 5, which appends.
        int64_t position = at < 0 || at > count ? count : at;
        // Pages are keyed by the source QPDF's address; this creates the entry on the first insert
        // from that source.
        auto& copies = m_Impl->copies[&foreign];
        // Copy every page first (so that qpdf can share their resources), then insert. A page copied before comes
        // back as the same object, and qpdf puts a shallow copy of it in the tree, as a page object may stand
        // there only once; the outline keeps pointing at the first copy.
        std::vector<QPDFObjectHandle> made;
        made.reserve(wanted.size());
        for (int64_t index : wanted) {
            QPDFObjectHandle original = sourcePages[static_cast<size_t>(index)].getObjectHandle();
            QPDFObjectHandle copy = m_Impl->qpdf->copyForeignObject(original);
            // emplace leaves an existing entry as it is, so ImportOutline maps a source page to
            // its first copy.
            copies.emplace(original.getObjGen(), copy);
            made.push_back(copy);
        }
        bool keep = false;
        // Sources are compared by shared pointer, so inserting twice from one source keeps it only
        // once.
        for (const auto& kept : m_Impl->sources)
            keep = keep || kept == source.impl;
        if (!keep)
            m_Impl->sources.push_back(source.impl);
        // Consecutive positions keep the given order: three pages inserted at 2 land at 2, 3 and
        // 4.
        for (QPDFObjectHandle& copy : made)
            m_Impl->Insert(copy, position++);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfAssembler::RemovePage(int64_t index)
{
    try {
        // QPDFPageObjectHelper needs a handle to be built, so a null handle is used until PageAt
        // replaces it.
        QPDFPageObjectHelper page(QPDFObjectHandle::newNull());
        if (!m_Impl->PageAt(index, &page))
            return false;
        // qpdf's removePage takes the page out of the tree. Outline destinations to it are dropped
        // at write time, because BuildOutline checks which pages are present.
        QPDFPageDocumentHelper(*m_Impl->qpdf).removePage(page);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int64_t PdfAssembler::Rotation(int64_t index) const
{
    try {
        QPDFPageObjectHelper page(QPDFObjectHandle::newNull());
        if (!m_Impl->PageAt(index, &page))
            return -1;
        // The lookup also follows /Rotate inherited from parent page-tree nodes, and false means
        // the value is not copied.
        QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
        // Gives -1 for a bad index, and 0 when /Rotate is missing, not an integer, or not a
        // multiple of 90.
        if (!rotate.isInteger())
            return 0;
        const long long value = rotate.getIntValue();
        if (value % 90 != 0)
            return 0;
        // Brings any multiple of 90 into 0..270: -90 gives 270, and 450 gives 90.
        return ((value % 360) + 360) % 360;
    } catch (const std::exception&) {
        return -1;
    }
}

bool PdfAssembler::SetRotation(int64_t index, int64_t degrees)
{
    // A non-multiple of 90 is refused before the page is looked up.
    if (degrees % 90 != 0)
        return false;
    try {
        QPDFPageObjectHelper page(QPDFObjectHandle::newNull());
        if (!m_Impl->PageAt(index, &page))
            return false;
        // The same normalizing: -270 gives 90, and 720 gives 0.
        const long long value = ((degrees % 360) + 360) % 360;
        // Written on the page object itself, so it overrides any inherited value.
        page.getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(value));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<PdfRect> PdfAssembler::MediaBox(int64_t index) const
{
    try {
        QPDFPageObjectHelper page(QPDFObjectHandle::newNull());
        if (!m_Impl->PageAt(index, &page))
            return std::nullopt;
        // The media box may come from a parent node, and a malformed box gives nullopt.
        return RectOf(page.getMediaBox(false));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<PdfRect> PdfAssembler::CropBox(int64_t index) const
{
    try {
        QPDFPageObjectHelper page(QPDFObjectHandle::newNull());
        if (!m_Impl->PageAt(index, &page))
            return std::nullopt;
        std::optional<PdfRect> crop = RectOf(page.getAttribute("/CropBox", false));
        // A missing or malformed crop box falls back to the media box, the same area a viewer
        // would show.
        return crop ? crop : RectOf(page.getMediaBox(false));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool PdfAssembler::SetMediaBox(int64_t index, const PdfRect& box)
{
    try {
        QPDFPageObjectHelper page(QPDFObjectHandle::newNull());
        if (!m_Impl->PageAt(index, &page))
            return false;
        // The corners are written as given. RectOf puts them in order when they are read back.
        page.getObjectHandle().replaceKey("/MediaBox", RectArray(box));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfAssembler::SetCropBox(int64_t index, const PdfRect& box)
{
    try {
        QPDFPageObjectHelper page(QPDFObjectHandle::newNull());
        if (!m_Impl->PageAt(index, &page))
            return false;
        page.getObjectHandle().replaceKey("/CropBox", RectArray(box));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfAssembler::InsertImagePage(const PdfPageImage& given, int32_t orientation, const PdfRect& mediaBox,
    const PdfRect& cropBox, double x, double y, int64_t at)
{
    if (!m_Impl->valid)
        return false;
    // Only the size and format fields are copied; the pixel bytes stay in `given` and are copied
    // into the stream once below.
    PdfPageImage image; // the header's facts where the bytes tell them
    image.encoding = given.encoding;
    image.width = given.width;
    image.height = given.height;
    image.components = given.components;
    image.xDPI = given.xDPI;
    image.yDPI = given.yDPI;
    // For a JPEG, the header's width, height and component count replace the given ones, and an
    // unreadable header refuses the page.
    if (given.encoding == PdfPageImage::Encoding::JPEG &&
        !ReadJpegFrame(given.bytes, &image.width, &image.height, &image.components))
        return false;
    // The 64-bit product cannot overflow for int32 sizes. 16384x16384 is exactly 2^28 pixels and
    // is allowed, while one row more is refused.
    if (image.width <= 0 || image.height <= 0 ||
        static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) > kMaxPagePixels ||
        given.bytes.empty())
        return false;
    const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    // Raw pixels must be 1 or 3 bytes per pixel, exactly. For example, 100x50 RGB needs 15000
    // bytes.
    if (given.encoding == PdfPageImage::Encoding::Pixels &&
        ((image.components != 1 && image.components != 3) || given.bytes.size() != pixels * image.components))
        return false;
    // Alpha is one byte per pixel and is used only for formats other than JPEG.
    if (given.encoding != PdfPageImage::Encoding::JPEG && !given.alpha.empty() && given.alpha.size() != pixels)
        return false;
    // Reads the JPEG header a second time, so the drawn size matches the dimensions checked above.
    const std::optional<PdfSize> size = PdfImageDrawnSize(given, orientation);
    if (!size)
        return false;
    // The unit square of the image onto its place: the drawn box is size->width x size->height at (x, y).
    const double w = size->width;
    const double h = size->height;
    double m[6] = {w, 0, 0, h, x, y};
    // The image space's unit square is mapped with (u,v) going to (a·u + c·v + e, b·u + d·v + f),
    // where the image's top row is v=1. In case 3, (0,0) goes to (x+w, y+h) and (1,1) goes to (x,
    // y), so the image is drawn upside down in the same box.
    switch (orientation) {
    case 3: // turned half a turn
        m[0] = -w, m[3] = -h, m[4] = x + w, m[5] = y + h;
        break;
    case 6: // turned a quarter clockwise: the image's top-left corner at the box's top right
        m[0] = 0, m[1] = -h, m[2] = w, m[3] = 0, m[4] = x, m[5] = y + h;
        break;
    case 8: // turned a quarter counter-clockwise: the image's top-left corner at the box's bottom left
        m[0] = 0, m[1] = h, m[2] = -w, m[3] = 0, m[4] = x + w, m[5] = y;
        break;
    default: break;
    }
    try {
        QPDF& q = *m_Impl->qpdf;
        // The image XObject is a stream of this document, referenced by name from the page's
        // resources.
        QPDFObjectHandle xobject = QPDFObjectHandle::newStream(&q);
        QPDFObjectHandle dict = xobject.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
        const std::string data(given.bytes.begin(), given.bytes.end());
        switch (given.encoding) {
        case PdfPageImage::Encoding::JPEG: {
            // Indexed by component count. ReadJpegFrame passes only 1, 3 or 4, so the empty
            // entries are never used.
            static const char* const spaces[5] = {"", "/DeviceGray", "", "/DeviceRGB", "/DeviceCMYK"};
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(spaces[image.components]));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            if (image.components == 4) {
                // Adobe's CMYK JPEGs store inverted samples.
                dict.replaceKey("/Decode",
                    QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(1), QPDFObjectHandle::newInteger(0),
                        QPDFObjectHandle::newInteger(1), QPDFObjectHandle::newInteger(0),
                        QPDFObjectHandle::newInteger(1), QPDFObjectHandle::newInteger(0),
                        QPDFObjectHandle::newInteger(1), QPDFObjectHandle::newInteger(0)}));
            }
            // The JPEG bytes go in unchanged under DCTDecode, with no decode parameters.
            xobject.replaceStreamData(data, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
            break;
        }
        case PdfPageImage::Encoding::JPEG2000:
            // The colour space and depth come from the codestream (PDF 32000-1, 8.9.5 and 7.4.9).
            xobject.replaceStreamData(data, QPDFObjectHandle::newName("/JPXDecode"), QPDFObjectHandle::newNull());
            break;
        case PdfPageImage::Encoding::Pixels: {
            // The component count was checked above, so anything other than 1 here is 3, which
            // means RGB.
            dict.replaceKey(
                "/ColorSpace", QPDFObjectHandle::newName(image.components == 1 ? "/DeviceGray" : "/DeviceRGB"));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            // Unfiltered here; the writer compresses it with Flate.
            xobject.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
            break;
        }
        }
        // The alpha bytes become an 8-bit gray soft mask of the same size, attached through
        // /SMask.
        if (given.encoding != PdfPageImage::Encoding::JPEG && !given.alpha.empty()) {
            QPDFObjectHandle mask = QPDFObjectHandle::newStream(&q);
            QPDFObjectHandle maskDict = mask.getDict();
            maskDict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            maskDict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            maskDict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
            maskDict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
            maskDict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
            maskDict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            mask.replaceStreamData(std::string(given.alpha.begin(), given.alpha.end()), QPDFObjectHandle::newNull(),
                QPDFObjectHandle::newNull());
            dict.replaceKey("/SMask", mask);
        }
        // The content saves the state, concatenates the matrix, draws /Im0 and restores, giving "q
        // a b c d e f cm /Im0 Do Q".
        std::string content = "q ";
        for (double value : m)
            content += Number(value) + " ";
        content += "cm /Im0 Do Q\n";
        QPDFObjectHandle contents = QPDFObjectHandle::newStream(&q, content);
        // Parsed as a direct dictionary with an empty /XObject, so /Im0 can be added with
        // replaceKey.
        QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
        resources.getKey("/XObject").replaceKey("/Im0", xobject);
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        // Both boxes are written as the caller gives them, with no check against each other.
        page.replaceKey("/MediaBox", RectArray(mediaBox));
        page.replaceKey("/CropBox", RectArray(cropBox));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", contents);
        // Made indirect before insertion, because the page tree holds page objects by reference.
        m_Impl->Insert(q.makeIndirectObject(page), at);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Outlines ---------------------------------------------------------------------------------------------------

int PdfAssembler::AddOutlineItem(int parent, const std::string& title, int64_t page, double y)
{
    // Gives the new node's id, which is its index in `nodes`, or -1 for a bad parent.
    std::vector<OutlineNode>& nodes = m_Impl->outline;
    // A child of a depth-64 node is refused, so no item goes deeper than kMaxOutlineDepth.
    if (parent < 0 || static_cast<size_t>(parent) >= nodes.size() || nodes[parent].depth >= kMaxOutlineDepth)
        return -1;
    OutlineNode node;
    node.title = title;
    node.parent = parent;
    node.depth = nodes[parent].depth + 1;
    try {
        QPDFPageObjectHelper target(QPDFObjectHandle::newNull());
        // A page index out of range still adds the item, only without a destination.
        if (m_Impl->PageAt(page, &target)) {
            // An explicit [page /XYZ left top zoom] destination: left 0, top y, and a null zoom
            // that keeps the viewer's zoom.
            node.dest = QPDFObjectHandle::newArray({target.getObjectHandle(), QPDFObjectHandle::newName("/XYZ"),
                QPDFObjectHandle::newInteger(0), Real(y), QPDFObjectHandle::newNull()});
        }
    } catch (const std::exception&) {
        // A failure leaves an uninitialized handle, which BuildOutline treats as no destination.
        node.dest = QPDFObjectHandle();
    }
    nodes.push_back(std::move(node));
    const int id = static_cast<int>(nodes.size() - 1);
    nodes[parent].kids.push_back(id);
    return id;
}

// Works on any source, without needing a valid assembler.
bool PdfAssembler::HasOutline(const PdfSource& source)
{
    if (!source.impl || !source.impl->qpdf)
        return false;
    try {
        return QPDFOutlineDocumentHelper(*source.impl->qpdf).hasOutlines();
    } catch (const std::exception&) {
        return false;
    }
}

PdfAssembler::OutlineImport PdfAssembler::ImportOutline(const PdfSource& source, int parent, uint64_t maxItems)
{
    std::vector<OutlineNode>& nodes = m_Impl->outline;
    if (!m_Impl->valid || !source.impl || !source.impl->qpdf || parent < 0 ||
        static_cast<size_t>(parent) >= nodes.size())
        return OutlineImport::Failed;
    QPDF& foreign = *source.impl->qpdf;
    try {
        // qpdf builds the tree here, at most 50 levels below the top and each item once.
        QPDFOutlineDocumentHelper helper(foreign);
        if (!helper.hasOutlines())
            return OutlineImport::NoOutline;
        // Only pages of this source already inserted can be targets. With none inserted, every
        // imported item loses its destination.
        const auto found = m_Impl->copies.find(&foreign);
        const std::map<QPDFObjGen, QPDFObjectHandle> none;
        const std::map<QPDFObjGen, QPDFObjectHandle>& copies = found == m_Impl->copies.end() ? none : found->second;

        // The copy is made into a list of its own and joins the outline only when complete.
        std::vector<OutlineNode> made;
        // New nodes get ids starting at `base`, their final indices once `made` is appended to
        // `nodes`.
        const int base = static_cast<int>(nodes.size());
        struct Pending {
            QPDFOutlineObjectHelper item;
            int parent; // an index into `nodes` (below base) or `made` (base and above)
        };
        std::vector<Pending> stack;
        std::vector<QPDFOutlineObjectHelper> top = helper.getTopLevelOutlines();
        // Pushed in reverse, so items pop in source order and the walk is pre-order.
        for (auto it = top.rbegin(); it != top.rend(); ++it)
            stack.push_back({*it, parent});
        std::vector<int> links; // copies of the top-level items, joined to `parent` at the end
        uint64_t count = 0;
        while (!stack.empty()) {
            Pending pending = stack.back();
            stack.pop_back();
            // Every item popped counts, including those later dropped for depth. With maxItems 0,
            // the first item gives TooLarge, and nothing has been added to `nodes` yet.
            if (++count > maxItems)
                return OutlineImport::TooLarge;
            OutlineNode node;
            node.parent = pending.parent;
            // A parent below `base` is an existing node, and one at or above is an item made in
            // this import.
            OutlineNode& parentNode = pending.parent < base ? nodes[pending.parent] : made[pending.parent - base];
            node.depth = parentNode.depth + 1;
            // A too-deep item is dropped with its whole subtree, since its kids are never pushed.
            if (node.depth > kMaxOutlineDepth)
                continue;
            node.title = pending.item.getTitle();
            // A negative /Count marks an item shown closed.
            node.open = pending.item.getCount() >= 0;
            QPDFObjectHandle dest = pending.item.getDest();
            // Only an explicit array destination is kept. Any other form leaves the item without
            // one.
            if (dest.isArray() && dest.getArrayNItems() >= 1) {
                QPDFObjectHandle target = dest.getArrayItem(0);
                // A direct page dictionary cannot be matched to a copy, so only indirect targets
                // are looked up.
                const auto copy = target.isIndirect() ? copies.find(target.getObjGen()) : copies.end();
                if (copy != copies.end()) {
                    std::vector<QPDFObjectHandle> items{copy->second};
                    bool plain = true;
                    // The rest of the array is rebuilt in this document from names, numbers and
                    // nulls only. Any other kind drops the destination. For example, [12 0 R /XYZ
                    // 0 792 null] becomes [copy /XYZ 0 792 null].
                    for (int i = 1; i < dest.getArrayNItems() && plain; ++i) {
                        QPDFObjectHandle value = dest.getArrayItem(i);
                        if (value.isNull())
                            items.push_back(QPDFObjectHandle::newNull());
                        else if (value.isName())
                            items.push_back(QPDFObjectHandle::newName(value.getName()));
                        else if (value.isNumber())
                            items.push_back(Real(value.getNumericValue()));
                        else
                            plain = false;
                    }
                    // Six items fits the longest explicit form, [page /FitR left bottom right
                    // top].
                    if (plain && items.size() <= 6)
                        node.dest = QPDFObjectHandle::newArray(items);
                }
            }
            made.push_back(std::move(node));
            const int id = base + static_cast<int>(made.size() - 1);
            // Top-level items are linked to `parent` only at the end, so a failed import leaves
            // the parent's kids unchanged.
            if (pending.parent < base)
                links.push_back(id);
            else
                made[pending.parent - base].kids.push_back(id);
            std::vector<QPDFOutlineObjectHelper> kids = pending.item.getKids();
            for (auto it = kids.rbegin(); it != kids.rend(); ++it)
                stack.push_back({*it, id});
        }
        // After the walk completes, the import's items are appended in one go.
        for (OutlineNode& node : made)
            nodes.push_back(std::move(node));
        // `links` is in pop order, so top-level items keep their source order under `parent`.
        for (int id : links)
            nodes[nodes[id].parent].kids.push_back(id);
        return OutlineImport::Imported;
    } catch (const std::exception&) {
        return OutlineImport::Failed;
    }
}

// Writing ----------------------------------------------------------------------------------------------------

namespace {

// Replaces the catalog's /Outlines by the assembler's tree (removed when the tree is empty). Destinations on
// pages that are no longer in the document are dropped.
void BuildOutline(QPDF& q, const std::vector<OutlineNode>& nodes)
{
    QPDFObjectHandle root = q.getRoot();
    // An outline with no items removes any /Outlines left from an earlier write.
    if (nodes.empty() || nodes[0].kids.empty()) {
        root.removeKey("/Outlines");
        return;
    }
    // Holds the pages now in the tree; destinations to pages removed since are left out.
    std::set<QPDFObjGen> present;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages())
        present.insert(page.getObjectHandle().getObjGen());
    // Visible descendants of each node, children after their parents: the ids fall from the leaves.
    std::vector<long long> visible(nodes.size(), 0);
    // A kid is always appended after its parent, so it has a larger id, and walking ids downward
    // finishes each kid first. For a root with an open A that has two kids, A gets 2 and the root
    // 3; with A closed, the root gets 1.
    for (size_t id = nodes.size(); id-- > 0;) {
        for (int kid : nodes[id].kids)
            visible[id] += 1 + (nodes[kid].open ? visible[kid] : 0);
    }
    std::vector<QPDFObjectHandle> objects(nodes.size());
    // Every object is made indirect first, so /Parent, /First, /Last, /Prev and /Next can point to
    // any of them.
    for (size_t id = 0; id < nodes.size(); ++id)
        objects[id] = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    objects[0].replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    for (size_t id = 0; id < nodes.size(); ++id) {
        const OutlineNode& node = nodes[id];
        QPDFObjectHandle object = objects[id];
        if (id != 0) {
            object.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(node.title));
            object.replaceKey("/Parent", objects[node.parent]);
            QPDFObjectHandle dest = node.dest;
            // Only a destination whose page is still in the tree is written; the item itself
            // stays.
            if (dest.isInitialized() && dest.isArray() && present.count(dest.getArrayItem(0).getObjGen()))
                object.replaceKey("/Dest", dest);
        }
        if (!node.kids.empty()) {
            object.replaceKey("/First", objects[node.kids.front()]);
            object.replaceKey("/Last", objects[node.kids.back()]);
            const long long count = visible[id];
            // A closed item's count is negative; the root's count is always positive.
            object.replaceKey("/Count", QPDFObjectHandle::newInteger(id == 0 || node.open ? count : -count));
            for (size_t k = 0; k < node.kids.size(); ++k) {
                QPDFObjectHandle kid = objects[node.kids[k]];
                if (k > 0)
                    kid.replaceKey("/Prev", objects[node.kids[k - 1]]);
                if (k + 1 < node.kids.size())
                    kid.replaceKey("/Next", objects[node.kids[k + 1]]);
            }
        }
    }
    // Replaces whatever /Outlines the catalog had.
    root.replaceKey("/Outlines", objects[0]);
}

} // namespace

bool PdfAssembler::Write(PlatformOutputFile* output, const PdfWriteOptions& options, std::string* error)
{
    std::string ignored;
    // `error` is optional.
    if (!error)
        error = &ignored;
    if (!m_Impl->valid) {
        *error = "the document could not be made";
        return false;
    }
    if (!output || !output->IsOpen()) {
        *error = "the output file is not open";
        return false;
    }
    try {
        QPDF& q = *m_Impl->qpdf;
        BuildOutline(q, m_Impl->outline);
        QPDFWriter writer(q);
        // A duplicate of the descriptor, so closing the FILE leaves the caller's descriptor open.
        const int fd = dup(output->Fd());
        FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!file) {
            *error = std::strerror(errno);
            // When fdopen fails, the duplicate is closed here, because no FILE owns it.
            if (fd >= 0)
                close(fd);
            return false;
        }
        // Closed here, not by the writer, whose flush and close results are lost: a full disk shows there.
        std::unique_ptr<FILE, int (*)(FILE*)> owned(file, std::fclose);
        // False tells the writer not to close the FILE; `owned` and the check below close it.
        writer.setOutputFile(output->Destination().c_str(), file, false);
        writer.setCompressStreams(true);
        writer.setObjectStreamMode(options.objectStreams ? qpdf_o_generate : qpdf_o_disable);
        // The header names the same version either way: object streams need PDF 1.5.
        writer.setMinimumPDFVersion("1.5");
        if (options.Encrypts()) {
            // An empty owner password falls back to the user password.
            const std::string& owner = options.ownerPassword.empty() ? options.userPassword : options.ownerPassword;
            // AES-256 (R6) encryption with metadata encrypted. Copying and printing follow the
            // options, and every other permission flag is passed as true.
            writer.setR6EncryptionParameters(options.userPassword.c_str(), owner.c_str(), true, options.allowCopying,
                true, true, true, true, options.allowPrinting ? qpdf_r3p_full : qpdf_r3p_none, true);
        }
        // Cleared so that a value left by an earlier call is not taken as the write's failure.
        errno = 0;
        writer.write();
        // A write that failed inside the writer left its errno and the stream's error flag.
        const int written = errno;
        // The order matters: flush, then the stream's error flag, then close, where release hands
        // the FILE over so it is not closed a second time.
        if (std::fflush(file) != 0 || std::ferror(file) || std::fclose(owned.release()) != 0) {
            *error = std::strerror(errno != 0 ? errno : written != 0 ? written : EIO);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        *error = Message(e);
        return false;
    }
}
