#pragma once

// JBIG2 data embedded in PDF (ISO 32000-1 §7.4.7: no file header, optional global segments) decoded by
// jbig2dec into a 1-bit bitmap in the sense of PDF's JBIG2Decode filter output: 0 is black. Memory is taken
// through an allocator that refuses past `maxBytes`; nothing is printed or thrown.

#include <cstddef>
#include <cstdint>
#include <vector>

struct Jbig2Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0; // bytes a row
    std::vector<uint8_t> rows; // height x stride bytes, most significant bit first
};

// True with the first page's bitmap; false when the data does not decode, holds no page or needs more memory
// than `maxBytes`.
bool DecodeJBIG2(
    const uint8_t* data, size_t size, const uint8_t* globals, size_t globalsSize, uint64_t maxBytes, Jbig2Bitmap* out);
