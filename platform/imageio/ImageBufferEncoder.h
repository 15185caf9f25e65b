#pragma once

// One encoder call over a plain pixel buffer: JPEG, JPEG 2000 (JP2), PNG, BMP and TIFF, all to memory.
// A failed encode returns a message and no bytes; the encoders never throw and never exit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Pixels handed to an encoder: RGBA, 8 bits a sample, rows `stride` bytes apart.
struct ImageIOBuffer {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;
    bool premultiplied = false; // colour samples multiplied by alpha
    double xDPI = 0, yDPI = 0; // 0: no resolution written
};

// The extractor's format numbers.
enum class ImageIOFormat : int32_t { JPEG = 0, JPEG2000 = 1, PNG = 2, BMP = 3, TIFF = 4 };

struct ImageIOOptions {
    double quality = 0.9; // 0..1 (JPEG, JPEG 2000)
    bool keepAlpha = true; // PNG, JPEG 2000 and TIFF; JPEG and BMP never store alpha
    int32_t tiffCompression = 5; // TIFF Compression tag value (5: LZW)
};

struct ImageIOResult {
    std::vector<uint8_t> bytes;
    std::string message;
    bool ok() const { return message.empty(); }
};

ImageIOResult ImageIOEncode(const ImageIOBuffer& buffer, ImageIOFormat format, const ImageIOOptions& options);
