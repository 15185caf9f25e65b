/*
 * Decodes GIF and BMP files held in memory into 8-bit RGBA pixels, or only their size and flags
 * when headerOnly is set. The GIF path runs giflib, reached through LoadGIFLibrary, over a read
 * callback that pulls from a cursor into the caller's bytes, and decodes only the first image
 * frame onto a canvas of the logical-screen size. The BMP path parses the file and info headers by
 * hand, picks up bit-field masks and the palette, and converts rows stored bottom-up or top-down.
 * Both public entries turn std::bad_alloc into a result that carries only a message.
 */
#include "imageio/ImageSourceDecoders.h"

#include "imageio/GIFLibrary.h"

#include <algorithm>
#include <cstring>
#include <gif_lib.h>
#include <memory>
#include <new>
#include <utility>

namespace {

// A default result carrying only the message; each failing path returns it in place of pixels.
ImageIODecoded Failure(const std::string& message)
{
    ImageIODecoded result;
    result.message = message;
    return result;
}

struct GifSource {
    const uint8_t* data;
    size_t length;
    size_t position;
};

// giflib's input callback: copies at most what is left after the cursor, so position never passes
// length. With length 10, position 8 and count 5 it copies 2 bytes and returns 2.
int ReadGif(GifFileType* gif, GifByteType* buffer, int count)
{
    auto* source = static_cast<GifSource*>(gif->UserData);
    if (count <= 0)
        return 0;
    const size_t n = std::min<size_t>(static_cast<size_t>(count), source->length - source->position);
    std::memcpy(buffer, source->data + source->position, n);
    source->position += n;
    return static_cast<int>(n);
}

// Deleter for the unique_ptr below, so every return path closes the giflib handle; the close error
// is dropped.
struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        LoadGIFLibrary()->dgifCloseFile(gif, &error); // a file was opened: the library is there
    }
};

ImageIODecoded DecodeGIF(const uint8_t* bytes, size_t length, uint64_t pixelLimit, bool headerOnly)
{
    const GIFLibrary* const giflib = LoadGIFLibrary();
    if (giflib == nullptr)
        return Failure("GIF images cannot be read: giflib not found");
    // Declared before `gif`, so it outlives the handle whose UserData points at it.
    GifSource source{bytes, length, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(giflib->dgifOpen(&source, ReadGif, &error));
    if (!gif)
        return Failure("not a GIF file");
    const int32_t width = gif->SWidth;
    const int32_t height = gif->SHeight;
    if (width <= 0 || height <= 0)
        return Failure("the GIF has no size");
    // The limit is checked on the screen size before anything is allocated; the product is taken
    // in 64 bits so large sides cannot overflow.
    if (uint64_t(width) * uint64_t(height) > pixelLimit)
        return Failure("the GIF is too large");
    // Transparent index from a graphic control extension read before the frame; -1 matches no
    // index.
    int transparent = -1;
    // Walks records up to the first image descriptor; extensions before it are consumed, and only
    // the graphic control block is looked at.
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (giflib->dgifGetRecordType(gif.get(), &record) != GIF_OK)
            return Failure("the GIF is damaged");
        if (record == TERMINATE_RECORD_TYPE)
            return Failure("the GIF holds no image");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (giflib->dgifGetExtension(gif.get(), &code, &extension) != GIF_OK)
                return Failure("the GIF is damaged");
            while (extension != nullptr) {
                // GIF89a graphic control block: byte 0 is its size (4), bit 0 of byte 1 the
                // transparency flag, byte 4 the transparent index.
                if (code == GRAPHICS_EXT_FUNC_CODE && extension[0] == 4 && (extension[1] & 1))
                    transparent = extension[4];
                if (giflib->dgifGetExtensionNext(gif.get(), &extension) != GIF_OK)
                    return Failure("the GIF is damaged");
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (giflib->dgifGetImageDesc(gif.get()) != GIF_OK)
            return Failure("the GIF is damaged");
        const GifImageDesc& desc = gif->Image;
        // The frame's local colour table wins over the global one.
        const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
        if (map == nullptr || desc.Width <= 0 || desc.Height <= 0)
            return Failure("the GIF's first frame has no colours or no size");
        // The frame's own size is capped too, since the line buffer below is one frame row wide.
        if (uint64_t(desc.Width) * uint64_t(desc.Height) > pixelLimit)
            return Failure("the GIF is too large");
        // Width and height are the screen's, not the frame's; GIF results are always reported as
        // indexed with alpha.
        ImageIODecoded result;
        result.width = width;
        result.height = height;
        result.indexed = true;
        result.hasAlpha = true;
        result.bitsPerSample = 8;
        if (headerOnly)
            return result;
        // Only opaque pixels inside both the frame and the canvas are written below; all others
        // keep what Allocate leaves.
        if (!result.rgba.Allocate(size_t(width) * size_t(height) * 4, true))
            return Failure("out of memory");
        std::vector<GifByteType> line(static_cast<size_t>(desc.Width));
        // Interlaced frames store rows in four passes; for a 10-row frame the lines arrive as rows
        // 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, and y follows that order.
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = desc.Interlace ? kStart[pass] : 0;
            const int step = desc.Interlace ? kStep[pass] : 1;
            for (int y = start; y < desc.Height; y += step) {
                if (giflib->dgifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK)
                    return Failure("the GIF's first frame is damaged");
                // A line pushed off the canvas by the frame's offset is still read, keeping the
                // stream in step, then dropped.
                const int64_t row = int64_t(desc.Top) + y;
                if (row < 0 || row >= height)
                    continue;
                for (int x = 0; x < desc.Width; ++x) {
                    const int64_t column = int64_t(desc.Left) + x;
                    const int index = line[static_cast<size_t>(x)];
                    // Transparent indexes, off-canvas columns and indexes past the colour map are
                    // skipped.
                    if (column < 0 || column >= width || index == transparent || index >= map->ColorCount)
                        continue;
                    uint8_t* out = result.rgba.data() + (size_t(row) * size_t(width) + size_t(column)) * 4;
                    out[0] = map->Colors[index].Red;
                    out[1] = map->Colors[index].Green;
                    out[2] = map->Colors[index].Blue;
                    out[3] = 255;
                }
            }
        }
        return result;
    }
}

// Little-endian reads; callers check the bounds first.
uint16_t LE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t LE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A channel of a bit-field mask: shift and width, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // shift is the mask's lowest set bit and bits the run of set bits from there: 0x00FF0000 gives
    // shift 16, bits 8.
    explicit Channel(uint32_t m) : mask(m)
    {
        if (m == 0)
            return;
        while (((m >> shift) & 1) == 0)
            ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1))
            ++bits;
    }
    uint8_t Get(uint32_t value, uint8_t absent) const
    {
        if (mask == 0)
            return absent;
        const uint32_t v = (value & mask) >> shift;
        const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        // Scales 0..max to 0..255 with rounding: a 5-bit field (max 31) holding 16 gives (4080 +
        // 15) / 31 = 132.
        return static_cast<uint8_t>((uint64_t(v) * 255 + max / 2) / max);
    }
};

ImageIODecoded DecodeBMP(const uint8_t* b, size_t length, uint64_t pixelLimit, bool headerOnly)
{
    // 54 bytes is the 14-byte file header plus the smallest 40-byte info header.
    if (length < 54 || b[0] != 'B' || b[1] != 'M')
        return Failure("not a BMP file");
    const uint32_t offset = LE32(b + 10);
    const uint32_t headerSize = LE32(b + 14);
    if (headerSize < 40 || uint64_t(14) + headerSize > length)
        return Failure("the BMP header is damaged");
    const int32_t width = static_cast<int32_t>(LE32(b + 18));
    const int32_t rawHeight = static_cast<int32_t>(LE32(b + 22));
    const uint16_t planes = LE16(b + 26);
    const uint16_t bits = LE16(b + 28);
    const uint32_t compression = LE32(b + 30);
    const int32_t xPPM = static_cast<int32_t>(LE32(b + 38));
    const int32_t yPPM = static_cast<int32_t>(LE32(b + 42));
    uint32_t colours = LE32(b + 46);
    // INT32_MIN is refused because negating it for a top-down height would overflow.
    if (planes != 1 || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN)
        return Failure("the BMP's size is damaged");
    const bool topDown = rawHeight < 0;
    const int32_t height = topDown ? -rawHeight : rawHeight;
    if (uint64_t(width) * uint64_t(height) > pixelLimit)
        return Failure("the BMP is too large");
    if (!(bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32))
        return Failure("the BMP's bit depth is not supported");
    if (!(compression == 0 || (compression == 3 && (bits == 32 || bits == 16))))
        return Failure("the BMP's compression is not supported");
    // Default masks read 32-bit uncompressed pixels as blue, green, red bytes with no alpha mask,
    // so alpha comes out 255.
    uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0};
    if (compression == 3) {
        // With a 40-byte header the three masks follow it at offset 54; larger headers hold them
        // inside at the same offset, and the alpha mask is read only from headers of 56 bytes or
        // more.
        const uint64_t at = headerSize >= 52 ? 14 + 40 : 14 + uint64_t(headerSize);
        if (at + (headerSize >= 56 ? 16 : 12) > length)
            return Failure("the BMP's bit fields are missing");
        for (int i = 0; i < 3; ++i)
            masks[i] = LE32(b + at + 4 * i);
        masks[3] = headerSize >= 56 ? LE32(b + at + 12) : 0;
    }
    std::vector<uint8_t> palette;
    if (bits <= 8) {
        const uint32_t most = 1u << bits;
        // A count of 0, or one above 2^bits, means the full 2^bits entries.
        if (colours == 0 || colours > most)
            colours = most;
        // The palette follows the header, after the 12 mask bytes when a 40-byte header uses bit
        // fields; entries are 4 bytes, blue first.
        const uint64_t at = 14 + uint64_t(headerSize) + (compression == 3 && headerSize == 40 ? 12 : 0);
        if (at + uint64_t(colours) * 4 > length)
            return Failure("the BMP's palette is cut short");
        palette.assign(b + at, b + at + size_t(colours) * 4);
    }
    // Rows are padded to 4 bytes: width 3 at 24 bits is 72 bits, (72 + 31) / 32 x 4 = 12 bytes.
    const uint64_t rowBytes = (uint64_t(width) * bits + 31) / 32 * 4;
    // Compared against length - offset after checking offset, so the sum cannot overflow.
    if (offset > length || rowBytes * uint64_t(height) > length - offset)
        return Failure("the BMP's pixels are cut short");
    ImageIODecoded result;
    result.width = width;
    result.height = height;
    result.indexed = bits <= 8;
    result.hasAlpha = compression == 3 ? masks[3] != 0 : false;
    // Pixels per metre to dots per inch: 3780 gives about 96.
    result.xDPI = xPPM > 0 ? xPPM * 0.0254 : 0;
    result.yDPI = yPPM > 0 ? yPPM * 0.0254 : 0;
    if (headerOnly)
        return result;
    if (!result.rgba.Allocate(size_t(width) * size_t(height) * 4, false))
        return Failure("out of memory");
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    for (int32_t y = 0; y < height; ++y) {
        // Bottom-up files store the last output row first.
        const uint8_t* row = b + offset + rowBytes * uint64_t(topDown ? y : height - 1 - y);
        uint8_t* out = result.rgba.data() + size_t(y) * size_t(width) * 4;
        for (int32_t x = 0; x < width; ++x, out += 4) {
            if (bits <= 8) {
                const uint32_t bitAt = uint32_t(x) * bits;
                // Packed indexes run from the high bits: at 4 bits, x = 3 gives bitAt 12, byte 1,
                // shift 8 - 4 - 4 = 0, the low nibble.
                const uint32_t index = (row[bitAt / 8] >> (8 - bits - bitAt % 8)) & ((1u << bits) - 1);
                if (index >= colours) {
                    // An index past the palette gives opaque black.
                    out[0] = out[1] = out[2] = 0;
                } else {
                    out[0] = palette[index * 4 + 2];
                    out[1] = palette[index * 4 + 1];
                    out[2] = palette[index * 4 + 0];
                }
                out[3] = 255;
            } else if (bits == 24) {
                out[0] = row[x * 3 + 2];
                out[1] = row[x * 3 + 1];
                out[2] = row[x * 3 + 0];
                out[3] = 255;
            } else {
                const uint32_t v = LE32(row + size_t(x) * 4);
                out[0] = red.Get(v, 0);
                out[1] = green.Get(v, 0);
                out[2] = blue.Get(v, 0);
                out[3] = alpha.Get(v, 255);
            }
        }
    }
    return result;
}

} // namespace

// A null pointer is treated as empty input, so opening the GIF fails.
ImageIODecoded ImageIODecodeGIF(const uint8_t* bytes, size_t length, uint64_t pixelLimit, bool headerOnly)
{
    try {
        return DecodeGIF(bytes, bytes ? length : 0, pixelLimit, headerOnly);
    } catch (const std::bad_alloc&) {
        return Failure("out of memory");
    }
}

ImageIODecoded ImageIODecodeBMP(const uint8_t* bytes, size_t length, uint64_t pixelLimit, bool headerOnly)
{
    try {
        if (bytes == nullptr)
            return Failure("not a BMP file");
        return DecodeBMP(bytes, length, pixelLimit, headerOnly);
    } catch (const std::bad_alloc&) {
        return Failure("out of memory");
    }
}
