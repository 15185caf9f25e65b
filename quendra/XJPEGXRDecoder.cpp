/*
 * Turns a JPEG XR file into a pixel map. The JXR client decodes it, its status becomes an
 * exception or null, and its interleaved samples are copied into the map with an opaque alpha byte
 * added to each pixel.
 */
#include "XJPEGXRDecoder.h"

#include "XColorSpace.h"
#include "XError.h"
#include "XImage.h"
#include "XPixelMap.h"
#include "jxr/JXRClient.h"

#include <climits>

XPixelMap* DecodeJPEGXRImage(const uint8_t* bytes, size_t length)
{
    JXRDecodedImage image;
    const uint64_t limit = XImageDecodePixelLimit();
    // The pixel limit is passed down so the decode itself refuses images above it; only the two
    // statuses about the anonymous file become exceptions.
    switch (JXRDecode(bytes, length, limit, image)) {
    case JXRStatus::kOK: break;
    case JXRStatus::kNoTemporaryFile: throw XError(XErrorCodes::kJXRNoTemporaryFile);
    case JXRStatus::kShortWrite: throw XError(XErrorCodes::kJXRShortWrite);
    case JXRStatus::kFailed: return nullptr;
    }
    // The client checked the reply; the sizes are checked once more against what a pixel map can hold.
    if (image.width > INT32_MAX || image.height > INT32_MAX || uint64_t(image.width) * image.height > limit ||
        image.samples.size() != size_t(image.width) * image.height * image.channels)
        return nullptr;
    // Three channels give RGB, four give CMYK, and any other count gives gray.
    XColorSpace* space = image.channels == 3 ? GetDeviceRGB() : image.channels == 4 ? GetDeviceCMYK() : GetDeviceGray();
    XPixelMapRef map(new XPixelMap);
    try {
        map->Init(space, static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), nullptr);
    } catch (const XError&) {
        // An Init failure gives null, like any other failed decode.
        return nullptr;
    }
    const size_t pixels = size_t(image.width) * image.height;
    const uint32_t n = image.channels;
    const uint8_t* in = image.samples.data();
    uint8_t* out = map->samples;
    // Each pixel takes its n samples in order and then 255; for example, an RGB pixel 10 20 30
    // becomes 10 20 30 255.
    for (size_t i = 0; i < pixels; ++i) {
        for (uint32_t c = 0; c < n; ++c)
            *out++ = *in++;
        *out++ = 255;
    }
    map->xResolution = XImageResolutionOr96(image.xResolution);
    map->yResolution = XImageResolutionOr96(image.yResolution);
    // release hands the caller the map's single reference.
    return map.release();
}
