#include "xps/XPSToPDFDriver.h"

#include "xps/VellumaxConversionSettings.h"
#include "xps/XPSConversionRun.h"

#include "CairoHandles.h"
#include "cairo/PdfDocumentStructure.h"
#include "cairo/XCairoDrawingContext.h"

#include "PlatformOutputFile.h"
#include "TestHooks.h"
#include "XError.h"
#include "XFont.h"
#include "XMLNode.h"
#include "XPSCoreProperties.h"
#include "XPSDecodedImageCache.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include <cairo.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kProducer = "Quendra PDF Engine v1.0";

// Decoded images kept while writing a PDF: up to kPDFDecodedImageCacheBytes within a page, and the most
// recently used kPDFDecodedImageBytesAcrossPages after it. An image's cairo surface lives only for the page
// being drawn and the PDF writer reuses the object of an image already written, so the decoded pixels are
// only needed again for an image that recurs on a later page: the small remainder keeps those (logos,
// rules) without holding every picture of the document.
constexpr uint64_t kPDFDecodedImageCacheBytes = 16ull * 1024 * 1024;
constexpr uint64_t kPDFDecodedImageBytesAcrossPages = 2ull * 1024 * 1024;

// Sides a PDF page may have, in points: ISO 32000-1 (Annex C) lets a page measure at most 14,400 units a side,
// and below one point a page cannot be shown.
constexpr double kSmallestPageSide = 1;
constexpr double kLargestPageSide = 14400;
// The size of a failed page when neither the page list nor a previous page gives one: US letter.
constexpr double kFallbackPageWidth = 816;
constexpr double kFallbackPageHeight = 1056;

bool UsablePageSize(double width, double height)
{
    return std::isfinite(width) && std::isfinite(height) && width >= kSmallestPageSide && height >= kSmallestPageSide &&
        width <= kLargestPageSide && height <= kLargestPageSide;
}

std::string Points(double width, double height)
{
    char text[96];
    std::snprintf(text, sizeof text, "%g x %g points", width, height);
    return text;
}

// The cairo road's part of a conversion run: one PDF surface made with the first page drawn, every page of the
// range emitted (a failed one as far as it was drawn), then the outline and the document information, and the
// document structure appended when the surface is finished.
class PDFSteps final : public XPSConversionSteps {
public:
    explicit PDFSteps(std::filesystem::path destination) : m_Destination(std::move(destination)) {}
    ~PDFSteps() override { Close(); }

    bool Begin(XPSConversionRun& run) override;
    bool DrawPage(XPSConversionRun& run, XPSPage* page, int64_t index) override;
    void KeepFailedPage(XPSConversionRun& run, XPSPage* page, int64_t index) override;
    bool End(XPSConversionRun& run) override;
#ifdef VELLUMAX_TEST_HOOKS
    void BreakOutputForTesting() override
    {
        // A negative dash length is one of cairo's sticky context errors.
        const double negative = -1;
        if (m_CR)
            cairo_set_dash(m_CR.get(), &negative, 1, 0);
    }
#endif

private:
    bool MakeSurface(XPSConversionRun& run, double width, double height);
    void EmitPage(XPSConversionRun& run, XPSPage* page, int64_t index);
    // Destroys the back-end, the context and the surface; false when cairo or the file failed.
    bool Close(bool finish = false);

    std::filesystem::path m_Destination;
    XPSDocument* m_Document = nullptr;
    double m_Resolution = 96;
    CairoSurfaceHandle m_Surface;
    CairoContextHandle m_CR;
    std::unique_ptr<XCairoDrawingContext> m_Context;
    std::vector<std::pair<int32_t, int32_t>> m_ListedSizes; // per document page, from the page list
    double m_LastWidth = 0; // points, of the last page emitted
    double m_LastHeight = 0;
    bool m_SizeSet = false; // the current page's size is set on the surface
    int64_t m_EmittedIndex = -1; // the document index of the page emitted last
};

bool PDFSteps::Begin(XPSConversionRun& run)
{
    m_Document = run.Document();
    m_Resolution = m_Document->resolution;
    const double r = m_Resolution;
    if (!std::isfinite(r) || r <= 0) {
        run.Message("resolution " + std::to_string(r) + " is not usable; nothing is written");
        return false;
    }
    // The sizes the page list gives, and a resolution that makes any of them unusable refuses the document
    // before any file is made.
    const XPSPageRange& range = run.Range();
    int64_t i = 0;
    for (XPSPage* page = m_Document->pages.get(); page; page = page->next.get(), ++i) {
        m_ListedSizes.emplace_back(page->width, page->height);
        if (i < range.first - 1 || i >= range.last || page->width <= 0 || page->height <= 0)
            continue;
        const double width = page->width * r / 96, height = page->height * r / 96;
        if (!UsablePageSize(width, height)) {
            run.Message("at resolution " + std::to_string(r) + " page " + std::to_string(i + 1) + " would measure " +
                Points(width, height) + ", outside the 1 to 14400 points a PDF page may have; nothing is written");
            return false;
        }
    }
    std::map<std::string, int32_t> counts;
    m_Document->CountRequiredResources(counts, static_cast<int32_t>(range.first), static_cast<int32_t>(range.last));
    if (m_Document->imageCache)
        m_Document->imageCache = std::make_unique<XPSDecodedImageCache>(kPDFDecodedImageCacheBytes);
    // cairo's image surfaces are blue first: images decoded so become surfaces without a copy.
    m_Document->imagesBlueFirst = true;
    return run.OpenOutputFile(m_Destination) != nullptr;
}

bool PDFSteps::MakeSurface(XPSConversionRun& run, double width, double height)
{
    if (m_Context)
        return true;
    PlatformOutputFile* output = run.OutputFile();
    const int fd = output ? ::dup(output->Fd()) : -1;
    if (fd < 0) {
        run.AbandonOutput("cannot write the PDF file");
        return false;
    }
    m_Surface.reset(pdf_surface_create(fd, m_Destination.c_str(), width, height));
    if (!m_Surface) {
        run.AbandonOutput("cannot make the PDF surface");
        return false;
    }
    m_CR.reset(cairo_create(m_Surface.get()));
    if (cairo_status(m_CR.get()) != CAIRO_STATUS_SUCCESS) {
        run.AbandonOutput(
            std::string("cannot draw on the PDF surface: ") + cairo_status_to_string(cairo_status(m_CR.get())));
        return false;
    }
    m_Context = std::make_unique<XCairoDrawingContext>(m_CR.get(), m_Surface.get());
    m_Context->SetImageOptions(m_Document->imageCompression, m_Document->imageQuality);
    return true;
}

bool PDFSteps::DrawPage(XPSConversionRun& run, XPSPage* page, int64_t index)
{
    m_SizeSet = false;
    const double width = page->width * m_Resolution / 96, height = page->height * m_Resolution / 96;
    if (!UsablePageSize(width, height)) {
        run.ReportPageFailure(index, "its size of " + Points(width, height) + " is not usable");
        return false;
    }
    if (!MakeSurface(run, width, height))
        return false;
    pdf_surface_set_size(m_Surface.get(), width, height);
    m_SizeSet = true;
    m_LastWidth = width;
    m_LastHeight = height;
    m_Context->BeginPage(width, height);
    page->RenderOnce(
        m_Context.get(), &m_Document->fontCache, run.FontLibrarySlot(), m_Document, run.LinkTargetCursor());
    EmitPage(run, page, index);
    return true;
}

void PDFSteps::KeepFailedPage(XPSConversionRun& run, XPSPage* page, int64_t index)
{
    if (m_EmittedIndex == index)
        return; // it failed after it was emitted whole
    if (!m_SizeSet) {
        // A page that failed before its size was set: the size the page list gives, else the previous page's,
        // else a letter page.
        double width = 0, height = 0;
        if (index >= 0 && index < static_cast<int64_t>(m_ListedSizes.size())) {
            width = m_ListedSizes[static_cast<size_t>(index)].first * m_Resolution / 96;
            height = m_ListedSizes[static_cast<size_t>(index)].second * m_Resolution / 96;
        }
        if (!UsablePageSize(width, height)) {
            width = m_LastWidth;
            height = m_LastHeight;
        }
        if (!UsablePageSize(width, height)) {
            width = kFallbackPageWidth * m_Resolution / 96;
            height = kFallbackPageHeight * m_Resolution / 96;
        }
        if (!UsablePageSize(width, height) || !MakeSurface(run, width, height))
            return;
        pdf_surface_set_size(m_Surface.get(), width, height);
        m_SizeSet = true;
        m_LastWidth = width;
        m_LastHeight = height;
    }
    m_Context->AbortPage();
    if (page)
        m_Document->currentPage = page;
    EmitPage(run, page, index);
}

void PDFSteps::EmitPage(XPSConversionRun& run, XPSPage* page, int64_t index)
{
    m_Context->EndTextRun();
    if (page && m_Document->currentPage == page) {
        AddNamedDestinations(m_Document, m_Context.get());
        m_Context->AddPageLinks(page->links.get());
    }
    // A page drawn is without its markup already; a failed one lets it go here (Load parses it again).
    if (page)
        page->tree.reset();
    if (!pdf_surface_show_page(m_CR.get(), m_Surface.get(), index)) {
        run.AbandonOutput("cairo failed on page " + std::to_string(index + 1) + ": " +
            cairo_status_to_string(cairo_status(m_CR.get())));
        return;
    }
    m_SizeSet = false;
    m_EmittedIndex = index;
    // The page is in the file now: its decoded images and image surfaces need not stay in memory. Decoded
    // images go first: cairo copies a surface it still refers to when the surface is destroyed.
    if (m_Document->imageCache)
        m_Document->imageCache->Trim(kPDFDecodedImageBytesAcrossPages);
    m_Context->DropImageSurfaces();
}

bool PDFSteps::End(XPSConversionRun& run)
{
    if (!m_Context || run.OutputAbandoned()) {
        // No page drawn: a range without pages leaves no file (nothing else reaches here without a failure).
        run.DiscardOutput();
        return Close(false) && !run.OutputAbandoned();
    }
    // The outline and the document information are written also when pages failed; a code thrown by one of
    // them leaves it out.
    run.OptionalStep("the outline", [this] {
        m_Document->LoadOutline();
        if (m_Document->outline)
            m_Context->AddDocumentOutline(m_Surface.get(), m_Document->outline.get());
    });
    run.OptionalStep("the document information", [this] {
        m_Document->ReadCoreProperties();
        SetPDFDocumentInfo(m_Document, m_Context.get());
    });
    return Close(true);
}

bool PDFSteps::Close(bool finish)
{
    if (!m_Surface) {
        m_Context.reset();
        m_CR.reset();
        return true;
    }
    bool ok = true;
    m_Context.reset();
    if (m_CR && cairo_status(m_CR.get()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cairo failed: %s\n", cairo_status_to_string(cairo_status(m_CR.get())));
        ok = false;
    }
    m_CR.reset();
    if (finish && ok)
        ok = pdf_surface_finish(m_Surface.get());
    else
        pdf_surface_discard(m_Surface.get());
    m_Surface.reset();
    // Every font handle of the conversion is released by now.
    reset_font_caches();
    return ok && finish;
}

} // namespace

void AddNamedDestinations(XPSDocument* document, XCairoDrawingContext* context)
{
    if (!document || !context || !document->currentPage)
        return;
    int32_t index = document->currentPage->index;
    const XPoint origin{0, 0};
    for (XPSLinkTarget* t = document->linkTargets.get(); t; t = t->next.get()) {
        if (t->pageIndex == index && t->written == 0)
            context->AddNamedDestination(t->name.data(), t->name.size(), t->pageIndex, &origin);
    }
}

void SetPDFDocumentInfo(XPSDocument* document, XCairoDrawingContext* context)
{
    std::time_t now = std::time(nullptr);
    if (!document || !context || !document->coreProperties)
        return;
    cairo_surface_t* surface = context->m_PDFSurface;
    const XPSCoreProperties& p = *document->coreProperties;
    auto add = [&](const std::optional<std::string>& text, int32_t kind) {
        if (text)
            pdf_surface_set_info_entry(surface, text->data(), text->size(), kind);
    };
    add(p.title, PdfInfoTitle);
    add(p.creator, PdfInfoCreator);
    add(p.subject, PdfInfoSubject);
    add(p.keywords, PdfInfoKeywords);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[64];
    std::snprintf(date, sizeof date, "D:%04d%02d%02d%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
        utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string text(date);
    pdf_surface_set_info_entry(surface, text.data(), text.size(), PdfInfoCreationDate);
    pdf_surface_set_info_entry(surface, text.data(), text.size(), PdfInfoModDate);
    pdf_surface_set_info_entry(surface, kProducer, std::strlen(kProducer), PdfInfoProducer);
}

bool ConvertToPDFWithCairo(XPSDocument* document, const std::filesystem::path& destination)
{
    if (!document)
        return false;
    XPSConversionRun run(document, "PDF conversion");
    PDFSteps steps(destination);
    return run.Run(steps);
}
