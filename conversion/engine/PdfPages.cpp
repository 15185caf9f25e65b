/*
 * Sizes PDF pages in pixels and writes rendered pages into one multi-page TIFF.
 * ConvertPDFResizeUnits first brings resize values to points, PdfPageScale settles the resolution
 * into a scale, and PdfPagePixelSize turns page box, scale and resize into a pixel size that cairo
 * and the pixel limit accept. PdfPagesTiff owns a libtiff handle on a duplicate of the caller's
 * descriptor and counts libtiff errors through its handler. WriteTIFFPage adds one directory per
 * page to that handle, and Close reports whether every write went through.
 */
#include "engine/PdfPages.h"

#include "PlatformMemory.h"
#include "canvas/Canvas.h"
#include "pdfrender/PdfRenderDocument.h"

#include "XLimits.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <memory>

namespace {

// PixelBuffer frees through PlatformFreeBuffer the memory IsBlankPDFPage gets from
// PlatformAllocateBuffer.
struct BufferFree {
    void operator()(void* buffer) const { PlatformFreeBuffer(buffer); }
};
using PixelBuffer = std::unique_ptr<uint8_t, BufferFree>;

// A size cairo and the pixel limit allow.
bool IsRenderableSize(double width, double height)
{
    // Both sides must be at least 1 and at most cairo's side limit, and the area at most the image
    // pixel limit.
    return width >= 1 && height >= 1 && width <= kCairoMaxSide && height <= kCairoMaxSide &&
        width * height <= static_cast<double>(XLimits::kMaxImagePixels);
}

} // namespace

PdfPageResize ConvertPDFResizeUnits(const PdfPageResize& resize)
{
    PdfPageResize points = resize;
    switch (resize.unit) {
    case 1: // percent of the page's own size
    case 2: // pixels
    case 6: // points
        break;
    // Millimetres to points, at 25.4 millimetres and 72 points per inch: 210 becomes about 595.3.
    case 5:
        points.width = resize.width / 25.4 * 72;
        points.height = resize.height / 25.4 * 72;
        break;
    // Centimetres at 2.54 per inch, so 21 also becomes about 595.3.
    case 4:
        points.width = resize.width / 2.54 * 72;
        points.height = resize.height / 2.54 * 72;
        break;
    // Any other unit is taken as inches, 72 points each.
    default:
        points.width = resize.width * 72;
        points.height = resize.height * 72;
        break;
    }
    return points;
}

double PdfPageScale(double* resolutionX, double* resolutionY)
{
    // A missing resolution copies the other, and two missing mean 72. The scale follows the
    // larger, so 150 by 300 gives 300 / 72, about 4.17.
    if (*resolutionX != 0 && *resolutionY == 0)
        *resolutionY = *resolutionX;
    if (*resolutionX == 0) {
        *resolutionX = *resolutionY;
        if (*resolutionY == 0)
            *resolutionX = *resolutionY = 72;
    }
    return std::fmax(*resolutionX, *resolutionY) / 72;
}

PdfPagePixels PdfPagePixelSize(double boxWidth, double boxHeight, double scale, const PdfPageResize* resize)
{
    PdfPagePixels pixels;
    // A non-finite box returns pixels untouched, not Skip, so the caller sees the default result.
    if (!std::isfinite(boxWidth) || !std::isfinite(boxHeight))
        return pixels;
    if (boxWidth <= 0 || boxHeight <= 0) {
        pixels.result = PdfPageSizeResult::Skip;
        return pixels;
    }
    // With one target side zero, the other side alone decides; with both, the width fits first and
    // the height takes over when the rounded height overshoots. For a box of 612 x 792 and a
    // target of 306 x 306, s 0.5 gives height 396, too tall, so s becomes 306 / 792 (about 0.386)
    // and the page is 236 x 306.
    if (resize) {
        double tw = resize->width;
        double th = resize->height;
        if (resize->unit == 1) {
            tw = resize->width / 100 * boxWidth;
            th = resize->height / 100 * boxHeight;
        }
        double s;
        if (th == 0 && tw > 0)
            s = tw / boxWidth;
        else if (tw == 0 && th > 0)
            s = th / boxHeight;
        else {
            s = tw / boxWidth;
            if (std::nearbyint(s * boxHeight) > th)
                s = th / boxHeight;
        }
        // Pixel targets replace the resolution scale; every other unit multiplies it.
        scale = resize->unit == 2 ? s : scale * s;
    }
    const double width = std::nearbyint(scale * boxWidth);
    const double height = std::nearbyint(scale * boxHeight);
    if (!std::isfinite(scale) || !IsRenderableSize(width, height))
        return pixels;
    pixels.result = PdfPageSizeResult::Render;
    pixels.width = static_cast<int32_t>(width);
    pixels.height = static_cast<int32_t>(height);
    pixels.scale = scale;
    return pixels;
}

bool IsBlankPDFPage(const PdfRenderDocument& document, int n)
{
    // Only pages with 0 to 5 characters of text are checked further; a negative length, or 6 or
    // more, means not blank.
    const long text = document.PageTextLength(n);
    if (text < 0 || text >= 6)
        return false;
    const auto box = document.PageBox(n);
    if (!box || !std::isfinite(box->width) || !std::isfinite(box->height))
        return false;
    // The check renders at half scale with sides cut toward zero, which keeps the buffer small.
    const double width = static_cast<double>(static_cast<long>(box->width * 0.5));
    const double height = static_cast<double>(static_cast<long>(box->height * 0.5));
    if (!IsRenderableSize(width, height))
        return false;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    PixelBuffer buffer(static_cast<uint8_t*>(PlatformAllocateBuffer(bytes, false)));
    if (!buffer)
        return false;
    // The buffer starts all white, so any byte the page paints away from 255 marks the page not
    // blank; a failed render also counts as not blank.
    std::fill_n(buffer.get(), bytes, uint8_t(255));
    if (!document.RenderPage(n, 0.5, buffer.get(), w, h, w * 4))
        return false;
    const uint8_t* p = buffer.get();
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != 255)
            return false;
    return true;
}

namespace {

// Counts each libtiff error into the PdfPagesTiff passed as user data, so Close can fail on errors
// that libtiff reported without a failing return.
int CountTiffError(TIFF*, void* user, const char*, const char*, va_list)
{
    if (user)
        ++static_cast<PdfPagesTiff*>(user)->errors;
    return 1; // handled: nothing printed
}

int IgnoreTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace

std::unique_ptr<PdfPagesTiff> PdfPagesTiff::Open(int fd)
{
    const PlatformTIFF* tiff = PlatformLoadTIFF();
    if (!tiff || fd < 0)
        return nullptr;
    std::unique_ptr<PdfPagesTiff> file(new PdfPagesTiff);
    file->m_Options = tiff->openOptionsAlloc();
    if (!file->m_Options)
        return nullptr;
    // The handler gets this object's address, which stays fixed because the object lives behind
    // the unique_ptr.
    tiff->openOptionsSetErrorHandlerExtR(file->m_Options, CountTiffError, file.get());
    tiff->openOptionsSetWarningHandlerExtR(file->m_Options, IgnoreTiffWarning, nullptr);
    // libtiff closes the descriptor it is given, so it gets a duplicate and the caller keeps fd;
    // the copy is closed here only when opening fails.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return nullptr;
    file->m_Tiff = tiff->fdOpenExt(copy, "page images", "w", file->m_Options);
    if (!file->m_Tiff) {
        close(copy);
        return nullptr;
    }
    return file;
}

bool PdfPagesTiff::Close()
{
    if (!m_Tiff)
        return false;
    const PlatformTIFF* tiff = PlatformLoadTIFF();
    // Close is true only when the flush worked and no libtiff error was counted; a second call
    // returns false.
    const bool flushed = tiff->flush(m_Tiff) == 1;
    tiff->close(m_Tiff); // closes libtiff's copy of the descriptor
    m_Tiff = nullptr;
    return flushed && errors == 0;
}

PdfPagesTiff::~PdfPagesTiff()
{
    // Without Close, the handle is closed here, and the options it was opened with are freed after
    // it.
    const PlatformTIFF* tiff = PlatformLoadTIFF();
    if (m_Tiff)
        tiff->close(m_Tiff);
    if (m_Options)
        tiff->openOptionsFree(m_Options);
}

bool WriteTIFFPage(TIFF* handle, int32_t width, int32_t height, uint8_t* pixels, int32_t colorModel, double resolutionX,
    double resolutionY, int32_t index, int32_t count, bool alpha)
{
    const PlatformTIFF* tiff = PlatformLoadTIFF();
    if (!tiff || !handle || !pixels || width < 1 || height < 1)
        return false;
    uint16_t samples = 4;
    uint16_t photometric = PHOTOMETRIC_RGB;
    // Model 2 writes the four bytes of each pixel unchanged as separated samples, and model 0
    // writes one byte per pixel as gray. Any other model keeps four samples as given.
    if (colorModel == 2) {
        photometric = PHOTOMETRIC_SEPARATED;
    } else if (colorModel == 1) {
        samples = alpha ? 4 : 3;
        // cairo's words B, G, R, A become R, G, B (, A) in place, un-premultiplied; rows are packed tight.
        const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
        uint8_t* out = pixels;
        // Writing in place works because out advances 3 or 4 bytes per pixel while p advances 4,
        // so out never passes pixels not yet read.
        for (size_t i = 0; i < total; ++i) {
            const uint8_t* p = pixels + i * 4;
            const uint32_t a = p[3];
            uint32_t b = p[0], g = p[1], r = p[2];
            if (a != 255) {
                // Un-premultiplies with a fixed-point factor: alpha 128 gives f 510, and r 64
                // becomes 64 * 510 >> 8 = 127. A zero alpha zeroes the colours.
                const uint32_t f = a ? 65280 / a : 0;
                r = (r * f) >> 8;
                g = (g * f) >> 8;
                b = (b * f) >> 8;
            }
            out[0] = static_cast<uint8_t>(r);
            out[1] = static_cast<uint8_t>(g);
            out[2] = static_cast<uint8_t>(b);
            if (alpha)
                out[3] = static_cast<uint8_t>(a);
            out += samples;
        }
    } else if (colorModel == 0) {
        samples = 1;
        photometric = PHOTOMETRIC_MINISBLACK;
    }
    tiff->setField(handle, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    tiff->setField(handle, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    tiff->setField(handle, TIFFTAG_BITSPERSAMPLE, 8);
    tiff->setField(handle, TIFFTAG_SAMPLESPERPIXEL, samples);
    tiff->setField(handle, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    tiff->setField(handle, TIFFTAG_PHOTOMETRIC, photometric);
    tiff->setField(handle, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    tiff->setField(handle, TIFFTAG_XRESOLUTION, resolutionX);
    tiff->setField(handle, TIFFTAG_YRESOLUTION, resolutionY);
    tiff->setField(handle, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    tiff->setField(handle, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (alpha && colorModel == 1) {
        // The colours were un-premultiplied above: the alpha is unassociated.
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        tiff->setField(handle, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    tiff->setField(handle, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // index and count are cut to 16 bits for the page-number tag.
    tiff->setField(handle, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(index), static_cast<uint16_t>(count));
    // Rows are packed at samples bytes per pixel, matching the repacking above.
    const size_t stride = static_cast<size_t>(samples) * static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y)
        if (tiff->writeScanline(handle, pixels + stride * static_cast<size_t>(y), static_cast<uint32_t>(y), 0) != 1)
            return false;
    // Each page closes its own directory, so the pages follow one another in the file.
    return tiff->writeDirectory(handle) == 1;
}
