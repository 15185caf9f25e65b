#include "engine/pdf/XPDFImageExtractor.h"
#include "engine/pdf/PdfLimits.h"

#include "engine/EngineReport.h"
#include "engine/images/ImageRendering.h"
#include "engine/images/ImageSavers.h"
#include "engine/pdf/PdfPageRange.h"
#include "engine/topdf/OutputWriter.h"
#include "imageio/ImageExtension.h"

#include "KVLUtil.h"
#include "LocalizedString.h"
#include "PlatformOutputFile.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XLimits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

bool IsSafeBaseName(const std::string& name)
{
    return name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

struct Walk {
    XPDFImageExtractor* extractor;
    PdfImageContext context;
    std::unordered_set<uint64_t> onPath; // forms on the current path, by Id()
    uint64_t budget = XLimits::kPageWorkBudget;
    bool budgetSpent = false;
    bool depthReported = false;
};

void VisitXObjects(Walk& walk, const PdfObject& xobjects, const PdfObject& formColorSpaces, int depth)
{
    for (const std::string& key : xobjects.Keys()) {
        if (walk.budget == 0) {
            if (!walk.budgetSpent) {
                std::fprintf(stderr, "PDF image extraction: the page lists too many XObjects; the rest is skipped\n");
            }
            walk.budgetSpent = true;
            return;
        }
        --walk.budget;
        PdfObject value = xobjects.Get(key);
        if (!value.IsStream()) {
            continue;
        }
        std::string subtype = value.Get("Subtype").Name();
        if (subtype == "Image") {
            PdfImageContext context = walk.context;
            context.formColorSpaces = formColorSpaces;
            SavePDFImage(walk.extractor, context, value);
        } else if (subtype == "Form") {
            uint64_t id = value.Id();
            if (id != 0 && walk.onPath.count(id) != 0) {
                continue; // a form already on the path: a cycle
            }
            if (depth >= XLimits::kMaxNestingDepth) {
                if (!walk.depthReported) {
                    std::fprintf(stderr, "PDF image extraction: forms nested too deeply were not walked\n");
                }
                walk.depthReported = true;
                continue;
            }
            PdfObject resources = value.Get("Resources");
            if (id != 0) {
                walk.onPath.insert(id);
            }
            VisitXObjects(walk, resources.Get("XObject"), resources.Get("ColorSpace"), depth + 1);
            if (id != 0) {
                walk.onPath.erase(id);
            }
        }
    }
}

} // namespace

void XPDFImageExtractor::SetExtractionPageRange(int64_t start, int64_t end, int32_t kind)
{
    startPage = start;
    endPage = end;
    pageRangeKind = kind;
}

namespace {

// The document's pages are read by a reader that holds at most a stretch of them: one that made the heap grow by
// this much gives way to a new one.
constexpr uint64_t kPagesReaderBytes = uint64_t(1) << 20;

std::unique_ptr<PdfPageSequence> OpenPages(
    const std::filesystem::path& url, const std::string& password, PdfOpenStatus* status, std::string* reason)
{
    return PdfPageSequence::Open(url.string(), password, kPagesReaderBytes, INT64_MAX, status, reason);
}

} // namespace

bool OpenPDFWithoutPassword(XPDFImageExtractor* extractor, const std::filesystem::path& url)
{
    PdfOpenStatus status;
    std::unique_ptr<PdfPageSequence> file = OpenPages(url, "", &status, nullptr);
    extractor->sourceURL = url;
    extractor->pdf = std::move(file);
    return extractor->pdf != nullptr;
}

std::string UTIForImageFormat(int32_t tag)
{
    if (tag == ImageFormatTIFF || tag == ImageFormatTIFFCMYK || tag == ImageFormatMultiPageTIFF) {
        return "public.tiff";
    }
    return std::string(TypeIdentifierForImageFormat(tag));
}

XPoint ExtractorWatermarkPosition(const XImageConverter* converter, double width, double height, double x0, double y0,
    double x1, double y1, double* scale)
{
    float k = static_cast<float>(std::max(width, height)) / 550.0f;
    *scale = k;
    return PlaceWatermark(x0, y0, x1, y1, width, height, converter->watermark.referenceSize.width,
        converter->watermark.referenceSize.height, k, k);
}

namespace {

// Rows of one image handed to the encoder as it asks for them: from a band decoded ahead (the encoders that take
// rows once, top to bottom) or from the whole decoded image (the others). Each row in the layout the engine's
// savers give an encoder for a decoded image: the samples, then the alpha (255 without one); CMYK made RGB
// for every format but TIFF.
struct RowFeed {
    PdfImageRows* rows = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t components = 0; // of the decoded samples
    bool hasAlpha = false;
    bool cmykToRGB = false;
    bool sequential = false;
    int32_t first = 0; // the band's first row
    int32_t count = 0; // rows in the band
    size_t bandRows = 0;
    std::vector<uint8_t> samples; // the band (or the whole image)
    std::vector<uint8_t> alpha;
    std::vector<uint8_t> cmyka; // a row of CMYK plus alpha, for the conversion to RGB
    bool failed = false; // the image failed while its rows were read: no image
};

// Pixels decoded ahead for an encoder that takes rows in order.
constexpr size_t kFeedBandPixels = 1u << 16;

bool FillBand(RowFeed& feed, int32_t y)
{
    if (y < feed.first || y >= feed.height) {
        return false; // rows are read once, in order
    }
    const size_t width = static_cast<size_t>(feed.width);
    while (y >= feed.first + feed.count) {
        feed.first += feed.count;
        feed.count = static_cast<int32_t>(std::min(feed.bandRows, static_cast<size_t>(feed.height - feed.first)));
        feed.samples.resize(static_cast<size_t>(feed.count) * width * feed.components);
        feed.alpha.resize(feed.hasAlpha ? static_cast<size_t>(feed.count) * width : 0);
        if (!feed.rows->ReadRows(feed.count, feed.samples.data(), feed.hasAlpha ? feed.alpha.data() : nullptr)) {
            return false;
        }
    }
    return true;
}

const uint8_t* FeedRow(const void* context, int32_t y, uint8_t* scratch)
{
    RowFeed& feed = *static_cast<RowFeed*>(const_cast<void*>(context));
    const size_t width = static_cast<size_t>(feed.width);
    const size_t n = feed.components;
    const size_t outBytes = (feed.cmykToRGB ? 3 : n) + 1;
    if (feed.failed || (feed.sequential && !FillBand(feed, y))) {
        feed.failed = true;
        std::memset(scratch, 0, width * outBytes);
        return scratch;
    }
    const size_t row = static_cast<size_t>(y - feed.first);
    const uint8_t* in = feed.samples.data() + row * width * n;
    const uint8_t* a = feed.hasAlpha ? feed.alpha.data() + row * width : nullptr;
    uint8_t* o = feed.cmykToRGB ? feed.cmyka.data() : scratch;
    for (size_t x = 0; x < width; ++x, in += n, o += n + 1) {
        std::memcpy(o, in, n);
        o[n] = a ? a[x] : 255;
    }
    if (feed.cmykToRGB) {
        GetDeviceCMYK()->ConvertPixels(feed.cmyka.data(), GetDeviceRGB(), scratch, width);
    }
    return scratch;
}

// The name of the next image and its path (with `overwrite` 0 the name is claimed as a new file, a fixed
// name never replacing what is there). False, with the reason in `error`, when the name cannot be claimed.
bool ClaimImagePath(XPDFImageExtractor* extractor, std::filesystem::path* path, std::string* name, int* error)
{
    *name = extractor->filePrefix + std::to_string(extractor->imageIndex);
    std::string extension = ExtensionForImageFormat(extractor->imageType);
    if (extractor->overwrite != 0) {
        *path = extractor->outputFolder / (extension.empty() ? *name : *name + "." + extension);
        return true;
    }
    KVLUniqueFile claimed = CreateUniqueFile(extractor->outputFolder, *name, extension);
    if (!claimed.isOpen()) {
        *error = claimed.error();
        return false;
    }
    *path = claimed.path();
    claimed.Close();
    return true;
}

void ReportUnclaimed(XPDFImageExtractor* extractor, const std::string& name, int error)
{
    EngineReport(extractor->outputFolder / name, std::string("cannot be written: ") + std::strerror(error));
    extractor->saveFailed = true;
}

// The name this run claimed, still empty, given back.
void ReleaseClaim(XPDFImageExtractor* extractor, const std::filesystem::path& path)
{
    if (extractor->overwrite == 0) {
        std::error_code error;
        std::filesystem::remove(path, error);
    }
}

// After a save that failed: reported when nothing said why, and the claimed name given back.
void NoteFailedSave(XPDFImageExtractor* extractor, const std::filesystem::path& path, uint64_t reported)
{
    if (EngineReportCount() == reported)
        EngineReport(path, "the image could not be encoded");
    extractor->saveFailed = true;
    ReleaseClaim(extractor, path);
}

enum class RowsOutcome { Done, NoImage, NotEncoded };

// Decodes the image and encodes it into its file as its rows come: Done when the image was numbered (written,
// or its save failed and said so), NoImage when it does not decode (nothing left behind), NotEncoded when the
// format is left to the engine's savers (PDF) or the encoder refused the rows (nothing left behind).
RowsOutcome SaveFromRows(XPDFImageExtractor* extractor, const PdfImageContext& context, const PdfObject& stream)
{
    const std::optional<ImageIOFormat> format = EncoderFormatOf(extractor->imageType);
    if (!format || *format == ImageIOFormat::PDF) {
        return RowsOutcome::NotEncoded;
    }
    PdfImageRows rows;
    if (!rows.Open(context, stream)) {
        return RowsOutcome::NoImage;
    }
    RowFeed feed;
    feed.rows = &rows;
    feed.width = rows.Width();
    feed.height = rows.Height();
    feed.components = static_cast<size_t>(rows.Components());
    feed.hasAlpha = rows.HasAlpha();
    feed.cmykToRGB = feed.components == 4 && *format != ImageIOFormat::TIFF;
    feed.sequential = *format == ImageIOFormat::JPEG || *format == ImageIOFormat::PNG || *format == ImageIOFormat::TIFF;
    const size_t width = static_cast<size_t>(feed.width);
    if (feed.cmykToRGB) {
        feed.cmyka.resize(width * 5);
    }
    if (feed.sequential) {
        feed.bandRows = std::max<size_t>(1, kFeedBandPixels / width);
    } else {
        feed.count = feed.height;
        feed.samples.resize(width * static_cast<size_t>(feed.height) * feed.components);
        feed.alpha.resize(feed.hasAlpha ? width * static_cast<size_t>(feed.height) : 0);
        if (!rows.ReadRows(feed.height, feed.samples.data(), feed.hasAlpha ? feed.alpha.data() : nullptr)) {
            return RowsOutcome::NoImage;
        }
    }
    std::filesystem::path path;
    std::string name;
    int error = 0;
    if (!ClaimImagePath(extractor, &path, &name, &error)) {
        // An image that would not decode takes no number, claimed or not.
        PdfBitmap whole;
        if (feed.sequential && !DecodePDFImage(context, stream, &whole)) {
            return RowsOutcome::NoImage;
        }
        ReportUnclaimed(extractor, name, error);
        return RowsOutcome::Done;
    }
    extractor->destinationURL = path;
    const uint64_t reported = EngineReportCount();
    ImageIOBuffer buffer;
    buffer.width = feed.width;
    buffer.height = feed.height;
    buffer.layout = feed.components == 1          ? ImageIOLayout::GrayA8
        : feed.components == 4 && !feed.cmykToRGB ? ImageIOLayout::CMYKA8
                                                  : ImageIOLayout::RGBA8;
    buffer.hasAlpha = feed.hasAlpha;
    buffer.premultiplied = false;
    buffer.rowAt = FeedRow;
    buffer.rowContext = &feed;
    bool encoderRefused = false;
    const bool saved = WriteOutputFileBy(
        path,
        [&](int fd) {
            int writeError = 0;
            if (EncodeImageRows(extractor, buffer, fd, &writeError))
                return 0;
            if (feed.failed || writeError == 0) {
                encoderRefused = !feed.failed;
                return -1;
            }
            return writeError;
        },
        extractor->fileAttributes, extractor->commitNoReplace ? OutputCommit::NoReplace : OutputCommit::Replace,
        extractor->sourceURL);
    if (feed.failed) {
        ReleaseClaim(extractor, path);
        return RowsOutcome::NoImage;
    }
    if (encoderRefused) {
        ReleaseClaim(extractor, path);
        return RowsOutcome::NotEncoded;
    }
    if (saved) {
        ++extractor->imagesSaved;
    } else {
        NoteFailedSave(extractor, path, reported);
    }
    return RowsOutcome::Done;
}

} // namespace

void SavePDFImage(XPDFImageExtractor* extractor, const PdfImageContext& context, const PdfObject& stream)
{
    const uint64_t before = EngineReportCount();
    RowsOutcome outcome = RowsOutcome::NoImage;
    try {
        outcome = SaveFromRows(extractor, context, stream);
    } catch (const std::bad_alloc&) {
        outcome = RowsOutcome::NoImage;
    }
    if (outcome == RowsOutcome::Done) {
        ++extractor->imageIndex;
        return;
    }
    // PDF, or an encoder that refused the rows: the decoded image through the engine's savers.
    std::shared_ptr<const EngineImage> image =
        outcome == RowsOutcome::NotEncoded ? CreateImageFromPDFStream(context, stream) : nullptr;
    if (!image) {
        // A refused image has its line (the decoder's, or this one); the next image goes on.
        if (EngineReportCount() == before)
            EngineReport(extractor->sourceURL,
                "an image of page " + std::to_string(extractor->currentPage) + " cannot be decoded and is skipped");
        return;
    }
    std::filesystem::path path;
    std::string name;
    int error = 0;
    if (!ClaimImagePath(extractor, &path, &name, &error)) {
        ReportUnclaimed(extractor, name, error);
        ++extractor->imageIndex;
        return;
    }
    extractor->destinationURL = path;
    bool saved = false;
    const uint64_t reported = EngineReportCount();
    if (extractor->imageType != ImageFormatPDF) {
        saved = SaveImageToFile(extractor, image, path);
    }
    // Through TIFF only when the encoder failed: a refused or failed write said why.
    if (!saved && EngineReportCount() == reported) {
        // Through TIFF once more (always so for PDF).
        int32_t tag = extractor->imageType;
        extractor->imageType = ImageFormatTIFF;
        std::vector<uint8_t> data;
        bool made = EncodeImage(extractor, *image, &data);
        extractor->imageType = tag;
        std::shared_ptr<const EngineImage> again = made ? ImageFromData(data) : nullptr;
        saved = again && SaveImageToFile(extractor, again, path);
    }
    if (saved)
        ++extractor->imagesSaved;
    else
        NoteFailedSave(extractor, path, reported);
    ++extractor->imageIndex;
}

bool ExtractImagesFromPDF(XPDFImageExtractor* extractor)
{
    if (!extractor->pdf) {
        return false;
    }
    std::string base = extractor->baseName ? *extractor->baseName : extractor->sourceURL.stem().string();
    if (!IsSafeBaseName(base)) {
        EngineReport(extractor->sourceURL, "the output name \"" + base + "\" is not a file name");
        return false;
    }
    if (extractor->outputFolder.empty()) {
        extractor->outputFolder = extractor->destinationURL;
    }
    int64_t count = extractor->pdf->PageCount();
    if (count < 1) {
        EngineReport(extractor->sourceURL, "the PDF has no pages that can be read");
        return true;
    }
    PdfPageRange range =
        ResolvePDFPageRange(extractor->pageRangeKind, extractor->startPage, &extractor->endPage, count);
    std::string page = LocalizedString("Page", "");
    if (page.empty()) {
        page = "Page";
    }
    for (int64_t p = range.first; p <= range.last; ++p) {
        const ProgressCallbackInfo& progress = extractor->progress;
        if (progress.isConversionCancelled && progress.isConversionCancelled()) {
            break;
        }
        if (progress.onPage) {
            progress.onPage(static_cast<long>(p));
        }
        extractor->filePrefix = base + "_" + page + std::to_string(p) + "_";
        extractor->imageIndex = 1;
        extractor->currentPage = p;
        try {
            PdfObject pageObject = extractor->pdf->Page(p);
            if (pageObject.IsNone()) {
                continue;
            }
            PdfObject resources = extractor->pdf->PageResources(pageObject);
            extractor->pageColorSpaces = resources.Get("ColorSpace");
            Walk walk{extractor, PdfImageContext{}, {}, PdfPageWorkLimit(), false, false};
            walk.context.pageColorSpaces = extractor->pageColorSpaces;
            walk.context.imageType = extractor->imageType;
            VisitXObjects(walk, resources.Get("XObject"), PdfObject(), 0);
            PdfScanStatus scanned = ScanInlineImages(pageObject, PdfContentByteLimit(),
                [&](const PdfObject& image) { SavePDFImage(extractor, walk.context, image); });
            if (scanned == PdfScanStatus::TooLarge) {
                std::fprintf(stderr,
                    "PDF image extraction: the content of page %lld is too large; its inline images "
                    "are skipped\n",
                    static_cast<long long>(p));
            }
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "PDF image extraction: not enough memory for page %lld\n", static_cast<long long>(p));
        } catch (const XError&) {}
        extractor->pageColorSpaces = PdfObject();
    }
    // A run that found nothing to write says so, rather than ending without a word.
    if (extractor->imagesSaved == 0 && !extractor->saveFailed)
        EngineReport(extractor->sourceURL, "no image of the pages could be extracted");
    return !extractor->saveFailed;
}

bool ExtractPDFImages(ImageConversion* conversion)
{
    if (!conversion || conversion->sourceURL.empty() || conversion->destinationURL.empty()) {
        return false;
    }
    EngineReportScope report(&conversion->messages);
    PlatformInputFiles inputs({conversion->sourceURL});
    try {
        XPDFImageExtractor extractor;
        extractor.SetPassword(conversion->options.password);
        // Without a password first; the given one only when the document needs it.
        PdfOpenStatus status = PdfOpenStatus::Failed;
        std::string why;
        extractor.pdf = OpenPages(conversion->sourceURL, "", &status, &why);
        const bool havePassword = conversion->options.password && !conversion->options.password->empty();
        if (!extractor.pdf && status == PdfOpenStatus::Locked && havePassword) {
            extractor.pdf = OpenPages(conversion->sourceURL, *conversion->options.password, &status, &why);
        }
        if (!extractor.pdf) {
            if (status != PdfOpenStatus::Locked)
                EngineReport(conversion->sourceURL, "not a PDF that can be read: " + why);
            else if (havePassword)
                EngineReport(conversion->sourceURL, "the PDF is locked: " + why);
            else
                EngineReport(conversion->sourceURL, "the PDF is locked and no password was given");
            return false;
        }
        extractor.sourceURL = conversion->sourceURL;
        extractor.SetBaseName(conversion->baseName, conversion->numberFromStartPage, conversion->overwrite);
        extractor.SetProgress(conversion->progress);
        extractor.SetQuality(conversion->options.quality, conversion->options.imageType, conversion->destinationURL);
        extractor.outputFolder = conversion->destinationURL;
        extractor.fileAttributes = conversion->fileAttributes;
        extractor.SetExtractionPageRange(
            conversion->options.startPage, conversion->options.endPage, conversion->options.pageRangeKind);
        return ExtractImagesFromPDF(&extractor);
    } catch (const std::bad_alloc&) {
        EngineReport(conversion->sourceURL, "not enough memory to extract the images");
        return false;
    } catch (const XError& error) {
        EngineReport(conversion->sourceURL, EngineErrorText(error.code));
        return false;
    }
}
