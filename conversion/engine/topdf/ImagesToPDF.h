#pragma once

// Image files to PDF: every image of every file (every representation of a multi-image file) becomes one page,
// made through the engine's image pipeline (resized, encoded in the chosen format) and embedded by the PDF
// assembler. One PDF per input file in a folder, or one merged PDF. Progress status codes: 3 before each file,
// 6 before the merged PDF is written, 7 after.

#include "engine/images/XImageConverter.h"
#include "engine/topdf/PDFSourceItem.h"
#include "pdfobjects/PdfAssembler.h"
#include "xps/VellumaxConversionSettings.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ImagesToPDFConversionOptions {
    uint8_t saveAsSinglePDF = 0; // 1: all images into one PDF at destinationURL (a file); 0: one PDF per file
    uint8_t fixedWidth = 0; // page boxes: do not widen the media box
    uint8_t fixedHeight = 0; // page boxes: do not heighten the media box
    double imageQuality = 0; // lossy quality 0..1 of the page images
    int32_t imageFormat = 0; // ImageFormatTag of the page images
    int32_t colourMode = 0; // the converter's colorModel
    int32_t pageSizeMode = 0; // 0 the image's own size; 1 the page size, limit by the size on the page; other:
        // the page size, limit by the image's own resolution
    int64_t maxResolution = 0; // dpi above which page images are scaled down; 0 or less: no limit
    double pageWidth = 0; // points, portrait
    double pageHeight = 0;
    double leftMargin = 0;
    double rightMargin = 0;
    double topMargin = 0;
    double bottomMargin = 0;
    int64_t orientation = 0; // 1 landscape (width and height swapped)
    int64_t scalePercent = 100; // scale of every page image when no resolution limit applies
    std::vector<PDFSourceItem> sourceItems;
    std::filesystem::path destinationURL; // output file (merged) or folder (per file)
    ProgressCallbackInfo progress; // onPage receives the status codes
    PdfWriteOptions pdfWriteOptions;
    // Out: one line per refusal or failure of the run, as printed ("\"FILE\": REASON", EngineReport).
    std::vector<std::string> messages;
};

// The working record of the image-to-PDF job: an image converter of format tag 8 with a copy of the record's
// fields, the document being filled, the insertion index, the page-added flag and the current item's rotation.
class XImagesToPDFConverter : public XImageConverter {
public:
    XImagesToPDFConverter() { imageType = 8; }
    explicit XImagesToPDFConverter(const ImagesToPDFConversionOptions& record);

    ImagesToPDFConversionOptions options; // the record's fields (sourceItems and destinationURL included)
    PdfAssembler* document = nullptr;
    int64_t insertionIndex = 0;
    bool pageAdded = false;
    int64_t itemRotation = 0; // degrees, the current item's "Angle" (kept for an item without one)
};

// Adds the pages made from the image file `url` to `document` at `*index` (increased by the pages added),
// turned by `angle` (degrees, used when its magnitude is at most 270, else 0; none keeps the rotation of the
// item before). True when at least one page was added.
bool AddImageFileToPDF(XImagesToPDFConverter* converter, const std::filesystem::path& url, PdfAssembler* document,
    int64_t* index, std::optional<double> angle);

// The two variants: one PDF per input file in the destination folder ("NAME.pdf", never replacing a file), the
// result that of the last file (true for an empty list); or all files into the destination file, written only
// when not cancelled and pages were made, the result the write's (the last file's without pages).
bool ConvertImagesToPDFPerFile(XImagesToPDFConverter* converter);
bool ConvertImagesToPDFMerged(XImagesToPDFConverter* converter);

// The entry point: false for a null record; the merged or per-file variant by saveAsSinglePDF. Never throws.
bool ConvertImagesToPDF(ImagesToPDFConversionOptions* options);
