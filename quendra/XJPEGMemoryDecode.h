#pragma once

#include <cstddef>
#include <cstdint>

// JPEG bytes to plain interleaved 8-bit samples (the engine's memory codec). Returns 0 on success, 1 on any
// failure (a libjpeg error, a component count other than 1, 3 or 4, an image above XImageDecodePixelLimit(),
// more than 1000 scans, memory). On success `*samples` is a malloc'd block of components x width x height
// bytes the caller frees with free(); `*colorKind` is 1 gray, 2 RGB, 4 CMYK (samples as stored, no inversion).
// The dpi outputs are written only for a JFIF density unit of 1 (as they are) or 2 (x 2.54, single precision).
// A stream that ends early decodes in full: the missing data reads as an end of image.
int DecodeJPEGFromMemory(const uint8_t* bytes, size_t length, int32_t* colorKind, uint8_t** samples, size_t* byteCount,
    int32_t* width, int32_t* height, double* xDPI, double* yDPI);
