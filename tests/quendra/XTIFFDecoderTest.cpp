/*
 * Checks the TIFF decoder end to end: each test builds a TIFF with WriteTiff from a TiffSpec and
 * sample bytes, decodes it through DecodeTiff, and inspects the map's colour space,
 * premultiplication, resolution and samples. Truncated, corrupt, empty and oversized inputs must
 * give a null map without reaching libtiff's process-wide error or warning handlers. The seek test
 * calls XTIFFSeekInMemory directly, with a position, an offset and a whence against a 100-byte
 * length.
 */
#include "XTIFFDecoder.h"

#include "XColorSpace.h"
#include "XImage.h"
#include "XLimits.h"
#include "XPixelMap.h"

#include "ImageWriters.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdio>

namespace {

XPixelMapRef DecodeTiff(const std::string& bytes)
{
    // Hands the decoder's raw result to an XPixelMapRef, which tests as false when decoding gave
    // null.
    return XPixelMapRef(DecodeTIFFImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<uint8_t> Pattern(const TiffSpec& spec)
{
    std::vector<uint8_t> samples(size_t(spec.width) * spec.height * spec.samplesPerPixel);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 29 + 3);
    return samples;
}

int gGlobalCalls = 0;
void CountingHandler(const char*, const char*, va_list)
{
    ++gGlobalCalls;
}

} // namespace

TEST(TiffDecode, Table)
{
    struct Case {
        const char* what;
        TiffSpec spec;
        double x; // 0: no pixel map expected
        double y;
    };
    TiffSpec plain;
    TiffSpec cm;
    cm.xResolution = 100.0f;
    cm.yResolution = 50.0f;
    cm.resolutionUnit = RESUNIT_CENTIMETER;
    TiffSpec inch;
    inch.xResolution = 300.0f;
    inch.yResolution = 200.0f;
    inch.resolutionUnit = RESUNIT_INCH;
    TiffSpec zero;
    zero.xResolution = 0.0f;
    zero.yResolution = 150.0f;
    TiffSpec negative;
    negative.xResolution = -72.0f;
    negative.yResolution = -72.0f;
    // Expected values are dots per inch: centimetre values are multiplied by 2.54, so 100 and 50
    // become 254 and 127, inch values pass through, and an absent, zero or negative value falls
    // back to 96 for that axis alone, as the zero case keeps its y of 150.
    const Case cases[] = {
        {"no resolution tags", plain, 96, 96},
        {"unit 3 at 100", cm, 254, 127},
        {"unit 2", inch, 300, 200},
        {"XResolution 0", zero, 96, 150},
        {"negative", negative, 96, 96},
    };
    for (const Case& c : cases) {
        const std::string bytes = WriteTiff(c.spec, Pattern(c.spec));
        ASSERT_FALSE(bytes.empty()) << c.what;
        XPixelMapRef map = DecodeTiff(bytes);
        ASSERT_TRUE(map) << c.what;
        EXPECT_EQ(map->colorSpace, GetDeviceRGB());
        EXPECT_EQ(map->premultiplied, 1);
        EXPECT_NEAR(map->xResolution, c.x, 1e-3) << c.what;
        EXPECT_NEAR(map->yResolution, c.y, 1e-3) << c.what;
    }

    // RGB samples come through unchanged, alpha 255, top row first.
    TiffSpec rgb;
    rgb.width = 3;
    rgb.height = 2;
    const std::vector<uint8_t> samples = Pattern(rgb);
    XPixelMapRef map = DecodeTiff(WriteTiff(rgb, samples));
    ASSERT_TRUE(map);
    // Six pixels of a 3 by 2 image: the source packs three samples per pixel and the map four, so
    // channel c of pixel p sits at p*3+c in one and p*4+c in the other.
    for (size_t p = 0; p < 6; ++p) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(map->samples[p * 4 + c], samples[p * 3 + c]) << p;
        EXPECT_EQ(map->samples[p * 4 + 3], 255);
    }

    // Width 0 gives no pixel map.
    std::string noWidth = WriteTiff(plain, Pattern(plain));
    // Only the width tag is changed after writing, so the rest of the file stays valid and the
    // zero width alone explains the null.
    ASSERT_TRUE(PatchTiffTag(noWidth, TIFFTAG_IMAGEWIDTH, 0));
    EXPECT_FALSE(DecodeTiff(noWidth));
}

TEST(TiffDecode, AlphaIsPremultipliedAndClamped)
{
    TiffSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.samplesPerPixel = 4;
    spec.extraSample = EXTRASAMPLE_UNASSALPHA;
    const std::vector<uint8_t> straight = {200, 100, 50, 128, 10, 20, 30, 0};
    XPixelMapRef map = DecodeTiff(WriteTiff(spec, straight));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->premultiplied, 1);
    // Alpha stays as written while colour is scaled by it: 200 * 128 / 255 is about 100.4, within
    // the tolerance of 1.
    EXPECT_EQ(map->samples[3], 128);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(map->samples[c], straight[c] * 128 / 255.0, 1.0) << c;
    // A zero alpha zeroes every colour sample of the second pixel.
    EXPECT_EQ(std::vector<uint8_t>(map->samples + 4, map->samples + 8), (std::vector<uint8_t>{0, 0, 0, 0}));

    // An unspecified extra sample is taken as associated alpha: colour above alpha is clamped to it.
    spec.extraSample = EXTRASAMPLE_UNSPECIFIED;
    // 200, 100 and 50 all exceed alpha 90, and the second pixel's 255s exceed alpha 0, so every
    // colour here would break the check unless clamped.
    const std::vector<uint8_t> over = {200, 100, 50, 90, 255, 255, 255, 0};
    map = DecodeTiff(WriteTiff(spec, over));
    ASSERT_TRUE(map);
    for (size_t p = 0; p < 2; ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(map->samples[p * 4 + c], map->samples[p * 4 + 3]) << p << " " << c;
}

TEST(TiffDecode, BrokenFilesGiveNullSilently)
{
    // Counting handlers are installed process-wide, so any libtiff diagnostic that escapes the
    // decoder raises gGlobalCalls.
    const TIFFErrorHandler before = TIFFSetErrorHandler(CountingHandler);
    const TIFFErrorHandler warningsBefore = TIFFSetWarningHandler(CountingHandler);
    gGlobalCalls = 0;

    TiffSpec spec;
    spec.width = 16;
    spec.height = 16;
    const std::string good = WriteTiff(spec, Pattern(spec));
    ASSERT_FALSE(good.empty());
    EXPECT_FALSE(DecodeTiff(good.substr(0, good.size() / 2)));
    EXPECT_FALSE(DecodeTiff("II*\0garbage"));
    EXPECT_FALSE(DecodeTiff(""));
    std::string badIfd = good;
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory; either byte order
    // turns these writes into an offset far beyond this small file.
    badIfd[4] = '\xF0';
    badIfd[7] = '\x7F';
    EXPECT_FALSE(DecodeTiff(badIfd));
    EXPECT_FALSE(DecodeTIFFImage(nullptr, 0));

    // Above the pixel limit: null before the raster is allocated.
    XSetImageDecodePixelLimit(255);
    EXPECT_FALSE(DecodeTiff(good));
    XSetImageDecodePixelLimit(XLimits::kMaxImagePixels);
    EXPECT_TRUE(DecodeTiff(good));

    // The handlers of the process were never used nor replaced.
    EXPECT_EQ(gGlobalCalls, 0);
    // Each set call returns the handler it replaces, so getting CountingHandler back proves
    // nothing swapped it out meanwhile, and the originals are restored in the same step.
    EXPECT_EQ(TIFFSetErrorHandler(before), CountingHandler);
    EXPECT_EQ(TIFFSetWarningHandler(warningsBefore), CountingHandler);
}

// The in-memory seek: every whence, the bounds, libtiff's wrapped negative offsets, and a refused move that
// leaves the position where it was.
TEST(TiffDecode, SeekProcedureKeepsWithinTheBytes)
{
    const uint64_t kFailed = static_cast<uint64_t>(-1);
    const uint64_t length = 100;
    // back(n) casts -n to uint64_t, giving 2^64 minus n; with SEEK_END, back(30) added to 100
    // wraps to 70.
    const auto back = [](int64_t n) { return static_cast<uint64_t>(-n); };
    struct Row {
        uint64_t from;
        uint64_t offset;
        int whence;
        uint64_t result; // the new position, or kFailed with the position unchanged
    } rows[] = {
        {50, 0, SEEK_SET, 0},
        {50, 100, SEEK_SET, 100}, // the end itself
        {50, 101, SEEK_SET, kFailed},
        {50, 10, SEEK_CUR, 60},
        {50, back(50), SEEK_CUR, 0},
        {50, back(51), SEEK_CUR, kFailed}, // before the start wraps past the end
        {50, 49, SEEK_CUR, 99},
        {50, 50, SEEK_CUR, kFailed}, // the end is not a place to read from
        {50, 0, SEEK_END, 100},
        {50, back(30), SEEK_END, 70},
        {50, back(100), SEEK_END, 0},
        {50, back(101), SEEK_END, kFailed},
        {50, 1, SEEK_END, kFailed},
        {50, 0, 7, kFailed},
    };
    for (const Row& row : rows) {
        uint64_t position = row.from;
        EXPECT_EQ(XTIFFSeekInMemory(&position, length, row.offset, row.whence), row.result)
            << row.offset << " whence " << row.whence;
        // A refused move is checked twice: the return is kFailed and position still equals
        // row.from.
        EXPECT_EQ(position, row.result == kFailed ? row.from : row.result);
    }
}
