// Hostile ZIP directories and items. This program runs with AddressSanitizer's allocation cap of 64 MB, so
// any allocation taken from a declared size instead of the file's bytes stops the test.
#include "../ZipTestSupport.h"
#include "XError.h"
#include "XZipArchive.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=64";
}

namespace {

using ziptest::CodeOf;
using ziptest::MemoryArchive;

std::string Zip64Extra(std::initializer_list<uint64_t> values, int declaredSize = -1)
{
    std::string extra;
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            extra += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(1, 2);
    put(declaredSize >= 0 ? declaredSize : static_cast<int>(values.size() * 8), 2);
    for (uint64_t v : values)
        put(v, 8);
    return extra;
}

struct HostileCase {
    const char* what;
    std::function<void(ZipWriter&)> make;
    int code; // of ReadDirectory, then ReadPart("a")
};

const HostileCase kCases[] = {
    {"count 0xFFFF without a locator", [](ZipWriter& z) { z.end().count = 0xFFFF; }, -131},
    {"count 0xFFFF in a record at offset 0",
        [](ZipWriter& z) {
            z = ZipWriter();
            z.end().count = 0xFFFF;
        },
        -131},
    {"ZIP64 end-record offset at 2^31",
        [](ZipWriter& z) {
            z.SetZip64(true);
            z.end().locatorRecordOffset = 0x80000000u;
        },
        -132},
    {"ZIP64 end-record offset with high bits",
        [](ZipWriter& z) {
            z.SetZip64(true);
            z.end().locatorRecordOffset = 0x100000000ull;
        },
        -132},
    {"wrong ZIP64 record signature",
        [](ZipWriter& z) {
            z.SetZip64(true);
            z.end().zip64Signature = 0x06064b51;
        },
        -133},
    {"wrong ZIP64 locator signature",
        [](ZipWriter& z) {
            z.SetZip64(true);
            z.end().locatorSignature = 0x07064b51;
        },
        -131},
    {"ZIP64 count of 2^31 - 1 in 1 KB",
        [](ZipWriter& z) {
            z.SetZip64(true);
            z.end().zip64DiskEntries = 0x7FFFFFFF;
        },
        -98},
    {"ZIP64 count with high bits",
        [](ZipWriter& z) {
            z.SetZip64(true);
            z.end().zip64DiskEntries = 0x100000001ull;
        },
        -132},
    {"ZIP64 directory offset with high bits",
        [](ZipWriter& z) {
            z.SetZip64(true);
            z.end().zip64CdOffset = 0x100000000ull;
        },
        -132},
    {"plain offset 0xFFFFFFF0", [](ZipWriter& z) { z.end().cdOffset = 0xFFFFFFF0u; }, -132},
    {"plain offset past the end record", [](ZipWriter& z) { z.end().cdOffset = 0x7FFFFFF0u; }, -132},
    {"64-bit size with high bits",
        [](ZipWriter& z) {
            z.item(0).cdSize = 0xFFFFFFFFu;
            z.item(0).cdExtra = Zip64Extra({0x100000005ull});
        },
        -132},
    {"64-bit header offset with high bits",
        [](ZipWriter& z) {
            z.item(0).cdHeaderOffset = 0xFFFFFFFFu;
            z.item(0).cdExtra = Zip64Extra({0x100000000ull});
        },
        -132},
    {"ZIP64 extra field too short for its 0xFFFFFFFF fields",
        [](ZipWriter& z) {
            z.item(0).zip64 = true;
            z.item(0).cdExtra = Zip64Extra({5, 5}); // no room for the header offset
        },
        -132},
    {"ZIP64 extra field declaring more data than the extra block holds",
        [](ZipWriter& z) {
            z.item(0).zip64 = true;
            z.item(0).cdExtra = Zip64Extra({5, 5}, 24);
        },
        -132},
    {"0xFFFFFFFF size without any extra field", [](ZipWriter& z) { z.item(0).cdCompressedSize = 0xFFFFFFFFu; }, -132},
    {"2 GB declared item", [](ZipWriter& z) { z.item(0).cdSize = 0x7FFFFFF0u; }, -132},
    {"stored item declaring 100 MB with 10 bytes of data",
        [](ZipWriter& z) {
            z.item(0).cdSize = 100000000u;
            z.item(0).cdCompressedSize = 100000000u;
        },
        -132},
    {"stored item whose size runs past its data and the file", [](ZipWriter& z) { z.item(0).cdSize = 100000000u; },
        -132},
    {"100-byte deflated item declaring 500 MB",
        [](ZipWriter& z) {
            z = ZipWriter();
            auto& item = z.Add("a", std::string(100, 'q'), 8);
            item.rawData = std::string(100, '\0');
            item.cdSize = 500000000u;
        },
        -132},
    {"unknown method declaring 450 MB (found by fuzzing)",
        [](ZipWriter& z) {
            z.item(0).localMethod = 128;
            z.item(0).cdSize = 452984922u;
        },
        -105},
    {"local name and extra lengths pushing the data past the end",
        [](ZipWriter& z) { z.item(0).localExtraLength = 0xFFFF; }, -132},
    {"header offset past the end of the file", [](ZipWriter& z) { z.item(0).cdHeaderOffset = 0x7FFFFF00u; }, -106},
};

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIP_HOSTILE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZIP_HOSTILE_ASAN 1
#endif

#ifdef ZIP_HOSTILE_ASAN
TEST(ZipArchiveHostileDeathTest, AllocationCapIsArmed)
{
    // The net under the cases below: an allocation over 64 MB ends the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    volatile size_t size = 100u << 20;
    EXPECT_DEATH(
        {
            std::unique_ptr<char[]> p(new char[size]);
            p[0] = 1;
            std::fprintf(stderr, "%d", p[size - 1]);
        },
        "allocation-size-too-big");
}
#endif

TEST(ZipArchiveHostile, DirectoryTable)
{
    for (const auto& c : kCases) {
        ZipWriter zip;
        zip.Add("a", "0123456789", 0);
        zip.Add("b", std::string(200, 'b'), 8);
        c.make(zip);
        MemoryArchive m(zip.Build());
        ASSERT_LT(m.bytes.size(), 1024u) << c.what;
        testing::internal::CaptureStderr();
        int code = CodeOf([&] {
            m.archive.ReadDirectory();
            m.archive.ReadPart("a");
        });
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code) << c.what;
    }
}

TEST(ZipArchiveHostile, ShortExtraFieldWalksStop)
{
    // Fewer than 4 bytes left, or a field claiming more than remains: the walk ends at the extra block's end.
    for (std::string extra : {std::string("abc"), std::string("\x09\x00\xFF\xFF", 4), Zip64Extra({7}, 40)}) {
        ZipWriter zip;
        zip.Add("a", "0123456789", 0).cdExtra = extra;
        zip.Add("b", "second", 0);
        MemoryArchive m(zip.Build());
        m.archive.ReadDirectory();
        EXPECT_EQ(ziptest::PartText(*m.archive.ReadPart("a")), "0123456789");
        EXPECT_EQ(ziptest::PartText(*m.archive.ReadPart("b")), "second");
    }
}

TEST(ZipArchiveHostile, InterleavedSizesSumIn64Bits)
{
    // Two pieces of 0x7FFFFFF0 bytes each: a 32-bit sum wraps to a small buffer.
    ZipWriter zip;
    zip.Add("p/[0].piece", "aaaa", 0).cdSize = 0x7FFFFFF0u;
    zip.Add("p/[1].last.piece", "bbbb", 0).cdSize = 0x7FFFFFF0u;
    MemoryArchive m(zip.Build());
    m.archive.ReadDirectory();
    EXPECT_EQ(CodeOf([&] { m.archive.ReadPart("/p"); }), -132);

    // Pieces that together exceed the largest part, each small enough alone.
    ZipWriter big;
    for (int k = 0; k < 3; ++k)
        big.Add("q/[" + std::to_string(k) + (k == 2 ? "].last.piece" : "].piece"), "x", 0).cdSize = 200000000u;
    MemoryArchive b(big.Build());
    b.archive.ReadDirectory();
    EXPECT_EQ(CodeOf([&] { b.archive.ReadPart("q"); }), -132);
}

TEST(ZipArchiveHostile, ArchiveDestroysCleanlyAfterAThrow)
{
    ZipWriter zip;
    zip.Add("a", "x", 0);
    zip.Add("b", "y", 0).cdSignature = 0;
    auto m = std::make_unique<MemoryArchive>(zip.Build());
    testing::internal::CaptureStderr();
    EXPECT_EQ(CodeOf([&] { m->archive.ReadDirectory(); }), -98);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m->archive.entries.size(), 1u); // what was read so far
    m.reset();
}

} // namespace

// 500 interleaved pieces of about 100 bytes, each declaring 1 MiB it does not hold: the part would be 500 MiB
// of zeros from a 50 KB file. A part's size must be backed by its pieces' bytes; every piece but the last
// must give exactly its size, and the last may fall short by the per-item slack only.
TEST(ZipArchiveHostile, InterleavedPiecesMustHoldTheirBytes)
{
    std::string data;
    uint32_t seed = 12345;
    for (int i = 0; i < 500 * 60; ++i) {
        seed = seed * 1103515245u + 12345u;
        data += static_cast<char>('a' + (seed >> 16) % 26);
    }
    auto pieces = [&](const std::function<void(ZipWriter&, size_t first)>& adjust) {
        ZipWriter zip;
        const size_t first = zip.AddInterleaved("p", data, 500);
        adjust(zip, first);
        return zip.Build();
    };

    const std::string hostile = pieces([](ZipWriter& z, size_t first) {
        for (size_t k = 0; k < 500; ++k)
            z.item(first + k).cdSize = 1u << 20;
    });
    EXPECT_LT(hostile.size(), 80000u);
    MemoryArchive h(hostile);
    h.archive.ReadDirectory();
    EXPECT_EQ(CodeOf([&] { h.archive.ReadPart("/p"); }), -132);

    // Honest pieces join to the data itself.
    MemoryArchive honest(pieces([](ZipWriter&, size_t) {}));
    honest.archive.ReadDirectory();
    auto part = honest.archive.ReadPart("/p");
    ASSERT_EQ(part->size, static_cast<int64_t>(data.size()));
    EXPECT_EQ(ziptest::PartText(*part), data);

    // A middle piece that claims more than its data gives is refused; the last piece's shortfall within the
    // slack is zero-filled.
    MemoryArchive middle(pieces([](ZipWriter& z, size_t first) { z.item(first + 200).cdSize = 1000; }));
    middle.archive.ReadDirectory();
    EXPECT_EQ(CodeOf([&] { middle.archive.ReadPart("/p"); }), -103);
    MemoryArchive last(pieces([](ZipWriter& z, size_t first) { z.item(first + 499).cdSize = 5000; }));
    last.archive.ReadDirectory();
    auto padded = last.archive.ReadPart("/p");
    ASSERT_EQ(padded->size, static_cast<int64_t>(data.size()) - 60 + 5000);
    EXPECT_EQ(ziptest::PartText(*padded).substr(0, data.size() - 60), data.substr(0, data.size() - 60));
    EXPECT_EQ(padded->data[padded->size - 1], 0);
}
