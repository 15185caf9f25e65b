#pragma once

#include <cstddef>
#include <cstdint>

class XPixelMap;

// Decodes a JPEG with libjpeg into a new pixel map (one reference) of DeviceGray, DeviceRGB or DeviceCMYK
// samples followed by alpha 255, not premultiplied. Resolution from the JFIF density (units 1 and 2), else
// from the EXIF block, else 96. Throws XError -182 for any libjpeg error (and for images above the pixel
// limit or with more than 1000 scans), -183 for a component count other than 1, 3 or 4. A stream that ends
// early decodes up to where its data ends. With `blueFirst`, colour images come out as DeviceBGR (the byte
// order of cairo's image surfaces) instead of DeviceRGB.
XPixelMap* DecodeJPEGImage(const uint8_t* bytes, size_t length, bool blueFirst = false);
