#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "XDecodeFilter.h"

// Undoes PNG filter type `filter` (PNG, ISO/IEC 15948, 9.2) on the `length` bytes of `row` in place, `above`
// holding the decoded row above (zeros for the first) and `pixelBytes` the bytes of a whole pixel (at least 1).
// Type 0, and types PNG does not define, leave the row as it is.
void XUndoPNGFilter(int32_t filter, uint8_t* row, const uint8_t* above, size_t length, size_t pixelBytes);

// Undoes the TIFF (Predictor 2) and PNG (Predictors 10 to 15) row predictors over the output of another
// decode filter, which it owns and releases. Rows longer than XLimits::kMaxImagePixels bytes are refused
// with -133 at construction (the source is then still the caller's).
class XPredictDecode : public XDecodeFilter {
public:
    XPredictDecode(XDecodeFilter* source, int32_t predictor, int32_t columns, int32_t colors, int32_t bitsPerComponent);
    ~XPredictDecode() override;

    int64_t ReadDecodeStream(uint8_t* buffer, int64_t n) override;

    int64_t GetRowBytes() const { return m_RowBytes; }

private:
    bool ReadRow();
    void UndoTIFF();

    XDecodeFilter* m_Source = nullptr;
    int32_t m_Predictor = 1;
    int32_t m_Columns = 1;
    int32_t m_Colors = 1;
    int32_t m_Bits = 8;
    int64_t m_RowBytes = 0;
    int64_t m_PixelBytes = 0;
    std::vector<uint8_t> m_In; // one encoded row, after its filter-type byte for the PNG predictors
    std::vector<uint8_t> m_Out; // the decoded row
    std::vector<uint8_t> m_Previous; // the decoded row above (zero at the start)
    int64_t m_ReadPos = 0; // delivery positions inside m_Out
    int64_t m_EndPos = 0;
    bool m_Ended = false;
};
