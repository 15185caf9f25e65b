/*
 * Expands PackBits runs from the input between m_RP and m_WP into the caller's buffer, keeping the
 * current run in m_Header, m_Left and m_Repeat so a run split across calls resumes where it
 * stopped.
 */
#include "XRunLengthDecode.h"

#include <algorithm>
#include <cstring>

#include "XError.h"

XRunLengthDecode::XRunLengthDecode(XBuffer* data) : XDecodeFilter(data) {}

XRunLengthDecode::XRunLengthDecode(const uint8_t* bytes, int64_t length)
    : XDecodeFilter(bytes, length > 0 ? static_cast<size_t>(length) : 0)
{}

int64_t XRunLengthDecode::ReadDecodeStream(uint8_t* buffer, int64_t n)
{
    int64_t produced = 0;
    // Header 128 is sticky: once reached, every later call returns 0.
    while (produced < n && m_Header != 128) {
        if (m_Left == 0) {
            if (m_RP >= m_WP) {
                m_Header = 128; // no header left: the data ends after its last run
                break;
            }
            const int32_t header = *m_RP++;
            if (header == 128) {
                m_Header = 128;
                break;
            }
            // Header 2 gives 3 literal bytes; header 254 gives 257 - 254 = 3 copies of the
            // following byte.
            if (header < 128) {
                m_Left = header + 1;
            } else {
                if (m_RP >= m_WP) {
                    throw XError(XErrorCodes::kRunLengthTruncated);
                }
                m_Repeat = *m_RP++;
                m_Left = 257 - header;
            }
            m_Header = header;
        }
        const int64_t want = std::min<int64_t>(m_Left, n - produced);
        if (m_Header < 128) {
            const int64_t count = std::min<int64_t>(want, m_WP - m_RP);
            // Input that runs out inside a literal run throws on the pass that finds none of its
            // bytes left.
            if (count == 0) {
                throw XError(XErrorCodes::kFilterDataDamaged);
            }
            std::memcpy(buffer + produced, m_RP, static_cast<size_t>(count));
            m_RP += count;
            produced += count;
            m_Left -= static_cast<int32_t>(count);
        } else {
            std::memset(buffer + produced, m_Repeat, static_cast<size_t>(want));
            produced += want;
            m_Left -= static_cast<int32_t>(want);
        }
    }
    return produced;
}
