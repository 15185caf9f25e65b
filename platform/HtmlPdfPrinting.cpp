/*
 * Keeps at most one installed HTML-to-PDF printer behind a reader-writer lock and hands each
 * request to it with a new process-wide id.
 */
#include "HtmlPdfPrinting.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace {

std::shared_mutex gPrinterMutex;
std::shared_ptr<const HtmlPdfPrintFunction> gPrinter;
std::atomic<uint64_t> gNextRequestId{0};

} // namespace

void SetHtmlPdfPrinter(HtmlPdfPrintFunction printer)
{
    // The function is wrapped before locking, so the lock only guards the pointer swap.
    std::shared_ptr<const HtmlPdfPrintFunction> installed;
    if (printer) {
        installed = std::make_shared<const HtmlPdfPrintFunction>(std::move(printer));
    }
    std::unique_lock lock(gPrinterMutex);
    gPrinter = std::move(installed);
}

bool HasHtmlPdfPrinter()
{
    std::shared_lock lock(gPrinterMutex);
    return gPrinter != nullptr;
}

bool PrintHtmlToPdf(HtmlPdfPrintRequest request, std::string& message)
{
    std::shared_ptr<const HtmlPdfPrintFunction> printer;
    {
        std::shared_lock lock(gPrinterMutex);
        // The copy keeps this printer alive through the call, even if it is replaced meanwhile,
        // and the call runs unlocked.
        printer = gPrinter;
    }
    if (!printer) {
        message = "no HTML printer is available";
        return false;
    }
    // Pre-increment makes the first id 1, so the default 0 never names a request.
    request.id = ++gNextRequestId;
    return (*printer)(request, message);
}
