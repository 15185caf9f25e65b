/*
 * Drives the in-memory JPEG and JPEG 2000 encoders with a synthetic RGB gradient. JPEG output is
 * checked only by its start-of-image marker and by shrinking at lower quality. Lossless JPEG 2000
 * output is decoded with OpenJPEG and must reproduce the input bytes exactly. Null pixels, zero
 * width and a stride shorter than a row must each give an empty buffer.
 */
#include "imageio/ImageMemoryEncoders.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstdio>
#include <vector>

namespace {

// A smooth gradient with some detail, 3 bytes a pixel.
std::vector<uint8_t> Pattern(int w, int h)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            // The byte casts wrap, so x * 4 returns to 0 at x = 64; the 64x48 and 40x30 images
            // stay within one period.
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = static_cast<uint8_t>((x * y) & 0xFF);
        }
    return rgb;
}

// Decodes a JP2 file with OpenJPEG into interleaved RGB; empty on failure.
std::vector<uint8_t> DecodeJP2(const std::vector<uint8_t>& bytes, int& w, int& h)
{
    TempDir dir;
    // OpenJPEG reads through its file stream here, so the bytes go to a temporary file that lives
    // as long as dir.
    std::string path = dir.WriteFile("a.jp2", std::string(bytes.begin(), bytes.end())).string();
    std::vector<uint8_t> out;
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_image_t* image = nullptr;
    // Only three-component images are copied; anything else leaves out empty, which then fails the
    // comparison with the input.
    if (opj_setup_decoder(codec, &params) && opj_read_header(stream, codec, &image) &&
        opj_decode(codec, stream, image) && image->numcomps == 3) {
        w = static_cast<int>(image->comps[0].w);
        h = static_cast<int>(image->comps[0].h);
        // Component planes are interleaved pixel by pixel, each sample truncated to a byte, with
        // all three read at the size of component 0.
        for (int i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c)
                out.push_back(static_cast<uint8_t>(image->comps[c].data[i]));
    }
    opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return out;
}

} // namespace

TEST(ImageMemoryEncoders, JpegQualityAndHeader)
{
    std::vector<uint8_t> rgb = Pattern(64, 48);
    // A stride of 64 * 3 = 192 bytes is exactly one packed row.
    std::vector<uint8_t> high = ImageIOEncodeJPEG(rgb.data(), 64, 48, 64 * 3, 0.95);
    std::vector<uint8_t> low = ImageIOEncodeJPEG(rgb.data(), 64, 48, 64 * 3, 0.2);
    ASSERT_GT(high.size(), 4u);
    EXPECT_EQ(high[0], 0xFF);
    EXPECT_EQ(high[1], 0xD8);
    EXPECT_LT(low.size(), high.size());
    EXPECT_TRUE(ImageIOEncodeJPEG(nullptr, 4, 4, 12, 0.8).empty());
    EXPECT_TRUE(ImageIOEncodeJPEG(rgb.data(), 0, 4, 12, 0.8).empty());
    EXPECT_TRUE(ImageIOEncodeJPEG(rgb.data(), 64, 48, 10, 0.8).empty()); // stride shorter than a row
}

TEST(ImageMemoryEncoders, Jpeg2000LosslessAndLossy)
{
    std::vector<uint8_t> rgb = Pattern(40, 30);
    // Quality 1.0 must be lossless: the decode below has to equal the input byte for byte.
    std::vector<uint8_t> lossless = ImageIOEncodeJPEG2000(rgb.data(), 40, 30, 40 * 3, 1.0);
    std::vector<uint8_t> lossy = ImageIOEncodeJPEG2000(rgb.data(), 40, 30, 40 * 3, 0.3);
    ASSERT_FALSE(lossless.empty());
    ASSERT_FALSE(lossy.empty());
    EXPECT_LT(lossy.size(), lossless.size());
    int w = 0, h = 0;
    std::vector<uint8_t> decoded = DecodeJP2(lossless, w, h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(decoded, rgb);
    std::vector<uint8_t> one = Pattern(1, 1);
    // A 1x1 image is the smallest size, and it must still encode.
    EXPECT_FALSE(ImageIOEncodeJPEG2000(one.data(), 1, 1, 3, 0.8).empty());
    EXPECT_TRUE(ImageIOEncodeJPEG2000(nullptr, 1, 1, 3, 0.8).empty());
}
