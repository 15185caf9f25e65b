#pragma once

#include <cstdint>

#include "XDecodeFilter.h"

class XBuffer;

// Decode filter for PackBits run-length data (the PDF RunLengthDecode filter): a header n below 128 is
// followed by n + 1 literal bytes, a header above 128 by one byte repeated 257 - n times, and 128 ends the
// data. Runs continue across calls.
class XRunLengthDecode : public XDecodeFilter {
public:
    explicit XRunLengthDecode(XBuffer* data);
    XRunLengthDecode(const uint8_t* bytes, int64_t length);

    int64_t ReadDecodeStream(uint8_t* buffer, int64_t n) override;

private:
    int32_t m_Header = 0; // header of the current run; 128 once the end was reached
    int32_t m_Left = 0; // bytes left in the current run
    int32_t m_Repeat = 0; // the repeated byte of a run with a header above 128
};
