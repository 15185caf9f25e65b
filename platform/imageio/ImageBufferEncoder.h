#pragma once

// One encoder call over a plain pixel buffer: JPEG, JPEG 2000 (JP2), PNG, BMP and TIFF, all to memory.
// A failed encode returns a message and no bytes; the encoders never throw and never exit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the samples of a pixel lie, 8 bits each, interleaved: RGBA8 R, G, B, A; BGRA8 B, G, R, A (cairo's
// ARGB32 on little-endian machines); GrayA8 gray, alpha; CMYKA8 C, M, Y, K (0 = no ink), alpha; Gray8 gray.
enum class ImageIOLayout : int32_t { RGBA8 = 0, BGRA8 = 1, GrayA8 = 2, CMYKA8 = 3, Gray8 = 4 };

// Pixels handed to an encoder, rows `stride` bytes apart.
struct ImageIOBuffer {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;
    bool premultiplied = false; // colour samples multiplied by alpha
    double xDPI = 0, yDPI = 0; // 0: no resolution written
    ImageIOLayout layout = ImageIOLayout::RGBA8;
    bool hasAlpha = true; // false: opaque; the alpha samples (cairo leaves RGB24's undefined) are not read
    // Rows made on demand in place of `pixels` (ImageIOEncode only): row y in the layout, `scratch` (room for
    // width x the layout's bytes) filled, or memory of its own, valid until the next call. JPEG, PNG and TIFF
    // ask for each row once, top to bottom; the other formats may ask in any order.
    const uint8_t* (*rowAt)(const void* context, int32_t y, uint8_t* scratch) = nullptr;
    const void* rowContext = nullptr;
};

// The extractor's format numbers, then the engine's further formats.
enum class ImageIOFormat : int32_t { JPEG = 0, JPEG2000 = 1, PNG = 2, BMP = 3, TIFF = 4, GIF = 5, WebP = 6, PDF = 7 };

struct ImageIOOptions {
    double quality = 0.9; // 0..1 (JPEG, JPEG 2000, WebP)
    bool keepAlpha = true; // PNG, JPEG 2000, TIFF, GIF, WebP, PDF; JPEG and BMP never store alpha
    int32_t tiffCompression = 5; // TIFF Compression tag value (5: LZW)
    int32_t orientation = 0; // EXIF orientation 1..8 (TIFF); 0: none
    // Metadata blocks (not owned): JPEG, PNG and TIFF carry them (TIFF no EXIF).
    const uint8_t* icc = nullptr;
    size_t iccLength = 0;
    const uint8_t* exif = nullptr;
    size_t exifLength = 0;
    const uint8_t* xmp = nullptr;
    size_t xmpLength = 0;
    // When >= 0, the file goes to this descriptor (from its current offset) instead of into the result's
    // bytes, which stay empty: JPEG, PNG and TIFF as they are made, so that no encoded copy of the file is held;
    // the other formats once encoded. The descriptor stays the caller's.
    int outputFd = -1;
};

struct ImageIOResult {
    std::vector<uint8_t> bytes;
    std::string message;
    // errno of a failed write to the output descriptor (ImageIOOptions::outputFd), 0 otherwise: the encoder
    // did its part, the file system refused the bytes.
    int writeError = 0;
    bool ok() const { return message.empty(); }
};

// Encodes the buffer: samples straightened (un-premultiplied) where alpha is below 255; gray kept as gray
// where the format holds it (JPEG, PNG, TIFF), else made RGB; CMYK only into TIFF (other formats refuse it:
// the caller converts colour). Sizes the format cannot hold are refused before any work.
ImageIOResult ImageIOEncode(const ImageIOBuffer& buffer, ImageIOFormat format, const ImageIOOptions& options);

// Adds the buffer as a page (pixels / dpi x 72 points, 72 dpi where none is given) to a PDF writer of
// ImageMemoryEncoders.h; CMYK is refused. False when the page was not added.
class ImageIOPDFWriter;
bool ImageIOAddPDFPage(ImageIOPDFWriter* writer, const ImageIOBuffer& buffer);
