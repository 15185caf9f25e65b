/*
 * Renders the first pages of a document into JPEG files through an XPSConversionRun driven by
 * JPEGSteps. ConvertPagesToJPEG puts temporary settings that limit the page range on the document.
 * The run calls Begin to check the folder, then DrawPage for each page, which rasterises through
 * RenderToPixmap, encodes the map and writes one file. RenderToPixmap takes the map size from the
 * page size, the resolution and the scale (or FitScale), then draws with a software drawing
 * context. The previous page's map is carried in m_Map and is drawn into again when the next page
 * has the same size.
 */
#include "xps/XPSPagesToJPEG.h"

#include "xps/VellumaxConversionSettings.h"
#include "xps/XPSConversionRun.h"

#include "raster/XMDrawingContext.h"

#include "XColorSpace.h"
#include "XError.h"
#include "XErrorCodes.h"
#include "XLimits.h"
#include "XPSDecodedImageCache.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include "PlatformIO.h"
#include "PlatformOutputFile.h"
#include "imageio/ImageBufferEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// The pages the road writes: the first 24.
constexpr int64_t kJPEGPageCount = 24;

// A map side in pixels: below 1 (0, negative, NaN) is -121, above what a pixel map may hold -114.
int32_t MapSide(double side)
{
    // Written as a negated test so that NaN, which fails every comparison, is refused too; 0.5
    // also throws here.
    if (!(side >= 1))
        throw XError(XErrorCodes::kBadArgument);
    if (!(side <= double(INT32_MAX)))
        throw XError(XErrorCodes::kImageTooLarge);
    // The fraction is cut off: 308.7 becomes 308.
    return static_cast<int32_t>(side);
}

// The file name of page n: the base name as it stands, n as "%3ld", ".JPEG".
std::string PageFileName(const std::string& base, int64_t n)
{
    char number[32];
    // %3ld pads to three places with spaces: 5 gives "  5" and 24 gives " 24".
    std::snprintf(number, sizeof number, "%3ld", static_cast<long>(n));
    return base + number + ".JPEG";
}

class JPEGSteps final : public XPSConversionSteps {
public:
    JPEGSteps(std::filesystem::path folder, bool fit, double maxWidth, double maxHeight, double scale)
        : m_Folder(std::move(folder)), m_Fit(fit), m_MaxWidth(maxWidth), m_MaxHeight(maxHeight), m_Scale(scale)
    {}

    bool Begin(XPSConversionRun& run) override
    {
        std::error_code error;
        // The error_code overload does not throw: a path that cannot be examined counts as no
        // folder.
        if (!std::filesystem::is_directory(m_Folder, error)) {
            run.Message("the folder " + m_Folder.string() + " does not exist; nothing is written");
            return false;
        }
        m_Base = run.Document()->sourceURL.stem().string();
        return true;
    }

    bool DrawPage(XPSConversionRun& run, XPSPage* page, int64_t index) override
    {
        XPSDocument* document = run.Document();
        // The page map of the page before is drawn into again when the sizes agree.
        m_Map =
            RenderToPixmap(page, &document->fontCache, nullptr, run.FontLibrarySlot(), document, run.LinkTargetCursor(),
                m_MaxWidth, m_MaxHeight, m_Scale, m_Fit, document->progress, true, std::move(m_Map));
        const XPixelMap* map = m_Map.get();
        ImageIOBuffer buffer;
        buffer.pixels = map->samples;
        buffer.width = map->m_Width;
        buffer.height = map->m_Height;
        // Four bytes per RGBA8 pixel with packed rows: a width of 309 gives a stride of 1236.
        buffer.stride = size_t(4) * size_t(map->m_Width);
        buffer.premultiplied = map->premultiplied != 0;
        buffer.layout = ImageIOLayout::RGBA8;
        ImageIOOptions options;
        // The quality is fixed and does not come from the settings.
        options.quality = static_cast<double>(0.8f);
        const ImageIOResult encoded = ImageIOEncode(buffer, ImageIOFormat::JPEG, options);
        // Encoding comes before the file is opened, so a failed encode leaves nothing on disk.
        if (!encoded.ok()) {
            run.ReportPageFailure(index, "the JPEG encoder failed: " + encoded.message);
            return false;
        }
        // Index 0 gives base + "  1.JPEG".
        const std::filesystem::path destination = m_Folder / PageFileName(m_Base, index + 1);
        PlatformOutputFile output(destination);
        if (!output.IsOpen()) {
            run.ReportPageFailure(index, "cannot write " + destination.string() + ": " + output.ErrorText());
            return false;
        }
        // A failed or short write returns before Commit, so the destination name is not replaced.
        if (PlatformWriteAll(output.Fd(), encoded.bytes.data(), encoded.bytes.size()) != PlatformIOResult::kDone) {
            run.ReportPageFailure(index, "cannot write " + destination.string());
            return false;
        }
        if (!output.Commit(PlatformOutputFile::Replace)) {
            run.ReportPageFailure(index, "cannot write " + destination.string() + ": " + output.ErrorText());
            return false;
        }
        return true;
    }

    // A failed page has no file: a half-drawn picture would pass for the page.
    void KeepFailedPage(XPSConversionRun&, XPSPage*, int64_t) override {}

    bool End(XPSConversionRun&) override { return true; }

private:
    std::filesystem::path m_Folder;
    std::string m_Base;
    bool m_Fit;
    double m_MaxWidth;
    double m_MaxHeight;
    double m_Scale;
    XPixelMapRef m_Map; // the last page's map
};

} // namespace

XFitScale FitScale(double width, double height, double boxWidth, double boxHeight)
{
    // Example: a 816 x 1056 image in a 400 x 400 box gives s = 400/1056; sx = floor(309.1)/816 =
    // 309/816 and sy = 400/1056, so the sides come out at 309 and 400 pixels.
    const double s = std::min(boxWidth / width, boxHeight / height);
    return XFitScale{std::floor(s * width) / width, std::floor(s * height) / height};
}

XPixelMapRef RenderToPixmap(XPSPage* page, XFontCache** fontCacheSlot, void* reserved, XFontLibrary** fontLibrarySlot,
    XPSDocument* document, XPSLinkTarget** linkTargetCursor, double maxWidth, double maxHeight, double scale, bool fit,
    XProgressInfo* progress, bool once, XPixelMapRef reuse)
{
    if (!page || !document)
        throw XError(XErrorCodes::kBadArgument);
    const double r = document->resolution;
    // Page sizes are in 1/96 inch: a width of 816 at r = 192 gives 1632 pixels.
    const double e = page->width * r / 96;
    const double d = page->height * r / 96;
    double sx = scale;
    double sy = scale;
    if (fit) {
        // The box is multiplied by scale as well, so maxWidth 400 with scale 2 fits the page into
        // 800 pixels.
        const XFitScale s = FitScale(e, d, maxWidth * scale, maxHeight * scale);
        sx = s.sx;
        sy = s.sy;
    }
    // Every size is checked before anything is made: a zero or non-finite factor gives a side below 1.
    const int32_t width = MapSide(e * sx);
    const int32_t height = MapSide(d * sy);
    // The product is taken in 64 bits: 50000 x 50000 is 2.5e9, which would overflow int32.
    if (uint64_t(width) * uint64_t(height) > XLimits::kMaxImagePixels)
        throw XError(XErrorCodes::kImageTooLarge);

    XPixelMapRef map;
    // A map is reused only when it matches what the else branch would build: sole holder, owns its
    // samples, no mask, DeviceRGB, the same size and a zero origin.
    if (reuse && reuse->refs.load(std::memory_order_acquire) == 1 && reuse->samples && reuse->ownsSamples &&
        !reuse->mask && reuse->colorSpace == GetDeviceRGB() && reuse->m_Width == width && reuse->m_Height == height &&
        reuse->m_X == 0 && reuse->m_Y == 0) {
        map = std::move(reuse);
    } else {
        reuse.reset(); // let go of before a new map is made
        map.reset(new XPixelMap());
        map->Setup(GetDeviceRGB(), width, height, nullptr);
    }
    // Needed for a reused map too, which still holds the previous page's pixels; 255 gives a white
    // page.
    map->ClearWithValue(255);
    map->premultiplied = 1;
    map->xResolution = r;
    map->yResolution = r;
    // A page drawn once keeps the decoded images of a page-once road (the map holds the page's pixels).
    std::optional<XPSPageImageScope> images;
    // The scope ends when the function returns, after RenderRaster.
    if (once)
        images.emplace(document->imageCache.get());
    std::unique_ptr<XMDrawingContext> context = XMDrawingContext::Create(map.get());
    const XMatrix resolution{r / 96, 0, 0, r / 96, 0, 0};
    const XMatrix scaling{sx, 0, 0, sy, 0, 0};
    XMatrix matrix;
    // Both matrices are diagonal, so x is scaled by r/96 x sx: r = 192 and sx = 0.5 give 1.
    XMatrix::Concat(&matrix, &resolution, &scaling);
    page->RenderRaster(
        fontCacheSlot, reserved, fontLibrarySlot, document, matrix, context.get(), progress, linkTargetCursor, once);
    return map;
}

bool ConvertPagesToJPEG(XPSDocument* document, const std::filesystem::path& folderURL, bool fit, double maxWidth,
    double maxHeight, double scale)
{
    if (!document)
        return false;
    // The run is told the first 24 pages; nothing of it is written back into the caller's settings.
    VellumaxConversionSettings settings;
    settings.pageRangeKind = PageRangeSpan;
    settings.startPage = 1;
    // A 10-page document gives endPage 10.
    settings.endPage = std::min<int64_t>(kJPEGPageCount, document->pageCount);
    settings.sourceURL = document->sourceURL;
    settings.destinationURL = folderURL;
    VellumaxConversionSettings* saved = document->settings;
    document->settings = &settings;
    // The destructor puts the caller's settings pointer back on every way out, an exception from
    // run.Run included, so the document never keeps a pointer to this local after the call.
    struct Restore {
        XPSDocument* document;
        VellumaxConversionSettings* settings;
        ~Restore() { document->settings = settings; }
    } restore{document, saved};
    XPSConversionRun run(document, "pages to JPEG");
    JPEGSteps steps(folderURL, fit, maxWidth, maxHeight, scale);
    return run.Run(steps);
}
