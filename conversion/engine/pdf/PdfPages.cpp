#include "engine/pdf/PdfPages.h"

#include "PlatformIO.h"
#include "PlatformKeptBlocks.h"
#include "PlatformMemory.h"
#include "PlatformOutputFile.h"
#include "TestHooks.h"
#include "canvas/Canvas.h"
#include "imageio/ImageExtension.h"
#include "pdfobjects/PdfObjects.h"
#include "pdfrender/PdfRenderDocument.h"

#include "engine/EngineReport.h"
#include "engine/images/EngineImage.h"
#include "engine/images/ImageConversion.h"
#include "engine/images/ImageSavers.h"
#include "engine/images/SurfaceRows.h"
#include "engine/images/XImageConverter.h"
#include "engine/pdf/PdfLimits.h"
#include "engine/pdf/PdfPageRange.h"
#include "engine/topdf/OutputWriter.h"

#include "KVLUtil.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XGeometry.h"
#include "XLimits.h"
#include "XPixelMap.h"

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

struct BufferFree {
    void operator()(void* buffer) const { PlatformFreeBuffer(buffer); }
};
using PixelBuffer = std::unique_ptr<uint8_t, BufferFree>;

void FreeSurface(void* surface)
{
    PlatformFreeBuffer(surface);
}

// The pixels one page is rendered into: a surface the page loop kept from an earlier page of about the same
// size (at least its size, at most twice) when there is one (memory already touched, rather than fresh pages
// the kernel must clear and map), else a new buffer; given back to the kept surfaces when the page is done.
class PageSurface {
public:
    PageSurface(PlatformKeptBlocks* kept, size_t bytes) : m_Kept(kept)
    {
        if (kept)
            m_Pixels = static_cast<uint8_t*>(kept->Take(bytes, &m_Capacity));
        // Kept surfaces that do not fit go before a new one is made, so that no more surfaces are held than
        // pages are on the way.
        if (!m_Pixels && kept)
            kept->ReleaseAll();
        if (!m_Pixels) {
            m_Pixels = static_cast<uint8_t*>(PlatformAllocateBuffer(bytes, false));
            m_Capacity = bytes;
        }
    }
    ~PageSurface()
    {
        if (m_Pixels && m_Kept)
            m_Kept->Keep(m_Pixels, m_Capacity, FreeSurface);
        else
            PlatformFreeBuffer(m_Pixels);
    }
    PageSurface() = default;
    PageSurface(PageSurface&& other) noexcept
        : m_Kept(other.m_Kept), m_Pixels(std::exchange(other.m_Pixels, nullptr)), m_Capacity(other.m_Capacity)
    {}
    PageSurface& operator=(PageSurface&& other) noexcept
    {
        std::swap(m_Kept, other.m_Kept);
        std::swap(m_Pixels, other.m_Pixels);
        std::swap(m_Capacity, other.m_Capacity);
        return *this;
    }

    uint8_t* get() const { return m_Pixels; }

private:
    PlatformKeptBlocks* m_Kept = nullptr;
    uint8_t* m_Pixels = nullptr;
    size_t m_Capacity = 0;
};

// A size cairo and the pixel limit allow.
bool IsRenderableSize(double width, double height)
{
    return width >= 1 && height >= 1 && width <= kCairoMaxSide && height <= kCairoMaxSide &&
        width * height <= static_cast<double>(XLimits::kMaxImagePixels);
}

} // namespace

PdfPageResize ConvertPDFResizeUnits(const PdfPageResize& resize)
{
    PdfPageResize points = resize;
    switch (resize.unit) {
    case 1: // percent of the page's own size
    case 2: // pixels
    case 6: // points
        break;
    case 5:
        points.width = resize.width / 25.4 * 72;
        points.height = resize.height / 25.4 * 72;
        break;
    case 4:
        points.width = resize.width / 2.54 * 72;
        points.height = resize.height / 2.54 * 72;
        break;
    default:
        points.width = resize.width * 72;
        points.height = resize.height * 72;
        break;
    }
    return points;
}

double PdfPageScale(double* resolutionX, double* resolutionY)
{
    if (*resolutionX != 0 && *resolutionY == 0)
        *resolutionY = *resolutionX;
    if (*resolutionX == 0) {
        *resolutionX = *resolutionY;
        if (*resolutionY == 0)
            *resolutionX = *resolutionY = 72;
    }
    return std::fmax(*resolutionX, *resolutionY) / 72;
}

PdfPagePixels PdfPagePixelSize(double boxWidth, double boxHeight, double scale, const PdfPageResize* resize)
{
    PdfPagePixels pixels;
    if (!std::isfinite(boxWidth) || !std::isfinite(boxHeight))
        return pixels;
    if (boxWidth <= 0 || boxHeight <= 0) {
        pixels.result = PdfPageSizeResult::Skip;
        return pixels;
    }
    if (resize) {
        double tw = resize->width;
        double th = resize->height;
        if (resize->unit == 1) {
            tw = resize->width / 100 * boxWidth;
            th = resize->height / 100 * boxHeight;
        }
        double s;
        if (th == 0 && tw > 0)
            s = tw / boxWidth;
        else if (tw == 0 && th > 0)
            s = th / boxHeight;
        else {
            s = tw / boxWidth;
            if (std::nearbyint(s * boxHeight) > th)
                s = th / boxHeight;
        }
        scale = resize->unit == 2 ? s : scale * s;
    }
    const double width = std::nearbyint(scale * boxWidth);
    const double height = std::nearbyint(scale * boxHeight);
    if (!std::isfinite(scale) || !IsRenderableSize(width, height))
        return pixels;
    pixels.result = PdfPageSizeResult::Render;
    pixels.width = static_cast<int32_t>(width);
    pixels.height = static_cast<int32_t>(height);
    pixels.scale = scale;
    return pixels;
}

bool IsBlankPDFPage(const PdfRenderDocument& document, int n)
{
    const long text = document.PageTextLength(n);
    if (text < 0 || text >= 6)
        return false;
    const auto box = document.PageBox(n);
    if (!box || !std::isfinite(box->width) || !std::isfinite(box->height))
        return false;
    const double width = static_cast<double>(static_cast<long>(box->width * 0.5));
    const double height = static_cast<double>(static_cast<long>(box->height * 0.5));
    if (!IsRenderableSize(width, height))
        return false;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    PixelBuffer buffer(static_cast<uint8_t*>(PlatformAllocateBuffer(bytes, false)));
    if (!buffer)
        return false;
    std::fill_n(buffer.get(), bytes, uint8_t(255));
    if (!document.RenderPage(n, 0.5, buffer.get(), w, h, w * 4))
        return false;
    const uint8_t* p = buffer.get();
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != 255)
            return false;
    return true;
}

namespace {

int CountTiffError(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    if (user) {
        PdfPagesTiff* file = static_cast<PdfPagesTiff*>(user);
        ++file->errors;
        // errno still holds the system's reason when a write failed under libtiff.
        const int error = errno;
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        file->lastError = text;
        if (error != 0)
            file->lastError += std::string(" (") + std::strerror(error) + ")";
    }
    return 1; // handled: the job reports it
}

int IgnoreTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace

std::unique_ptr<PdfPagesTiff> PdfPagesTiff::Open(int fd)
{
    const PlatformTIFF* tiff = PlatformLoadTIFF();
    if (!tiff || fd < 0)
        return nullptr;
    std::unique_ptr<PdfPagesTiff> file(new PdfPagesTiff);
    file->m_Options = tiff->openOptionsAlloc();
    if (!file->m_Options)
        return nullptr;
    tiff->openOptionsSetErrorHandlerExtR(file->m_Options, CountTiffError, file.get());
    tiff->openOptionsSetWarningHandlerExtR(file->m_Options, IgnoreTiffWarning, nullptr);
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return nullptr;
    file->m_Tiff = tiff->fdOpenExt(copy, "page images", "w", file->m_Options);
    if (!file->m_Tiff) {
        close(copy);
        return nullptr;
    }
    return file;
}

bool PdfPagesTiff::Close()
{
    if (!m_Tiff)
        return false;
    const PlatformTIFF* tiff = PlatformLoadTIFF();
    errno = 0;
    const bool flushed = tiff->flush(m_Tiff) == 1;
    tiff->close(m_Tiff); // closes libtiff's copy of the descriptor
    m_Tiff = nullptr;
    return flushed && errors == 0;
}

PdfPagesTiff::~PdfPagesTiff()
{
    const PlatformTIFF* tiff = PlatformLoadTIFF();
    if (m_Tiff)
        tiff->close(m_Tiff);
    if (m_Options)
        tiff->openOptionsFree(m_Options);
}

bool WriteTIFFPageRows(TIFF* handle, int32_t width, int32_t height, const std::function<const uint8_t*(int32_t)>& row,
    int32_t colorModel, double resolutionX, double resolutionY, int32_t index, int32_t count, bool alpha)
{
    const PlatformTIFF* tiff = PlatformLoadTIFF();
    if (!tiff || !handle || !row || width < 1 || height < 1)
        return false;
    uint16_t samples = 4;
    uint16_t photometric = PHOTOMETRIC_RGB;
    if (colorModel == 2) {
        photometric = PHOTOMETRIC_SEPARATED;
    } else if (colorModel == 1) {
        samples = alpha ? 4 : 3;
    } else if (colorModel == 0) {
        samples = 1;
        photometric = PHOTOMETRIC_MINISBLACK;
    }
    const size_t rowBytes = static_cast<size_t>(samples) * static_cast<size_t>(width);
    // RGB rows are made from cairo's words here; libtiff takes the others as they come.
    std::vector<uint8_t> converted(colorModel == 1 ? rowBytes : 0);
    errno = 0; // what a failed write leaves here goes into libtiff's message
    tiff->setField(handle, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    tiff->setField(handle, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    tiff->setField(handle, TIFFTAG_BITSPERSAMPLE, 8);
    tiff->setField(handle, TIFFTAG_SAMPLESPERPIXEL, samples);
    tiff->setField(handle, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    tiff->setField(handle, TIFFTAG_PHOTOMETRIC, photometric);
    tiff->setField(handle, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    tiff->setField(handle, TIFFTAG_XRESOLUTION, resolutionX);
    tiff->setField(handle, TIFFTAG_YRESOLUTION, resolutionY);
    tiff->setField(handle, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    tiff->setField(handle, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (alpha && colorModel == 1) {
        // The colours are un-premultiplied below: the alpha is unassociated.
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        tiff->setField(handle, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    tiff->setField(handle, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    tiff->setField(handle, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(index), static_cast<uint16_t>(count));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = row(y);
        if (!in)
            return false;
        if (colorModel == 1) {
            // cairo's words B, G, R, A become R, G, B (, A), un-premultiplied.
            uint8_t* out = converted.data();
            for (int32_t x = 0; x < width; ++x, in += 4) {
                const uint32_t a = in[3];
                uint32_t b = in[0], g = in[1], r = in[2];
                if (a != 255) {
                    const uint32_t f = a ? 65280 / a : 0;
                    r = (r * f) >> 8;
                    g = (g * f) >> 8;
                    b = (b * f) >> 8;
                }
                out[0] = static_cast<uint8_t>(r);
                out[1] = static_cast<uint8_t>(g);
                out[2] = static_cast<uint8_t>(b);
                if (alpha)
                    out[3] = static_cast<uint8_t>(a);
                out += samples;
            }
            in = converted.data();
        }
        // libtiff's LZW without a predictor reads the row and leaves it as it is.
        if (tiff->writeScanline(handle, const_cast<uint8_t*>(in), static_cast<uint32_t>(y), 0) != 1)
            return false;
    }
    return tiff->writeDirectory(handle) == 1;
}

bool WriteTIFFPage(TIFF* handle, int32_t width, int32_t height, uint8_t* pixels, int32_t colorModel, double resolutionX,
    double resolutionY, int32_t index, int32_t count, bool alpha)
{
    if (!pixels || width < 1 || height < 1)
        return false;
    const size_t stride = static_cast<size_t>(width) * (colorModel == 0 ? 1 : 4);
    return WriteTIFFPageRows(
        handle, width, height, [&](int32_t y) -> const uint8_t* { return pixels + stride * static_cast<size_t>(y); },
        colorModel, resolutionX, resolutionY, index, count, alpha);
}

// ---- the job ------------------------------------------------------------------------------------------

namespace {

constexpr int32_t kJpegCMYK = 4; // libjpeg's JCS_CMYK
// Pages one object reader lists for the weighing of their images (ConvertPDFPages).
constexpr int64_t kPagesWeighedTogether = 64;

#ifdef VELLUMAX_TEST_HOOKS
std::atomic<int> g_WorkersForTesting{0};
#endif

int PageWorkers(bool useWorkerThreads)
{
    if (!useWorkerThreads)
        return 1;
#ifdef VELLUMAX_TEST_HOOKS
    if (const int forced = g_WorkersForTesting.load(); forced > 0)
        return forced;
#endif
    const unsigned processors = std::thread::hardware_concurrency();
    return processors > 1 ? static_cast<int>(processors - 1) : 1;
}

bool IsCancelled(const XImageConverter* converter)
{
    return converter->progress.isConversionCancelled && converter->progress.isConversionCancelled();
}

// Progress calls come from the workers: one at a time.
std::mutex g_ProgressLock;

void ReportPage(const XImageConverter* converter, int64_t number)
{
    if (!converter->progress.onPage)
        return;
    std::lock_guard guard(g_ProgressLock);
    converter->progress.onPage(static_cast<long>(number));
}

// One line for a failed page, unless the step that failed (a writer) said why already since `reported`; the
// page is counted in `failures` (a cancelled page is not: it passes none).
void PageFailed(XImageConverter* converter, int64_t number, const std::string& reason,
    PdfPageFailures* failures = nullptr, uint64_t reported = UINT64_MAX)
{
    converter->succeeded.store(false);
    if (failures)
        failures->failedPageCount.fetch_add(1);
    if (reported != UINT64_MAX && EngineReportCount() != reported)
        return;
    const std::string line = "page " + std::to_string(number) + " was not converted: " + reason;
    EngineReport(converter->sourceURL, line);
    if (failures)
        failures->Note(line);
}

// A base name that keeps every output inside the chosen folder.
bool IsSafeBaseName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
        name.find('\0') == std::string::npos;
}

// What the images a page lists decode to, at four bytes a pixel (the renderer draws each through a 32-bit
// surface of its size): the image XObjects of its resources and of the forms they list, each image once. Inline
// images are not counted (their data lies in the content, which bounds them). The walk stops once `limit` is
// passed, after the page work budget, and at the nesting limit.
struct PageImageWalk {
    uint64_t bytes = 0;
    uint64_t limit = 0;
    uint64_t budget = 0;
    std::unordered_set<uint64_t> seen; // images and forms by Id(), so each counts once and no cycle is walked
};

void CountPageImages(PageImageWalk& walk, const PdfObject& xobjects, int depth)
{
    for (const std::string& key : xobjects.Keys()) {
        if (walk.bytes > walk.limit || walk.budget == 0)
            return;
        --walk.budget;
        const PdfObject value = xobjects.Get(key);
        if (!value.IsStream())
            continue;
        const uint64_t id = value.Id();
        if (id != 0 && !walk.seen.insert(id).second)
            continue;
        const std::string subtype = value.Get("Subtype").Name();
        if (subtype == "Image") {
            const double width = std::fmax(value.Get("Width").NumberValue(), 0);
            const double height = std::fmax(value.Get("Height").NumberValue(), 0);
            const double bytes = width * height * 4;
            walk.bytes =
                bytes > static_cast<double>(walk.limit) ? walk.limit + 1 : walk.bytes + static_cast<uint64_t>(bytes);
        } else if (subtype == "Form" && depth < XLimits::kMaxNestingDepth) {
            CountPageImages(walk, value.Get("Resources").Get("XObject"), depth + 1);
        }
    }
}

uint64_t PageImageBytes(const PdfFile& file, int64_t page, uint64_t limit)
{
    PageImageWalk walk;
    walk.limit = limit;
    walk.budget = PdfPageWorkLimit();
    const PdfObject pageObject = file.Page(page);
    if (pageObject.IsNone())
        return 0;
    CountPageImages(walk, file.PageResources(pageObject).Get("XObject"), 0);
    return walk.bytes;
}

struct PixelMapRelease {
    void operator()(XPixelMap* map) const
    {
        if (map)
            map->Release();
    }
};
using PixelMapRef = std::unique_ptr<XPixelMap, PixelMapRelease>;

} // namespace

#ifdef VELLUMAX_TEST_HOOKS
void SetPdfPageWorkersForTesting(int workers)
{
    g_WorkersForTesting.store(workers);
}
#endif

bool OpenPDFSource(
    XImageConverter* converter, const std::filesystem::path& url, PdfOpenStatus* status, std::string* why)
{
    std::unique_ptr<PdfRenderDocument> document = PdfRenderDocument::Open(url.string(), status, why);
    if (!document)
        return false;
    converter->pdfDocument = std::move(document);
    converter->sourceURL = url;
    return true;
}

bool UnlockPDF(XImageConverter* converter)
{
    if (!converter->pdfDocument || !converter->password)
        return false;
    return converter->pdfDocument->Unlock(*converter->password);
}

bool OpenPDFSourceOrSay(XImageConverter* converter, const std::filesystem::path& url)
{
    PdfOpenStatus status = PdfOpenStatus::Failed;
    std::string why;
    if (!OpenPDFSource(converter, url, &status, &why)) {
        EngineReport(url, "not a PDF that can be read: " + why);
        return false;
    }
    // A password is asked for only when the document does not open without one.
    if (status == PdfOpenStatus::Locked && !UnlockPDF(converter)) {
        EngineReport(url,
            converter->password ? "the PDF is locked: " + converter->pdfDocument->PasswordRefusal(*converter->password)
                                : "the PDF is locked and no password was given");
        return false;
    }
    return true;
}

bool UnlockPDFRefused(const XImageConverter* converter)
{
    if (!converter->pdfDocument || !converter->pdfDocument->IsLocked())
        return false;
    return !converter->password || !converter->pdfDocument->AcceptsPassword(*converter->password);
}

namespace {

// A page drawn and waiting to be saved.
struct RenderedPage {
    PageSurface surface;
    int32_t width = 0;
    int32_t height = 0;
};

// The first half of a page job: the page drawn into a surface. False when it was not (a failure said so, a
// page of no size was skipped, or the job was cancelled).
bool RenderPDFPage(const PdfPageJob& job, RenderedPage* rendered)
{
    XImageConverter* converter = job.converter;
    // Only cancellation stops a page before it starts: a failed page before it does not.
    if (IsCancelled(converter)) {
        PageFailed(converter, job.outputNumber, "cancelled");
        return false;
    }
    ReportPage(converter, job.outputNumber);
    const PdfRenderDocument& document = *job.document;
    const auto box = document.PageBox(static_cast<int>(job.page));
    if (job.page < 1 || job.page > document.PageCount() || !box) {
        PageFailed(converter, job.outputNumber, "the document has no such page", job.failures);
        return false;
    }
    const PdfPagePixels size = PdfPagePixelSize(box->width, box->height, job.scale, job.resize);
    if (size.result == PdfPageSizeResult::Skip)
        return false;
    if (size.result == PdfPageSizeResult::Fail) {
        PageFailed(converter, job.outputNumber, "the page's bitmap cannot be made at this size", job.failures);
        return false;
    }
    const int w = size.width;
    const int h = size.height;
    const size_t stride = static_cast<size_t>(w) * 4;
    const size_t bytes = stride * static_cast<size_t>(h);
    PageSurface buffer(job.surfaces, bytes);
    if (!buffer.get()) {
        PageFailed(converter, job.outputNumber, "not enough memory for the page's bitmap", job.failures);
        return false;
    }
    std::memset(buffer.get(), 255, bytes);
    if (IsCancelled(converter)) {
        PageFailed(converter, job.outputNumber, "cancelled");
        return false;
    }
    if (!document.RenderPage(static_cast<int>(job.page), size.scale, buffer.get(), w, h, static_cast<int>(stride))) {
        PageFailed(converter, job.outputNumber, "the page could not be rendered", job.failures);
        return false;
    }
    rendered->surface = std::move(buffer);
    rendered->width = w;
    rendered->height = h;
    return true;
}

// The second half: the drawn page converted and written.
bool SaveRenderedPDFPage(const PdfPageJob& job, RenderedPage& rendered)
{
    XImageConverter* converter = job.converter;
    const int w = rendered.width;
    const int h = rendered.height;
    // Counted on the thread that writes the page (EngineReportCount is the calling thread's).
    const uint64_t reported = EngineReportCount();
    const PageSurface& buffer = rendered.surface;
    if (IsCancelled(converter)) {
        PageFailed(converter, job.outputNumber, "cancelled");
        return false;
    }

    const bool cmyk = converter->imageType == 13 || converter->colorModel == 2;
    const bool gray = !cmyk && converter->colorModel == 3;
    const size_t stride = static_cast<size_t>(w) * 4;
    const OutputCommit commit = converter->overwrite ? OutputCommit::Replace : OutputCommit::NoReplace;

    // Gray and CMYK pages are converted a row at a time as the encoder takes them (SurfaceRows), unless the image
    // is kept or handed on whole, or written as PDF, whose writer takes a whole image.
    const bool cmykJPEG = cmyk && converter->imageType == 4;
    const bool multiPage = converter->imageType == 23;
    const bool wholeImage =
        converter->returnImage || converter->keepData || converter->dataCallback || converter->imageType == 8;
    std::optional<SurfaceRows> rows;
    if ((cmyk || gray) && (cmykJPEG || multiPage || !wholeImage)) {
        const std::optional<ImageIOFormat> format = EncoderFormatOf(converter->imageType);
        const SurfaceRowModel model = gray                           ? SurfaceRowModel::Gray
            : cmykJPEG || multiPage || format == ImageIOFormat::TIFF ? SurfaceRowModel::CMYK
                                                                     : SurfaceRowModel::CMYKAsRGB;
        try {
            rows.emplace(buffer.get(), w, h, stride, model);
        } catch (...) {
            PageFailed(converter, job.outputNumber, "not enough memory to convert the page's colours", job.failures);
            return false;
        }
    }

    if (cmykJPEG) {
        // CMYK JPEG: the CMYK encoder (Adobe inversion included), written by the one writer as it codes.
        const auto colourRow = [](const void* context, int32_t y, uint8_t*) {
            return static_cast<const SurfaceRows*>(context)->ColourRow(y);
        };
        const bool written = WriteOutputFileBy(
            job.output,
            [&](int fd) {
                int writeError = 0;
                if (EncodeCMYKJPEGRows(converter, w, h, colourRow, &*rows, kJpegCMYK, 4, fd, &writeError))
                    return 0;
                return writeError != 0 ? writeError : -1;
            },
            converter->fileAttributes, commit);
        if (!written) {
            PageFailed(converter, job.outputNumber, "the JPEG file could not be written", job.failures, reported);
            return false;
        }
        return true;
    }
    if (multiPage) {
        const int32_t model = cmyk ? 2 : gray ? 0 : 1;
        const auto row = [&](int32_t y) -> const uint8_t* {
            return rows ? rows->ColourRow(y) : buffer.get() + stride * static_cast<size_t>(y);
        };
        const bool written = job.tiff &&
            WriteTIFFPageRows(job.tiff->Handle(), w, h, row, model, converter->resolutionX, converter->resolutionY,
                static_cast<int32_t>(job.index), static_cast<int32_t>(job.count), false);
        if (!written) {
            PageFailed(converter, job.outputNumber,
                "the TIFF page could not be written" +
                    (job.tiff && !job.tiff->lastError.empty() ? ": " + job.tiff->lastError : std::string()),
                job.failures);
            return false;
        }
        ++job.tiff->pages;
        return true;
    }
    if (rows) {
        // Encoded into the file from the converted rows, as SaveImageToFile encodes a map of them.
        const ImageIOBuffer encoderRows = rows->Buffer();
        const bool written = WriteOutputFileBy(
            job.output,
            [&](int fd) {
                int writeError = 0;
                if (EncodeImageRows(converter, encoderRows, fd, &writeError))
                    return 0;
                return writeError != 0 ? writeError : -1;
            },
            converter->fileAttributes, converter->commitNoReplace ? OutputCommit::NoReplace : OutputCommit::Replace,
            converter->sourceURL);
        if (!written) {
            PageFailed(converter, job.outputNumber, "the image file could not be written", job.failures, reported);
            return false;
        }
        return true;
    }

    // The rendered page as a blue-first map over the buffer (no copy); a gray or CMYK image kept or handed on as
    // a whole (or written as PDF) converts from it into a map of its own.
    const XIRect bounds{0, 0, w, h};
    PixelMapRef rgb(XPixelMap::Create(GetDeviceBGR(), &bounds, buffer.get()));
    if (!rgb) {
        PageFailed(converter, job.outputNumber, "the page's bitmap cannot be made at this size", job.failures);
        return false;
    }
    rgb->premultiplied = 1;
    rgb->xResolution = converter->resolutionX;
    rgb->yResolution = converter->resolutionY;
    PixelMapRef page;
    try {
        if (cmyk || gray) {
            page.reset(XPixelMap::Create(cmyk ? GetDeviceCMYK() : GetDeviceGray(), &bounds, nullptr));
            if (!page)
                throw std::bad_alloc();
            XPixelMap::ConvertPixelMap(rgb.get(), page.get());
            page->xResolution = converter->resolutionX;
            page->yResolution = converter->resolutionY;
        }
    } catch (...) {
        PageFailed(converter, job.outputNumber, "not enough memory to convert the page's colours", job.failures);
        return false;
    }
    XPixelMap* map = page ? page.get() : rgb.get();
    EngineImageInfo info;
    info.pixelWidth = w;
    info.pixelHeight = h;
    info.xDPI = converter->resolutionX;
    info.yDPI = converter->resolutionY;
    info.model = cmyk ? EngineColorModel::CMYK : (gray ? EngineColorModel::Gray : EngineColorModel::RGB);
    info.hasAlpha = false;
    info.premultiplied = !cmyk && !gray;
    map->Keep();
    std::shared_ptr<const EngineImage> image = EngineImage::FromPixelMap(map, std::move(info));
    if (IsCancelled(converter)) {
        PageFailed(converter, job.outputNumber, "cancelled");
        return false;
    }
    if (!image || !SaveImageToFile(converter, image, job.output)) {
        PageFailed(converter, job.outputNumber, "the image file could not be written", job.failures, reported);
        return false;
    }
    return true;
}

} // namespace

bool ConvertPDFPage(const PdfPageJob& job)
{
    RenderedPage rendered;
    return RenderPDFPage(job, &rendered) && SaveRenderedPDFPage(job, rendered);
}

void PdfPageFailures::Note(const std::string& line)
{
    std::lock_guard guard(lock);
    if (reason.empty())
        reason = line;
}

bool ConvertPDFPages(
    XImageConverter* converter, bool resize, const ImageResizeOptions& resizeOptions, PdfPageFailures* failures)
{
    const std::shared_ptr<PdfRenderDocument> document = converter->pdfDocument;
    if (!document || document->IsLocked())
        return false;
    std::optional<PdfPageResize> resizeTarget;
    if (resize)
        resizeTarget = ConvertPDFResizeUnits({resizeOptions.width, resizeOptions.height, resizeOptions.unit});

    const int64_t n = document->PageCount();
    if (n < 1) {
        // Nothing to convert is no success: poppler found no page (a damaged page tree, for one).
        EngineReport(converter->sourceURL, "the PDF has no pages that can be read");
        converter->succeeded.store(false);
        return false;
    }
    const int digits = static_cast<int>(std::to_string(n).size());
    const PdfPageRange range =
        ResolvePDFPageRange(converter->pageRangeKind, converter->startPage, &converter->endPage, n);
    const double scale = PdfPageScale(&converter->resolutionX, &converter->resolutionY);

    std::string base = converter->baseName ? *converter->baseName : converter->sourceURL.stem().string();
    if (!IsSafeBaseName(base)) {
        EngineReport(converter->sourceURL, "the output name \"" + base + "\" is not a file name");
        converter->succeeded.store(false);
        return false;
    }
    if (range.first == range.last && converter->imageType == 23)
        converter->imageType = 10;
    std::error_code error;
    if (!std::filesystem::is_directory(converter->destinationURL, error)) {
        EngineReport(converter->destinationURL,
            std::filesystem::exists(converter->destinationURL, error) ? "the output folder is not a folder"
                                                                      : "the output folder does not exist");
        converter->succeeded.store(false);
        return false;
    }
    if (!CanEncodeImageFormat(converter->imageType == 23 ? 10 : converter->imageType)) {
        converter->succeeded.store(false);
        if (failures)
            failures->Note("the image format cannot be written");
        return false;
    }
    // A name the loop chose as free must not be replaced by the page job that writes it later.
    converter->commitNoReplace = converter->overwrite ? 0 : 1;
    const std::string extension = ExtensionForImageFormat(converter->imageType);
    const int64_t count = range.last - range.first + 1;
    const bool multiPage = converter->imageType == 23;
    const int workers = (multiPage || count < 2) ? 1 : PageWorkers(converter->useWorkerThreads);

    const auto outputName = [&](int64_t number) {
        if (n >= 2 && !multiPage) {
            char digitsText[32];
            std::snprintf(digitsText, sizeof digitsText, "%0*lld", digits, static_cast<long long>(number));
            return base + "-" + digitsText;
        }
        return base;
    };
    const auto outputPath = [&](const std::string& name) {
        if (converter->overwrite)
            return converter->destinationURL / (extension.empty() ? name : name + "." + extension);
        return GetUniqueFileURL(converter->destinationURL, name, extension, false);
    };

    // Page surfaces kept from one page for the next, at most one for each page that can be on the way at once.
    PlatformKeptBlocks surfaces(static_cast<size_t>(workers), SIZE_MAX);

    // Each page's images are weighed before it is rendered, by the object reader, which keeps what it reads (the
    // object streams of every object it resolved): a reader weighs the pages of one stretch of the range
    // (kPagesWeighedTogether) at once and is let go, and the heap it used handed back, before those pages are
    // drawn, so that its memory and the drawing's do not add up. The kept page surfaces go before a later stretch
    // is weighed, for the same reason. A document the object reader cannot open is left to the renderer alone.
    const uint64_t imageLimit = PdfPageImageByteLimit();
    std::vector<bool> overLimit; // the pages of the stretch weighed last, from stretchFirst
    int64_t stretchFirst = 0;
    bool imagesUnreadable = false;
    const auto imagesOverLimit = [&](int64_t p) {
        if (imagesUnreadable)
            return false;
        if (overLimit.empty() || p >= stretchFirst + static_cast<int64_t>(overLimit.size())) {
            overLimit.clear();
            surfaces.ReleaseAll();
            stretchFirst = p;
            const int64_t last = std::min(range.last, p + kPagesWeighedTogether - 1);
            {
                PdfOpenStatus imagesStatus{};
                const std::unique_ptr<PdfFile> images = PdfFile::OpenPages(converter->sourceURL.string(),
                    converter->password ? *converter->password : "", p, last, &imagesStatus);
                imagesUnreadable = !images;
                if (!images)
                    return false;
                overLimit.reserve(static_cast<size_t>(last - p + 1));
                for (int64_t q = p; q <= last; ++q)
                    overLimit.push_back(PageImageBytes(*images, q, imageLimit) > imageLimit);
            }
            PlatformTrimHeap();
        }
        return static_cast<bool>(overLimit[static_cast<size_t>(p - stretchFirst)]);
    };

    // The multi-page TIFF: one file for the whole range, opened before the first page.
    std::unique_ptr<PlatformOutputFile> tiffFile;
    std::unique_ptr<PdfPagesTiff> tiff;

    // Workers: this thread draws the pages, in order, with the one document; the other workers convert and write
    // the drawn pages. At most `workers` - 1 pages are on the way at once (one being drawn, the others waiting
    // for or in a writer; two with a single writer, so that drawing and writing overlap): the workers add at most
    // a page surface each, which leaves room for each writer's own encoder state, and no copy of the document.
    struct DrawnPage {
        PdfPageJob job;
        RenderedPage page;
    };
    std::mutex queueLock;
    std::condition_variable queueReady; // a drawn page waits, or the loop is over
    std::condition_variable pageDone; // a page on the way is finished
    std::deque<DrawnPage> queue;
    const int pagesOnTheWay = std::max(2, workers - 1);
    int onTheWay = 0;
    bool closed = false;
    std::vector<std::jthread> threads;
    const auto finished = [&] {
        {
            std::lock_guard lock(queueLock);
            --onTheWay;
        }
        pageDone.notify_one();
    };
    if (workers > 1) {
        for (int i = 1; i < workers; ++i) {
            threads.emplace_back([&, lines = EngineReportScope::Current()] {
                EngineReportScope report(lines);
                for (;;) {
                    DrawnPage drawn;
                    {
                        std::unique_lock lock(queueLock);
                        queueReady.wait(lock, [&] { return closed || !queue.empty(); });
                        if (queue.empty())
                            return;
                        drawn = std::move(queue.front());
                        queue.pop_front();
                    }
                    SaveRenderedPDFPage(drawn.job, drawn.page);
                    drawn.page.surface = PageSurface(); // back to the kept surfaces before the page counts as done
                    finished();
                }
            });
        }
    }

    for (int64_t p = range.first; p <= range.last; ++p) {
        if (IsCancelled(converter))
            break;
        PdfPageJob job;
        job.converter = converter;
        job.document = document.get();
        job.page = p;
        job.outputNumber = converter->numberFromStartPage ? p + converter->startPage - 1 : p;
        job.resize = resizeTarget ? &*resizeTarget : nullptr;
        job.index = p - range.first;
        job.count = count;
        job.scale = scale;
        job.failures = failures;
        job.surfaces = &surfaces;
        if (imagesOverLimit(p)) {
            const std::string reason =
                "its images would decode to more than " + std::to_string(imageLimit >> 20) + " MiB";
            PageFailed(converter, job.outputNumber, reason, failures);
            continue;
        }
        if (multiPage) {
            if (!tiffFile) {
                tiffFile = std::make_unique<PlatformOutputFile>(
                    outputPath(outputName(job.outputNumber)), converter->fileAttributes);
                if (tiffFile->IsOpen())
                    tiff = PdfPagesTiff::Open(tiffFile->Fd());
                if (!tiff) {
                    EngineReport(tiffFile->Destination(),
                        "cannot be written: " +
                            (tiffFile->IsOpen() ? std::string("libtiff cannot open it") : tiffFile->ErrorText()));
                    converter->succeeded.store(false);
                    break;
                }
            }
            job.tiff = tiff.get();
            job.output = tiffFile->Destination();
        } else {
            job.output = outputPath(outputName(job.outputNumber));
        }
        if (threads.empty()) {
            ConvertPDFPage(job);
            continue;
        }
        {
            std::unique_lock lock(queueLock);
            pageDone.wait(lock, [&] { return onTheWay < pagesOnTheWay; });
            ++onTheWay;
        }
        DrawnPage drawn{std::move(job), RenderedPage()};
        if (!RenderPDFPage(drawn.job, &drawn.page)) {
            drawn.page.surface = PageSurface();
            finished();
            continue;
        }
        {
            std::lock_guard lock(queueLock);
            queue.push_back(std::move(drawn));
        }
        queueReady.notify_one();
    }
    {
        std::lock_guard lock(queueLock);
        closed = true;
    }
    queueReady.notify_all();
    threads.clear(); // joins: no page job outlives the call

    if (tiff) {
        const bool wrote = tiff->pages > 0;
        const bool hadErrors = tiff->errors > 0;
        const bool closedWell = tiff->Close();
        if (!closedWell) {
            // A page that failed said why; a failed flush says it here.
            if (!hadErrors || converter->succeeded.load())
                EngineReport(tiffFile->Destination(),
                    "cannot be written: " +
                        (tiff->lastError.empty() ? std::string("libtiff failed") : tiff->lastError));
            converter->succeeded.store(false);
        } else if (wrote &&
            !tiffFile->Commit(converter->overwrite ? PlatformOutputFile::Replace : PlatformOutputFile::NoReplace)) {
            EngineReport(tiffFile->Destination(), "cannot be written: " + tiffFile->ErrorText());
            converter->succeeded.store(false);
        }
    }
    return converter->succeeded.load();
}

namespace {

bool RunPDFToImage(ImageConversion* conversion, const std::optional<std::pair<double, double>>& resolutions)
{
    if (!conversion)
        return false;
    conversion->failedPageCount = 0;
    conversion->failureReason.clear();
    EngineReportScope report(&conversion->messages);
    PlatformInputFiles inputs({conversion->sourceURL});
    // The reason handed back: the first line this run printed, without the file it names.
    auto reasonOf = [&] {
        if (conversion->messages.empty())
            return std::string("failed");
        const std::string& line = conversion->messages.front();
        const size_t named = line.size() > 1 && line[0] == '"' ? line.find("\": ") : std::string::npos;
        return named == std::string::npos ? line : line.substr(named + 3);
    };
    if (conversion->sourceURL.empty() || conversion->destinationURL.empty()) {
        conversion->failureReason = "no source or no destination was given";
        return false;
    }
    try {
        XImageConverter converter;
        converter.SetPassword(conversion->options.password);
        if (!OpenPDFSourceOrSay(&converter, conversion->sourceURL)) {
            conversion->failureReason = reasonOf();
            return false;
        }
        converter.SetBaseName(conversion->baseName, conversion->numberFromStartPage, conversion->overwrite);
        converter.SetPageRange(
            conversion->options.startPage, conversion->options.endPage, conversion->options.pageRangeKind);
        converter.SetProgress(conversion->progress);
        converter.SetQuality(conversion->options.quality, conversion->options.imageType, conversion->destinationURL);
        converter.SetResolution(static_cast<double>(conversion->options.resolution));
        converter.SetColorModel(conversion->options.option);
        converter.SetUseWorkerThreads(conversion->useWorkerThreads);
        converter.fileAttributes = conversion->fileAttributes;
        if (resolutions) {
            converter.resolutionX = resolutions->first;
            converter.resolutionY = resolutions->second;
        }
        PdfPageFailures failures;
        const bool ok = ConvertPDFPages(&converter, conversion->resize != 0, conversion->resizeOptions, &failures);
        conversion->failedPageCount = failures.failedPageCount.load();
        if (!ok)
            conversion->failureReason = failures.reason.empty() ? reasonOf() : failures.reason;
        return ok;
    } catch (const std::bad_alloc&) {
        EngineReport(conversion->sourceURL, "not enough memory to convert the document");
        conversion->failureReason = "out of memory"; // short enough to need no allocation
        return false;
    } catch (const XError& error) {
        EngineReport(conversion->sourceURL, EngineErrorText(error.code));
        conversion->failureReason = EngineErrorText(error.code);
        return false;
    }
}

} // namespace

bool ConvertPDFToImage(ImageConversion* conversion)
{
    return RunPDFToImage(conversion, std::nullopt);
}

bool ConvertPDFToImageAt(ImageConversion* conversion, double resolutionX, double resolutionY)
{
    return RunPDFToImage(conversion, std::make_pair(resolutionX, resolutionY));
}

// ---- the AppKit road ----------------------------------------------------------------------------------

bool OpenPDFImageRep(XImageConverter* converter, const std::filesystem::path& url)
{
    if (!converter)
        return false;
    const int fd = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    std::vector<uint8_t> bytes;
    bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<uint64_t>(info.st_size) <= XLimits::kMaxPartSize;
    if (read) {
        try {
            bytes.resize(static_cast<size_t>(info.st_size));
        } catch (const std::bad_alloc&) {
            read = false;
        }
    }
    if (read)
        read = PlatformReadAll(fd, bytes.data(), bytes.size()) == PlatformIOResult::kDone;
    ::close(fd);
    if (!read || bytes.empty())
        return false;
    converter->pdfImageRep = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    converter->sourceURL = url;
    return true;
}

bool ConvertPDFImageRepPages(XImageConverter* converter)
{
    if (!converter || !converter->pdfImageRep || converter->pdfImageRep->empty())
        return false;
    PdfOpenStatus status;
    std::unique_ptr<PdfRenderDocument> document =
        PdfRenderDocument::OpenData(converter->pdfImageRep->data(), converter->pdfImageRep->size(), &status);
    if (!document)
        return false;
    if (document->IsLocked() && !(converter->password && document->Unlock(*converter->password)))
        return false;
    const int count = document->PageCount();
    if (count < 1)
        return false;
    const std::filesystem::path folder = converter->destinationURL;
    const std::string base = converter->sourceURL.stem().string();
    const std::string extension = ExtensionForImageFormat(converter->imageType);
    // The page image replaces the converter's source only for its save.
    const std::filesystem::path savedDestination = converter->destinationURL;
    const std::shared_ptr<const EngineImage> savedImage = converter->image;
    const std::shared_ptr<const EngineImage> savedBitmap = converter->bitmap;
    std::vector<std::shared_ptr<const EngineImage>> savedRepresentations = std::move(converter->representations);
    bool result = false;
    try {
        for (int b = 0; b < count; ++b) {
            char number[16];
            std::snprintf(number, sizeof number, "%03d", b + 1);
            const std::string name = base + "-" + number + (extension.empty() ? "" : "." + extension);
            result = false;
            const auto box = document->PageBox(b + 1);
            const PdfPagePixels size = box ? PdfPagePixelSize(box->width, box->height, 2, nullptr) : PdfPagePixels{};
            if (size.result != PdfPageSizeResult::Render) {
                std::fprintf(
                    stderr, "page %d was not converted: the page's bitmap cannot be made at this size\n", b + 1);
                continue;
            }
            const XIRect bounds{0, 0, size.width, size.height};
            PixelMapRef map(XPixelMap::Create(GetDeviceBGR(), &bounds, nullptr));
            if (!map || !map->samples) {
                std::fprintf(stderr, "page %d was not converted: not enough memory for the page's bitmap\n", b + 1);
                continue;
            }
            const size_t stride = static_cast<size_t>(size.width) * 4;
            std::memset(map->samples, 255, stride * static_cast<size_t>(size.height));
            if (!document->RenderPage(
                    b + 1, size.scale, map->samples, size.width, size.height, static_cast<int>(stride))) {
                std::fprintf(stderr, "page %d was not converted: the page could not be rendered\n", b + 1);
                continue;
            }
            map->premultiplied = 1;
            EngineImageInfo info;
            info.pixelWidth = size.width;
            info.pixelHeight = size.height;
            info.model = EngineColorModel::RGB;
            info.premultiplied = true;
            std::shared_ptr<const EngineImage> image = EngineImage::FromPixelMap(map.release(), std::move(info));
            converter->image = image;
            converter->bitmap = nullptr;
            converter->representations = {image};
            converter->destinationURL = folder / name;
            result = SaveImageFile(converter);
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "not enough memory to convert %s\n", converter->sourceURL.c_str());
        result = false;
    }
    converter->destinationURL = savedDestination;
    converter->image = savedImage;
    converter->bitmap = savedBitmap;
    converter->representations = std::move(savedRepresentations);
    return result;
}
