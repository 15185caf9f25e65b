/*
 * Decodes CCITT fax codes into packed rows through a resumable state machine. FillBits moves input
 * bytes into a 32-bit word from its most significant end. The decode steps look up the word's top
 * bits in the run or mode tables and drop the bits they consume. Each row is built in m_Current by
 * setting its black spans; once a0 reaches the column count or an EOL arrives, the row is
 * delivered, possibly over several calls, and then swapped in as the reference row for
 * two-dimensional codes. m_Stage records where to resume: between codes, after a make-up run,
 * inside a horizontal pair, mid-delivery, or done.
 */
#include "XCCITTFaxDecode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "XCCITTFaxCodes.h"
#include "XError.h"
#include "XLimits.h"

using XCCITTFaxCodes::Entry;

XCCITTFaxDecode::XCCITTFaxDecode(XBuffer* data, int32_t k, int32_t endOfLine, int32_t encodedByteAlign, int32_t columns,
    int32_t rows, int32_t endOfBlock, int32_t blackIs1)
    : XDecodeFilter(data)
{
    Setup(k, endOfLine, encodedByteAlign, columns, rows, endOfBlock, blackIs1);
}

XCCITTFaxDecode::XCCITTFaxDecode(const uint8_t* bytes, int64_t length, int32_t k, int32_t endOfLine,
    int32_t encodedByteAlign, int32_t columns, int32_t rows, int32_t endOfBlock, int32_t blackIs1)
    : XDecodeFilter(bytes, length > 0 ? static_cast<size_t>(length) : 0)
{
    Setup(k, endOfLine, encodedByteAlign, columns, rows, endOfBlock, blackIs1);
}

void XCCITTFaxDecode::Setup(int32_t k, int32_t endOfLine, int32_t encodedByteAlign, int32_t columns, int32_t rows,
    int32_t endOfBlock, int32_t blackIs1)
{
    // A row needs at least one pixel, and no more than the largest image has.
    if (columns < 1 || static_cast<uint64_t>(columns) > XLimits::kMaxImagePixels) {
        throw XError(XErrorCodes::kFax2DUnexpected);
    }
    m_K = k;
    m_EndOfLine = endOfLine;
    m_EncodedByteAlign = encodedByteAlign;
    m_Columns = columns;
    m_Rows = rows;
    m_EndOfBlock = endOfBlock;
    m_BlackIs1 = blackIs1;
    // Bytes per row, rounded up: 9 columns give 2 bytes.
    m_Stride = (columns - 1) / 8 + 1;
    m_RunTables[0] = XCCITTFaxCodes::RunTable(0);
    m_RunTables[1] = XCCITTFaxCodes::RunTable(1);
    m_ModeTable = XCCITTFaxCodes::ModeTable();
    // K < 0 codes every row two-dimensionally; K >= 0 starts one-dimensional, and for K > 0 later
    // rows are chosen by tag bit or by row count.
    m_Dimension = k < 0 ? 2 : 1;
    // Zero bits are white, so the reference starts as an all-white row above the first.
    m_Reference.assign(static_cast<size_t>(m_Stride), 0);
    m_Current.assign(static_cast<size_t>(m_Stride), 0);
    m_ReadPos = 0;
    m_EndPos = 0;
}

XCCITTFaxDecode::~XCCITTFaxDecode()
{
    UnreadHeldBytes();
}

void XCCITTFaxDecode::UnreadHeldBytes()
{
    // Only whole bytes go back; the bits of a partly used byte stay consumed. m_BytesTaken drops
    // by the same count so that AlignAfterRow's position stays consistent.
    int64_t whole = HeldBits() / 8;
    whole = std::min<int64_t>(whole, m_RP - m_BP);
    m_RP -= whole;
    m_BytesTaken -= whole;
    m_Word = 0;
    m_FreeBits = 32;
}

void XCCITTFaxDecode::FillBits()
{
    while (m_FreeBits >= 8) {
        if (m_RP >= m_WP) {
            // The end is marked only when a byte is wanted and none is left.
            m_InputEnded = true;
            return;
        }
        // Each byte enters just below the held bits: with 5 bits held (27 free) it is shifted by
        // 19 into bits 19..26.
        m_Word |= static_cast<uint32_t>(*m_RP++) << (m_FreeBits - 8);
        m_FreeBits -= 8;
        ++m_BytesTaken;
    }
}

void XCCITTFaxDecode::DropBits(int32_t n)
{
    n = std::min(n, HeldBits());
    // Shifting a 32-bit value by 32 is undefined, so a full drop clears the word explicitly.
    m_Word = n >= 32 ? 0 : m_Word << n;
    m_FreeBits += n;
}

bool XCCITTFaxDecode::DecodeRun(int32_t& run, int32_t extensionCode, int32_t invalidCode)
{
    // The top 13 bits index the table whether or not all of them are held; bits that are not held
    // read as zero.
    const Entry& e = m_RunTables[m_Colour][m_Word >> (32 - XCCITTFaxCodes::kRunBits)];
    // A length beyond the held bits means the match relied on those zero bits.
    if (e.length == 0 || e.length > HeldBits()) {
        // Bits beyond the end of the data are no code: the data ends here.
        if (m_InputEnded && HeldBits() < XCCITTFaxCodes::kRunBits) {
            return false;
        }
        throw XError(invalidCode);
    }
    if (e.value == XCCITTFaxCodes::kExtension) {
        throw XError(extensionCode);
    }
    DropBits(e.length);
    run = e.value;
    return true;
}

void XCCITTFaxDecode::SetBits(int32_t from, int32_t to)
{
    if (from >= to) {
        return;
    }
    uint8_t* row = m_Current.data();
    int32_t first = from >> 3;
    const int32_t last = (to - 1) >> 3;
    // Example: from 3 to 13 gives first 0, last 1, head mask 0x1F and tail mask 0xF8, setting
    // pixels 3..7 and 8..12.
    const uint8_t headMask = static_cast<uint8_t>(0xFF >> (from & 7));
    const uint8_t tailMask = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= headMask & tailMask;
        return;
    }
    row[first] |= headMask;
    if (last > first + 1) {
        std::memset(row + first + 1, 0xFF, static_cast<size_t>(last - first - 1));
    }
    row[last] |= tailMask;
}

int32_t XCCITTFaxDecode::FindColour(const uint8_t* row, int32_t from, int32_t colour) const
{
    if (from >= m_Columns) {
        return m_Columns;
    }
    // The flip turns pixels of the wanted colour (black is 1) into 1 bits; the mask then clears
    // pixels left of from.
    const uint8_t flip = colour ? 0x00 : 0xFF;
    const uint64_t flip64 = colour ? 0 : ~uint64_t{0};
    int32_t index = from >> 3;
    uint32_t byte = static_cast<uint8_t>(row[index] ^ flip) & (0xFFu >> (from & 7));
    while (byte == 0) {
        ++index;
        // Long runs: skip eight bytes at a time.
        while (index + 8 <= m_Stride) {
            uint64_t word;
            std::memcpy(&word, row + index, sizeof word);
            // Only an all-zero test is made, so byte order does not matter here.
            if ((word ^ flip64) != 0) {
                break;
            }
            index += 8;
        }
        if (index >= m_Stride) {
            return m_Columns;
        }
        byte = static_cast<uint8_t>(row[index] ^ flip);
    }
    // countl_zero works on 32 bits, so 24 is subtracted. Example: index 2 and byte 0x20 give 26
    // zeros, so position 16 + 2 = 18.
    const int32_t position = index * 8 + (std::countl_zero(byte) - 24);
    // Padding bits past the last column can match, so the result is capped at m_Columns.
    return std::min(position, m_Columns);
}

bool XCCITTFaxDecode::DecodeOneDimensional()
{
    if (m_A0 < 0) {
        m_A0 = 0;
    }
    int32_t run = 0;
    if (!DecodeRun(run, XErrorCodes::kFax1DExtension, XErrorCodes::kFax1DInvalidRun)) {
        return false;
    }
    if (run > m_Columns - m_A0) {
        throw XError(XErrorCodes::kFax1DRunTooLong);
    }
    if (m_Colour == 1) {
        SetBits(m_A0, m_A0 + run);
    }
    m_A0 += run;
    // A run of 64 or more is a make-up code; a terminating code of the same colour follows, so the
    // colour is kept.
    if (run >= 64) {
        m_Stage = kMakeUp;
    } else {
        m_Colour ^= 1;
        m_Stage = kNormal;
    }
    return true;
}

bool XCCITTFaxDecode::DecodeTwoDimensional()
{
    // Horizontal mode is two runs, the current colour and then the other, each possibly a make-up
    // code followed by a terminating code.
    if (m_Stage == kHorizontal1 || m_Stage == kHorizontal2) {
        if (m_A0 < 0) {
            m_A0 = 0;
        }
        int32_t run = 0;
        if (!DecodeRun(run, XErrorCodes::kFaxHorizontalExtension, XErrorCodes::kFaxHorizontalInvalidRun)) {
            return false;
        }
        if (run > m_Columns - m_A0) {
            throw XError(XErrorCodes::kFaxHorizontalRunTooLong);
        }
        if (m_Colour == 1) {
            SetBits(m_A0, m_A0 + run);
        }
        m_A0 += run;
        if (run < 64) {
            m_Colour ^= 1;
            // After a terminating code, the first run moves on to the second, and the second
            // returns to normal decoding.
            m_Stage = m_Stage == kHorizontal1 ? kHorizontal2 : kNormal;
        }
        return true;
    }

    const Entry& e = m_ModeTable[m_Word >> (32 - XCCITTFaxCodes::kModeBits)];
    if (e.length == 0 || e.length > HeldBits()) {
        // Same end-of-data rule as DecodeRun, with the 10 bits of a mode code.
        if (m_InputEnded && HeldBits() < XCCITTFaxCodes::kModeBits) {
            return false;
        }
        throw XError(XErrorCodes::kFax2DInvalidMode);
    }
    DropBits(e.length);

    if (e.value == XCCITTFaxCodes::kHorizontal) {
        m_Stage = kHorizontal1;
        return true;
    }
    if (e.value == XCCITTFaxCodes::kUncompressed) {
        throw XError(XErrorCodes::kFax2DExtension);
    }
    if (e.value == XCCITTFaxCodes::kOtherExtension) {
        throw XError(XErrorCodes::kFax2DUnexpected);
    }

    // b1: the first changing element of the reference row right of a0 whose colour is opposite to the
    // current colour (before the row's first pixel lies an imaginary white one); b2: the next change.
    const uint8_t* ref = m_Reference.data();
    // An a0 of -1 gives start 0, so b1 may be the row's first pixel.
    const int32_t start = m_A0 + 1;
    const int32_t opposite = m_Colour ^ 1;
    int32_t from = start;
    if (start > 0) {
        const int32_t left = (ref[(start - 1) >> 3] >> (7 - ((start - 1) & 7))) & 1;
        // If the pixel just left of start already has the opposite colour, that change lies before
        // a0; its run is skipped first, so b1 is a change from the current colour to the opposite
        // one.
        if (left == opposite) {
            from = FindColour(ref, start, m_Colour);
        }
    }
    const int32_t b1 = FindColour(ref, from, opposite);
    const int32_t a0 = std::max(m_A0, 0);

    // Pass mode fills the current colour up to b2 and keeps the colour; a0 moves to b2.
    if (e.value == XCCITTFaxCodes::kPass) {
        const int32_t b2 = FindColour(ref, b1, m_Colour);
        if (m_Colour == 1) {
            SetBits(a0, b2);
        }
        m_A0 = b2;
        return true;
    }

    static constexpr int32_t kDelta[] = {0, 1, 2, 3, -1, -2, -3};
    // Maps the mode to an offset from b1: kVR2 (4) takes index 2 (+2), and kVL1 (6) takes index 4
    // (-1).
    int32_t a1 = b1 + kDelta[e.value - XCCITTFaxCodes::kV0];
    a1 = std::clamp(a1, 0, m_Columns);
    // A vertical code may not move left of a0: setting bits from a0 to a1 would have a negative length.
    if (a1 < m_A0) {
        throw XError(XErrorCodes::kFax2DUnexpected);
    }
    if (m_Colour == 1) {
        SetBits(a0, a1);
    }
    m_A0 = a1;
    m_Colour ^= 1;
    return true;
}

void XCCITTFaxDecode::AlignAfterRow()
{
    // The bit position in the input: the bytes taken times 8, minus the bits still held.
    const int64_t position = m_BytesTaken * 8 - HeldBits();
    const int64_t target = m_EndOfLine ? position + 12 : position;
    // With EndOfLine the 12 EOL bits must end on a byte boundary: position 21 gives target 33, so
    // 7 bits are dropped and the EOL then ends at bit 40.
    const int32_t drop = static_cast<int32_t>((8 - target % 8) % 8);
    DropBits(drop);
}

int64_t XCCITTFaxDecode::Deliver(uint8_t* buffer, int64_t n, int64_t produced)
{
    // Copies as much of the row as both the caller's room and the rest of the row allow.
    const int64_t count = std::min<int64_t>(n - produced, m_EndPos - m_ReadPos);
    const uint8_t* row = m_Current.data() + m_ReadPos;
    // Rows are built with 1 as black; when BlackIs1 is 0 the bytes are inverted.
    if (m_BlackIs1) {
        std::memcpy(buffer + produced, row, static_cast<size_t>(count));
    } else {
        for (int64_t i = 0; i < count; ++i) {
            buffer[produced + i] = static_cast<uint8_t>(~row[i]);
        }
    }
    m_ReadPos += static_cast<int32_t>(count);
    produced += count;
    // A row that is only partly out stays in kDelivering and continues on the next call.
    if (m_ReadPos < m_EndPos) {
        return produced;
    }

    // The row is out: it becomes the reference row.
    std::swap(m_Current, m_Reference);
    std::fill(m_Current.begin(), m_Current.end(), 0);
    m_ReadPos = 0;
    m_EndPos = 0;
    m_Stage = kNormal;
    m_A0 = -1;
    m_Colour = 0;
    m_TagRead = false;
    ++m_RowIndex;
    // Without EndOfBlock the row count ends the image; with it, EOL sequences end it.
    if (!m_EndOfBlock && m_Rows > 0 && m_RowIndex >= m_Rows) {
        m_Stage = kDone;
        return produced;
    }
    // For K > 0, rows 0, K, 2K and so on are one-dimensional. A row that ended at an EOL leaves
    // the choice to a tag bit read later.
    if (m_K > 0 && m_EOLCount == 0) {
        m_Dimension = m_RowIndex % m_K == 0 ? 1 : 2;
    }
    if (m_EncodedByteAlign) {
        AlignAfterRow();
    }
    return produced;
}

int64_t XCCITTFaxDecode::ReadDecodeStream(uint8_t* buffer, int64_t n)
{
    // n <= 0 returns 0 without changing any state.
    if (n <= 0 || m_Stage == kDone) {
        return 0;
    }
    int64_t produced = 0;
    auto finishRow = [&]() {
        m_Stage = kDelivering;
        m_ReadPos = 0;
        m_EndPos = m_Stride;
        produced = Deliver(buffer, n, produced);
    };

    if (m_Stage == kDelivering) {
        produced = Deliver(buffer, n, produced);
        // Deliver returns the stage to kNormal only once the row is fully out; otherwise the stage
        // is still delivering or is done.
        if (m_Stage != kNormal || produced == n) {
            return produced;
        }
    }

    for (;;) {
        FillBits();
        const int32_t held = HeldBits();
        // The data ended with nothing held. A partly decoded row (a0 > 0) is still delivered, its
        // rest white; otherwise decoding is done.
        if (held == 0 && m_InputEnded) {
            if (m_A0 > 0) {
                finishRow();
                if (m_Stage != kNormal || produced == n) {
                    return produced;
                }
                continue;
            }
            m_Stage = kDone;
            return produced;
        }

        bool eol = false;
        const uint32_t top = m_Word >> 20;
        if (top == 0) {
            // Fill bits before an end-of-line: skip zeros, keeping the last 11 in case an EOL follows.
            if (held < 12) {
                if ((m_Word >> (32 - held)) == 0) {
                    DropBits(held); // only zero bits are left: the data ends
                    continue;
                }
            } else {
                const int32_t zeros = m_Word == 0 ? 32 : std::countl_zero(m_Word);
                // Eleven zeros are kept for a possible EOL: 20 leading zeros with 32 bits held
                // drop 9. Dropping at least 1 bit ensures progress.
                DropBits(std::max(1, std::min(zeros - 11, held - 11)));
                continue;
            }
        }
        // A 1 after eleven zeros in the top 12 bits is an EOL.
        if (held >= 12 && top == 1) {
            eol = true;
            ++m_EOLCount;
            // For K > 0, an EOL at the start of a row carries the tag bit: 1 for one-dimensional,
            // 0 for two-dimensional.
            if (m_K > 0 && m_A0 <= 0) {
                if (held < 13) {
                    DropBits(held); // the tag bit lies beyond the data
                    continue;
                }
                m_Dimension = (m_Word >> 19) & 1 ? 1 : 2;
                DropBits(13);
                m_TagRead = true;
            } else {
                DropBits(12);
            }
        } else if (m_K > 0 && m_A0 == -1 && !m_TagRead && m_Stage == kNormal) {
            m_Dimension = (m_Word >> 31) ? 1 : 2;
            DropBits(1);
            m_TagRead = true;
        } else {
            m_EOLCount = 0;
            const bool decoded = m_Dimension == 1 ? DecodeOneDimensional() : DecodeTwoDimensional();
            if (!decoded) {
                // The code was cut off by the end of the data; dropping the rest lets the next
                // pass either deliver the partial row or finish.
                DropBits(HeldBits()); // a code that needs bits beyond the data ends it
                m_InputEnded = true;
                continue;
            }
        }

        // Inside a make-up or horizontal sequence, decoding continues without the end-of-row
        // checks.
        if (m_Stage == kMakeUp || m_Stage == kHorizontal1 || m_Stage == kHorizontal2) {
            continue;
        }
        if (eol || m_A0 >= m_Columns) {
            if (m_A0 > 0) {
                finishRow();
                if (m_Stage != kNormal || produced == n) {
                    return produced;
                }
            } else if (m_EOLCount >= (m_K < 0 ? 2 : 6)) {
                m_Stage = kDone;
                return produced;
            }
        }
    }
}
