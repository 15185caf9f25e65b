#include "engine/topdf/ImagesToPDF.h"

#include "engine/EngineReport.h"
#include "engine/images/EngineImage.h"
#include "engine/images/ImageSavers.h"
#include "engine/images/ResizeImage.h"
#include "engine/topdf/PdfOutput.h"

#include "PlatformOutputFile.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XPixelMap.h"

#include <algorithm>
#include <cmath>
#include <new>

XImagesToPDFConverter::XImagesToPDFConverter(const ImagesToPDFConversionOptions& record) : options(record)
{
    imageType = 8;
    progress = record.progress;
}

namespace {

void Status(const ProgressCallbackInfo& progress, long code)
{
    if (progress.onPage)
        progress.onPage(code);
}

bool Cancelled(const ProgressCallbackInfo& progress)
{
    return progress.isConversionCancelled && progress.isConversionCancelled();
}

// The page size (swapped when landscape) and the area within the margins.
struct PageArea {
    double W = 0, H = 0; // page
    double A = 0, B = 0; // available width and height
};

PageArea AreaOf(const ImagesToPDFConversionOptions& o)
{
    PageArea area;
    area.W = o.orientation == 1 ? o.pageHeight : o.pageWidth;
    area.H = o.orientation == 1 ? o.pageWidth : o.pageHeight;
    area.A = area.W - o.leftMargin - o.rightMargin;
    area.B = area.H - o.topMargin - o.bottomMargin;
    return area;
}

// One file's pages in the making: the job, its working converter and where the pages go.
struct FileJob {
    XImagesToPDFConverter* job = nullptr;
    XImageConverter* work = nullptr;
    PdfAssembler* document = nullptr;
    int64_t* index = nullptr;
    bool usable = true; // false when the page area leaves no room for an image
    // The page image format cannot keep the source's alpha: the pipeline makes PNG, which is composited over
    // white and encoded in this format.
    int32_t flattenInto = 0;
};

// Page image formats whose files have no alpha (GIF keeps one colour of transparency at most): an image with
// alpha is composited over white, what the page under it shows, before it is encoded in one of them.
bool DropsAlpha(int32_t tag)
{
    return tag == ImageFormatJPEG || tag == ImageFormatBMP || tag == ImageFormatGIF;
}

// The working converter's configuration for its current representation (run before each one).
void Configure(FileJob* file, ImageResizeOptions* resize)
{
    const ImagesToPDFConversionOptions& o = file->job->options;
    XImageConverter* work = file->work;
    file->flattenInto = DropsAlpha(o.imageFormat) && SourceHasAlpha(work) ? o.imageFormat : 0;
    work->SetQuality(o.imageQuality, file->flattenInto != 0 ? ImageFormatPNG : o.imageFormat, {});
    work->keepData = 1;
    work->colorModel = o.colourMode;
    work->orientation = 0;
    work->SetOrientationFromRotation(file->job->itemRotation);
    const PageArea area = AreaOf(o);
    file->usable = o.pageSizeMode == 0 ||
        (std::isfinite(area.A) && std::isfinite(area.B) && area.A > 0 && area.B > 0 && std::isfinite(area.W) &&
            std::isfinite(area.H));
    // Keep the aspect ratio, resample, never enlarge, the size in percent.
    *resize = ImageResizeOptions{};
    resize->flags = {1, 1, 0, 0};
    resize->unit = 1;
    resize->height = 0;
    resize->fitMode = 0;
    double percent = static_cast<double>(o.scalePercent);
    work->outputResolution = 0;
    if (o.maxResolution > 0 && file->usable) {
        double rx = 0;
        double ry = 0;
        if (o.pageSizeMode == 1) {
            rx = static_cast<double>(SourcePixelWidth(work)) / area.A * 72;
            ry = static_cast<double>(SourcePixelHeight(work)) / area.B * 72;
        } else {
            rx = SourceResolutionX(work);
            ry = SourceResolutionY(work);
        }
        const double limit = static_cast<double>(o.maxResolution);
        if (rx > limit || ry > limit) {
            percent = static_cast<double>(static_cast<float>(limit * 100)) / std::max(rx, ry);
            work->outputResolution = limit;
        }
    }
    resize->width = percent;
    if (o.pageSizeMode != 0 && file->usable) {
        work->fitBoxWidth = area.A;
        work->fitBoxHeight = area.B;
    } else {
        work->fitBoxWidth = 0;
        work->fitBoxHeight = 0;
    }
}

void OnOptions(XImageConverter*, ImageResizeOptions* resize, void* userData)
{
    Configure(static_cast<FileJob*>(userData), resize);
}

bool StartsWith(const std::vector<uint8_t>& data, std::initializer_list<uint8_t> prefix)
{
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// The decoded pixels as 8-bit gray or RGB and straight alpha (when the image has any that is not opaque).
bool PixelsOf(const EngineImage& image, PdfPageImage* page)
{
    const XPixelMap* map = image.Pixels();
    if (!map || !map->samples || !map->colorSpace || map->m_Width <= 0 || map->m_Height <= 0)
        return false;
    const int32_t comps = map->colorSpace->m_Components;
    const int32_t channels = map->m_Channels;
    if (comps != 1 && comps != 3 && comps != 4)
        return false;
    if (channels < comps)
        return false;
    const bool bgr = map->colorSpace == GetDeviceBGR();
    const bool hasAlpha = channels > comps && image.Info().hasAlpha;
    const bool premultiplied = map->premultiplied != 0;
    page->encoding = PdfPageImage::Encoding::Pixels;
    page->width = map->m_Width;
    page->height = map->m_Height;
    page->components = comps == 1 ? 1 : 3;
    const size_t pixels = static_cast<size_t>(map->m_Width) * static_cast<size_t>(map->m_Height);
    page->bytes.resize(pixels * static_cast<size_t>(page->components));
    if (hasAlpha)
        page->alpha.resize(pixels);
    bool translucent = false;
    size_t at = 0;
    for (int32_t y = 0; y < map->m_Height; ++y) {
        const uint8_t* row = map->Row(y);
        for (int32_t x = 0; x < map->m_Width; ++x, ++at) {
            const uint8_t* s = row + static_cast<size_t>(x) * static_cast<size_t>(channels);
            const int32_t a = hasAlpha ? s[comps] : 255;
            auto straight = [&](int32_t v) {
                if (!premultiplied || a == 255 || !hasAlpha)
                    return v;
                return a == 0 ? 0 : std::min(255, (v * 255 + a / 2) / a);
            };
            uint8_t* d = page->bytes.data() + at * static_cast<size_t>(page->components);
            if (comps == 1) {
                d[0] = static_cast<uint8_t>(straight(s[0]));
            } else if (comps == 3) {
                d[0] = static_cast<uint8_t>(straight(s[bgr ? 2 : 0]));
                d[1] = static_cast<uint8_t>(straight(s[1]));
                d[2] = static_cast<uint8_t>(straight(s[bgr ? 0 : 2]));
            } else {
                // CMYK (0 = no ink) to RGB by the plain complement.
                const int32_t k = straight(s[3]);
                for (int c = 0; c < 3; ++c)
                    d[c] = static_cast<uint8_t>(Div255((255 - straight(s[c])) * (255 - k)));
            }
            if (hasAlpha) {
                page->alpha[at] = static_cast<uint8_t>(a);
                translucent = translucent || a != 255;
            }
        }
    }
    if (!translucent)
        page->alpha.clear();
    return true;
}

// The image composited over white (no ink for CMYK), without alpha.
std::shared_ptr<const EngineImage> OverWhite(const EngineImage& image)
{
    const XPixelMap* map = image.Pixels();
    if (!map || !map->samples || !map->colorSpace || map->m_Channels <= map->colorSpace->m_Components)
        return nullptr;
    XPixelMapRef flat(new XPixelMap);
    flat->Init(map->colorSpace, map->m_Width, map->m_Height, nullptr);
    if (flat->m_Channels != map->m_Channels)
        return nullptr;
    const int32_t comps = map->colorSpace->m_Components;
    const int32_t channels = map->m_Channels;
    const bool noInk = map->colorSpace == GetDeviceCMYK();
    const bool premultiplied = map->premultiplied != 0;
    for (int32_t y = 0; y < map->m_Height; ++y) {
        const uint8_t* in = map->Row(y);
        uint8_t* out = flat->Row(y);
        for (int32_t x = 0; x < map->m_Width; ++x, in += channels, out += channels) {
            const int32_t a = in[comps];
            for (int32_t c = 0; c < comps; ++c) {
                const int32_t v = premultiplied ? in[c] : Div255(in[c] * a);
                out[c] = static_cast<uint8_t>(noInk ? v : std::min(255, v + 255 - a));
            }
            out[comps] = 255;
        }
    }
    flat->premultiplied = 0;
    flat->xResolution = map->xResolution;
    flat->yResolution = map->yResolution;
    EngineImageInfo info = image.Info();
    info.hasAlpha = false;
    info.premultiplied = false;
    return EngineImage::FromPixelMap(flat.release(), std::move(info));
}

// PNG page data of an image with alpha, composited over white and encoded in `tag` with the working converter's
// settings; empty when it cannot be.
std::vector<uint8_t> FlattenedData(XImageConverter* work, const std::vector<uint8_t>& png, int32_t tag)
{
    std::vector<uint8_t> encoded;
    const std::shared_ptr<const EngineImage> image = ImageFromData(png);
    const std::shared_ptr<const EngineImage> flat = image ? OverWhite(*image) : nullptr;
    if (!flat)
        return encoded;
    const int32_t kept = work->imageType;
    work->imageType = tag;
    if (!EncodeImage(work, *flat, &encoded))
        encoded.clear();
    work->imageType = kept;
    return encoded;
}

// One encoded page image: loaded, made into a page, inserted at the running index.
void OnData(const std::vector<uint8_t>& given, void* userData)
{
    FileJob* file = static_cast<FileJob*>(userData);
    if (given.empty() || !file->usable)
        return;
    try {
        const std::vector<uint8_t> flattened =
            file->flattenInto != 0 ? FlattenedData(file->work, given, file->flattenInto) : std::vector<uint8_t>();
        if (file->flattenInto != 0 && flattened.empty())
            return;
        const std::vector<uint8_t>& data = file->flattenInto != 0 ? flattened : given;
        const std::shared_ptr<const EngineImage> image = ImageFromData(data);
        if (!image)
            return;
        PdfPageImage page;
        page.xDPI = EngineImage::UsableDPI(image->Info().xDPI);
        page.yDPI = EngineImage::UsableDPI(image->Info().yDPI);
        page.width = image->PixelWidth();
        page.height = image->PixelHeight();
        if (StartsWith(data, {0xFF, 0xD8, 0xFF})) {
            page.encoding = PdfPageImage::Encoding::JPEG;
            page.bytes = data;
        } else if (StartsWith(data, {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20}) ||
            StartsWith(data, {0xFF, 0x4F, 0xFF, 0x51})) {
            page.encoding = PdfPageImage::Encoding::JPEG2000;
            page.bytes = data;
            // The codestream's alpha becomes the page image's soft mask.
            PdfPageImage decoded;
            if (image->Info().hasAlpha && PixelsOf(*image, &decoded))
                page.alpha = std::move(decoded.alpha);
        } else if (!PixelsOf(*image, &page)) {
            return;
        }
        const int32_t orientation = file->work->orientation;
        const std::optional<PdfSize> size = PdfImageDrawnSize(page, orientation);
        if (!size)
            return;
        const ImagesToPDFConversionOptions& o = file->job->options;
        PdfRect media{0, 0, size->width, size->height};
        PdfRect crop = media;
        double x = 0;
        double y = 0;
        if (o.pageSizeMode != 0) {
            const PageArea area = AreaOf(o);
            const double w = size->width;
            const double h = size->height;
            double mediaWidth = area.W;
            double mediaHeight = area.H;
            double cropLeft = 0;
            if (!o.fixedWidth && area.A > w) {
                mediaWidth += area.A - w;
                cropLeft = area.A - w;
            }
            if (!o.fixedHeight && area.B > h)
                mediaHeight += area.B - h;
            media = {0, 0, mediaWidth, mediaHeight};
            crop = {cropLeft, 0, cropLeft + area.W, area.H};
            // The image at the crop box's top-left corner within the margins.
            x = crop.x0 + o.leftMargin;
            y = crop.y1 - o.topMargin - h;
        }
        if (file->document->InsertImagePage(page, orientation, media, crop, x, y, *file->index)) {
            ++*file->index;
            file->job->pageAdded = true;
        }
    } catch (const XError&) {
    } catch (const std::bad_alloc&) {}
}

} // namespace

bool AddImageFileToPDF(XImagesToPDFConverter* converter, const std::filesystem::path& url, PdfAssembler* document,
    int64_t* index, std::optional<double> angle)
{
    if (!converter || !document || !index)
        return false;
    // 1. The rotation: the item's angle as an integer when at most 270 in magnitude, else 0; none keeps it.
    if (angle) {
        const double value = *angle;
        converter->itemRotation =
            std::isfinite(value) && std::fabs(value) <= 270 ? static_cast<int64_t>(std::trunc(value)) : 0;
    }
    converter->document = document;
    converter->insertionIndex = *index;
    converter->pageAdded = false;
    const uint64_t reported = EngineReportCount();
    std::string why;
    try {
        // 2. The source.
        XImageConverter work;
        if (!OpenImageSource(&work, url, &why)) {
            EngineReport(url, why);
            return false;
        }
        // 3. The configuration for the first image, and again before each further one (callback mode).
        FileJob file;
        file.job = converter;
        file.work = &work;
        file.document = document;
        file.index = index;
        ImageResizeOptions resize;
        Configure(&file, &resize);
        work.dataCallback = OnData;
        work.dataCallbackData = &file;
        work.optionsCallback = OnOptions;
        work.optionsCallbackData = &file;
        // 4. Every representation becomes a page through the data callback.
        ResizeImage(&work, resize);
        if (!converter->pageAdded)
            why = ImageDecodeFailure(&work);
    } catch (const XError& error) {
        why = EngineErrorText(error.code);
    } catch (const std::bad_alloc&) {
        why = "not enough memory to make the page";
    }
    converter->insertionIndex = *index;
    if (!converter->pageAdded && EngineReportCount() == reported)
        EngineReport(url, why.empty() ? "the image could not be made into a page" : why);
    return converter->pageAdded;
}

bool ConvertImagesToPDFPerFile(XImagesToPDFConverter* converter)
{
    const ImagesToPDFConversionOptions& o = converter->options;
    bool result = true;
    for (const PDFSourceItem& item : o.sourceItems) {
        Status(o.progress, 3);
        PdfAssembler document;
        int64_t index = 0;
        // Any refused image fails the job; the others are still converted.
        const bool converted = AddImageFileToPDF(converter, item.filePath, &document, &index, item.angle) &&
            WriteUniquePDFDocument(&document, o.destinationURL, item.filePath, o.pdfWriteOptions);
        result = result && converted;
        if (Cancelled(o.progress))
            return false;
    }
    return result;
}

bool ConvertImagesToPDFMerged(XImagesToPDFConverter* converter)
{
    const ImagesToPDFConversionOptions& o = converter->options;
    PdfAssembler document;
    int64_t index = 0;
    bool all = true;
    for (const PDFSourceItem& item : o.sourceItems) {
        Status(o.progress, 3);
        all = AddImageFileToPDF(converter, item.filePath, &document, &index, item.angle) && all;
        if (Cancelled(o.progress))
            return false;
    }
    if (document.PageCount() == 0)
        return all;
    Status(o.progress, 6);
    const bool written = WritePDFDocument(&document, o.destinationURL, o.pdfWriteOptions);
    Status(o.progress, 7);
    // The merged file holds the images that could be read; a refused one still fails the job.
    return written && all;
}

bool ConvertImagesToPDF(ImagesToPDFConversionOptions* options)
{
    if (options == nullptr)
        return false;
    EngineReportScope report(&options->messages);
    std::vector<std::filesystem::path> inputs;
    for (const PDFSourceItem& item : options->sourceItems)
        inputs.push_back(item.filePath);
    PlatformInputFiles guard(std::move(inputs));
    try {
        XImagesToPDFConverter converter(*options);
        return options->saveAsSinglePDF ? ConvertImagesToPDFMerged(&converter) : ConvertImagesToPDFPerFile(&converter);
    } catch (const XError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
