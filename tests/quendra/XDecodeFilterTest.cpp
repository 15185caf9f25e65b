/*
 * Tests for the image decode filters (run-length, Flate, predictors, LZW, DCT and CCITT fax),
 * reached either by constructing a filter directly or through CreateImageDecodeFilter from an
 * XCompressedData record. Data builds such a record from a kind, up to seven parameters and an
 * XBuffer copy of the input, and releases that buffer when it leaves scope. Reference inputs come
 * from libtiff strips, libjpeg and the TiffStrips encoders, and decoded output is compared byte
 * for byte with what those libraries decode or with the original image. ReadAll pulls chunks until
 * no byte comes, so chunk sizes from 1 upward exercise the state each filter keeps between reads.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "TiffStrips.h"
#include "XBuffer.h"
#include "XCompressedData.h"
#include "XDCTDecode.h"
#include "XError.h"
#include "XFlateDecode.h"
#include "XLZWDecode.h"
#include "XPredictDecode.h"
#include "XRunLengthDecode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Deleter for unique_ptr that calls Release instead of delete, so a stream leaving scope drops its
// reference.
struct StreamRelease {
    void operator()(XMemoryStream* s) const { s->Release(); }
};
using StreamPtr = std::unique_ptr<XMemoryStream, StreamRelease>;

// An XCompressedData over a copy of the bytes; the buffer goes with the record.
struct Data {
    XCompressedData record;
    // Parameters fill param1, param2 and so on in order; at most seven fit the pointer array.
    Data(int32_t kind, const Bytes& bytes, std::initializer_list<int32_t> params = {})
    {
        record.kind = kind;
        int32_t* p[] = {&record.param1, &record.param2, &record.param3, &record.param4, &record.param5, &record.param6,
            &record.param7};
        size_t i = 0;
        for (int32_t v : params) {
            *p[i++] = v;
        }
        // The new buffer holds one reference, which the destructor gives back.
        record.buffer = new XBuffer;
        record.buffer->AppendData(bytes.data(), bytes.size());
    }
    ~Data() { record.buffer->Release(); }
    // Copying is disabled so that two Data objects never release the same buffer.
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
};

Bytes ReadAll(XMemoryStream* s, int64_t chunk)
{
    Bytes out;
    Bytes buffer(static_cast<size_t>(chunk));
    for (;;) {
        // The loop ends at the first count that is not positive, whether the data ended or the
        // read reported nothing.
        const int64_t got = ReadDecodedBytes(s, buffer.data(), chunk);
        if (got <= 0) {
            return out;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
}

Bytes DecodeData(const Data& d, int64_t chunk = 65536)
{
    // Null as the second argument asks for no reduction factor and gets none written back.
    StreamPtr s(CreateImageDecodeFilter(&d.record, nullptr));
    return ReadAll(s.get(), chunk);
}

int32_t ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const XError& e) {
        return e.code;
    }
    return 0;
}

// A deterministic pattern mixing x, y and channel through a sum and an XOR of the product, wrapped
// to 8 bits, so neighbouring bytes differ irregularly.
Bytes Gradient(uint32_t width, uint32_t height, uint32_t samples)
{
    Bytes image(static_cast<size_t>(width) * height * samples);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < samples; ++c) {
                image[(static_cast<size_t>(y) * width + x) * samples + c] =
                    static_cast<uint8_t>((x * 7 + y * 3 + c * 50) ^ (x * y));
            }
        }
    }
    return image;
}

// Writes the image as one big-endian libtiff strip, grey or RGB by sample count, and returns both
// the raw compressed bytes and libtiff's decoding of them.
TiffStrips::Strip Strip(uint16_t compression, uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
    uint16_t predictor, const Bytes& image)
{
    TiffStrips::Options o;
    o.width = width;
    o.height = height;
    o.samplesPerPixel = samples;
    o.bitsPerSample = bits;
    o.compression = compression;
    o.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    o.predictor = predictor;
    o.bigEndian = true;
    TiffStrips::Strip strip = TiffStrips::WriteTiffStrip(o, image);
    if (bits == 16) {
        // The filters deliver 16-bit samples as stored, most significant byte first.
        for (size_t i = 0; i + 1 < strip.decoded.size(); i += 2) {
            // Takes each decoded pair as low byte first and writes it back high byte first, the
            // order the filters produce.
            const uint16_t v = static_cast<uint16_t>(strip.decoded[i] | (strip.decoded[i + 1] << 8));
            strip.decoded[i] = static_cast<uint8_t>(v >> 8);
            strip.decoded[i + 1] = static_cast<uint8_t>(v);
        }
    }
    return strip;
}

// A JPEG written by libjpeg; `rgb` stores RGB without a transform (and so writes an Adobe segment).
Bytes EncodeJPEG(const Bytes& pixels, int width, int height, int components, bool rgbWithoutTransform)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // jpeg_set_defaults picks a YCbCr colour space for RGB input; forcing JCS_RGB stores the
    // channels without that transform.
    jpeg_set_defaults(&c);
    if (rgbWithoutTransform) {
        jpeg_set_colorspace(&c, JCS_RGB);
    }
    // Quality 95 keeps the lossy error small enough for the closeness checks below.
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg wants a non-const row pointer; it only reads the samples.
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[static_cast<size_t>(c.next_scanline) * width * components]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes result(out, out + size);
    // jpeg_mem_dest allocates the output with malloc, so it is released with free after copying.
    std::free(out);
    return result;
}

// Ramps of 4 per pixel in x and y in the first two channels and a constant 200 in the third:
// smooth content that JPEG reproduces closely, unlike Gradient's pattern.
Bytes Smooth(int width, int height, int components)
{
    Bytes image(static_cast<size_t>(width) * height * components);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                image[(static_cast<size_t>(y) * width + x) * components + c] =
                    static_cast<uint8_t>(c == 0 ? x * 4 : (c == 1 ? y * 4 : 200));
            }
        }
    }
    return image;
}

} // namespace

// ---- RunLength ---------------------------------------------------------------------------------------------

TEST(RunLength, Table)
{
    // Length byte n below 128 copies n + 1 literal bytes, above 128 repeats the next byte 257 - n
    // times, and 128 ends the data: 0xFE gives three 0x44, 0xFF two 0x42, 0x81 128 copies.
    struct Case {
        const char* name;
        Bytes in;
        Bytes out;
        int32_t error;
    };
    const Case cases[] = {
        {"literal, repeat, end", {0x02, 0x41, 0x42, 0x43, 0xFE, 0x44, 0x80, 0x45}, {0x41, 0x42, 0x43, 0x44, 0x44, 0x44},
            0},
        {"no end code", {0x00, 0x41, 0xFF, 0x42}, {0x41, 0x42, 0x42}, 0},
        {"repeat header then the end", {0x00, 0x41, 0xFE}, {}, -132},
        {"end inside a literal", {0x03, 0x41, 0x42}, {}, -133},
        {"empty", {}, {}, 0},
        {"longest runs", {0x81, 0x07}, Bytes(128, 0x07), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XRunLengthDecode f(c.in.data(), static_cast<int64_t>(c.in.size()));
        if (c.error != 0) {
            // Errors are read one byte at a time, so the throw comes from the read that runs out
            // inside a run.
            EXPECT_EQ(ErrorOf([&] { ReadAll(&f, 1); }), c.error);
            continue;
        }
        Bytes out;
        uint8_t buffer[5];
        // Chunks of 5 split literals and repeats across calls, so the filter must resume mid-run.
        for (int64_t got; (got = f.ReadDecodeStream(buffer, 5)) > 0;) {
            out.insert(out.end(), buffer, buffer + got);
        }
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(f.ReadDecodeStream(buffer, 5), 0); // stays ended
    }
}

TEST(RunLength, LibtiffPackBits)
{
    Bytes image = Gradient(97, 13, 1);
    std::fill(image.begin() + 200, image.begin() + 600, 0x5A); // long repeats too
    const TiffStrips::Strip strip = Strip(COMPRESSION_PACKBITS, 97, 13, 1, 8, 1, image);
    // libtiff's PackBits strip decodes under the run-length kind and matches libtiff's own
    // decoding.
    EXPECT_EQ(DecodeData(Data(kCompressionRunLength, strip.raw)), strip.decoded);
    // Our encoder, with the end code, round-trips too.
    EXPECT_EQ(DecodeData(Data(kCompressionRunLength, TiffStrips::EncodeRunLength(image))), image);
}

// ---- Flate -------------------------------------------------------------------------------------------------

TEST(Flate, MissingTrailerAndCorruptData)
{
    const Bytes data = TiffStrips::RandomBytes(50000, 7);
    Bytes z = TiffStrips::EncodeFlate(data);
    EXPECT_EQ(DecodeData(Data(kCompressionFlate, z)), data);
    z.resize(z.size() - 4); // no Adler-32 trailer
    // Built directly on the shortened stream, so reads see the end of the data where the trailer
    // would be.
    XFlateDecode f(z.data(), static_cast<int64_t>(z.size()));
    Bytes out = ReadAll(&f, 4096);
    EXPECT_EQ(out, data);
    uint8_t b;
    // After the last byte the filter keeps reporting 0 rather than failing on the missing trailer.
    EXPECT_EQ(f.ReadDecodeStream(&b, 1), 0);

    // A zlib header followed by bytes that form no valid deflate block, which must throw -133.
    Bytes corrupt = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x11};
    EXPECT_EQ(ErrorOf([&] { DecodeData(Data(kCompressionFlate, corrupt)); }), -133);
}

TEST(Flate, LibtiffAdobeDeflate)
{
    const Bytes image = Gradient(123, 31, 3);
    const TiffStrips::Strip strip = Strip(COMPRESSION_ADOBE_DEFLATE, 123, 31, 3, 8, 1, image);
    // Adobe Deflate strips are zlib streams, so the Flate kind reads them with no conversion.
    EXPECT_EQ(DecodeData(Data(kCompressionFlate, strip.raw)), strip.decoded);
}

// ---- Predictor ---------------------------------------------------------------------------------------------

TEST(Predictor, LibtiffHorizontal)
{
    for (uint16_t bits : {8, 16}) {
        for (uint16_t samples : {1, 3}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << samples << " samples");
            const uint32_t width = 61, height = 9;
            // Each 16-bit sample is two bytes, so the bytes per pixel are samples × bits / 8.
            const Bytes image = Gradient(width, height, samples * bits / 8);
            const TiffStrips::Strip deflate =
                Strip(COMPRESSION_ADOBE_DEFLATE, width, height, samples, bits, PREDICTOR_HORIZONTAL, image);
            // Parameters are columns, colours, predictor 2 and bits per component; the LZW record
            // adds EarlyChange 1 as the fifth.
            EXPECT_EQ(DecodeData(Data(kCompressionFlate, deflate.raw, {61, samples, 2, bits})), deflate.decoded);
            const TiffStrips::Strip lzw =
                Strip(COMPRESSION_LZW, width, height, samples, bits, PREDICTOR_HORIZONTAL, image);
            EXPECT_EQ(DecodeData(Data(kCompressionLZW, lzw.raw, {61, samples, 2, bits, 1})), lzw.decoded);
        }
    }
}

TEST(Predictor, TIFFBelowEightBits)
{
    for (uint32_t bits : {1u, 2u, 4u}) {
        for (uint32_t colors : {1u, 3u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << colors << " colours");
            const uint32_t columns = 37;
            const uint32_t rowBytes =
                TiffStrips::RowBytes(columns, static_cast<uint16_t>(bits), static_cast<uint16_t>(colors));
            Bytes rows = TiffStrips::RandomBytes(rowBytes * 5, bits * 10 + colors);
            // Padding bits at the row ends are not samples: keep them zero on both sides.
            const uint32_t usedBits = columns * colors * bits;
            for (size_t y = 0; y < 5; ++y) {
                // With 37 columns, 3 colours and 2 bits a row uses 222 bits, so the last byte
                // holds 6 used bits and its low 2 are cleared.
                if (usedBits % 8 != 0) {
                    rows[y * rowBytes + rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - usedBits % 8));
                }
            }
            const Bytes encoded = TiffStrips::EncodeTIFFDifferences(rows, columns, colors, bits);
            // The differences must differ from the rows, or the test could pass without anything
            // being undone.
            ASSERT_NE(encoded, rows);
            EXPECT_EQ(
                DecodeData(Data(kCompressionFlate, TiffStrips::EncodeFlate(encoded),
                    {static_cast<int32_t>(columns), static_cast<int32_t>(colors), 2, static_cast<int32_t>(bits)})),
                rows);
        }
    }
}

TEST(Predictor, PNGEveryFilter)
{
    const uint32_t columns = 29, colors = 3, rowBytes = columns * colors;
    const Bytes rows = Gradient(columns, 7, colors);
    // Each row's leading byte selects the filter whatever the predictor value from 10 to 15, so
    // every filter is decoded under every value.
    for (int predictor = 10; predictor <= 15; ++predictor) {
        for (int filter = 0; filter <= 4; ++filter) {
            SCOPED_TRACE(testing::Message() << "predictor " << predictor << " filter " << filter);
            const Bytes encoded = TiffStrips::EncodePNGRows(rows, rowBytes, colors, filter);
            EXPECT_EQ(DecodeData(Data(kCompressionFlate, TiffStrips::EncodeFlate(encoded),
                          {static_cast<int32_t>(columns), static_cast<int32_t>(colors), predictor, 8})),
                rows);
        }
    }
    // Up on the first row: the row above counts as zero, so the raw row comes out.
    const Bytes first(rows.begin(), rows.begin() + rowBytes);
    Bytes up = {2};
    up.insert(up.end(), first.begin(), first.end());
    // Predictor 12 with 29 columns of 3 colours: one row of 87 bytes behind its filter byte.
    EXPECT_EQ(DecodeData(Data(kCompressionFlate, TiffStrips::EncodeFlate(up), {29, 3, 12, 8})), first);
    // An unknown filter byte leaves the row as read.
    Bytes unknown = {9};
    unknown.insert(unknown.end(), first.begin(), first.end());
    EXPECT_EQ(DecodeData(Data(kCompressionFlate, TiffStrips::EncodeFlate(unknown), {29, 3, 12, 8})), first);
}

TEST(Predictor, FactoryAndLimits)
{
    // Ten bytes of 1, compressed once and shared by every case below.
    const Bytes z = TiffStrips::EncodeFlate(Bytes(10, 1));
    {
        Data d(kCompressionFlate, z, {4, 1, 1, 8});
        StreamPtr s(CreateImageDecodeFilter(&d.record, nullptr));
        EXPECT_NE(dynamic_cast<XFlateDecode*>(s.get()), nullptr); // Predictor 1: the bare Flate filter
    }
    {
        Data d(kCompressionFlate, z, {4, 1, 2, 8});
        StreamPtr s(CreateImageDecodeFilter(&d.record, nullptr));
        // Predictor 2 wraps the Flate filter in an XPredictDecode.
        EXPECT_NE(dynamic_cast<XPredictDecode*>(s.get()), nullptr);
    }
    // Row bytes are computed in 64 bits; rows beyond the pixel limit are refused at construction.
    struct Case {
        int32_t columns, colors, bits;
    };
    // Rows of 2^30 × 4 × 16 bits (2^33 bytes) and 65536 × 65536 × 8 bits (2^32 bytes) both exceed
    // the limit and throw -133 from the factory.
    for (const Case& c : {Case{1 << 30, 4, 16}, Case{INT32_MAX, INT32_MAX, INT32_MAX}, Case{65536, 65536, 8}}) {
        Data d(kCompressionFlate, z, {c.columns, c.colors, 2, c.bits});
        EXPECT_EQ(ErrorOf([&] { StreamPtr s(CreateImageDecodeFilter(&d.record, nullptr)); }), -133);
    }
    // Data shorter than one row: the row is undone and delivered as far as it came, and large parameters
    // over little data allocate only for that data.
    {
        const Bytes shortRow = {1, 1, 1, 1, 1, 1};
        // 2^24 columns would make a 16 MiB row, yet only six bytes arrive; the differences 1, 1,
        // 1, 1, 1, 1 sum to 1 through 6.
        Data d(kCompressionFlate, TiffStrips::EncodeFlate(shortRow), {1 << 24, 1, 2, 8});
        EXPECT_EQ(DecodeData(d), (Bytes{1, 2, 3, 4, 5, 6}));
    }
    // Out-of-range parameters fall back: predictor 7 acts as 1, columns -5 as 1, bits 0 as 8.
    XPredictDecode* p = new XPredictDecode(new XFlateDecode(z.data(), static_cast<int64_t>(z.size())), 7, -5, 0, 0);
    // With columns 1, one colour and 8 bits, a row is one byte.
    EXPECT_EQ(p->GetRowBytes(), 1);
    // Predictor 7 passes the data through, so the ten ones come back unchanged in chunks of 3.
    EXPECT_EQ(ReadAll(p, 3), Bytes(10, 1));
    p->Release();
}

// ---- LZW ---------------------------------------------------------------------------------------------------

TEST(Lzw, LibtiffStrips)
{
    for (uint16_t samples : {1, 3}) {
        const Bytes image = Gradient(211, 40, samples);
        const TiffStrips::Strip strip = Strip(COMPRESSION_LZW, 211, 40, samples, 8, 1, image);
        // The fifth parameter is EarlyChange, 1 as libtiff writes its LZW strips; the others stay
        // 0.
        EXPECT_EQ(DecodeData(Data(kCompressionLZW, strip.raw, {0, 0, 0, 0, 1})), strip.decoded);
    }
    // Random data fills the table several times over: clear codes along the way.
    const Bytes noise = TiffStrips::RandomBytes(40000, 3);
    const TiffStrips::Strip strip = Strip(COMPRESSION_LZW, 200, 200, 1, 8, 1, noise);
    EXPECT_EQ(DecodeData(Data(kCompressionLZW, strip.raw, {0, 0, 0, 0, 1})), noise);
    for (int early : {0, 1}) {
        // TiffStrips' encoder writes both width-change timings, and each is decoded with its
        // matching EarlyChange.
        EXPECT_EQ(DecodeData(Data(kCompressionLZW, TiffStrips::EncodeLZW(noise, early), {0, 0, 0, 0, early})), noise);
    }
}

// Literal codes after a clear: code k (k >= 2) adds entry 256 + k. The width grows after entry 510 with
// EarlyChange 1 and after 511 with 0; the next code (65) and the end code are written at the width the
// decoder must use, so a wrong width garbles them.
TEST(Lzw, WidthAndClear)
{
    struct Case {
        int early;
        int literals;
        int widthAfter;
        bool clearAfter;
    };
    // With EarlyChange 1, 254 literals reach entry 510 and 65 is read at 10 bits, while 253 stop
    // at 509 and keep 9; EarlyChange 0 needs 255 literals to reach 511.
    for (const Case& c : {Case{1, 254, 10, false}, Case{1, 253, 9, false}, Case{0, 255, 10, false},
             Case{0, 254, 9, false}, Case{1, 254, 10, true}}) {
        SCOPED_TRACE(testing::Message() << "early " << c.early << " literals " << c.literals);
        TiffStrips::BitWriter w;
        w.Put(256, 9);
        Bytes expected;
        for (int i = 0; i < c.literals; ++i) {
            // i % 200 keeps every literal a byte value, apart from the clear code 256 and the end
            // code 257.
            w.Put(static_cast<uint64_t>(i % 200), 9);
            expected.push_back(static_cast<uint8_t>(i % 200));
        }
        int width = c.widthAfter;
        if (c.clearAfter) {
            w.Put(256, width); // a clear code resets the width to 9
            width = 9;
        }
        w.Put(65, width);
        expected.push_back(65);
        w.Put(257, width);
        w.Put(0x1FF, 9); // after the end code: never read
        EXPECT_EQ(DecodeData(Data(kCompressionLZW, w.Bytes(), {0, 0, 0, 0, c.early})), expected);
    }
}

// Codes without a string end the data at once: nothing more is delivered, no undefined link is followed.
TEST(Lzw, CodesWithoutString)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> codes; // (code, width)
        Bytes expected;
    };
    // The output stops just before the first code with no string; in KwKwK, 258 is the entry being
    // made and decodes as A followed by A.
    const Case cases[] = {
        {"4000 right after a clear", {{256, 9}, {65, 9}, {256, 9}, {4000 & 0x1FF, 9}, {66, 9}}, {65}},
        {"258 as the first code", {{258, 9}, {65, 9}, {66, 9}}, {}},
        {"258 right after a clear", {{65, 9}, {256, 9}, {258, 9}, {66, 9}}, {65}},
        {"above the next code", {{256, 9}, {65, 9}, {66, 9}, {300, 9}, {67, 9}}, {65, 66}},
        {"KwKwK", {{256, 9}, {65, 9}, {258, 9}, {257, 9}}, {65, 65, 65}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffStrips::BitWriter w;
        for (auto [code, width] : c.codes) {
            w.Put(static_cast<uint64_t>(code), width);
        }
        XLZWDecode f(w.Bytes().data(), static_cast<int64_t>(w.Bytes().size()), 1);
        EXPECT_EQ(ReadAll(&f, 7), c.expected);
        uint8_t b;
        // Once ended, further reads keep returning 0.
        EXPECT_EQ(f.ReadDecodeStream(&b, 1), 0);
    }
    // 4000 itself, read as a 12-bit code after the table grew: same rule.
    TiffStrips::BitWriter w;
    // 254 literal 1s after a clear move the width to 10, where the next code has no string, so
    // exactly those 254 bytes come out.
    w.Put(256, 9);
    for (int i = 0; i < 254; ++i) {
        w.Put(1, 9);
    }
    w.Put(4000, 10);
    w.Put(66, 10);
    EXPECT_EQ(DecodeData(Data(kCompressionLZW, w.Bytes(), {0, 0, 0, 0, 1})).size(), 254u);
}

// ---- DCT ---------------------------------------------------------------------------------------------------

TEST(Dct, ReductionFactor)
{
    const Bytes jpeg = EncodeJPEG(Smooth(64, 48, 3), 64, 48, 3, false);
    for (int32_t factor : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE(factor);
        // Parameter -1 lets the file decide the colour transform.
        Data d(kCompressionDCT, jpeg, {-1});
        int32_t written = factor;
        StreamPtr s(CreateImageDecodeFilter(&d.record, &written));
        // Factors above 3 are capped at 3 and written back; each step halves both sides, so 64 ×
        // 48 becomes 8 × 6 at 3.
        const int32_t used = std::min(factor, 3);
        EXPECT_EQ(written, used);
        const Bytes out = ReadAll(s.get(), 1000);
        EXPECT_EQ(out.size(), static_cast<size_t>((64 >> used) * (48 >> used) * 3));
    }
    // Other kinds set the factor to 0.
    Data d(kCompressionFlate, TiffStrips::EncodeFlate(Bytes(3, 3)));
    // Set to 2 beforehand, so reading 0 afterwards shows the factory wrote it.
    int32_t factor = 2;
    StreamPtr s(CreateImageDecodeFilter(&d.record, &factor));
    EXPECT_EQ(factor, 0);
}

TEST(Dct, AdobeTransformOverridesParameter)
{
    const Bytes pixels = Smooth(32, 32, 3);
    struct Case {
        bool rgbStored;
        int32_t parameter;
        int32_t expectedTransform;
    };
    // An Adobe segment for untransformed RGB forces transform 0 even when the parameter asks for
    // 1; without one, -1 gives 1 for three components.
    for (const Case& c : {Case{true, 1, 0}, Case{true, -1, 0}, Case{false, -1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.rgbStored << " " << c.parameter);
        const Bytes jpeg = EncodeJPEG(pixels, 32, 32, 3, c.rgbStored);
        XDCTDecode f(jpeg.data(), static_cast<int64_t>(jpeg.size()), c.parameter, 0);
        const Bytes out = ReadAll(&f, 96);
        ASSERT_EQ(out.size(), pixels.size());
        EXPECT_EQ(f.GetColorTransform(), c.expectedTransform);
        int worst = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            worst = std::max(worst, std::abs(out[i] - pixels[i]));
        }
        EXPECT_LT(worst, 24); // the colours come back: the transform was right
    }
}

// Releasing the filter after one row of a 64-row image neither finishes the decompressor nor crashes.
TEST(Dct, ReleaseAfterOneRow)
{
    const Bytes jpeg = EncodeJPEG(Smooth(64, 64, 3), 64, 64, 3, false);
    XDCTDecode* f = new XDCTDecode(jpeg.data(), static_cast<int64_t>(jpeg.size()), -1, 0);
    Bytes row(64 * 3);
    // Only one 192-byte row is requested, leaving 63 rows undecoded when the filter is released.
    EXPECT_EQ(f->ReadDecodeStream(row.data(), static_cast<int64_t>(row.size())), 64 * 3);
    f->Release();
    // Never started at all: nothing to destroy.
    (new XDCTDecode(jpeg.data(), static_cast<int64_t>(jpeg.size()), -1, 0))->Release();
}

TEST(Dct, BadInput)
{
    Bytes jpeg = EncodeJPEG(Gradient(128, 128, 1), 128, 128, 1, false);
    // Absurd size in the frame header: refused before decompression starts.
    Bytes huge = jpeg;
    // Finds the baseline frame marker 0xFFC0; the bytes at 5 to 8 after it hold height then width,
    // high byte first.
    for (size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0x4E; // height 20000
            huge[i + 6] = 0x20;
            huge[i + 7] = 0x4E; // width 20000: 4e8 pixels, above the limit yet valid for libjpeg
            huge[i + 8] = 0x20;
            break;
        }
    }
    EXPECT_EQ(ErrorOf([&] { DecodeData(Data(kCompressionDCT, huge, {-1})); }), -146) << "huge";
    EXPECT_EQ(ErrorOf([&] { DecodeData(Data(kCompressionDCT, Bytes{1, 2, 3, 4}, {-1})); }), -146) << "garbage";
    // Truncated data decodes as far as it goes (the source supplies an end of image).
    const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() * 3 / 4));
    // Three quarters of the data still yields all 128 × 128 samples and throws nothing.
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(DecodeData(Data(kCompressionDCT, cut, {-1})).size(), 128u * 128u); }), 0);
}

// A progressive file whose last scan repeats past 1000 scans is stopped (-146); with few scans it decodes.
TEST(Dct, TooManyScans)
{
    const int w = 32, h = 32;
    const Bytes pixels = Smooth(w, h, 1);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    // jpeg_simple_progression splits the image into several scans.
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[static_cast<size_t>(c.next_scanline) * w]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const Bytes progressive(out, out + size);
    std::free(out);
    // The untouched progressive file decodes to one byte per pixel.
    EXPECT_EQ(DecodeData(Data(kCompressionDCT, progressive, {-1})).size(), static_cast<size_t>(w * h));

    // The last scan: from its SOS marker to the EOI at the end.
    size_t sos = 0;
    // Keeps the last SOS marker found, the start of the final scan.
    for (size_t i = 0; i + 1 < progressive.size(); ++i) {
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) {
            sos = i;
        }
    }
    ASSERT_GT(sos, 0u);
    // The final scan without the EOI, which is the last two bytes.
    const Bytes scan(progressive.begin() + static_cast<ptrdiff_t>(sos), progressive.end() - 2);
    Bytes many(progressive.begin(), progressive.end() - 2);
    // 1100 copies of that scan, closed by a single EOI, take the scan count far above the limit.
    for (int i = 0; i < 1100; ++i) {
        many.insert(many.end(), scan.begin(), scan.end());
    }
    many.push_back(0xFF);
    many.push_back(0xD9);
    EXPECT_EQ(ErrorOf([&] { DecodeData(Data(kCompressionDCT, many, {-1})); }), -146);
}

// ---- Every kind --------------------------------------------------------------------------------------------

TEST(DecodeFilters, ByteAtATime)
{
    const Bytes image = Gradient(64, 24, 3);
    const Bytes bilevel = TiffStrips::RandomBilevel(300, 20, 5, 40);
    TiffStrips::Options g4;
    g4.width = 300;
    g4.height = 20;
    g4.bitsPerSample = 1;
    g4.compression = COMPRESSION_CCITTFAX4;
    g4.photometric = PHOTOMETRIC_MINISWHITE;
    const TiffStrips::Strip fax = TiffStrips::WriteTiffStrip(g4, bilevel);
    // PNG rows with filter 4 on every row, decoded below under predictor 14.
    const Bytes pngRows = TiffStrips::EncodePNGRows(image, 64 * 3, 3, 4);

    std::vector<std::unique_ptr<Data>> all;
    all.push_back(std::make_unique<Data>(kCompressionRunLength, TiffStrips::EncodeRunLength(image)));
    all.push_back(std::make_unique<Data>(kCompressionFlate, TiffStrips::EncodeFlate(image)));
    all.push_back(std::make_unique<Data>(
        kCompressionFlate, TiffStrips::EncodeFlate(pngRows), std::initializer_list<int32_t>{64, 3, 14, 8}));
    all.push_back(std::make_unique<Data>(
        kCompressionLZW, TiffStrips::EncodeLZW(image, 1), std::initializer_list<int32_t>{0, 0, 0, 0, 1}));
    // TIFF differences written with EarlyChange 0 and decoded under predictor 2, so LZW and
    // predictor state are both split across reads.
    all.push_back(std::make_unique<Data>(kCompressionLZW,
        TiffStrips::EncodeLZW(TiffStrips::EncodeTIFFDifferences(image, 64, 3, 8), 0),
        std::initializer_list<int32_t>{64, 3, 2, 8, 0}));
    all.push_back(std::make_unique<Data>(
        kCompressionDCT, EncodeJPEG(image, 64, 24, 3, false), std::initializer_list<int32_t>{-1}));
    all.push_back(
        std::make_unique<Data>(kCompressionCCITTFax, fax.raw, std::initializer_list<int32_t>{300, 0, -1, 0, 0, 1, 0}));
    // Kind 0 is included too and must give the same bytes at every chunk size.
    all.push_back(std::make_unique<Data>(0, image));
    for (const auto& d : all) {
        SCOPED_TRACE(d->record.kind);
        // The output read in one large chunk is the reference for chunks of 1 and 5, which split
        // each filter's internal boundaries.
        const Bytes whole = DecodeData(*d, 1 << 20);
        EXPECT_FALSE(whole.empty());
        EXPECT_EQ(DecodeData(*d, 1), whole);
        EXPECT_EQ(DecodeData(*d, 5), whole);
        // The compressed length is the input buffer's length, not the decoded size.
        EXPECT_EQ(GetCompressedDataLength(&d->record), static_cast<int64_t>(d->record.buffer->length));
    }
    // Without a buffer every kind gives an empty stream.
    for (int32_t kind : {0, 3, 6, 7, 8}) {
        XCompressedData none;
        none.kind = kind;
        none.param1 = 8;
        // With no buffer each listed kind still yields a stream, empty from the first read, with
        // compressed length 0.
        StreamPtr s(CreateImageDecodeFilter(&none, nullptr));
        EXPECT_TRUE(ReadAll(s.get(), 16).empty());
        EXPECT_EQ(GetCompressedDataLength(&none), 0);
    }
}
