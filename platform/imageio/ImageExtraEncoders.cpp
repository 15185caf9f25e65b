/*
 * Encodes straight RGB or RGBA samples as GIF, WebP or PDF, loading giflib, libwebp and cairo only
 * when a call needs them. The GIF encoder quantizes to a palette of at most 256 colours, keeping
 * one for transparency, and writes through giflib into the result's byte vector. The WebP encoder
 * imports the samples into a picture and copies out what libwebp's memory writer collected.
 * ImageIOPDFWriter draws pages onto one cairo PDF stream surface that appends to its own byte
 * vector: AddPage may be called repeatedly, then Finish hands over the document, after which no
 * page is accepted. ImageIOEncodePDF wraps a one-page writer.
 */
#include "imageio/ImageMemoryEncoders.h"

#include "imageio/GIFLibrary.h"
#include "imageio/WebPLibrary.h"

#include "PlatformCairoCalls.h"
#include "PlatformPdfSurface.h"

#include <cmath>
#include <cstring>
#include <gif_lib.h>
#include <memory>
#include <new>
#include <webp/encode.h>

namespace {

ImageIOResult Failure(std::string message)
{
    ImageIOResult result;
    result.message = std::move(message);
    return result;
}

// RGB or RGBA samples only (the callers convert gray and CMYK first).
std::string CheckRGB(const ImageIOSamples& s)
{
    if (s.samples == nullptr || s.width <= 0 || s.height <= 0)
        return "the image has no pixels";
    if (s.gray || s.cmyk || (s.channels != 3 && s.channels != 4))
        return "the encoder takes RGB or RGBA samples";
    // Rejects row callbacks, BGR order and a pixel size differing from the channel count, so each
    // encoder here can step through s.samples at channels bytes a pixel and stride bytes a row.
    if (s.rowAt != nullptr || s.bgr || (s.pixelBytes != 0 && s.pixelBytes != s.channels))
        return "the encoder takes plain samples";
    if (s.stride < uint64_t(s.width) * uint64_t(s.channels))
        return "the row stride is shorter than a row";
    return {};
}

int GifWrite(GifFileType* gif, const GifByteType* data, int length)
{
    // UserData is the result's byte vector, handed to egifOpen in ImageIOEncodeGIF.
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        // Returning 0 instead of length makes giflib see a failed write rather than letting a C++
        // exception cross its C code.
        return 0;
    }
    return length;
}

struct GifWriter {
    GifFileType* gif = nullptr;
    // Closes a file left open by an early return; the normal path takes the handle out first, so
    // the file is closed only once.
    ~GifWriter()
    {
        if (gif != nullptr) {
            int error = 0;
            LoadGIFLibrary()->egifCloseFile(gif, &error); // a file was opened: the library is there
        }
    }
};

bool HasResolution(const ImageIOSamples& s)
{
    // A resolution counts only when both values are finite and positive; AddPage falls back to 72
    // dpi otherwise.
    return std::isfinite(s.xDPI) && std::isfinite(s.yDPI) && s.xDPI > 0 && s.yDPI > 0;
}

cairo_status_t AppendPDF(void* closure, const unsigned char* data, unsigned int length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        // As in GifWrite, an allocation failure becomes a cairo status instead of an exception
        // passing through cairo.
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

ImageIOResult ImageIOEncodeGIF(const ImageIOSamples& s)
{
    std::string problem = CheckRGB(s);
    if (!problem.empty())
        return Failure(problem);
    if (s.width > 65535 || s.height > 65535)
        return Failure("GIF images are at most 65535 pixels wide and high");
    const GIFLibrary* const giflib = LoadGIFLibrary();
    if (giflib == nullptr)
        return Failure("GIF images cannot be written: giflib not found");
    // Four planes of width x height bytes: red, green and blue feed the quantizer, and indexes
    // receives its output.
    const size_t pixels = size_t(s.width) * size_t(s.height);
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indexes(pixels);
    bool transparent = false;
    for (int32_t y = 0; y < s.height; ++y) {
        const uint8_t* row = s.samples + size_t(y) * s.stride;
        for (int32_t x = 0; x < s.width; ++x) {
            const size_t i = size_t(y) * size_t(s.width) + size_t(x);
            red[i] = row[x * s.channels];
            green[i] = row[x * s.channels + 1];
            blue[i] = row[x * s.channels + 2];
            // A pixel with alpha below 128 is taken as fully transparent; GIF stores only on or
            // off, so alpha is otherwise dropped.
            if (s.channels == 4 && row[x * 4 + 3] < 128)
                transparent = true;
        }
    }
    // One index is kept for transparency when some pixel needs it.
    int colours = transparent ? 255 : 256;
    std::vector<GifColorType> palette(256);
    // colours is passed by pointer and read back after the call as the number of palette entries
    // the quantizer used.
    if (giflib->quantizeBuffer(static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), &colours, red.data(),
            green.data(), blue.data(), indexes.data(), palette.data()) != GIF_OK)
        return Failure("GIF: the colours could not be reduced");
    int transparentIndex = -1;
    if (transparent) {
        // The transparent colour takes the index right after the quantized ones; with at most 255
        // requested it is at most 255, inside the 256-entry palette.
        transparentIndex = colours;
        palette[static_cast<size_t>(colours)] = GifColorType{0, 0, 0};
        ++colours;
        for (int32_t y = 0; y < s.height; ++y) {
            const uint8_t* row = s.samples + size_t(y) * s.stride;
            for (int32_t x = 0; x < s.width; ++x)
                if (row[x * 4 + 3] < 128)
                    indexes[size_t(y) * size_t(s.width) + size_t(x)] = static_cast<GifByteType>(transparentIndex);
        }
    }
    // The smallest bit depth whose 1 << bits holds colours, at least 1: 256 colours give 8, 5 give
    // 3, 2 give 1.
    int bits = 1;
    while ((1 << bits) < colours)
        ++bits;
    ImageIOResult result;
    int error = 0;
    GifWriter writer;
    writer.gif = giflib->egifOpen(&result.bytes, GifWrite, &error);
    if (writer.gif == nullptr)
        return Failure("GIF: the encoder could not be created");
    ColorMapObject* map = giflib->makeMapObject(1 << bits, palette.data());
    // On this early return the writer's destructor closes the opened file.
    if (map == nullptr)
        return Failure("GIF: out of memory");
    // Marks the file GIF89a, the version that holds the graphic control extension written below.
    giflib->egifSetGifVersion(writer.gif, true);
    bool ok = giflib->egifPutScreenDesc(writer.gif, s.width, s.height, bits, 0, map) == GIF_OK;
    // GIF89a ties a graphic control extension to the image that follows it, so the transparent
    // index is written before the image descriptor.
    if (ok && transparentIndex >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = transparentIndex;
        GifByteType extension[4];
        const size_t length = giflib->egifGCBToExtension(&gcb, extension);
        ok =
            giflib->egifPutExtension(writer.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK;
    }
    // Once ok turns false no further records are written, but the close below still runs.
    ok = ok && giflib->egifPutImageDesc(writer.gif, 0, 0, s.width, s.height, false, nullptr) == GIF_OK;
    for (int32_t y = 0; ok && y < s.height; ++y)
        ok = giflib->egifPutLine(writer.gif, indexes.data() + size_t(y) * size_t(s.width), s.width) == GIF_OK;
    giflib->freeMapObject(map);
    GifFileType* gif = writer.gif;
    writer.gif = nullptr;
    // The close is evaluated before ok so it runs even after a failure; writer.gif was cleared
    // first so the destructor does not close the file again.
    ok = giflib->egifCloseFile(gif, &error) == GIF_OK && ok;
    if (!ok)
        return Failure("GIF: the encoder failed");
    return result;
}

ImageIOResult ImageIOEncodeWebP(const ImageIOSamples& s, double quality)
{
    std::string problem = CheckRGB(s);
    if (!problem.empty())
        return Failure(problem);
    if (s.width > WEBP_MAX_DIMENSION || s.height > WEBP_MAX_DIMENSION)
        return Failure("WebP images are at most 16383 pixels wide and high");
    const WebPLibrary* const webp = LoadWebPLibrary();
    if (webp == nullptr)
        return Failure("WebP images cannot be written: libwebp not found");
    WebPConfig config;
    WebPPicture picture;
    if (!webp->ConfigPreset(&config, WEBP_PRESET_DEFAULT, 75) || !webp->PictureInit(&picture))
        return Failure("WebP: the encoder could not be created");
    // Non-finite quality falls back to 0.8; 1.0 or above switches to lossless, otherwise 0.9, for
    // example, sets quality and alpha quality to 90.
    const double q = std::isfinite(quality) ? quality : 0.8;
    if (q >= 1.0) {
        config.lossless = 1;
        config.alpha_compression = 1;
    } else {
        config.quality = static_cast<float>(q * 100);
        config.alpha_quality = static_cast<int>(q * 100);
    }
    picture.use_argb = 1;
    picture.width = s.width;
    picture.height = s.height;
    const int stride = static_cast<int>(s.stride);
    const bool imported = s.channels == 4 ? webp->pictureImportRGBA(&picture, s.samples, stride)
                                          : webp->pictureImportRGB(&picture, s.samples, stride);
    if (!imported) {
        // The picture is freed on failure as well, since the import may have allocated inside it.
        webp->pictureFree(&picture);
        return Failure("WebP: out of memory");
    }
    WebPMemoryWriter writer;
    webp->memoryWriterInit(&writer);
    picture.writer = webp->memoryWrite;
    picture.custom_ptr = &writer;
    // libwebp streams its output through memoryWrite into writer; the picture is freed right
    // after, and the writer's buffer is copied out and cleared on every path.
    const bool ok = webp->encode(&config, &picture) != 0;
    webp->pictureFree(&picture);
    ImageIOResult result;
    if (ok) {
        try {
            result.bytes.assign(writer.mem, writer.mem + writer.size);
        } catch (const std::bad_alloc&) {
            result.message = "out of memory";
        }
    } else {
        result.message = "WebP: the encoder failed";
    }
    webp->memoryWriterClear(&writer);
    return result;
}

// cairo through PlatformCairoCalls.h: a program that writes no PDF page never loads it.
struct ImageIOPDFWriter::State {
    // Kept so the destructor and Finish can call cairo without looking it up again.
    const PlatformCairoCalls* cairo = nullptr;
    std::vector<uint8_t> bytes;
    cairo_surface_t* surface = nullptr;
    // Set when a page fails to draw and by Finish; from then on AddPage refuses pages and Finish
    // reports failure.
    bool failed = false;
};

ImageIOPDFWriter::ImageIOPDFWriter() = default;

ImageIOPDFWriter::~ImageIOPDFWriter()
{
    // State exists only once an AddPage got past its checks, and a surface only once a page was
    // started.
    if (m_State != nullptr) {
        if (m_State->surface != nullptr)
            m_State->cairo->surfaceDestroy(m_State->surface);
        delete m_State;
    }
}

bool ImageIOPDFWriter::AddPage(const ImageIOSamples& s)
{
    if (!CheckRGB(s).empty())
        return false;
    // Example: 300 pixels at 150 dpi give a page 300 / 150 x 72 = 144 points wide; without a
    // usable resolution each pixel is one point.
    const double xDPI = HasResolution(s) ? s.xDPI : 72.0;
    const double yDPI = HasResolution(s) ? s.yDPI : 72.0;
    const double pageWidth = s.width / xDPI * 72.0;
    const double pageHeight = s.height / yDPI * 72.0;
    // Written in negated form so NaN sizes are refused too; each side must be under 144000 points.
    if (!(pageWidth > 0 && pageWidth < 14400 * 10 && pageHeight > 0 && pageHeight < 14400 * 10))
        return false;
    const PlatformCairoCalls* cairo = PlatformCairo();
    if (cairo == nullptr)
        return false;
    try {
        // State is created on the first page, so a writer that adds none allocates nothing.
        if (m_State == nullptr)
            m_State = new State;
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_State->cairo = cairo;
    if (m_State->failed)
        return false;
    // The image as cairo's premultiplied ARGB32.
    cairo_surface_t* image = cairo->imageSurfaceCreate(CAIRO_FORMAT_ARGB32, s.width, s.height);
    if (cairo->surfaceStatus(image) != CAIRO_STATUS_SUCCESS) {
        cairo->surfaceDestroy(image);
        return false;
    }
    // The pixels are written directly, so the surface is flushed before and marked dirty after, as
    // cairo requires for direct access.
    cairo->surfaceFlush(image);
    uint8_t* data = cairo->imageSurfaceGetData(image);
    const int imageStride = cairo->imageSurfaceGetStride(image);
    for (int32_t y = 0; y < s.height; ++y) {
        const uint8_t* in = s.samples + size_t(y) * s.stride;
        auto* out = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(imageStride));
        for (int32_t x = 0; x < s.width; ++x, in += s.channels) {
            const uint32_t a = s.channels == 4 ? in[3] : 255;
            // Premultiplies with rounding: c 200 under alpha 128 gives (25600 + 127) / 255 = 100.
            auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
            // One native-endian 32-bit word per pixel in cairo's ARGB32 order: alpha in the top
            // byte, then red, green, blue.
            out[x] = a << 24 | pm(in[0]) << 16 | pm(in[1]) << 8 | pm(in[2]);
        }
    }
    cairo->surfaceMarkDirty(image);
    if (m_State->surface == nullptr) {
        // The first page creates the surface at its own size; later pages resize the same surface
        // before drawing, so each page keeps its size.
        m_State->surface = PlatformCreatePdfStreamSurface(AppendPDF, &m_State->bytes, pageWidth, pageHeight);
    } else {
        cairo->pdfSurfaceSetSize(m_State->surface, pageWidth, pageHeight);
    }
    cairo_t* cr = cairo->create(m_State->surface);
    cairo->scale(cr, pageWidth / s.width, pageHeight / s.height);
    cairo->setSourceSurface(cr, image, 0, 0);
    // Scaled from pixels to page points with nearest filtering, so pixels stay sharp instead of
    // being interpolated.
    cairo->patternSetFilter(cairo->getSource(cr), CAIRO_FILTER_NEAREST);
    cairo->paint(cr);
    cairo->showPage(cr);
    // The status is read before the context is destroyed; a failure marks the writer failed, so
    // neither later pages nor Finish succeed.
    const bool ok = cairo->status(cr) == CAIRO_STATUS_SUCCESS;
    cairo->destroy(cr);
    cairo->surfaceDestroy(image);
    if (!ok) {
        m_State->failed = true;
        return false;
    }
    ++m_Pages;
    return true;
}

ImageIOResult ImageIOPDFWriter::Finish()
{
    if (m_State == nullptr || m_State->surface == nullptr || m_Pages == 0)
        return Failure("PDF: no page");
    const PlatformCairoCalls& cairo = *m_State->cairo;
    // Finishing flushes the rest of the document into bytes through AppendPDF, and the surface
    // status is checked afterwards.
    cairo.surfaceFinish(m_State->surface);
    const bool ok = cairo.surfaceStatus(m_State->surface) == CAIRO_STATUS_SUCCESS && !m_State->failed;
    cairo.surfaceDestroy(m_State->surface);
    m_State->surface = nullptr;
    // Marked failed so later AddPage calls are refused; with the surface cleared the destructor
    // skips it and a second Finish reports no page.
    m_State->failed = true;
    if (!ok)
        return Failure("PDF: the document could not be written");
    ImageIOResult result;
    result.bytes = std::move(m_State->bytes);
    return result;
}

ImageIOResult ImageIOEncodePDF(const ImageIOSamples& samples)
{
    try {
        // The writer lives only for this call; its destructor releases the cairo surface whichever
        // way the function returns.
        ImageIOPDFWriter writer;
        if (!writer.AddPage(samples))
            return Failure("PDF: the page could not be drawn");
        return writer.Finish();
    } catch (const std::bad_alloc&) {
        return Failure("out of memory");
    }
}
