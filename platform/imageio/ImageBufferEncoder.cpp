/*
 * Turns a caller's pixel buffer into the sample form each encoder expects and hands it to that
 * encoder. Encode checks the format, layout, stride and the format's size limits, then works out
 * how many colour channels and whether alpha survive. Streaming encoders (JPEG, PNG, TIFF, BMP)
 * get rows as they lie, straightened, or converted on demand through the RowSource callbacks; the
 * others get the whole image converted into one block. Bytes an in-memory encoder returns are
 * written to the output descriptor when one is set. ImageIOAddPDFPage reuses the same row
 * conversion to give a PDF writer RGBA pages.
 */
#include "imageio/ImageBufferEncoder.h"

#include "PlatformIO.h"
#include "imageio/ImageIOPixels.h"
#include "imageio/ImageMemoryEncoders.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Formats that can keep an alpha channel; JPEG and BMP are absent, so their output never carries
// one.
bool StoresAlpha(ImageIOFormat format)
{
    return format == ImageIOFormat::PNG || format == ImageIOFormat::JPEG2000 || format == ImageIOFormat::TIFF ||
        format == ImageIOFormat::GIF || format == ImageIOFormat::WebP || format == ImageIOFormat::PDF;
}

// Formats that store gray samples as they are.
bool StoresGray(ImageIOFormat format)
{
    return format == ImageIOFormat::JPEG || format == ImageIOFormat::PNG || format == ImageIOFormat::TIFF;
}

// An enum class can still hold any int32_t cast into it, so the value is checked against the named
// formats before anything else.
bool KnownFormat(ImageIOFormat format)
{
    switch (format) {
    case ImageIOFormat::JPEG:
    case ImageIOFormat::JPEG2000:
    case ImageIOFormat::PNG:
    case ImageIOFormat::BMP:
    case ImageIOFormat::TIFF:
    case ImageIOFormat::GIF:
    case ImageIOFormat::WebP:
    case ImageIOFormat::PDF: return true;
    }
    return false;
}

// A result counts as failed only through a non-empty message; this one carries no bytes.
ImageIOResult Failure(std::string message)
{
    ImageIOResult result;
    result.message = std::move(message);
    return result;
}

// Colour samples multiplied by alpha back to straight ones: round(c x 255 / a), 0 where a is 0, at most 255
// (a sample above its alpha is no premultiplied sample; it is taken as full).
uint8_t Unpremultiply(uint8_t c, uint8_t a)
{
    if (a == 0)
        return 0;
    // Example: c 100, a 128 gives (25500 + 64) / 128 = 199; returning early for c >= a also keeps
    // the quotient from exceeding 255.
    if (c >= a)
        return 255;
    return static_cast<uint8_t>((c * 255u + a / 2u) / a);
}

// Sizes a format cannot hold, refused before the pixels are copied.
std::string SizeProblem(ImageIOFormat format, int32_t width, int32_t height)
{
    if (format == ImageIOFormat::BMP && !ImageIOBMPFits(width, height))
        return "an image of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels does not fit in a BMP file";
    if (format == ImageIOFormat::JPEG && (width > kImageIOMaxJPEGSide || height > kImageIOMaxJPEGSide))
        return "JPEG images are at most " + std::to_string(kImageIOMaxJPEGSide) + " pixels wide and high";
    if (format == ImageIOFormat::GIF && (width > 65535 || height > 65535))
        return "GIF images are at most 65535 pixels wide and high";
    if (format == ImageIOFormat::WebP && (width > 16383 || height > 16383))
        return "WebP images are at most 16383 pixels wide and high";
    return {};
}

// Bytes one pixel occupies in the buffer; 0 for a value outside the enum, which Encode and
// ImageIOAddPDFPage refuse as an unknown layout.
int32_t BytesPerPixel(ImageIOLayout layout)
{
    switch (layout) {
    case ImageIOLayout::RGBA8:
    case ImageIOLayout::BGRA8: return 4;
    case ImageIOLayout::GrayA8: return 2;
    case ImageIOLayout::CMYKA8: return 5;
    case ImageIOLayout::Gray8: return 1;
    }
    return 0;
}

// One row of the buffer as `colours` (1 gray, 3 RGB, 4 CMYK) straight samples plus alpha when `alpha`.
void ConvertRow(const ImageIOBuffer& b, const uint8_t* in, uint8_t* out, int32_t colours, bool alpha)
{
    const int32_t n = BytesPerPixel(b.layout);
    // Input colours are the pixel size less its alpha byte, except Gray8, which has no alpha byte:
    // RGBA8 and BGRA8 give 3, GrayA8 1, CMYKA8 4.
    const int32_t inColours = b.layout == ImageIOLayout::Gray8 ? 1 : n - 1;
    // Alpha is read only when the layout has an alpha byte and hasAlpha is set; otherwise each
    // pixel counts as opaque (255) and is never unpremultiplied.
    const bool inAlpha = b.layout != ImageIOLayout::Gray8 && b.hasAlpha;
    const bool swap = b.layout == ImageIOLayout::BGRA8;
    const bool straighten = b.premultiplied && inAlpha;
    for (int32_t x = 0; x < b.width; ++x, in += n) {
        const uint8_t a = inAlpha ? in[inColours] : 255;
        uint8_t c[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < inColours; ++i) {
            // For BGRA8 the index maps 0 to 2 and 2 to 0 and keeps 1, so c holds R, G, B order.
            const uint8_t v = in[swap && i != 1 ? 2 - i : i];
            c[i] = straighten && a != 255 ? Unpremultiply(v, a) : v;
        }
        // Gray going to an RGB encoder is copied into all three samples.
        if (colours == 3 && inColours == 1)
            c[1] = c[2] = c[0];
        for (int32_t i = 0; i < colours; ++i)
            *out++ = c[i];
        if (alpha)
            *out++ = a;
    }
}

// The formats whose encoders take a row at a time.
bool StreamsRows(ImageIOFormat format)
{
    return format == ImageIOFormat::JPEG || format == ImageIOFormat::PNG || format == ImageIOFormat::TIFF ||
        format == ImageIOFormat::BMP;
}

// Rows handed to a streaming encoder, made one at a time.
struct RowSource {
    const ImageIOBuffer* buffer = nullptr;
    int32_t colours = 3; // ConvertRow's output, when converted
    bool alpha = false;
    std::vector<uint8_t>* input = nullptr; // room for a row of the buffer's own, when it makes its rows
};

// Row y of the buffer as it lies.
const uint8_t* InputRow(const RowSource& source, int32_t y)
{
    const ImageIOBuffer& b = *source.buffer;
    // With a row callback the buffer's pixels are not read; the callback may fill source.input,
    // which Encode sizes to one row of the buffer's layout.
    if (b.rowAt != nullptr)
        return b.rowAt(b.rowContext, y, source.input->data());
    return b.pixels + static_cast<size_t>(y) * b.stride;
}

// A premultiplied row as it lies, straightened where alpha is below 255; an opaque row is not copied.
const uint8_t* StraightRow(const void* context, int32_t y, uint8_t* scratch)
{
    const RowSource& source = *static_cast<const RowSource*>(context);
    const ImageIOBuffer& b = *source.buffer;
    const uint8_t* in = InputRow(source, y);
    const int32_t n = BytesPerPixel(b.layout);
    const size_t bytes = static_cast<size_t>(b.width) * static_cast<size_t>(n);
    // The scan stops at the first pixel whose alpha is below 255; pixels before it need no change,
    // so only those from there on are straightened after the copy.
    size_t at = static_cast<size_t>(n - 1);
    while (at < bytes && in[at] == 255)
        at += static_cast<size_t>(n);
    if (at >= bytes)
        return in;
    // The whole row is copied because the encoder reads scratch instead of in for every pixel,
    // including the opaque ones before at.
    std::memcpy(scratch, in, bytes);
    for (; at < bytes; at += static_cast<size_t>(n)) {
        const uint8_t a = scratch[at];
        if (a != 255) {
            // Straightens this pixel's colour bytes, the n - 1 bytes just before its alpha byte.
            for (size_t i = at + 1 - static_cast<size_t>(n); i < at; ++i)
                scratch[i] = Unpremultiply(scratch[i], a);
        }
    }
    return scratch;
}

// A row converted into `colours` straight samples (and alpha), R, G, B order.
const uint8_t* ConvertedRow(const void* context, int32_t y, uint8_t* scratch)
{
    const RowSource& source = *static_cast<const RowSource*>(context);
    const ImageIOBuffer& b = *source.buffer;
    ConvertRow(b, InputRow(source, y), scratch, source.colours, source.alpha);
    return scratch;
}

ImageIOResult Encode(const ImageIOBuffer& buffer, ImageIOFormat format, const ImageIOOptions& options)
{
    if (!KnownFormat(format))
        return Failure("unknown image format " + std::to_string(static_cast<int32_t>(format)));
    const int32_t bytesPerPixel = BytesPerPixel(buffer.layout);
    if (bytesPerPixel == 0)
        return Failure("unknown pixel layout");
    // A buffer needs pixels or a row callback, and a positive size in both directions.
    if ((buffer.pixels == nullptr && buffer.rowAt == nullptr) || buffer.width <= 0 || buffer.height <= 0)
        return Failure("the image has no pixels");
    const uint64_t width = static_cast<uint64_t>(buffer.width);
    // Only a pixel buffer has a stride to check; rows from a callback are not laid out by stride.
    if (buffer.rowAt == nullptr && buffer.stride < width * static_cast<uint64_t>(bytesPerPixel)) // width < 2^31
        return Failure("the row stride of " + std::to_string(buffer.stride) + " bytes is shorter than " +
            std::to_string(buffer.width) + " pixels");
    std::string problem = SizeProblem(format, buffer.width, buffer.height);
    if (!problem.empty())
        return Failure(problem);
    const bool cmyk = buffer.layout == ImageIOLayout::CMYKA8;
    if (cmyk && format != ImageIOFormat::TIFF)
        return Failure("CMYK samples are written only as TIFF");
    const bool grayIn = buffer.layout == ImageIOLayout::GrayA8 || buffer.layout == ImageIOLayout::Gray8;
    const bool gray = grayIn && StoresGray(format);
    // CMYK keeps four colours; gray stays one only where the format stores gray and is otherwise
    // expanded to RGB, so GrayA8 into BMP gives 3.
    const int32_t colours = cmyk ? 4 : gray ? 1 : 3;
    // Alpha survives only when the caller asks for it, the format stores it, the buffer marks it
    // meaningful and its layout has an alpha byte.
    const bool alpha = options.keepAlpha && StoresAlpha(format) && buffer.hasAlpha &&
        buffer.layout != ImageIOLayout::Gray8 && !(gray && format == ImageIOFormat::JPEG);
    const int32_t channels = colours + (alpha ? 1 : 0);
    const uint64_t rowBytes = width * static_cast<uint64_t>(channels);
    const uint64_t height = static_cast<uint64_t>(buffer.height);
    if (rowBytes > SIZE_MAX / height) // unreachable on 64-bit hosts; kept for 32-bit ones
        return Failure("the image is too large");
    ImageIOSamples s;
    s.width = buffer.width;
    s.height = buffer.height;
    s.channels = channels;
    s.xDPI = buffer.xDPI;
    s.yDPI = buffer.yDPI;
    s.gray = gray;
    s.cmyk = cmyk;
    s.orientation = options.orientation;
    s.icc = options.icc;
    s.iccLength = options.iccLength;
    s.exif = options.exif;
    s.exifLength = options.exifLength;
    s.xmp = options.xmp;
    s.xmpLength = options.xmpLength;
    // Allocated only for a row callback; it must outlive the encoder call because source, and
    // through it the row functions, point at it.
    std::vector<uint8_t> input;
    if (buffer.rowAt != nullptr)
        input.resize(static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel));
    RowSource source{&buffer, colours, alpha, &input};
    // Owns the whole converted image on the non-streaming path and must outlive the encoder call,
    // since s.samples points into it.
    ImageIOPixels samples;
    s.outputFd = options.outputFd;
    if (StreamsRows(format)) {
        // Rows go to the encoder as they lie wherever it reads that layout (the buffer's colours, then its
        // alpha or a byte skipped), straightened a row at a time where alpha is below 255; otherwise each row
        // is converted as the encoder asks for it.
        const bool asTheyLie = (grayIn        ? 1
                                       : cmyk ? 4
                                              : 3) == colours &&
            !(format == ImageIOFormat::JPEG && gray && buffer.layout == ImageIOLayout::GrayA8);
        if (asTheyLie) {
            s.pixelBytes = bytesPerPixel;
            s.bgr = buffer.layout == ImageIOLayout::BGRA8;
            // Straightening is needed only when colour samples are premultiplied and a real alpha
            // byte exists; otherwise rows pass through unchanged.
            const bool straighten = buffer.premultiplied && buffer.hasAlpha && buffer.layout != ImageIOLayout::Gray8;
            // May be null when rows come from a callback; then s.rowAt is set below and the
            // encoder reads rows through it.
            s.samples = buffer.pixels;
            s.stride = buffer.stride;
            if (straighten) {
                s.rowAt = StraightRow;
                s.rowContext = &source;
            } else if (buffer.rowAt != nullptr) {
                s.rowAt = buffer.rowAt;
                s.rowContext = buffer.rowContext;
            }
        } else {
            // Any other mix of input and output colours goes through ConvertedRow, which writes
            // colours plus optional alpha into the encoder's scratch row.
            s.rowAt = ConvertedRow;
            s.rowContext = &source;
        }
    } else {
        // The other encoders take the whole image as straight samples, without alpha where the format stores
        // none.
        if (!samples.Allocate(static_cast<size_t>(rowBytes * height), false))
            return Failure("out of memory");
        // Rows are converted top to bottom into a block rowBytes apart, giving the whole-image
        // encoders contiguous samples.
        for (int32_t y = 0; y < buffer.height; ++y)
            ConvertRow(buffer, InputRow(source, y),
                samples.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes), colours, alpha);
        s.samples = samples.data();
        s.stride = static_cast<size_t>(rowBytes);
    }
    // The default failure stands only for a format the switch does not cover, which KnownFormat
    // has already refused.
    ImageIOResult result = Failure("unknown image format");
    switch (format) {
    case ImageIOFormat::JPEG: result = ImageIOEncodeJPEG(s, options.quality); break;
    case ImageIOFormat::JPEG2000: result = ImageIOEncodeJPEG2000(s, options.quality); break;
    case ImageIOFormat::PNG: result = ImageIOEncodePNG(s); break;
    case ImageIOFormat::BMP: result = ImageIOEncodeBMP(s); break;
    case ImageIOFormat::TIFF: result = ImageIOEncodeTIFF(s, options.tiffCompression); break;
    case ImageIOFormat::GIF: result = ImageIOEncodeGIF(s); break;
    case ImageIOFormat::WebP: result = ImageIOEncodeWebP(s, options.quality); break;
    case ImageIOFormat::PDF: result = ImageIOEncodePDF(s); break;
    }
    // The encoders that do not write as they go hand over their bytes here.
    if (options.outputFd >= 0 && result.ok() && !result.bytes.empty()) {
        // errno is cleared so a stale value is not reported; a short count is reported as ENOSPC
        // and a failure that set no errno as EIO.
        errno = 0;
        const PlatformIOResult wrote = PlatformWriteAll(options.outputFd, result.bytes.data(), result.bytes.size());
        if (wrote != PlatformIOResult::kDone) {
            const int error = wrote == PlatformIOResult::kShortCount ? ENOSPC : (errno != 0 ? errno : EIO);
            result = Failure(std::string("the file cannot be written: ") + std::strerror(error));
            result.writeError = error;
        }
        // The bytes are dropped and their memory released whether or not the write succeeded, so a
        // result sent to a descriptor never carries the file.
        result.bytes.clear();
        result.bytes.shrink_to_fit();
    }
    return result;
}

} // namespace

ImageIOResult ImageIOEncode(const ImageIOBuffer& buffer, ImageIOFormat format, const ImageIOOptions& options)
{
    // An allocation failure in Encode becomes an ordinary failed result instead of an exception
    // reaching the caller.
    try {
        return Encode(buffer, format, options);
    } catch (const std::bad_alloc&) {
        return Failure("out of memory");
    }
}

bool ImageIOAddPDFPage(ImageIOPDFWriter* writer, const ImageIOBuffer& buffer)
{
    const int32_t bytesPerPixel = BytesPerPixel(buffer.layout);
    // The page path needs real pixels: row callbacks and CMYK are refused, as are a missing
    // writer, an unknown layout, an empty size and a stride shorter than a row.
    if (writer == nullptr || bytesPerPixel == 0 || buffer.layout == ImageIOLayout::CMYKA8 || buffer.pixels == nullptr ||
        buffer.width <= 0 || buffer.height <= 0 || buffer.stride < uint64_t(buffer.width) * uint64_t(bytesPerPixel))
        return false;
    try {
        // Every page is converted to RGBA at 4 bytes a pixel whatever the input, with alpha 255
        // where the buffer has none and gray expanded to RGB.
        const size_t rowBytes = size_t(buffer.width) * 4;
        ImageIOPixels samples;
        // Keeps rows times row size from overflowing size_t before the allocation.
        if (rowBytes > SIZE_MAX / size_t(buffer.height) || !samples.Allocate(rowBytes * size_t(buffer.height), false))
            return false;
        for (int32_t y = 0; y < buffer.height; ++y)
            ConvertRow(
                buffer, buffer.pixels + size_t(y) * buffer.stride, samples.data() + size_t(y) * rowBytes, 3, true);
        ImageIOSamples s;
        s.samples = samples.data();
        s.width = buffer.width;
        s.height = buffer.height;
        s.stride = rowBytes;
        s.channels = 4;
        s.xDPI = buffer.xDPI;
        s.yDPI = buffer.yDPI;
        return writer->AddPage(s);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
