#pragma once

// Readers of the formats the library's own decoders do not read: GIF (the first frame, through giflib) and
// BMP (our own: 1, 4 and 8-bit palettes, 24 and 32-bit, BI_RGB or BI_BITFIELDS). Plain buffers in and out;
// the pixel limit is a parameter. Nothing throws; a failure gives a message and no pixels.

#include "imageio/ImageIOPixels.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ImageIODecoded {
    int32_t width = 0;
    int32_t height = 0;
    ImageIOPixels rgba; // straight R, G, B, A, rows of width x 4 bytes, top row first
    double xDPI = 0; // 0: none stated
    double yDPI = 0;
    bool hasAlpha = false;
    bool indexed = false; // stored as palette indexes
    int32_t bitsPerSample = 8;
    std::string message; // empty on success
    bool ok() const { return message.empty(); }
};

// With `headerOnly` the decoders stop where the pixels start: the same answer and the same refusals up to
// there, with no pixels (`rgba` empty). For a GIF that is the logical screen, the extensions and the first
// frame's descriptor (its image data is not read); for a BMP every check but the pixels themselves.

// The first frame of a GIF on its logical screen (outside the frame and at the transparent index: alpha 0).
ImageIODecoded ImageIODecodeGIF(const uint8_t* bytes, size_t length, uint64_t pixelLimit, bool headerOnly = false);

// A Windows BMP (BITMAPINFOHEADER or later, bottom-up or top-down). Offsets and row sizes are checked against
// the length before any pixel is read.
ImageIODecoded ImageIODecodeBMP(const uint8_t* bytes, size_t length, uint64_t pixelLimit, bool headerOnly = false);
