#pragma once

// An image as the engine's jobs hold it: one representation of a source file, or a rendered bitmap. Shared and
// immutable once made (std::shared_ptr<const EngineImage>); its pixels are decoded on first use, once, by the
// decoder the maker gave (several threads may ask at once).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class XPixelMap;

// The colour model a source stores (an indexed source's pixels are decoded to RGB).
enum class EngineColorModel : int32_t { Gray = 1, RGB = 2, CMYK = 3, Indexed = 4 };

struct EngineImageInfo {
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
    double xDPI = 72; // 72 when the source states none, or a value not above 0 or not finite
    double yDPI = 72;
    EngineColorModel model = EngineColorModel::RGB;
    int32_t bitsPerSample = 8; // as the source stores them; the pixels always hold 8
    bool hasAlpha = false;
    bool premultiplied = false; // the source's alpha is associated (TIFF ExtraSamples 1, rendered bitmaps)
    std::vector<uint8_t> exif; // the EXIF block as stored ("Exif\0\0" and the TIFF structure, for JPEG)
    std::vector<uint8_t> icc; // ICC profile
    std::vector<uint8_t> xmp; // XMP packet
};

class EngineImage {
public:
    // Returns a new pixel map (one reference) or null when the pixels cannot be decoded.
    using Decoder = std::function<XPixelMap*()>;

    // An image over a decoded map: takes over the caller's reference. The map holds DeviceGray, DeviceRGB,
    // DeviceBGR or DeviceCMYK samples followed by alpha; its own flag says whether they are premultiplied.
    static std::shared_ptr<const EngineImage> FromPixelMap(XPixelMap* map, EngineImageInfo info);
    // An image whose pixels are decoded when first asked for.
    static std::shared_ptr<const EngineImage> Deferred(EngineImageInfo info, Decoder decoder);

    EngineImage(EngineImageInfo info, Decoder decoder, XPixelMap* map);
    ~EngineImage();
    EngineImage(const EngineImage&) = delete;
    EngineImage& operator=(const EngineImage&) = delete;

    const EngineImageInfo& Info() const { return m_Info; }
    int32_t PixelWidth() const { return m_Info.pixelWidth; }
    int32_t PixelHeight() const { return m_Info.pixelHeight; }
    // Size in points: pixels / dpi x 72.
    double PointWidth() const;
    double PointHeight() const;

    // The decoded map (owned by the image), or null when decoding failed; the same map on every call.
    const XPixelMap* Pixels() const;
    // The failure code the decoder threw when Pixels() came back null (XErrorCodes.h); 0 when it threw none.
    int32_t DecodeError() const { return m_DecodeError; }

    // The dpi rule of the sources: 72 for a value not finite or not above 0.
    static double UsableDPI(double dpi);

private:
    EngineImageInfo m_Info;
    mutable Decoder m_Decoder;
    mutable std::once_flag m_Once;
    mutable XPixelMap* m_Map = nullptr;
    mutable int32_t m_DecodeError = 0;
};
