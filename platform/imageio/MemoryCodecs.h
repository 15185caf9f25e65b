#pragma once

// Memory codecs of the engine: samples to JPEG bytes, and JPEG 2000 bytes (a raw codestream or a JP2 file) to
// samples. Sample buffers are row-major, top row first, components interleaved, one byte each, rows tight.
// Pure functions of their arguments (safe on several threads at once); nothing is printed or thrown.

#include "imageio/ImageBufferEncoder.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// JPEG of `components` samples a pixel in libjpeg input colour space `colorSpace` (JCS_GRAYSCALE 1, JCS_RGB 2,
// JCS_CMYK 4 ...), quality 0..100. Always a JFIF segment with density unit 1 and the dpi truncated toward zero
// (into 16 bits), also for CMYK. `*output` receives one malloc'd block the caller frees with free(), and
// `*outputLength` its size; both are (null, 0) when no JPEG was produced (any libjpeg error, or a side above
// 65500). `invertSamples` stores 255 - v (the CMYK saver's Adobe convention).
// The colour spaces the engine names, with libjpeg's values, so that its callers need no libjpeg header.
inline constexpr int kJPEGColorSpaceGray = 1, kJPEGColorSpaceRGB = 2, kJPEGColorSpaceCMYK = 4;
void EncodeJPEGToMemory(uint32_t width, int height, const uint8_t* samples, int colorSpace, int components,
    uint8_t** output, double xDPI, double yDPI, size_t* outputLength, int quality, bool invertSamples = false);
// The same JPEG from rows made on demand (`rowAt`: row y of `components` samples, `scratch` room for a row,
// filled, or memory of its own), written to `outputFd` as it is made. A message and, for a write the file system
// refused, its errno in the result when no JPEG was made.
ImageIOResult EncodeJPEGRowsToFile(uint32_t width, int height,
    const uint8_t* (*rowAt)(const void* context, int32_t y, uint8_t* scratch), const void* rowContext, int colorSpace,
    int components, double xDPI, double yDPI, int quality, bool invertSamples, int outputFd);

// The outputs of DecodeJPEG2000Data.
struct JPEG2000Decoded {
    std::vector<uint8_t> samples; // components x width x height bytes
    int32_t width = 0; // component 0's size
    int32_t height = 0;
    int32_t components = 0;
    std::vector<uint8_t> icc; // only when the caller passed colour kind 0 and the file carries one
};

// JPEG 2000 to samples. `*colorKind` is in and out: a caller's non-zero value is left alone, 0 becomes 1 gray,
// 2 RGB or 3 CMYK. FF 4F at the start selects the raw codestream decoder, anything else the JP2 file decoder.
// Refused (-1, outputs untouched): fewer than 2 bytes, no image, components differing from component 0 in
// size or precision, 6 or more components, a precision outside 1..31, or an image above `pixelLimit`. 0 on
// success. Samples of more than 8 bits keep their top byte; signed samples are offset by 2^(precision-1).
int DecodeJPEG2000Data(std::span<const uint8_t> data, JPEG2000Decoded* out, int32_t* colorKind, uint64_t pixelLimit);

// What DecodeJPEG2000Data reads before decoding (opj_read_header): the same answer and refusals where they
// depend on the header alone (size, components, precision, colour kind, profile), with `samples` left empty;
// no tile is decoded. The decode can still fail on the data that follows.
int ReadJPEG2000Header(std::span<const uint8_t> data, JPEG2000Decoded* out, int32_t* colorKind, uint64_t pixelLimit);
