#pragma once

// HTML files to PDF through the HTML printer that the program owning the GUI application installs
// (platform/HtmlPdfPrinting.h; none installed: every HTML file fails with a message). One object prints one
// file (SaveAsPDF(url)) or a list: one PDF per file (SaveAsPDF()) or all files in one PDF
// (SaveAsTextToSinglePDF()).
//
// The printer loads and prints on the GUI thread while the calling thread waits on the condition lock; a call
// made on the GUI thread fails at once (waiting there would never end). Every file has kHtmlTimeoutSeconds
// for loading and printing together; past it the file fails and the next one is printed. Only the first
// answer for the current file's request counts.

#include "HtmlPdfPrinting.h"
#include "pdfobjects/PdfAssembler.h"
#include "xps/VellumaxConversionSettings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct TextToPDFConversionOptions;

class HTMLToPDF {
public:
    HTMLToPDF() = default;
    ~HTMLToPDF(); // forgets the destination and the printer
    HTMLToPDF(const HTMLToPDF&) = delete;
    HTMLToPDF& operator=(const HTMLToPDF&) = delete;

    // From a text job's record: the items, the destination, the paper, the margins and the orientation (not
    // the progress target, not the merge flag; the record has no write options); then initWebView.
    void Init(const TextToPDFConversionOptions& options);
    // No items and no destination; the paper, the margins, the orientation and the write options (none: the
    // defaults); then initWebView.
    void Init(double pageWidth, double pageHeight, double leftMargin, double rightMargin, double topMargin,
        double bottomMargin, uint64_t orientation, const std::optional<PdfWriteOptions>& documentAttributes);

    void SetProgressCallbackInfo(const ProgressCallbackInfo& progress);
    void SetTempDestinationURL(const std::filesystem::path& url);
    void SetSaveAsSinglePDF(uint8_t saveAsSinglePDF);

    // The PDF of one HTML file at the temporary destination. Per file (merge flag clear) it is written with
    // the write options and replaces what is there (a name the caller claimed); merged, without them.
    bool SaveAsPDF(const std::filesystem::path& url);
    // One PDF per item in the destination folder ("NAME.pdf", or "NAME n.pdf" when taken), in order while
    // each file succeeds; true for an empty list.
    bool SaveAsPDF();
    // All items into one PDF at the destination, in order while each file succeeds: the pages collected
    // before a failed file are still written, and the result is then false; nothing collected: no file, false.
    bool SaveAsTextToSinglePDF();

    // The printer's answers for request `requestId` (the web view's delegate messages): a printed file at
    // `printed`, or a load or print that failed. Only the current request's first answer counts.
    void webViewDidFinishLoad(uint64_t requestId, const std::filesystem::path& printed);
    void webViewDidFailLoad(uint64_t requestId, const std::string& message);

    // Whether a printer is installed (the web view exists).
    bool initWebView();
    // Hands the current request for `url` to the printer and delivers its answer to the delegate messages.
    void webViewLoadRequestOnMainThread(const std::filesystem::path& url);

    // The condition lock of one SaveAsPDF(url): made with condition 0, set to 1 by the current request's first
    // answer, waited for, released.
    void initConditionalLock();
    void lockWhenCondition();
    void unlockWithCondition(uint64_t requestId);
    void releaseLock();

    // The source items, for Init's callers (the text job's record holds them as paths).
    std::vector<std::filesystem::path> m_SourceURLs;
    std::filesystem::path m_DestinationURL; // output folder, or output file when merging
    ProgressCallbackInfo m_ProgressCallback;
    double m_CustomPageWidth = 0;
    double m_CustomPageHeight = 0;
    double m_LeftMargin = 0;
    double m_RightMargin = 0;
    double m_TopMargin = 0;
    double m_BottomMargin = 0;
    uint64_t m_Orientation = 0;
    std::optional<PdfWriteOptions> m_PDFDocumentAttributes;
    bool webView = false; // a printer is installed
    std::filesystem::path m_TempDestinationURL; // where the current file's PDF goes
    char m_IsSaveAsPDF = 0; // result of the current file
    uint8_t m_IsSaveAsSinglePDF = 0;

private:
    void SendStatus(long status) const;

    std::filesystem::path m_PrintURL; // the current file's print location
    uint64_t m_CurrentRequest = 0;
    std::mutex condLock;
    std::condition_variable m_Condition;
    int m_LockCondition = 0;
};

// A file is HTML when its type identifier gives document kind 3, or when its extension is one of "html",
// "HTML", "htm", "HTM", "svg", "asp", "aspx", "jsp", "xhtml".
bool IsHTMLFile(const std::filesystem::path& url);

#ifdef VELLUMAX_TEST_HOOKS
// Makes every HTML file's time `timeout` in place of kHtmlTimeoutSeconds; zero (the default) switches it off.
void SetHtmlTimeoutForTesting(std::chrono::milliseconds timeout);
#endif
