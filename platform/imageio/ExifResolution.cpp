/*
 * Reads the horizontal and vertical resolution from an Exif payload. After the "Exif\0\0" header
 * the rest is read as TIFF data whose byte-order mark sets the TiffReader's endianness, and only
 * the first IFD is scanned. Tags 282 and 283 give x and y from rational values at an offset, and
 * tag 296 gives the unit. A result field stays at its default unless a finite positive value was
 * found and the unit is not 1.
 */
#include "imageio/ExifResolution.h"

#include <cmath>
#include <cstring>

namespace {

constexpr size_t kExifHeader = 6; // "Exif\0\0"

class TiffReader {
public:
    TiffReader(const uint8_t* data, size_t length, bool bigEndian) : m_Data(data), m_Length(length), m_BE(bigEndian) {}

    // Ordered so at + count is never computed and cannot overflow: with length 10, Has(8, 2) is
    // true and Has(9, 2) false.
    bool Has(size_t at, size_t count) const { return at <= m_Length && count <= m_Length - at; }

    // U16 and U32 do no bounds check; callers check with Has first, and the header check below
    // guarantees the first 8 TIFF bytes.
    uint16_t U16(size_t at) const
    {
        return m_BE ? static_cast<uint16_t>((m_Data[at] << 8) | m_Data[at + 1])
                    : static_cast<uint16_t>(m_Data[at] | (m_Data[at + 1] << 8));
    }

    uint32_t U32(size_t at) const
    {
        // Bytes 01 02 03 04 read 0x01020304 big-endian and 0x04030201 little-endian.
        return m_BE ? (static_cast<uint32_t>(U16(at)) << 16) | U16(at + 2)
                    : U16(at) | (static_cast<uint32_t>(U16(at + 2)) << 16);
    }

private:
    const uint8_t* m_Data;
    size_t m_Length;
    bool m_BE;
};

} // namespace

ExifResolution ImageResolutionFromExif(const uint8_t* payload, size_t length)
{
    ExifResolution result;
    // At least 8 TIFF bytes must follow the header, so the byte order, the 42 and the IFD offset
    // can all be read.
    if (payload == nullptr || length < kExifHeader + 8 || std::memcmp(payload, "Exif\0\0", kExifHeader) != 0)
        return result;
    const uint8_t* tiff = payload + kExifHeader;
    const size_t tiffLength = length - kExifHeader;
    bool bigEndian;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        bigEndian = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        bigEndian = true;
    else
        return result;
    const TiffReader r(tiff, tiffLength, bigEndian);
    if (r.U16(2) != 42)
        return result;
    // The IFD offset, like every offset below, is relative to the start of the TIFF data, not the
    // payload.
    const size_t ifd = r.U32(4);
    if (!r.Has(ifd, 2))
        return result;
    const size_t entries = r.U16(ifd);
    if (!r.Has(ifd + 2, entries * 12))
        return result;

    double x = 0;
    double y = 0;
    // Stays 2 when tag 296 is absent.
    int unit = 2;
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        const uint16_t tag = r.U16(entry);
        const uint16_t type = r.U16(entry + 2);
        const uint32_t count = r.U32(entry + 4);
        if (count < 1)
            continue;
        if ((tag == 282 || tag == 283) && type == 5) {
            // Type 5 values sit at an offset as two 32-bit words, numerator then denominator. A
            // missing value or a zero denominator leaves that axis unread.
            const size_t at = r.U32(entry + 8);
            if (!r.Has(at, 8))
                continue;
            const uint32_t numerator = r.U32(at);
            const uint32_t denominator = r.U32(at + 4);
            if (denominator == 0)
                continue;
            (tag == 282 ? x : y) = static_cast<double>(numerator) / denominator;
        } else if (tag == 296 && (type == 3 || type == 4)) {
            // A type 3 unit is read as 16 bits, a type 4 unit as 32 bits, both from the entry's
            // value field.
            unit = type == 3 ? r.U16(entry + 8) : static_cast<int>(r.U32(entry + 8));
        }
    }
    if (unit == 1)
        return result;
    // Example: 72/1 with unit 3 gives 182.88, while unit 2 or any other unit but 1 keeps 72.
    const double scale = unit == 3 ? 2.54 : 1.0;
    if (std::isfinite(x) && x > 0)
        result.x = x * scale;
    if (std::isfinite(y) && y > 0)
        result.y = y * scale;
    return result;
}
