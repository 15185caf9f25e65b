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

// Rows of the samples to write: the map's own, or, when the map is premultiplied and alpha is written, each row
// made straight in a buffer of one row (the whole map is never copied).
class SourceRows {
public:
    SourceRows(const XPixelMap& map, bool withAlpha)
        : m_Map(map), m_Straight(withAlpha && map.premultiplied && map.m_Channels >= 2 && map.samples)
    {
        if (m_Straight)
            m_Row.resize(size_t(std::max(map.m_Width, 0)) * size_t(map.m_Channels));
    }
    bool Empty() const { return m_Map.samples == nullptr; }
    const uint8_t* Row(int32_t y)
    {
        const uint8_t* row = m_Map.Row(y);
        if (!m_Straight)
            return row;
        std::memcpy(m_Row.data(), row, m_Row.size());
        // The map's own conversion, over a view of the one row.
        XPixelMap view;
        view.samples = m_Row.data();
        view.m_Width = m_Map.m_Width;
        view.m_Height = 1;
        view.m_Channels = m_Map.m_Channels;
        view.Unpremultiply();
        view.samples = nullptr;
        return m_Row.data();
    }

private:
    const XPixelMap& m_Map;
    const bool m_Straight;
    std::vector<uint8_t> m_Row;
};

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

    SourceRows rows(*this, depth == n && n >= 2);
    std::vector<uint8_t> row(size_t(std::max(m_Width, 0)) * size_t(std::max(depth, 0)));
    for (int32_t y = 0; y < m_Height && !rows.Empty(); ++y) {
        const uint8_t* s = rows.Row(y);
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
    size_t packedLength = 0;
};

// zlib's stream, ended however the compression ends.
struct Deflater {
    z_stream stream{};
    bool open = false;
    ~Deflater()
    {
        if (open)
            deflateEnd(&stream);
    }
};

[[noreturn]] void CannotCompress()
{
    std::fputs("cannot compress image data", stderr);
    throw XError(XErrorCodes::kCannotWrite);
}

// Feeds `length` bytes (none with Z_FINISH) to the stream, the output appended to `png.packed`, which grows as
// the compressed data does.
void Deflate(Deflater& z, const uint8_t* data, size_t length, int flush, PNGData& png)
{
    z.stream.next_in = const_cast<Bytef*>(data);
    z.stream.avail_in = uInt(length);
    for (;;) {
        if (png.packed.size() - png.packedLength < 4096) {
            if (png.packed.size() > UINT32_MAX)
                CannotCompress(); // more than one chunk may hold
            png.packed.resize(std::max<size_t>(png.packed.size() * 2, 64 * 1024));
        }
        z.stream.next_out = png.packed.data() + png.packedLength;
        z.stream.avail_out = uInt(std::min<size_t>(png.packed.size() - png.packedLength, UINT32_MAX));
        const uInt room = z.stream.avail_out;
        const int status = deflate(&z.stream, flush);
        png.packedLength += room - z.stream.avail_out;
        if (status == Z_STREAM_END)
            return;
        if (status != Z_OK && status != Z_BUF_ERROR)
            CannotCompress();
        if (flush == Z_NO_FLUSH && z.stream.avail_in == 0)
            return;
    }
}

// Each row is filtered into a buffer of one row and compressed at once: no buffer of the whole image's size is
// made or cleared. The stream is the one zlib's compress makes (default level, zlib header).
void MakePNGData(const XPixelMap& map, int32_t saveAlpha, PNGData& png)
{
    const int n = map.m_Channels;
    if (n != 1 && n != 2 && n != 4) {
        std::fputs("pixmap must be grayscale or rgb to write as png", stderr);
        throw XError(XErrorCodes::kWriterChannels);
    }
    const int c = (n < 2 || saveAlpha) ? n : n - 1;
    const uint8_t colorType = c == 4 ? 6 : c == 3 ? 2 : c == 2 ? 4 : 0;

    SourceRows rows(map, c == n && n >= 2);
    const size_t width = size_t(std::max(map.m_Width, 0)), height = size_t(std::max(map.m_Height, 0));
    const size_t rowBytes = size_t(c) * width + 1;
    // A row beyond what one call to zlib takes cannot be compressed (the limits on maps keep rows far below).
    if (rowBytes > UINT32_MAX)
        CannotCompress();
    Deflater z;
    if (deflateInit(&z.stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        CannotCompress();
    z.open = true;
    std::vector<uint8_t> raw(rowBytes);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* out = raw.data();
        // Sub filter; a map without samples is written as rows of zeros without a filter.
        *out++ = rows.Empty() ? 0 : 1;
        if (!rows.Empty()) {
            const uint8_t* s = rows.Row(int32_t(y));
            for (int k = 0; k < c && width > 0; ++k)
                out[k] = s[k];
            for (size_t x = 1; x < width; ++x)
                for (int k = 0; k < c; ++k)
                    out[x * c + k] = static_cast<uint8_t>(s[x * n + k] - s[(x - 1) * n + k]);
        }
        Deflate(z, raw.data(), rowBytes, Z_NO_FLUSH, png);
    }
    Deflate(z, nullptr, 0, Z_FINISH, png);
    if (png.packedLength > UINT32_MAX)
        CannotCompress();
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
