/*
 * Checks ImageIOEncode, which turns an ImageIOBuffer of pixels in one of several layouts into a
 * file of the chosen format and returns an ImageIOResult with bytes or a message. The per-format
 * encoders that take ImageIOSamples are checked as well. Helpers build padded RGBA patterns, pack
 * them in the order a decoder returns samples, and rebuild the straight samples an encoder should
 * receive. Files are read back with the ImageIODecoders.h decoders to check magic bytes,
 * resolution, alpha, compression and refusals. Further tests require rows streamed from a buffer
 * and output written to a descriptor to match, byte for byte, the whole-image and in-memory
 * results, with write failures reported in writeError.
 */
#include "imageio/ImageBufferEncoder.h"
#include "imageio/ImageMemoryEncoders.h"

#include "ImageIODecoders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// A test picture that owns its bytes. Buffer() only points at them, so the Pixels must outlive
// every ImageIOBuffer made from it.
struct Pixels {
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;
    std::vector<uint8_t> bytes;

    // The view keeps ImageIOBuffer's default layout and hasAlpha. The tests that compare it with
    // Packed read its bytes as R, G, B, A.
    ImageIOBuffer Buffer(bool premultiplied = false, double xDPI = 0, double yDPI = 0) const
    {
        ImageIOBuffer b;
        b.pixels = bytes.data();
        b.width = width;
        b.height = height;
        b.stride = stride;
        b.premultiplied = premultiplied;
        b.xDPI = xDPI;
        b.yDPI = yDPI;
        return b;
    }
};

// Smooth gradients, different in each channel (JPEG keeps them closely); rows padded beyond 4 x width so that the stride is honoured.
Pixels Pattern(int32_t width, int32_t height, bool varyAlpha)
{
    // Eight bytes of padding per row: a 13-wide pattern has 52 pixel bytes in a 60-byte stride.
    Pixels p{width, height, static_cast<size_t>(width) * 4 + 8, {}};
    // Padding is filled with 0xEE, so an encoder that reads it instead of skipping by stride
    // produces visibly wrong samples.
    p.bytes.assign(p.stride * static_cast<size_t>(height), 0xEE);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* q = &p.bytes[static_cast<size_t>(y) * p.stride + static_cast<size_t>(x) * 4];
            // Values wrap modulo 256 on wide patterns. When alpha varies, pixel (0,0) gets alpha 0
            // and other pixels take many different alphas.
            q[0] = static_cast<uint8_t>(x * 7 + y * 2);
            q[1] = static_cast<uint8_t>(200 - y * 5);
            q[2] = static_cast<uint8_t>(40 + x * 3 + y * 4);
            q[3] = varyAlpha ? static_cast<uint8_t>(x * 17 + y * 11) : 255;
        }
    return p;
}

Pixels Uniform(int32_t width, int32_t height, std::vector<uint8_t> rgba)
{
    // Uniform rows are tightly packed (stride = width × 4). `rgba` is repeated once per pixel, so
    // it is expected to hold four bytes.
    Pixels p{width, height, static_cast<size_t>(width) * 4, {}};
    for (int32_t i = 0; i < width * height; ++i)
        p.bytes.insert(p.bytes.end(), rgba.begin(), rgba.end());
    return p;
}

// The pattern's pixels as `channels` samples a pixel, tightly packed.
std::vector<uint8_t> Packed(const Pixels& p, int channels)
{
    // Takes the first `channels` bytes of each 4-byte pixel and skips the row padding. A count of
    // 3 drops alpha, which matches what a decoder returns for an RGB file.
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < channels; ++c)
                out.push_back(p.bytes[static_cast<size_t>(y) * p.stride + static_cast<size_t>(x) * 4 + c]);
    return out;
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // 256 exceeds any byte difference, so a size mismatch fails every tolerance check.
    if (a.size() != b.size())
        return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i)
        most = std::max(most, std::abs(int{a[i]} - int{b[i]}));
    return most;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Returns 256 for empty or mismatched inputs, which also avoids dividing by zero.
    if (a.size() != b.size() || a.empty())
        return 256;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int{a[i]} - int{b[i]});
    return sum / static_cast<double>(a.size());
}

// Only quality is set; every other option keeps its default.
ImageIOOptions Quality(double q)
{
    ImageIOOptions o;
    o.quality = q;
    return o;
}

} // namespace

TEST(ImageIOEncode, EveryFormatStartsWithItsMagicAndDecodes)
{
    struct Case {
        ImageIOFormat format;
        std::vector<uint8_t> magic;
        int channels; // what the file keeps of opaque RGBA with keepAlpha
        double tolerance; // mean difference a sample; 0: every sample exact
    };
    // JPEG is lossy, so a mean error of 3 per sample is allowed, and it keeps 3 channels. JPEG
    // 2000 at quality 1.0 must round-trip exactly with alpha. The JPEG 2000 magic is the 12-byte
    // signature box. TIFF starts with the little-endian "II*\0" header. BMP stores RGB only.
    const Case cases[] = {
        {ImageIOFormat::JPEG, {0xFF, 0xD8, 0xFF}, 3, 3},
        {ImageIOFormat::JPEG2000, {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20}, 4, 0},
        {ImageIOFormat::PNG, {0x89, 0x50, 0x4E, 0x47}, 4, 0},
        {ImageIOFormat::TIFF, {0x49, 0x49, 0x2A, 0x00}, 4, 0},
        {ImageIOFormat::BMP, {'B', 'M'}, 3, 0},
    };
    // BMP rows are padded to a multiple of 4 bytes: 13 × 3 = 39 becomes 40.
    const Pixels pixels = Pattern(13, 7, false); // an odd width: BMP rows need padding
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const ImageIOResult r = ImageIOEncode(pixels.Buffer(), c.format, Quality(1.0));
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_GE(r.bytes.size(), c.magic.size());
        EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), r.bytes.begin()));
        const DecodedImage d = DecodeImageBytes(r.bytes);
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.width, 13);
        EXPECT_EQ(d.height, 7);
        ASSERT_EQ(d.channels, c.channels);
        if (c.tolerance == 0) {
            EXPECT_EQ(d.samples, Packed(pixels, c.channels));
        } else {
            EXPECT_LE(MeanDifference(d.samples, Packed(pixels, c.channels)), c.tolerance);
        }
        if (c.format == ImageIOFormat::BMP) {
            // 24-bit BMP rows are stored bottom-up, and the decoder reports this.
            EXPECT_EQ(d.bitsPerPixel, 24);
            EXPECT_TRUE(d.bottomUp);
        }
    }
}

TEST(ImageIOEncode, ResolutionIsWrittenInEachFormatsUnit)
{
    struct Case {
        ImageIOFormat format;
        double xExpected, yExpected; // for 300 x 150 dpi
        int unit; // -1: the format has no unit field
    };
    // PNG per-metre values: 300 / 0.0254 = 11811.02 rounds to 11811, and 150 / 0.0254 = 5905.5
    // rounds to 5906. BMP and JPEG 2000 use the same per-metre numbers.
    const Case cases[] = {
        {ImageIOFormat::JPEG, 300, 150, 1}, // JFIF dots per inch
        {ImageIOFormat::PNG, 11811, 5906, 1}, // pHYs per metre: lround(dpi / 0.0254)
        {ImageIOFormat::TIFF, 300, 150, 2}, // ResolutionUnit inch
        {ImageIOFormat::BMP, 11811, 5906, -1}, // pixels per metre
        {ImageIOFormat::JPEG2000, 11811, 5906, -1}, // resc grid points per metre
    };
    const Pixels pixels = Pattern(4, 3, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        // Default options are used here; quality and alpha handling do not affect the resolution
        // fields.
        const DecodedImage d = DecodeImageBytes(ImageIOEncode(pixels.Buffer(false, 300, 150), c.format, {}).bytes);
        ASSERT_EQ(d.error, "");
        ASSERT_TRUE(d.hasResolution);
        EXPECT_NEAR(d.xResolution, c.xExpected, 1e-3);
        EXPECT_NEAR(d.yResolution, c.yExpected, 1e-3);
        if (c.unit >= 0) {
            EXPECT_EQ(d.resolutionUnit, c.unit);
        }
        // Both resolutions must be usable, or none is written.
        const double none[][2] = {
            {0, 0}, {300, 0}, {0, 300}, {-72, 72}, {std::nan(""), 300}, {std::numeric_limits<double>::infinity(), 300}};
        // Each pair has at least one zero, negative, NaN or infinite value, so the file must carry
        // no resolution at all rather than only the good axis.
        for (const auto& dpi : none) {
            const DecodedImage n =
                DecodeImageBytes(ImageIOEncode(pixels.Buffer(false, dpi[0], dpi[1]), c.format, {}).bytes);
            ASSERT_EQ(n.error, "");
            EXPECT_FALSE(n.hasResolution) << dpi[0] << " x " << dpi[1];
        }
    }
}

TEST(ImageIOEncode, ResolutionsBeyondAFormatsFieldAreClampedOrScaled)
{
    const Pixels pixels = Pattern(2, 2, false);
    // JFIF density fields are 16 bits: 1e9 is clamped to 65535, and 0.2 is raised to 1 rather than
    // written as 0.
    const DecodedImage jpeg =
        DecodeJpegBytes(ImageIOEncode(pixels.Buffer(false, 1e9, 0.2), ImageIOFormat::JPEG, {}).bytes);
    EXPECT_EQ(jpeg.xResolution, 65535);
    EXPECT_EQ(jpeg.yResolution, 1);
    // 10^5 dpi is 3,937,008 per metre: more than 16 bits, so the box needs an exponent.
    const DecodedImage jp2 =
        DecodeJp2Bytes(ImageIOEncode(pixels.Buffer(false, 1e5, 1e5), ImageIOFormat::JPEG2000, {}).bytes);
    ASSERT_EQ(jp2.error, "");
    // The exponent scaling loses precision, so the result may be off by a few units from
    // 3937007.87.
    EXPECT_NEAR(jp2.xResolution, 3937008, 10);
    const DecodedImage png =
        DecodePngBytes(ImageIOEncode(pixels.Buffer(false, 1e300, 1e300), ImageIOFormat::PNG, {}).bytes);
    // 1e300 dpi is clamped to 2147483647, the largest value PNG allows in pHYs.
    EXPECT_EQ(png.xResolution, 2147483647);
}

TEST(ImageIOEncode, PremultipliedHalfRedBecomesStraightRed)
{
    // Red at 50% alpha, as painting stores it: (128, 0, 0, 128).
    const Pixels pixels = Uniform(8, 8, {128, 0, 0, 128});
    struct Case {
        ImageIOFormat format;
        std::vector<uint8_t> expected;
        int tolerance;
    };
    // JPEG 2000 colour may be off by 1, but its alpha must stay exactly 128. BMP drops alpha
    // losslessly, so it must give exactly (255, 0, 0).
    const Case cases[] = {
        {ImageIOFormat::PNG, {255, 0, 0, 128}, 0},
        {ImageIOFormat::TIFF, {255, 0, 0, 128}, 0},
        {ImageIOFormat::JPEG2000, {255, 0, 0, 128}, 1}, // lossy at the default quality
        {ImageIOFormat::JPEG, {255, 0, 0}, 4}, // alpha dropped after un-premultiplying
        {ImageIOFormat::BMP, {255, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const ImageIOResult r = ImageIOEncode(pixels.Buffer(true), c.format, {});
        ASSERT_TRUE(r.ok()) << r.message;
        const DecodedImage d = DecodeImageBytes(r.bytes);
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.channels, static_cast<int>(c.expected.size()));
        // All pixels are equal, so the first pixel's samples stand for the whole image.
        std::vector<uint8_t> first(d.samples.begin(), d.samples.begin() + d.channels);
        EXPECT_LE(MaxDifference(first, c.expected), c.tolerance);
        if (c.format == ImageIOFormat::JPEG2000) {
            EXPECT_EQ(first[3], 128);
        }
    }
}

TEST(ImageIOEncode, UnpremultiplyRoundsAndGuards)
{
    struct Case {
        std::vector<uint8_t> in, out;
    };
    // The cases match (v × 255 + a/2) / a. For example (1 × 255 + 1) / 3 = 85 and (2 × 255 + 1) /
    // 3 = 170, while 3 ≥ 3 saturates to 255. Also (32 × 255 + 64) / 128 = 64, and (10 × 255 + 50)
    // / 100 = 26.
    const Case cases[] = {
        {{64, 32, 0, 128}, {128, 64, 0, 128}}, // 64 x 255 / 128 = 127.5 rounds up
        {{1, 2, 3, 3}, {85, 170, 255, 3}},
        {{9, 9, 9, 0}, {0, 0, 0, 0}}, // no colour under zero alpha
        {{200, 10, 0, 100}, {255, 26, 0, 100}}, // a sample above its alpha is taken as full
        {{7, 8, 9, 255}, {7, 8, 9, 255}},
    };
    for (const Case& c : cases) {
        const Pixels p = Uniform(1, 1, c.in);
        // A 1×1 PNG with alpha decodes to exactly four samples, so the whole sample vector is
        // compared.
        const DecodedImage straight = DecodePngBytes(ImageIOEncode(p.Buffer(true), ImageIOFormat::PNG, {}).bytes);
        EXPECT_EQ(straight.samples, c.out) << int{c.in[0]} << "," << int{c.in[3]};
        // Without the flag the samples are passed on as they are.
        const DecodedImage asIs = DecodePngBytes(ImageIOEncode(p.Buffer(false), ImageIOFormat::PNG, {}).bytes);
        EXPECT_EQ(asIs.samples, c.in);
    }
}

TEST(ImageIOEncode, AlphaKeptOrDroppedByOption)
{
    // Alpha varies per pixel, so dropping it is visible. Quality 1.0 in both option sets keeps
    // JPEG 2000 exact, so only the alpha channel differs between the two results.
    const Pixels pixels = Pattern(5, 4, true);
    ImageIOOptions drop;
    drop.keepAlpha = false;
    drop.quality = 1.0;
    // Only the formats that can store alpha are tried; JPEG and BMP always drop it.
    for (ImageIOFormat f : {ImageIOFormat::PNG, ImageIOFormat::TIFF, ImageIOFormat::JPEG2000}) {
        SCOPED_TRACE(static_cast<int>(f));
        const DecodedImage kept = DecodeImageBytes(ImageIOEncode(pixels.Buffer(), f, Quality(1.0)).bytes);
        ASSERT_EQ(kept.error, "");
        EXPECT_EQ(kept.samples, Packed(pixels, 4));
        const DecodedImage dropped = DecodeImageBytes(ImageIOEncode(pixels.Buffer(), f, drop).bytes);
        ASSERT_EQ(dropped.error, "");
        EXPECT_EQ(dropped.samples, Packed(pixels, 3));
        if (f == ImageIOFormat::TIFF) {
            EXPECT_EQ(kept.extraSamples, std::vector<uint16_t>{2}); // unassociated alpha
            EXPECT_TRUE(dropped.extraSamples.empty());
        }
        if (f == ImageIOFormat::JPEG2000) {
            // Component 3, the fourth one, is marked as the alpha channel.
            EXPECT_EQ(kept.alphaComponents, std::vector<int>{3});
            EXPECT_TRUE(dropped.alphaComponents.empty());
        }
    }
}

TEST(ImageIOEncode, TiffCompression)
{
    const Pixels pixels = Pattern(40, 30, true);
    // The TIFF codes for no compression (1), LZW (5), Deflate (8) and PackBits (32773) must each
    // be recorded in the file and decode to identical samples.
    for (int32_t compression : {5, 1, 8, 32773}) {
        ImageIOOptions o;
        o.tiffCompression = compression;
        const ImageIOResult r = ImageIOEncode(pixels.Buffer(), ImageIOFormat::TIFF, o);
        ASSERT_TRUE(r.ok()) << compression << ": " << r.message;
        const DecodedImage d = DecodeTiffBytes(r.bytes);
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.compression, compression);
        EXPECT_EQ(d.samples, Packed(pixels, 4));
    }
    // Any other code, including ones beyond 16 bits, fails with no bytes rather than falling back
    // to another compression.
    for (int32_t compression : {7, 3, 0, -1, 70000}) {
        ImageIOOptions o;
        o.tiffCompression = compression;
        const ImageIOResult r = ImageIOEncode(pixels.Buffer(), ImageIOFormat::TIFF, o);
        EXPECT_FALSE(r.ok()) << compression;
        EXPECT_TRUE(r.bytes.empty());
    }
}

TEST(ImageIOEncode, JpegQualityOrdersSizes)
{
    const Pixels pixels = Pattern(64, 48, false);
    const ImageIOResult low = ImageIOEncode(pixels.Buffer(), ImageIOFormat::JPEG, Quality(0.3));
    const ImageIOResult high = ImageIOEncode(pixels.Buffer(), ImageIOFormat::JPEG, Quality(0.9));
    ASSERT_TRUE(low.ok() && high.ok());
    // Lower quality must give a smaller file for the same 64×48 gradient.
    EXPECT_LT(low.bytes.size(), high.bytes.size());
    // Quality 0 (what the application fills for extraction) and NaN still encode.
    EXPECT_TRUE(ImageIOEncode(pixels.Buffer(), ImageIOFormat::JPEG, Quality(0)).ok());
    EXPECT_TRUE(ImageIOEncode(pixels.Buffer(), ImageIOFormat::JPEG, Quality(std::nan(""))).ok());
}

TEST(ImageIOEncode, Jpeg2000LosslessIsBitExactAndBoxesStayWellFormed)
{
    const Pixels pixels = Pattern(33, 17, true);
    // Quality 1.0 selects lossless coding. The 300 dpi is stored as 11811 per metre, as in the
    // resolution test.
    const ImageIOResult r = ImageIOEncode(pixels.Buffer(false, 300, 300), ImageIOFormat::JPEG2000, Quality(1.0));
    ASSERT_TRUE(r.ok()) << r.message;
    const DecodedImage d = DecodeJp2Bytes(r.bytes);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.samples, Packed(pixels, 4));
    EXPECT_NEAR(d.xResolution, 11811, 1e-9);
    // The grown header box still ends where the codestream box starts, and the boxes fill the file.
    std::vector<std::string> types;
    for (const Jp2Box& box : Jp2TopLevelBoxes(r.bytes))
        types.push_back(box.type);
    // The file must consist of exactly these four top-level boxes, in this order.
    EXPECT_EQ(types, (std::vector<std::string>{"jP  ", "ftyp", "jp2h", "jp2c"}));
    const ImageIOResult lossy = ImageIOEncode(pixels.Buffer(), ImageIOFormat::JPEG2000, Quality(0.3));
    ASSERT_TRUE(lossy.ok());
    // Quality 0.3 must give a smaller codestream than the lossless one.
    EXPECT_LT(lossy.bytes.size(), r.bytes.size());
}

TEST(ImageIOEncode, RefusesBuffersItCannotEncode)
{
    const Pixels small = Pattern(4, 4, false);
    // Each case copies the good 4×4 buffer and changes one field, so it fails for that one reason.
    // The stride is 16 bytes, so 15 is one byte short of a row.
    auto with = [&small](auto change) {
        ImageIOBuffer b = small.Buffer();
        change(b);
        return b;
    };
    struct Case {
        const char* what;
        ImageIOBuffer buffer;
        ImageIOFormat format;
    };
    // The huge sizes are refused before a pixel is read: the 4 x 4 buffer behind them is never overrun.
    const Case cases[] = {
        {"no pixels", with([](ImageIOBuffer& b) { b.pixels = nullptr; }), ImageIOFormat::PNG},
        {"zero width", with([](ImageIOBuffer& b) { b.width = 0; }), ImageIOFormat::PNG},
        {"negative height", with([](ImageIOBuffer& b) { b.height = -4; }), ImageIOFormat::TIFF},
        {"stride short of a row", with([](ImageIOBuffer& b) { b.stride = 15; }), ImageIOFormat::JPEG},
        {"unknown format", small.Buffer(), static_cast<ImageIOFormat>(9)},
        {"BMP over 4 GiB", with([](ImageIOBuffer& b) {
             // 2^30 pixels × 3 bytes × 4 rows is about 12 GiB, more than BMP's 32-bit sizes can
             // hold. A stride of 2^32 equals 2^30 × 4, so the stride check does not refuse it
             // first.
             b.width = 1 << 30;
             b.stride = size_t{1} << 32;
         }),
            ImageIOFormat::BMP},
        {"JPEG wider than 65500", with([](ImageIOBuffer& b) {
             // 70000 exceeds JPEG's side limit of 65500. The stride is a full 70000 × 4, so only
             // the width is at fault.
             b.width = 70000;
             b.stride = 280000;
         }),
            ImageIOFormat::JPEG},
    };
    for (const Case& c : cases) {
        const ImageIOResult r = ImageIOEncode(c.buffer, c.format, {});
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_FALSE(r.message.empty()) << c.what;
        EXPECT_TRUE(r.bytes.empty()) << c.what;
    }
}

TEST(ImageIOEncode, OpaqueBlueFirstWordsEncodeAsTheirRgbCopy)
{
    // cairo's opaque words (B, G, R, 255) read directly by libjpeg and libpng give the bytes of the same
    // picture handed over as straight RGB; a translucent premultiplied buffer still takes the straightening copy.
    const int w = 37, h = 23;
    // The same picture is stored twice: (B, G, R, 255) and (R, G, B, 255) for each pixel.
    std::vector<uint8_t> bgra(size_t(w) * h * 4), rgba(size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        const uint8_t r = uint8_t(i * 7), g = uint8_t(i * 13 + 5), b = uint8_t(255 - i);
        const uint8_t bq[4] = {b, g, r, 255}, rq[4] = {r, g, b, 255};
        std::copy(bq, bq + 4, &bgra[size_t(i) * 4]);
        std::copy(rq, rq + 4, &rgba[size_t(i) * 4]);
    }
    for (ImageIOFormat format : {ImageIOFormat::JPEG, ImageIOFormat::PNG}) {
        for (bool premultiplied : {false, true}) {
            SCOPED_TRACE(::testing::Message() << int(format) << " premultiplied " << premultiplied);
            // Every alpha is 255, so un-premultiplying changes nothing. The premultiplied
            // blue-first buffer must therefore give the same bytes as the straight RGB one.
            ImageIOBuffer blue{bgra.data(), w, h, size_t(w) * 4, premultiplied, 96, 96, ImageIOLayout::BGRA8, false};
            ImageIOBuffer red{rgba.data(), w, h, size_t(w) * 4, false, 96, 96, ImageIOLayout::RGBA8, false};
            const ImageIOResult a = ImageIOEncode(blue, format, {});
            const ImageIOResult b = ImageIOEncode(red, format, {});
            ASSERT_TRUE(a.ok() && b.ok()) << a.message << b.message;
            EXPECT_EQ(a.bytes, b.bytes);
        }
    }
    // A stride with padding is honoured.
    std::vector<uint8_t> padded(size_t(w + 3) * 4 * h, 0);
    for (int y = 0; y < h; ++y)
        std::copy(&bgra[size_t(y) * w * 4], &bgra[size_t(y + 1) * w * 4], &padded[size_t(y) * (w + 3) * 4]);
    ImageIOBuffer blue{padded.data(), w, h, size_t(w + 3) * 4, true, 96, 96, ImageIOLayout::BGRA8, false};
    ImageIOBuffer red{rgba.data(), w, h, size_t(w) * 4, false, 96, 96, ImageIOLayout::RGBA8, false};
    EXPECT_EQ(ImageIOEncode(blue, ImageIOFormat::PNG, {}).bytes, ImageIOEncode(red, ImageIOFormat::PNG, {}).bytes);
}

namespace {

// The straight samples ImageIOEncode hands an encoder for `b`, made the slow way, whole: R, G, B (or gray, or
// C, M, Y, K) then alpha when kept; gray spread to RGB for formats without gray.
std::vector<uint8_t> ReferenceSamples(const ImageIOBuffer& b, int colours, bool alpha)
{
    // Bytes per pixel for each layout: 4 for RGBA8 and BGRA8, 2 for GrayA8, 5 for CMYKA8, and 1
    // for Gray8.
    const int n = b.layout == ImageIOLayout::RGBA8 || b.layout == ImageIOLayout::BGRA8 ? 4
        : b.layout == ImageIOLayout::GrayA8                                            ? 2
        : b.layout == ImageIOLayout::CMYKA8                                            ? 5
                                                                                       : 1;
    // Gray8 has one colour byte and no alpha byte. Every other layout keeps alpha in its last
    // byte.
    const int inColours = b.layout == ImageIOLayout::Gray8 ? 1 : n - 1;
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x) {
            const uint8_t* px = b.pixels + static_cast<size_t>(y) * b.stride + static_cast<size_t>(x) * n;
            // Gray8 is treated as opaque, so its samples are never un-premultiplied.
            const int a = b.layout == ImageIOLayout::Gray8 ? 255 : px[inColours];
            int c[4] = {};
            for (int i = 0; i < inColours; ++i) {
                // In BGRA8, colour 0 is read from byte 2 and colour 2 from byte 0, while green
                // stays at byte 1.
                int v = px[b.layout == ImageIOLayout::BGRA8 && i != 1 ? 2 - i : i];
                if (b.premultiplied && a != 255)
                    v = a == 0 ? 0 : v >= a ? 255 : (v * 255 + a / 2) / a;
                c[i] = v;
            }
            // Formats without gray get the value copied to all three channels.
            if (colours == 3 && inColours == 1)
                c[1] = c[2] = c[0];
            for (int i = 0; i < colours; ++i)
                out.push_back(static_cast<uint8_t>(c[i]));
            if (alpha)
                out.push_back(static_cast<uint8_t>(a));
        }
    return out;
}

} // namespace

TEST(ImageIOEncode, RowsEncodeAsTheWholeImageWouldInEveryLayout)
{
    // Rows of 5 bytes a pixel at most, padded beyond the row; half the rows opaque, half with every alpha.
    constexpr int32_t kWidth = 13, kHeight = 10;
    // 13 × 5 + 3 = 68 bytes fit CMYKA8's 65 bytes plus 3 of padding. Narrower layouts leave more
    // padding at the end of each row.
    const size_t stride = kWidth * 5 + 3;
    std::vector<uint8_t> bytes(stride * kHeight);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + (i / stride) * 11);
    const struct {
        ImageIOLayout layout;
        int n;
    } layouts[] = {{ImageIOLayout::RGBA8, 4}, {ImageIOLayout::BGRA8, 4}, {ImageIOLayout::GrayA8, 2},
        {ImageIOLayout::CMYKA8, 5}, {ImageIOLayout::Gray8, 1}};
    for (const auto& l : layouts) {
        std::vector<uint8_t> pixels = bytes;
        // Sets the last byte of each pixel (its alpha) to 255 on even rows. Gray8 has no alpha
        // byte and is left as it is.
        for (int32_t y = 0; y < kHeight; y += 2) // even rows opaque
            for (int32_t x = 0; x < kWidth; ++x)
                if (l.n > 1)
                    pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x * l.n + l.n - 1)] = 255;
        for (const ImageIOFormat format :
            {ImageIOFormat::JPEG, ImageIOFormat::PNG, ImageIOFormat::TIFF, ImageIOFormat::BMP}) {
            for (const bool premultiplied : {false, true}) {
                for (const bool keepAlpha : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                        << "layout " << static_cast<int>(l.layout) << " format " << static_cast<int>(format)
                        << " premultiplied " << premultiplied << " alpha " << keepAlpha);
                    ImageIOBuffer b;
                    b.pixels = pixels.data();
                    b.width = kWidth;
                    b.height = kHeight;
                    b.stride = stride;
                    b.premultiplied = premultiplied;
                    b.layout = l.layout;
                    b.xDPI = b.yDPI = 150;
                    ImageIOOptions options;
                    options.keepAlpha = keepAlpha;
                    options.quality = 0.75;
                    const ImageIOResult rows = ImageIOEncode(b, format, options);
                    // CMYK input can only be encoded as TIFF; every other format must refuse it.
                    if (l.layout == ImageIOLayout::CMYKA8 && format != ImageIOFormat::TIFF) {
                        EXPECT_FALSE(rows.ok());
                        continue;
                    }
                    ASSERT_TRUE(rows.ok()) << rows.message;
                    // Gray layouts are encoded as gray, except in BMP, where the reference spreads
                    // gray to RGB.
                    const bool gray = (l.layout == ImageIOLayout::GrayA8 || l.layout == ImageIOLayout::Gray8) &&
                        format != ImageIOFormat::BMP;
                    const int colours = l.layout == ImageIOLayout::CMYKA8 ? 4 : gray ? 1 : 3;
                    // Alpha reaches the file only for PNG and TIFF, only when kept, and never for
                    // Gray8.
                    const bool alpha = keepAlpha && l.layout != ImageIOLayout::Gray8 &&
                        (format == ImageIOFormat::PNG || format == ImageIOFormat::TIFF);
                    const std::vector<uint8_t> reference = ReferenceSamples(b, colours, alpha);
                    ImageIOSamples s;
                    s.samples = reference.data();
                    s.width = kWidth;
                    s.height = kHeight;
                    s.channels = colours + (alpha ? 1 : 0);
                    s.stride = static_cast<size_t>(kWidth) * static_cast<size_t>(s.channels);
                    s.gray = gray;
                    s.cmyk = l.layout == ImageIOLayout::CMYKA8;
                    s.xDPI = s.yDPI = 150;
                    // The streamed encode used the default tiffCompression. The comparison with
                    // the LZW code 5 holds only while that default gives the same file.
                    const ImageIOResult whole = format == ImageIOFormat::JPEG ? ImageIOEncodeJPEG(s, 0.75)
                        : format == ImageIOFormat::PNG                        ? ImageIOEncodePNG(s)
                        : format == ImageIOFormat::TIFF                       ? ImageIOEncodeTIFF(s, 5)
                                                                              : ImageIOEncodeBMP(s);
                    ASSERT_TRUE(whole.ok()) << whole.message;
                    EXPECT_TRUE(rows.bytes == whole.bytes) << "the file differs from the whole image's";
                }
            }
        }
    }
}

TEST(ImageIOEncode, EncodersRefuseRowsTheyCannotRead)
{
    // An 8×8 picture with 4 bytes per pixel, where a row is 32 bytes.
    const std::vector<uint8_t> pixels(8 * 8 * 4, 200);
    ImageIOSamples s;
    s.samples = pixels.data();
    s.width = s.height = 8;
    s.stride = 32;
    s.channels = 3;
    // With 3 channels spread over 4 bytes per pixel, each sample is followed by a byte that is not
    // part of it.
    s.pixelBytes = 4;
    // The whole-image encoders take plain samples only.
    EXPECT_FALSE(ImageIOEncodeJPEG2000(s, 1.0).ok());
    EXPECT_FALSE(ImageIOEncodeGIF(s).ok());
    EXPECT_FALSE(ImageIOEncodeWebP(s, 1.0).ok());
    EXPECT_FALSE(ImageIOEncodePDF(s).ok());
    // A pixel of 2 bytes cannot hold 3 samples.
    s.pixelBytes = 2; // shorter than the samples
    EXPECT_FALSE(ImageIOEncodePNG(s).ok());
    s.pixelBytes = 0;
    // With pixelBytes 0, a row of 8 × 3 = 24 bytes needs a stride of at least 24, so 23 is short.
    s.stride = 23; // shorter than a row
    EXPECT_FALSE(ImageIOEncodeTIFF(s, 5).ok());
    s.stride = 32;
    s.gray = true;
    s.channels = 1;
    EXPECT_FALSE(ImageIOEncodeBMP(s).ok()) << "BMP takes RGB only";
}

TEST(ImageIOEncode, AnOpaqueBufferNeverReadsItsAlphaBytes)
{
    // cairo's RGB24 leaves the fourth byte undefined: here 0, which taken as alpha would blacken every pixel.
    const std::vector<uint8_t> bgrx = {10, 20, 30, 0, 40, 50, 60, 7};
    // Rows streamed (PNG, TIFF, BMP) and the whole image converted (JPEG 2000, lossless).
    for (const ImageIOFormat format :
        {ImageIOFormat::PNG, ImageIOFormat::TIFF, ImageIOFormat::BMP, ImageIOFormat::JPEG2000}) {
        ImageIOBuffer b;
        b.pixels = bgrx.data();
        b.width = 2;
        b.height = 1;
        b.stride = 8;
        b.layout = ImageIOLayout::BGRA8;
        b.premultiplied = true;
        b.hasAlpha = false;
        const ImageIOResult r = ImageIOEncode(b, format, Quality(1.0));
        ASSERT_TRUE(r.ok()) << r.message;
        const DecodedImage d = DecodeImageBytes(r.bytes);
        ASSERT_EQ(d.error, "") << static_cast<int>(format);
        ASSERT_EQ(d.channels, 3) << static_cast<int>(format);
        // Output is R, G, B taken from bytes 2, 1 and 0 of each pixel. The alpha bytes 0 and 7
        // would be wrong if used.
        EXPECT_EQ(d.samples, (std::vector<uint8_t>{30, 20, 10, 60, 50, 40})) << static_cast<int>(format);
    }
}

namespace {

// The whole content of the file open at `fd`.
std::vector<uint8_t> FileBytes(int fd)
{
    // The size comes from seeking to the end. pread then reads from offset 0 whatever the
    // descriptor's position, and a short read leaves the vector empty so the comparison fails.
    std::vector<uint8_t> bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    if (!bytes.empty() && pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        bytes.clear();
    return bytes;
}

// The bytes with the digits of every PDF date ("(D:...)") turned to zeros: two PDFs written a second apart
// differ only there.
std::vector<uint8_t> WithoutDates(std::vector<uint8_t> bytes)
{
    static constexpr char kDate[] = "(D:";
    // Each "(D:" found has every byte up to the next ')' set to '0'. The outer increment then
    // moves past the ')'.
    for (size_t i = 0; i + 3 <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, kDate, 3) != 0)
            continue;
        for (i += 3; i < bytes.size() && bytes[i] != ')'; ++i)
            bytes[i] = '0';
    }
    return bytes;
}

} // namespace

TEST(ImageIOEncode, AnOutputDescriptorGetsTheFileTheBytesWouldHold)
{
    // Every format, from a premultiplied blue-first buffer with every alpha (rows made one at a time) and from
    // opaque gray (rows as they lie); TIFF in each compression. Large enough for several PNG and JPEG blocks.
    const Pixels pattern = Pattern(700, 300, true);
    std::vector<uint8_t> gray(700 * 300);
    // A gray ramp that changes along each row and from row to row, so row order errors show.
    for (size_t i = 0; i < gray.size(); ++i)
        gray[i] = static_cast<uint8_t>(i * 13 + i / 700);
    // The RGBA pattern is read as premultiplied blue-first at 150 dpi. The alpha varies, so every
    // row needs conversion.
    ImageIOBuffer bgra = pattern.Buffer(true, 150, 150);
    bgra.layout = ImageIOLayout::BGRA8;
    // Copies the 150 dpi and premultiplied flag, but points at the tight 700-byte gray rows
    // without alpha, so rows can be used as they lie.
    ImageIOBuffer plain = bgra;
    plain.pixels = gray.data();
    plain.stride = 700;
    plain.layout = ImageIOLayout::Gray8;
    plain.hasAlpha = false;
    const struct {
        ImageIOFormat format;
        int32_t compression;
    } rows[] = {{ImageIOFormat::JPEG, 5}, {ImageIOFormat::PNG, 5}, {ImageIOFormat::TIFF, 1}, {ImageIOFormat::TIFF, 5},
        {ImageIOFormat::TIFF, 8}, {ImageIOFormat::TIFF, 32773}, {ImageIOFormat::BMP, 5}, {ImageIOFormat::GIF, 5},
        {ImageIOFormat::JPEG2000, 5}, {ImageIOFormat::WebP, 5}, {ImageIOFormat::PDF, 5}};
    for (const auto& row : rows) {
        for (const ImageIOBuffer* buffer : {&bgra, &plain}) {
            SCOPED_TRACE(::testing::Message() << "format " << static_cast<int>(row.format) << " compression "
                                              << row.compression << " layout " << static_cast<int>(buffer->layout));
            ImageIOOptions options = Quality(0.8);
            options.tiffCompression = row.compression;
            const ImageIOResult memory = ImageIOEncode(*buffer, row.format, options);
            ASSERT_TRUE(memory.ok()) << memory.message;
            ASSERT_FALSE(memory.bytes.empty());
            // An anonymous in-memory file, so the comparison touches no disk.
            const int fd = memfd_create("encoded", MFD_CLOEXEC);
            ASSERT_GE(fd, 0);
            options.outputFd = fd;
            // The same encode, now writing to the descriptor; its result must hold no bytes.
            const ImageIOResult file = ImageIOEncode(*buffer, row.format, options);
            EXPECT_TRUE(file.ok()) << file.message;
            EXPECT_EQ(file.writeError, 0);
            EXPECT_TRUE(file.bytes.empty());
            // Dates are blanked on both sides because PDFs written at different moments differ
            // there.
            EXPECT_TRUE(WithoutDates(FileBytes(fd)) == WithoutDates(memory.bytes)) << "the file differs from the bytes";
            close(fd);
        }
    }
}

TEST(ImageIOEncode, AFullOutputDescriptorIsAWriteErrorNotAFailedEncoder)
{
    // /dev/full refuses every byte (ENOSPC): each format fails with the system's reason kept apart from its own.
    const Pixels pattern = Pattern(300, 200, false);
    for (const ImageIOFormat format : {ImageIOFormat::JPEG, ImageIOFormat::PNG, ImageIOFormat::TIFF, ImageIOFormat::BMP,
             ImageIOFormat::GIF, ImageIOFormat::WebP}) {
        SCOPED_TRACE(static_cast<int>(format));
        // A fresh descriptor for each format, closed right after the encode.
        const int fd = open("/dev/full", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "/dev/full cannot be opened";
        ImageIOOptions options;
        options.outputFd = fd;
        const ImageIOResult result = ImageIOEncode(pattern.Buffer(), format, options);
        close(fd);
        EXPECT_FALSE(result.ok());
        // writeError holds the system's errno, separate from the encoder's own message.
        EXPECT_EQ(result.writeError, ENOSPC) << result.message;
        EXPECT_TRUE(result.bytes.empty());
    }
    // A refusal before any byte is no write error.
    ImageIOOptions options;
    options.outputFd = open("/dev/full", O_RDWR | O_CLOEXEC);
    ASSERT_GE(options.outputFd, 0);
    // A 1×1 pattern made to claim a 70000-pixel width. The refusal comes before any pixel is read.
    const Pixels huge = Pattern(1, 1, false);
    ImageIOBuffer wide = huge.Buffer();
    wide.width = 70000; // beyond JPEG's side; the buffer is never read
    wide.stride = 70000 * 4;
    const ImageIOResult refused = ImageIOEncode(wide, ImageIOFormat::JPEG, options);
    close(options.outputFd);
    EXPECT_FALSE(refused.ok());
    // Nothing was written, so writeError stays 0 even though the descriptor refuses every byte.
    EXPECT_EQ(refused.writeError, 0);
}
