/*
 * Tests XPNGDecoder against libpng and against files built by hand. Helpers build chunks, IHDR
 * data and a small gray image, and each decoded XPixelMap is checked for size, channel count,
 * colour space, premultiplied flag, samples and resolution. The error tests match each malformed
 * header, chunk layout or zlib stream with the code the decoder throws. Row streaming is compared
 * with whole-buffer decoding, and so are the blue-first and straight-alpha options.
 */
#include "XPNGDecoder.h"

#include "XColorSpace.h"
#include "XError.h"
#include "XImage.h"
#include "XPixelMap.h"

#include "ImageWriters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

XPixelMapRef DecodePng(const std::string& bytes)
{
    XPNGDecoder decoder;
    // The returned raw map is taken over by XPixelMapRef. The decoder uses its default settings.
    return XPixelMapRef(decoder.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

int32_t PngError(const std::string& bytes)
{
    // Returns 0 when decoding succeeds, otherwise the code of the XError thrown. Any other
    // exception is not caught.
    try {
        DecodePng(bytes);
    } catch (const XError& e) {
        return e.code;
    }
    return 0;
}

std::vector<uint8_t> RandomRows(const PngSpec& spec, std::mt19937& random)
{
    // Fills every row byte, PngRowBytes(spec) × height in all, with random data.
    std::vector<uint8_t> rows(PngRowBytes(spec) * spec.height);
    for (auto& b : rows)
        b = static_cast<uint8_t>(random());
    // 8-bit palettes hold at most 200 entries (see the palette sizing below), so indices are
    // reduced modulo 200. At lower depths the 1 << depth entries cover every possible index.
    if (spec.colorType == 3 && spec.bitDepth == 8) {
        // Keep palette indices inside the palette.
        for (auto& b : rows)
            b = static_cast<uint8_t>(b % 200);
    }
    return rows;
}

std::string Ihdr(
    uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t comp = 0, uint8_t filter = 0, uint8_t interlace = 0)
{
    return PngChunk("IHDR", PngIhdrData(w, h, depth, type, comp, filter, interlace));
}

// A 2 x 2 8-bit gray image built chunk by chunk.
std::string GrayImage(const std::string& between = "", const std::string& after = "")
{
    // Two rows, each a filter byte 0 followed by two gray samples (0x10 0x20, then 0x30 0x40). The
    // tests expect these samples back, each with alpha 255.
    const std::string raw("\0\x10\x20\0\x30\x40", 6);
    // between goes after IHDR, where ancillary chunks such as tRNS and pHYs belong. after is
    // appended past IEND.
    return PngSignature() + Ihdr(2, 2, 8, 0) + between + PngChunk("IDAT", ZlibCompress(raw)) + PngChunk("IEND", "") +
        after;
}

uint8_t Pm(int c, int a)
{
    // Premultiplies colour c by alpha a the way the decoder is expected to: Div255 of the product.
    return static_cast<uint8_t>(Div255(c * a));
}

} // namespace

TEST(PngDecode, OracleMatrix)
{
    struct Type {
        int colorType;
        std::vector<int> depths;
    };
    // Fifteen type and depth pairs, each tried plain and Adam7, with five filters and two sizes:
    // 300 decodes, as the count at the end checks.
    const Type types[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    std::mt19937 random(7);
    int checked = 0;
    for (const Type& type : types) {
        for (int depth : type.depths) {
            for (bool interlace : {false, true}) {
                for (int filter = 0; filter <= 4; ++filter) {
                    // 13×11 leaves partial Adam7 blocks and, at sub-byte depths, partly used bytes
                    // at row ends. In 1×1 only the first Adam7 pass has a pixel.
                    for (auto size : {std::pair<uint32_t, uint32_t>{13, 11}, {1, 1}}) {
                        PngSpec spec;
                        spec.width = size.first;
                        spec.height = size.second;
                        spec.colorType = type.colorType;
                        spec.bitDepth = depth;
                        spec.interlace = interlace;
                        spec.filter = filter;
                        if (type.colorType == 3) {
                            // The palette has min(200, 2^depth) entries of three bytes each.
                            // Example: depth 2 gives 4 entries, 12 bytes.
                            spec.palette.resize(3 * size_t(std::min(200, 1 << depth)));
                            for (auto& b : spec.palette)
                                b = static_cast<uint8_t>(random());
                        }
                        const std::string png = WritePng(spec, RandomRows(spec, random));
                        const std::string what = "type " + std::to_string(type.colorType) + " depth " +
                            std::to_string(depth) + (interlace ? " Adam7" : " plain") + " filter " +
                            std::to_string(filter) + " " + std::to_string(spec.width) + "x" +
                            std::to_string(spec.height);
                        ASSERT_FALSE(png.empty()) << what;
                        const PngReference ref = ReadPngWithLibpng(png);
                        ASSERT_EQ(ref.width, spec.width) << what;
                        XPixelMapRef map = DecodePng(png);
                        ASSERT_TRUE(map) << what;
                        ASSERT_EQ(uint32_t(map->m_Width), spec.width);
                        ASSERT_EQ(uint32_t(map->m_Height), spec.height);
                        ASSERT_EQ(map->m_Channels, ref.channels) << what;
                        // No tRNS is written here, so only the alpha-carrying types 4 and 6 are
                        // expected premultiplied.
                        const bool premultiplied = type.colorType == 4 || type.colorType == 6;
                        EXPECT_EQ(map->premultiplied, premultiplied ? 1 : 0) << what;
                        // Palette images must come out as DeviceBGR, four-channel libpng output as
                        // DeviceRGB, and everything else as DeviceGray.
                        XColorSpace* expected = type.colorType == 3 ? GetDeviceBGR()
                            : ref.channels == 4                     ? GetDeviceRGB()
                                                                    : GetDeviceGray();
                        EXPECT_EQ(map->colorSpace, expected) << what;
                        const int n = ref.channels;
                        size_t mismatches = 0;
                        for (size_t p = 0; p < ref.samples.size(); p += n) {
                            // libpng's last sample of each pixel is alpha, which premultiplies the
                            // colour samples before them.
                            const int a = ref.samples[p + n - 1];
                            for (int c = 0; c < n; ++c) {
                                // Palette images come out as DeviceBGR.
                                const int from = (type.colorType == 3 && c < 3) ? 2 - c : c;
                                int v = ref.samples[p + from];
                                if (premultiplied && c < n - 1)
                                    v = Div255(v * a);
                                mismatches += map->samples[p + c] != v;
                            }
                        }
                        EXPECT_EQ(mismatches, 0u) << what;
                        EXPECT_DOUBLE_EQ(map->xResolution, 96.0);
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_EQ(checked, 15 * 2 * 5 * 2);
}

TEST(PngDecode, Transparency)
{
    {
        // Palette with a 2-entry tRNS: those alphas, 255 elsewhere; DeviceBGR, premultiplied.
        PngSpec spec;
        spec.width = 4;
        spec.colorType = 3;
        spec.bitDepth = 8;
        spec.palette = {200, 100, 50, 10, 20, 30, 250, 250, 250, 0, 0, 255};
        spec.paletteAlpha = {128, 0};
        // Four pixels use palette indices 0..3. tRNS gives alpha 128 and 0 to the first two
        // entries, and 255 applies to the others. Pixel 0, palette (200, 100, 50), comes out blue
        // first and premultiplied by 128. Pixel 1, with alpha 0, comes out all zeros.
        XPixelMapRef map = DecodePng(WritePng(spec, {0, 1, 2, 3}));
        ASSERT_TRUE(map);
        EXPECT_EQ(map->colorSpace, GetDeviceBGR());
        EXPECT_EQ(map->premultiplied, 1);
        const std::vector<uint8_t> pixels(map->samples, map->samples + 16);
        const std::vector<uint8_t> expected = {
            Pm(50, 128), Pm(100, 128), Pm(200, 128), 128, 0, 0, 0, 0, 250, 250, 250, 255, 255, 0, 0, 255};
        EXPECT_EQ(pixels, expected);
    }
    {
        // An RGB key (0, 0, 0): black pixels get alpha 0 and stay black.
        PngSpec spec;
        spec.width = 2;
        spec.colorType = 2;
        spec.transparentKey = std::vector<uint16_t>{0, 0, 0};
        // The first pixel matches the key and gets alpha 0. The second keeps 9, 8, 7 in RGB order
        // with alpha 255.
        XPixelMapRef map = DecodePng(WritePng(spec, {0, 0, 0, 9, 8, 7}));
        ASSERT_TRUE(map);
        EXPECT_EQ(
            std::vector<uint8_t>(map->samples, map->samples + 8), (std::vector<uint8_t>{0, 0, 0, 0, 9, 8, 7, 255}));
        EXPECT_EQ(map->premultiplied, 1);
    }
    {
        // A 16-bit gray key: raw 16-bit samples are compared, so 0x12FF does not match key 0x34FF.
        PngSpec spec;
        spec.width = 2;
        spec.colorType = 0;
        spec.bitDepth = 16;
        spec.transparentKey = std::vector<uint16_t>{0x34FF};
        // Two 16-bit pixels, 0x12FF and 0x34FF. Only the second matches the key, so the alpha of
        // the first (samples[1]) is 255 and that of the second (samples[3]) is 0.
        XPixelMapRef map = DecodePng(WritePng(spec, {0x12, 0xFF, 0x34, 0xFF}));
        ASSERT_TRUE(map);
        EXPECT_EQ(map->samples[1], 255) << "only the low byte matches the key";
        EXPECT_EQ(map->samples[3], 0);
    }
    {
        // tRNS in an RGBA image is ignored (PNG forbids it): the alpha channel alone decides.
        const std::string raw("\0\x01\x02\x03\xFF\x10\x20\x30\x80", 9);
        const std::string png = PngSignature() + Ihdr(2, 1, 8, 6) +
            PngChunk("tRNS", std::string("\0\x01\0\x02\0\x03\0\x04", 8)) + PngChunk("IDAT", ZlibCompress(raw)) +
            PngChunk("IEND", "");
        XPixelMapRef map = DecodePng(png);
        ASSERT_TRUE(map);
        EXPECT_EQ(std::vector<uint8_t>(map->samples, map->samples + 8),
            (std::vector<uint8_t>{1, 2, 3, 255, Pm(0x10, 0x80), Pm(0x20, 0x80), Pm(0x30, 0x80), 0x80}));
    }
    // A gray key of the wrong length is refused.
    EXPECT_EQ(PngError(GrayImage(PngChunk("tRNS", std::string(4, '\0')))), -171);
}

TEST(PngDecode, Errors)
{
    const std::string sig = PngSignature();
    // Six zero bytes are the two filter bytes and four samples of a 2×2 8-bit gray image, so later
    // failures come from the chunk under test.
    const std::string idat = PngChunk("IDAT", ZlibCompress(std::string(6, '\0')));
    const std::string end = PngChunk("IEND", "");
    struct Case {
        const char* what;
        std::string bytes;
        int32_t code;
    };
    const Case cases[] = {
        {"IHDR length 12", sig + PngChunk("IHDR", PngIhdrData(2, 2, 8, 0).substr(0, 12)) + idat + end, -159},
        {"width 0", sig + Ihdr(0, 2, 8, 0) + idat + end, -160},
        {"width top bit", sig + Ihdr(0x80000001u, 2, 8, 0) + idat + end, -160},
        {"height 0", sig + Ihdr(2, 0, 8, 0) + idat + end, -161},
        {"depth 3", sig + Ihdr(2, 2, 3, 0) + idat + end, -162},
        {"RGB 4 bits", sig + Ihdr(2, 2, 4, 2) + idat + end, -163},
        {"palette 16 bits", sig + Ihdr(2, 2, 16, 3) + idat + end, -164},
        {"gray alpha 4 bits", sig + Ihdr(2, 2, 4, 4) + idat + end, -165},
        {"RGBA 2 bits", sig + Ihdr(2, 2, 2, 6) + idat + end, -166},
        {"colour type 5", sig + Ihdr(2, 2, 8, 5) + idat + end, -167},
        {"compression 1", sig + Ihdr(2, 2, 8, 0, 1) + idat + end, -168},
        {"filter method 1", sig + Ihdr(2, 2, 8, 0, 0, 1) + idat + end, -169},
        {"interlace 2", sig + Ihdr(2, 2, 8, 0, 0, 0, 2) + idat + end, -170},
        {"not a PNG", "GIF89a" + std::string(30, '\0'), -175},
        {"too short", sig + "short", -175},
        {"first chunk too long", sig + BigEndian32(1000) + "IHDR" + std::string(20, '\0'), -176},
        {"first chunk not IHDR", sig + PngChunk("gAMA", std::string(13, '\0')) + idat + end, -177},
        {"pHYs length 8", GrayImage(PngChunk("pHYs", std::string(8, '\0'))), -175},
        {"broken zlib", sig + Ihdr(2, 2, 8, 0) + PngChunk("IDAT", "\x78\x9c\xff\xff\xff") + end, -172},
        {"chunk length top bit", sig + Ihdr(2, 2, 8, 0) + BigEndian32(0x80000000u) + "IDAT" + std::string(8, '\0'),
            -179},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PngError(c.bytes), c.code) << c.what;

    // 9 to 11 stray bytes after the last chunk: -179; up to 8 are ignored, as are bytes after IEND.
    const std::string noEnd = sig + Ihdr(2, 2, 8, 0) + idat;
    // noEnd has no IEND. Nine to eleven stray bytes after the last chunk give -179, while eight
    // are accepted, as are 100 bytes after IEND.
    for (size_t stray : {9u, 10u, 11u})
        EXPECT_EQ(PngError(noEnd + std::string(stray, '\x01')), -179) << stray;
    EXPECT_EQ(PngError(noEnd + std::string(8, '\x01')), 0);
    EXPECT_EQ(PngError(GrayImage("", std::string(100, '\x07'))), 0);

    // Extra compressed data once the output is full: -173.
    EXPECT_EQ(PngError(sig + Ihdr(2, 2, 8, 0) + PngChunk("IDAT", ZlibCompress(std::string(600, '\0'))) + end), -173);

    // A bad CRC is accepted; an empty IDAT (PNG allows it) is skipped.
    {
        const std::string raw("\0\x10\x20\0\x30\x40", 6);
        // The true argument marks the chunks with a bad CRC, which the decoder accepts. The empty
        // IDATs before and after the data are skipped.
        const std::string png = sig + PngChunk("IHDR", PngIhdrData(2, 2, 8, 0), true) + PngChunk("IDAT", "") +
            PngChunk("IDAT", ZlibCompress(raw), true) + PngChunk("IDAT", "") + end;
        XPixelMapRef map = DecodePng(png);
        ASSERT_TRUE(map);
        EXPECT_EQ(std::vector<uint8_t>(map->samples, map->samples + 8),
            (std::vector<uint8_t>{0x10, 255, 0x20, 255, 0x30, 255, 0x40, 255}));
        // A gray image without tRNS has opaque alpha and is not premultiplied.
        EXPECT_EQ(map->premultiplied, 0);
    }

    // An absurd size is refused right after IHDR, before anything is allocated.
    EXPECT_EQ(PngError(sig + Ihdr(0x7FFFFFFF, 0x7FFFFFFF, 8, 6) + idat + end), -181);
    EXPECT_EQ(PngError(sig + Ihdr(0x7FFFFFFF, 0x7FFFFFFF, 16, 6, 0, 0, 1) + idat + end), -181);
}

// The zlib wrapper around the image data: its header and its Adler-32 are checked wherever the chunks split
// them, in both decoding modes; a stream cut before its checksum is read as far as it goes.
TEST(PngDecode, ZlibWrapper)
{
    const std::string raw("\0\x10\x20\0\x30\x40", 6);
    const std::string z = ZlibCompress(raw);
    const std::string head = PngSignature() + Ihdr(2, 2, 8, 0);
    const std::string end = PngChunk("IEND", "");
    auto flipped = [&](size_t at) {
        // Flips the lowest bit of one byte of the compressed stream.
        std::string bad = z;
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        return bad;
    };
    // A header that passes its check but asks for a preset dictionary, and one with a 64 KiB window.
    auto header = [&](uint8_t cmf, uint8_t flg) {
        // Clears the five check bits of FLG and sets them so that CMF·256+FLG is a multiple of 31,
        // as the zlib header requires. Example: CMF 0x78, FLG 0x20 gives 30752 = 31·992, so FLG
        // stays 0x20 with its preset-dictionary bit set.
        flg = static_cast<uint8_t>(flg & ~0x1F);
        flg = static_cast<uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
        return std::string{static_cast<char>(cmf), static_cast<char>(flg)} + z.substr(2);
    };
    // The last byte lies in the Adler-32 trailer, so only the checksum is wrong.
    const std::string adlerBad = flipped(z.size() - 1);
    struct Case {
        const char* what;
        std::string png;
        int32_t code;
    };
    const Case cases[] = {
        {"sound", head + PngChunk("IDAT", z) + end, 0},
        {"checksum split from the data",
            head + PngChunk("IDAT", z.substr(0, z.size() - 3)) + PngChunk("IDAT", z.substr(z.size() - 3)) + end, 0},
        {"header split", head + PngChunk("IDAT", z.substr(0, 1)) + PngChunk("IDAT", z.substr(1)) + end, 0},
        {"wrong checksum", head + PngChunk("IDAT", adlerBad) + end, -172},
        {"wrong checksum in a chunk of its own",
            head + PngChunk("IDAT", adlerBad.substr(0, adlerBad.size() - 4)) +
                PngChunk("IDAT", adlerBad.substr(adlerBad.size() - 4)) + end,
            -172},
        {"header check", head + PngChunk("IDAT", flipped(1)) + end, -172},
        {"preset dictionary", head + PngChunk("IDAT", header(0x78, 0x20)) + end, -172},
        {"window of 64 KiB", head + PngChunk("IDAT", header(0x88, 0)) + end, -172},
        {"not deflate", head + PngChunk("IDAT", header(0x79, 0)) + end, -172},
        {"checksum cut off", head + PngChunk("IDAT", z.substr(0, z.size() - 2)) + end, 0},
        {"data after the checksum", head + PngChunk("IDAT", z + "x") + end, -173},
        {"a chunk after the checksum", head + PngChunk("IDAT", z) + PngChunk("IDAT", "xy") + end, -173},
    };
    for (const Case& c : cases)
        for (bool stream : {true, false}) {
            XPNGDecoder decoder;
            decoder.m_StreamRows = stream;
            int32_t code = 0;
            XPixelMapRef map;
            try {
                map.reset(decoder.Decode(reinterpret_cast<const uint8_t*>(c.png.data()), c.png.size()));
            } catch (const XError& e) {
                code = e.code;
            }
            EXPECT_EQ(code, c.code) << c.what << (stream ? ", streamed" : ", whole");
            if (code == 0 && map) {
                EXPECT_EQ(std::vector<uint8_t>(map->samples, map->samples + 8),
                    (std::vector<uint8_t>{0x10, 255, 0x20, 255, 0x30, 255, 0x40, 255}))
                    << c.what;
            }
        }
}

TEST(PngDecode, Resolution)
{
    auto phys = [](uint32_t x, uint32_t y, uint8_t unit) {
        return PngChunk("pHYs", BigEndian32(x) + BigEndian32(y) + std::string(1, static_cast<char>(unit)));
    };
    struct Case {
        const char* what;
        std::string chunk;
        double x;
        double y;
    };
    const Case cases[] = {
        {"absent", "", 96, 96},
        {"3780 per metre", phys(3780, 11811, 1), 96.012, 299.9994},
        {"unit 0", phys(3780, 3780, 0), 96, 96},
        {"0 per metre", phys(0, 3780, 1), 96, 96.012},
        {"negative", phys(0xFFFFF000u, 0x80000000u, 1), 96, 96},
    };
    for (const Case& c : cases) {
        XPixelMapRef map = DecodePng(GrayImage(c.chunk));
        ASSERT_TRUE(map) << c.what;
        EXPECT_NEAR(map->xResolution, c.x, 1e-3) << c.what;
        EXPECT_NEAR(map->yResolution, c.y, 1e-3) << c.what;
    }
    // One gray 8-bit pixel: DeviceGray, (gray, 255), not premultiplied, 96 dpi.
    const std::string one = PngSignature() + Ihdr(1, 1, 8, 0) +
        PngChunk("IDAT", ZlibCompress(std::string("\0\x5a", 2))) + PngChunk("IEND", "");
    XPixelMapRef map = DecodePng(one);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->colorSpace, GetDeviceGray());
    EXPECT_EQ(map->m_Channels, 2);
    EXPECT_EQ(map->samples[0], 0x5a);
    EXPECT_EQ(map->samples[1], 255);
    EXPECT_EQ(map->premultiplied, 0);
    EXPECT_DOUBLE_EQ(map->yResolution, 96.0);
}

// Plain images are inflated and unpacked a row at a time; the whole-buffer road is the reference. Both must
// give the same map, the same flag and the same error on a seeded random set: every colour type and depth,
// libpng's files, the stream cut short at random points (rows the data did not supply are zero) and the
// zlib data split over many small IDAT chunks, some of them empty.
TEST(PngDecode, RowStreamingEqualsWholeBuffer)
{
    struct Type {
        int colorType;
        std::vector<int> depths;
    };
    const Type types[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    std::mt19937 random(20261214);
    auto decode = [](const std::string& bytes, bool stream, int32_t& code, bool blueFirst = false,
                      bool straight = false) {
        XPNGDecoder decoder;
        decoder.m_StreamRows = stream;
        decoder.m_BlueFirst = blueFirst;
        decoder.m_Straight = straight;
        code = 0;
        try {
            return XPixelMapRef(decoder.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        } catch (const XError& e) {
            code = e.code;
        }
        return XPixelMapRef();
    };
    int compared = 0;
    for (const Type& type : types)
        for (int depth : type.depths)
            for (int trial = 0; trial < 4; ++trial) {
                PngSpec spec;
                // Widths of 1 to 70 and heights of 1 to 40, so sub-byte rows end at many different
                // bit offsets.
                spec.width = 1 + random() % 70;
                spec.height = 1 + random() % 40;
                spec.colorType = type.colorType;
                spec.bitDepth = depth;
                spec.filter = int(random() % 6) - 1;
                if (type.colorType == 3) {
                    spec.palette.resize(3 * size_t(std::min(200, 1 << depth)));
                    for (auto& b : spec.palette)
                        b = static_cast<uint8_t>(random());
                    if (trial % 2)
                        spec.paletteAlpha = {0, 128, 255, 7};
                }
                const std::vector<uint8_t> rows = RandomRows(spec, random);
                const std::string png = WritePng(spec, rows);
                ASSERT_FALSE(png.empty());
                // The same rows as filter-0 zlib data in chunks of 1..64 bytes with empty ones between.
                std::string raw;
                const size_t rowBytes = PngRowBytes(spec);
                // Rebuilds the stream with filter 0 on every row, one zero byte ahead of each
                // row's samples.
                for (uint32_t y = 0; y < spec.height; ++y)
                    raw += '\0' + std::string(rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
                const std::string z = ZlibCompress(raw);
                std::string split =
                    PngSignature() + Ihdr(spec.width, spec.height, uint8_t(depth), uint8_t(type.colorType));
                if (type.colorType == 3)
                    split += PngChunk("PLTE", std::string(spec.palette.begin(), spec.palette.end()));
                for (size_t at = 0; at < z.size();) {
                    // Chunks of 1 to 64 bytes, and about one in four followed by an empty IDAT,
                    // split the zlib header and trailer at random points.
                    const size_t n = std::min<size_t>(1 + random() % 64, z.size() - at);
                    split += PngChunk("IDAT", z.substr(at, n)) + (random() % 4 == 0 ? PngChunk("IDAT", "") : "");
                    at += n;
                }
                split += PngChunk("IEND", "");
                // Four inputs: libpng's file, the split file, and each of them cut to 30–89% of
                // its length.
                const std::string cases[] = {png, split, png.substr(0, png.size() * (30 + random() % 60) / 100),
                    split.substr(0, split.size() * (30 + random() % 60) / 100)};
                for (const std::string& bytes : cases) {
                    SCOPED_TRACE(testing::Message() << "type " << type.colorType << " depth " << depth << " "
                                                    << spec.width << "x" << spec.height << " length " << bytes.size());
                    int32_t streamCode = 0, wholeCode = 0;
                    XPixelMapRef streamed = decode(bytes, true, streamCode);
                    XPixelMapRef whole = decode(bytes, false, wholeCode);
                    // Both modes must agree on the error code and on whether a map comes back at
                    // all.
                    ASSERT_EQ(streamCode, wholeCode);
                    ASSERT_EQ(bool(streamed), bool(whole));
                    if (!whole)
                        continue;
                    EXPECT_EQ(streamed->m_Channels, whole->m_Channels);
                    EXPECT_EQ(streamed->colorSpace, whole->colorSpace);
                    EXPECT_EQ(streamed->premultiplied, whole->premultiplied);
                    // Assumes tightly packed samples, width × height × channels bytes.
                    const size_t size = size_t(whole->m_Width) * whole->m_Height * whole->m_Channels;
                    EXPECT_EQ(std::memcmp(streamed->samples, whole->samples, size), 0);
                    // Asked for blue first, 8 and 16-bit RGB and RGBA come out as DeviceBGR with red and blue
                    // traded; every other image as before.
                    int32_t blueCode = 0;
                    XPixelMapRef blue = decode(bytes, true, blueCode, true);
                    ASSERT_EQ(blueCode, wholeCode);
                    ASSERT_TRUE(blue);
                    // Only 8- and 16-bit RGB and RGBA are swapped. Their output has four channels,
                    // so trading bytes 0 and 2 of each group of four swaps red and blue.
                    const bool swapped = depth >= 8 && (type.colorType == 2 || type.colorType == 6);
                    EXPECT_EQ(blue->colorSpace, swapped ? GetDeviceBGR() : whole->colorSpace);
                    EXPECT_EQ(blue->premultiplied, whole->premultiplied);
                    std::vector<uint8_t> expected(whole->samples, whole->samples + size);
                    if (swapped)
                        for (size_t i = 0; i < size; i += 4)
                            std::swap(expected[i], expected[i + 2]);
                    EXPECT_EQ(std::memcmp(blue->samples, expected.data(), size), 0);
                    // Straight alpha (the image sources' reading) likewise.
                    int32_t straightCode = 0;
                    XPixelMapRef straight = decode(bytes, false, straightCode, false, true);
                    // Straight alpha is decoded whole, and straight blue-first is streamed, so the
                    // comparison also crosses the two modes.
                    XPixelMapRef straightBlue = decode(bytes, true, straightCode, true, true);
                    ASSERT_TRUE(straight && straightBlue);
                    EXPECT_EQ(straightBlue->premultiplied, 0);
                    expected.assign(straight->samples, straight->samples + size);
                    if (swapped)
                        for (size_t i = 0; i < size; i += 4)
                            std::swap(expected[i], expected[i + 2]);
                    EXPECT_EQ(std::memcmp(straightBlue->samples, expected.data(), size), 0);
                    ++compared;
                }
            }
    // 15 type and depth pairs × 4 trials × 4 inputs make 240 candidates. Cut inputs that fail in
    // both modes are skipped, and more than 120 must still be compared.
    EXPECT_GT(compared, 15 * 4 * 2);
}
