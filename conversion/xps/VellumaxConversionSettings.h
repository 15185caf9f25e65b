#pragma once

// The records that cross from the application into the XPS converters, the page-range rule the drivers
// share, progress reporting, the outline export and the conversion entry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class XPSDocument;
struct XProgressInfo;

// Receives page progress: the 1-based page number, on the converter's thread (the application marshals it to
// its window thread). The engine's image jobs also ask isConversionCancelled, possibly from worker threads. An
// empty onPage reports nothing; an empty isConversionCancelled never cancels.
struct ProgressCallbackInfo {
    std::function<void(long page)> onPage;
    std::function<bool()> isConversionCancelled;
};

enum ConversionOutputKind : int32_t {
    ConversionOutputPDF = 0,
    ConversionOutputNone = 1,
    ConversionOutputTextUTF8 = 2,
    ConversionOutputTextUTF16 = 3,
    ConversionOutputImagesJPEG = 4,
    ConversionOutputImagesJPEG2000 = 5,
    ConversionOutputImagesPNG = 6,
    ConversionOutputImagesTIFF = 7,
    ConversionOutputImagesBMP = 8,
};

enum PageRangeKind : int32_t {
    PageRangeAll = 0,
    PageRangeOne = 1, // startPage
    PageRangeSpan = 2, // startPage to endPage
};

// Filled by the application for one document; the drivers write the range they used back into startPage and
// endPage, the number of pages that failed into failedPageCount, and why into failureReason.
struct VellumaxConversionSettings {
    XProgressInfo* progress = nullptr; // may be null
    int32_t outputKind = ConversionOutputPDF;
    int32_t pdfImageCompression = 0; // PDFImageCompression
    int64_t startPage = 1; // 1-based
    int64_t endPage = 1; // inclusive
    // Pages of the range that failed part-way and were kept as far as they were drawn (the rest of the
    // document converted); 0 on success and when the document failed as a whole.
    int64_t failedPageCount = 0;
    // Out: one line saying why the document, or its first failed page, could not be converted ("the
    // conversion was cancelled" after a cancel); empty when it was converted without failure.
    std::string failureReason;
    int32_t extractOption = 0;
    int32_t pageRangeKind = PageRangeAll;
    int32_t reserved = 0;
    double quality = static_cast<double>(0.8f);
    double resolution = 96; // dpi
    std::filesystem::path sourceURL; // the XPS document
    std::filesystem::path destinationURL; // output file, or folder for extracted images
    bool useCoreGraphics = false;
};

// The 1-based pages a driver converts.
struct XPSPageRange {
    int64_t first = 1;
    int64_t last = 0;
};

// The shared range rule over `pageCount` pages, written back into the settings (when given).
XPSPageRange ResolvePageRange(VellumaxConversionSettings* settings, int64_t pageCount);

// Sends pageIndex + 1 to the document's progress callback, when there is one.
void ReportPageProgress(XPSDocument* document, int64_t pageIndex);

// One outline entry as exported: the five keys of the dictionary form.
struct OutlineExportEntry {
    int64_t outlinePageNumber = 0; // "OutlinePageNumber"
    std::string outlineTitle; // "OutlineTitle"
    double outlineLeftPosition = 0; // "OutlineLeftPosition"
    double outlineTopPosition = 0; // "OutlineTopPosition"
    bool hasSubOutlines = false; // whether "OutlineSubOutlines" is present
    std::vector<OutlineExportEntry> outlineSubOutlines; // "OutlineSubOutlines"
};

// The document's outline, each level in reverse order; items without a destination or title are left out
// with their children.
void ExportOutlineAsDictionaries(XPSDocument* document, std::vector<OutlineExportEntry>* array);

// Converts one XPS document as the settings say. False when the document cannot be opened, has no page, its
// first page cannot be loaded, the driver reports a failure (message on standard error, the same line in
// failureReason), or the conversion was cancelled (nothing is committed then). With failedPageCount above 0
// the output was written and holds every page but those.
bool ConvertXPSDocument(VellumaxConversionSettings* settings, std::vector<OutlineExportEntry>* outlineArray);

// Pages to JPEG files: the first 24 pages of the document at `url`, at resolution 96 and scale 1, written into
// `folderURL` (ConvertPagesToJPEG). False when the document does not open (nothing written) or a page failed
// (the other pages written).
bool ConvertXPSFileToJPEGs(const std::filesystem::path& url, const std::filesystem::path& folderURL);
