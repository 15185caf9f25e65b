#include "xps/XPSToPDFDriver.h"

#include "xps/VellumaxConversionSettings.h"

#include "cairo/PdfDocumentStructure.h"
#include "cairo/XCairoDrawingContext.h"

#include "TestHooks.h"
#include "XError.h"
#include "XFont.h"
#include "XMLNode.h"
#include "XPSCoreProperties.h"
#include "XPSDecodedImageCache.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include <cairo.h>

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

namespace {

constexpr const char* kProducer = "Quendra PDF Engine v1.0";

// Decoded images kept while writing a PDF: up to kPDFDecodedImageCacheBytes within a page, and the most
// recently used kPDFDecodedImageBytesAcrossPages after it. An image's cairo surface lives only for the page
// being drawn and the PDF writer reuses the object of an image already written, so the decoded pixels are
// only needed again for an image that recurs on a later page: the small remainder keeps those (logos,
// rules) without holding every picture of the document.
constexpr uint64_t kPDFDecodedImageCacheBytes = 16ull * 1024 * 1024;
constexpr uint64_t kPDFDecodedImageBytesAcrossPages = 2ull * 1024 * 1024;

// Test hook: the 0-based document page after whose drawing the cairo context is put into an error state
// (-1: off).
#ifdef VELLUMAX_TEST_HOOKS
std::atomic<int64_t> g_InjectCairoErrorPage{-1};
#endif

void DropFontCache(XPSDocument* document)
{
    delete document->fontCache;
    document->fontCache = nullptr;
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
    const double r = document->resolution;
    if (!std::isfinite(r) || r <= 0) {
        std::fprintf(stderr, "Resolution %g is not usable; nothing is written\n", r);
        return false;
    }
    const std::string path = destination.string();
    DropFontCache(document);
    XPSPageRange range = ResolvePageRange(document->settings, document->pageCount);
    if (document->imageCache)
        document->imageCache = std::make_unique<XPSDecodedImageCache>(kPDFDecodedImageCacheBytes);
    // cairo's image surfaces are blue first: images decoded so become surfaces without a copy.
    document->imagesBlueFirst = true;

    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::unique_ptr<XCairoDrawingContext> context;
    XFontLibrary* fontLibrary = nullptr;
    XPSLinkTarget* cursor = document->linkTargets.get();
    bool asked = false;
    bool failed = false;
    int64_t written = 0;
    try {
        std::map<std::string, int32_t> counts;
        document->CountRequiredResources(counts, static_cast<int32_t>(range.first), static_cast<int32_t>(range.last));
        for (int64_t i = 0; i < document->pageCount && i < range.last; ++i) {
            if (i < range.first - 1) {
                ReportPageProgress(document, i);
                continue;
            }
            asked = true;
            XPSPage* page = GetPageByIndex(document, static_cast<int32_t>(i));
            double width = page->width * r / 96, height = page->height * r / 96;
            if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0)) {
                std::fprintf(stderr, "Page %lld has no usable size (%d x %d); it is left out\n",
                    static_cast<long long>(i + 1), page->width, page->height);
                page->tree.reset();
                ReportPageProgress(document, i);
                continue;
            }
            if (!surface) {
                surface = pdf_surface_create(path.c_str(), width, height);
                if (surface) {
                    cr = cairo_create(surface);
                    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
                        cairo_destroy(cr);
                        cr = nullptr;
                    } else {
                        context = std::make_unique<XCairoDrawingContext>(cr, surface);
                        context->SetImageOptions(document->imageCompression, document->imageQuality);
                    }
                }
            }
            if (context) {
                document->currentPage = page;
                pdf_surface_set_size(surface, width, height);
                page->Render(context.get(), &document->fontCache, nullptr, &fontLibrary, document, &cursor);
                context->EndTextRun();
                AddNamedDestinations(document, context.get());
                context->AddPageLinks(page->links.get());
                VELLUMAX_TEST_HOOK(if (g_InjectCairoErrorPage.load() == i) {
                    // A negative dash length is one of cairo's sticky context errors.
                    const double negative = -1;
                    cairo_set_dash(cr, &negative, 1, 0);
                });
                if (!pdf_surface_show_page(cr, surface, i)) {
                    std::fprintf(stderr, "cairo failed on page %lld: %s\n", static_cast<long long>(i + 1),
                        cairo_status_to_string(cairo_status(cr)));
                    failed = true;
                    ReportPageProgress(document, i);
                    break;
                }
                ++written;
                // The page is in the file now: its parsed markup, decoded images and image surfaces need not
                // stay in memory (the markup is parsed again should anything load the page later). Decoded
                // images go first: cairo copies a surface it still refers to when the surface is destroyed.
                page->tree.reset();
                if (document->imageCache)
                    document->imageCache->Trim(kPDFDecodedImageBytesAcrossPages);
                context->DropImageSurfaces();
            }
            ReportPageProgress(document, i);
        }
        if (!failed) {
            document->LoadOutline();
            if (document->outline && context)
                context->AddDocumentOutline(surface, document->outline.get());
            document->ReadCoreProperties();
            SetPDFDocumentInfo(document, context.get());
        }
    } catch (const XError& e) {
        std::fprintf(stderr, "Conversion stopped: Error Code : %d\n", e.code);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Conversion stopped: out of memory\n");
    }

    bool ok = !failed;
    if (cr) {
        context.reset();
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "cairo failed: %s\n", cairo_status_to_string(cairo_status(cr)));
            ok = false;
        }
        cairo_destroy(cr);
        if (!pdf_surface_finish(surface))
            ok = false;
        cairo_surface_destroy(surface);
        reset_font_caches();
    } else {
        context.reset();
        if (surface) {
            // A surface without a context: nothing can be drawn; the file this run made goes.
            pdf_surface_discard(surface);
            cairo_surface_destroy(surface);
            surface = nullptr;
        }
    }
    if (asked && written == 0 && ok) {
        std::fprintf(stderr, "No page of the range was written; %s is not a PDF\n", path.c_str());
        ok = false;
    } else if (asked && written == 0) {
        std::fprintf(stderr, "No page of the range was written\n");
    }
    DropFontCache(document);
    if (fontLibrary)
        XFontLibrary::Release(fontLibrary);
    return ok;
}

#ifdef VELLUMAX_TEST_HOOKS
void xpstopdf_inject_cairo_error(int64_t pageIndex)
{
    g_InjectCairoErrorPage.store(pageIndex);
}
#endif
