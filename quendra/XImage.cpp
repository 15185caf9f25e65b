/*
 * Implements the release of images, the XPS image that takes over a decoded pixel map, a
 * process-wide decode pixel limit and a default resolution.
 */
#include "XImage.h"

#include "XColorSpace.h"
#include "XLimits.h"
#include "XPixelMap.h"
#include "XStream.h"

#include <atomic>
#include <cmath>

namespace {

// Relaxed ordering is enough: the limit is one value read on its own, and no other data depends on
// its ordering.
std::atomic<uint64_t> gPixelLimit{XLimits::kMaxImagePixels};

} // namespace

XImage::~XImage()
{
    if (m_ColorSpace != nullptr)
        m_ColorSpace->Release();
    if (m_Stream != nullptr)
        m_Stream->Release();
}

void XImage::Release()
{
    if (--m_Refs == 0)
        delete this;
}

XXPSImage::XXPSImage(XPixelMap* pixelMap)
{
    if (pixelMap == nullptr)
        return;
    // The size and resolution are copied so the image can answer without consulting the map.
    m_Width = pixelMap->m_Width;
    m_Height = pixelMap->m_Height;
    m_XResolution = pixelMap->xResolution;
    m_YResolution = pixelMap->yResolution;
    m_PixelMap = pixelMap;
    // The image takes its own reference on the map's colour space, which the base destructor
    // releases.
    SetColorSpace(pixelMap->colorSpace);
}

XXPSImage::~XXPSImage()
{
    // The pixel map goes first; the base then releases the colour space and the stream and frees the name.
    if (m_PixelMap != nullptr)
        m_PixelMap->Release();
    m_PixelMap = nullptr;
}

XPixelMap* XXPSImage::GetPixelMap(int32_t, int32_t)
{
    return m_PixelMap;
}

void* XXPSImage::GetSecondary()
{
    return m_Secondary;
}

void XXPSImage::SetColorSpace(XColorSpace* space)
{
    // Passing the same space again returns before any release, so a space held only by this image
    // is not freed and then kept.
    if (space == m_ColorSpace)
        return;
    if (m_ColorSpace != nullptr)
        m_ColorSpace->Release();
    m_ColorSpace = space;
    if (space != nullptr)
        space->Keep();
}

uint64_t XImageDecodePixelLimit()
{
    return gPixelLimit.load(std::memory_order_relaxed);
}

void XSetImageDecodePixelLimit(uint64_t pixels)
{
    gPixelLimit.store(pixels, std::memory_order_relaxed);
}

double XImageResolutionOr96(double dpi)
{
    // Example: 0, -72 or NaN give 96, while 300 stays 300.
    return std::isfinite(dpi) && dpi > 0 ? dpi : 96.0;
}
