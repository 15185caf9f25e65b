/*
 * Reverses TIFF or PNG row prediction on bytes pulled from a source decode filter, one row at a
 * time. The constructor normalises the parameters and fixes the row and pixel widths.
 * ReadDecodeStream hands out the decoded row in m_Out and calls ReadRow when that row is used up.
 * ReadRow reads the next encoded row (after a filter-type byte for the PNG predictors) and undoes
 * the predictor in m_Out. PNG rows predict from m_Previous, the row decoded before, so rows are
 * decoded strictly in order; once the source gives nothing, m_Ended keeps later reads at zero.
 */
#include "XPredictDecode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "XError.h"
#include "XLimits.h"

XPredictDecode::XPredictDecode(
    XDecodeFilter* source, int32_t predictor, int32_t columns, int32_t colors, int32_t bitsPerComponent)
{
    // Unknown predictor values fall back to 1, which passes rows through unchanged; 10 to 15 all
    // mean a PNG filter byte per row.
    if (predictor <= 0) {
        predictor = 1;
    }
    if (predictor != 1 && predictor != 2 && (predictor < 10 || predictor > 15)) {
        predictor = 1;
    }
    m_Predictor = predictor;
    m_Columns = columns <= 0 ? 1 : columns;
    m_Colors = colors <= 0 ? 1 : colors;
    m_Bits = bitsPerComponent <= 0 ? 8 : bitsPerComponent;

    // Row bytes in 64 bits: the product of three int32 parameters from the data.
    uint64_t bits = 0;
    // Row bytes are the bits rounded up: 5 columns of 3 colours at 4 bits give 60 bits, so 8
    // bytes, and a pixel is (12 + 7) / 8 = 2 bytes. An overflowing product or a row above the
    // limit throws before m_Source is set, so the caller keeps the source.
    if (__builtin_mul_overflow(static_cast<uint64_t>(m_Columns), static_cast<uint64_t>(m_Colors), &bits) ||
        __builtin_mul_overflow(bits, static_cast<uint64_t>(m_Bits), &bits) ||
        bits / 8 + (bits % 8 != 0 ? 1 : 0) > XLimits::kMaxImagePixels) {
        throw XError(XErrorCodes::kFilterDataDamaged);
    }
    m_RowBytes = static_cast<int64_t>(bits / 8 + (bits % 8 != 0 ? 1 : 0));
    m_PixelBytes = (static_cast<int64_t>(m_Colors) * m_Bits + 7) / 8;
    // The row buffers grow with the rows actually decoded, so that large parameters over little data cost
    // only that data.
    m_Source = source;
}

XPredictDecode::~XPredictDecode()
{
    if (m_Source != nullptr) {
        m_Source->Release();
    }
}

// Reads one encoded row in chunks of at most 64 KiB, so m_In grows only as far as data arrives; a
// short read ends the row early. Returns false when no row byte came (for PNG, nothing beyond the
// filter byte).
bool XPredictDecode::ReadRow()
{
    const bool png = m_Predictor >= 10;
    const int64_t need = m_RowBytes + (png ? 1 : 0);
    constexpr int64_t kChunk = 65536;
    int64_t got = 0;
    while (got < need) {
        const int64_t want = std::min(need - got, kChunk);
        if (static_cast<int64_t>(m_In.size()) < got + want) {
            m_In.resize(static_cast<size_t>(got + want));
        }
        const int64_t count = m_Source->ReadDecodeStream(m_In.data() + got, want);
        if (count <= 0) {
            break;
        }
        got += count;
    }
    const int64_t rowGot = got - (png ? 1 : 0);
    if (rowGot <= 0) {
        return false;
    }
    // A last row cut short is decoded and delivered as far as it came.
    if (static_cast<int64_t>(m_Out.size()) < rowGot) {
        m_Out.resize(static_cast<size_t>(rowGot));
    }
    std::memcpy(m_Out.data(), m_In.data() + (png ? 1 : 0), static_cast<size_t>(rowGot));
    m_EndPos = rowGot;
    if (m_Predictor == 2) {
        UndoTIFF();
    } else if (png) {
        // m_Previous starts as zeros, so the first row predicts from an all-zero row above.
        if (static_cast<int64_t>(m_Previous.size()) < rowGot) {
            m_Previous.resize(static_cast<size_t>(rowGot), 0);
        }
        XUndoPNGFilter(
            m_In[0], m_Out.data(), m_Previous.data(), static_cast<size_t>(m_EndPos), static_cast<size_t>(m_PixelBytes));
        std::memcpy(m_Previous.data(), m_Out.data(), static_cast<size_t>(rowGot));
    }
    m_ReadPos = 0;
    return true;
}

// Adds to each sample the sample one pixel (m_Colors samples) to its left, going left to right so
// each addend is already restored; sums wrap at the sample width.
void XPredictDecode::UndoTIFF()
{
    uint8_t* out = m_Out.data();
    const int64_t length = m_EndPos; // bytes of this row
    // Only samples wholly inside this row's bytes are restored, which bounds a cut-short last row.
    const int64_t samples = std::min<int64_t>(static_cast<int64_t>(m_Columns) * m_Colors, length * 8 / m_Bits);
    switch (m_Bits) {
    case 8:
        for (int64_t i = m_Colors; i < length; ++i) {
            out[i] = static_cast<uint8_t>(out[i] + out[i - m_Colors]);
        }
        break;
    case 16:
        // 16-bit samples are big-endian byte pairs: 0x00FF on the left plus a difference of 0x0001
        // gives 0x0100, keeping the low 16 bits.
        for (int64_t i = m_Colors; i < samples && 2 * i + 1 < length; ++i) {
            const uint32_t sum =
                ((out[2 * i] << 8) | out[2 * i + 1]) + ((out[2 * (i - m_Colors)] << 8) | out[2 * (i - m_Colors) + 1]);
            out[2 * i] = static_cast<uint8_t>(sum >> 8);
            out[2 * i + 1] = static_cast<uint8_t>(sum);
        }
        break;
    case 1:
    case 2:
    case 4: {
        const uint32_t mask = (1u << m_Bits) - 1;
        const int32_t perByte = 8 / m_Bits;
        // Samples pack most significant first: at 2 bits, sample 5 sits in byte 1 at shift 8 - 2 x
        // 2 = 4.
        auto get = [&](int64_t s) -> uint32_t {
            const int32_t shift = 8 - m_Bits * static_cast<int32_t>(s % perByte + 1);
            return (out[s / perByte] >> shift) & mask;
        };
        auto put = [&](int64_t s, uint32_t v) {
            const int32_t shift = 8 - m_Bits * static_cast<int32_t>(s % perByte + 1);
            uint8_t& byte = out[s / perByte];
            byte = static_cast<uint8_t>((byte & ~(mask << shift)) | ((v & mask) << shift));
        };
        for (int64_t s = m_Colors; s < samples; ++s) {
            put(s, get(s) + get(s - m_Colors));
        }
        break;
    }
    // Other bit depths give a row of zeros.
    default: std::memset(out, 0, static_cast<size_t>(length)); break;
    }
}

// Works left to right in place, so row[i - bpp] is already restored; in the first pixel, types 3
// and 4 take 0 as left and upper-left.
void XUndoPNGFilter(int32_t filter, uint8_t* row, const uint8_t* above, size_t length, size_t pixelBytes)
{
    const size_t bpp = pixelBytes;
    switch (filter) {
    case 1:
        for (size_t i = bpp; i < length; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        }
        break;
    case 2:
        for (size_t i = 0; i < length; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + above[i]);
        }
        break;
    // The average is taken in unsigned before halving, so 200 and 100 give 150 rather than
    // wrapping.
    case 3:
        for (size_t i = 0; i < length; ++i) {
            const unsigned left = i >= bpp ? row[i - bpp] : 0;
            row[i] = static_cast<uint8_t>(row[i] + ((left + above[i]) >> 1));
        }
        break;
    case 4:
        for (size_t i = 0; i < length; ++i) {
            const int32_t a = i >= bpp ? row[i - bpp] : 0;
            const int32_t b = above[i];
            const int32_t c = i >= bpp ? above[i - bpp] : 0;
            const int32_t p = a + b - c;
            const int32_t pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Ties go to the left byte, then the upper: a = b = 10, c = 5 gives p = 15, pa = pb =
            // 5, pc = 10, so a is used.
            const int32_t predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            row[i] = static_cast<uint8_t>(row[i] + predicted);
        }
        break;
    default: break;
    }
}

// Returns fewer than n bytes only when the data has ended, and 0 on every call after that.
int64_t XPredictDecode::ReadDecodeStream(uint8_t* buffer, int64_t n)
{
    int64_t produced = 0;
    while (produced < n) {
        if (m_ReadPos < m_EndPos) {
            const int64_t count = std::min(n - produced, m_EndPos - m_ReadPos);
            std::memcpy(buffer + produced, m_Out.data() + m_ReadPos, static_cast<size_t>(count));
            m_ReadPos += count;
            produced += count;
            continue;
        }
        if (m_Ended || !ReadRow()) {
            m_Ended = true;
            break;
        }
    }
    return produced;
}
