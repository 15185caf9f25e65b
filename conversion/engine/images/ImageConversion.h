#pragma once

// The records the caller fills for an image job, the value sets of the image jobs, and the lookups between
// type identifiers, file contents and format tags. Paths stand for file URLs (empty = none); optional strings
// are nil when absent.

#include "xps/VellumaxConversionSettings.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class EngineImage;

// A point and a size on a watermark's reference canvas (origin bottom left).
struct EnginePoint {
    double x = 0;
    double y = 0;
};
struct EngineSize {
    double width = 0;
    double height = 0;
};

// A colour with straight components 0..1.
struct EngineColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

// The output format of the image jobs (int32). Tags not listed (0, 25 and above, negative ones) encode as JPEG.
enum ImageFormatTag : int32_t {
    ImageFormatPhotoshop = 1,
    ImageFormatGIF = 2,
    ImageFormatJPEG2000 = 3,
    ImageFormatJPEG = 4,
    ImageFormatOpenEXR = 5,
    ImageFormatICNS = 6,
    ImageFormatPNG = 7,
    ImageFormatPDF = 8,
    ImageFormatTGA = 9,
    ImageFormatTIFF = 10,
    ImageFormatBMP = 11,
    ImageFormatSGI = 12,
    ImageFormatTIFFCMYK = 13,
    ImageFormatPICT = 14,
    ImageFormatIllustrator = 15,
    ImageFormatMacPaint = 16,
    ImageFormatQuickTime = 17,
    ImageFormatICO = 18,
    ImageFormatXBitmap = 19,
    ImageFormatFlashPix = 20,
    ImageFormatFax = 21,
    ImageFormatCameraRaw = 22,
    ImageFormatMultiPageTIFF = 23,
    ImageFormatWebP = 24,
};

// 1 percent, 2 pixels, 4 centimetres, 5 millimetres, 6 points; 3 and every other value inches.
enum ResizeUnit : int32_t {
    ResizeUnitPercent = 1,
    ResizeUnitPixels = 2,
    ResizeUnitInches = 3,
    ResizeUnitCentimetres = 4,
    ResizeUnitMillimetres = 5,
    ResizeUnitPoints = 6,
};

// The kind of an input file of the to-PDF jobs; 0 = none of the known kinds (15 and 35 are never produced).
enum DocumentKind : int32_t {
    DocumentKindNone = 0,
    DocumentKindRTF = 1,
    DocumentKindRTFD = 2,
    DocumentKindHTML = 3,
    DocumentKindText = 4,
    DocumentKindPlainText = 5,
    DocumentKindWebArchive = 6,
    DocumentKindOpenDocumentText = 7,
    DocumentKindOpenDocumentTextTemplate = 8,
    DocumentKindOpenOfficeText = 9,
    DocumentKindOpenOfficeTextTemplate = 10,
    DocumentKindWordDocument = 11,
    DocumentKindWordML = 12,
    DocumentKindWordDoc = 13,
    DocumentKindMacPlainText = 14,
    DocumentKindKeynote = 16,
    DocumentKindPowerPoint = 17,
    DocumentKindExcel = 18,
    DocumentKindOpenDocumentGraphics = 19, // 19 ... 32: the OpenDocument family in table order
    DocumentKindOpenDocumentTextMaster = 31,
    DocumentKindOpenDocumentTextWeb = 32,
    DocumentKindOfficeTemplate = 33,
    DocumentKindSpreadsheet = 34,
    DocumentKindPresentation = 36,
    DocumentKindPresentationTemplate = 37,
};

struct ImageConversionOptions {
    int64_t resolution = 0; // dots per inch; 0 = keep the source's own (ConvertImageFormat)
    int32_t reserved = 0; // read by no job
    int32_t imageType = 0; // ImageFormatTag
    int32_t option = 0; // colour model of rendered PDF pages: 2 CMYK, 3 gray, else RGB
    double quality = 0; // 0..1
    std::optional<std::string> password; // unlocks an encrypted PDF
    int32_t pageRangeKind = 0; // PageRangeKind
    int64_t startPage = 0; // 1-based, inclusive
    int64_t endPage = 0;
    uint8_t useImageIOOnly = 0;
};

struct ImageResizeOptions {
    // [0] keep the aspect ratio, [1] resample (1 = change the pixel size), [2] allow enlarging, [3] sharpen.
    std::array<uint8_t, 4> flags{};
    int64_t resolution = 0; // dots per inch; 0 or less = the image's own
    double width = 0; // in `unit`; 0 = not given
    double height = 0;
    int32_t unit = 0; // ResizeUnit
    int32_t fitMode = 0; // 2 fit inside, 3 crop, 5 fill, 6 fill and crop; other: by width or height alone
};

struct WatermarkOptions {
    std::optional<std::string> text;
    EnginePoint textPosition; // near corner of the text's rectangle
    EngineSize referenceSize;
    std::optional<std::string> font; // the font's family name
    int64_t fontSize = 0; // points on the reference canvas
    int32_t drawingMode = 0; // 0 fill, any other value stroke
    std::optional<EngineColor> color;
    int64_t strokeWidth = 0;
    double alpha = 0;
    double characterSpacing = 0;
    int64_t rotation = 0; // degrees
    int8_t shadow = 0;
    std::optional<EngineColor> shadowColor;
    int64_t shadowBlur = 0;
    int64_t shadowOffsetX = 0;
    int64_t shadowOffsetY = 0;
    EnginePoint textAnchor; // far corner of the text's rectangle
    EnginePoint imagePosition; // near corner of the image's rectangle
    EnginePoint imageAnchor; // far corner
    std::shared_ptr<const EngineImage> image;
    double imageAlpha = 0;
    double imageScale = 0;
};

// The settings of one image job, filled by the caller.
struct ImageConversion {
    uint8_t resize = 0;
    uint8_t textWatermark = 0;
    uint8_t imageWatermark = 0;
    uint8_t numberFromStartPage = 0;
    uint8_t overwrite = 0;
    uint8_t returnImage = 0;
    uint8_t useWorkerThreads = 0;
    int64_t imageOption1 = 0; // rotation in degrees
    int32_t imageOption2 = 0; // flips: 1 horizontal, 2 vertical
    ImageConversionOptions options;
    ImageResizeOptions resizeOptions;
    WatermarkOptions watermark;
    // Progress and cancel target: an empty onPage reports nothing, an empty isConversionCancelled never cancels.
    ProgressCallbackInfo progress;
    std::filesystem::path sourceURL;
    std::filesystem::path destinationURL; // output folder or file
    std::optional<std::string> baseName; // nil: the source file name without its extension
    std::optional<mode_t> fileAttributes; // POSIX permissions of written files; nil: defaults
    std::shared_ptr<const EngineImage> resultImage; // out, when returnImage is set
    // Out: one line per refusal or failure of the run, as printed ("\"FILE\": REASON", EngineReport).
    std::vector<std::string> messages;
    // Out (ConvertPDFToImage): the pages that could not be converted, a cancelled page not counted; the
    // others were written.
    int64_t failedPageCount = 0;
    // Out (ConvertPDFToImage): the first line printed for a failure, of a page or of the job; empty on success.
    std::string failureReason;
};

// The type identifier the platform encoder is asked for by a tag: "public.jpeg" for 0 and every unlisted tag;
// tag 24 (WebP) has "org.webmproject.webp", encoded by libwebp.
std::string_view TypeIdentifierForImageFormat(int32_t tag);
// The format's name for messages ("PNG", "Photoshop", ...); "JPEG" for unlisted tags.
std::string_view NameForImageFormat(int32_t tag);

// Type identifier to tag: the ten common types first; with `commonTypesOnly` the rest answer 0.
int32_t ImageFormatFromUTI(std::string_view typeIdentifier, bool commonTypesOnly);
// The tag of a file's type (by content first, then extension), among the ten common types.
int32_t ImageFormatOfURL(const std::filesystem::path& url);
// The same by the image-source's own type (the file's content alone), with the full list.
int32_t ImageFormatOfImageSource(const std::filesystem::path& url);
// Exact comparison, in table order; 0 when none matches.
int32_t DocumentKindFromUTI(std::string_view typeIdentifier);

// Converts an image file into options.imageType at options.resolution (0: the source's own). False for a null
// record, a missing source or destination, or a failed conversion; never throws.
bool ConvertImageFormat(ImageConversion* conversion);

// Converts an image file with resizing, rotation (imageOption1), flips (imageOption2), sharpening and the
// watermarks asked for, into options.imageType at the destination, or hands the result back in resultImage
// (returnImage). The output keeps the source's colour model (tag 13 gives CMYK). False for a null record, a
// missing source, neither a destination nor returnImage, or a failed job; nothing is written then.
bool ConvertImageWithOptions(ImageConversion* conversion);
