#include "imageio/TiffLzwEncoder.h"

#include "TempDir.h"
#include "TiffStrips.h"

#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Image {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint16_t samples;
    std::vector<uint8_t> rows;
};

// Flat areas, runs of every length, a gradient and noise: what a rendered page holds once differenced.
std::vector<uint8_t> Mixed(uint32_t width, uint32_t height, uint16_t samples, uint32_t seed)
{
    const std::vector<uint8_t> noise = TiffStrips::RandomBytes(size_t(width) * height * samples, seed);
    std::vector<uint8_t> rows(noise.size(), 255);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = (size_t(y) * width + x) * samples;
            for (uint16_t c = 0; c < samples; ++c) {
                if (y % 7 == 3)
                    rows[at + c] = noise[at + c]; // a noisy row
                else if (x > y * 3 % width && x < y * 5 % width + 9)
                    rows[at + c] = static_cast<uint8_t>(x * 3 + c); // a gradient
                else if ((x / 17 + y) % 5 == 0)
                    rows[at + c] = 0; // black runs
            }
        }
    }
    return rows;
}

std::vector<uint8_t> Differenced(const Image& image)
{
    const size_t rowBytes = size_t(image.width) * image.samples;
    std::vector<uint8_t> out(image.rows.size());
    for (uint32_t y = 0; y < image.height; ++y)
        TiffHorizontalDifference(image.rows.data() + y * rowBytes, out.data() + y * rowBytes, rowBytes, image.samples);
    return out;
}

std::vector<uint8_t> Encode(TiffLzwEncoder& encoder, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out(3); // shorter than any strip: the encoder makes room
    out.resize(encoder.EncodeStrip(bytes.data(), bytes.size(), out));
    return out;
}

// libtiff's reading of `strip`, stored as the one LZW strip of a file with horizontal differencing.
std::vector<uint8_t> LibtiffDecodes(const Image& image, const std::vector<uint8_t>& strip)
{
    TempDir dir;
    const std::string path = (dir / "strip.tif").string();
    TIFF* out = TIFFOpen(path.c_str(), "w");
    if (!out)
        return {};
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, image.samples);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, image.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (image.samples == 2 || image.samples == 4) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(out, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, image.height);
    const bool written = TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(strip.data()),
                             static_cast<tmsize_t>(strip.size())) == static_cast<tmsize_t>(strip.size());
    TIFFClose(out);
    if (!written)
        return {};
    TIFF* in = TIFFOpen(path.c_str(), "r");
    if (!in)
        return {};
    std::vector<uint8_t> rows(image.rows.size());
    const tmsize_t got = TIFFReadEncodedStrip(in, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(in);
    if (got != static_cast<tmsize_t>(rows.size()))
        return {};
    return rows;
}

} // namespace

TEST(TiffLzwEncoder, StripsBelowTenThousandBytesAreLibtiffsOwn)
{
    // On strips this short libtiff's encoder never restarts its table early, so the two agree byte for byte:
    // a table that fills (noise), widths 9 to 12, runs longer than the table holds, one byte, every sample count.
    const Image images[] = {
        {"flat", 1200, 2, 3, std::vector<uint8_t>(7200, 255)},
        {"noise", 60, 50, 3, TiffStrips::RandomBytes(9000, 3)},
        {"mixed rgb", 90, 30, 3, Mixed(90, 30, 3, 5)},
        {"mixed gray", 300, 30, 1, Mixed(300, 30, 1, 6)},
        {"mixed gray and alpha", 120, 40, 2, Mixed(120, 40, 2, 7)},
        {"mixed rgba", 70, 30, 4, Mixed(70, 30, 4, 8)},
        {"one pixel", 1, 1, 3, {10, 20, 30}},
    };
    TiffLzwEncoder encoder; // one encoder for every strip, as the TIFF encoder uses it
    for (const Image& image : images) {
        SCOPED_TRACE(image.name);
        ASSERT_LT(image.rows.size(), 10000u);
        TiffStrips::Options options;
        options.width = image.width;
        options.height = image.height;
        options.samplesPerPixel = image.samples;
        options.photometric = image.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        options.compression = COMPRESSION_LZW;
        options.predictor = PREDICTOR_HORIZONTAL;
        const TiffStrips::Strip libtiff = TiffStrips::WriteTiffStrip(options, image.rows);
        ASSERT_FALSE(libtiff.raw.empty());
        EXPECT_TRUE(Encode(encoder, Differenced(image)) == libtiff.raw) << "the strip differs from libtiff's";
    }
}

TEST(TiffLzwEncoder, LongStripsDecodeToTheirRows)
{
    // Strips of hundreds of kilobytes restart the table many times, in runs and in noise alike.
    const Image images[] = {
        {"mixed", 700, 400, 3, Mixed(700, 400, 3, 11)},
        {"noise", 300, 300, 4, TiffStrips::RandomBytes(360000, 12)},
        {"white", 2000, 300, 3, std::vector<uint8_t>(1800000, 255)},
    };
    TiffLzwEncoder encoder;
    for (const Image& image : images) {
        SCOPED_TRACE(image.name);
        const std::vector<uint8_t> strip = Encode(encoder, Differenced(image));
        EXPECT_TRUE(LibtiffDecodes(image, strip) == image.rows) << "libtiff reads other rows";
    }
}

TEST(TiffLzwEncoder, AnEmptyStripIsAClearAndAnEndCode)
{
    TiffLzwEncoder encoder;
    // 256 and 257 in 9 bits each, padded: 1000 0000 0100 0000 0100 0000 (the last byte's low bits zero).
    EXPECT_EQ(Encode(encoder, {}), (std::vector<uint8_t>{0x80, 0x40, 0x40}));
}
