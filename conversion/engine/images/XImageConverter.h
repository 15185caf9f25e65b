#pragma once

// The working record of every image job: the entry points fill it from the caller's settings, the jobs read and
// update it, and the savers take their format, quality, resolution and destination from it. One converter per
// job, on the caller's stack; its destructor releases everything it owns and removes a temporary source.

#include "engine/images/EngineImage.h"
#include "engine/images/ImageConversion.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class PdfRenderDocument;
class XImageConverter;

// Receives every encoded image (empty when encoding failed); no file is written while it is set.
using ImageDataCallback = void (*)(const std::vector<uint8_t>& data, void* userData);
// May rewrite the resize options before each further representation.
using ImageOptionsCallback = void (*)(XImageConverter* converter, ImageResizeOptions* options, void* userData);

class XImageConverter {
public:
    XImageConverter() = default;
    ~XImageConverter();
    XImageConverter(const XImageConverter&) = delete;
    XImageConverter& operator=(const XImageConverter&) = delete;

    // Setters used by the entry points.
    void SetQuality(double value, int32_t type, const std::filesystem::path& destination);
    void SetResolution(double value); // both resolutions
    void SetColorModel(int32_t value);
    void SetUseWorkerThreads(uint8_t value);
    void SetPassword(const std::optional<std::string>& value);
    void SetPageRange(int64_t start, int64_t end, int32_t kind);
    void SetBaseName(const std::optional<std::string>& name, uint8_t fromStartPage, uint8_t overwriteFiles);
    void SetProgress(const ProgressCallbackInfo& value);
    void SetKeepSourceResolution(uint8_t value);
    // 0 and 360 give 1, 90 and -270 give 6, 180 and -180 give 3, 270 and -90 give 8; others leave it.
    void SetOrientationFromRotation(int64_t degrees);
    // One-field setters no entry point calls.
    void SetOrientation(int32_t value);
    void SetOutputResolution(double value);
    void SetKeepData(uint8_t value);
    void SetReturnImage(uint8_t value);
    void SetUseImageIOOnly(uint8_t value);

    double quality = 0;
    int32_t imageType = 0; // ImageFormatTag; 0 = the source's own format where the job allows it
    int32_t orientation = 0; // EXIF orientation 1..8; 0 = none
    int32_t colorModel = 0; // 0 the source's own, 1 RGB, 2 CMYK, 3 gray
    double resolutionX = 0;
    double resolutionY = 0;
    double outputResolution = 0;
    double fitBoxWidth = 0;
    double fitBoxHeight = 0;
    int64_t startPage = 0;
    int64_t endPage = 0;
    int32_t pageRangeKind = 0;
    std::shared_ptr<const EngineImage> image; // the source image (its first representation)
    std::filesystem::path sourceURL;
    std::filesystem::path destinationURL; // output folder or file
    std::shared_ptr<const EngineImage> bitmap; // the current bitmap representation
    std::vector<std::shared_ptr<const EngineImage>> representations;
    std::shared_ptr<std::vector<uint8_t>> pdfImageRep; // the AppKit PDF road's bytes (used by nothing)
    std::optional<std::string> password;
    std::optional<std::string> baseName;
    uint8_t numberFromStartPage = 0;
    uint8_t overwrite = 0;
    uint8_t keepSourceResolution = 0;
    ProgressCallbackInfo progress;
    uint8_t textWatermark = 0;
    uint8_t useImageIOOnly = 0;
    uint8_t keepData = 0;
    uint8_t imageWatermark = 0;
    uint8_t deleteSourceOnRelease = 0;
    uint8_t returnImage = 0;
    uint8_t useWorkerThreads = 0;
    std::atomic<bool> succeeded{true};
    int64_t rotation = 0;
    int32_t flips = 0;
    // The text and image watermark copies (the text part from text to textAnchor, the image part from
    // imagePosition to imageScale; referenceSize shared).
    WatermarkOptions watermark;
    std::vector<uint8_t> encodedData; // kept bytes (keepData, CMYK JPEG)
    std::optional<mode_t> fileAttributes; // permissions of written files; nil = defaults
    std::shared_ptr<const EngineImage> resultImage;
    ImageDataCallback dataCallback = nullptr;
    ImageOptionsCallback optionsCallback = nullptr;
    void* dataCallbackData = nullptr;
    void* optionsCallbackData = nullptr;
    std::shared_ptr<PdfRenderDocument> pdfDocument;
    // Savers commit without replacing an existing file (a name the caller chose as free and must not replace).
    uint8_t commitNoReplace = 0;
};

enum class WatermarkPart : int32_t { Text = 0, Image = 1 };

// Copies one part of `options` into the converter and sets its flag.
void CopyWatermark(XImageConverter* converter, const WatermarkOptions& options, WatermarkPart part);

// Opens an image file as the job's source: every representation read by content, `bitmap` the first. A file
// named "*.webp" (exact case) that cannot be read so goes through a temporary TIFF, removed by the converter's
// destructor. True when an image and a bitmap are there.
bool OpenImageSource(XImageConverter* converter, const std::filesystem::path& url, std::string* why = nullptr);

// Why the source's pixels could not be had, in words, for the first representation whose decoding failed
// ("the image cannot be decoded: a truncated PNG image (-174)"); empty when every one decoded.
std::string ImageDecodeFailure(const XImageConverter* converter);

// The first representation of the converter's source (every representation here is a bitmap); null without.
std::shared_ptr<const EngineImage> FirstBitmapRep(const XImageConverter* converter);

// Pixel size / size in points x 72 of `bitmap`; 72 without one.
double SourceResolutionX(const XImageConverter* converter);
double SourceResolutionY(const XImageConverter* converter);
// The bitmap's pixel size; 0 without one.
int64_t SourcePixelWidth(const XImageConverter* converter);
int64_t SourcePixelHeight(const XImageConverter* converter);
// Queries no job uses: the bitmap's size in points (0 without one) and whether it has alpha.
double SourcePointWidth(const XImageConverter* converter);
double SourcePointHeight(const XImageConverter* converter);
EngineSize SourcePointSize(const XImageConverter* converter);
bool SourceHasAlpha(const XImageConverter* converter);
