/*
 * Decodes LZW codes only as the filter is read. ReadCode pulls variable-width codes from the input
 * bits, and the table grows by one entry for each code after the first that follows a clear. Each
 * code's string is spelled backwards into m_Stack, and ReadDecodeStream drains that stack into the
 * caller's buffer before it reads another code.
 */
#include "XLZWDecode.h"

#include <algorithm>
#include <cstring>

XLZWDecode::XLZWDecode(XBuffer* data, int32_t earlyChange) : XDecodeFilter(data)
{
    Setup(earlyChange);
}

XLZWDecode::XLZWDecode(const uint8_t* bytes, int64_t length, int32_t earlyChange)
    : XDecodeFilter(bytes, length > 0 ? static_cast<size_t>(length) : 0)
{
    Setup(earlyChange);
}

void XLZWDecode::Setup(int32_t earlyChange)
{
    m_EarlyChange = earlyChange;
    // Every entry starts as a one-byte string of its low byte; only 0 to 255 are read that way,
    // and entries from 258 up are rewritten before any code may name them.
    for (int32_t i = 0; i < 4096; ++i) {
        m_Table[i] = Entry{-1, static_cast<uint8_t>(i), static_cast<uint8_t>(i), 1};
    }
    Clear();
}

void XLZWDecode::Clear()
{
    // The table contents stay as they are; entries are rewritten as m_Next climbs again from 258.
    m_Width = 9;
    m_Next = 258;
    m_Previous = -1;
}

bool XLZWDecode::ReadCode(int32_t& code)
{
    while (m_BitCount < m_Width) {
        if (m_RP >= m_WP) {
            return false; // a code cut off by the end of the data is no code
        }
        m_Bits = (m_Bits << 8) | *m_RP++;
        m_BitCount += 8;
    }
    m_BitCount -= m_Width;
    // With width 9 and bytes 80 40, m_Bits becomes 0x8040 and m_BitCount becomes 7, so the code is
    // 0x8040 >> 7 = 256, a clear.
    code = static_cast<int32_t>((m_Bits >> m_BitCount) & ((1u << m_Width) - 1));
    return true;
}

int64_t XLZWDecode::ReadDecodeStream(uint8_t* buffer, int64_t n)
{
    int64_t produced = 0;
    for (;;) {
        if (m_StackRead < m_StackEnd) {
            const int64_t count = std::min<int64_t>(n - produced, m_StackEnd - m_StackRead);
            std::memcpy(buffer + produced, m_Stack + m_StackRead, static_cast<size_t>(count));
            m_StackRead += static_cast<int32_t>(count);
            produced += count;
        }
        if (produced >= n || m_End) {
            return produced;
        }

        int32_t code = 0;
        if (!ReadCode(code)) {
            m_End = true;
            return produced;
        }
        if (code == 256) {
            Clear();
            continue;
        }
        if (code == 257) {
            m_End = true;
            continue;
        }
        // No string exists for these codes: the data ends.
        if (code > m_Next || (code == m_Next && m_Previous < 0)) {
            m_End = true;
            continue;
        }

        // Once all 4096 entries exist, no more are added, and codes keep decoding at 12 bits until
        // a clear.
        if (m_Previous >= 0 && m_Next < 4096) {
            const Entry& previous = m_Table[m_Previous];
            Entry& added = m_Table[m_Next];
            added.previous = m_Previous;
            added.first = previous.first;
            added.length = static_cast<uint16_t>(previous.length + 1);
            added.last = code < m_Next ? m_Table[code].first : previous.first;
            // With EarlyChange 1 the width goes to 10 as entry 510 is added; with 0 it goes to 10
            // as entry 511 is added.
            if (m_Next >= (1 << m_Width) - 1 - m_EarlyChange && m_Width < 12) {
                ++m_Width;
            }
            ++m_Next;
        }

        if (code < 256) {
            m_Stack[0] = static_cast<uint8_t>(code);
            m_StackRead = 0;
            m_StackEnd = 1;
        } else {
            const int32_t length = m_Table[code].length;
            int32_t position = length;
            int32_t c = code;
            // Walks from the last byte back along the previous links, filling the stack from its
            // end; the walk stops at a literal, whose link is -1.
            while (position > 0) {
                m_Stack[--position] = m_Table[c].last;
                c = m_Table[c].previous;
                if (c < 0) {
                    break;
                }
            }
            m_StackRead = position;
            m_StackEnd = length;
        }
        m_Previous = code;
    }
}
