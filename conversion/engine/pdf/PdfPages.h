#pragma once

// PDF pages to images: the page loop of ConvertPDFToImage, one page job per page, the multi-page TIFF
// writer, and the blank-page test of the to-PDF jobs. Pages are rendered by poppler (platform/pdfrender)
// into cairo's ARGB32 and encoded by the savers.

#include "PdfOpenStatus.h"
#include "PlatformTIFF.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class PdfRenderDocument;
class PlatformKeptBlocks;
class XImageConverter;
struct ImageConversion;
struct ImageResizeOptions;

// The pixel size of one page. Sizes are computed in double from any resolution and resize option, so
// that no product of outside numbers overflows before it is checked.
struct PdfPageResize {
    double width = 0; // the resize target, in `unit` (converted by ConvertPDFResizeUnits)
    double height = 0;
    int32_t unit = 0; // ResizeUnit: 1 percent, 2 pixels, 4 cm, 5 mm, 6 points, other inches
};

// Step 1 of the page loop: a target in centimetres, millimetres or inches becomes points; pixels, points
// and percent stay as they are (percent is of the page's own size, applied by PdfPagePixelSize).
PdfPageResize ConvertPDFResizeUnits(const PdfPageResize& resize);

// Step 4: a missing resolution takes the other one, both missing are 72 dpi; the scale in pixels per point
// is the larger one / 72. Writes the resolutions back.
double PdfPageScale(double* resolutionX, double* resolutionY);

enum class PdfPageSizeResult { Render, Skip, Fail };
struct PdfPagePixels {
    PdfPageSizeResult result = PdfPageSizeResult::Fail;
    int32_t width = 0; // pixels, nearbyint (ties to even) of scale x the box
    int32_t height = 0;
    double scale = 0; // pixels per point
};

// Steps 6 and 7 for a page whose box (crop box with /Rotate applied) is W x H points: Skip for a box of no
// width or height; Fail for a size below 1 pixel, above cairo's largest side or above the largest image, or
// not finite; else the size and the scale it is rendered at. `resize` is null when not resizing.
PdfPagePixels PdfPagePixelSize(double boxWidth, double boxHeight, double scale, const PdfPageResize* resize);

// True when page n (1-based) holds fewer than 6 UTF-16 units of text and renders as pure white at half
// size; false when it holds more text, has no such page, or its half-size bitmap cannot be made (a zero
// size among them).
bool IsBlankPDFPage(const PdfRenderDocument& document, int n);

// A multi-page TIFF written through libtiff on a copy (dup) of a descriptor, which libtiff closes; the
// caller's descriptor stays open. libtiff's messages go to this handle's own handlers (the process-wide ones
// are never touched) and are counted as failures.
class PdfPagesTiff {
public:
    static std::unique_ptr<PdfPagesTiff> Open(int fd);
    ~PdfPagesTiff();
    PdfPagesTiff(const PdfPagesTiff&) = delete;
    PdfPagesTiff& operator=(const PdfPagesTiff&) = delete;

    TIFF* Handle() const { return m_Tiff; }
    // Flushes and closes: false when the flush failed or libtiff reported an error at any time.
    bool Close();
    int errors = 0; // errors libtiff reported through this handle
    std::string lastError; // libtiff's words for the last of them
    int pages = 0; // directories written

private:
    PdfPagesTiff() = default;
    TIFF* m_Tiff = nullptr;
    TIFFOpenOptions* m_Options = nullptr;
};

// Writes one page as one TIFF directory from `row` (row y of the page, top to bottom, each asked for once; null
// fails the page): colour model 2 CMYK (4 samples a pixel, photometric 5), 1 RGB from cairo's premultiplied
// ARGB32 words (4 bytes a pixel) converted to 3 samples (4 with `alpha`, alpha last, un-premultiplied: f = 65280 /
// alpha, colour = colour x f >> 8), 0 gray (1 sample, photometric 1), any other 4 samples photometric 2; 8 bits,
// LZW, the resolutions in dots per inch, new subfile type 2 and page number (index, count); with `alpha` (RGB only)
// ExtraSamples 2, as the colours are un-premultiplied. False when a scanline or the directory cannot be written.
bool WriteTIFFPageRows(TIFF* tiff, int32_t width, int32_t height, const std::function<const uint8_t*(int32_t)>& row,
    int32_t colorModel, double resolutionX, double resolutionY, int32_t index, int32_t count, bool alpha);
// The same from whole rows lying one after another in `pixels` (4 bytes a pixel, 1 for gray).
bool WriteTIFFPage(TIFF* tiff, int32_t width, int32_t height, uint8_t* pixels, int32_t colorModel, double resolutionX,
    double resolutionY, int32_t index, int32_t count, bool alpha);

// Entry of the job (ConvertPDFToImage's steps 1 to 4): opens sourceURL, asks for the password only when the
// document does not open without one, copies the record into a converter and runs the page loop. False for
// a null record, a missing source or destination, a document that cannot be opened or unlocked, or any page
// that failed; never throws.
bool ConvertPDFToImage(ImageConversion* conversion);
// The same with the two resolutions given apart (the record holds one for both): for tools and tests.
bool ConvertPDFToImageAt(ImageConversion* conversion, double resolutionX, double resolutionY);

// Opens the PDF at `url` into the converter (pdfDocument, sourceURL). A document that needs a password opens
// locked (status Locked). False when it cannot be opened at all (damaged, not a regular file, missing), with
// poppler's words in `why` (when given).
bool OpenPDFSource(XImageConverter* converter, const std::filesystem::path& url, PdfOpenStatus* status = nullptr,
    std::string* why = nullptr);
// OpenPDFSource, then UnlockPDF for a locked document; a refusal is reported (EngineReport): not a PDF (with
// poppler's words), locked without a password, or a refused password. True when the document is open.
bool OpenPDFSourceOrSay(XImageConverter* converter, const std::filesystem::path& url);
// Unlocks the converter's document with its stored password. False without a document or a password, or
// when the password is refused.
bool UnlockPDF(XImageConverter* converter);
// True when the document needs a password and the stored one (or none) does not open it. Used by nothing.
bool UnlockPDFRefused(const XImageConverter* converter);

// What failed in a page loop: the pages that failed (a page stopped by a cancel is not counted) and the first
// line printed for a failure, of a page or of the job as a whole. Filled from the page workers.
struct PdfPageFailures {
    std::atomic<int64_t> failedPageCount{0};
    std::mutex lock;
    std::string reason; // guarded by `lock`
    void Note(const std::string& line);
};

// The page loop over the converter's document; returns `succeeded`. Every page of the range is tried: a
// failed page leaves no file, prints one line naming its output number and the reason, and makes the result
// false; only cancellation, asked before each page, ends the loop early. A page whose images would decode to
// more than PdfPageImageByteLimit() (the images its resources and their forms list, each once, at four bytes a
// pixel) fails so before it is rendered. `failures`, when given, receives the failed pages and the first
// failure line. With useWorkerThreads the calling thread draws the pages in order and the other workers convert
// and write them, at most one page on the way per worker: each worker beyond the first adds one page surface.
bool ConvertPDFPages(XImageConverter* converter, bool resize, const ImageResizeOptions& resizeOptions,
    PdfPageFailures* failures = nullptr);

// One page job, with the parameters captured when it was queued.
struct PdfPageJob {
    XImageConverter* converter = nullptr;
    const PdfRenderDocument* document = nullptr; // the converter's
    int64_t page = 0; // in the PDF, 1-based
    int64_t outputNumber = 0; // in names and progress
    const PdfPageResize* resize = nullptr; // converted units; null when not resizing
    PdfPagesTiff* tiff = nullptr; // the open multi-page TIFF, or none
    int64_t index = 0; // in the range, 0-based
    int64_t count = 0; // pages in the range
    double scale = 1; // pixels per point
    std::filesystem::path output;
    PdfPageFailures* failures = nullptr; // where a failed page is noted, or nowhere
    PlatformKeptBlocks* surfaces = nullptr; // page surfaces kept between pages, or none (each page makes its own)
};

// Renders and saves one page; a failure clears the converter's `succeeded`. Returns whether the page was
// written (a skipped page of no size counts as not written, without failure).
bool ConvertPDFPage(const PdfPageJob& job);

#ifdef VELLUMAX_TEST_HOOKS
// Forces the number of page workers used when useWorkerThreads is set (0 switches the hook off: the
// processor count decides).
void SetPdfPageWorkersForTesting(int workers);
#endif

// The AppKit road (used by nothing). OpenPDFImageRep reads a regular file's bytes (at most the largest part)
// into the converter's pdfImageRep and sets sourceURL; true when there are bytes. ConvertPDFImageRepPages
// renders every page of those bytes at twice its size in points (the image of twice the page's size) and
// saves each with SaveImageFile as "FOLDER/NAME-%03d.EXT" (the destination folder, the source's name without
// its extension, the page number from 1, the extension of imageType); a locked document needs the
// converter's password. The result is the last page's; the converter's image and destination are restored.
bool OpenPDFImageRep(XImageConverter* converter, const std::filesystem::path& url);
bool ConvertPDFImageRepPages(XImageConverter* converter);
