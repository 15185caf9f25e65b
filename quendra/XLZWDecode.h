#pragma once

#include <cstdint>

#include "XDecodeFilter.h"

class XBuffer;

// Decode filter for LZW data in the PDF and TIFF variant (codes most significant bit first, 256 clears the
// table, 257 ends the data, 9 to 12 bit codes). EarlyChange 1 widens the codes one entry early.
//
// A code the table holds no string for (above the next free code, or equal to it with no previous code)
// ends the data: strings are spelled only along links of entries that were defined, so output is bounded
// by the table.
class XLZWDecode : public XDecodeFilter {
public:
    XLZWDecode(XBuffer* data, int32_t earlyChange);
    XLZWDecode(const uint8_t* bytes, int64_t length, int32_t earlyChange);

    int64_t ReadDecodeStream(uint8_t* buffer, int64_t n) override;

private:
    struct Entry {
        int32_t previous;
        uint8_t last;
        uint8_t first;
        uint16_t length;
    };

    void Setup(int32_t earlyChange);
    void Clear();
    bool ReadCode(int32_t& code);

    int32_t m_Width = 9;
    int32_t m_Previous = -1;
    int32_t m_Next = 258;
    int32_t m_EarlyChange = 1;
    bool m_End = false;
    uint32_t m_Bits = 0; // bits read ahead, the next one highest of the low m_BitCount
    int32_t m_BitCount = 0;
    Entry m_Table[4096];
    uint8_t m_Stack[4096];
    int32_t m_StackRead = 0; // spelled bytes not yet delivered: m_Stack[m_StackRead .. m_StackEnd)
    int32_t m_StackEnd = 0;
};
