#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// JPEG bytes to plain interleaved 8-bit samples (the engine's memory codec). Returns 0 on success, 1 on any
// failure (a libjpeg error, a component count other than 1, 3 or 4, an image above XImageDecodePixelLimit(),
// more than 1000 scans, memory). On success `*samples` is a malloc'd block of components x width x height
// bytes the caller frees with free(); `*colorKind` is 1 gray, 2 RGB, 4 CMYK (samples as stored, no inversion).
// The dpi outputs are written only for a JFIF density unit of 1 (as they are) or 2 (x 2.54, single precision).
// A stream that ends early decodes in full: the missing data reads as an end of image.
int DecodeJPEGFromMemory(const uint8_t* bytes, size_t length, int32_t* colorKind, uint8_t** samples, size_t* byteCount,
    int32_t* width, int32_t* height, double* xDPI, double* yDPI);

// The same decoding a row at a time, for callers that hold no whole image: Open reads the header and starts
// the decompressor under DecodeJPEGFromMemory's settings and limits (0 on success, 1 on any failure); each
// ReadRow gives the next row of Components() x Width() bytes, the same bytes DecodeJPEGFromMemory gives for
// that row (rows after an early end of data read as 0). ReadRow returns 1 on a libjpeg error. The bytes must
// outlive the decoder.
class XJPEGMemoryRows {
public:
    XJPEGMemoryRows();
    ~XJPEGMemoryRows();
    XJPEGMemoryRows(const XJPEGMemoryRows&) = delete;
    XJPEGMemoryRows& operator=(const XJPEGMemoryRows&) = delete;

    int Open(const uint8_t* bytes, size_t length);
    int ReadRow(uint8_t* row);
    int32_t Width() const { return m_Width; }
    int32_t Height() const { return m_Height; }
    int32_t Components() const { return m_Components; }
    int32_t ColorKind() const { return m_Components == 1 ? 1 : m_Components == 3 ? 2 : 4; }

private:
    struct State;
    std::unique_ptr<State> m_State;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Components = 0;
    int32_t m_Row = 0;
    bool m_Ended = false; // the data ended early: the remaining rows are 0
};
