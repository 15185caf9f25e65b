#pragma once

// Assembling PDF files: a new document filled with pages copied from source PDF files and pages made from
// images, an outline, and the write into a PlatformOutputFile (optionally encrypted with AES-256). Holds no
// type of the PDF library underneath; nothing leaves this layer as an exception (a call that fails returns
// false, none or -1).
//
// Typical use (a merged job):
//
//     PdfAssembler document;                                 // an empty document
//     PdfOpenStatus status;
//     std::shared_ptr<PdfSource> source = OpenSource(path, password, &status);
//     if (source && source->AllowsPrinting()) {
//         const int64_t first = document.PageCount();
//         document.AppendPages(*source);                    // every page; the source lives until the write
//         const int item = document.AddOutlineItem(PdfAssembler::kOutlineRoot, "Report", first,
//                                                  document.CropBox(first)->y1);
//         document.ImportOutline(*source, item, XLimits::kPageWorkBudget); // its own outline below
//     }
//     PlatformOutputFile output(destination);
//     document.Write(&output, options) && output.Commit(PlatformOutputFile::Replace);
//
// The engine's writers (conversion/engine/PdfOutput.h) wrap the last two lines with the output rules of the
// jobs. Page indices are 0-based here.

#include "PdfOpenStatus.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PlatformOutputFile;
struct PdfSourceImpl;
struct PdfAssemblerImpl;

// A rectangle in PDF user space: lower-left (x0, y0), upper-right (x1, y1).
struct PdfRect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    double Width() const { return x1 - x0; }
    double Height() const { return y1 - y0; }
};

// How a document is written. A user or owner password encrypts it (revision 6, AES-256); without an owner
// password the user password serves as both. The permissions apply only to an encrypted document.
struct PdfWriteOptions {
    std::string userPassword;
    std::string ownerPassword;
    bool allowPrinting = true; // full printing, else none
    bool allowCopying = true; // text and image extraction
    // Objects other than streams gathered into compressed object streams (PDF 32000-1, 7.5.7): a smaller file,
    // but every object is written twice and compressed once more. Off, the objects stand on their own, as in
    // a file qpdf assembles by default.
    bool objectStreams = true;
    bool Encrypts() const { return !userPassword.empty() || !ownerPassword.empty(); }
};

// A PDF file opened to have its pages copied. Shared: a document that took pages from it keeps it alive
// until the document goes.
class PdfSource {
public:
    ~PdfSource();
    int64_t PageCount() const;
    bool IsEncrypted() const;
    // Whether the file's permissions allow printing (at least at low resolution); true when not encrypted.
    bool AllowsPrinting() const;

    std::shared_ptr<PdfSourceImpl> impl;
};

// Opens `path`: first without a password, then (when the file asks for one) with `password`. Locked: the
// password is missing or wrong, or the encryption is not supported; Failed: not a PDF file qpdf can
// read. Null unless Opened, with qpdf's words for the failure in `reason` (when given).
std::shared_ptr<PdfSource> OpenSource(const std::filesystem::path& path, const std::string& password,
    PdfOpenStatus* status = nullptr, std::string* reason = nullptr);

// An image to become a page. JPEG bytes are embedded as they are (/DCTDecode; the component count is read
// from the JPEG itself: 1 gray, 3 RGB, 4 CMYK with inverted samples as Adobe stores them); JPEG 2000 bytes
// as they are (/JPXDecode, its colour space taken from the codestream); pixels as 8-bit gray (1 component)
// or RGB (3), rows tight, compressed by Flate. Pixels and JPEG 2000 bytes may come with an alpha plane (one
// byte a pixel, not premultiplied), written as the image's soft mask.
struct PdfPageImage {
    enum class Encoding { JPEG, JPEG2000, Pixels };
    Encoding encoding = Encoding::Pixels;
    std::vector<uint8_t> bytes;
    int32_t width = 0; // pixels (JPEG: read from its header when the header can be read)
    int32_t height = 0;
    int32_t components = 3; // Pixels: 1 or 3
    std::vector<uint8_t> alpha; // Pixels and JPEG 2000; empty when opaque
    double xDPI = 72; // 72 is used for a value not finite or not above 0
    double yDPI = 72;
};

// The size in points an image is drawn at (a JPEG's pixel size read from its header): pixels x 72 / dpi,
// width and height swapped for the EXIF
// orientations 5 to 8. None for an image without pixels.
struct PdfSize {
    double width = 0;
    double height = 0;
};
std::optional<PdfSize> PdfImageDrawnSize(const PdfPageImage& image, int32_t orientation);

class PdfAssembler {
public:
    static constexpr int kOutlineRoot = 0;

    PdfAssembler();
    ~PdfAssembler();
    PdfAssembler(const PdfAssembler&) = delete;
    PdfAssembler& operator=(const PdfAssembler&) = delete;

    // False when the empty document could not be made (then every other call fails).
    bool IsValid() const;
    int64_t PageCount() const;

    // Copies the source's pages `pages` (0-based, in that order; all of them when empty) and inserts them at
    // `at` (clamped to 0..PageCount(); -1 = the end). False (and nothing inserted) when an index is out of
    // range or a copy fails.
    bool InsertPages(const PdfSource& source, const std::vector<int64_t>& pages, int64_t at);
    bool AppendPages(const PdfSource& source) { return InsertPages(source, {}, -1); }
    bool RemovePage(int64_t index);

    // The page's /Rotate (inherited from its page tree nodes), brought into 0, 90, 180 or 270; a value that is
    // not a multiple of 90 reads as 0. -1 for a page that does not exist.
    int64_t Rotation(int64_t index) const;
    // Sets /Rotate; false for a page that does not exist or a value that is not a multiple of 90.
    bool SetRotation(int64_t index, int64_t degrees);
    // /MediaBox (inherited); /CropBox (inherited, else the media box). None for a page that does not exist.
    std::optional<PdfRect> MediaBox(int64_t index) const;
    std::optional<PdfRect> CropBox(int64_t index) const;
    bool SetMediaBox(int64_t index, const PdfRect& box);
    bool SetCropBox(int64_t index, const PdfRect& box);

    // Makes a page from `image` at `at` (-1 = the end): boxes as given, the image drawn with its lower-left
    // corner at (x, y) at the size PdfImageDrawnSize gives, turned for EXIF `orientation` (3, 6 and 8; any
    // other value draws it upright). False for an image that cannot be embedded (no pixels, a size that does
    // not fit the bytes, a JPEG whose header cannot be read).
    bool InsertImagePage(const PdfPageImage& image, int32_t orientation, const PdfRect& mediaBox,
        const PdfRect& cropBox, double x, double y, int64_t at = -1);

    // A new outline item under `parent` (kOutlineRoot or an id this returned): `title`, and a destination
    // [page /XYZ 0 y null] when `page` is a page of the document (no destination otherwise). Items follow
    // their siblings in the order made. The id, or -1 for an unknown parent or an outline 64 levels deep.
    int AddOutlineItem(int parent, const std::string& title, int64_t page, double y);
    // Copies the source's outline under `parent`, keeping each item's title, open or closed state and
    // destination (named destinations and GoTo actions resolved) on the copies of its pages; an item whose
    // page was not copied keeps its title without a destination. Call it after the pages were copied. Past
    // `maxItems` items (the engine passes XLimits::kPageWorkBudget) nothing is imported (TooLarge).
    enum class OutlineImport { Imported, NoOutline, TooLarge, Failed };
    OutlineImport ImportOutline(const PdfSource& source, int parent, uint64_t maxItems);
    // Whether the source has outline items.
    static bool HasOutline(const PdfSource& source);

    // Writes the document into `output` (through a dup of its descriptor), compressed, encrypted when the
    // options give a password; the pages keep their sources' resources. Does not commit. False (with a short
    // reason in `error`) when qpdf fails.
    bool Write(PlatformOutputFile* output, const PdfWriteOptions& options, std::string* error = nullptr);

private:
    std::unique_ptr<PdfAssemblerImpl> m_Impl;
};
