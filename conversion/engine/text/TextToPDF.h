#pragma once

// Text and rich-text files to PDF: the text road of the images-and-text-to-PDF jobs. Each file is read into
// styled text by its kind (TypeIdentifierOfFile, then DocumentKindFromUTI): RTF by the RTF reader, an RTFD
// folder by its "TXT.rtf", HTML by the HTML reader when the program has one (HtmlTextReading.h), plain text (and
// files of no known kind) by its byte-order mark, as UTF-8 when valid, else as Windows-1252. Word, OpenDocument and
// web archives by the office readers (OfficeDocuments.h); presentations, spreadsheets and drawings are refused:
// "unsupported document type" and the file name on standard error, no page. A file over XLimits::kMaxTextFileBytes fails with a message. The text is printed by
// the Pango printer (platform/textprint) on the paper within the margins.
//
// Every PDF is written through PlatformOutputFile (a temporary file beside the destination, renamed onto it only
// when complete): a failed job leaves an existing destination as it was. Per-file outputs claim their unique
// name ("a.pdf", "a 1.pdf", ...) with CreateUniqueFile, and the finished file replaces the claim. A merged PDF
// is assembled from each file's printout by the PDF assembler (pdfobjects/PdfAssembler.h); with a password in
// the write options every PDF the jobs hand out is encrypted (AES-256) with the permissions asked.

#include "pdfobjects/PdfAssembler.h"
#include "textprint/StyledText.h"
#include "xps/VellumaxConversionSettings.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The text attributes given to the whole text of plain-text inputs (and of rich text with attributesForRichText).
struct TextAttributes {
    std::string family = "Sans";
    double size = 12; // points
    bool bold = false;
    bool italic = false;
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// One input item ("FilePath").
struct TextToPDFItem {
    std::filesystem::path filePath;
};

// Progress status codes sent to progress.onPage: before each file, before and after the merged PDF is written.
enum TextToPDFStatus : long { TextToPDFStatusFile = 3, TextToPDFStatusWriting = 6, TextToPDFStatusWritten = 7 };

struct TextToPDFConversionOptions {
    std::vector<TextToPDFItem> sourceURLs;
    std::filesystem::path destinationURL; // output folder (one PDF per file) or output file (merged)
    ProgressCallbackInfo progress;
    int8_t saveAsSinglePDF = 0; // 1 = one merged PDF
    int8_t attributesForRichText = 0; // also apply textAttributes to rich-text inputs
    double pageWidth = 612, pageHeight = 792; // paper, points
    double leftMargin = 72, rightMargin = 72, topMargin = 72, bottomMargin = 72;
    uint64_t orientation = 0; // 1 landscape (pages come out wider than high), 0 portrait
    PdfWriteOptions documentAttributes; // how every PDF handed out is written (passwords, permissions)
    TextAttributes textAttributes;
    // Out: one line per refusal or failure of the run, as printed ("\"FILE\": REASON", EngineReport).
    std::vector<std::string> messages;
};

// The working record of the text jobs.
class XTextToPDFConverter {
public:
    XTextToPDFConverter() = default;
    explicit XTextToPDFConverter(const TextToPDFConversionOptions& options);

    std::vector<TextToPDFItem> items;
    std::filesystem::path destination;
    ProgressCallbackInfo progress;
    double pageWidth = 612, pageHeight = 792;
    double leftMargin = 72, rightMargin = 72, topMargin = 72, bottomMargin = 72;
    uint64_t orientation = 0;
    PdfWriteOptions writeOptions;
    TextAttributes textAttributes;
    bool attributesForRichText = false;
    bool merging = false; // set while a merged PDF is built: printed files keep every page
};

// Reads a text or rich-text file into styled text as the jobs do (the attributes applied as they would be).
// False, with one line on standard error naming the file, when it cannot be read or its kind is not supported.
bool ReadTextFileForPrinting(const XTextToPDFConverter& converter, const std::filesystem::path& file, StyledText* text);

// The PDF of one text file at `output` (replaced when complete). Without the merge flag every blank page is
// removed (the blank-page test of the to-PDF jobs, IsBlankPDFPage; when every page is blank the first is kept:
// a PDF needs one) and the file is written with the converter's write options; with it the printed pages go
// out as they are, unencrypted (the merged document they join is written with the options), the file private
// (0600).
bool PrintTextFileToPDF(
    XTextToPDFConverter* converter, const std::filesystem::path& file, const std::filesystem::path& output);

// The entry point: one merged PDF at destinationURL (saveAsSinglePDF) or one PDF per file in the folder
// destinationURL. Per file the result is the last file's (true for an empty list); merged it is the write's
// (false when no page was collected). Cancelling after a file stops with false; merged, nothing is written.
bool ConvertTextToPDF(TextToPDFConversionOptions* options);
