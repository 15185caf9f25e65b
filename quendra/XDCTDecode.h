#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "XDecodeFilter.h"

class XBuffer;

// Decode filter for baseline and progressive JPEG data (the PDF DCTDecode filter), delivering rows of
// output width x components bytes. The colour transform parameter (-1 automatic, 0 no, 1 yes) decides how
// 3- and 4-component data is read; an Adobe APP14 segment's transform overrides it. The reduction factor
// (0 to 3) scales the output down by 2^factor.
//
// libjpeg errors throw -146, as do images above XLimits::kMaxImagePixels (refused after reading the header,
// before any pixel memory is taken) and progressive files of more than 1000 scans.
class XDCTDecode : public XDecodeFilter {
public:
    XDCTDecode(XBuffer* data, int32_t colorTransform, int32_t reductionFactor);
    XDCTDecode(const uint8_t* bytes, int64_t length, int32_t colorTransform, int32_t reductionFactor);
    ~XDCTDecode() override;

    int64_t ReadDecodeStream(uint8_t* buffer, int64_t n) override;

    // After the first read: the output size and components.
    int32_t GetOutputWidth() const;
    int32_t GetOutputHeight() const;
    int32_t GetOutputComponents() const;
    // The colour transform in effect after the header was read (1 when a transform was applied).
    int32_t GetColorTransform() const { return m_ColorTransform; }

    static constexpr int kMaxScans = 1000;
    static constexpr long kMaxMemory = 512L * 1024 * 1024;

private:
    struct Decoder; // libjpeg's state, kept out of this header

    void Start();
    bool GuardedStart();
    int GuardedReadScanline(uint8_t* row);

    int32_t m_ColorTransform = -1;
    bool m_Started = false;
    bool m_Created = false;
    bool m_TooLarge = false;
    int32_t m_ReductionFactor = 0;
    int64_t m_RowSize = 0;
    std::vector<uint8_t> m_Row;
    int64_t m_ReadPos = 0;
    int64_t m_EndPos = 0;
    std::unique_ptr<Decoder> m_Decoder;
};
