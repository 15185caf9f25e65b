/*
 * Turns a file's or a buffer's bytes into a list of image representations, choosing the reader by
 * the type identifier sniffed from the bytes, not from the file name. JPEG, PNG and TIFF read only
 * their headers now and leave the pixels to a closure that keeps the shared bytes alive until it
 * decodes; GIF, BMP and JPEG 2000 decode at once. Decoders throw XError and the public entry
 * points catch allocation failure, and either way the answer is false. The caller's list grows
 * only when the whole read succeeded.
 */
#include "engine/ImageSources.h"

#include "PlatformIO.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XImage.h"
#include "XJPEGDecoder.h"
#include "XLimits.h"
#include "XPNGDecoder.h"
#include "XPixelMap.h"
#include "XTIFFDecoder.h"
#include "filetypes/TypeIdentifierOfFile.h"
#include "imageio/ImageSourceDecoders.h"
#include "imageio/MemoryCodecs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// m_Channels counts alpha, so 2 is gray plus alpha and 5 is CMYK plus alpha; any other count is
// taken as RGB.
EngineColorModel ModelOf(const XPixelMap* map)
{
    switch (map->m_Channels) {
    case 2: return EngineColorModel::Gray;
    case 5: return EngineColorModel::CMYK;
    default: return EngineColorModel::RGB;
    }
}

// A map of `space` (components + alpha) filled from interleaved samples; alpha 255 where the samples have none.
XPixelMap* MapFromSamples(XColorSpace* space, int32_t width, int32_t height, const uint8_t* samples, int32_t n)
{
    XPixelMapRef map(new XPixelMap);
    map->Init(space, width, height, nullptr);
    // colours leaves the alpha channel out, and n is the sample count of one source pixel. For an
    // RGB space (4 channels, 3 colours), n 3 gives alpha 255 and n 4 copies the fourth sample.
    const int32_t channels = map->m_Channels;
    const int32_t colours = channels - 1;
    const size_t pixels = size_t(width) * size_t(height);
    uint8_t* out = map->samples;
    for (size_t i = 0; i < pixels; ++i, samples += n, out += channels) {
        std::memcpy(out, samples, size_t(colours));
        out[colours] = n > colours ? samples[colours] : 255;
    }
    return map.release();
}

bool ReadJPEG(const Bytes& bytes, EngineImageList* out)
{
    // The header now; the pixels when first asked for.
    XJPEGDecodeOptions header;
    header.headerOnly = true;
    DecodeJPEGImage(bytes->data(), bytes->size(), &header);
    EngineImageInfo info;
    info.pixelWidth = static_cast<int32_t>(header.width);
    info.pixelHeight = static_cast<int32_t>(header.height);
    info.xDPI = header.xDPI;
    info.yDPI = header.yDPI;
    // Four components are CMYK, one is gray, and any other count is RGB.
    info.model = header.components == 4 ? EngineColorModel::CMYK
        : header.components == 1        ? EngineColorModel::Gray
                                        : EngineColorModel::RGB;
    info.exif = std::move(header.exif);
    info.icc = std::move(header.icc);
    info.xmp = std::move(header.xmp);
    // The closure holds the shared bytes, so they stay valid however long the deferred image waits
    // before it decodes.
    out->push_back(EngineImage::Deferred(std::move(info), [bytes]() -> XPixelMap* {
        XJPEGDecodeOptions options;
        return DecodeJPEGImage(bytes->data(), bytes->size(), &options);
    }));
    return true;
}

bool ReadPNG(const Bytes& bytes, EngineImageList* out)
{
    // The chunks but the image data now; the pixels when first asked for.
    XPNGDecoder header;
    header.m_KeepMetadata = true;
    header.ReadHeader(bytes->data(), bytes->size());
    EngineImageInfo info;
    info.pixelWidth = header.m_Width;
    info.pixelHeight = header.m_Height;
    info.xDPI = header.m_HasResolution ? header.m_XResolution : 0;
    info.yDPI = header.m_HasResolution ? header.m_YResolution : 0;
    info.model = header.m_Indexed ? EngineColorModel::Indexed
        : header.m_Channels >= 3  ? EngineColorModel::RGB
                                  : EngineColorModel::Gray;
    info.bitsPerSample = header.m_BitDepth;
    // Alpha comes from a gray-plus-alpha or an RGBA layout, or from a transparency chunk on any
    // layout.
    info.hasAlpha = header.m_Channels == 2 || header.m_Channels == 4 || header.m_HasTransparency;
    info.exif = std::move(header.m_EXIF);
    info.icc = std::move(header.m_ICC);
    info.xmp = std::move(header.m_XMP);
    out->push_back(EngineImage::Deferred(std::move(info), [bytes]() -> XPixelMap* {
        XPNGDecoder decoder;
        decoder.m_Straight = true;
        return decoder.Decode(bytes->data(), bytes->size());
    }));
    return true;
}

bool ReadTIFF(const Bytes& bytes, EngineImageList* out)
{
    XTIFFDecodeOptions first;
    first.headerOnly = true;
    // The first pass only lists directory offsets, capped at the representation limit; a count
    // above the cap is refused with a message.
    first.maxDirectories = XLimits::kMaxImageRepresentations;
    DecodeTIFFImage(bytes->data(), bytes->size(), &first);
    if (first.directoryCount == 0)
        return false;
    if (first.directoryCount > XLimits::kMaxImageRepresentations) {
        std::fprintf(stderr, "The TIFF image holds more than %u images; it is not read.\n",
            static_cast<unsigned>(XLimits::kMaxImageRepresentations));
        return false;
    }
    // Images gather here first, so one bad directory leaves out untouched.
    EngineImageList images;
    for (uint32_t d = 0; d < first.directoryCount; ++d) {
        XTIFFDecodeOptions header;
        header.headerOnly = true;
        header.directoryOffset = first.directoryOffsets[d];
        DecodeTIFFImage(bytes->data(), bytes->size(), &header);
        // Each directory needs non-zero sides that fit int32_t and a pixel product within the
        // decode limit; otherwise the whole file fails, not just that page.
        if (header.width == 0 || header.height == 0 || header.width > INT32_MAX || header.height > INT32_MAX ||
            uint64_t(header.width) * header.height > XImageDecodePixelLimit())
            return false;
        EngineImageInfo info;
        info.pixelWidth = static_cast<int32_t>(header.width);
        info.pixelHeight = static_cast<int32_t>(header.height);
        info.xDPI = header.xDPI;
        info.yDPI = header.yDPI;
        info.model = header.cmyk ? EngineColorModel::CMYK : EngineColorModel::RGB;
        info.bitsPerSample = header.bitsPerSample;
        info.hasAlpha = header.hasAlpha;
        // libtiff's RGBA road gives associated alpha.
        info.premultiplied = !header.cmyk;
        info.icc = std::move(header.icc);
        info.xmp = std::move(header.xmp);
        // Each closure keeps its own directory offset, so image d always decodes directory d.
        const uint64_t offset = first.directoryOffsets[d];
        images.push_back(EngineImage::Deferred(std::move(info), [bytes, offset]() -> XPixelMap* {
            XTIFFDecodeOptions options;
            options.directoryOffset = offset;
            return DecodeTIFFImage(bytes->data(), bytes->size(), &options);
        }));
    }
    out->insert(out->end(), images.begin(), images.end());
    return true;
}

bool ReadDecoded(ImageIODecoded decoded, EngineImageList* out)
{
    if (!decoded.ok())
        return false;
    // The reader's R, G, B, A rows are a DeviceRGB map's samples as they stand: the map takes them over.
    XPixelMapRef map(new XPixelMap);
    map->Init(GetDeviceRGB(), decoded.width, decoded.height, decoded.rgba.data());
    // The map is marked as owner of the rows it was given and decoded lets go of them, so the
    // buffer passes to the map.
    map->ownsSamples = 1;
    decoded.rgba.Release();
    EngineImageInfo info;
    info.pixelWidth = decoded.width;
    info.pixelHeight = decoded.height;
    info.xDPI = decoded.xDPI;
    info.yDPI = decoded.yDPI;
    info.model = decoded.indexed ? EngineColorModel::Indexed : EngineColorModel::RGB;
    info.bitsPerSample = decoded.bitsPerSample;
    info.hasAlpha = decoded.hasAlpha;
    out->push_back(EngineImage::FromPixelMap(map.release(), std::move(info)));
    return true;
}

bool ReadJPEG2000(const Bytes& bytes, EngineImageList* out)
{
    JPEG2000Decoded decoded;
    int32_t kind = 0;
    if (DecodeJPEG2000Data(*bytes, &decoded, &kind, XImageDecodePixelLimit()) != 0)
        return false;
    // kind 1 gives DeviceGray, 3 DeviceCMYK and any other kind DeviceRGB; the component count then
    // says whether an alpha sample follows.
    XColorSpace* space = kind == 1 ? GetDeviceGray() : kind == 3 ? GetDeviceCMYK() : GetDeviceRGB();
    XPixelMap* map = MapFromSamples(space, decoded.width, decoded.height, decoded.samples.data(), decoded.components);
    EngineImageInfo info;
    info.pixelWidth = decoded.width;
    info.pixelHeight = decoded.height;
    info.model = ModelOf(map);
    // Alpha is gray with 2 components, CMYK with 5, or kind 2 (RGB) with 4. An RGB image with 3
    // components has none, and MapFromSamples fills its alpha with 255.
    info.hasAlpha = decoded.components == 2 || decoded.components == 5 || (kind == 2 && decoded.components == 4);
    info.icc = std::move(decoded.icc);
    out->push_back(EngineImage::FromPixelMap(map, std::move(info)));
    return true;
}

bool FromData(const Bytes& bytes, EngineImageList* out)
{
    // The type comes from the content; an identifier with no reader below gives false.
    const std::string type = TypeIdentifierOfBytes(bytes->data(), bytes->size());
    try {
        if (type == "public.jpeg")
            return ReadJPEG(bytes, out);
        if (type == "public.png")
            return ReadPNG(bytes, out);
        if (type == "public.tiff")
            return ReadTIFF(bytes, out);
        if (type == "com.compuserve.gif")
            return ReadDecoded(ImageIODecodeGIF(bytes->data(), bytes->size(), XImageDecodePixelLimit()), out);
        if (type == "com.microsoft.bmp")
            return ReadDecoded(ImageIODecodeBMP(bytes->data(), bytes->size(), XImageDecodePixelLimit()), out);
        if (type == "public.jpeg-2000")
            return ReadJPEG2000(bytes, out);
    } catch (const XError&) {
        return false;
    }
    return false;
}

// The bytes of a regular file of at most XLimits::kMaxPartSize bytes; null otherwise.
Bytes ReadRegularFile(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO; fstat on the same descriptor then checks
    // what was actually opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > XLimits::kMaxPartSize) {
        ::close(fd);
        return nullptr;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(st.st_size));
    // The vector is cut to the bytes actually read, so a file that shrank after fstat gives fewer
    // bytes rather than zero padding.
    const size_t done = PlatformReadUpTo(fd, bytes->data(), bytes->size());
    ::close(fd);
    bytes->resize(done);
    return bytes;
}

} // namespace

bool ImageRepresentationsFromData(std::shared_ptr<const std::vector<uint8_t>> bytes, EngineImageList* out)
{
    // A null or empty buffer, or no list to fill, is refused before any decoding.
    if (!bytes || bytes->empty() || out == nullptr)
        return false;
    try {
        EngineImageList images;
        // A reader that reports success with no image still counts as a failure.
        if (!FromData(bytes, &images) || images.empty())
            return false;
        out->insert(out->end(), images.begin(), images.end());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ReadImageRepresentations(const std::filesystem::path& path, EngineImageList* out)
{
    try {
        Bytes bytes = ReadRegularFile(path);
        // A missing, non-regular or oversized file gives null bytes and so false.
        return bytes && ImageRepresentationsFromData(bytes, out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string ImageSourceTypeIdentifier(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    // Sixteen bytes at offset 0 are all the sniffing reads. A non-regular file, or a failed or
    // empty read, gives an empty string.
    uint8_t head[16] = {};
    struct stat st {};
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return got > 0 ? TypeIdentifierOfBytes(head, static_cast<size_t>(got)) : std::string();
}
