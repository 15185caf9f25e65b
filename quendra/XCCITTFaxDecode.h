#pragma once

#include <cstdint>
#include <vector>

#include "XCCITTFaxCodes.h"
#include "XDecodeFilter.h"

class XBuffer;

// Decode filter for bilevel images coded with ITU-T T.4 (Group 3, one- or two-dimensional) or T.6
// (Group 4), with the parameters of the PDF CCITTFaxDecode filter. Output rows are packed 1 bit per pixel,
// most significant bit first, padded to whole bytes; with BlackIs1 0 a 0 bit is black.
//
// Decoding is resumable: every call continues where the previous one stopped, also in the middle of
// delivering a row. Codes are decoded only from bits actually held: at the end of the data a code that
// would need bits beyond it ends the data. Columns must lie in 1 .. XLimits::kMaxImagePixels (-143).
class XCCITTFaxDecode : public XDecodeFilter {
public:
    XCCITTFaxDecode(XBuffer* data, int32_t k, int32_t endOfLine, int32_t encodedByteAlign, int32_t columns,
        int32_t rows, int32_t endOfBlock, int32_t blackIs1);
    XCCITTFaxDecode(const uint8_t* bytes, int64_t length, int32_t k, int32_t endOfLine, int32_t encodedByteAlign,
        int32_t columns, int32_t rows, int32_t endOfBlock, int32_t blackIs1);
    ~XCCITTFaxDecode() override;

    int64_t ReadDecodeStream(uint8_t* buffer, int64_t n) override;

    // Gives the whole bytes still held in the code word back to the stream (its read position moves back,
    // never before its start) and empties the code word. The destructor does this.
    void UnreadHeldBytes();

    enum Stage : int32_t { kNormal = 0, kMakeUp = 1, kDelivering = 2, kHorizontal1 = 3, kHorizontal2 = 4, kDone = 5 };

private:
    void Setup(int32_t k, int32_t endOfLine, int32_t encodedByteAlign, int32_t columns, int32_t rows,
        int32_t endOfBlock, int32_t blackIs1);
    void FillBits();
    int32_t HeldBits() const { return 32 - m_FreeBits; }
    void DropBits(int32_t n);
    // Decodes one run code of the current colour; false when the data ends before the code is complete.
    bool DecodeRun(int32_t& run, int32_t extensionCode, int32_t invalidCode);
    bool DecodeOneDimensional();
    bool DecodeTwoDimensional();
    void SetBits(int32_t from, int32_t to);
    int32_t FindColour(const uint8_t* row, int32_t from, int32_t colour) const;
    int64_t Deliver(uint8_t* buffer, int64_t n, int64_t produced);
    void AlignAfterRow();

    int32_t m_EndOfLine = 0;
    int32_t m_K = 0;
    int32_t m_EncodedByteAlign = 0;
    int32_t m_Columns = 0;
    int32_t m_Rows = 0;
    int32_t m_EndOfBlock = 0;
    int32_t m_BlackIs1 = 0;
    int32_t m_Stride = 0;
    int32_t m_RowIndex = 0;
    int32_t m_FreeBits = 32;
    uint32_t m_Word = 0;
    int32_t m_Stage = kNormal;
    int32_t m_A0 = -1;
    int32_t m_Colour = 0;
    int32_t m_Dimension = 1;
    int32_t m_EOLCount = 0;
    bool m_InputEnded = false;
    // K > 0: the current row's dimension tag bit was read. a0 stays -1 (the imaginary white element before
    // the row) until the row's first code, so that b1 may be the row's first pixel.
    bool m_TagRead = false;
    int64_t m_BytesTaken = 0; // bytes moved into the code word so far
    const XCCITTFaxCodes::Entry* m_RunTables[2] = {nullptr, nullptr};
    const XCCITTFaxCodes::Entry* m_ModeTable = nullptr;
    std::vector<uint8_t> m_Reference;
    std::vector<uint8_t> m_Current;
    int32_t m_ReadPos = 0; // delivery positions inside m_Current
    int32_t m_EndPos = 0;
};
