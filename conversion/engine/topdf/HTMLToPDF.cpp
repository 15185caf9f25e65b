/*
 * Drives one HTMLToPDF object through the printing of each HTML file. SaveAsPDF(url) numbers a new
 * request, arms the condition lock and hands the file to the installed printer. It then blocks
 * until the first answer for that request, finished or failed, sets the condition. The finished
 * answer reopens the printer's temporary output, reassembles its pages and writes them to
 * m_TempDestinationURL, leaving the result in m_IsSaveAsPDF. The list entry points loop over
 * m_SourceURLs, writing either one claimed file per item or all pages into one document at
 * m_DestinationURL, bracketed by status 6 and 7.
 */
#include "engine/topdf/HTMLToPDF.h"

#include "KVLUtil.h"
#include "PlatformOutputFile.h"
#include "XLimits.h"
#include "engine/EngineReport.h"
#include "engine/images/ImageConversion.h"
#include "engine/text/TextToPDF.h"
#include "engine/topdf/PdfOutput.h"
#include "filetypes/TypeIdentifierOfFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Read on every request, so a test can change it between files.
std::atomic<int64_t> gTimeoutForTesting{0}; // milliseconds; 0 = off

// For example, a test setting of 250 gives each file 250 ms; zero or a negative value falls back
// to kHtmlTimeoutSeconds.
std::chrono::milliseconds HtmlTimeout()
{
    const int64_t forTesting = gTimeoutForTesting.load();
    if (forTesting > 0) {
        return std::chrono::milliseconds(forTesting);
    }
    return std::chrono::seconds(XLimits::kHtmlTimeoutSeconds);
}

void RemoveFile(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

HTMLToPDF::~HTMLToPDF()
{
    m_DestinationURL.clear();
    webView = false;
}

// m_SourceURLs is rebuilt rather than extended, so a second Init does not append to the first
// list.
void HTMLToPDF::Init(const TextToPDFConversionOptions& options)
{
    m_SourceURLs.clear();
    for (const TextToPDFItem& item : options.sourceURLs) {
        m_SourceURLs.push_back(item.filePath);
    }
    m_DestinationURL = options.destinationURL;
    m_CustomPageWidth = options.pageWidth;
    m_CustomPageHeight = options.pageHeight;
    m_LeftMargin = options.leftMargin;
    m_RightMargin = options.rightMargin;
    m_TopMargin = options.topMargin;
    m_BottomMargin = options.bottomMargin;
    m_Orientation = options.orientation;
    m_PDFDocumentAttributes = options.documentAttributes;
    initWebView();
}

// The items and the destination are cleared, so this form serves single-file printing through
// SetTempDestinationURL and SaveAsPDF(url).
void HTMLToPDF::Init(double pageWidth, double pageHeight, double leftMargin, double rightMargin, double topMargin,
    double bottomMargin, uint64_t orientation, const std::optional<PdfWriteOptions>& documentAttributes)
{
    m_SourceURLs.clear();
    m_DestinationURL.clear();
    m_CustomPageWidth = pageWidth;
    m_CustomPageHeight = pageHeight;
    m_LeftMargin = leftMargin;
    m_RightMargin = rightMargin;
    m_TopMargin = topMargin;
    m_BottomMargin = bottomMargin;
    m_Orientation = orientation;
    m_PDFDocumentAttributes = documentAttributes;
    initWebView();
}

void HTMLToPDF::SetProgressCallbackInfo(const ProgressCallbackInfo& progress)
{
    m_ProgressCallback = progress;
}

void HTMLToPDF::SetTempDestinationURL(const fs::path& url)
{
    m_TempDestinationURL = url;
}

void HTMLToPDF::SetSaveAsSinglePDF(uint8_t saveAsSinglePDF)
{
    m_IsSaveAsSinglePDF = saveAsSinglePDF;
}

// The result is cached in webView; SaveAsPDF(url) asks again whenever it is false.
bool HTMLToPDF::initWebView()
{
    webView = HasHtmlPdfPrinter();
    return webView;
}

void HTMLToPDF::SendStatus(long status) const
{
    if (m_ProgressCallback.onPage) {
        m_ProgressCallback.onPage(status);
    }
}

// Resets the condition to 0 before each request, so the previous file's 1 cannot end the new wait.
void HTMLToPDF::initConditionalLock()
{
    std::lock_guard lock(condLock);
    m_LockCondition = 0;
}

void HTMLToPDF::lockWhenCondition()
{
    std::unique_lock lock(condLock);
    // The predicate covers spurious wakeups and also an answer that came before the wait began;
    // answers are delivered inside SaveAsPDF before it reaches this call.
    m_Condition.wait(lock, [this] { return m_LockCondition == 1; });
}

void HTMLToPDF::unlockWithCondition(uint64_t requestId)
{
    std::lock_guard lock(condLock);
    // For example, a late answer for request 5 arriving while request 6 is current leaves 6
    // waiting.
    if (requestId != m_CurrentRequest || m_LockCondition == 1) {
        return; // an earlier request's answer, or a second answer: neither ends the current wait
    }
    m_LockCondition = 1;
    m_Condition.notify_all();
}

void HTMLToPDF::releaseLock()
{
    std::lock_guard lock(condLock);
    m_LockCondition = 0;
}

namespace {

// The line EngineReport makes for `file`, for a message handed on before it is reported.
std::string FileLine(const fs::path& file, std::string_view reason)
{
    // Needed because webViewDidFailLoad reports with an empty file and passes the whole line as
    // its message.
    std::string line(1, '"');
    line.append(file.native());
    line.append("\": ");
    line.append(reason);
    return line;
}

} // namespace

void HTMLToPDF::webViewLoadRequestOnMainThread(const fs::path& url)
{
    // The id is captured before printing, so both answers are tagged with the request this call
    // belongs to.
    const uint64_t requestId = m_CurrentRequest;
    HtmlPdfPrintRequest request;
    // The printer loads a file URL, which a relative path cannot make.
    std::error_code error;
    const fs::path absolute = fs::absolute(url, error);
    // If the absolute path cannot be made, the path is passed on as given.
    request.file = error ? url : absolute;
    request.output = m_PrintURL;
    request.pageWidth = m_CustomPageWidth;
    request.pageHeight = m_CustomPageHeight;
    request.leftMargin = m_LeftMargin;
    request.rightMargin = m_RightMargin;
    request.topMargin = m_TopMargin;
    request.bottomMargin = m_BottomMargin;
    // Only orientation 1 means landscape; every other value prints portrait.
    request.landscape = m_Orientation == 1;
    request.timeout = HtmlTimeout();
    // The printer hops to the GUI thread itself and answers when the file is printed, failed or out of time.
    std::string message;
    // The answer is given on the calling thread once this call returns, so the condition is set
    // before SaveAsPDF starts waiting.
    if (PrintHtmlToPdf(request, message)) {
        webViewDidFinishLoad(requestId, m_PrintURL);
    } else {
        webViewDidFailLoad(requestId, FileLine(url, message));
    }
}

void HTMLToPDF::webViewDidFinishLoad(uint64_t requestId, const fs::path& printed)
{
    // A stale answer writes nothing and removes nothing.
    if (requestId != m_CurrentRequest) {
        return;
    }
    std::error_code error;
    bool written = false;
    // A print that left no regular file gives false with no message from here.
    if (fs::is_regular_file(printed, error)) {
        PdfOpenStatus status = PdfOpenStatus::Failed;
        const std::shared_ptr<PdfSource> source = OpenSource(printed, std::string(), &status);
        PdfAssembler document;
        if (source && document.AppendPages(*source)) {
            // Merged, the file is only a step on the way: written without the options.
            const PdfWriteOptions options =
                m_IsSaveAsSinglePDF || !m_PDFDocumentAttributes ? PdfWriteOptions() : *m_PDFDocumentAttributes;
            written = WritePDFDocument(&document, m_TempDestinationURL, options);
        } else {
            EngineReport(m_TempDestinationURL, "the printed page could not be read");
        }
    }
    // The printer's file is removed whether or not it was copied; SaveAsPDF removes the same path
    // again afterwards.
    RemoveFile(printed);
    // The result is stored before the condition is set, so the waiting thread reads the final
    // value.
    m_IsSaveAsPDF = written ? 1 : 0;
    unlockWithCondition(requestId);
}

void HTMLToPDF::webViewDidFailLoad(uint64_t requestId, const std::string& message)
{
    if (requestId != m_CurrentRequest) {
        return;
    }
    m_IsSaveAsPDF = 0;
    EngineReport({}, message);
    unlockWithCondition(requestId);
}

bool HTMLToPDF::SaveAsPDF(const fs::path& url)
{
    // The counter is shared by every object, so ids keep increasing across printers in one
    // process.
    static std::atomic<uint64_t> nextRequest{0};
    // The result is reset first, so every path that ends without a finished answer reports false.
    m_IsSaveAsPDF = 0;
    {
        std::lock_guard lock(condLock);
        m_CurrentRequest = ++nextRequest;
    }
    initConditionalLock();
    // The printer writes to this file, not to the destination; webViewDidFinishLoad copies its
    // pages on.
    m_PrintURL = NewPrivateTemporaryPDF();
    if (m_PrintURL.empty()) {
        EngineReport(url, "no temporary file could be made for printing");
        // This return comes before any request is sent, so there is nothing to wait for.
        return false;
    }
    // With no printer, the failure is answered at once for the current request, so the wait below
    // ends immediately.
    if (!webView && !initWebView()) {
        webViewDidFailLoad(m_CurrentRequest, FileLine(url, "no HTML printer is available"));
    } else {
        webViewLoadRequestOnMainThread(url);
    }
    // Both branches above have answered by this point, so the wait returns as soon as the lock is
    // taken.
    lockWhenCondition();
    releaseLock();
    RemoveFile(m_PrintURL);
    m_PrintURL.clear();
    return m_IsSaveAsPDF != 0;
}

bool HTMLToPDF::SaveAsPDF()
{
    // Held for the whole loop over the items.
    PlatformInputFiles inputs(m_SourceURLs);
    bool result = true;
    for (const fs::path& item : m_SourceURLs) {
        if (!result) {
            break;
        }
        // Each item claims a fresh name in the folder; an empty claim stops the list with false.
        const fs::path claimed = ClaimPDFOutput(m_DestinationURL, item);
        if (claimed.empty()) {
            result = false;
            break;
        }
        SetTempDestinationURL(claimed);
        SendStatus(3);
        result = SaveAsPDF(item);
        if (!result) {
            // A failed item gives its claimed name back, and the check at the top of the loop then
            // ends it.
            ReleasePDFOutput(claimed);
        }
    }
    return result;
}

bool HTMLToPDF::SaveAsTextToSinglePDF()
{
    PlatformInputFiles inputs(m_SourceURLs);
    PdfAssembler document;
    // The printed files stay open (and alive) until the merged document is written.
    std::vector<std::shared_ptr<PdfSource>> sources;
    bool failed = false;
    for (const fs::path& item : m_SourceURLs) {
        fs::path temporary = NewPrivateTemporaryPDF();
        if (temporary.empty()) {
            failed = true;
            break;
        }
        SetTempDestinationURL(temporary);
        SendStatus(3);
        const bool printed = SaveAsPDF(item);
        std::error_code error;
        if (printed && fs::is_regular_file(temporary, error)) {
            std::shared_ptr<PdfSource> source = OpenSource(temporary, std::string());
            // The path goes at once; the source kept in `sources` holds the pages until the merged
            // write.
            RemoveFile(temporary);
            if (source && document.AppendPages(*source)) {
                sources.push_back(std::move(source));
                continue;
            }
        }
        RemoveFile(temporary);
        failed = true;
        break;
    }
    // A first file that fails, or a run that gives no pages at all, writes nothing; pages from
    // files before a later failure are still written.
    if (document.PageCount() == 0) {
        return false;
    }
    SendStatus(6);
    const bool written = WritePDFDocument(
        &document, m_DestinationURL, m_PDFDocumentAttributes ? *m_PDFDocumentAttributes : PdfWriteOptions());
    SendStatus(7);
    // For example, with three files of which the second fails, the first file's pages are written
    // and the result is false.
    return written && !failed;
}

#ifdef VELLUMAX_TEST_HOOKS
// Stored as a count of milliseconds; HtmlTimeout ignores values that are not positive.
void SetHtmlTimeoutForTesting(std::chrono::milliseconds timeout)
{
    gTimeoutForTesting = timeout.count();
}
#endif
