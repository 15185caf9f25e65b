/*
 * Decodes a TIFF held in memory with libtiff, reached only through the PlatformTIFF function
 * table. TIFFSource is the client handle: ReadProc and SeekProc share its position, and
 * XTIFFSeekInMemory does the seek arithmetic. DecodeTIFFImage builds open options (an allocation
 * cap and silent handlers), opens the bytes, picks a directory, reads size and resolution and,
 * when given a request, reports the colour model and metadata. It ends in one of two decodes:
 * 8-bit CMYK scanlines copied straight, or libtiff's RGBA raster clamped to premultiplied form.
 * The unique_ptr deleters free the options and the handle on every return.
 */
#include "XTIFFDecoder.h"

#include "XColorSpace.h"
#include "XError.h"
#include "XImage.h"
#include "XPixelMap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "PlatformTIFF.h"

#include <tiffio.h>

uint64_t XTIFFSeekInMemory(uint64_t* position, uint64_t length, uint64_t offset, int whence)
{
    const auto failed = static_cast<uint64_t>(-1);
    switch (whence) {
    case SEEK_SET:
        if (offset > length)
            return failed;
        *position = offset;
        return *position;
    case SEEK_CUR: {
        const uint64_t target = *position + offset; // wraps for negative offsets, as libtiff passes them
        // A backward move past 0 wraps to a huge value and fails this same test. For example,
        // position 10 with offset (uint64_t)-4 gives 6, while position 3 with offset (uint64_t)-4
        // fails.
        if (target >= length)
            return failed;
        *position = target;
        return *position;
    }
    case SEEK_END: {
        const auto back = static_cast<int64_t>(offset);
        // The offset is read as signed. With length 100 and offset -10 the position becomes 90,
        // and with offset 0 it becomes 100; any positive offset fails.
        if (back > 0 || static_cast<uint64_t>(-back) > length)
            return failed;
        *position = length - static_cast<uint64_t>(-back);
        return *position;
    }
    default: return failed;
    }
}

namespace {

// The handle libtiff passes back to every procedure. data and length are the caller's bytes, and
// position is the cursor that ReadProc advances and SeekProc moves.
struct TIFFSource {
    const uint8_t* data;
    uint64_t length;
    uint64_t position;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* source = static_cast<TIFFSource*>(handle);
    if (size < 0)
        return 0;
    const uint64_t n = static_cast<uint64_t>(size);
    // Reads are all or nothing. With length 100, position 96 and size 8, nothing is copied and 0
    // is returned. The first test keeps the subtraction from wrapping.
    if (source->position > source->length || n > source->length - source->position)
        return 0;
    std::memcpy(buffer, source->data + source->position, n);
    source->position += n;
    return size;
}

// The handle is opened with mode "r", so any write is refused.
tmsize_t WriteProc(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TIFFSource*>(handle);
    return XTIFFSeekInMemory(&source->position, source->length, offset, whence);
}

// Nothing is owned here: the bytes stay the caller's and TIFFSource lives on the decoder's stack.
int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    return static_cast<TIFFSource*>(handle)->length;
}

// Reports the bytes but declines, so that libtiff reads through ReadProc.
int MapProc(thandle_t handle, void** base, toff_t* size)
{
    auto* source = static_cast<TIFFSource*>(handle);
    *base = const_cast<uint8_t*>(source->data);
    *size = source->length;
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// Returning 1 keeps the message from libtiff's process-wide handlers.
int Silent(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// This deleter and TIFFCloser hold the table so that release goes through the same PlatformTIFF
// that allocated.
struct OptionsDeleter {
    const PlatformTIFF* tiff;
    void operator()(TIFFOpenOptions* options) const { tiff->openOptionsFree(options); }
};

struct TIFFCloser {
    const PlatformTIFF* tiff;
    void operator()(TIFF* tif) const { tiff->close(tif); }
};

} // namespace

// Without a request only the RGBA path runs and the resolution falls back to 96.
XPixelMap* DecodeTIFFImage(const uint8_t* bytes, size_t length)
{
    return DecodeTIFFImage(bytes, length, nullptr);
}

XPixelMap* DecodeTIFFImage(const uint8_t* bytes, size_t length, XTIFFDecodeOptions* request)
{
    try {
        float x = 96.0f;
        float y = 96.0f;
        uint16_t unit = RESUNIT_INCH;
        // limit bounds width × height below and sizes the allocation cap.
        const uint64_t limit = XImageDecodePixelLimit();
        const PlatformTIFF* tiff = PlatformLoadTIFF();
        if (!tiff)
            return nullptr;

        std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(tiff->openOptionsAlloc(), OptionsDeleter{tiff});
        if (!options)
            return nullptr;
        // Four bytes per raster pixel, kept between 16 MiB and 2 GiB. For example, a limit of
        // 10,000,000 pixels gives a 40,000,000-byte cap.
        const uint64_t maxAlloc = std::clamp<uint64_t>(limit * 4, 16u << 20, uint64_t(1) << 31);
        tiff->openOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxAlloc));
        tiff->openOptionsSetErrorHandlerExtR(options.get(), Silent, nullptr);
        tiff->openOptionsSetWarningHandlerExtR(options.get(), Silent, nullptr);

        // Null bytes become zero length, so every read fails and the open returns null.
        TIFFSource source{bytes, bytes ? length : 0, 0};
        std::unique_ptr<TIFF, TIFFCloser> tif(tiff->clientOpenExt("Quendra-tiff", "r", &source, ReadProc, WriteProc,
                                                  SeekProc, CloseProc, SizeProc, MapProc, UnmapProc, options.get()),
            TIFFCloser{tiff});
        if (!tif)
            return nullptr;

        if (request != nullptr && request->directoryOffset != 0) {
            // A stored offset jumps straight to one directory, with no counting and no index
            // check.
            if (tiff->setSubDirectory(tif.get(), request->directoryOffset) != 1)
                return nullptr;
        } else if (request != nullptr) {
            // The directory opened by clientOpenExt is number 1. Each further readDirectory adds
            // one, so the list is replaced and rebuilt on every call.
            uint32_t count = 1;
            request->directoryOffsets.assign(1, tiff->currentDirOffset(tif.get()));
            while (count <= request->maxDirectories && tiff->readDirectory(tif.get()) == 1) {
                ++count;
                request->directoryOffsets.push_back(tiff->currentDirOffset(tif.get()));
            }
            request->directoryCount = count;
            // After counting, the handle sits on the last directory read; setDirectory moves it
            // back to the index asked for.
            if (request->directory >= count || tiff->setDirectory(tif.get(), request->directory) != 1)
                return nullptr;
        }

        uint32_t width = 0;
        uint32_t height = 0;
        if (tiff->getField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
            tiff->getField(tif.get(), TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0)
            return nullptr;
        // Init takes int32_t sizes, and the product is checked against the pixel limit.
        if (width > INT32_MAX || height > INT32_MAX || uint64_t(width) * height > limit)
            return nullptr;
        float value = 0;
        if (tiff->getField(tif.get(), TIFFTAG_XRESOLUTION, &value) == 1)
            x = value;
        if (tiff->getField(tif.get(), TIFFTAG_YRESOLUTION, &value) == 1)
            y = value;
        uint16_t unitValue = 0;
        if (tiff->getField(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unitValue) == 1)
            unit = unitValue;
        // Values per centimetre become per inch: 118.11 × 2.54 ≈ 300. Any other unit keeps the
        // values as stated.
        if (unit == RESUNIT_CENTIMETER) {
            x *= 2.54f;
            y *= 2.54f;
        }

        if (request != nullptr) {
            // The getField results are ignored, so these defaults stand for absent tags.
            uint16_t bits = 8, photometric = 0, samplesPerPixel = 1, planar = PLANARCONFIG_CONTIG, inkSet = INKSET_CMYK;
            tiff->getField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
            tiff->getField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
            tiff->getField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
            tiff->getField(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
            tiff->getField(tif.get(), TIFFTAG_INKSET, &inkSet);
            uint16_t extraCount = 0;
            uint16_t* extra = nullptr;
            // Only the first extra sample decides whether alpha is associated.
            if (tiff->getField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 && extraCount > 0) {
                request->hasAlpha = true;
                request->associatedAlpha = extra[0] == EXTRASAMPLE_ASSOCALPHA;
            }
            request->width = width;
            request->height = height;
            // Both DPIs are 0 unless XResolution is present; when it is, they carry the converted
            // x and y, and no 96 is applied.
            const bool stated = tiff->getField(tif.get(), TIFFTAG_XRESOLUTION, &value) == 1;
            request->xDPI = stated ? x : 0;
            request->yDPI = stated ? y : 0;
            request->bitsPerSample = bits;
            request->cmyk = photometric == PHOTOMETRIC_SEPARATED && bits == 8 && inkSet == INKSET_CMYK &&
                planar == PLANARCONFIG_CONTIG && (samplesPerPixel == 4 || samplesPerPixel == 5);
            uint32_t count = 0;
            void* data = nullptr;
            // The tag data is copied because it belongs to the open handle, which is closed on
            // return.
            if (tiff->getField(tif.get(), TIFFTAG_ICCPROFILE, &count, &data) == 1 && data != nullptr)
                request->icc.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
            if (tiff->getField(tif.get(), TIFFTAG_XMLPACKET, &count, &data) == 1 && data != nullptr)
                request->xmp.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
            // Here a null result follows success, with the out fields filled.
            if (request->headerOnly)
                return nullptr;
            if (request->cmyk) {
                const uint64_t lineSize = tiff->scanlineSize64(tif.get());
                // Every row must hold at least width × samplesPerPixel bytes before any sample is
                // copied from it.
                if (lineSize < uint64_t(width) * samplesPerPixel)
                    return nullptr;
                XPixelMapRef map(new XPixelMap);
                map->Init(GetDeviceCMYK(), static_cast<int32_t>(width), static_cast<int32_t>(height), nullptr);
                std::vector<uint8_t> line(static_cast<size_t>(lineSize));
                for (uint32_t row = 0; row < height; ++row) {
                    // Any failed row ends the decode, and XPixelMapRef frees the partly filled
                    // map.
                    if (tiff->readScanline(tif.get(), line.data(), row, 0) != 1)
                        return nullptr;
                    uint8_t* out = map->Row(static_cast<int32_t>(row));
                    const uint8_t* in = line.data();
                    // Each output pixel is 5 bytes: C, M, Y and K copied, then alpha, or 255 when
                    // there are 4 samples. The input steps by samplesPerPixel, 4 or 5.
                    for (uint32_t i = 0; i < width; ++i, in += samplesPerPixel, out += 5) {
                        std::memcpy(out, in, 4);
                        out[4] = samplesPerPixel == 5 ? in[4] : 255;
                    }
                }
                // CMYK samples stay straight: no premultiplication, no clamp.
                map->premultiplied = 0;
                map->xResolution = request->xDPI;
                map->yResolution = request->yDPI;
                return map.release();
            }
        }

        // This path takes every image that is not the CMYK case, including every image decoded
        // without a request.
        XPixelMapRef map(new XPixelMap);
        map->Init(GetDeviceRGB(), static_cast<int32_t>(width), static_cast<int32_t>(height), nullptr);
        // On little-endian machines each raster word is the bytes R, G, B, A: the map's own layout.
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "raster words are read as R, G, B, A bytes");
        // ORIENTATION_TOPLEFT puts the top row first in samples, and stop = 1 ends at the first
        // error.
        if (tiff->readRGBAImageOriented(
                tif.get(), width, height, reinterpret_cast<uint32_t*>(map->samples), ORIENTATION_TOPLEFT, 1) != 1)
            return nullptr;

        // libtiff premultiplies unassociated alpha and takes an unspecified extra sample as associated:
        // clamp so that no colour sample exceeds its alpha.
        uint8_t* p = map->samples;
        const size_t pixels = size_t(width) * height;
        // For example, (200, 50, 10, 128) becomes (128, 50, 10, 128).
        for (size_t i = 0; i < pixels; ++i, p += 4) {
            const uint8_t a = p[3];
            p[0] = std::min(p[0], a);
            p[1] = std::min(p[1], a);
            p[2] = std::min(p[2], a);
        }
        map->premultiplied = 1;
        // With a request the resolution is the file's own (0 when absent); without one, the helper
        // supplies 96.
        map->xResolution = request != nullptr ? request->xDPI : XImageResolutionOr96(x);
        map->yResolution = request != nullptr ? request->yDPI : XImageResolutionOr96(y);
        return map.release();
    } catch (...) {
        return nullptr;
    }
}
