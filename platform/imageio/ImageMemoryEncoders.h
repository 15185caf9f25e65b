#pragma once

// Memory encoders for opaque RGB pixels (3 bytes a pixel, rows `stride` bytes apart). They return the encoded
// file's bytes, or an empty vector when the pixels cannot be encoded; they never throw.

#include <cstddef>
#include <cstdint>
#include <vector>

// JPEG (JFIF, 4:2:0 as libjpeg chooses) at quality lround(quality x 100), clamped to 1..100.
std::vector<uint8_t> ImageIOEncodeJPEG(const uint8_t* rgb, int32_t width, int32_t height, size_t stride,
                                       double quality);

// JPEG 2000 (JP2 file). quality >= 1 is lossless: the reversible 5/3 wavelet, one layer. Below 1 the
// irreversible 9/7 wavelet at a compression ratio of 1 + 49 x (1 - quality) (quality 0.8: about 10.8:1,
// quality 0: 50:1), one layer.
std::vector<uint8_t> ImageIOEncodeJPEG2000(const uint8_t* rgb, int32_t width, int32_t height, size_t stride,
                                           double quality);
