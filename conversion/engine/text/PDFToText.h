#pragma once

// PDF to text: the text of a PDF's pages, read by poppler with its styling, written as plain text (UTF-8 or
// UTF-16LE), RTF, RTFD, Office Open XML or OpenDocument text, as one file for the chosen pages or one file per
// page. Where poppler's text joins two characters of a line that a wide gap parts on the page (a heading and its
// page number far to the right), a space goes between them in plain text and a tab in the styled kinds
// (PdfRenderDocument::PageTextWithGaps). Every file goes through PlatformOutputFile into a name claimed in the destination folder, so a failed
// write leaves nothing behind and never replaces what was there.

#include "xps/VellumaxConversionSettings.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PdfRenderDocument;

// Output kinds (documentType); any other value writes nothing.
enum PDFToTextDocumentType : int32_t {
    PDFToTextPlainUTF8 = 1, // UTF-8 without a byte-order mark
    PDFToTextPlainUTF16 = 2, // UTF-16LE after FF FE
    PDFToTextRTF = 3,
    PDFToTextRTFD = 4, // a folder holding "TXT.rtf"
    PDFToTextWord = 5, // .doc, through LibreOffice (WordDocWriter.h); without soffice the job fails before any page
    PDFToTextOfficeOpenXML = 6,
    PDFToTextOpenDocument = 7,
};

// The settings of one PDF-to-text job, filled by the caller. Paths stand for file URLs.
struct PDFToTextConversionOptions {
    std::filesystem::path sourceURL; // the PDF
    std::filesystem::path destinationURL; // the output folder
    std::optional<std::string> baseName; // nil: the PDF's file name without its extension
    std::optional<std::string> extension; // of the output files; nil: none
    std::optional<std::string> password; // unlocks an encrypted PDF
    int32_t documentType = PDFToTextPlainUTF8;
    int64_t onePerPage = 0; // non-zero: one file per page
    int64_t startPage = 0; // 1-based, inclusive
    int64_t endPage = 0;
    int32_t pageRangeKind = 0; // 1 one page, 2 a range, anything else all pages
    int64_t reserved = 0; // read by nothing
    // Page progress and cancellation: asked before each page.
    ProgressCallbackInfo progress;
    // Out: one line per refusal or failure of the run, as printed ("\"FILE\": REASON", EngineReport).
    std::vector<std::string> messages;
};

// The job's working record: the options and the opened document, released when the record ends.
class XPDFToTextConverter {
public:
    // Opens the PDF; a locked one is unlocked with the password when there is one (a document that stays
    // locked gives no text). Throws XError(XErrorCodes::kPDFToTextOpen) when the PDF cannot be opened.
    explicit XPDFToTextConverter(const PDFToTextConversionOptions& options);
    ~XPDFToTextConverter();
    XPDFToTextConverter(const XPDFToTextConverter&) = delete;
    XPDFToTextConverter& operator=(const XPDFToTextConverter&) = delete;

    // Runs the job: true when text was found and every file it made was written in full (an output kind that
    // writes nothing is true when text was found).
    bool Run();

    PDFToTextConversionOptions options;
    std::unique_ptr<PdfRenderDocument> document;
};

// Releases a record's opened document, as the converter's destructor does, for another record that holds one
// the same way. Nothing in the system calls it.
void ReleasePDFToTextDocument(std::unique_ptr<PdfRenderDocument>& document);

// The entry: false for a null record or a PDF that cannot be opened; else the job's result. Never throws.
bool ConvertPDFToText(PDFToTextConversionOptions* options);

// The rules the job runs by, for tests and tools ------------------------------------------------------------

// Whether a page's text counts: more than 19 UTF-16 units, or something left when the fixed trim set (white
// space, line ends and U+FFFC; never the locale's) is trimmed from both ends.
bool PDFPageTextCounts(std::string_view text);

// The per-page output name: `base` + "-" + the page number zero-padded to the digits of `pageCount`
// ("report-07" for page 7 of 12), built as text.
std::string PDFToTextPageName(const std::string& base, int64_t page, int64_t pageCount);

// The UTF-16LE bytes of UTF-8 text, after FF FE; damaged UTF-8 becomes U+FFFD.
std::string UTF16LEWithByteOrderMark(std::string_view text);
