#include "engine/PdfPages.h"

#include "PlatformMemory.h"
#include "canvas/Canvas.h"
#include "pdfrender/PdfRenderDocument.h"

#include "XLimits.h"

#include <cmath>
#include <memory>

namespace {

struct BufferFree {
    void operator()(void* buffer) const { PlatformFreeBuffer(buffer); }
};
using PixelBuffer = std::unique_ptr<uint8_t, BufferFree>;

// A size cairo and the pixel limit allow.
bool IsRenderableSize(double width, double height)
{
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
    case 5:
        points.width = resize.width / 25.4 * 72;
        points.height = resize.height / 25.4 * 72;
        break;
    case 4:
        points.width = resize.width / 2.54 * 72;
        points.height = resize.height / 2.54 * 72;
        break;
    default:
        points.width = resize.width * 72;
        points.height = resize.height * 72;
        break;
    }
    return points;
}

double PdfPageScale(double* resolutionX, double* resolutionY)
{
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
    if (!std::isfinite(boxWidth) || !std::isfinite(boxHeight))
        return pixels;
    if (boxWidth <= 0 || boxHeight <= 0) {
        pixels.result = PdfPageSizeResult::Skip;
        return pixels;
    }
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
    const long text = document.PageTextLength(n);
    if (text < 0 || text >= 6)
        return false;
    const auto box = document.PageBox(n);
    if (!box || !std::isfinite(box->width) || !std::isfinite(box->height))
        return false;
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
    std::fill_n(buffer.get(), bytes, uint8_t(255));
    if (!document.RenderPage(n, 0.5, buffer.get(), w, h, w * 4))
        return false;
    const uint8_t* p = buffer.get();
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != 255)
            return false;
    return true;
}
