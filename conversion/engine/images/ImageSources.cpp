/*
 * Turns encoded image bytes, from a regular file or a caller's vector, into deferred EngineImages.
 * The content decides the format: TypeIdentifierOfBytes names a type, FromData picks a reader, and
 * each reader reads only the header now. Each reader also stores a lambda that decodes the pixels
 * on first use. Every lambda captures the same Bytes handle, whose owner keeps one buffer alive
 * for all representations of the source. RepresentationsOf is the common path behind both public
 * readers, which turn std::bad_alloc into false. Refusal reasons go into a `why` string that each
 * step may overwrite.
 */
#include "engine/images/ImageSources.h"

#include "engine/EngineReport.h"

#include "PlatformIO.h"
#include "PlatformMemory.h"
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
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Encoded bytes the representations of one source share: a file's bytes in a buffer of their own, or a
// caller's vector.
struct EncodedBytes {
    // `bytes` points into whatever `owner` holds; a type-erased owner lets a file buffer and a
    // caller's vector serve alike.
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    std::shared_ptr<const void> owner; // keeps the bytes alive
    const uint8_t* data() const { return bytes; }
    size_t size() const { return length; }
};
using Bytes = std::shared_ptr<const EncodedBytes>;

// A map of `space` (components + alpha) filled from interleaved samples; alpha 255 where the samples have none.
XPixelMap* MapFromSamples(XColorSpace* space, int32_t width, int32_t height, const uint8_t* samples, int32_t n)
{
    // The map's own channel count (colours plus alpha) sets the layout, not `n`: for an RGB space,
    // 4 channels give 3 colours, so n = 3 gets alpha 255 and n = 4 copies sample 3.
    XPixelMapRef map(new XPixelMap);
    map->Init(space, width, height, nullptr);
    const int32_t channels = map->m_Channels;
    const int32_t colours = channels - 1;
    const size_t pixels = size_t(width) * size_t(height);
    uint8_t* out = map->samples;
    for (size_t i = 0; i < pixels; ++i, samples += n, out += channels) {
        std::memcpy(out, samples, size_t(colours));
        out[colours] = n > colours ? samples[colours] : 255;
    }
    // Released so the caller owns the map; until then the ref frees it if Init throws.
    return map.release();
}

// The header call's result is discarded; only the fields it fills are used. Components of 4 mean
// CMYK, 1 means gray, and any other count is taken as RGB.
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
    info.model = header.components == 4 ? EngineColorModel::CMYK
        : header.components == 1        ? EngineColorModel::Gray
                                        : EngineColorModel::RGB;
    info.exif = std::move(header.exif);
    info.icc = std::move(header.icc);
    info.xmp = std::move(header.xmp);
    // The lambda captures the shared_ptr by value, so the encoded bytes live as long as any image
    // made from them.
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
    // Without a resolution in the header, both DPIs are 0, not a default.
    info.xDPI = header.m_HasResolution ? header.m_XResolution : 0;
    info.yDPI = header.m_HasResolution ? header.m_YResolution : 0;
    info.model = header.m_Indexed ? EngineColorModel::Indexed
        : header.m_Channels >= 3  ? EngineColorModel::RGB
                                  : EngineColorModel::Gray;
    info.bitsPerSample = header.m_BitDepth;
    // Two channels (gray and alpha), four (RGBA), or a transparency flag all mean alpha.
    info.hasAlpha = header.m_Channels == 2 || header.m_Channels == 4 || header.m_HasTransparency;
    info.exif = std::move(header.m_EXIF);
    info.icc = std::move(header.m_ICC);
    info.xmp = std::move(header.m_XMP);
    out->push_back(EngineImage::Deferred(std::move(info), [bytes]() -> XPixelMap* {
        XPNGDecoder decoder;
        decoder.m_Straight = true;
        decoder.m_BlueFirst = true; // RGB comes in cairo's byte order, as the JPEG decoder gives it
        return decoder.Decode(bytes->data(), bytes->size());
    }));
    return true;
}

bool ReadTIFF(const Bytes& bytes, EngineImageList* out, std::string* why)
{
    XTIFFDecodeOptions first;
    first.headerOnly = true;
    // Capping the count lets a file with a huge directory chain be refused from its count alone.
    first.maxDirectories = XLimits::kMaxImageRepresentations;
    DecodeTIFFImage(bytes->data(), bytes->size(), &first);
    if (first.directoryCount == 0)
        return false;
    if (first.directoryCount > XLimits::kMaxImageRepresentations) {
        *why = "the TIFF image holds more than " + std::to_string(XLimits::kMaxImageRepresentations) +
            " images; it is not read";
        return false;
    }
    // Directories are gathered locally, so a bad directory at any index leaves `out` untouched.
    EngineImageList images;
    for (uint32_t d = 0; d < first.directoryCount; ++d) {
        XTIFFDecodeOptions header;
        header.headerOnly = true;
        header.directoryOffset = first.directoryOffsets[d];
        DecodeTIFFImage(bytes->data(), bytes->size(), &header);
        // With both sides at most INT32_MAX, the 64-bit product stays below 2^62 and cannot wrap;
        // e.g. 2000 x 3000 = 6,000,000 is then checked against the pixel limit. One bad directory
        // refuses the whole file with FromData's "damaged" reason.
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
        // The lambda keeps the directory's offset rather than its index, so it decodes exactly the
        // directory whose header was read.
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

// A map over a reader's R, G, B, A rows: the map takes them over as a DeviceRGB map's samples.
XPixelMap* MapFromDecoded(ImageIODecoded decoded)
{
    // Takes over the reader's RGBA buffer: ownsSamples makes the map free it, and Release stops
    // `decoded` freeing it too. Init must see the pointer before the release.
    if (!decoded.ok() || decoded.rgba.data() == nullptr)
        return nullptr;
    XPixelMapRef map(new XPixelMap);
    map->Init(GetDeviceRGB(), decoded.width, decoded.height, decoded.rgba.data());
    map->ownsSamples = 1;
    decoded.rgba.Release();
    return map.release();
}

using DecodeFunction = ImageIODecoded (*)(const uint8_t*, size_t, uint64_t, bool);

// GIF and BMP: the reader's checks now, the pixels when first asked for.
bool ReadDecoded(const Bytes& bytes, DecodeFunction decode, EngineImageList* out)
{
    // The same decoder runs twice: here with true, which gives the checks and sizes only, and at
    // first use with false. Both runs use the pixel limit.
    const ImageIODecoded header = decode(bytes->data(), bytes->size(), XImageDecodePixelLimit(), true);
    if (!header.ok())
        return false;
    EngineImageInfo info;
    info.pixelWidth = header.width;
    info.pixelHeight = header.height;
    info.xDPI = header.xDPI;
    info.yDPI = header.yDPI;
    info.model = header.indexed ? EngineColorModel::Indexed : EngineColorModel::RGB;
    info.bitsPerSample = header.bitsPerSample;
    info.hasAlpha = header.hasAlpha;
    out->push_back(EngineImage::Deferred(std::move(info), [bytes, decode]() -> XPixelMap* {
        return MapFromDecoded(decode(bytes->data(), bytes->size(), XImageDecodePixelLimit(), false));
    }));
    return true;
}

XColorSpace* SpaceOfKind(int32_t kind)
{
    // Kind 1 is gray, 3 is CMYK, and any other kind is RGB, matching the model chosen in
    // ReadJPEG2000.
    return kind == 1 ? GetDeviceGray() : kind == 3 ? GetDeviceCMYK() : GetDeviceRGB();
}

bool ReadJPEG2000(const Bytes& bytes, EngineImageList* out)
{
    // The header now (opj_read_header); the tiles when first asked for.
    JPEG2000Decoded header;
    int32_t kind = 0;
    if (ReadJPEG2000Header(std::span(bytes->data(), bytes->size()), &header, &kind, XImageDecodePixelLimit()) != 0)
        return false;
    EngineImageInfo info;
    info.pixelWidth = header.width;
    info.pixelHeight = header.height;
    info.model = kind == 1 ? EngineColorModel::Gray : kind == 3 ? EngineColorModel::CMYK : EngineColorModel::RGB;
    // Alpha is inferred from the component count: 2 (gray), 5 (CMYK), or 4 only when the kind is
    // 2.
    info.hasAlpha = header.components == 2 || header.components == 5 || (kind == 2 && header.components == 4);
    info.icc = std::move(header.icc);
    // Copied out before `info` is moved, so the lambda can check the decoded result against the
    // header.
    const int32_t width = header.width, height = header.height, components = header.components;
    out->push_back(EngineImage::Deferred(std::move(info), [bytes, kind, width, height, components]() -> XPixelMap* {
        JPEG2000Decoded decoded;
        int32_t decodedKind = 0;
        if (DecodeJPEG2000Data(
                std::span(bytes->data(), bytes->size()), &decoded, &decodedKind, XImageDecodePixelLimit()) != 0)
            return nullptr;
        // The image was described by its header: pixels that disagree with it are not this image's.
        if (decodedKind != kind || decoded.width != width || decoded.height != height ||
            decoded.components != components)
            return nullptr;
        // `components` is the sample stride, so a 3-component RGB result gets opaque alpha from
        // MapFromSamples.
        return MapFromSamples(SpaceOfKind(kind), width, height, decoded.samples.data(), components);
    }));
    return true;
}

// The kind's name for a refusal ("a PNG image").
const char* KindName(const std::string& type)
{
    // The names here must cover every type FromData dispatches; nullptr marks a type that is
    // refused before any reader runs.
    if (type == "public.jpeg")
        return "JPEG";
    if (type == "public.png")
        return "PNG";
    if (type == "public.tiff")
        return "TIFF";
    if (type == "com.compuserve.gif")
        return "GIF";
    if (type == "com.microsoft.bmp")
        return "BMP";
    if (type == "public.jpeg-2000")
        return "JPEG 2000";
    return nullptr;
}

bool FromData(const Bytes& bytes, EngineImageList* out, std::string* why)
{
    const std::string type = TypeIdentifierOfBytes(bytes->data(), bytes->size());
    const char* kind = KindName(type);
    if (!kind) {
        *why = "not an image of a format that can be read";
        return false;
    }
    *why = std::string("the ") + kind + " image is damaged or cannot be read";
    try {
        if (type == "public.jpeg")
            return ReadJPEG(bytes, out);
        if (type == "public.png")
            return ReadPNG(bytes, out);
        if (type == "public.tiff")
            return ReadTIFF(bytes, out, why);
        if (type == "com.compuserve.gif")
            return ReadDecoded(bytes, ImageIODecodeGIF, out);
        if (type == "com.microsoft.bmp")
            return ReadDecoded(bytes, ImageIODecodeBMP, out);
        if (type == "public.jpeg-2000")
            return ReadJPEG2000(bytes, out);
    } catch (const XError& error) {
        *why = std::string("the ") + kind + " image cannot be read: " + EngineErrorText(error.code);
        return false;
    }
    return false;
}

// The bytes of a regular file of at most XLimits::kMaxPartSize bytes; null otherwise. They are read into a
// buffer of their own, not cleared first (a file of tens of megabytes would be written twice).
Bytes ReadRegularFile(const std::filesystem::path& path, std::string* why)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO or device, which fstat then refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("the file cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // When fstat fails, `st` stays zeroed, so S_ISREG is false and the reason reads "not a regular
    // file".
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > XLimits::kMaxPartSize) {
        *why = S_ISREG(st.st_mode) ? "the file is too large to be read" : "not a regular file";
        ::close(fd);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // The buffer is freed by PlatformFreeBuffer once the last holder drops it, whether that is
    // this function or an image's lambda.
    std::shared_ptr<uint8_t> buffer(static_cast<uint8_t*>(PlatformAllocateBuffer(size, false)), PlatformFreeBuffer);
    if (!buffer) {
        *why = "not enough memory to read the file";
        ::close(fd);
        return nullptr;
    }
    // A file that shrank meanwhile gives what it still holds: no byte past `done` is ever read.
    const size_t done = PlatformReadUpTo(fd, buffer.get(), size);
    ::close(fd);
    auto bytes = std::make_shared<EncodedBytes>();
    bytes->bytes = buffer.get();
    // The length is what was actually read, not the size fstat reported.
    bytes->length = done;
    bytes->owner = std::move(buffer);
    return bytes;
}

bool RepresentationsOf(const Bytes& bytes, EngineImageList* out, std::string* why)
{
    // A null handle comes from a failed ReadRegularFile, whose reason is kept.
    if (!bytes || out == nullptr)
        return false;
    if (bytes->size() == 0) {
        *why = "the file is empty";
        return false;
    }
    // The images are collected locally and appended only on success, so `out` gains nothing on
    // failure.
    EngineImageList images;
    if (!FromData(bytes, &images, why) || images.empty())
        return false;
    out->insert(out->end(), images.begin(), images.end());
    return true;
}

} // namespace

// The caller's vector is shared, not copied: moving it into `owner` keeps `bytes` pointing at live
// storage. The reason is discarded.
bool ImageRepresentationsFromData(std::shared_ptr<const std::vector<uint8_t>> data, EngineImageList* out)
{
    if (!data)
        return false;
    try {
        auto bytes = std::make_shared<EncodedBytes>();
        bytes->bytes = data->data();
        bytes->length = data->size();
        bytes->owner = std::move(data);
        std::string why;
        return RepresentationsOf(bytes, out, &why);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ReadImageRepresentations(const std::filesystem::path& path, EngineImageList* out, std::string* why)
{
    // Collected locally so `why` is written only on failure, with a generic reason when no step
    // gave one.
    std::string reason;
    bool read = false;
    try {
        read = RepresentationsOf(ReadRegularFile(path, &reason), out, &reason);
    } catch (const std::bad_alloc&) {
        reason = "not enough memory to read the image";
    }
    if (!read && why)
        *why = reason.empty() ? "the image cannot be read" : reason;
    return read;
}

std::string ImageSourceTypeIdentifier(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    // Only the first 16 bytes, or fewer for a short file, are passed to the sniffer.
    uint8_t head[16] = {};
    struct stat st {};
    ssize_t got = -1;
    // A non-regular file, a failed read or an empty file leaves `got` at or below 0, giving "".
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return got > 0 ? TypeIdentifierOfBytes(head, static_cast<size_t>(got)) : std::string();
}
