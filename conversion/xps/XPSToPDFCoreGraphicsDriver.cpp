#include "xps/XPSToPDFCoreGraphicsDriver.h"

#include "xps/VellumaxConversionSettings.h"

#include "PlatformOutputFile.h"
#include "cairo/PdfDocumentStructure.h"
#include "cg/CGContext.h"
#include "cg/XCGDrawingContext.h"

#include "XError.h"
#include "XFont.h"
#include "XMLNode.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <unistd.h>

using namespace cg;

namespace {

// The PDF context and the back-end on it, made with the first page that has a size.
struct Road {
    std::optional<PlatformOutputFile> output;
    CGHandle<CGContext> pdf;
    std::unique_ptr<XCGDrawingContext> device;
    bool failedToOpen = false;

    bool Begin(const std::filesystem::path& destination, const CGRect& box)
    {
        if (device)
            return true;
        if (failedToOpen)
            return false;
        failedToOpen = true;
        output.emplace(destination);
        if (!output->IsOpen()) {
            std::fprintf(stderr, "%s cannot be written: %s\n", destination.c_str(), output->ErrorText().c_str());
            return false;
        }
        const int fd = ::dup(output->Fd());
        pdf.reset(CGPDFContextCreateWithURL(fd, &box, nullptr));
        if (!pdf) {
            std::fprintf(stderr, "The PDF context for %s cannot be made\n", destination.c_str());
            return false;
        }
        device = std::make_unique<XCGDrawingContext>(pdf.get());
        device->SetImageOptions(PDFImageCompressionNone, device->imageQuality);
        failedToOpen = false;
        return true;
    }
};

} // namespace

bool ConvertToPDFWithCoreGraphics(XPSDocument* document, const std::filesystem::path& destination)
{
    if (!document)
        return false;
    const double r = document->resolution;
    if (!std::isfinite(r) || r <= 0) {
        std::fprintf(stderr, "Resolution %g is not usable; nothing is written\n", r);
        return false;
    }
    delete document->fontCache;
    document->fontCache = nullptr;
    // The pixels are copied into device RGB for the layer's images.
    document->imagesBlueFirst = false;

    Road road;
    XFontLibrary* fontLibrary = nullptr;
    int64_t failed = 0;
    int64_t written = 0;
    for (int32_t i = 0; i < document->pageCount; ++i) {
        XPSPage* page = nullptr;
        bool loaded = false;
        try {
            page = document->PageAt(i);
            page->Load();
            loaded = true;
        } catch (const XError& e) {
            std::fprintf(stderr, "Page %d could not be loaded (Error Code : %d); it is left blank\n", i + 1, e.code);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "Page %d could not be loaded (out of memory); it is left blank\n", i + 1);
        }
        if (!loaded)
            ++failed;
        const double width = page ? page->width * r / 96 : 0;
        const double height = page ? page->height * r / 96 : 0;
        if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0)) {
            if (loaded) {
                std::fprintf(stderr, "Page %d has no usable size; it is left out\n", i + 1);
                ++failed;
            }
            continue;
        }
        const CGRect box{{0, 0}, {width, height}};
        if (!road.Begin(destination, box))
            break;
        CGPDFContextBeginPage(road.pdf.get(), &box);
        road.device->SetPageSize(width, height);
        if (loaded) {
            const char* why = nullptr;
            int code = 0;
            try {
                XPSLinkTarget* cursor = document->linkTargets.get();
                page->Render(road.device.get(), &document->fontCache, nullptr, &fontLibrary, document, &cursor);
            } catch (const XError& e) {
                why = "Error Code";
                code = e.code;
            } catch (const std::bad_alloc&) {
                why = "out of memory";
            }
            if (why) {
                if (code != 0)
                    std::fprintf(stderr, "Page %d failed while drawing (%s : %d); it is kept as far as it was drawn\n",
                        i + 1, why, code);
                else
                    std::fprintf(
                        stderr, "Page %d failed while drawing (%s); it is kept as far as it was drawn\n", i + 1, why);
                road.device->AbortPage();
                ++failed;
            }
            page->tree.reset();
        }
        CGPDFContextEndPage(road.pdf.get());
        ++written;
    }

    road.device.reset();
    bool ok = false;
    if (road.pdf) {
        ok = CGPDFContextClose(road.pdf.get());
        road.pdf.reset();
        if (!ok)
            std::fprintf(
                stderr, "The PDF could not be written completely; %s is left as it was\n", destination.c_str());
    }
    reset_font_caches();
    delete document->fontCache;
    document->fontCache = nullptr;
    if (fontLibrary)
        XFontLibrary::Release(fontLibrary);
    if (document->settings)
        document->settings->failedPageCount = failed;
    if (ok && written > 0 && failed >= document->pageCount) {
        std::fprintf(stderr, "No page could be converted; %s is left as it was\n", destination.c_str());
        ok = false;
    }
    if (ok && road.output && !road.output->Commit(PlatformOutputFile::Replace)) {
        std::fprintf(stderr, "%s cannot be replaced: %s\n", destination.c_str(), road.output->ErrorText().c_str());
        ok = false;
    }
    return ok && failed == 0;
}
