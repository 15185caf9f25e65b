#include "xps/XPSImageExtractionDriver.h"

#include "xps/VellumaxConversionSettings.h"

#include "imageextract/XImageExtractorDrawingContext.h"

#include "XError.h"
#include "XFont.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XProgressInfo.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace {

void DropDocumentFontCache(XPSDocument* document)
{
    delete document->fontCache;
    document->fontCache = nullptr;
}

} // namespace

int32_t ImageExtractionFormatForOutputKind(int32_t outputKind)
{
    switch (outputKind) {
    case ConversionOutputImagesJPEG: return ImageExtractionJPEG;
    case ConversionOutputImagesJPEG2000: return ImageExtractionJPEG2000;
    case ConversionOutputImagesPNG: return ImageExtractionPNG;
    case ConversionOutputImagesTIFF: return ImageExtractionTIFF;
    case ConversionOutputImagesBMP: return ImageExtractionBMP;
    default: return -1;
    }
}

bool ExtractDocumentImages(XPSDocument* document, int32_t format)
{
    if (document == nullptr || document->settings == nullptr)
        return false;
    VellumaxConversionSettings* settings = document->settings;
    const std::string baseName = settings->sourceURL.stem().string();
    DropDocumentFontCache(document);
    const XPSPageRange range = ResolvePageRange(settings, document->pageCount);

    std::unique_ptr<XImageExtractorDrawingContext> context;
    XFontLibrary* fontLibrary = nullptr;
    XPSLinkTarget* cursor = document->linkTargets.get();
    try {
        for (int64_t i = 0; i < document->pageCount && i < range.last; ++i) {
            if (XProgressCancelled(document->progress))
                break;
            if (i >= range.first - 1) {
                XPSPage* page = GetPageByIndex(document, static_cast<int32_t>(i));
                page->Load();
                if (!context)
                    context = std::make_unique<XImageExtractorDrawingContext>(
                        settings->destinationURL, baseName, settings->quality, format, settings->extractOption);
                context->pageNumber = static_cast<int32_t>(i + 1);
                context->imageIndex = 1;
                document->currentPage = page;
                page->Render(context.get(), &document->fontCache, nullptr, &fontLibrary, document, &cursor);
            }
            ReportPageProgress(document, i);
        }
    } catch (const XError& e) {
        std::fprintf(stderr, "Image extraction stopped: Error Code : %d\n", e.code);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Image extraction stopped: out of memory\n");
    }
    const int32_t failed = context ? context->failedImageCount : 0;
    DropDocumentFontCache(document);
    context.reset();
    if (fontLibrary != nullptr)
        XFontLibrary::Release(fontLibrary);
    if (failed > 0)
        std::fprintf(
            stderr, "%d image(s) could not be extracted into %s\n", failed, settings->destinationURL.string().c_str());
    return failed == 0;
}
