/*
 * Tests the ZIP reader behind XPS packages by building packages in memory or on disk with a test
 * writer and reading their directory and parts back. Each test calls ReadDirectory before
 * FindEntry, ReadPart or ZipHasPart, because lookups go through the entry table that ReadDirectory
 * fills and sorts. Failures arrive as XError codes, which CodeOf turns into a number, and stderr
 * is captured to check which failures print a message and which stay silent. Sweeps over cut and
 * byte-damaged packages check that every read gives a part or a negative code, and further tests
 * compare the reader with the command-line zip and unzip tools.
 */
#include "XZipArchive.h"
#include "TempDir.h"
#include "XAsciiCase.h"
#include "XError.h"
#include "XPSPartNames.h"
#include "ZipTestSupport.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

namespace {

using ziptest::CodeOf;
using ziptest::Content;
using ziptest::MemoryArchive;
using ziptest::PartText;
using ziptest::RunShell;

// ReadPart is called through a mutable reference, so the const is cast away here; the part's bytes
// come back as a string through PartText.
std::string ReadText(const XZipArchive& constArchive, const std::string& name)
{
    auto& archive = const_cast<XZipArchive&>(constArchive);
    return PartText(*archive.ReadPart(name));
}

// One stored item (method 0) and one deflated item (method 8) keep the whole package under 512
// bytes, so the end record must be found in a file shorter than any fixed search window.
TEST(ZipArchive, PackageUnder512Bytes)
{
    ZipWriter zip;
    zip.Add("a.xml", "<a/>", 0);
    zip.Add("b.xml", "<b/>", 8);
    MemoryArchive m(zip.Build());
    // Guards the premise: a package of 512 bytes or more would not test the short-file case at
    // all.
    ASSERT_LT(m.bytes.size(), 512u);
    m.archive.ReadDirectory();
    // entryCount comes from the end record and entries from the parsed records; both must agree on
    // two.
    EXPECT_EQ(m.archive.entryCount, 2);
    ASSERT_EQ(m.archive.entries.size(), 2u);
    EXPECT_EQ(ReadText(m.archive, "a.xml"), "<a/>");
    EXPECT_EQ(ReadText(m.archive, "b.xml"), "<b/>");
}

TEST(ZipArchive, EndRecordFoundBehindComments)
{
    // The longest comment, and a 1000-byte package with a 600-byte comment (which fixed 512-byte search
    // windows missed).
    for (size_t commentLength : {size_t{65535}, size_t{600}, size_t{0}, size_t{1}, size_t{509}, size_t{1020}}) {
        ZipWriter zip;
        // Only the 600-byte comment uses a 292-byte item, which brings the built package to
        // exactly the 1000 bytes checked below.
        zip.Add("a.xml", Content(commentLength == 600 ? 292 : 40, 1), 0);
        zip.SetComment(std::string(commentLength, 'c'));
        MemoryArchive m(zip.Build());
        if (commentLength == 600) {
            EXPECT_EQ(m.bytes.size(), 1000u);
        }
        m.archive.ReadDirectory();
        ASSERT_EQ(m.archive.entries.size(), 1u) << commentLength;
        // The leading slash is dropped when matching, so "/a.xml" finds the stored "a.xml".
        EXPECT_EQ(ReadText(m.archive, "/a.xml"), Content(commentLength == 600 ? 292 : 40, 1));
    }
}

TEST(ZipArchive, SignatureInsideCommentIsPassedOver)
{
    // The comment ends with "PK\5\6" and 18 more bytes: a record whose own comment length (0x4141) runs past
    // the end of the file. The true record, whose comment ends exactly at the end, is taken.
    std::string fake = std::string("PK\x05\x06", 4) + std::string(16, 'A') + "AA";
    // Twenty-two bytes is the fixed size of an end-of-central-directory record without its
    // comment, so the fake has the full shape of a record.
    ASSERT_EQ(fake.size(), 22u);
    ZipWriter zip;
    zip.Add("a.xml", "hello", 0);
    // Because the fake ends the comment, it is the signature nearest the end of the file and must
    // be turned down for its overlong comment length.
    zip.SetComment("note " + fake);
    MemoryArchive m(zip.Build());
    m.archive.ReadDirectory();
    ASSERT_EQ(m.archive.entries.size(), 1u);
    EXPECT_EQ(ReadText(m.archive, "a.xml"), "hello");

    // Bytes after the record that its comment length does not count: no record ends exactly at the end, so
    // the nearest whose comment fits is taken.
    ZipWriter trailing;
    trailing.Add("a.xml", "hello", 0);
    // Three bytes follow the end record and are not counted by its comment length, so no candidate
    // record ends exactly at the end of the file.
    trailing.end().trailing = "xyz";
    MemoryArchive t(trailing.Build());
    t.archive.ReadDirectory();
    ASSERT_EQ(t.archive.entries.size(), 1u);
    EXPECT_EQ(ReadText(t.archive, "a.xml"), "hello");
}

TEST(ZipArchive, NoEndRecordGivesEmptyTableThenCannotFindPart)
{
    // Sizes cover an empty file, one shorter than a signature, and 70000 bytes, which is more than
    // the largest comment (65535) plus the 22-byte record.
    for (size_t size : {size_t{0}, size_t{3}, size_t{100}, size_t{70000}}) {
        MemoryArchive m(std::string(size, 'x'));
        m.archive.ReadDirectory();
        EXPECT_EQ(m.archive.entries.size(), 0u);
        // stderr is captured to prove that the missing part is reported by code alone, with no
        // message.
        testing::internal::CaptureStderr();
        EXPECT_EQ(CodeOf([&] { m.archive.ReadPart("/Documents/1/x.fpage"); }), -95);
        // A missing part may be optional: the archive says nothing, whoever needs it does.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(ZipArchive, NamesCompareWithoutAsciiCase)
{
    ZipWriter zip;
    zip.Add("a.xml", "lower", 0);
    zip.Add("Z.xml", "zed", 0);
    zip.Add("_rels/.rels", "rels", 0);
    MemoryArchive m(zip.Build());
    m.archive.ReadDirectory();
    // Each spelling differs only in ASCII case or a single leading slash, and all of them must
    // reach the stored "a.xml".
    for (const char* name : {"A.XML", "/a.xml", "a.xml", "/A.xml"}) {
        auto part = m.archive.ReadPart(name);
        EXPECT_EQ(PartText(*part), "lower") << name;
        // The returned part keeps the name as asked for, not the spelling stored in the archive.
        EXPECT_EQ(part->name, name);
    }
    EXPECT_NE(m.archive.FindEntry("z.XML"), nullptr);
    EXPECT_NE(m.archive.FindEntry("_RELS/.RELS"), nullptr);
    // A prefix of a name does not match, and "//a.xml" shows that only one leading slash is
    // removed.
    EXPECT_EQ(m.archive.FindEntry("a.xm"), nullptr);
    EXPECT_EQ(m.archive.FindEntry("//a.xml"), nullptr);
    // Sorted with the same fold that the search uses: "_" sorts before letters.
    EXPECT_EQ(m.archive.entries.front().name, "_rels/.rels");
    // Each stored name is followed by a NUL byte just past its view, so its data can be handed on
    // as a C string.
    for (const auto& entry : m.archive.entries)
        EXPECT_EQ(entry.name.data()[entry.name.size()], '\0') << entry.name;
}

TEST(ZipArchive, TableOrderMatchesTheFoldOfTheSearch)
{
    // Names from a small alphabet (case pairs, "/", "_", NUL, a byte above 0x7F) with long shared prefixes
    // and lengths around the sort's 15-byte chunks: the table must come out in AsciiCaseCompare order, and
    // every name must be found.
    const char alphabet[] = {'a', 'A', 'b', 'B', '/', '_', '\0', '\xFF'};
    // A fixed seed makes every run build the same 3000 names, so a failure can be reproduced.
    uint32_t x = 99;
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        // The high 16 bits are returned, since the low bits of this kind of generator repeat with
        // short periods.
        return x >> 16;
    };
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        // Two names in three share a long folder prefix, and the third has none, so comparisons
        // often run deep into the name.
        std::string name = (i % 3 == 0) ? "Documents/1/Pages/" : (i % 3 == 1 ? "Documents/1/Resources/" : "");
        size_t length = next() % 34;
        for (size_t k = 0; k < length; ++k)
            name += alphabet[next() % 8];
        // Duplicates are possible, for example two empty suffixes on the same prefix, and the
        // table must still hold one entry per record.
        names.push_back(name);
    }
    ZipWriter zip;
    for (const auto& name : names)
        zip.Add(name, "", 0);
    MemoryArchive m(zip.Build());
    m.archive.ReadDirectory();
    ASSERT_EQ(m.archive.entries.size(), names.size());
    EXPECT_TRUE(std::is_sorted(m.archive.entries.begin(), m.archive.entries.end(),
        [](const XZipEntry& a, const XZipEntry& b) { return AsciiCaseCompare(a.name, b.name) < 0; }));
    for (const auto& name : names) {
        const XZipEntry* entry = m.archive.FindEntry(name);
        ASSERT_NE(entry, nullptr) << name;
        // When two names differ only in case, FindEntry may return the other spelling, so only
        // folded equality is checked.
        EXPECT_TRUE(AsciiCaseEqual(entry->name, name));
    }
}

TEST(ZipArchive, InterleavedPiecesJoinInOrder)
{
    std::string data = Content(3000, 7);
    ZipWriter zip;
    // The part is written as three pieces, and with other.xml that makes the four items that
    // SetPhysicalOrder rearranges.
    zip.AddInterleaved("Documents/1/Pages/1.fpage", data, 3, 8);
    zip.Add("other.xml", "x", 0);
    zip.SetPhysicalOrder({2, 3, 0, 1}); // pieces stored out of order
    MemoryArchive m(zip.Build());
    m.archive.ReadDirectory();
    auto part = m.archive.ReadPart("/Documents/1/Pages/1.fpage");
    // The size is that of the joined pieces, and a zero byte follows the data at index 3000.
    EXPECT_EQ(part->size, 3000);
    EXPECT_EQ(PartText(*part), data);
    EXPECT_EQ(part->data[3000], 0);
    EXPECT_TRUE(ZipHasPart(&m.archive, "/Documents/1/Pages/1.fpage"));
    // ZipHasPart folds case and the leading slash as lookups do.
    EXPECT_TRUE(ZipHasPart(&m.archive, "documents/1/pages/1.FPAGE"));
    EXPECT_FALSE(ZipHasPart(&m.archive, "/Documents/1/Pages/2.fpage"));
}

TEST(ZipArchive, MissingPieceAndMissingPart)
{
    ZipWriter zip;
    // Part p has pieces 0 and 2 but no piece 1, while q consists of a single piece that is also
    // the last one.
    zip.Add("p/[0].piece", "aa", 0);
    zip.Add("p/[2].last.piece", "cc", 0);
    zip.Add("q/[0].last.piece", "only", 8);
    MemoryArchive m(zip.Build());
    m.archive.ReadDirectory();
    testing::internal::CaptureStderr();
    // The gap in p gives code -99, again without a message.
    EXPECT_EQ(CodeOf([&] { m.archive.ReadPart("/p"); }), -99);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CodeOf([&] { m.archive.ReadPart("r"); }), -95);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadText(m.archive, "/q"), "only");
    EXPECT_TRUE(ZipHasPart(&m.archive, "/q"));
    // ZipHasPart reports p as present even though reading it fails, so presence does not check
    // that the pieces are complete.
    EXPECT_TRUE(ZipHasPart(&m.archive, "p"));
}

TEST(ZipArchive, TenThousandPiecesJoinInOrder)
{
    std::string data;
    ZipWriter zip;
    for (int k = 0; k < 10000; ++k) {
        std::string piece = std::to_string(k) + ",";
        data += piece;
        // In name order "[10]" sorts before "[2]", so the pieces can only come out in order if
        // their numbers are read as numbers.
        zip.Add("big/[" + std::to_string(k) + (k == 9999 ? "].last.piece" : "].piece"), piece, 0);
    }
    MemoryArchive m(zip.Build());
    m.archive.ReadDirectory();
    EXPECT_EQ(ReadText(m.archive, "big"), data);
}

TEST(ZipArchive, StoredAndDeflatedReadAlikeOtherMethodsRefused)
{
    std::string data = Content(100000, 3);
    ZipWriter zip;
    zip.Add("stored", data, 0);
    zip.Add("deflated", data, 8);
    zip.Add("empty-stored", "", 0);
    zip.Add("empty-deflated", "", 8);
    // Method 12 is neither stored nor deflated and must be refused with code -105, without a
    // message.
    zip.Add("bzip2", data, 12);
    MemoryArchive m(zip.Build());
    m.archive.ReadDirectory();
    auto stored = m.archive.ReadPart("stored");
    auto deflated = m.archive.ReadPart("deflated");
    EXPECT_EQ(PartText(*stored), data);
    EXPECT_EQ(PartText(*deflated), data);
    // Both reads end with a zero byte at index 100000, just past the data.
    EXPECT_EQ(stored->data[100000], 0);
    EXPECT_EQ(deflated->data[100000], 0);
    EXPECT_EQ(m.archive.ReadPart("empty-stored")->size, 0);
    EXPECT_EQ(m.archive.ReadPart("empty-deflated")->size, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CodeOf([&] { m.archive.ReadPart("bzip2"); }), -105);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ZipArchive, InflatedLengthAgainstDirectorySize)
{
    std::string data = Content(5000, 4);
    ZipWriter zip;
    // cdSize overrides the uncompressed size in the central directory; 5000 inflated bytes will
    // not fit into 4000.
    zip.Add("more", data, 8).cdSize = 4000; // inflates to more than the directory's size
    zip.Add("fewer", data, 8).cdSize = 6000; // inflates to fewer: the rest stays zero
    zip.Add("garbage", data, 8).rawData = std::string(100, '\xFF');
    MemoryArchive m(zip.Build());
    m.archive.ReadDirectory();
    testing::internal::CaptureStderr();
    EXPECT_EQ(CodeOf([&] { m.archive.ReadPart("more"); }), -103);
    // rfind with a start of 0 returns 0 only when the output begins with the prefix.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("zlib inflate error: ", 0), 0u);
    auto fewer = m.archive.ReadPart("fewer");
    ASSERT_EQ(fewer->size, 6000);
    EXPECT_EQ(PartText(*fewer).substr(0, 5000), data);
    // Bytes 5000 through 6000 cover the unfilled tail and the terminator, and all of them must be
    // zero.
    EXPECT_TRUE(std::all_of(fewer->data.get() + 5000, fewer->data.get() + 6001, [](uint8_t b) { return b == 0; }));
    testing::internal::CaptureStderr();
    EXPECT_EQ(CodeOf([&] { m.archive.ReadPart("garbage"); }), -103);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("zlib inflate error: ", 0), 0u);
}

TEST(ZipArchive, Zip64Directory)
{
    ZipWriter zip;
    zip.Add("a", "alpha", 8);
    zip.Add("b", "beta", 0);
    zip.SetZip64(true);
    zip.SetZip64Items(true);
    MemoryArchive m(zip.Build());
    m.archive.ReadDirectory();
    EXPECT_EQ(m.archive.entryCount, 2);
    EXPECT_EQ(ReadText(m.archive, "a"), "alpha");
    EXPECT_EQ(ReadText(m.archive, "b"), "beta");
    // Item b is stored, so its compressed size equals the four bytes of "beta".
    EXPECT_EQ(m.archive.entries[1].compressedSize, 4);
}

TEST(ZipArchive, Zip64MarkedByTheOffsetAlone)
{
    // As Debian's "zip -fz" writes: the true count and an offset of 0xFFFFFFFF.
    ZipWriter zip;
    zip.Add("a", "alpha", 8);
    zip.Add("b", "beta", 0);
    zip.SetZip64(true);
    // The count fields carry the true value 2, so only the offset of 0xFFFFFFFF marks the Zip64
    // record.
    zip.end().count = 2;
    zip.end().diskEntries = 2;
    MemoryArchive m(zip.Build());
    m.archive.ReadDirectory();
    EXPECT_EQ(m.archive.entryCount, 2);
    EXPECT_EQ(ReadText(m.archive, "b"), "beta");
}

TEST(ZipArchive, WrongSignatures)
{
    struct Case {
        const char* what;
        std::function<void(ZipWriter&)> damage;
        int code;
        const char* message;
    };
    // Each case damages one field and expects an exact code and message; a count of 3 over two
    // records makes the reader meet the end record's own signature where a third central record
    // should be.
    const Case cases[] = {
        {"central", [](ZipWriter& z) { z.item(1).cdSignature = 0x02014b51; }, -98,
            "wrong zip central directory signature (0x2014b51) (code -98)\n"},
        {"local", [](ZipWriter& z) { z.item(0).localSignature = 0x04034b49; }, -106,
            "wrong zip local file signature (0x4034b49) (code -106)\n"},
        {"count beyond the records", [](ZipWriter& z) { z.end().count = 3; }, -98,
            "wrong zip central directory signature (0x6054b50) (code -98)\n"},
    };
    for (const auto& c : cases) {
        ZipWriter zip;
        zip.Add("a", "alpha", 0);
        zip.Add("b", "beta", 0);
        c.damage(zip);
        MemoryArchive m(zip.Build());
        testing::internal::CaptureStderr();
        // Both calls share one lambda so that the failure is caught whichever of the two steps
        // checks the damaged field.
        int code = CodeOf([&] {
            m.archive.ReadDirectory();
            m.archive.ReadPart("a");
        });
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
    }
}

TEST(ZipArchive, LongReferenceReadsItsOwnPart)
{
    // Cut at 1023 bytes, the long reference would have named the short part.
    std::string longName = "Documents/1/Resources/" + std::string(1500, 'n') + ".png";
    // cutName is the first 1023 bytes of the full "/"-prefixed name, and it is stored as a
    // separate, shorter part.
    std::string cutName = ("/" + longName).substr(0, 1023);
    std::string longest(65535, 'L'); // the longest name a record holds: larger than a block of name storage
    ZipWriter zip;
    zip.Add(longName, "long", 0);
    zip.Add(cutName.substr(1), "cut", 0);
    zip.Add(longest, "longest", 8);
    MemoryArchive m(zip.Build());
    m.archive.ReadDirectory();
    // The relative reference climbs out of Pages and must come back as the full long name, with
    // nothing cut off.
    std::string resolved = ResolvePartName("/Documents/1/Pages", "../Resources/" + std::string(1500, 'n') + ".png");
    EXPECT_EQ(resolved, "/" + longName);
    EXPECT_EQ(ReadText(m.archive, resolved), "long");
    EXPECT_EQ(ReadText(m.archive, cutName), "cut");
    EXPECT_EQ(ReadText(m.archive, longest), "longest");
}

TEST(ZipArchive, PartConstructors)
{
    // Checks the default, the Unnamed-tag and the sized constructors.
    XPSPart cleared;
    EXPECT_EQ(cleared.size, 0);
    EXPECT_EQ(cleared.data, nullptr);
    EXPECT_TRUE(cleared.name.empty());
    XPSPart unnamed{XPSPart::Unnamed{}};
    EXPECT_EQ(unnamed.size, 0);
    EXPECT_EQ(unnamed.data, nullptr);
    XPSPart sized("/a/b.xml", 5);
    EXPECT_EQ(sized.name, "/a/b.xml");
    EXPECT_EQ(sized.size, 5);
    // Six bytes are checked: the five data bytes plus the terminator, and all are zero-filled.
    EXPECT_TRUE(std::all_of(sized.data.get(), sized.data.get() + 6, [](uint8_t b) { return b == 0; }));
}

TEST(ZipArchive, OpenFile)
{
    TempDir dir;
    ZipWriter zip;
    zip.Add("Documents/1/FixedDocument.fdoc", "<FixedDocument/>", 8);
    // The file name holds non-ASCII UTF-8 bytes, and the same file is then opened through a C
    // string, a path and a std::string.
    zip.WriteFile(dir / "d\xC3\xA9j\xC3\xA0.xps");
    XZipArchive archive;
    EXPECT_TRUE(archive.OpenFile((dir / "d\xC3\xA9j\xC3\xA0.xps").c_str()));
    archive.ReadDirectory();
    EXPECT_EQ(ReadText(archive, "/Documents/1/FixedDocument.fdoc"), "<FixedDocument/>");

    XZipArchive byPath;
    EXPECT_TRUE(byPath.OpenFilePath(dir / "d\xC3\xA9j\xC3\xA0.xps"));
    byPath.ReadDirectory();
    EXPECT_EQ(byPath.entries.size(), 1u);
    XZipArchive byString;
    EXPECT_TRUE(byString.OpenFileString((dir / "d\xC3\xA9j\xC3\xA0.xps").string()));
    byString.ReadDirectory();
    EXPECT_EQ(byString.entries.size(), 1u);

    // A new stream without a directory leaves no table of the old one behind.
    XZipArchive reused;
    reused.OpenFilePath(dir / "d\xC3\xA9j\xC3\xA0.xps");
    reused.ReadDirectory();
    ASSERT_EQ(reused.entries.size(), 1u);
    reused.OpenFilePath(dir.WriteFile("plain.txt", "not a package"));
    reused.ReadDirectory();
    EXPECT_EQ(reused.entries.size(), 0u);
    EXPECT_EQ(reused.entryCount, 0);

    XZipArchive missing;
    // Both a missing file and a directory give code -101.
    EXPECT_EQ(CodeOf([&] { missing.OpenFile((dir / "missing.xps").c_str()); }), -101);
    EXPECT_EQ(CodeOf([&] { missing.OpenFilePath(dir.path()); }), -101);
    missing.ReadDirectory(); // no stream: nothing to read
    EXPECT_EQ(missing.entries.size(), 0u);
}

// The three kinds of item, for the sweeps below.
ZipWriter ThreePartPackage()
{
    ZipWriter zip;
    zip.Add("stored.xml", Content(100, 1), 0);
    zip.Add("deflated.xml", Content(300, 2), 8);
    // The interleaved item splits into three pieces, so the sweeps also reach the code that joins
    // them.
    zip.AddInterleaved("inter.xml", Content(240, 3), 3, 8);
    zip.SetComment("sweep");
    return zip;
}

// For each of the three parts, a read must give either a NUL-terminated part of bounded size or an
// XError with a negative code; an exact match is checked only when asked for.
void ReadEverything(XZipArchive& archive, const std::string& full, bool expectExact)
{
    for (const char* name : {"stored.xml", "deflated.xml", "inter.xml"}) {
        try {
            auto part = archive.ReadPart(name);
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(part->data[part->size], 0);
            // The bound allows about as much growth as deflate permits per input byte, plus 1 MiB,
            // so a damaged size field cannot pass by announcing a huge part.
            EXPECT_LE(static_cast<size_t>(part->size), full.size() * 1032 + (1u << 20));
            if (expectExact) {
                std::string expected = std::string(name) == "stored.xml" ? Content(100, 1)
                    : std::string(name) == "deflated.xml"                ? Content(300, 2)
                                                                         : Content(240, 3);
                EXPECT_EQ(PartText(*part), expected);
            }
        } catch (const XError& e) {
            EXPECT_LT(e.code, 0);
        }
    }
}

TEST(ZipArchive, TruncationSweep)
{
    std::string full = ThreePartPackage().Build();
    // Damaged reads print messages, so stderr is captured and then discarded rather than checked.
    testing::internal::CaptureStderr();
    for (size_t length = 0; length <= full.size(); ++length) {
        MemoryArchive m(full.substr(0, length));
        try {
            m.archive.ReadDirectory();
        } catch (const XError& e) {
            EXPECT_LT(e.code, 0);
            continue;
        }
        // Only the complete package has to read back exactly; every shorter prefix only has to
        // fail cleanly.
        ReadEverything(m.archive, full, length == full.size());
    }
    testing::internal::GetCapturedStderr();
    // The whole package read back exactly.
    MemoryArchive whole(full);
    whole.archive.ReadDirectory();
    EXPECT_EQ(ReadText(whole.archive, "inter.xml"), Content(240, 3));
}

TEST(ZipArchive, DamagedByteSweep)
{
    // Each byte in turn set to 0xFF, then to 0x00: every read gives the part or a code.
    std::string full = ThreePartPackage().Build();
    testing::internal::CaptureStderr();
    for (char value : {'\xFF', '\x00'}) {
        for (size_t at = 0; at < full.size(); ++at) {
            std::string damaged = full;
            damaged[at] = value;
            MemoryArchive m(damaged);
            try {
                m.archive.ReadDirectory();
            } catch (const XError& e) {
                EXPECT_LT(e.code, 0);
                continue;
            }
            // A changed byte can alter the stored data without any error, so no exact content is
            // expected.
            ReadEverything(m.archive, full, false);
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST(ZipArchive, ArchivesOfDebianZipReadBack)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "tree/Documents/1/Pages");
    std::map<std::string, std::string> files = {
        {"FixedDocumentSequence.fdseq", Content(500, 1)},
        {"Documents/1/Pages/1.fpage", Content(50000, 2)},
        {"Documents/1/Pages/2.fpage", ""},
        {"Documents/1/Resources.bin", Content(200000, 3)},
    };
    for (const auto& [name, data] : files)
        dir.WriteFile("tree/" + name, data);
    // The zip option -0 stores items, -9 deflates at the highest level, and -fz forces Zip64
    // records.
    for (const char* options : {"-0", "-9", "-fz"}) {
        std::string zipPath = (dir / (std::string("out") + options + ".zip")).string();
        auto [status, output] =
            RunShell("cd '" + (dir / "tree").string() + "' && zip -q -r -X " + options + " '" + zipPath + "' . 2>&1");
        ASSERT_EQ(status, 0) << output;
        XZipArchive archive;
        archive.OpenFile(zipPath.c_str());
        archive.ReadDirectory();
        for (const auto& [name, data] : files)
            EXPECT_TRUE(ReadText(archive, "/" + name) == data) << options << " " << name;
    }
}

TEST(ZipArchive, Zip64OfSeventyThousandItems)
{
    ZipWriter zip;
    // Seventy thousand items are more than the 16-bit count field of the end record can hold, so
    // the package needs Zip64 records.
    for (int i = 0; i < 70000; ++i)
        zip.Add("items/" + std::to_string(i) + ".xml", std::to_string(i), 0);
    TempDir dir;
    zip.WriteFile(dir / "many.zip");
    // unzip -t confirms that the written package is valid before this reader is judged on it.
    auto [status, output] = RunShell("unzip -t -qq '" + (dir / "many.zip").string() + "' 2>&1");
    EXPECT_EQ(status, 0) << output.substr(0, 1000);
    XZipArchive archive;
    archive.OpenFilePath(dir / "many.zip");
    archive.ReadDirectory();
    EXPECT_EQ(archive.entryCount, 70000);
    int found = 0;
    for (int i = 0; i < 70000; ++i)
        found += archive.FindEntry("ITEMS/" + std::to_string(i) + ".XML") != nullptr;
    EXPECT_EQ(found, 70000);
    // Item 65535 lies where a 16-bit index would wrap, and 69999 is the last item.
    for (int i : {0, 65535, 69999})
        EXPECT_EQ(ReadText(archive, "items/" + std::to_string(i) + ".xml"), std::to_string(i));
}

std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as binary into one string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ZipArchive, CorpusDirectoriesRead)
{
    // The corpus location comes from a compile-time definition.
    std::filesystem::path corpus = VELLUMAX_CORPUS_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << "no corpus at " << corpus;
    int files = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        auto ext = file.path().extension();
        if (ext != ".xps" && ext != ".oxps")
            continue;
        ++files;
        // Every item compared with what Debian's unzip extracts.
        TempDir dir;
        auto [status, output] =
            RunShell("unzip -qq -o '" + file.path().string() + "' -d '" + dir.path().string() + "' 2>&1");
        EXPECT_EQ(status, 0) << output;
        XZipArchive archive;
        archive.OpenFilePath(file.path());
        archive.ReadDirectory();
        EXPECT_GT(archive.entries.size(), 5u) << file.path();
        for (const auto& entry : archive.entries) {
            // Entries whose names end in "/" are directories and have no file to compare.
            if (!entry.name.empty() && entry.name.back() == '/')
                continue;
            auto part = archive.ReadPart("/" + std::string(entry.name));
            EXPECT_TRUE(PartText(*part) == Slurp(dir / std::string(entry.name))) << file.path() << " " << entry.name;
        }
    }
    // At least ten packages must be present, so an empty corpus cannot pass.
    EXPECT_GE(files, 10);
}

TEST(ZipArchive, InvalidCorpusFailsCleanly)
{
    std::filesystem::path invalid = std::filesystem::path(VELLUMAX_CORPUS_DIR) / "invalid";
    ASSERT_TRUE(std::filesystem::is_directory(invalid)) << "no corpus at " << invalid;
    for (const auto& file : std::filesystem::directory_iterator(invalid)) {
        XZipArchive archive;
        archive.OpenFilePath(file.path());
        // A streamed capture without a central directory: an empty table, and every part is missing.
        archive.ReadDirectory();
        EXPECT_EQ(archive.entries.size(), 0u);
        testing::internal::CaptureStderr();
        EXPECT_EQ(CodeOf([&] { archive.ReadPart("/FixedDocumentSequence.fdseq"); }), -95);
        EXPECT_EQ(CodeOf([&] { archive.ReadPart("/_rels/.rels"); }), -95);
        testing::internal::GetCapturedStderr();
    }
}

} // namespace
