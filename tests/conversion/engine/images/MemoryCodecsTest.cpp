/*
 * Checks the in-memory codecs directly. JPEG decoding is tested for its colour kind, density,
 * truncated input and pixel limit, and JPEG encoding for its JFIF header and its failures. JPEG
 * 2000 header reading and decoding are tested across component counts, precisions, signedness, ICC
 * profiles and refusals. JPEG 2000 inputs are made with OpenJPEG into a growable memory Sink,
 * optionally with the colour box rewritten to carry an ICC profile. Expected samples come from the
 * same Jp2Sample formula that wrote them.
 */
#include "imageio/MemoryCodecs.h"
#include "XImage.h"
#include "XJPEGMemoryDecode.h"

#include "ImageWriters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <openjpeg.h>
#include <string>
#include <vector>

namespace {

// Holds the outputs of one decode. result and both DPIs start at -1, so the tests can tell which
// fields the decoder left untouched.
struct Decoded {
    int result = -1;
    int32_t kind = 0;
    std::vector<uint8_t> samples;
    int32_t width = 0, height = 0;
    double xDPI = -1, yDPI = -1;
};

Decoded DecodeJPEG(const std::string& bytes)
{
    Decoded d;
    uint8_t* samples = nullptr;
    size_t count = 0;
    // On success the decoder hands over a buffer of count bytes, which is copied and released with
    // std::free; on failure nothing is copied.
    d.result = DecodeJPEGFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &d.kind, &samples,
        &count, &d.width, &d.height, &d.xDPI, &d.yDPI);
    if (d.result == 0) {
        d.samples.assign(samples, samples + count);
        std::free(samples);
    }
    return d;
}

std::vector<uint8_t> Pattern(size_t count)
{
    // Stores i × 37 + 11 truncated to a byte, so i = 7 gives 270, stored as 14; the samples vary
    // rather than repeat.
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = static_cast<uint8_t>(i * 37 + 11);
    return v;
}

// An OpenJPEG encoding (JP2 file, or raw codestream) of `n` components of `precision` bits.
struct Jp2Spec {
    // Field order matters: the row tables set width, height, components, precision, sgnd, space
    // and raw by position.
    int width = 8, height = 6, components = 3, precision = 8;
    bool sgnd = false;
    OPJ_COLOR_SPACE space = OPJ_CLRSPC_SRGB;
    bool raw = false;
    std::vector<uint8_t> icc;
};

// Write target for OpenJPEG. bytes always grows to cover position, and a seek can move position
// back so that later writes overwrite earlier bytes.
struct Sink {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

// Grows the vector when a write passes its end, copies the data, advances the position, and
// reports the whole size as written.
OPJ_SIZE_T SinkWrite(void* buffer, OPJ_SIZE_T size, void* user)
{
    auto* s = static_cast<Sink*>(user);
    if (s->bytes.size() < s->position + size)
        s->bytes.resize(s->position + size);
    std::memcpy(s->bytes.data() + s->position, buffer, size);
    s->position += size;
    return size;
}

// Skipping past the end zero-fills the gap by resizing.
OPJ_OFF_T SinkSkip(OPJ_OFF_T n, void* user)
{
    auto* s = static_cast<Sink*>(user);
    s->position += static_cast<size_t>(n);
    if (s->bytes.size() < s->position)
        s->bytes.resize(s->position);
    return n;
}

// Seeks are absolute and always succeed; the vector grows only on the next write or skip.
OPJ_BOOL SinkSeek(OPJ_OFF_T n, void* user)
{
    static_cast<Sink*>(user)->position = static_cast<size_t>(n);
    return OPJ_TRUE;
}

// Sample value of component c at pixel i.
int32_t Jp2Sample(const Jp2Spec& spec, int c, size_t i)
{
    // range is the largest value that fits in the given precision, 255 for 8 bits, and the values
    // wrap within [0, range]: for 8 bits, c = 1 and i = 0 give 4111 mod 256 = 15. Signed specs
    // subtract half of range + 1, so 12-bit values move into [-2048, 2047].
    const int32_t range = spec.precision >= 31 ? INT32_MAX : (int32_t(1) << spec.precision) - 1;
    int32_t v = static_cast<int32_t>((i * 977 + size_t(c) * 4111) % (size_t(range) + 1));
    if (spec.sgnd)
        v -= int32_t(1) << (spec.precision - 1);
    return v;
}

// Reads a big-endian 32-bit value, the byte order of JP2 box lengths.
uint32_t BE32At(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

// The JP2 file with its enumerated colour box replaced by one holding an ICC profile (method 2).
std::vector<uint8_t> WithIccProfile(std::vector<uint8_t> file, const std::vector<uint8_t>& icc)
{
    // Walks the top-level boxes by their length fields until it reaches jp2h, then walks that
    // box's children looking for colr.
    size_t at = 0;
    while (at + 8 <= file.size()) {
        const uint32_t length = BE32At(file, at);
        if (std::memcmp(file.data() + at + 4, "jp2h", 4) == 0) {
            size_t inner = at + 8;
            while (inner + 8 <= at + length) {
                const uint32_t boxLength = BE32At(file, inner);
                if (std::memcmp(file.data() + inner + 4, "colr", 4) == 0) {
                    // The new box has an 11-byte header (length, type, method 2, then zero
                    // precedence and approximation bytes), followed by the profile.
                    std::vector<uint8_t> colr(11);
                    PutBE32(colr, 0, static_cast<uint32_t>(11 + icc.size()));
                    std::memcpy(colr.data() + 4, "colr", 4);
                    colr[8] = 2;
                    colr.insert(colr.end(), icc.begin(), icc.end());
                    file.erase(file.begin() + long(inner), file.begin() + long(inner + boxLength));
                    file.insert(file.begin() + long(inner), colr.begin(), colr.end());
                    // The old colr box is erased and the new one inserted at the same offset. The
                    // enclosing jp2h length then changes by the difference between the two boxes'
                    // sizes.
                    PutBE32(file, at, static_cast<uint32_t>(length - boxLength + colr.size()));
                    return file;
                }
                inner += boxLength;
            }
        }
        at += length;
    }
    // With no colr box the test fails, and the file is returned unchanged.
    ADD_FAILURE() << "no colour box";
    return file;
}

std::vector<uint8_t> EncodeJp2(const Jp2Spec& spec)
{
    // One parameter set per component, each at full size with no subsampling and with the spec's
    // precision and signedness.
    std::vector<opj_image_cmptparm_t> params(size_t(spec.components));
    for (auto& p : params) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(spec.width);
        p.h = static_cast<OPJ_UINT32>(spec.height);
        p.prec = static_cast<OPJ_UINT32>(spec.precision);
        p.sgnd = spec.sgnd;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(spec.components), params.data(), spec.space);
    image->x1 = static_cast<OPJ_UINT32>(spec.width);
    image->y1 = static_cast<OPJ_UINT32>(spec.height);
    for (int c = 0; c < spec.components; ++c)
        for (size_t i = 0; i < size_t(spec.width) * size_t(spec.height); ++i)
            image->comps[c].data[i] = Jp2Sample(spec, c, i);
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = 0; // lossless
    parameters.cp_disto_alloc = 1;
    parameters.numresolution = 2;
    // raw selects a bare J2K codestream; otherwise the output is a JP2 file built of boxes.
    opj_codec_t* codec = opj_create_compress(spec.raw ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    opj_setup_encoder(codec, &parameters, image);
    Sink sink;
    // OPJ_FALSE makes this an output stream, with a 64 KiB buffer, writing through the Sink
    // callbacks.
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, SinkWrite);
    opj_stream_set_skip_function(stream, SinkSkip);
    opj_stream_set_seek_function(stream, SinkSeek);
    // && stops at the first failing step; the stream, codec and image are destroyed either way.
    const bool ok =
        opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    EXPECT_TRUE(ok);
    // The profile is spliced in only for JP2 files with a non-empty icc, since a raw codestream
    // has no boxes.
    return spec.icc.empty() || spec.raw ? sink.bytes : WithIccProfile(sink.bytes, spec.icc);
}

} // namespace

TEST(MemoryCodecs, JPEGDecodingKindsDensityAndCutStreams)
{
    JpegSpec spec;
    spec.width = 40;
    spec.height = 32;
    // JFIF density unit 2 is dots per centimetre, so 100 and 50 per cm become 254 and 127 dpi.
    spec.densityUnit = 2;
    spec.xDensity = 100;
    spec.yDensity = 50;
    const std::string rgb = WriteJpeg(spec, Pattern(40 * 32 * 3));
    Decoded d = DecodeJPEG(rgb);
    ASSERT_EQ(d.result, 0);
    // Kind 2 for this three-component image; gray gives 1 and the Adobe CMYK file gives 4 below.
    EXPECT_EQ(d.kind, 2);
    EXPECT_EQ(d.samples.size(), 40u * 32 * 3);
    EXPECT_DOUBLE_EQ(d.xDPI, 254.0);
    EXPECT_DOUBLE_EQ(d.yDPI, 127.0);
    EXPECT_EQ(d.samples, ReadJpegWithLibjpeg(rgb).samples);

    // Unit 0 keeps the caller's values.
    spec.densityUnit = 0;
    d = DecodeJPEG(WriteJpeg(spec, Pattern(40 * 32 * 3)));
    ASSERT_EQ(d.result, 0);
    // JFIF unit 0 states only an aspect ratio, so the preset -1 values stay.
    EXPECT_EQ(d.xDPI, -1);
    EXPECT_EQ(d.yDPI, -1);

    // Cut in the middle of the scan: still 0 and a full-size buffer.
    const std::string cut = rgb.substr(0, rgb.size() * 2 / 3);
    // Two thirds of the file ends inside the scan data. The decoder still returns 0, with a buffer
    // of 40 × 32 × 3 = 3840 bytes.
    d = DecodeJPEG(cut);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.height, 32);
    EXPECT_EQ(d.samples.size(), 40u * 32 * 3);

    // Gray, and Adobe CMYK samples as stored.
    spec.components = 1;
    d = DecodeJPEG(WriteJpeg(spec, Pattern(40 * 32)));
    EXPECT_EQ(d.kind, 1);
    spec.components = 4;
    // Without a JFIF segment the four-component file decodes as kind 4. Its samples equal
    // libjpeg's own decode, so no inversion is applied here.
    spec.jfif = false;
    const std::string cmyk = WriteJpeg(spec, std::vector<uint8_t>(40 * 32 * 4, 200));
    d = DecodeJPEG(cmyk);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.kind, 4);
    EXPECT_EQ(d.samples, ReadJpegWithLibjpeg(cmyk).samples);

    // Not a JPEG, and nothing at all.
    EXPECT_EQ(DecodeJPEG("not a jpeg at all").result, 1);
    // SOI alone, with no header after it, is refused as well.
    EXPECT_EQ(DecodeJPEG(std::string("\xFF\xD8", 2)).result, 1);
}

TEST(MemoryCodecs, JPEGDecodingRefusesImagesAboveThePixelLimit)
{
    JpegSpec spec;
    spec.width = 64;
    spec.height = 64;
    const std::string bytes = WriteJpeg(spec, Pattern(64 * 64 * 3));
    const uint64_t saved = XImageDecodePixelLimit();
    // 64 × 63 = 4032 is one row short of the 4096 pixels. The limit is restored before the check,
    // so a failing expectation cannot leave it lowered.
    XSetImageDecodePixelLimit(64 * 63);
    const Decoded d = DecodeJPEG(bytes);
    XSetImageDecodePixelLimit(saved);
    EXPECT_EQ(d.result, 1);
}

TEST(MemoryCodecs, JPEGEncodingWritesJFIFAndFailsWithoutOutput)
{
    const std::vector<uint8_t> cmyk(16 * 8 * 4, 0);
    uint8_t* out = nullptr;
    size_t length = 0;
    // 299.9 and 72.4 dpi are written as the whole numbers 299 and 72, cut towards zero.
    EncodeJPEGToMemory(16, 8, cmyk.data(), JCS_CMYK, 4, &out, 299.9, 72.4, &length, 90);
    ASSERT_NE(out, nullptr);
    ASSERT_GT(length, 20u);
    const std::string bytes(reinterpret_cast<char*>(out), length);
    std::free(out);
    // JFIF APP0 right after SOI: units 1, X 299, Y 72.
    ASSERT_EQ(bytes.substr(6, 5), std::string("JFIF\0", 5));
    // SOI, the APP0 marker and its length put "JFIF" at offset 6, the unit at 13, X at 14 and 15,
    // and Y at 16 and 17.
    EXPECT_EQ(static_cast<uint8_t>(bytes[13]), 1);
    EXPECT_EQ((static_cast<uint8_t>(bytes[14]) << 8) | static_cast<uint8_t>(bytes[15]), 299);
    EXPECT_EQ((static_cast<uint8_t>(bytes[16]) << 8) | static_cast<uint8_t>(bytes[17]), 72);
    // An Adobe marker is written too, alongside the CMYK data.
    EXPECT_NE(bytes.find("Adobe"), std::string::npos);

    // Errors only libjpeg raises: no output, the process goes on, nothing leaks.
    const std::vector<uint8_t> rgb(70000 * 8 * 3, 128);
    // CMYK with three components, and a zero width: both are refused only inside libjpeg.
    struct Row {
        uint32_t width;
        int colorSpace;
        int components;
    } failing[] = {{16, JCS_CMYK, 3}, {0, JCS_RGB, 3}};
    for (const Row& row : failing) {
        // out and length are set to non-null and non-zero values first, so the checks prove the
        // function reset them.
        out = reinterpret_cast<uint8_t*>(1);
        length = 99;
        EncodeJPEGToMemory(row.width, 8, rgb.data(), row.colorSpace, row.components, &out, 72, 72, &length, 80);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0u);
    }
    // Too wide for JPEG: refused before libjpeg.
    EncodeJPEGToMemory(70000, 8, rgb.data(), JCS_RGB, 3, &out, 72, 72, &length, 80);
    // 70000 exceeds the 65535 limit on JPEG dimensions. out is already null from the loop, so only
    // length is checked.
    EXPECT_EQ(length, 0u);
}

// With kindIn 0 the decoder picks the kind: one or two components give 1, three or four sRGB
// components give 2, and four non-sRGB or five components give 3. A non-zero caller kind is kept
// as it is.
TEST(MemoryCodecs, JPEG2000Layouts)
{
    struct Row {
        const char* name;
        Jp2Spec spec;
        int32_t kindIn;
        int32_t kindOut;
    } rows[] = {
        {"gray", {8, 6, 1, 8, false, OPJ_CLRSPC_GRAY}, 0, 1},
        {"gray + extra", {8, 6, 2, 8, false, OPJ_CLRSPC_GRAY}, 0, 1},
        {"rgb", {8, 6, 3, 8, false, OPJ_CLRSPC_SRGB}, 0, 2},
        {"rgb raw codestream", {8, 6, 3, 8, false, OPJ_CLRSPC_SRGB, true}, 0, 2},
        {"4 sRGB", {8, 6, 4, 8, false, OPJ_CLRSPC_SRGB}, 0, 2},
        {"4 other", {8, 6, 4, 8, false, OPJ_CLRSPC_CMYK}, 0, 3},
        {"5", {8, 6, 5, 8, false, OPJ_CLRSPC_CMYK}, 0, 3},
        {"caller's kind kept", {8, 6, 3, 8, false, OPJ_CLRSPC_SRGB}, 2, 2},
        {"16-bit", {8, 6, 1, 16, false, OPJ_CLRSPC_GRAY}, 0, 1},
        {"12-bit signed", {8, 6, 1, 12, true, OPJ_CLRSPC_GRAY}, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = EncodeJp2(row.spec);
        if (row.spec.raw) {
            // A raw codestream starts with the 0xFF of its start-of-codestream marker rather than
            // with a JP2 box.
            EXPECT_EQ(bytes[0], 0xFF);
        }
        // The header alone gives what decoding gives but the samples.
        JPEG2000Decoded header;
        int32_t headerKind = row.kindIn;
        // The limit of 1 << 20 pixels is far above the 48 each image has.
        ASSERT_EQ(ReadJPEG2000Header(bytes, &header, &headerKind, 1 << 20), 0);
        EXPECT_EQ(headerKind, row.kindOut);
        EXPECT_EQ(header.components, row.spec.components);
        EXPECT_EQ(header.width, row.spec.width);
        EXPECT_EQ(header.height, row.spec.height);
        EXPECT_TRUE(header.samples.empty());
        JPEG2000Decoded out;
        int32_t kind = row.kindIn;
        ASSERT_EQ(DecodeJPEG2000Data(bytes, &out, &kind, 1 << 20), 0);
        EXPECT_EQ(kind, row.kindOut);
        EXPECT_EQ(out.components, row.spec.components);
        EXPECT_EQ(out.width, row.spec.width);
        EXPECT_EQ(out.height, row.spec.height);
        // One byte per sample, with components interleaved per pixel, whatever the source
        // precision.
        ASSERT_EQ(out.samples.size(), size_t(row.spec.width * row.spec.height * row.spec.components));
        // Signed values are first shifted up by half their range, then any precision above 8 is
        // cut to its top 8 bits: for 12-bit signed, v - 2048 becomes v again, and then v >> 4.
        const int shift = row.spec.precision > 8 ? row.spec.precision - 8 : 0;
        const int32_t offset = row.spec.sgnd ? 1 << (row.spec.precision - 1) : 0;
        for (size_t i = 0; i < size_t(row.spec.width * row.spec.height); ++i)
            for (int c = 0; c < row.spec.components; ++c) {
                ASSERT_EQ(out.samples[i * size_t(row.spec.components) + size_t(c)],
                    static_cast<uint8_t>((Jp2Sample(row.spec, c, i) + offset) >> shift))
                    << i << " " << c;
            }
    }
}

// The ICC profile comes back from both the header read and the decode, but only when the caller's
// kind is 0. Malformed input, a pixel limit that is too small and unsupported layouts return -1.
TEST(MemoryCodecs, JPEG2000ProfileOnlyForKindZeroAndRefusals)
{
    Jp2Spec spec;
    spec.icc = std::vector<uint8_t>(200, 7);
    const std::vector<uint8_t> bytes = EncodeJp2(spec);
    JPEG2000Decoded out;
    int32_t kind = 0;
    ASSERT_EQ(DecodeJPEG2000Data(bytes, &out, &kind, 1 << 20), 0);
    EXPECT_EQ(out.icc, spec.icc);
    JPEG2000Decoded header;
    kind = 0;
    ASSERT_EQ(ReadJPEG2000Header(bytes, &header, &kind, 1 << 20), 0);
    EXPECT_EQ(header.icc, spec.icc);
    JPEG2000Decoded given;
    kind = 2;
    ASSERT_EQ(DecodeJPEG2000Data(bytes, &given, &kind, 1 << 20), 0);
    EXPECT_TRUE(given.icc.empty());

    JPEG2000Decoded none;
    kind = 0;
    const uint8_t one = 0xFF;
    // A single byte and a seven-byte buffer that is not JPEG 2000 are both refused.
    EXPECT_EQ(DecodeJPEG2000Data(std::span<const uint8_t>(&one, 1), &none, &kind, 1 << 20), -1);
    EXPECT_EQ(DecodeJPEG2000Data(std::vector<uint8_t>{'n', 'o', 'p', 'e', 0, 0, 0}, &none, &kind, 1 << 20), -1);
    // Above the pixel limit: refused after the header, before decoding.
    EXPECT_EQ(DecodeJPEG2000Data(bytes, &none, &kind, 8 * 6 - 1), -1);
    // 8 × 6 - 1 = 47 allowed pixels, one fewer than the image has, so both calls refuse it.
    EXPECT_EQ(ReadJPEG2000Header(bytes, &none, &kind, 8 * 6 - 1), -1);
    spec.components = 6;
    spec.space = OPJ_CLRSPC_UNSPECIFIED;
    // Six components with an unspecified colour space match no layout, so both calls refuse it.
    EXPECT_EQ(DecodeJPEG2000Data(EncodeJp2(spec), &none, &kind, 1 << 20), -1);
    EXPECT_EQ(ReadJPEG2000Header(EncodeJp2(spec), &none, &kind, 1 << 20), -1);
    EXPECT_EQ(none.components, 0); // refusals write nothing
}
