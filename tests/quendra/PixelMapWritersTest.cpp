/*
 * Checks the PNG, PAM and PNM writers of XPixelMap in three ways: against files read back with
 * libpng, against byte-exact expected headers, and against zlib's own compression of the expected
 * filtered rows. Each case builds a map with MakePixelMap, marks it premultiplied where alpha
 * matters, writes it into a TempDir and reads it back with ReadText or ReadPng. Samples is taken
 * before and after writing to show the writers leave the map's own samples as they were. Error
 * cases catch the XError through CodeOf and compare its code with the message captured from
 * stderr.
 */
#include "PixelMaps.h"
#include "TempDir.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, which the
// callers' size and find checks then reject.
std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the code of the XError that f throws, or 0 when f returns normally. Any other exception
// passes through to gtest.
int32_t CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const XError& e) {
        return e.code;
    }
    return 0;
}

// format is the file's libpng PNG_FORMAT_* value, and pixels holds its samples in that format.
struct PngRead {
    png_uint_32 format = 0;
    Bytes pixels;
};

// Reads a PNG back with libpng in the file's own format.
PngRead ReadPng(const std::filesystem::path& path)
{
    // The simplified libpng API needs a zeroed png_image with its version set before
    // png_image_begin_read_from_file fills in the size and format.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    PngRead result;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "libpng: " << image.message;
        return result;
    }
    result.format = image.format;
    // PNG_IMAGE_SIZE uses the format and size that begin_read filled in, and stride 0 in
    // finish_read means tightly packed rows. On failure, ADD_FAILURE records the error and the
    // partly filled result is still returned, so the comparisons that follow show the mismatch
    // too.
    result.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr))
        ADD_FAILURE() << "libpng: " << image.message;
    return result;
}

TEST(PixelMapWriters, PngRoundTrip)
{
    TempDir dir;
    // A null space gives a one-channel map with no colour space. format and expected are what
    // libpng must read back for that space and alpha choice.
    struct Row {
        XColorSpace* space;
        int saveAlpha;
        png_uint_32 format;
        Bytes expected; // straight samples of the two pixels as written
    };
    // Two pixels: the second one translucent. The maps are premultiplied, the files must be straight.
    const std::vector<Row> rows = {
        {nullptr, 0, PNG_FORMAT_GRAY, {40, 128}},
        {nullptr, 1, PNG_FORMAT_GRAY, {40, 128}},
        {GetDeviceGray(), 0, PNG_FORMAT_GRAY, {200, 50}},
        {GetDeviceGray(), 1, PNG_FORMAT_GA, {200, 255, 99, 128}},
        {GetDeviceRGB(), 0, PNG_FORMAT_RGB, {200, 100, 0, 50, 25, 13}},
        {GetDeviceRGB(), 1, PNG_FORMAT_RGBA, {200, 100, 0, 255, 99, 49, 25, 128}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.space ? row.space->m_Name : "coverage") << " alpha " << row.saveAlpha);
        PixelMapPtr map;
        // Gray maps hold gray then alpha per pixel, RGB maps three colours then alpha, and the
        // second pixel's alpha is 128. With alpha saved, premultiplied gray 50 is read back as
        // straight 99; with alpha dropped, 50 is written as it stands. The one-channel map has no
        // alpha, so {40, 128} comes back unchanged both ways.
        if (!row.space)
            map = MakePixelMap(nullptr, 2, 1, {40, 128});
        else if (row.space == GetDeviceGray())
            map = MakePixelMap(row.space, 2, 1, {200, 255, 50, 128});
        else
            map = MakePixelMap(row.space, 2, 1, {200, 100, 0, 255, 50, 25, 13, 128});
        // Samples is taken after premultiplied is set, so any change the writer makes to the map's
        // own samples while making them straight shows in the next check.
        map->premultiplied = 1;
        Bytes before = Samples(*map);
        auto path = dir / "out.png";
        map->WritePNG(path.c_str(), row.saveAlpha);
        EXPECT_EQ(Samples(*map), before); // the map itself is untouched
        PngRead read = ReadPng(path);
        EXPECT_EQ(read.format, row.format);
        EXPECT_EQ(read.pixels, row.expected);
    }

    // The raw data of a row 10, 30, 25: filter Sub, then the differences.
    PixelMapPtr row = MakePixelMap(nullptr, 3, 1, {10, 30, 25});
    auto path = dir / "row.png";
    row->WritePNG(path.c_str(), 0);
    std::string file = ReadText(path);
    ASSERT_GT(file.size(), 8u);
    // The fixed eight-byte PNG signature that opens every PNG file.
    EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The first "IDAT" in the file is taken as the chunk type, and the four bytes before it are
    // read as the big-endian chunk length.
    size_t idat = file.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    uint32_t length = (uint8_t(file[idat - 4]) << 24) | (uint8_t(file[idat - 3]) << 16) |
        (uint8_t(file[idat - 2]) << 8) | uint8_t(file[idat - 1]);
    Bytes raw(16);
    uLongf rawLength = raw.size();
    // Only this chunk's payload is inflated, into a 16-byte buffer that is ample for the 4 bytes
    // expected. rawLength then holds the inflated size.
    ASSERT_EQ(uncompress(raw.data(), &rawLength, reinterpret_cast<const Bytef*>(file.data() + idat + 4), length), Z_OK);
    raw.resize(rawLength);
    // 10, 30, 25 gives 10, then 30 - 10 = 20, then 25 - 30 = -5, which wraps to 251 in a byte.
    EXPECT_EQ(raw, (Bytes{1, 10, 20, 251}));
    // libpng undoes the filter, so the original samples come back.
    EXPECT_EQ(ReadPng(path).pixels, (Bytes{10, 30, 25}));
    // The CRC of IEND: the fixed value of an empty IEND chunk.
    EXPECT_EQ(file.substr(file.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
}

// The rows are filtered and compressed one at a time, yet the file holds the very stream that zlib's compress
// makes of the whole raw data (the plain reference: the map made straight as a whole, every row filtered Sub):
// a map of many rows and several compressed blocks, of random samples with runs, for each channel count and
// alpha choice, through both the path and the FILE forms.
TEST(PixelMapWriters, PngRowByRowEqualsTheWholeImageCompressed)
{
    TempDir dir;
    uint32_t seed = 12345;
    // One linear congruential step per call. Taking the top 8 bits gives 0 to 255, and the fixed
    // seed makes every run build the same samples.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    const int width = 613, height = 157;
    for (XColorSpace* space : {static_cast<XColorSpace*>(nullptr), GetDeviceGray(), GetDeviceRGB()}) {
        // n is samples per pixel: 1 with no colour space, else the components plus alpha, so 2 for
        // gray and 4 for RGB.
        const int n = space ? space->m_Components + 1 : 1;
        Bytes samples(size_t(width) * height * n);
        for (size_t i = 0; i < samples.size(); i += n) {
            const bool run = (i / n) % 97 < 40; // runs of one colour give the compressor matches
            // Colour samples are scaled by alpha / 255, so none exceeds its pixel's alpha. With n
            // == 1 the only sample is a colour drawn at full scale.
            const uint8_t alpha = n == 1 ? 255 : uint8_t(run ? 255 : next());
            for (int k = 0; k < n; ++k)
                samples[i + k] = k == n - 1 && n > 1 ? alpha : uint8_t(run ? 200 : next() * alpha / 255);
        }
        for (int saveAlpha : {0, 1}) {
            SCOPED_TRACE(testing::Message() << n << " channels, alpha " << saveAlpha);
            PixelMapPtr map = MakePixelMap(space, width, height, samples);
            map->premultiplied = 1;
            XPixelMap straight(*map);
            // c is the number of samples written per pixel. It is all n when alpha is saved or
            // there is only one channel, and the colour samples alone otherwise. The reference is
            // made straight only when alpha is kept; with alpha dropped the premultiplied values
            // are written, as in the first test.
            const int c = (n < 2 || saveAlpha) ? n : n - 1;
            if (c == n && n >= 2)
                straight.Unpremultiply();
            Bytes raw;
            for (int y = 0; y < height; ++y) {
                const uint8_t* s = straight.Row(y);
                // Each row starts with filter byte 1, and each sample becomes itself minus the
                // same channel of the pixel to its left, with 0 used left of the first pixel. The
                // uint8_t cast wraps negative differences modulo 256.
                raw.push_back(1);
                for (int x = 0; x < width; ++x)
                    for (int k = 0; k < c; ++k)
                        raw.push_back(uint8_t(s[x * n + k] - (x ? s[(x - 1) * n + k] : 0)));
            }
            // compressBound sizes a buffer that compress cannot overflow. The test wants the
            // writer's stream to equal compress's output byte for byte, not merely inflate to the
            // same data.
            Bytes expected(compressBound(uLong(raw.size())));
            uLongf expectedLength = expected.size();
            ASSERT_EQ(compress(expected.data(), &expectedLength, raw.data(), uLong(raw.size())), Z_OK);
            expected.resize(expectedLength);

            auto path = dir / "big.png";
            map->WritePNG(path.c_str(), saveAlpha);
            auto filePath = dir / "big-file.png";
            // The FILE form writes into a stream the test opens and closes itself, and its output
            // must match the path form exactly.
            FILE* file = std::fopen(filePath.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            EXPECT_TRUE(map->WritePNG(file, saveAlpha));
            std::fclose(file);
            const std::string bytes = ReadText(path);
            EXPECT_EQ(ReadText(filePath), bytes);
            const size_t idat = bytes.find("IDAT");
            ASSERT_NE(idat, std::string::npos);
            const uint32_t length = (uint8_t(bytes[idat - 4]) << 24) | (uint8_t(bytes[idat - 3]) << 16) |
                (uint8_t(bytes[idat - 2]) << 8) | uint8_t(bytes[idat - 1]);
            // The whole expected stream is compared with this first IDAT payload, so all the
            // compressed data must sit in that one chunk.
            ASSERT_LE(idat + 4 + length, bytes.size());
            EXPECT_EQ(Bytes(bytes.begin() + long(idat) + 4, bytes.begin() + long(idat) + 4 + length), expected);
            // The map itself is untouched.
            EXPECT_EQ(Samples(*map), samples);
        }
    }
}

TEST(PixelMapWriters, PamHeaders)
{
    TempDir dir;
    // Bytes that are not an ICC profile. Any stderr output from building the colour space is
    // captured and discarded.
    const uint8_t junk[] = "no profile";
    testing::internal::CaptureStderr();
    XICCBasedColorspace* icc = new XICCBasedColorspace("/pam.icc", junk, sizeof junk);
    testing::internal::GetCapturedStderr();
    struct Row {
        XColorSpace* space;
        int saveAlpha;
        std::string header;
        std::string samples;
    };
    // DEPTH counts the samples written per pixel. TUPLTYPE appears only for gray and RGB layouts,
    // and a COLORSPACE comment appears only when the space has a name. With saveAlpha 0 each
    // pixel's alpha is left out.
    const std::vector<Row> rows = {
        {nullptr, 0, "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", "\x01\x02"},
        {GetDeviceGray(), 0,
            "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n# COLORSPACE DeviceGray\nTUPLTYPE GRAYSCALE\nENDHDR\n",
            "\x01\x03"},
        {GetDeviceGray(), 1,
            "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\n# COLORSPACE DeviceGray\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
            "\x01\x02\x03\x04"},
        {GetDeviceRGB(), 0,
            "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n# COLORSPACE DeviceRGB\nTUPLTYPE RGB\nENDHDR\n",
            "\x01\x02\x03\x05\x06\x07"},
        {GetDeviceRGB(), 1,
            "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n# COLORSPACE DeviceRGB\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
            "\x01\x02\x03\x04\x05\x06\x07\x08"},
        {GetDeviceCMYK(), 0, "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n# COLORSPACE DeviceCMYK\nENDHDR\n",
            "\x01\x02\x03\x04\x06\x07\x08\x09"},
        {GetDeviceCMYK(), 1, "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\n# COLORSPACE DeviceCMYK\nENDHDR\n",
            "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"},
        // An ICC-based space has no name: no COLORSPACE line.
        {icc, 0, "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", "\x01\x02\x03\x05\x06\x07"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.header);
        // Samples run 1, 2, 3 and so on across both pixels, so each expected string shows which
        // are kept. DeviceRGB without alpha writes 1, 2, 3 and 5, 6, 7, leaving out the alpha
        // samples 4 and 8.
        int channels = row.space ? row.space->m_Components + 1 : 1;
        std::vector<uint8_t> samples;
        for (int i = 0; i < 2 * channels; ++i)
            samples.push_back(uint8_t(i + 1));
        PixelMapPtr map = MakePixelMap(row.space, 2, 1, samples);
        auto path = dir / "out.pam";
        map->WritePAM(path.c_str(), row.saveAlpha);
        EXPECT_EQ(ReadText(path), row.header + row.samples);
    }
    // Ends the ICC space made with new above through its own Release.
    icc->Release();

    // PNM: gray+alpha gives P5 with the gray samples, RGB gives P6 without alpha.
    PixelMapPtr ga = MakePixelMap(GetDeviceGray(), 2, 1, {7, 200, 9, 100});
    ga->WritePNM((dir / "ga.pnm").c_str());
    EXPECT_EQ(ReadText(dir / "ga.pnm"), std::string("P5\n2 1\n255\n\x07\x09"));
    PixelMapPtr rgb = MakePixelMap(GetDeviceRGB(), 1, 1, {1, 2, 3, 4});
    rgb->WritePNM((dir / "rgb.pnm").c_str());
    EXPECT_EQ(ReadText(dir / "rgb.pnm"), std::string("P6\n1 1\n255\n\x01\x02\x03"));
}

TEST(PixelMapWriters, Errors)
{
    TempDir dir;
    PixelMapPtr cmyk = MakePixelMap(GetDeviceCMYK(), 1, 1);
    testing::internal::CaptureStderr();
    // CMYK is refused by the PNM and PNG writers with code -115 and a stderr message that has no
    // trailing newline.
    EXPECT_EQ(CodeOf([&] { cmyk->WritePNM((dir / "a.pnm").c_str()); }), -115);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pixmap must be grayscale or rgb to write as pnm");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CodeOf([&] { cmyk->WritePNG((dir / "a.png").c_str(), 1); }), -115);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pixmap must be grayscale or rgb to write as png");
    // The refusal comes before the file is opened, so no empty a.pnm is left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.pnm"));

    PixelMapPtr rgb = MakePixelMap(GetDeviceRGB(), 4, 4);
    // The directories in this path do not exist, so opening fails with the "No such file or
    // directory" text for each writer.
    const std::string missing = (dir / "no" / "such" / "x.png").string();
    using Writer = std::function<void(const char*)>;
    // All three writers get the same two failing targets, so they must share one open error and
    // one write error, both with code -117.
    const std::vector<std::pair<const char*, Writer>> writers = {
        {"png", [&](const char* p) { rgb->WritePNG(p, 1); }},
        {"pam", [&](const char* p) { rgb->WritePAM(p, 1); }},
        {"pnm", [&](const char* p) { rgb->WritePNM(p); }},
    };
    for (const auto& entry : writers) {
        SCOPED_TRACE(entry.first);
        const Writer& write = entry.second;
        testing::internal::CaptureStderr();
        EXPECT_EQ(CodeOf([&] { write(missing.c_str()); }), -117);
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(), "cannot open file '" + missing + "': No such file or directory");
        // A full disk is a failure, not a success.
        testing::internal::CaptureStderr();
        // On Linux, /dev/full opens but every write to it fails with ENOSPC, so the failure must
        // be caught on writing and reported with the file name.
        EXPECT_EQ(CodeOf([&] { write("/dev/full"); }), -117);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot write file '/dev/full': No space left on device");
    }
}

} // namespace
