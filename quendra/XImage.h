#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "XPixelMap.h"

class XColorSpace;
class XPixelMap;
class XStream;

// An image a page draws as a raster. Reference-counted: `m_Refs` starts at 1 and `Release` deletes the image
// at 0. Destruction releases the colour space and the stream and frees the name.
class XImage {
public:
    XImage() = default;
    XImage(const XImage&) = delete;
    XImage& operator=(const XImage&) = delete;
    virtual ~XImage();

    // The decoded pixels to draw at (width, height) device pixels; the map stays the image's.
    virtual XPixelMap* GetPixelMap(int32_t width, int32_t height) = 0;
    virtual void* GetSecondary() = 0;
    virtual void Release();

    XStream* m_Stream = nullptr;
    std::string m_Name;
    XColorSpace* m_ColorSpace = nullptr;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Refs = 1;
};

// The image kind the XPS reader makes: already decoded into a pixel map (alpha always present), with its
// resolution in dots per inch copied from the map.
class XXPSImage final : public XImage {
public:
    XXPSImage() = default;
    // Takes over the caller's reference on `pixelMap` (may be null: an image of size 0 without pixels).
    explicit XXPSImage(XPixelMap* pixelMap);
    ~XXPSImage() override;

    // Returns m_PixelMap whatever size is asked.
    XPixelMap* GetPixelMap(int32_t width, int32_t height) override;
    void* GetSecondary() override;
    // Replaces the colour space when `space` differs: releases the old one, keeps the new one.
    void SetColorSpace(XColorSpace* space);

    XPixelMap* m_PixelMap = nullptr;
    void* m_Secondary = nullptr;
    double m_XResolution = 0;
    double m_YResolution = 0;
};

// The most pixels (width x height) a decoder accepts: XLimits::kMaxImagePixels unless lowered. Fuzz targets
// lower it at start-up so that libFuzzer's memory limit holds; nothing else changes it.
uint64_t XImageDecodePixelLimit();
void XSetImageDecodePixelLimit(uint64_t pixels);

// A resolution as decoders store it: values not above 0, and values that are not finite, become 96.
double XImageResolutionOr96(double dpi);
