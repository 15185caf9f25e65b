#pragma once

// Memory encoders, one per file format. Each returns the encoded file's bytes, or a message and no bytes when
// the pixels cannot be encoded; none throws or exits. ImageIOEncode (ImageBufferEncoder.h) is the usual entry:
// it turns any RGBA buffer into the samples these take.

#include "imageio/ImageBufferEncoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Straight (unassociated) samples, 8 bits each: 3 a pixel (R, G, B) or 4 (R, G, B, alpha); rows `stride`
// bytes apart. A resolution is written only when both xDPI and yDPI are finite and above 0.
struct ImageIOSamples {
    const uint8_t* samples = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;
    int32_t channels = 3;
    double xDPI = 0, yDPI = 0;
    bool gray = false; // 1 sample a pixel (2 with alpha): JPEG, PNG, TIFF
    bool cmyk = false; // 4 samples a pixel, 0 = no ink (5 with alpha): TIFF only
    int32_t orientation = 0; // EXIF orientation 1..8 (TIFF); 0: none
    const uint8_t* icc = nullptr; // ICC profile (JPEG, PNG, TIFF)
    size_t iccLength = 0;
    const uint8_t* exif = nullptr; // EXIF block (JPEG APP1, PNG eXIf)
    size_t exifLength = 0;
    const uint8_t* xmp = nullptr; // XMP packet (JPEG APP1, PNG iTXt, TIFF 700)
    size_t xmpLength = 0;
    // Rows as they lie in a pixel buffer, for the encoders that stream rows (JPEG, PNG, TIFF, BMP); the others
    // take plain samples only. `pixelBytes` bytes a pixel (0: `channels`): the samples, then bytes not read.
    // `bgr`: the colour samples blue first (RGB only). `rowAt`, when set, gives row y in that layout: `scratch`
    // (room for width x pixelBytes bytes) filled, or memory of its own; `samples` is then not read.
    int32_t pixelBytes = 0;
    bool bgr = false;
    const uint8_t* (*rowAt)(const void* context, int32_t y, uint8_t* scratch) = nullptr;
    const void* rowContext = nullptr;
    // When >= 0 the streaming encoders (JPEG, PNG, TIFF) write the file to this descriptor as they make it (the
    // result's bytes stay empty; a failed write sets its writeError); the others ignore it.
    int outputFd = -1;
};

// JPEG (JFIF, 4:2:0 as libjpeg chooses) at quality lround(quality x 100), clamped to 1..100; RGB only. The
// resolution goes into the JFIF density in dots per inch (unit 1), each value clamped to 1..65535.
ImageIOResult ImageIOEncodeJPEG(const ImageIOSamples& samples, double quality);

// The JPEG compress path every JPEG encoder runs on: libjpeg's errors jump back (the message kept, nothing
// printed) and the bytes grow in memory. `colorSpace` is a libjpeg J_COLOR_SPACE value (JCS_GRAYSCALE, JCS_RGB,
// JCS_CMYK, JCS_EXT_BGRX, ...) with `components` samples a pixel; `rowAt`, when given, gives row y in that
// layout (`scratch`, room for a row, filled, or memory of its own) in place of `samples`; `invert` stores
// 255 - v (CMYK under the Adobe marker). A libjpeg error gives a message and no bytes.
struct ImageIOJPEGRequest {
    const uint8_t* samples = nullptr;
    uint32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;
    int32_t components = 3;
    int32_t colorSpace = 2; // JCS_RGB
    int quality = 75; // 0..100
    bool jfif = false; // write a JFIF segment with these densities in dots per inch
    uint16_t xDensity = 0, yDensity = 0;
    bool invert = false;
    const uint8_t* (*rowAt)(const void* context, int32_t y, uint8_t* scratch) = nullptr;
    const void* rowContext = nullptr;
    const uint8_t* icc = nullptr; // APP2 ICC_PROFILE segments
    size_t iccLength = 0;
    const uint8_t* exif = nullptr; // APP1 payload ("Exif\0\0" ...)
    size_t exifLength = 0;
    const uint8_t* xmp = nullptr; // APP1 XMP packet
    size_t xmpLength = 0;
    int outputFd = -1; // when >= 0 the bytes go to this descriptor as they are made, not into the result
};
ImageIOResult ImageIOCompressJPEG(const ImageIOJPEGRequest& request);

// JPEG 2000 (JP2 file), RGB or RGBA (the alpha declared in a channel-definition box). quality >= 1 is
// lossless: the reversible 5/3 wavelet, one layer. Below 1 the irreversible 9/7 wavelet at a compression
// ratio of 1 + 49 x (1 - quality) (quality 0.8: about 10.8:1, quality 0: 50:1), one layer. The resolution
// goes into a capture-resolution box (`res `/`resc`, grid points per metre) inside the header box.
ImageIOResult ImageIOEncodeJPEG2000(const ImageIOSamples& samples, double quality);

// PNG, RGB or RGBA; the resolution as pHYs in pixels per metre, lround(dpi / 0.0254).
ImageIOResult ImageIOEncodePNG(const ImageIOSamples& samples);

// Baseline TIFF, RGB or RGBA (the alpha an unassociated extra sample), one image. `compression` is the
// Compression tag value: 1 none, 5 LZW, 8 or 32946 Deflate, 32773 PackBits; other values are refused. The
// resolution as X/YResolution in inches.
ImageIOResult ImageIOEncodeTIFF(const ImageIOSamples& samples, int32_t compression);

// The largest width and height a JPEG file can describe.
constexpr int32_t kImageIOMaxJPEGSide = 65500;

// True when a 24-bit BMP file of that size stays within 4 GiB (the headers' 32-bit sizes).
bool ImageIOBMPFits(int32_t width, int32_t height);

// Windows BMP: BITMAPINFOHEADER, 24-bit BGR rows bottom-up, each padded to 4 bytes; RGB only. The
// resolution in pixels per metre. Images whose file size does not fit in 32 bits are refused.
ImageIOResult ImageIOEncodeBMP(const ImageIOSamples& samples);

// GIF: RGB or RGBA reduced by GifQuantizeBuffer to at most 256 colours; with alpha, pixels of alpha below 128
// take one transparent index. Sides above 65535 are refused.
ImageIOResult ImageIOEncodeGIF(const ImageIOSamples& samples);

// WebP through libwebp, RGB or RGBA: quality >= 1 lossless, otherwise lossy at quality x 100 (alpha quality
// the same). Sides above 16383 are refused.
ImageIOResult ImageIOEncodeWebP(const ImageIOSamples& samples, double quality);

// A one-page PDF (cairo) showing RGB or RGBA samples on a page of pixels / dpi x 72 points (72 dpi where none
// is given). ImageIOPDFWriter adds a page each to one document.
class ImageIOPDFWriter {
public:
    ImageIOPDFWriter();
    ~ImageIOPDFWriter();
    ImageIOPDFWriter(const ImageIOPDFWriter&) = delete;
    ImageIOPDFWriter& operator=(const ImageIOPDFWriter&) = delete;
    // False (the document unchanged) when the page cannot be drawn.
    bool AddPage(const ImageIOSamples& samples);
    int32_t PageCount() const { return m_Pages; }
    // The document's bytes; no more pages afterwards. A message and no bytes without pages or on a failure.
    ImageIOResult Finish();

private:
    struct State;
    State* m_State = nullptr;
    int32_t m_Pages = 0;
};
ImageIOResult ImageIOEncodePDF(const ImageIOSamples& samples);

// Opaque RGB (3 bytes a pixel, rows `stride` bytes apart), no resolution: the encoded bytes or an empty vector.
std::vector<uint8_t> ImageIOEncodeJPEG(
    const uint8_t* rgb, int32_t width, int32_t height, size_t stride, double quality);
std::vector<uint8_t> ImageIOEncodeJPEG2000(
    const uint8_t* rgb, int32_t width, int32_t height, size_t stride, double quality);
