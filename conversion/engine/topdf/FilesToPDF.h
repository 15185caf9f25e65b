#pragma once

// Mixed files to PDF: images (through the image road), text and rich text (the text road), PDF files (their
// pages copied) and HTML files (the HTML printer), either one PDF per input file in a folder or one merged
// PDF with an outline entry per file. Progress status codes: 3 before each item, 6 before the merged PDF is
// written, 7 after.
//
// Every file is written through PlatformOutputFile (conversion/engine/PdfOutput.h): per file into a name
// claimed in the folder ("NAME.pdf", "NAME 1.pdf", ...; nothing there is ever replaced), merged onto the
// destination file only when complete. Text and HTML printed on the way go to private (0600) temporary files
// that are removed afterwards.

#include "engine/text/TextToPDF.h"
#include "engine/topdf/PDFSourceItem.h"
#include "pdfobjects/PdfAssembler.h"
#include "xps/VellumaxConversionSettings.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct FilesToPDFConversionOptions {
    std::vector<PDFSourceItem> sourceItems; // "FileType" 1 image, 2 text, 3 PDF, 4 HTML; others are skipped
    std::filesystem::path destinationURL; // output folder (per file) or output file (merged)
    ProgressCallbackInfo progress; // onPage receives the status codes
    uint8_t saveAsSinglePDF = 0; // 1: one merged PDF
    uint8_t attributesForRichText = 0; // text files: textAttributes also for rich text
    uint8_t addOutline = 0; // merged: one outline entry per input file
    double pageWidth = 612; // points: page or paper size and margins, for images, text and HTML
    double pageHeight = 792;
    double leftMargin = 72;
    double rightMargin = 72;
    double topMargin = 72;
    double bottomMargin = 72;
    uint64_t orientation = 0; // 1 landscape
    double imageQuality = 0; // images, as in the image road
    int32_t imageFormat = 0;
    int32_t colourMode = 0;
    int32_t pageSizeMode = 0;
    int64_t maxResolution = 0;
    int64_t scalePercent = 100;
    uint8_t fixedWidth = 0;
    uint8_t fixedHeight = 0;
    PdfWriteOptions pdfWriteOptions; // for every PDF written (merged: the merged file only)
    TextAttributes textAttributes; // text files
    // Out: one line per refusal or failure of the run, as printed ("\"FILE\": REASON", EngineReport).
    std::vector<std::string> messages;
};

// False for a null record or no destination; else the merged or per-file variant by saveAsSinglePDF.
//
// Per file: each item's PDF in the destination folder; the result is the last handled item's (true for an
// empty list; an item of another "FileType", or a PDF file that does not exist, leaves it as it was). A PDF
// item is rewritten with its pages turned by "Angle" (a multiple of 90 of at most 270 in magnitude; any other
// angle is ignored) and its own outline kept; a PDF that stays locked, forbids printing or has no pages is
// copied byte for byte.
//
// Merged: the pages of every item, in order, into the destination file (an existing regular file replaced),
// written only when not cancelled and pages were collected, without object streams; the result is the write's. Locked PDFs and PDFs
// that forbid printing are skipped; the blank pages of printed text and HTML are dropped. With addOutline each
// item that gave pages has a top-level entry (its file name without the extension) on its first page, a PDF's
// own outline below it; an outline of more items than the page work budget is left out, with one line on
// standard error.
//
// Cancelling (progress.isConversionCancelled after an item) stops with false; merged, nothing is written.
// Never throws.
bool ConvertFilesToPDF(FilesToPDFConversionOptions* options);

// The same job for programs that merge or rewrite PDF files only: PDF items are handled as above, and an item
// of any other kind is refused with one line ("only PDF files are converted here"). It links none of the image,
// text and HTML code, nor the libraries they draw with.
bool ConvertPDFFilesToPDF(FilesToPDFConversionOptions* options);
