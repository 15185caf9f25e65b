#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Printing an HTML file into a PDF, without any toolkit type: the engine fills a request and calls
// PrintHtmlToPdf from a worker thread; the program that owns the GUI application installs the function that
// does the printing (platform/qt/webprint). Without one, every request fails with a message.
struct HtmlPdfPrintRequest {
    // Set by PrintHtmlToPdf: unique in the process, so that a late completion of an earlier request is told
    // apart from the current one's.
    uint64_t id = 0;
    std::filesystem::path file; // the HTML file
    std::filesystem::path output; // the PDF; on failure nothing of this request is left there
    // Paper and margins in points. Landscape turns the paper: the pages come out `pageHeight` wide.
    double pageWidth = 0;
    double pageHeight = 0;
    double leftMargin = 0;
    double rightMargin = 0;
    double topMargin = 0;
    double bottomMargin = 0;
    bool landscape = false;
    // Time allowed for loading and printing together; past it the file fails. Must be positive.
    std::chrono::milliseconds timeout{0};
};

// Prints `request`; true when the PDF is at request.output, else false with a one-line reason in `message`.
// Blocks until done; must not be called on the thread that runs the GUI application (it returns false at once).
using HtmlPdfPrintFunction = std::function<bool(const HtmlPdfPrintRequest& request, std::string& message)>;

// Installs the printer (an empty function removes it). The installer keeps it valid until it removes it.
void SetHtmlPdfPrinter(HtmlPdfPrintFunction printer);
bool HasHtmlPdfPrinter();

// Gives `request` a new id and hands it to the installed printer; false with "no HTML printer is available"
// when there is none.
bool PrintHtmlToPdf(HtmlPdfPrintRequest request, std::string& message);
