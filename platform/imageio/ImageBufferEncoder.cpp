#include "imageio/ImageBufferEncoder.h"

#include "imageio/ImageMemoryEncoders.h"

#include <cstdint>
#include <new>

namespace {

bool StoresAlpha(ImageIOFormat format)
{
    return format == ImageIOFormat::PNG || format == ImageIOFormat::JPEG2000 || format == ImageIOFormat::TIFF;
}

bool KnownFormat(ImageIOFormat format)
{
    switch (format) {
    case ImageIOFormat::JPEG:
    case ImageIOFormat::JPEG2000:
    case ImageIOFormat::PNG:
    case ImageIOFormat::BMP:
    case ImageIOFormat::TIFF: return true;
    }
    return false;
}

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
    return {};
}

ImageIOResult Encode(const ImageIOBuffer& buffer, ImageIOFormat format, const ImageIOOptions& options)
{
    if (!KnownFormat(format))
        return Failure("unknown image format " + std::to_string(static_cast<int32_t>(format)));
    if (buffer.pixels == nullptr || buffer.width <= 0 || buffer.height <= 0)
        return Failure("the image has no pixels");
    const uint64_t width = static_cast<uint64_t>(buffer.width);
    if (buffer.stride < width * 4) // width < 2^31: no overflow
        return Failure("the row stride of " + std::to_string(buffer.stride) + " bytes is shorter than " +
            std::to_string(buffer.width) + " RGBA pixels");
    std::string problem = SizeProblem(format, buffer.width, buffer.height);
    if (!problem.empty())
        return Failure(problem);
    const int32_t channels = options.keepAlpha && StoresAlpha(format) ? 4 : 3;
    const uint64_t rowBytes = width * static_cast<uint64_t>(channels);
    const uint64_t height = static_cast<uint64_t>(buffer.height);
    if (rowBytes > SIZE_MAX / height) // unreachable on 64-bit hosts; kept for 32-bit ones
        return Failure("the image is too large");
    {
        // The encoders take straight samples, without alpha where the format stores none.
        std::vector<uint8_t> samples(static_cast<size_t>(rowBytes * height));
        uint8_t* out = samples.data();
        for (int32_t y = 0; y < buffer.height; ++y) {
            const uint8_t* in = buffer.pixels + static_cast<size_t>(y) * buffer.stride;
            for (int32_t x = 0; x < buffer.width; ++x, in += 4, out += channels) {
                const uint8_t a = in[3];
                for (int c = 0; c < 3; ++c)
                    out[c] = buffer.premultiplied ? Unpremultiply(in[c], a) : in[c];
                if (channels == 4)
                    out[3] = a;
            }
        }
        ImageIOSamples s;
        s.samples = samples.data();
        s.width = buffer.width;
        s.height = buffer.height;
        s.stride = static_cast<size_t>(rowBytes);
        s.channels = channels;
        s.xDPI = buffer.xDPI;
        s.yDPI = buffer.yDPI;
        switch (format) {
        case ImageIOFormat::JPEG: return ImageIOEncodeJPEG(s, options.quality);
        case ImageIOFormat::JPEG2000: return ImageIOEncodeJPEG2000(s, options.quality);
        case ImageIOFormat::PNG: return ImageIOEncodePNG(s);
        case ImageIOFormat::BMP: return ImageIOEncodeBMP(s);
        case ImageIOFormat::TIFF: return ImageIOEncodeTIFF(s, options.tiffCompression);
        }
    }
    return Failure("unknown image format");
}

} // namespace

ImageIOResult ImageIOEncode(const ImageIOBuffer& buffer, ImageIOFormat format, const ImageIOOptions& options)
{
    try {
        return Encode(buffer, format, options);
    } catch (const std::bad_alloc&) {
        return Failure("out of memory");
    }
}
