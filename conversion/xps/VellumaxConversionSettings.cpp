/*
 * Takes a settings record from the application into an XPS driver and holds the helpers the
 * drivers share. ConvertXPSDocument opens the document, fails it as a whole when it has no page or
 * its first page will not load, hands the document the progress, compression, resolution and
 * settings, and dispatches on outputKind to the PDF, text or image driver. ResolvePageRange clamps
 * the requested range and writes it back into the settings. ReportPageProgress forwards 1-based
 * page numbers to the callback. ConvertXPSFileToJPEGs is a separate path with fixed parameters.
 */
#include "xps/VellumaxConversionSettings.h"

#include "xps/XPSConversionRun.h"
#include "xps/XPSImageExtractionDriver.h"
#include "xps/XPSPagesToJPEG.h"
#include "xps/XPSToPDFCoreGraphicsDriver.h"
#include "xps/XPSToPDFDriver.h"
#include "xps/XPSToTextDriver.h"

#include "PlatformMemory.h"
#include "XDestination.h"
#include "XError.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XProgressInfo.h"

#include <cstdio>
#include <limits>
#include <new>
#include <string>

XPSPageRange ResolvePageRange(VellumaxConversionSettings* settings, int64_t pageCount)
{
    XPSPageRange range{1, pageCount};
    if (settings && (settings->pageRangeKind == PageRangeOne || settings->pageRangeKind == PageRangeSpan)) {
        // A start past the last page falls back to page 1 instead of being clamped. With pageCount
        // 10, Span 3..20 gives 3..10 and Span 12..20 gives 1..10.
        range.first = settings->startPage <= pageCount ? settings->startPage : 1;
        if (settings->pageRangeKind == PageRangeOne)
            range.last = range.first;
        else
            range.last = settings->endPage <= pageCount ? settings->endPage : pageCount;
    }
    // The range actually used goes back to the caller; with PageRangeAll the settings become 1 and
    // pageCount.
    if (settings) {
        settings->startPage = range.first;
        settings->endPage = range.last;
    }
    return range;
}

void ReportPageProgress(XPSDocument* document, int64_t pageIndex)
{
    // Any missing link in the chain, including an empty onPage, means nothing is reported.
    if (!document || !document->progress || !document->progress->callback || !document->progress->callback->onPage)
        return;
    document->progress->callback->onPage(static_cast<long>(pageIndex + 1));
}

void ExportOutlineAsDictionaries(XPSDocument* document, std::vector<OutlineExportEntry>* array)
{
    if (!document || !document->outline || !array)
        return;
    // Level by level with an explicit stack: a level's vector is complete before its children are filled,
    // so the pointers kept on the stack stay valid.
    struct Job {
        XOutlineItem* first;
        std::vector<OutlineExportEntry>* target;
    };
    // The first job's target is the caller's array, so the top level lands there directly.
    std::vector<Job> jobs{{document->outline.get(), array}};
    while (!jobs.empty()) {
        Job job = jobs.back();
        jobs.pop_back();
        std::vector<XOutlineItem*> level;
        for (XOutlineItem* item = job.first; item; item = item->nextSibling.get())
            level.push_back(item);
        std::vector<XOutlineItem*> exported;
        // Walking the collected level backwards puts each level's entries in reverse sibling
        // order.
        for (auto it = level.rbegin(); it != level.rend(); ++it) {
            XOutlineItem* item = *it;
            if (!item->destination || !item->title)
                continue;
            OutlineExportEntry entry;
            entry.outlineTitle = item->title.get();
            XDestination* d = item->destination.get();
            // Only goto and named destinations carry a page and position; other kinds leave all
            // three at 0.
            if (d->kind == XDestinationKindGoto || d->kind == XDestinationKindNamed) {
                auto* g = static_cast<XGotoDestination*>(d);
                entry.outlinePageNumber = g->page;
                entry.outlineLeftPosition = g->leftTop.x;
                entry.outlineTopPosition = g->leftTop.y;
            }
            // This is true whenever a first child exists, even if every child is later skipped for
            // lack of a destination or title.
            entry.hasSubOutlines = item->firstChild != nullptr;
            job.target->push_back(std::move(entry));
            exported.push_back(item);
        }
        // exported matches the entries just appended, in order, so entry i sits at size −
        // exported.size() + i. With an empty target and siblings A, B, C where B is skipped, C and
        // A are pushed, and i 0 maps to entry 0 (C).
        for (size_t i = 0; i < exported.size(); ++i) {
            if (exported[i]->firstChild)
                jobs.push_back({exported[i]->firstChild.get(),
                    &(*job.target)[job.target->size() - exported.size() + i].outlineSubOutlines});
        }
    }
}

bool ConvertXPSDocument(VellumaxConversionSettings* settings, std::vector<OutlineExportEntry>* outlineArray)
{
    if (!settings)
        return false;
    PlatformKeepFreedMemory();
    // Results are reset so a reused settings record never carries a previous document's outcome.
    settings->failedPageCount = 0;
    settings->failureReason.clear();
    // The line printed for a failure of the document as a whole is also handed back.
    const auto fail = [settings](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        settings->failureReason = line;
        return false;
    };
    try {
        XPSDocument document;
        if (!document.Open(settings->sourceURL)) {
            // The reader printed its own line.
            settings->failureReason = XPSConversionReason(document.lastError());
            return false;
        }
        if (document.pageCount <= 0)
            return fail("the document has no pages");
        try {
            // The first page is tried before any driver runs, so a document whose first page
            // cannot be read fails whole and no driver begins.
            document.PageAt(0)->Load();
        } catch (const XError& e) {
            return fail("cannot load the first page: " + XPSConversionReason(e.code));
        }
        document.SetProgressInfo(settings->progress);
        document.SetImageCompression(settings->pdfImageCompression, settings->quality);
        document.SetResolution(settings->resolution);
        // The drivers read the settings back through the document; the run takes the range and the
        // output paths from here.
        document.settings = settings;
        switch (settings->outputKind) {
        case ConversionOutputPDF: {
            // The Core Graphics path returns without exporting the outline.
            if (settings->useCoreGraphics)
                return ConvertToPDFWithCoreGraphics(&document, settings->destinationURL);
            bool ok = ConvertToPDFWithCairo(&document, settings->destinationURL);
            if (outlineArray)
                ExportOutlineAsDictionaries(&document, outlineArray);
            return ok;
        }
        case ConversionOutputTextUTF8:
        case ConversionOutputTextUTF16: return ConvertDocumentToText(&document);
        case ConversionOutputImagesJPEG:
        case ConversionOutputImagesJPEG2000:
        case ConversionOutputImagesPNG:
        case ConversionOutputImagesTIFF:
        case ConversionOutputImagesBMP:
            return ExtractDocumentImages(&document, ImageExtractionFormatForOutputKind(settings->outputKind));
        // ConversionOutputNone and any unknown kind do nothing and report success.
        default: return true;
        }
    } catch (const XError& e) {
        return fail("conversion failed: " + XPSConversionReason(e.code));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "conversion failed: out of memory\n");
        settings->failureReason = "out of memory"; // short enough to need no allocation
        return false;
    }
}

bool ConvertXPSFileToJPEGs(const std::filesystem::path& url, const std::filesystem::path& folderURL)
{
    PlatformKeepFreedMemory();
    try {
        XPSDocument document;
        // A document that does not open writes nothing.
        if (!document.Open(url))
            return false;
        // The resolution is fixed here whatever the settings say; the remaining arguments are
        // constants.
        document.SetResolution(96);
        return ConvertPagesToJPEG(&document, folderURL, false, 1536, 2008, 1);
    } catch (const XError& e) {
        std::fprintf(stderr, "pages to JPEG failed: %s\n", XPSConversionReason(e.code).c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "pages to JPEG failed: out of memory\n");
    }
    return false;
}
