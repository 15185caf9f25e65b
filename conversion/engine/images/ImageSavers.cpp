/*
 * Encodes engine images into the destination format that a converter names by an integer tag, and
 * writes them out. EncoderForTag picks a platform encoder for the tag. PrepareInput and BufferOf
 * turn an image's pixel map into the buffer that encoder reads, and DestinationProperties with
 * OptionsFor turn the converter's settings into resolution, quality, alpha, compression and
 * metadata options. SaveImageFile walks the converter's representations and sends each one to
 * SaveImageToFile, to the WebP path through a temporary TIFF, or to one multi-page PDF writer;
 * when an encoder fails without reporting, it retries once through TIFF data. Several steps switch
 * converter->imageType to 10 and restore it, and keepSourceResolution overwrites the converter's
 * resolutions.
 */
#include "engine/images/ImageSavers.h"

#include "engine/EngineReport.h"

#include "KVLUtil.h"
#include "PlatformIO.h"
#include "PlatformOutputFile.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XImage.h"
#include "XPixelMap.h"
#include "engine/images/ImageSources.h"
#include "engine/topdf/OutputWriter.h"
#include "imageio/ImageBufferEncoder.h"
#include "imageio/ImageExtension.h"
#include "imageio/ImageMemoryEncoders.h"
#include "imageio/MemoryCodecs.h"
#include "imageio/WebPAdapters.h"
#include "imageio/WebPLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// A linear search that works on any container with begin and end, such as the kMetadataFormats,
// kBitmapEncoderFormats and kAlphaFormats tables.
bool Contains(const auto& set, int32_t tag)
{
    return std::find(set.begin(), set.end(), tag) != set.end();
}

// The platform encoder of a tag; std::nullopt for the formats nothing here writes.
std::optional<ImageIOFormat> EncoderForTag(int32_t tag)
{
    // The named cases are checked first, then the 14..22 range, then the JPEG fallback. So tag 18
    // gives nullopt, while an unnamed tag such as 25 becomes JPEG.
    switch (tag) {
    case 1:
    case 5:
    case 6:
    case 9:
    case 12: return std::nullopt;
    case 2: return ImageIOFormat::GIF;
    case 3: return ImageIOFormat::JPEG2000;
    case 7: return ImageIOFormat::PNG;
    case 8: return ImageIOFormat::PDF;
    case 10:
    case 13:
    case 23: return ImageIOFormat::TIFF;
    case 11: return ImageIOFormat::BMP;
    case 24: return ImageIOFormat::WebP;
    default: break;
    }
    if (tag >= 14 && tag <= 22)
        return std::nullopt;
    return ImageIOFormat::JPEG; // 4, 0 and every tag the list does not name
}

// The map an encoder reads: CMYK becomes RGB for every format but TIFF (XPixelMap::ConvertPixelMap).
struct EncoderInput {
    // Owns the DeviceRGB copy when a CMYK map was converted, and keeps it alive while `map` points
    // into it.
    XPixelMapRef converted;
    // Points either into the image's own map or into `converted`, so it is valid only while both
    // the image and this record live.
    const XPixelMap* map = nullptr;
};

// False when the image has no map or the map has no samples. For TIFF a CMYK map passes unchanged;
// for every other format a new DeviceRGB map of the same size is filled by ConvertPixelMap.
bool PrepareInput(const EngineImage& image, ImageIOFormat format, EncoderInput* input)
{
    const XPixelMap* map = image.Pixels();
    if (map == nullptr || map->samples == nullptr)
        return false;
    input->map = map;
    if (map->colorSpace == GetDeviceCMYK() && format != ImageIOFormat::TIFF) {
        XPixelMapRef rgb(new XPixelMap);
        rgb->Init(GetDeviceRGB(), map->m_Width, map->m_Height, nullptr);
        XPixelMap::ConvertPixelMap(map, rgb.get());
        input->converted = std::move(rgb);
        input->map = input->converted.get();
    }
    return true;
}

// The buffer borrows the map's samples and assumes rows packed with no padding: 100 pixels of 4
// channels give a stride of 400. Gray, CMYK and BGR are matched by identity of the colour space,
// and anything else is read as RGBA8. hasAlpha comes from the image's info, not from the map.
ImageIOBuffer BufferOf(const XPixelMap* map, const EngineImage& image)
{
    ImageIOBuffer buffer;
    buffer.pixels = map->samples;
    buffer.width = map->m_Width;
    buffer.height = map->m_Height;
    buffer.stride = size_t(map->m_Width) * size_t(map->m_Channels);
    buffer.premultiplied = map->premultiplied != 0;
    buffer.hasAlpha = image.Info().hasAlpha;
    const XColorSpace* space = map->colorSpace;
    buffer.layout = space == GetDeviceGray() ? ImageIOLayout::GrayA8
        : space == GetDeviceCMYK()           ? ImageIOLayout::CMYKA8
        : space == GetDeviceBGR()            ? ImageIOLayout::BGRA8
                                             : ImageIOLayout::RGBA8;
    return buffer;
}

// Also demands a positive value, so 0, negatives, NaN and infinity all fail; an unset resolution
// of 0 never reaches an encoder.
bool Finite(double v)
{
    return std::isfinite(v) && v > 0;
}

// The encoder options of the destination properties of `converter` for `format`.
ImageIOOptions OptionsFor(
    const XImageConverter* converter, ImageIOFormat format, const DestinationPropertySet& properties)
{
    // Quality comes from the properties when set, else from the converter; WebP always takes the
    // converter's. Alpha is kept whenever the properties ask for it, and always for TIFF, WebP and
    // PDF. A TIFF compression of 0 becomes 5.
    ImageIOOptions options;
    options.quality = properties.quality.value_or(converter->quality);
    if (format == ImageIOFormat::WebP)
        options.quality = converter->quality;
    options.keepAlpha = properties.hasAlpha || format == ImageIOFormat::TIFF || format == ImageIOFormat::WebP ||
        format == ImageIOFormat::PDF;
    options.tiffCompression = properties.tiffCompression != 0 ? properties.tiffCompression : 5;
    options.orientation = properties.orientation;
    if (properties.hasSourceMetadata) {
        // An empty vector gives a null pointer with length 0. The pointers borrow from
        // `properties`, so these options must not outlive it.
        options.icc = properties.icc.empty() ? nullptr : properties.icc.data();
        options.iccLength = properties.icc.size();
        options.exif = properties.exif.empty() ? nullptr : properties.exif.data();
        options.exifLength = properties.exif.size();
        options.xmp = properties.xmp.empty() ? nullptr : properties.xmp.data();
        options.xmpLength = properties.xmp.size();
    }
    return options;
}

// Encodes one image with the destination properties of `converter` for `tag`; into `outputFd` when it is
// given (ImageIOOptions::outputFd), else into the result's bytes.
ImageIOResult EncodeWith(const XImageConverter* converter, const EngineImage& image, int32_t tag, int outputFd = -1)
{
    // An unknown tag fails before any conversion. Both failures only carry text in the result;
    // nothing is reported here.
    const std::optional<ImageIOFormat> format = EncoderForTag(tag);
    if (!format)
        return ImageIOResult{{}, "no encoder"};
    EncoderInput input;
    if (!PrepareInput(image, *format, &input))
        return ImageIOResult{{}, "the image has no pixels"};
    const DestinationPropertySet properties = DestinationProperties(converter);
    ImageIOBuffer buffer = BufferOf(input.map, image);
    // Example: resolutionX 300 and resolutionY 0 set hasDPI, but Finite(0) fails. A JPEG then gets
    // no resolution from here, while a PDF takes the image's own xDPI and yDPI.
    if (properties.hasDPI && Finite(properties.dpiWidth) && Finite(properties.dpiHeight)) {
        buffer.xDPI = properties.dpiWidth;
        buffer.yDPI = properties.dpiHeight;
    } else if (*format == ImageIOFormat::PDF) {
        buffer.xDPI = image.Info().xDPI;
        buffer.yDPI = image.Info().yDPI;
    }
    ImageIOOptions options = OptionsFor(converter, *format, properties);
    options.outputFd = outputFd;
    return ImageIOEncode(buffer, *format, options);
}

void ReportNoEncoder(int32_t tag)
{
    // Goes through EngineReport with no path, naming both the tag and its format name.
    EngineReport({},
        "image format " + std::to_string(tag) + " (" + std::string(NameForImageFormat(tag)) +
            ") cannot be written on this system");
}

// The destination folder and name split as the savers use them.
std::string StemOf(const std::filesystem::path& path)
{
    return path.stem().string();
}

std::string ExtensionOf(const std::filesystem::path& path)
{
    // Drops the leading dot: "out/scan.tiff" gives "tiff", and a name without an extension gives
    // an empty string.
    std::string extension = path.extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

OutputCommit CommitOf(const XImageConverter* converter)
{
    // Selects the commit mode handed to both output writers.
    return converter->commitNoReplace ? OutputCommit::NoReplace : OutputCommit::Replace;
}

} // namespace

bool IsMetadataFormat(int32_t tag)
{
    return Contains(kMetadataFormats, tag);
}

bool IsBitmapEncoderFormat(int32_t tag)
{
    return Contains(kBitmapEncoderFormats, tag);
}

bool IsAlphaFormat(int32_t tag)
{
    return Contains(kAlphaFormats, tag);
}

bool CanEncodeImageFormat(int32_t tag)
{
    // Unlike EncoderFormatOf, this reports the missing encoder as well as answering.
    if (EncoderForTag(tag))
        return true;
    ReportNoEncoder(tag);
    return false;
}

DestinationPropertySet DestinationProperties(const XImageConverter* converter)
{
    // Built in order from the defaults. Source metadata is copied only with useImageIOOnly and a
    // metadata tag. Then come the orientation when non-zero, alpha for tags 2, 3 and 7, and DPI
    // when either resolution is non-zero. Compression 5 is set for 10, 13 and 23 unless already
    // set, and quality for 3 and 4.
    DestinationPropertySet properties;
    const int32_t type = converter->imageType;
    if (converter->useImageIOOnly && IsMetadataFormat(type))
        CopySourceMetadata(converter, &properties);
    if (converter->orientation != 0)
        properties.orientation = converter->orientation;
    if (type == 2 || type == 3 || type == 7)
        properties.hasAlpha = true;
    // hasDPI is set even when one side is 0; the encoders drop such a pair with the Finite checks.
    if (converter->resolutionX != 0 || converter->resolutionY != 0) {
        properties.hasDPI = true;
        properties.dpiWidth = converter->resolutionX;
        properties.dpiHeight = converter->resolutionY;
    }
    if (properties.tiffCompression == 0 && (type == 10 || type == 13 || type == 23))
        properties.tiffCompression = 5;
    if (type == 3 || type == 4)
        properties.quality = converter->quality;
    return properties;
}

void CopySourceMetadata(const XImageConverter* converter, DestinationPropertySet* properties)
{
    // Uses the first bitmap representation, else re-reads the source file. When neither yields an
    // image, the properties stay untouched and hasSourceMetadata stays false.
    std::shared_ptr<const EngineImage> source = FirstBitmapRep(converter);
    if (!source) {
        EngineImageList images;
        if (!ReadImageRepresentations(converter->sourceURL, &images) || images.empty())
            return;
        source = images.front();
    }
    const EngineImageInfo& info = source->Info();
    properties->hasSourceMetadata = true;
    properties->exif = info.exif;
    properties->icc = info.icc;
    properties->xmp = info.xmp;
    // The orientation and resolution go in the format's own fields (in inches), as the converter has them.
    properties->orientation = converter->orientation != 0 ? converter->orientation : 1;
    if (converter->imageType == 10 || converter->imageType == 13 || converter->imageType == 23)
        properties->tiffCompression = 5;
}

BitmapPropertySet BitmapEncoderProperties(const XImageConverter* converter)
{
    // Tags 10, 13 and 23 get compression 5, and tags 3 and 4 get the converter's quality as
    // compression factor; every other tag keeps the defaults.
    BitmapPropertySet properties;
    const int32_t type = converter->imageType;
    if (type == 10 || type == 13 || type == 23)
        properties.compression = 5;
    else if (type == 3 || type == 4)
        properties.compressionFactor = static_cast<float>(converter->quality);
    return properties;
}

bool EncodeImage(const XImageConverter* converter, const EngineImage& image, std::vector<uint8_t>* data)
{
    // Fails on a null converter or output, a failed or empty encoding, an XError or a bad_alloc.
    // In each failing case *data is left as it was, and nothing is reported.
    if (converter == nullptr || data == nullptr)
        return false;
    try {
        ImageIOResult encoded = EncodeWith(converter, image, converter->imageType);
        if (!encoded.ok() || encoded.bytes.empty())
            return false;
        *data = std::move(encoded.bytes);
        return true;
    } catch (const XError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::optional<ImageIOFormat> EncoderFormatOf(int32_t tag)
{
    return EncoderForTag(tag);
}

bool EncodeImageRows(const XImageConverter* converter, ImageIOBuffer rows, int outputFd, int* writeError)
{
    // Cleared first, so a caller sees 0 after any early refusal.
    if (writeError != nullptr)
        *writeError = 0;
    if (converter == nullptr || outputFd < 0)
        return false;
    const std::optional<ImageIOFormat> format = EncoderForTag(converter->imageType);
    // Streamed rows have no conversion step, so the call refuses when there is no encoder, for
    // PDF, for BGRA rows, and for CMYK rows going to anything but TIFF.
    if (!format || *format == ImageIOFormat::PDF || rows.layout == ImageIOLayout::BGRA8 ||
        (rows.layout == ImageIOLayout::CMYKA8 && *format != ImageIOFormat::TIFF))
        return false;
    try {
        const DestinationPropertySet properties = DestinationProperties(converter);
        // The caller's resolution never passes through; only a positive pair from the converter is
        // written.
        rows.xDPI = rows.yDPI = 0;
        if (properties.hasDPI && Finite(properties.dpiWidth) && Finite(properties.dpiHeight)) {
            rows.xDPI = properties.dpiWidth;
            rows.yDPI = properties.dpiHeight;
        }
        ImageIOOptions options = OptionsFor(converter, *format, properties);
        options.outputFd = outputFd;
        const ImageIOResult encoded = ImageIOEncode(rows, *format, options);
        if (writeError != nullptr)
            *writeError = encoded.writeError;
        return encoded.ok();
    } catch (const XError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool SaveImageToFile(XImageConverter* converter, const std::shared_ptr<const EngineImage>& image,
    const std::optional<std::filesystem::path>& path)
{
    // Three outcomes, in order. returnImage stores the image and succeeds without encoding.
    // Without keepData or a callback, the encoding streams into the file. Otherwise the image is
    // encoded in memory for the callback and encodedData. A missing path means the converter's
    // destinationURL.
    if (converter == nullptr || !image)
        return false;
    if (converter->returnImage) {
        converter->resultImage = image;
        return true;
    }
    try {
        if (!converter->keepData && converter->dataCallback == nullptr) {
            // Encoded straight into the file: no encoded copy of it is held. An encoder that fails makes no
            // file and says nothing here (the caller knows it by the unchanged report count).
            return WriteOutputFileBy(
                path.value_or(converter->destinationURL),
                [&](int fd) {
                    try {
                        const ImageIOResult encoded = EncodeWith(converter, *image, converter->imageType, fd);
                        // Returns 0 on success, else the encoder's write error, else -1. An XError
                        // is caught inside so it does not cross WriteOutputFileBy.
                        return encoded.ok() ? 0 : encoded.writeError != 0 ? encoded.writeError : -1;
                    } catch (const XError&) {
                        return -1;
                    }
                },
                converter->fileAttributes, CommitOf(converter), converter->sourceURL);
        }
        std::vector<uint8_t> data;
        const bool encoded = EncodeImage(converter, *image, &data);
        bool result = encoded;
        if (converter->dataCallback != nullptr) {
            // Never partial bytes: empty when encoding failed.
            static const std::vector<uint8_t> kEmpty;
            // The callback gets the bytes before keepData moves them away; in the reverse order it
            // would receive an empty vector.
            converter->dataCallback(encoded ? data : kEmpty, converter->dataCallbackData);
        }
        if (converter->keepData)
            converter->encodedData = std::move(data);
        return result;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::shared_ptr<const EngineImage> ImageFromData(const std::vector<uint8_t>& data)
{
    try {
        EngineImageList images;
        // The bytes are copied into a shared buffer and only the first representation is kept.
        // Nullptr on a parse failure, no images or lack of memory.
        if (!ImageRepresentationsFromData(std::make_shared<const std::vector<uint8_t>>(data), &images) ||
            images.empty())
            return nullptr;
        return images.front();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

// trunc(quality x 100) in 0..100.
int CMYKJPEGQuality(const XImageConverter* converter)
{
    // Example: quality 0.857 gives 85.7, truncated to 85; 1.3 clamps to 100, and -0.2 and NaN give
    // 0.
    const double q = std::isfinite(converter->quality) ? converter->quality * 100 : 0;
    return static_cast<int>(std::clamp(q, 0.0, 100.0));
}

} // namespace

std::vector<uint8_t> EncodeCMYKJPEGBytes(const XImageConverter* converter, int32_t width, int32_t height,
    const uint8_t* pixels, int32_t colorSpace, int32_t components)
{
    std::vector<uint8_t> bytes;
    // Empty on a null converter or pixels, or a side not above 0.
    if (converter == nullptr || pixels == nullptr || width <= 0 || height <= 0)
        return bytes;
    uint8_t* output = nullptr;
    size_t length = 0;
    // Samples here mean 0 = no ink; under the Adobe marker libjpeg writes, readers take them inverted.
    const bool invert = colorSpace == kJPEGColorSpaceCMYK;
    EncodeJPEGToMemory(static_cast<uint32_t>(width), height, pixels, colorSpace, components, &output,
        converter->resolutionX, converter->resolutionY, &length, CMYKJPEGQuality(converter), invert);
    // Empty when the encoder produced nothing. Otherwise its buffer is copied and then released
    // with std::free, also after a failed copy, which leaves the result empty.
    if (output == nullptr || length == 0)
        return bytes;
    try {
        bytes.assign(output, output + length);
    } catch (const std::bad_alloc&) {
        bytes.clear();
    }
    std::free(output);
    return bytes;
}

bool EncodeCMYKJPEGRows(const XImageConverter* converter, int32_t width, int32_t height,
    const uint8_t* (*rowAt)(const void* context, int32_t y, uint8_t* scratch), const void* rowContext,
    int32_t colorSpace, int32_t components, int outputFd, int* writeError)
{
    if (writeError != nullptr)
        *writeError = 0;
    if (converter == nullptr || rowAt == nullptr || width <= 0 || height <= 0 || outputFd < 0)
        return false;
    // The row-pulling form: rowAt is asked for each row y with a scratch buffer and returns that
    // row, and the encoding goes straight to outputFd. It uses the same quality and the same
    // inversion rule as EncodeCMYKJPEGBytes.
    const ImageIOResult result = EncodeJPEGRowsToFile(static_cast<uint32_t>(width), height, rowAt, rowContext,
        colorSpace, components, converter->resolutionX, converter->resolutionY, CMYKJPEGQuality(converter),
        colorSpace == kJPEGColorSpaceCMYK, outputFd);
    if (writeError != nullptr)
        *writeError = result.writeError;
    return result.ok();
}

bool EncodeCMYKJPEG(XImageConverter* converter, int32_t width, int32_t height, const uint8_t* pixels,
    int32_t colorSpace, int32_t components)
{
    // encodedData changes only on success; on failure it keeps its previous contents.
    std::vector<uint8_t> bytes = EncodeCMYKJPEGBytes(converter, width, height, pixels, colorSpace, components);
    if (bytes.empty())
        return false;
    converter->encodedData = std::move(bytes);
    return true;
}

namespace {

// The WebP road of SaveImageFile: the image goes to libwebp through a temporary TIFF and the adapter, whose
// container carries the source's EXIF. The converter's format is 24 again on every path.
// Words for a WebP adapter's code; `error` (errno after the call) adds the system's for a failed write.
std::string WebPFailureText(int code, int error)
{
    std::string text;
    switch (code) {
    case WebPCodes::kPictureInit: text = "the WebP picture cannot be made"; break;
    case WebPCodes::kInvalidConfig: text = "the WebP settings are not valid"; break;
    case WebPCodes::kInputUnreadable: text = "the image cannot be handed to the WebP encoder"; break;
    case WebPCodes::kOutputNotMade: text = "the file cannot be made"; break;
    case WebPCodes::kEncodeFailed: text = "the WebP encoder failed"; break;
    default: text = "the file cannot be written"; break;
    }
    // Only an output that could not be made or a failed write gets the system's reason, and only
    // when errno was set. kWriteFailed and unknown codes share one text.
    if ((code == WebPCodes::kOutputNotMade || code == WebPCodes::kWriteFailed) && error != 0)
        text += std::string(": ") + std::strerror(error);
    return text;
}

bool SaveWebP(XImageConverter* converter, const std::shared_ptr<const EngineImage>& image,
    const std::filesystem::path& destination)
{
    // Writing over one of the job's input files is refused before anything is encoded.
    if (const std::optional<std::filesystem::path> input = PlatformInputFileAt(destination)) {
        EngineReport(destination, "cannot be written: it is the input file " + input->string());
        return false;
    }
    converter->imageType = 10;
    std::vector<uint8_t> tiff;
    const bool encoded = EncodeImage(converter, *image, &tiff);
    converter->imageType = 24;
    if (!encoded)
        return false;
    std::filesystem::path temporary;
    const int fd = CreatePrivateTemporaryFile(".tif", &temporary);
    if (fd < 0) {
        EngineReport(destination, std::string("cannot be written: no temporary file: ") + std::strerror(errno));
        return false;
    }
    errno = 0;
    bool written = PlatformWriteAll(fd, tiff.data(), tiff.size()) == PlatformIOResult::kDone;
    // errno is taken right after the write, before close can change it. ENOSPC is reported when
    // the write failed without setting errno.
    const int tiffError = errno != 0 ? errno : ENOSPC;
    // The descriptor is always closed, and a failing close also fails the write.
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(temporary.c_str());
        EngineReport(destination,
            std::string("cannot be written: the temporary TIFF cannot be written: ") + std::strerror(tiffError));
        return false;
    }
    int code = WebPCodes::kInputUnreadable;
    int error = 0;
    if (written) {
        WebPConfig config;
        const WebPLibrary* const webp = LoadWebPLibrary();
        if (webp == nullptr)
            code = WebPCodes::kPictureInit;
        else if (webp->ConfigPreset(&config, WEBP_PRESET_DEFAULT, 75)) {
            if (converter->quality == 1.0) {
                config.lossless = 1;
                config.alpha_compression = 1;
            } else {
                config.quality = static_cast<float>(converter->quality * 100);
                config.alpha_quality = static_cast<int>(converter->quality * 100);
            }
            // Cleared so that `error` reflects only the conversion call.
            errno = 0;
            code = ConvertImageFileToWebP(temporary.c_str(), destination.c_str(), &config, kWebPMetadataEXIF);
            error = errno;
        }
    }
    ::unlink(temporary.c_str());
    // The temporary file is unlinked before this check, on success and failure alike.
    if (code != 0) {
        EngineReport(destination, WebPFailureText(code, error));
        return false;
    }
    // Only the permission and mode bits are applied, and the result of chmod is ignored.
    if (converter->fileAttributes)
        ::chmod(destination.c_str(), *converter->fileAttributes & 07777);
    return true;
}

} // namespace

bool SaveImageFile(XImageConverter* converter)
{
    // Returns the result of the last representation only. With three representations where the
    // first two fail and the third succeeds, the result is true.
    if (converter == nullptr || !converter->image)
        return false;
    try {
        const int32_t type = converter->imageType;
        if (!EncoderForTag(type)) {
            ReportNoEncoder(type);
            return false;
        }
        if (converter->destinationURL.empty())
            return false;
        const EngineImageList& reps =
            converter->representations.empty() ? EngineImageList{converter->image} : converter->representations;
        const size_t n = reps.size();
        if (n < 1)
            return false;
        const std::filesystem::path destination = converter->destinationURL;
        const std::string base = StemOf(destination);
        const std::string extension = ExtensionOf(destination);
        const std::filesystem::path folder = destination.parent_path() / base;
        // With several representations and no PDF, each one goes to a unique file in a folder
        // named after the stem, beside the destination. For example, /out/scan.png with three
        // representations gives files in /out/scan/ made by CreateUniqueFile from "scan" and
        // "png".
        const bool many = n > 1 && type != 8;
        std::unique_ptr<ImageIOPDFWriter> pdf;
        bool result = false;
        for (size_t i = 0; i < n; ++i) {
            const std::shared_ptr<const EngineImage>& rep = reps[i];
            // Set only from the first representation when empty, so keepSourceResolution copies
            // that bitmap's DPI for every later representation too.
            if (!converter->bitmap)
                converter->bitmap = rep;
            if (converter->keepSourceResolution == 1 && converter->bitmap) {
                converter->resolutionX = converter->bitmap->Info().xDPI;
                converter->resolutionY = converter->bitmap->Info().yDPI;
            }
            std::filesystem::path target = destination;
            KVLUniqueFile claim;
            if (many) {
                if (i == 0) {
                    // Only the last folder is made: a missing destination folder fails.
                    std::error_code ignored;
                    std::filesystem::create_directory(folder, ignored);
                }
                // The claimed file is created and closed, and only its path is kept for the saver.
                // When no file can be claimed, this representation is skipped as failed.
                claim = CreateUniqueFile(folder, base, extension);
                if (!claim.isOpen()) {
                    result = false;
                    continue;
                }
                claim.Close();
                target = claim.path();
            }
            if (type == 8 && n > 1) {
                // One document with a page per representation, in order, made at the first success.
                EncoderInput input;
                result = false;
                if (PrepareInput(*rep, ImageIOFormat::PDF, &input)) {
                    ImageIOBuffer buffer = BufferOf(input.map, *rep);
                    // Either resolution being non-zero applies the converter's pair, with no
                    // Finite check, even when one side is 0.
                    const bool given = converter->resolutionX != 0 || converter->resolutionY != 0;
                    buffer.xDPI = given ? converter->resolutionX : rep->Info().xDPI;
                    buffer.yDPI = given ? converter->resolutionY : rep->Info().yDPI;
                    if (!pdf)
                        pdf = std::make_unique<ImageIOPDFWriter>();
                    result = ImageIOAddPDFPage(pdf.get(), buffer);
                }
                // On the last representation the result becomes that of finishing and writing.
                // With three representations where the second has no pixels, pages one and three
                // are written and the result can be true.
                if (i + 1 == n) {
                    result = false;
                    if (pdf && pdf->PageCount() > 0) {
                        ImageIOResult document = pdf->Finish();
                        result = document.ok() &&
                            WriteOutputFile(
                                destination, document.bytes, converter->fileAttributes, CommitOf(converter));
                    }
                }
                continue;
            }
            if (type == 24) {
                // WebP takes this road even for a single representation.
                result = SaveWebP(converter, rep, target);
            } else {
                const uint64_t reported = EngineReportCount();
                result = SaveImageToFile(converter, rep, target);
                // Once more through TIFF only when the encoder failed: a refused or failed write said why.
                if (!result && EngineReportCount() == reported && !converter->returnImage && !converter->keepData &&
                    !converter->dataCallback) {
                    // Once more through TIFF data.
                    const int32_t saved = converter->imageType;
                    // TIFF is used only for this encoding. The image decoded from that TIFF is
                    // then saved again in the restored original format.
                    converter->imageType = 10;
                    std::vector<uint8_t> tiff;
                    const bool made = EncodeImage(converter, *rep, &tiff);
                    converter->imageType = saved;
                    std::shared_ptr<const EngineImage> again = made ? ImageFromData(tiff) : nullptr;
                    if (again)
                        result = SaveImageToFile(converter, again, target);
                }
            }
            // In folder mode a failed target is removed, so no claimed empty file is left behind.
            if (many && !result) {
                std::error_code ignored;
                std::filesystem::remove(target, ignored);
            }
        }
        return result;
    } catch (const XError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool EncodeFirstBitmap(XImageConverter* converter, std::vector<uint8_t>* data)
{
    if (converter == nullptr || data == nullptr)
        return false;
    // The resolutions copied under keepSourceResolution stay in the converter after the call. The
    // encoding uses the converter's own format tag.
    const std::shared_ptr<const EngineImage> first = FirstBitmapRep(converter);
    if (!first)
        return false;
    if (converter->keepSourceResolution == 1) {
        converter->resolutionX = first->Info().xDPI;
        converter->resolutionY = first->Info().yDPI;
    }
    // The bitmap encoder and the platform encoder are one encoder here.
    return EncodeImage(converter, *first, data);
}

int32_t BitmapFileTypeForFormat(const XImageConverter* converter)
{
    // Tags 2, 3, 7 and 11 map to themselves, the TIFF family (10, 13, 23) to 10, and every other
    // tag, including WebP and PDF, to 4.
    switch (converter->imageType) {
    case 2: return 2;
    case 3: return 3;
    case 7: return 7;
    case 10:
    case 13:
    case 23: return 10;
    case 11: return 11;
    default: return 4;
    }
}

std::string ExtensionOfConverterFormat(const XImageConverter* converter)
{
    return ExtensionForImageFormat(converter->imageType);
}

int16_t SwapBytes16(int16_t value)
{
    // Goes through uint16_t so the shift does no sign extension: 0x1234 gives 0x3412, and -256
    // (0xFF00) gives 255.
    const auto v = static_cast<uint16_t>(value);
    return static_cast<int16_t>(static_cast<uint16_t>(v << 8 | v >> 8));
}

uint32_t SwapBytes32(uint32_t v)
{
    // 0x11223344 gives 0x44332211; the masks keep the two middle bytes from mixing with the outer
    // ones.
    return v << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24;
}

uint8_t* StoreByte(uint8_t* out, uint8_t value)
{
    *out = value;
    // Each Store function writes at `out` and returns the next position, so calls chain. The
    // caller must supply the room, since nothing checks bounds.
    return out + 1;
}

uint8_t* StoreBigEndian16(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
    return out + 2;
}

uint8_t* StoreBigEndian32(uint8_t* out, uint32_t value)
{
    // Most significant byte first: 0x01020304 is written as 01 02 03 04.
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
    return out + 4;
}
