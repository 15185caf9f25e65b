#include "XColorSpace.h"
#include "XError.h"
#include "XPixelMap.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

void WritePNGChunk(const char* type, const uint8_t* data, uint32_t length, FILE* file);

namespace {

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr OpenForWriting(const char* path)
{
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "cannot open file '%s': %s", path ? path : "", std::strerror(errno));
        throw XError(XErrorCodes::kCannotWrite);
    }
    return FilePtr(f);
}

[[noreturn]] void WriteFailed(const char* path, int error)
{
    std::fprintf(stderr, "cannot write file '%s': %s", path, std::strerror(error ? error : EIO));
    throw XError(XErrorCodes::kCannotWrite);
}

void Put(FILE* f, const void* data, size_t n, const char* path)
{
    if (n && std::fwrite(data, 1, n, f) != n)
        WriteFailed(path, errno);
}

// Closes the file and reports what the stream could not flush (a full disk shows here).
void Finish(FilePtr& file, const char* path)
{
    FILE* f = file.release();
    errno = 0;
    bool failed = std::ferror(f) != 0;
    failed = std::fflush(f) != 0 || failed;
    int error = errno;
    if (std::fclose(f) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (failed)
        WriteFailed(path, error);
}

void PutText(FILE* f, const char* path, const char* format, ...) __attribute__((format(printf, 3, 4)));

void PutText(FILE* f, const char* path, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        WriteFailed(path, EINVAL);
    Put(f, text, std::min<size_t>(size_t(n), sizeof text - 1), path);
}

// The samples to write: the map's own, or a straight copy when the map is premultiplied and alpha is written.
const uint8_t* SamplesForAlpha(const XPixelMap& map, bool withAlpha, std::unique_ptr<XPixelMap>& holder)
{
    if (!withAlpha || !map.premultiplied || map.m_Channels < 2 || !map.samples)
        return map.samples;
    holder = std::make_unique<XPixelMap>(map);
    holder->Unpremultiply();
    return holder->samples;
}

void PutUInt32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

void XPixelMap::WritePNM(const char* path) const
{
    const int n = m_Channels;
    if (n != 1 && n != 2 && n != 4) {
        std::fputs("pixmap must be grayscale or rgb to write as pnm", stderr);
        throw XError(XErrorCodes::kWriterChannels);
    }
    FilePtr file = OpenForWriting(path);
    FILE* f = file.get();
    PutText(f, path, "%s", n == 4 ? "P6\n" : "P5\n");
    PutText(f, path, "%d %d\n", m_Width, m_Height);
    PutText(f, path, "255\n");
    const int keep = n == 4 ? 3 : 1;
    std::vector<uint8_t> row(size_t(std::max(m_Width, 0)) * keep);
    for (int32_t y = 0; y < m_Height && samples; ++y) {
        const uint8_t* s = Row(y);
        for (int32_t x = 0; x < m_Width; ++x, s += n)
            std::memcpy(&row[size_t(x) * keep], s, size_t(keep));
        Put(f, row.data(), row.size(), path);
    }
    Finish(file, path);
}

void XPixelMap::WritePAM(const char* path, int32_t saveAlpha) const
{
    const int n = m_Channels;
    FilePtr file = OpenForWriting(path);
    FILE* f = file.get();
    const int depth = (n < 2 || saveAlpha) ? n : n - 1;
    PutText(f, path, "P7\n");
    PutText(f, path, "WIDTH %d\n", m_Width);
    PutText(f, path, "HEIGHT %d\n", m_Height);
    PutText(f, path, "DEPTH %d\n", depth);
    PutText(f, path, "MAXVAL 255\n");
    if (colorSpace && colorSpace->m_Name)
        PutText(f, path, "# COLORSPACE %s\n", colorSpace->m_Name);
    if (depth + 1 == 2)
        PutText(f, path, "TUPLTYPE GRAYSCALE\n");
    else if (depth + 1 == 3 && n == 2)
        PutText(f, path, "TUPLTYPE GRAYSCALE_ALPHA\n");
    else if (depth + 1 == 4 && n == 4)
        PutText(f, path, "TUPLTYPE RGB\n");
    else if (depth + 1 == 5 && n == 4)
        PutText(f, path, "TUPLTYPE RGB_ALPHA\n");
    PutText(f, path, "ENDHDR\n");

    std::unique_ptr<XPixelMap> straight;
    const uint8_t* data = SamplesForAlpha(*this, depth == n && n >= 2, straight);
    std::vector<uint8_t> row(size_t(std::max(m_Width, 0)) * size_t(std::max(depth, 0)));
    for (int32_t y = 0; y < m_Height && data; ++y) {
        const uint8_t* s = data + size_t(y) * size_t(m_Width) * size_t(n);
        for (int32_t x = 0; x < m_Width; ++x, s += n)
            std::memcpy(&row[size_t(x) * depth], s, size_t(depth));
        Put(f, row.data(), row.size(), path);
    }
    Finish(file, path);
}

namespace {

// A PNG's header and compressed image data. Throws -115 for a channel count PNG cannot hold and -117 when the
// data cannot be compressed.
struct PNGData {
    uint8_t header[13];
    std::vector<uint8_t> packed;
    uLongf packedLength = 0;
};

void MakePNGData(const XPixelMap& map, int32_t saveAlpha, PNGData& png)
{
    const int n = map.m_Channels;
    if (n != 1 && n != 2 && n != 4) {
        std::fputs("pixmap must be grayscale or rgb to write as png", stderr);
        throw XError(XErrorCodes::kWriterChannels);
    }
    const int c = (n < 2 || saveAlpha) ? n : n - 1;
    const uint8_t colorType = c == 4 ? 6 : c == 3 ? 2 : c == 2 ? 4 : 0;

    std::unique_ptr<XPixelMap> straight;
    const uint8_t* data = SamplesForAlpha(map, c == n && n >= 2, straight);
    const size_t width = size_t(std::max(map.m_Width, 0)), height = size_t(std::max(map.m_Height, 0));
    const size_t rowBytes = size_t(c) * width + 1;
    std::vector<uint8_t> raw(rowBytes * height);
    for (size_t y = 0; y < height && data; ++y) {
        uint8_t* out = &raw[y * rowBytes];
        const uint8_t* s = data + y * width * size_t(n);
        *out++ = 1; // Sub filter
        for (size_t x = 0; x < width; ++x, s += n, out += c)
            for (int k = 0; k < c; ++k)
                out[k] = static_cast<uint8_t>(x == 0 ? s[k] : s[k] - s[k - n]);
    }
    png.packedLength = compressBound(uLong(raw.size()));
    png.packed.resize(png.packedLength);
    if (raw.size() > UINT32_MAX ||
        compress(png.packed.data(), &png.packedLength, raw.data(), uLong(raw.size())) != Z_OK ||
        png.packedLength > UINT32_MAX) {
        std::fputs("cannot compress image data", stderr);
        throw XError(XErrorCodes::kCannotWrite);
    }
    PutUInt32(png.header, uint32_t(map.m_Width));
    PutUInt32(png.header + 4, uint32_t(map.m_Height));
    png.header[8] = 8;
    png.header[9] = colorType;
    png.header[10] = png.header[11] = png.header[12] = 0;
}

const uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

} // namespace

void XPixelMap::WritePNG(const char* path, int32_t saveAlpha) const
{
    PNGData png;
    MakePNGData(*this, saveAlpha, png);
    FilePtr file = OpenForWriting(path);
    FILE* f = file.get();
    Put(f, kPNGSignature, sizeof kPNGSignature, path);
    try {
        WritePNGChunk("IHDR", png.header, sizeof png.header, f);
        WritePNGChunk("IDAT", png.packed.data(), uint32_t(png.packedLength), f);
        WritePNGChunk("IEND", nullptr, 0, f);
    } catch (const XError&) {
        WriteFailed(path, errno);
    }
    Finish(file, path);
}

bool XPixelMap::WritePNG(FILE* file, int32_t saveAlpha) const
{
    PNGData png;
    MakePNGData(*this, saveAlpha, png);
    if (std::fwrite(kPNGSignature, 1, sizeof kPNGSignature, file) != sizeof kPNGSignature)
        return false;
    try {
        WritePNGChunk("IHDR", png.header, sizeof png.header, file);
        WritePNGChunk("IDAT", png.packed.data(), uint32_t(png.packedLength), file);
        WritePNGChunk("IEND", nullptr, 0, file);
    } catch (const XError&) {
        return false;
    }
    return std::fflush(file) == 0 && std::ferror(file) == 0;
}

// One PNG chunk: length, type, data, then the CRC-32 of type and data, all big-endian. Throws -117 when the
// stream refuses the bytes.
void WritePNGChunk(const char* type, const uint8_t* data, uint32_t length, FILE* file)
{
    uint8_t head[8];
    PutUInt32(head, length);
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (length)
        crc = crc32(crc, data, length);
    uint8_t tail[4];
    PutUInt32(tail, uint32_t(crc));
    if (std::fwrite(head, 1, 8, file) != 8 || (length && std::fwrite(data, 1, length, file) != length) ||
        std::fwrite(tail, 1, 4, file) != 4)
        throw XError(XErrorCodes::kCannotWrite);
}
