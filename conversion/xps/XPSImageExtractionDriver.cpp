/*
 * Extracts the raster images drawn on a document's pages by handing ImageSteps to an
 * XPSConversionRun, which calls Begin, then DrawPage for each page (KeepFailedPage for a page that
 * fails), then End. One drawing context is made on the first page drawn and kept until End, so its
 * list of written files and its count of failed images cover the whole document.
 * ImageExtractionFormatForOutputKind turns an output kind into the format ExtractDocumentImages
 * takes.
 */
#include "xps/XPSImageExtractionDriver.h"

#include "xps/VellumaxConversionSettings.h"
#include "xps/XPSConversionRun.h"

#include "imageextract/XImageExtractorDrawingContext.h"

#include "XError.h"
#include "XFont.h"
#include "XPSDecodedImageCache.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XProgressInfo.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

namespace {

// The image road's part of a conversion run: one extraction back-end, made with the first page, writes each
// distinct image once (a file is written whole or not at all, so a failed page keeps the images it wrote).
class ImageSteps final : public XPSConversionSteps {
public:
    explicit ImageSteps(int32_t format) : m_Format(format) {}

    bool Begin(XPSConversionRun&) override { return true; }

    bool DrawPage(XPSConversionRun& run, XPSPage* page, int64_t index) override
    {
        VellumaxConversionSettings* settings = run.Settings();
        XPSDocument* document = run.Document();
        // Made here, not in Begin, so a run whose pages all fail before drawing leaves m_Context
        // null and End reports no failed images.
        if (!m_Context)
            m_Context = std::make_unique<XImageExtractorDrawingContext>(settings->destinationURL,
                settings->sourceURL.stem().string(), settings->quality, m_Format, settings->extractOption);
        // Page numbers count from 1: index 0 is page 1.
        m_Context->pageNumber = static_cast<int32_t>(index + 1);
        // Image numbering starts again at 1 on each page.
        m_Context->imageIndex = 1;
        // The scope lives until DrawPage returns, so its hold on the image cache covers this
        // page's drawing only.
        XPSPageImageScope images(document->imageCache.get());
        page->RenderOnce(
            m_Context.get(), &document->fontCache, run.FontLibrarySlot(), document, run.LinkTargetCursor());
        return true;
    }

    void KeepFailedPage(XPSConversionRun&, XPSPage*, int64_t) override
    {
        // Null when no page has reached DrawPage yet.
        if (m_Context)
            m_Context->AbortPage();
    }

    bool End(XPSConversionRun& run) override
    {
        // Read before the reset below, which destroys the context and its count.
        const int32_t failed = m_Context ? m_Context->failedImageCount : 0;
        if (m_Context && run.Cancelled()) {
            // A cancelled document leaves none of its images.
            for (const std::filesystem::path& file : m_Context->writtenFiles) {
                std::error_code error;
                // The error_code overload does not throw, so a file that is gone or cannot be
                // removed does not stop the loop.
                std::filesystem::remove(file, error);
            }
        }
        m_Context.reset();
        if (failed > 0)
            run.Message(std::to_string(failed) + " image(s) could not be extracted into " +
                run.Settings()->destinationURL.string());
        // False when any image failed, even if every page was drawn.
        return failed == 0;
    }

private:
    int32_t m_Format;
    std::unique_ptr<XImageExtractorDrawingContext> m_Context;
};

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
    // Checked before the run is made: DrawPage dereferences run.Settings() without a test.
    if (document == nullptr || document->settings == nullptr)
        return false;
    XPSConversionRun run(document, "image extraction");
    ImageSteps steps(format);
    return run.Run(steps);
}
