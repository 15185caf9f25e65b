/*
 * Fills and queries the per-job converter record. OpenImageSource reads every representation of a
 * file into `representations` and sets `image` and `bitmap` to the first. When that yields nothing
 * for a ".webp" name, OpenWebPSource decodes the file into a private temporary TIFF and marks it
 * for the destructor to remove. The Source* queries read only `bitmap`, so they describe whichever
 * representation has been moved into it, and they fall back to defaults when it is null. The
 * setters copy their values into fields without checks.
 */
#include "engine/images/XImageConverter.h"

#include "KVLUtil.h"
#include "PlatformIO.h"
#include "XLimits.h"
#include "engine/EngineReport.h"
#include "engine/images/ImageSources.h"
#include "imageio/WebPAdapters.h"
#include "imageio/WebPLibrary.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// The bytes of a regular file within the part-size limit; empty otherwise.
std::vector<uint8_t> ReadSourceBytes(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes;
    // O_NONBLOCK keeps the open from waiting on a FIFO; fstat then rejects anything that is not a
    // regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    struct stat st {};
    // Empty files, non-regular files and files above kMaxPartSize all leave the vector empty,
    // which the caller treats as unreadable.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= XLimits::kMaxPartSize) {
        bytes.resize(static_cast<size_t>(st.st_size));
        // The vector is cut to the count PlatformReadUpTo returns, so a short read gives fewer
        // bytes and a failed one may give none.
        bytes.resize(PlatformReadUpTo(fd, bytes.data(), bytes.size()));
    }
    ::close(fd);
    return bytes;
}

// The WebP road: the file decoded into a temporary TIFF that this converter claims (O_EXCL, 0600) and alone
// removes; the TIFF becomes the source.
void OpenWebPSource(XImageConverter* converter, const std::filesystem::path& url)
{
    const std::vector<uint8_t> bytes = ReadSourceBytes(url);
    // Any unreadable file ends here with the converter untouched, and OpenImageSource then reports
    // failure.
    if (bytes.empty())
        return;
    const WebPLibrary* const webp = LoadWebPLibrary();
    if (webp == nullptr)
        return;
    WebPDecoderConfig config;
    // Data the decoder does not recognise as WebP stops the road before a temporary file is
    // created.
    if (!webp->InitDecoderConfig(&config) ||
        webp->GetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK)
        return;
    std::filesystem::path temporary;
    const int fd = CreatePrivateTemporaryFile(".tif", &temporary);
    if (fd < 0)
        return;
    const int code = DecodeWebPToTIFFFile(bytes.data(), bytes.size(), &config, temporary.c_str(), fd);
    // A failed close is treated like a failed decode, because the TIFF on disk may be incomplete.
    const bool closed = ::close(fd) == 0;
    EngineImageList representations;
    // On failure the temporary is unlinked here: deleteSourceOnRelease is not set yet, so the
    // destructor would not remove it.
    if (code != 0 || !closed || !ReadImageRepresentations(temporary, &representations) || representations.empty()) {
        ::unlink(temporary.c_str());
        return;
    }
    converter->representations = std::move(representations);
    converter->image = converter->representations.front();
    converter->bitmap = converter->image;
    // From here sourceURL names the temporary TIFF, not the caller's file, and the flag makes the
    // destructor delete it.
    converter->sourceURL = temporary;
    converter->deleteSourceOnRelease = 1;
}

} // namespace

XImageConverter::~XImageConverter()
{
    // A source opened without the WebP road leaves the flag 0, so the caller's file is kept.
    if (deleteSourceOnRelease && !sourceURL.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor; the
        // failure is dropped.
        std::error_code ignored;
        std::filesystem::remove(sourceURL, ignored);
    }
}

void XImageConverter::SetQuality(double value, int32_t type, const std::filesystem::path& destination)
{
    quality = value;
    imageType = type;
    destinationURL = destination;
}

void XImageConverter::SetResolution(double value)
{
    resolutionX = value;
    resolutionY = value;
}

void XImageConverter::SetColorModel(int32_t value)
{
    colorModel = value;
}

void XImageConverter::SetUseWorkerThreads(uint8_t value)
{
    useWorkerThreads = value;
}

void XImageConverter::SetPassword(const std::optional<std::string>& value)
{
    password = value;
}

void XImageConverter::SetPageRange(int64_t start, int64_t end, int32_t kind)
{
    startPage = start;
    endPage = end;
    pageRangeKind = kind;
}

void XImageConverter::SetBaseName(const std::optional<std::string>& name, uint8_t fromStartPage, uint8_t overwriteFiles)
{
    baseName = name;
    numberFromStartPage = fromStartPage;
    overwrite = overwriteFiles;
}

void XImageConverter::SetProgress(const ProgressCallbackInfo& value)
{
    progress = value;
}

void XImageConverter::SetKeepSourceResolution(uint8_t value)
{
    keepSourceResolution = value;
}

void XImageConverter::SetOrientationFromRotation(int64_t degrees)
{
    switch (degrees) {
    case 0:
    case 360: orientation = 1; break;
    case 90:
    case -270: orientation = 6; break;
    case 180:
    case -180: orientation = 3; break;
    case 270:
    case -90: orientation = 8; break;
    default: break;
    }
}

void XImageConverter::SetOrientation(int32_t value)
{
    orientation = value;
}

void XImageConverter::SetOutputResolution(double value)
{
    outputResolution = value;
}

void XImageConverter::SetKeepData(uint8_t value)
{
    keepData = value;
}

void XImageConverter::SetReturnImage(uint8_t value)
{
    returnImage = value;
}

void XImageConverter::SetUseImageIOOnly(uint8_t value)
{
    useImageIOOnly = value;
}

void CopyWatermark(XImageConverter* converter, const WatermarkOptions& options, WatermarkPart part)
{
    WatermarkOptions& copy = converter->watermark;
    // referenceSize is copied by both parts, so the part copied last decides it.
    if (part == WatermarkPart::Text) {
        converter->textWatermark = 1;
        copy.text = options.text;
        copy.textPosition = options.textPosition;
        copy.referenceSize = options.referenceSize;
        copy.font = options.font;
        copy.fontSize = options.fontSize;
        copy.drawingMode = options.drawingMode;
        copy.color = options.color;
        copy.strokeWidth = options.strokeWidth;
        copy.alpha = options.alpha;
        copy.characterSpacing = options.characterSpacing;
        copy.rotation = options.rotation;
        copy.shadow = options.shadow;
        copy.shadowColor = options.shadowColor;
        copy.shadowBlur = options.shadowBlur;
        copy.shadowOffsetX = options.shadowOffsetX;
        copy.shadowOffsetY = options.shadowOffsetY;
        copy.textAnchor = options.textAnchor;
    } else {
        converter->imageWatermark = 1;
        copy.imagePosition = options.imagePosition;
        copy.imageAnchor = options.imageAnchor;
        copy.image = options.image;
        copy.imageAlpha = options.imageAlpha;
        copy.imageScale = options.imageScale;
        copy.referenceSize = options.referenceSize;
    }
}

bool OpenImageSource(XImageConverter* converter, const std::filesystem::path& url, std::string* why)
{
    if (converter == nullptr || url.empty())
        return false;
    try {
        EngineImageList representations;
        // The return value is not used: success is judged below by whether image and bitmap are
        // set, and the reader may fill `why` itself.
        ReadImageRepresentations(url, &representations, why);
        converter->representations = std::move(representations);
        // An empty list leaves image and bitmap null, which is what sends a ".webp" name to the
        // fallback.
        converter->image = converter->representations.empty() ? nullptr : converter->representations.front();
        converter->bitmap = converter->image;
        converter->sourceURL = url;
        // Exact, case-sensitive comparison of the extension.
        if ((!converter->image || !converter->bitmap) && url.extension() == ".webp")
            OpenWebPSource(converter, url);
        const bool opened = converter->image && converter->bitmap;
        // Only a WebP failure overwrites `why`; for any other extension the reader's own message
        // stays.
        if (!opened && why && url.extension() == ".webp")
            *why = "the WebP image cannot be read";
        return opened;
    } catch (const std::exception&) {
        if (why)
            *why = "not enough memory to read the image";
        return false;
    }
}

std::string ImageDecodeFailure(const XImageConverter* converter)
{
    // Null entries, such as those ResizeRepresentations has reset, are skipped; the first decoded
    // image without pixels decides the message.
    for (const std::shared_ptr<const EngineImage>& image : converter->representations) {
        if (image && !image->Pixels()) {
            const int32_t code = image->DecodeError();
            // A code of 0 gives the message without detail.
            return code != 0 ? "the image cannot be decoded: " + EngineErrorText(code) : "the image cannot be decoded";
        }
    }
    return {};
}

std::shared_ptr<const EngineImage> FirstBitmapRep(const XImageConverter* converter)
{
    if (converter == nullptr)
        return nullptr;
    // The first entry is returned even when it has been reset to null; `image` is used only when
    // the list is empty.
    if (!converter->representations.empty())
        return converter->representations.front();
    return converter->image;
}

double SourceResolutionX(const XImageConverter* converter)
{
    // Without a bitmap the resolution is 72, so ResizeTargetSize turns points into pixels one to
    // one.
    return converter->bitmap ? converter->bitmap->Info().xDPI : 72.0;
}

double SourceResolutionY(const XImageConverter* converter)
{
    return converter->bitmap ? converter->bitmap->Info().yDPI : 72.0;
}

int64_t SourcePixelWidth(const XImageConverter* converter)
{
    return converter->bitmap ? converter->bitmap->PixelWidth() : 0;
}

int64_t SourcePixelHeight(const XImageConverter* converter)
{
    return converter->bitmap ? converter->bitmap->PixelHeight() : 0;
}

double SourcePointWidth(const XImageConverter* converter)
{
    return converter->bitmap ? converter->bitmap->PointWidth() : 0;
}

double SourcePointHeight(const XImageConverter* converter)
{
    return converter->bitmap ? converter->bitmap->PointHeight() : 0;
}

EngineSize SourcePointSize(const XImageConverter* converter)
{
    return {SourcePointWidth(converter), SourcePointHeight(converter)};
}

bool SourceHasAlpha(const XImageConverter* converter)
{
    return converter->bitmap && converter->bitmap->Info().hasAlpha;
}
