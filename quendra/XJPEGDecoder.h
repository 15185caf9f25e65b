#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class XPixelMap;

// Decodes a JPEG with libjpeg into a new pixel map (one reference) of DeviceGray, DeviceRGB or DeviceCMYK
// samples followed by alpha 255, not premultiplied. Resolution from the JFIF density (units 1 and 2), else
// from the EXIF block, else 96. Throws XError -182 for any libjpeg error (and for images above the pixel
// limit or with more than 1000 scans), -183 for a component count other than 1, 3 or 4. A stream that ends
// early decodes up to where its data ends. With `blueFirst`, colour images come out as DeviceBGR (the byte
// order of cairo's image surfaces) instead of DeviceRGB.
XPixelMap* DecodeJPEGImage(const uint8_t* bytes, size_t length, bool blueFirst = false);

// What the image sources ask beyond the XPS road's pixels (filled by the decoder).
struct XJPEGDecodeOptions {
    bool invertAdobeCMYK = true; // an Adobe CMYK file stores inverted samples: give 0 = no ink
    bool sawAdobeMarker = false;
    std::vector<uint8_t> exif; // APP1 "Exif\0\0" payload as stored (the first)
    std::vector<uint8_t> xmp; // APP1 XMP packet, without its namespace header (the first)
    std::vector<uint8_t> icc; // APP2 ICC segments joined in sequence order
    std::vector<uint8_t> adobe; // APP14 payload
    // Read only the header: the markers above, the size, the colour components and the resolution below;
    // no pixels (DecodeJPEGImage returns null).
    bool headerOnly = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t components = 0; // 1 gray, 3 RGB, 4 CMYK
    double xDPI = 0; // 0: none stated
    double yDPI = 0;
};

// The same decoder for the image sources: the markers above kept, the resolution as the file states it (0 for
// none, no 96), colour images as DeviceRGB.
XPixelMap* DecodeJPEGImage(const uint8_t* bytes, size_t length, XJPEGDecodeOptions* options);
