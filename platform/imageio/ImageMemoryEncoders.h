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
};

// JPEG (JFIF, 4:2:0 as libjpeg chooses) at quality lround(quality x 100), clamped to 1..100; RGB only. The
// resolution goes into the JFIF density in dots per inch (unit 1), each value clamped to 1..65535.
ImageIOResult ImageIOEncodeJPEG(const ImageIOSamples& samples, double quality);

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

// Opaque RGB (3 bytes a pixel, rows `stride` bytes apart), no resolution: the encoded bytes or an empty vector.
std::vector<uint8_t> ImageIOEncodeJPEG(
    const uint8_t* rgb, int32_t width, int32_t height, size_t stride, double quality);
std::vector<uint8_t> ImageIOEncodeJPEG2000(
    const uint8_t* rgb, int32_t width, int32_t height, size_t stride, double quality);
