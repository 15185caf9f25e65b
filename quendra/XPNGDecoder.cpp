#include "XPNGDecoder.h"

#include "XColorSpace.h"
#include "XError.h"
#include "XImage.h"
#include "XPixelMap.h"
#include "XPixelRows.h"

#include "PlatformDeflate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <zlib.h>

namespace {

const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Adam7 pass layout.
const int kColumnStart[7] = {0, 4, 0, 2, 0, 1, 0};
const int kColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};
const int kRowStart[7] = {0, 0, 4, 0, 2, 0, 1};
const int kRowStep[7] = {8, 8, 8, 4, 4, 2, 2};

uint32_t BE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t BE16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool IsType(const uint8_t* p, const char* type)
{
    return std::memcmp(p, type, 4) == 0;
}

// The zlib wrapper of the image data (RFC 1950), read here: zlib inflates the raw deflate data only, and the
// Adler-32 of what it inflates is computed in vector instructions rather than by zlib's scalar loop, which
// costs more than inflating the flat images documents are full of. Damaged data is refused as zlib would
// refuse it; data cut short before its checksum is read as far as it goes, as with zlib.
struct ZlibWrapper {
    uint8_t header[2] = {};
    int headerFill = 0;
    uint8_t trailer[4] = {};
    int trailerFill = 0;
    bool ended = false; // the deflate data is complete
    uint32_t adler = 1;

    // Takes the header's bytes from the input; true once it is there and sound (else XError -172).
    bool TakeHeader(z_stream& z)
    {
        while (headerFill < 2 && z.avail_in > 0) {
            header[headerFill++] = *z.next_in++;
            --z.avail_in;
            if (headerFill == 2) {
                const bool deflate = (header[0] & 0x0F) == 8 && (header[0] >> 4) <= 7;
                const bool checked = ((header[0] << 8) | header[1]) % 31 == 0;
                const bool dictionary = (header[1] & 0x20) != 0;
                if (!deflate || !checked || dictionary)
                    throw XError(XErrorCodes::kPNGInflate);
            }
        }
        return headerFill == 2;
    }

    // Once the deflate data has ended: takes the checksum's bytes from the input and compares it.
    void TakeTrailer(z_stream& z)
    {
        while (trailerFill < 4 && z.avail_in > 0) {
            trailer[trailerFill++] = *z.next_in++;
            --z.avail_in;
            if (trailerFill == 4 && BE32(trailer) != adler)
                throw XError(XErrorCodes::kPNGInflate);
        }
    }
};

uint32_t PassCount(uint32_t size, int start, int step)
{
    return size > uint32_t(start) ? (size - start + step - 1) / step : 0;
}

uint8_t Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    if (pb <= pc)
        return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

// The Sub, Average and Paeth filters of whole-byte samples, a pixel at a time: the bytes of a pixel side by
// side in 16-bit lanes (GCC's and clang's vector extensions), so that each step does every byte of the pixel
// at once and Paeth's choice is made by masks rather than branches. The same arithmetic as the byte loops
// below, lane by lane (sums stay below 2^10): the same bytes come out.
using PixelLanes = int16_t __attribute__((vector_size(16)));
using PixelBytes = uint8_t __attribute__((vector_size(8)));

// A pixel's bytes; `wide` reads eight at once, which the caller allows only where eight bytes are there (the
// bytes past the pixel fill lanes whose results are either not written or written over by the next pixels).
template <int kBpp>
PixelLanes LoadPixel(const uint8_t* p, bool wide)
{
    PixelBytes bytes = {};
    if (wide)
        std::memcpy(&bytes, p, sizeof bytes);
    else
        std::memcpy(&bytes, p, kBpp);
    return __builtin_convertvector(bytes, PixelLanes);
}

// `wide` writes eight bytes: those past the pixel are written again, with their own values, by the pixels
// that follow in the row.
template <int kBpp>
void StorePixel(uint8_t* p, PixelLanes lanes, bool wide)
{
    const PixelBytes bytes = __builtin_convertvector(lanes & 0xFF, PixelBytes);
    if (wide)
        std::memcpy(p, &bytes, sizeof bytes);
    else
        std::memcpy(p, &bytes, kBpp);
}

PixelLanes AbsLanes(PixelLanes v)
{
    const PixelLanes sign = v >> 15;
    return (v ^ sign) - sign;
}

// `in` past the filter byte; `above` null for the first row. `out` may trail `in` as in UnfilterRow: each
// pixel is read before its own bytes are written, and no write reaches a later pixel's input.
template <int kBpp>
void UnfilterPixels(int filter, const uint8_t* in, uint8_t* out, const uint8_t* above, uint64_t rowBytes)
{
    // Eight bytes at a time where they are there and, for writing, where `out` is apart from `in` (when it
    // trails `in`, eight bytes written could reach the next pixel's input before it is read).
    const auto o = reinterpret_cast<uintptr_t>(out);
    const auto n = reinterpret_cast<uintptr_t>(in);
    const bool apart = o + rowBytes <= n || n + rowBytes <= o;
    PixelLanes left = {}; // a: the pixel to the left, 0 before the first
    PixelLanes corner = {}; // c: the pixel above that one
    for (uint64_t i = 0; i < rowBytes; i += kBpp) {
        const bool wide = i + 8 <= rowBytes;
        const PixelLanes x = LoadPixel<kBpp>(in + i, wide);
        const PixelLanes up = above != nullptr ? LoadPixel<kBpp>(above + i, wide) : PixelLanes{};
        PixelLanes predictor;
        if (filter == 1) {
            predictor = left;
        } else if (filter == 3) {
            predictor = (left + up) >> 1;
        } else {
            const PixelLanes pa = AbsLanes(up - corner);
            const PixelLanes pb = AbsLanes(left - corner);
            const PixelLanes pc = AbsLanes(left + up - corner - corner);
            const PixelLanes useLeft = (pa <= pb) & (pa <= pc);
            const PixelLanes useUp = ~useLeft & (pb <= pc);
            predictor = (useLeft & left) | (useUp & up) | (~(useLeft | useUp) & corner);
        }
        left = (x + predictor) & 0xFF;
        corner = up;
        StorePixel<kBpp>(out + i, left, wide && apart);
    }
}

// Unfilters one row: `in` points at its filter byte, `out` receives `rowBytes` bytes, `above` is the previous
// unfiltered row or null for the first. `out` may overlap `in` when it never runs ahead of it: byte i is read
// before it can be overwritten.
void UnfilterRow(const uint8_t* in, uint8_t* out, const uint8_t* above, uint64_t rowBytes, uint64_t bpp)
{
    const uint64_t lead = std::min(bpp, rowBytes);
    const int filter = in[0];
    ++in;
    if ((filter == 1 || filter == 3 || filter == 4) && rowBytes % bpp == 0) {
        switch (bpp) {
        case 2: return UnfilterPixels<2>(filter, in, out, above, rowBytes);
        case 3: return UnfilterPixels<3>(filter, in, out, above, rowBytes);
        case 4: return UnfilterPixels<4>(filter, in, out, above, rowBytes);
        case 6: return UnfilterPixels<6>(filter, in, out, above, rowBytes);
        case 8: return UnfilterPixels<8>(filter, in, out, above, rowBytes);
        default: break;
        }
    }
    switch (filter) {
    case 1: // Sub
        for (uint64_t i = 0; i < lead; ++i)
            out[i] = in[i];
        for (uint64_t i = lead; i < rowBytes; ++i)
            out[i] = static_cast<uint8_t>(in[i] + out[i - bpp]);
        break;
    case 2: // Up
        if (above != nullptr) {
            for (uint64_t i = 0; i < rowBytes; ++i)
                out[i] = static_cast<uint8_t>(in[i] + above[i]);
        } else {
            std::memmove(out, in, rowBytes);
        }
        break;
    case 3: // Average
        for (uint64_t i = 0; i < lead; ++i)
            out[i] = static_cast<uint8_t>(in[i] + (above ? above[i] : 0) / 2);
        for (uint64_t i = lead; i < rowBytes; ++i)
            out[i] = static_cast<uint8_t>(in[i] + ((above ? above[i] : 0) + out[i - bpp]) / 2);
        break;
    case 4: // Paeth
        if (above == nullptr) {
            // With no row above the predictor is the left byte.
            for (uint64_t i = 0; i < lead; ++i)
                out[i] = in[i];
            for (uint64_t i = lead; i < rowBytes; ++i)
                out[i] = static_cast<uint8_t>(in[i] + out[i - bpp]);
        } else {
            for (uint64_t i = 0; i < lead; ++i)
                out[i] = static_cast<uint8_t>(in[i] + above[i]);
            for (uint64_t i = lead; i < rowBytes; ++i)
                out[i] = static_cast<uint8_t>(in[i] + Paeth(out[i - bpp], above[i], above[i - bpp]));
        }
        break;
    default: // None, and unknown filters copy
        std::memmove(out, in, rowBytes);
        break;
    }
}

// Unfilters `rows` rows of `rowBytes` bytes, each preceded by its filter byte, starting at `data`; the
// result is written back to `data` without the filter bytes.
void UnfilterRows(uint8_t* data, uint64_t rows, uint64_t rowBytes, uint64_t bpp)
{
    for (uint64_t y = 0; y < rows; ++y)
        UnfilterRow(
            data + y * (rowBytes + 1), data + y * rowBytes, y > 0 ? data + (y - 1) * rowBytes : nullptr, rowBytes, bpp);
}

// True when a tRNS chunk appears anywhere in the chunk list from `at` on (a lenient walk: it stops where
// the list stops making sense and leaves the errors to the real reading).
bool HasTransparencyChunk(const uint8_t* bytes, size_t length, size_t at)
{
    while (length - at > 8) {
        const uint32_t chunkLength = BE32(bytes + at);
        if ((chunkLength & 0x80000000u) || uint64_t(chunkLength) + 12 > length - at)
            return false;
        if (IsType(bytes + at + 4, "tRNS"))
            return true;
        if (IsType(bytes + at + 4, "IEND"))
            return false;
        at += uint64_t(chunkLength) + 12;
    }
    return false;
}

// Reads sample `index` of a packed row at `depth` bits.
uint32_t SampleAt(const uint8_t* row, uint64_t index, int depth)
{
    switch (depth) {
    case 16: return BE16(row + index * 2);
    case 8: return row[index];
    default: {
        const uint64_t bit = index * depth;
        const int shift = 8 - depth - int(bit % 8);
        return (row[bit / 8] >> shift) & ((1u << depth) - 1);
    }
    }
}

void CopyPixel(const uint8_t* from, uint64_t fromIndex, uint8_t* to, uint64_t toIndex, int depth, int channels)
{
    if (depth >= 8) {
        const uint64_t bytes = uint64_t(channels) * depth / 8;
        std::memcpy(to + toIndex * bytes, from + fromIndex * bytes, bytes);
        return;
    }
    // Below 8 bits there is one sample per pixel.
    const uint32_t value = SampleAt(from, fromIndex, depth);
    const uint64_t bit = toIndex * depth;
    const int shift = 8 - depth - int(bit % 8);
    const uint8_t mask = static_cast<uint8_t>(((1u << depth) - 1) << shift);
    to[bit / 8] = static_cast<uint8_t>((to[bit / 8] & ~mask) | (value << shift));
}

} // namespace

XPNGDecoder::XPNGDecoder()
{
    std::memset(m_Palette, 255, sizeof m_Palette);
}

uint64_t XPNGDecoder::RowBytes(uint64_t columns) const
{
    return (columns * uint64_t(m_Channels) * uint64_t(m_BitDepth) + 7) / 8;
}

void XPNGDecoder::CheckHeader(const uint8_t* data, uint32_t length)
{
    if (length != 13)
        throw XError(XErrorCodes::kPNGHeaderLength);
    const uint32_t width = BE32(data);
    const uint32_t height = BE32(data + 4);
    const int depth = data[8];
    const int colorType = data[9];
    if (width == 0 || (width & 0x80000000u))
        throw XError(XErrorCodes::kPNGWidth);
    if (height == 0 || (height & 0x80000000u))
        throw XError(XErrorCodes::kPNGHeight);
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        throw XError(XErrorCodes::kPNGBitDepth);
    if (colorType == 2 && depth < 8)
        throw XError(XErrorCodes::kPNGRGBDepth);
    if (colorType == 3 && depth > 8)
        throw XError(XErrorCodes::kPNGPaletteDepth);
    if (colorType == 4 && depth < 8)
        throw XError(XErrorCodes::kPNGGrayAlphaDepth);
    if (colorType == 6 && depth < 8)
        throw XError(XErrorCodes::kPNGRGBADepth);
    if (colorType != 0 && colorType != 2 && colorType != 3 && colorType != 4 && colorType != 6)
        throw XError(XErrorCodes::kPNGColourType);
    if (data[10] != 0)
        throw XError(XErrorCodes::kPNGCompression);
    if (data[11] != 0)
        throw XError(XErrorCodes::kPNGFilter);
    if (data[12] >= 2)
        throw XError(XErrorCodes::kPNGInterlace);
    m_Width = static_cast<int32_t>(width);
    m_Height = static_cast<int32_t>(height);
    m_BitDepth = depth;
    m_ColorType = colorType;
    m_Interlace = data[12];
    m_Indexed = colorType == 3 ? 1 : 0;
    m_Channels = colorType == 4 ? 2 : colorType == 2 ? 3 : colorType == 6 ? 4 : 1;
}

void XPNGDecoder::ReadPalette(const uint8_t* data, uint32_t length)
{
    const uint32_t count = std::min<uint32_t>(length / 3, 256);
    for (uint32_t i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c)
            m_Palette[i][c] = i < count ? data[i * 3 + c] : 0;
    }
}

void XPNGDecoder::ReadTransparency(const uint8_t* data, uint32_t length)
{
    if (m_Indexed) {
        const uint32_t count = std::min<uint32_t>(length, 256);
        for (uint32_t i = 0; i < 256; ++i)
            m_Palette[i][3] = i < count ? data[i] : 255;
        m_HasTransparency = 1;
        return;
    }
    // Gray + alpha and RGBA images carry their own alpha; PNG forbids tRNS there and it is ignored.
    if (m_ColorType == 4 || m_ColorType == 6)
        return;
    if (length != uint32_t(2 * m_Channels))
        throw XError(XErrorCodes::kPNGTransparency);
    const uint32_t mask = (1u << m_BitDepth) - 1;
    for (int c = 0; c < m_Channels; ++c)
        m_TransparentKey[c] = static_cast<int32_t>(BE16(data + 2 * c) & mask);
    m_HasTransparency = 1;
}

void XPNGDecoder::ReadPhysicalSize(const uint8_t* data, uint32_t length)
{
    if (length != 9)
        throw XError(XErrorCodes::kPNGSignature);
    if (data[8] != 1)
        return;
    m_HasResolution = static_cast<int32_t>(BE32(data)) > 0 && static_cast<int32_t>(BE32(data + 4)) > 0;
    const float x = static_cast<float>(static_cast<int32_t>(BE32(data))) * 254.0f / 10000.0f;
    const float y = static_cast<float>(static_cast<int32_t>(BE32(data + 4))) * 254.0f / 10000.0f;
    // A resolution of 0 or below would draw nothing or mirror the image: such values keep 96.
    m_XResolution = XImageResolutionOr96(x);
    m_YResolution = XImageResolutionOr96(y);
}

size_t XPNGDecoder::ReadFirstChunk(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr || length < 20 || std::memcmp(bytes, kSignature, 8) != 0)
        throw XError(XErrorCodes::kPNGSignature);
    const uint64_t firstLength = BE32(bytes + 8);
    if (firstLength + 12 > length - 8)
        throw XError(XErrorCodes::kPNGFirstChunkLength);
    if (!IsType(bytes + 12, "IHDR"))
        throw XError(XErrorCodes::kPNGFirstChunkType);
    CheckHeader(bytes + 16, static_cast<uint32_t>(firstLength));

    // Refuse absurd sizes before anything is allocated.
    if (uint64_t(m_Width) * uint64_t(m_Height) > XImageDecodePixelLimit())
        throw XError(XErrorCodes::kPNGPixelMap);
    return static_cast<size_t>(8 + 12 + firstLength);
}

bool XPNGDecoder::ReadInfoChunk(const uint8_t* type, const uint8_t* data, uint32_t length)
{
    if (IsType(type, "PLTE"))
        ReadPalette(data, length);
    else if (IsType(type, "tRNS"))
        ReadTransparency(data, length);
    else if (IsType(type, "pHYs"))
        ReadPhysicalSize(data, length);
    else if (m_KeepMetadata && (IsType(type, "iCCP") || IsType(type, "eXIf") || IsType(type, "iTXt")))
        ReadMetadata(type, data, length);
    else
        return false;
    return true;
}

void XPNGDecoder::ReadHeader(const uint8_t* bytes, size_t length)
{
    size_t at = ReadFirstChunk(bytes, length);
    while (length - at > 8) {
        const uint32_t chunkLength = BE32(bytes + at);
        if ((chunkLength & 0x80000000u) || uint64_t(chunkLength) + 12 > length - at)
            throw XError(XErrorCodes::kPNGChunkLength);
        const uint8_t* type = bytes + at + 4;
        const uint8_t* data = bytes + at + 8;
        at += uint64_t(chunkLength) + 12;
        if (!ReadInfoChunk(type, data, chunkLength) && IsType(type, "IEND"))
            break;
    }
}

void XPNGDecoder::ReadImage(const uint8_t* bytes, size_t length, XPixelMapRef* streamed)
{
    const size_t chunksAt = ReadFirstChunk(bytes, length);

    const uint64_t rowBytes = RowBytes(uint64_t(m_Width));
    if (m_Interlace == 0) {
        m_DataSize = (rowBytes + 1) * uint64_t(m_Height);
    } else {
        m_DataSize = 0;
        for (int pass = 0; pass < 7; ++pass) {
            const uint32_t columns = PassCount(uint32_t(m_Width), kColumnStart[pass], kColumnStep[pass]);
            const uint32_t rows = columns ? PassCount(uint32_t(m_Height), kRowStart[pass], kRowStep[pass]) : 0;
            m_DataSize += uint64_t(rows) * (RowBytes(columns) + 1);
        }
    }

    // A plain (not interlaced) image is inflated one row at a time, each row unfiltered and unpacked into the
    // pixel map while it is still in the cache. Images with a colour key keep the whole unfiltered data: the
    // key is compared with the raw samples once every chunk has been read.
    const bool stream =
        streamed != nullptr && m_Interlace == 0 && (m_ColorType == 3 || !HasTransparencyChunk(bytes, length, chunksAt));
    const bool blueFirst =
        stream && m_BlueFirst && !m_Indexed && m_Channels >= 3 && (m_BitDepth == 8 || m_BitDepth == 16);
    const uint64_t bpp = std::max<uint64_t>(1, (uint64_t(m_Channels) * m_BitDepth + 7) / 8);
    std::unique_ptr<uint8_t[]> rowData; // the inflated row with its filter byte, then two unfiltered rows
    uint8_t* inflated = nullptr;
    uint8_t* unfiltered[2] = {nullptr, nullptr};
    uint64_t rowFill = 0; // bytes of the current row inflated so far
    int32_t rowsDone = 0; // rows unpacked into the map
    try {
        if (stream) {
            XPixelMapRef map(new XPixelMap);
            map->Init(blueFirst       ? GetDeviceBGR()
                    : m_Channels >= 3 ? GetDeviceRGB()
                                      : GetDeviceGray(),
                m_Width, m_Height, nullptr);
            rowData.reset(new uint8_t[3 * rowBytes + 1]);
            *streamed = std::move(map);
        } else {
            // Not zeroed here: inflation writes from the start, and the rest is cleared once it is done.
            m_Data.reset(new uint8_t[m_DataSize]);
        }
    } catch (const XError&) {
        throw XError(XErrorCodes::kPNGPixelMap);
    } catch (const std::bad_alloc&) {
        throw XError(XErrorCodes::kPNGPixelMap);
    }
    if (stream) {
        inflated = rowData.get();
        unfiltered[0] = inflated + rowBytes + 1;
        unfiltered[1] = unfiltered[0] + rowBytes;
    }
    // Rows with alpha are premultiplied while they are still in the cache, rather than in a pass of their own.
    const bool premultiplyRows = stream && !m_Straight && !m_Indexed && (m_Channels == 2 || m_Channels == 4);
    // Unfilters the complete row in `inflated` and stores it as the next row of the map. What the loop needs is
    // held in locals, so that the row functions see plain values rather than members read again per row.
    const int32_t width = m_Width;
    const int32_t channels = m_Channels;
    const int32_t depth = m_BitDepth;
    const int32_t indexed = m_Indexed;
    auto finishRow = [&] {
        uint8_t* out = unfiltered[rowsDone & 1];
        UnfilterRow(inflated, out, rowsDone > 0 ? unfiltered[(rowsDone - 1) & 1] : nullptr, rowBytes, bpp);
        uint8_t* row = (*streamed)->Row(rowsDone);
        const size_t pixels = size_t(width);
        if (blueFirst && depth == 16) {
            // A 16-bit sample keeps its most significant (first) byte, as XPixelMap::UnpackSampleRows keeps it:
            // those bytes go into the map as B, G, R, A, then are premultiplied there in place.
            const size_t step = size_t(channels) * 2;
            for (size_t x = 0; x < pixels; ++x) {
                const uint8_t* p = out + x * step;
                StoreSamples4(row + 4 * x,
                    uint32_t(p[4]) | uint32_t(p[2]) << 8 | uint32_t(p[0]) << 16 |
                        (channels == 4 ? uint32_t(p[6]) << 24 : 0xFF000000u));
            }
            if (premultiplyRows)
                PremultiplyRow4(row, row, pixels);
        } else if (blueFirst && channels == 4) {
            // RGBA goes into the map with red and blue traded, premultiplied in the same pass or straight.
            if (premultiplyRows)
                PremultiplySwapRow4(out, row, pixels);
            else
                SwapRow4(out, row, pixels);
        } else if (blueFirst) {
            // RGB goes in as B, G, R and an opaque alpha, in one pass.
            RGBToBGRARow(out, row, pixels);
        } else {
            try {
                XPixelMap::UnpackSampleRows(
                    streamed->get(), rowsDone, 1, out, rowBytes, channels, depth, rowBytes, indexed ? 1 : 0);
            } catch (const XError&) {
                throw XError(XErrorCodes::kPNGPixelMap);
            }
            if (premultiplyRows)
                (*streamed)->PremultiplyRows(rowsDone, 1);
        }
        ++rowsDone;
        rowFill = 0;
    };

    z_stream z{};
    ZlibWrapper wrapper;
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        if (stream)
            streamed->reset();
        throw XError(XErrorCodes::kPNGInflateInit);
    }
    uint64_t produced = 0;
    try {
        size_t at = chunksAt;
        while (length - at > 8) {
            const uint32_t chunkLength = BE32(bytes + at);
            if ((chunkLength & 0x80000000u) || uint64_t(chunkLength) + 12 > length - at)
                throw XError(XErrorCodes::kPNGChunkLength);
            const uint8_t* type = bytes + at + 4;
            const uint8_t* data = bytes + at + 8;
            at += uint64_t(chunkLength) + 12;
            if (ReadInfoChunk(type, data, chunkLength)) {
            } else if (IsType(type, "IDAT")) {
                // PNG allows empty IDAT chunks; zlib would answer them with Z_BUF_ERROR.
                if (chunkLength == 0)
                    continue;
                z.next_in = const_cast<Bytef*>(data);
                z.avail_in = chunkLength;
                if (!wrapper.TakeHeader(z))
                    continue;
                if (wrapper.ended)
                    wrapper.TakeTrailer(z);
                for (; !wrapper.ended && z.avail_in > 0;) {
                    const uint64_t room = m_DataSize - produced;
                    if (stream) {
                        // Output is offered a row at a time; once every row is there, none (as below).
                        z.next_out = inflated + rowFill;
                        z.avail_out = room == 0 ? 0u : static_cast<uInt>(rowBytes + 1 - rowFill);
                    } else {
                        z.next_out = m_Data.get() + produced;
                        z.avail_out = static_cast<uInt>(std::min<uint64_t>(room, 1u << 30));
                    }
                    const uInt before = z.avail_out;
                    const Bytef* written = z.next_out;
                    const int result = inflate(&z, Z_SYNC_FLUSH);
                    produced += before - z.avail_out;
                    if (static_cast<unsigned>(result) >= 2)
                        throw XError(XErrorCodes::kPNGInflate);
                    wrapper.adler = PlatformAdler32(wrapper.adler, written, before - z.avail_out);
                    if (result == Z_STREAM_END) {
                        wrapper.ended = true;
                        wrapper.TakeTrailer(z);
                    }
                    if (stream) {
                        rowFill += before - z.avail_out;
                        if (rowFill == rowBytes + 1)
                            finishRow();
                        if (result == Z_STREAM_END || z.avail_in == 0 || produced == m_DataSize)
                            break;
                    } else if (result == Z_STREAM_END || z.avail_in == 0 || produced == m_DataSize ||
                        z.avail_out != 0) {
                        break;
                    }
                }
                if (z.avail_in > 0)
                    throw XError(produced == m_DataSize ? XErrorCodes::kPNGInflateFull : XErrorCodes::kPNGInflateShort);
            } else if (IsType(type, "IEND")) {
                break;
            }
        }
    } catch (...) {
        inflateEnd(&z);
        m_Data.reset();
        if (stream)
            streamed->reset();
        throw;
    }
    if (inflateEnd(&z) != Z_OK) {
        m_Data.reset();
        if (stream)
            streamed->reset();
        throw XError(XErrorCodes::kPNGInflateEnd);
    }
    if (stream) {
        // The bytes the data did not supply are 0: the current row is completed with zeros, and the rows
        // after it are zero rows with filter 0.
        try {
            while (rowsDone < m_Height) {
                std::memset(inflated + rowFill, 0, rowBytes + 1 - rowFill);
                finishRow();
            }
        } catch (...) {
            streamed->reset();
            throw;
        }
        if (premultiplyRows)
            (*streamed)->premultiplied = 1;
        return;
    }
    // The bytes the data did not supply are 0.
    std::memset(m_Data.get() + produced, 0, m_DataSize - produced);
    Unfilter();
}

namespace {

// Inflates a zlib stream into `out`, at most `limit` bytes; false when it is damaged or too large.
bool InflateMetadata(const uint8_t* data, size_t length, std::vector<uint8_t>& out, size_t limit)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(length);
    uint8_t chunk[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        const size_t made = sizeof chunk - z.avail_out;
        if (out.size() + made > limit) {
            result = Z_MEM_ERROR;
            break;
        }
        out.insert(out.end(), chunk, chunk + made);
        if (result == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

} // namespace

// iCCP (name, method 0, zlib profile), eXIf (as stored) and the XMP iTXt chunk ("XML:com.adobe.xmp"); the
// first of each is kept, a damaged one is skipped.
void XPNGDecoder::ReadMetadata(const uint8_t* type, const uint8_t* data, uint32_t length)
{
    constexpr size_t kLimit = 64u << 20;
    const uint8_t* end = data + length;
    if (IsType(type, "eXIf")) {
        if (m_EXIF.empty())
            m_EXIF.assign(data, end);
        return;
    }
    const uint8_t* nul = std::find(data, end, uint8_t(0));
    if (nul == end)
        return;
    if (IsType(type, "iCCP")) {
        if (m_ICC.empty() && end - nul >= 2 && nul[1] == 0) {
            std::vector<uint8_t> profile;
            if (InflateMetadata(nul + 2, size_t(end - nul - 2), profile, kLimit))
                m_ICC = std::move(profile);
        }
        return;
    }
    static constexpr char kXMPKey[] = "XML:com.adobe.xmp";
    if (!m_XMP.empty() || size_t(nul - data) != sizeof kXMPKey - 1 || std::memcmp(data, kXMPKey, nul - data) != 0)
        return;
    if (end - nul < 3)
        return;
    const bool compressed = nul[1] != 0;
    const uint8_t* language = nul + 3;
    const uint8_t* languageEnd = std::find(language, end, uint8_t(0));
    if (languageEnd == end)
        return;
    const uint8_t* translated = std::find(languageEnd + 1, end, uint8_t(0));
    if (translated == end)
        return;
    const uint8_t* text = translated + 1;
    if (!compressed) {
        m_XMP.assign(text, end);
        return;
    }
    std::vector<uint8_t> packet;
    if (InflateMetadata(text, size_t(end - text), packet, kLimit))
        m_XMP = std::move(packet);
}

void XPNGDecoder::Unfilter()
{
    const uint64_t bpp = std::max<uint64_t>(1, (uint64_t(m_Channels) * m_BitDepth + 7) / 8);
    const uint64_t rowBytes = RowBytes(uint64_t(m_Width));
    if (m_Interlace == 0) {
        UnfilterRows(m_Data.get(), uint64_t(m_Height), rowBytes, bpp);
        return;
    }
    std::unique_ptr<uint8_t[]> image;
    const uint64_t imageSize = rowBytes * uint64_t(m_Height);
    try {
        image.reset(new uint8_t[imageSize]());
    } catch (const std::bad_alloc&) {
        m_Data.reset();
        throw XError(XErrorCodes::kPNGPixelMap);
    }
    uint64_t passStart = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const uint32_t columns = PassCount(uint32_t(m_Width), kColumnStart[pass], kColumnStep[pass]);
        const uint32_t rows = columns ? PassCount(uint32_t(m_Height), kRowStart[pass], kRowStep[pass]) : 0;
        if (rows == 0)
            continue;
        const uint64_t passRowBytes = RowBytes(columns);
        uint8_t* passData = m_Data.get() + passStart;
        UnfilterRows(passData, rows, passRowBytes, bpp);
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* from = passData + uint64_t(r) * passRowBytes;
            uint8_t* to = image.get() + (uint64_t(kRowStart[pass]) + uint64_t(r) * kRowStep[pass]) * rowBytes;
            for (uint32_t c = 0; c < columns; ++c)
                CopyPixel(from, c, to, uint64_t(kColumnStart[pass]) + uint64_t(c) * kColumnStep[pass], m_BitDepth,
                    m_Channels);
        }
        passStart += uint64_t(rows) * (passRowBytes + 1);
    }
    m_Data = std::move(image);
    m_DataSize = imageSize;
}

XPixelMap* XPNGDecoder::Decode(const uint8_t* bytes, size_t length)
{
    XPixelMapRef map;
    ReadImage(bytes, length, m_StreamRows ? &map : nullptr);

    const uint64_t rowBytes = RowBytes(uint64_t(m_Width));
    try {
        if (!map) {
            map.reset(new XPixelMap);
            map->Init(m_Channels >= 3 ? GetDeviceRGB() : GetDeviceGray(), m_Width, m_Height, nullptr);
            XPixelMap::UnpackSamples(
                map.get(), m_Data.get(), m_DataSize, m_Channels, m_BitDepth, rowBytes, m_Indexed ? 1 : 0);
        }
        map->xResolution = m_XResolution;
        map->yResolution = m_YResolution;
    } catch (const XError&) {
        m_Data.reset();
        throw XError(XErrorCodes::kPNGPixelMap);
    } catch (const std::bad_alloc&) {
        m_Data.reset();
        throw XError(XErrorCodes::kPNGPixelMap);
    }

    const size_t pixels = size_t(m_Width) * size_t(m_Height);
    if (m_Indexed) {
        XPixelMapRef colour(new XPixelMap);
        try {
            colour->Init(GetDeviceBGR(), m_Width, m_Height, nullptr);
        } catch (...) {
            m_Data.reset();
            throw XError(XErrorCodes::kPNGPixelMap);
        }
        colour->xResolution = m_XResolution;
        colour->yResolution = m_YResolution;
        const uint8_t* in = map->samples;
        uint8_t* out = colour->samples;
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* entry = m_Palette[in[i * 2]];
            out[i * 4 + 0] = entry[2];
            out[i * 4 + 1] = entry[1];
            out[i * 4 + 2] = entry[0];
            out[i * 4 + 3] = entry[3];
        }
        map = std::move(colour);
    } else if (m_HasTransparency) {
        // Raw samples at the image's depth are compared with the key, before any scaling.
        const int n = m_Channels;
        uint8_t* out = map->samples;
        for (int32_t y = 0; y < m_Height; ++y) {
            const uint8_t* row = m_Data.get() + uint64_t(y) * rowBytes;
            for (int32_t x = 0; x < m_Width; ++x) {
                bool match = true;
                for (int c = 0; c < n && match; ++c)
                    match = SampleAt(row, uint64_t(x) * n + c, m_BitDepth) == uint32_t(m_TransparentKey[c]);
                if (match)
                    out[(size_t(y) * m_Width + x) * (n + 1) + n] = 0;
            }
        }
    }
    if (!m_Straight && (m_HasTransparency || m_Channels == 2 || m_Channels == 4))
        map->Premultiply();
    m_Data.reset();
    return map.release();
}
