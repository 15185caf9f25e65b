#include <gtest/gtest.h>

#include <tiffio.h>

#include <memory>
#include <string>
#include <vector>

#include "TiffStrips.h"
#include "XCCITTFaxCodes.h"
#include "XCCITTFaxDecode.h"
#include "XError.h"

namespace {

struct Release {
    void operator()(XDecodeFilter* f) const { f->Release(); }
};
using FilterPtr = std::unique_ptr<XDecodeFilter, Release>;

struct Params {
    int32_t k = 0, endOfLine = 0, byteAlign = 0, columns = 0, rows = 0, endOfBlock = 1, blackIs1 = 0;
};

FilterPtr Make(const std::vector<uint8_t>& data, const Params& p)
{
    return FilterPtr(new XCCITTFaxDecode(data.data(), static_cast<int64_t>(data.size()), p.k, p.endOfLine, p.byteAlign,
        p.columns, p.rows, p.endOfBlock, p.blackIs1));
}

std::vector<uint8_t> DecodeAll(XDecodeFilter* f, int64_t chunk)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    for (;;) {
        const int64_t got = f->ReadDecodeStream(buffer.data(), chunk);
        if (got == 0) {
            return out;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& data, const Params& p, int64_t chunk = 4096)
{
    FilterPtr f = Make(data, p);
    return DecodeAll(f.get(), chunk);
}

int32_t DecodeError(const std::vector<uint8_t>& data, const Params& p)
{
    try {
        Decode(data, p);
    } catch (const XError& e) {
        return e.code;
    }
    return 0;
}

const char* RunCode(int colour, int run)
{
    int32_t count = 0;
    const XCCITTFaxCodes::Code* codes = XCCITTFaxCodes::RunCodes(colour, &count);
    for (int32_t i = 0; i < count; ++i) {
        if (codes[i].run == run) {
            return codes[i].bits;
        }
    }
    return "";
}

struct Variant {
    const char* name;
    uint16_t compression;
    uint32_t group3Options;
    Params params; // columns and rows are filled per image
    bool rowsGiven;
};

} // namespace

// Every code of both colours' tables decodes to its run as a one-dimensional row of exactly that run.
TEST(CcittFax, EveryRunCodeDecodes)
{
    for (int colour = 0; colour < 2; ++colour) {
        int32_t count = 0;
        const XCCITTFaxCodes::Code* codes = XCCITTFaxCodes::RunCodes(colour, &count);
        EXPECT_EQ(count, 64 + 27 + 13);
        for (int32_t i = 0; i < count; ++i) {
            const int run = codes[i].run;
            if (run == 0) {
                continue;
            }
            TiffStrips::BitWriter w;
            if (colour == 1) {
                w.PutCode(RunCode(0, 0)); // a white run of 0 first
            }
            w.PutCode(codes[i].bits);
            if (run >= 64) {
                w.PutCode(RunCode(colour, 0));
            }
            Params p;
            p.columns = run;
            p.rows = 1;
            p.endOfBlock = 0;
            p.blackIs1 = 1;
            const std::vector<uint8_t> out = Decode(w.Bytes(), p);
            ASSERT_EQ(out.size(), static_cast<size_t>((run + 7) / 8)) << codes[i].bits;
            int ones = 0;
            for (uint8_t b : out) {
                ones += __builtin_popcount(b);
            }
            EXPECT_EQ(ones, colour == 1 ? run : 0) << codes[i].bits;
        }
    }
}

// libtiff writes seeded random images in every coding; our decoding equals libtiff's bit for bit with
// BlackIs1 (the strips store black as 1), and is its inverse without.
TEST(CcittFax, LibtiffOracle)
{
    const Variant variants[] = {
        {"G4", COMPRESSION_CCITTFAX4, 0, {-1, 0, 0, 0, 0, 1, 1}, false},
        {"G4 rows", COMPRESSION_CCITTFAX4, 0, {-1, 0, 0, 0, 0, 0, 1}, true},
        {"G3 1-D", COMPRESSION_CCITTFAX3, 0, {0, 1, 0, 0, 0, 0, 1}, true},
        {"G3 1-D fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, {0, 1, 1, 0, 0, 0, 1}, true},
        {"G3 2-D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, {4, 1, 0, 0, 0, 0, 1}, true},
        {"G3 2-D fill", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, {4, 1, 1, 0, 0, 0, 1}, true},
        {"MH", COMPRESSION_CCITTRLE, 0, {0, 0, 1, 0, 0, 0, 1}, true},
    };
    const uint32_t widths[] = {1, 7, 8, 9, 1728, 2561, 3000};
    uint32_t seed = 1;
    for (const Variant& v : variants) {
        for (uint32_t width : widths) {
            const uint32_t height = width > 1000 ? 12 : 40;
            // Long runs for the wide images, so that runs above 2560 chain extended make-up codes.
            const uint32_t maxRun = width > 2560 ? 2900 : (width > 64 ? 400 : 5);
            const std::vector<uint8_t> image = TiffStrips::RandomBilevel(width, height, seed++, maxRun);
            TiffStrips::Options o;
            o.width = width;
            o.height = height;
            o.bitsPerSample = 1;
            o.compression = v.compression;
            o.photometric = PHOTOMETRIC_MINISWHITE;
            o.group3Options = v.group3Options;
            const TiffStrips::Strip strip = TiffStrips::WriteTiffStrip(o, image);
            ASSERT_EQ(strip.decoded, image) << v.name << " " << width;

            Params p = v.params;
            p.columns = static_cast<int32_t>(width);
            p.rows = v.rowsGiven ? static_cast<int32_t>(height) : 0;
            const std::vector<uint8_t> ours = Decode(strip.raw, p);
            EXPECT_EQ(ours, strip.decoded) << v.name << " width " << width;

            p.blackIs1 = 0;
            const std::vector<uint8_t> inverted = Decode(strip.raw, p, 3);
            ASSERT_EQ(inverted.size(), strip.decoded.size()) << v.name << " width " << width;
            for (size_t i = 0; i < inverted.size(); ++i) {
                if (static_cast<uint8_t>(~inverted[i]) != strip.decoded[i]) {
                    ADD_FAILURE() << v.name << " width " << width << " inverted byte " << i;
                    break;
                }
            }
        }
    }
}

TEST(CcittFax, Table)
{
    struct Case {
        const char* name;
        std::string bits;
        Params params;
        int32_t error; // expected code, 0 for none
        std::vector<uint8_t> out; // expected bytes when no error
    };
    const std::string white9 = RunCode(0, 9);
    const Case cases[] = {
        // V0 on the all-white reference row, then the end of the data: one all-white row.
        {"V0 then end", "1", {-1, 0, 0, 8, 0, 1, 0}, 0, {0xFF}},
        // Rows 2 without EndOfBlock: two rows, though a third follows.
        {"Rows stop", "111", {-1, 0, 0, 8, 2, 0, 0}, 0, {0xFF, 0xFF}},
        // A white run of 9 in an 8-column row.
        {"1-D run too long", white9, {0, 0, 0, 8, 0, 1, 0}, -137, {}},
        {"horizontal run too long", "001" + white9, {-1, 0, 0, 8, 0, 1, 0}, -140, {}},
        // Row 1 is 00000111; row 2 codes white 4, black 0 (a0 = 4), then VL3 from b1 = 5: a1 = 2, left of a0.
        {"a1 left of a0",
            "001" + std::string(RunCode(0, 5)) + RunCode(1, 3) + "001" + RunCode(0, 4) + RunCode(1, 0) + "0000010",
            {-1, 0, 0, 8, 0, 1, 0}, -143, {}},
        {"1-D uncompressed mode", "000000001111", {0, 0, 0, 8, 0, 1, 0}, -135, {}},
        {"2-D uncompressed mode", "0000001111", {-1, 0, 0, 8, 0, 1, 0}, -141, {}},
        {"2-D other extension", "0000001000", {-1, 0, 0, 8, 0, 1, 0}, -143, {}},
        {"2-D invalid code",
            "00000001"
            "1",
            {-1, 0, 0, 8, 0, 1, 0}, -142, {}},
        // EOFB after one row ends the data; later bits are not read.
        {"EOFB",
            "1"
            "000000000001000000000001"
            "1",
            {-1, 0, 0, 8, 0, 1, 0}, 0, {0xFF}},
        // A row ended by the end of the data inside it is delivered as far as it came.
        {"partial row", std::string(RunCode(0, 2)) + RunCode(1, 3), {0, 0, 0, 16, 0, 1, 1}, 0, {0x38, 0x00}},
        // The last code would need bits beyond the data: the data ends, no phantom zeros are read.
        {"cut code", std::string(RunCode(0, 4)) + "0000", {0, 0, 0, 8, 0, 1, 1}, 0, {0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffStrips::BitWriter w;
        w.PutCode(c.bits.c_str());
        if (c.error != 0) {
            EXPECT_EQ(DecodeError(w.Bytes(), c.params), c.error) << c.name;
        } else {
            EXPECT_EQ(Decode(w.Bytes(), c.params), c.out) << c.name;
        }
    }

    // Columns out of range are refused before anything is allocated.
    for (int32_t columns : {0, -100, -1}) {
        const uint8_t data[1] = {0};
        try {
            XCCITTFaxDecode f(data, 1, -1, 0, 0, columns, 0, 1, 0);
            ADD_FAILURE() << "columns " << columns;
        } catch (const XError& e) {
            EXPECT_EQ(e.code, -143);
        }
    }

    // Zero fill and EOL-only data end promptly: 64 KiB of each.
    const std::vector<uint8_t> zeros(65536, 0);
    EXPECT_TRUE(Decode(zeros, Params{0, 1, 0, 8, 0, 1, 0}).empty());
    TiffStrips::BitWriter eols, taggedEols;
    for (int i = 0; i < 40000; ++i) {
        eols.PutCode("000000000001");
        taggedEols.PutCode("0000000000011");
    }
    EXPECT_TRUE(Decode(eols.Bytes(), Params{0, 1, 0, 8, 0, 1, 0}).empty());
    EXPECT_TRUE(Decode(eols.Bytes(), Params{-1, 1, 0, 8, 0, 1, 0}).empty());
    EXPECT_TRUE(Decode(taggedEols.Bytes(), Params{2, 1, 0, 8, 0, 1, 0}).empty());
}

// Destruction hands the whole unread bytes of the code word back to the stream, never before its start.
TEST(CcittFax, UnreadHeldBytes)
{
    TiffStrips::BitWriter w;
    w.PutCode("1"); // V0: one white row of 8
    w.PutCode("000000000001000000000001");
    for (int i = 0; i < 6; ++i) {
        w.Put(0xA5, 8); // bytes after the end of the block
    }
    const std::vector<uint8_t> data = w.Bytes();
    XCCITTFaxDecode f(data.data(), static_cast<int64_t>(data.size()), -1, 0, 0, 8, 0, 1, 0);
    uint8_t out[16];
    EXPECT_EQ(f.ReadDecodeStream(out, 16), 1);
    const int64_t before = f.Tell();
    f.UnreadHeldBytes();
    // 25 bits were used and the code word had filled up to byte 5: byte 4 goes back; byte 3, which holds
    // the last bit of the EOFB, stays read.
    EXPECT_EQ(before, 5);
    EXPECT_EQ(f.Tell(), 4);
    EXPECT_EQ(f.ReadByte(), 0xD2); // bits 32..39: the last bit of one A5 and the first seven of the next
    f.UnreadHeldBytes(); // nothing held: nothing moves
    EXPECT_EQ(f.Tell(), 5);

    // A filter that never read anything stays at the start.
    XCCITTFaxDecode empty(data.data(), 0, -1, 0, 0, 8, 0, 1, 0);
    empty.UnreadHeldBytes();
    EXPECT_EQ(empty.Tell(), 0);
}
