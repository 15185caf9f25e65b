/*
 * Checks XSfntStructureFault, which takes font bytes, a length and a face index, and returns
 * nullptr for a sound font or a reason string otherwise. Big-endian readers and writers patch
 * bytes in place, and Record and TableAt find tables through the sfnt table directory. Each damage
 * case copies a sound font, breaks one field and expects a reason containing a given word. Sound
 * TrueType, CFF and collection faces must pass. Faces the data does not hold, non-sfnt bytes and a
 * null pointer must not.
 */
#include "XSfnt.h"

#include "TestFonts.h"
#include "TtcWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Reads a big-endian 32-bit value, the byte order of every sfnt field; at + 3 must lie inside the
// vector.
uint32_t Get32(const std::vector<uint8_t>& f, size_t at)
{
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

// Reads a big-endian 16-bit value widened to 32 bits, so callers can add to it, as in glyphs + 1,
// without wrapping at 0xFFFF.
uint32_t Get16(const std::vector<uint8_t>& f, size_t at)
{
    return uint32_t(f[at]) << 8 | f[at + 1];
}

// Writes v big-endian over four existing bytes; the vector is never grown, so at + 3 must already
// lie inside it.
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        f[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Only the low 16 bits of v are stored, so 0x10001 is written as 1.
void Put16(std::vector<uint8_t>& f, size_t at, uint32_t v)
{
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}

// The position of a table's directory record in a single font; the test fails when there is none.
size_t Record(const std::vector<uint8_t>& f, const char* tag)
{
    // numTables sits at offset 4 of the sfnt header, and 16-byte records follow the 12-byte
    // header: record i starts at 12 + 16i, so the third starts at 44.
    const uint32_t tables = Get16(f, 4);
    for (uint32_t i = 0; i < tables; ++i)
        if (std::memcmp(f.data() + 12 + i * 16, tag, 4) == 0)
            return 12 + i * 16;
    // Returning 0 after recording the failure lets the test go on; callers then read header bytes
    // instead of a record.
    ADD_FAILURE() << "no table " << tag;
    return 0;
}

size_t TableAt(const std::vector<uint8_t>& f, const char* tag)
{
    // A record holds tag, checksum, offset at +8 and length at +12; the damage cases patch those
    // last two fields directly.
    return Get32(f, Record(f, tag) + 8);
}

bool LongOffsets(const std::vector<uint8_t>& f)
{
    // indexToLocFormat lives at offset 50 of 'head': 1 means 32-bit 'loca' entries, 0 means 16-bit
    // entries holding half the byte offset.
    return Get16(f, TableAt(f, "head") + 50) == 1;
}

// The first format 4 subtable of a font's character map; the test fails when there is none.
size_t Format4(const std::vector<uint8_t>& f)
{
    const size_t cmap = TableAt(f, "cmap");
    // The 'cmap' header has version, then numTables at +2; each 8-byte encoding record ends with a
    // 32-bit subtable offset at +4, counted from the start of 'cmap'.
    for (uint32_t i = 0; i < Get16(f, cmap + 2); ++i) {
        const size_t sub = cmap + Get32(f, cmap + 4 + i * 8 + 4);
        if (Get16(f, sub) == 4)
            return sub;
    }
    ADD_FAILURE() << "no format 4 subtable";
    return 0;
}

// One damage per entry: a label for failure messages, a mutation applied to a fresh copy of the
// sound font, and a substring the returned reason must contain.
struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* fault; // a word of the expected reason
};

void ExpectFaults(const std::vector<uint8_t>& sound, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // Each case starts from the undamaged bytes, so damages never compound.
        std::vector<uint8_t> font = sound;
        c.damage(font);
        const char* fault = XSfntStructureFault(font.data(), font.size(), 0);
        // ASSERT leaves ExpectFaults at the first case with no fault, since the find below would
        // otherwise build a string from nullptr.
        ASSERT_NE(fault, nullptr) << c.name;
        EXPECT_NE(std::string(fault).find(c.fault), std::string::npos) << c.name << ": " << fault;
    }
}

} // namespace

// The fonts the tests draw with pass, TrueType, CFF and a collection's faces alike; a face the collection
// does not hold, an index on a single font and bytes that are no sfnt do not.
TEST(XSfnt, SoundFontsPass)
{
    // A single font has exactly one face, so each of these must pass at index 0 and fail at index
    // 1.
    for (const std::string& path : {TestFonts::DejaVuSans(), TestFonts::NotoSansMono(), TestFonts::CantarellRegular(),
             TestFonts::DroidSansFallback()}) {
        const std::vector<uint8_t> font = TestFonts::ReadFile(path);
        const char* fault = XSfntStructureFault(font.data(), font.size(), 0);
        EXPECT_EQ(fault, nullptr) << path << ": " << fault;
        EXPECT_NE(XSfntStructureFault(font.data(), font.size(), 1), nullptr) << path;
    }
    // The generated collection's faces 0 and 1 pass; index 2 and the negative index -1 must be
    // refused.
    const std::vector<uint8_t> collection = TtcWriter::DejaVuSansCollection();
    EXPECT_EQ(XSfntStructureFault(collection.data(), collection.size(), 0), nullptr);
    EXPECT_EQ(XSfntStructureFault(collection.data(), collection.size(), 1), nullptr);
    EXPECT_NE(XSfntStructureFault(collection.data(), collection.size(), 2), nullptr);
    EXPECT_NE(XSfntStructureFault(collection.data(), collection.size(), -1), nullptr);
    // Bitmap font text is not an sfnt and must be refused, as must a null pointer of length 0.
    const std::string bdf = TestFonts::kBitmapFont;
    EXPECT_NE(XSfntStructureFault(reinterpret_cast<const uint8_t*>(bdf.data()), bdf.size(), 0), nullptr);
    EXPECT_NE(XSfntStructureFault(nullptr, 0, 0), nullptr);
}

// Each fault the check stands for, made in a real TrueType font.
TEST(XSfnt, DamagedTrueTypeTablesAreFound)
{
    const std::vector<uint8_t> dejavu = TestFonts::ReadFile(TestFonts::DejaVuSans());
    // numGlyphs sits at offset 4 of 'maxp'; it is read once from the sound font so cases can set
    // it one higher.
    const uint32_t glyphs = Get16(dejavu, TableAt(dejavu, "maxp") + 4);
    // resize(11) leaves less than the 12-byte header, and 0xFFFF tables need a 12 + 16 * 65535
    // byte directory; head+50, maxp+4 and hhea+34 hold indexToLocFormat, numGlyphs and
    // numberOfHMetrics.
    ExpectFaults(dejavu,
        {
            {"cut inside the header", [](auto& f) { f.resize(11); }, "too short"},
            {"no sfnt version", [](auto& f) { std::memcpy(f.data(), "wOFF", 4); }, "not an OpenType"},
            {"no tables", [](auto& f) { Put16(f, 4, 0); }, "empty"},
            {"directory past the end", [](auto& f) { Put16(f, 4, 0xFFFF); }, "directory lies outside"},
            {"cut inside the glyphs", [](auto& f) { f.resize(TableAt(f, "glyf") + 100); }, "outside the data"},
            {"table length past the end", [](auto& f) { Put32(f, Record(f, "glyf") + 12, 0x7FFFFFFF); },
                "outside the data"},
            {"table offset past the end", [](auto& f) { Put32(f, Record(f, "cmap") + 8, 0xFFFFFFF0); },
                "outside the data"},
            {"table over the directory", [](auto& f) { Put32(f, Record(f, "cmap") + 8, 16); }, "overlaps"},
            {"tag twice", [](auto& f) { std::memcpy(f.data() + Record(f, "name"), "glyf", 4); }, "twice"},
            {"no head", [](auto& f) { std::memcpy(f.data() + Record(f, "head"), "heaX", 4); }, "'head'"},
            {"short head", [](auto& f) { Put32(f, Record(f, "head") + 12, 40); }, "'head'"},
            {"no glyphs", [](auto& f) { Put16(f, TableAt(f, "maxp") + 4, 0); }, "numGlyphs is 0"},
            {"indexToLocFormat 2", [](auto& f) { Put16(f, TableAt(f, "head") + 50, 2); }, "indexToLocFormat"},
            {"short offsets read as long ones",
                [](auto& f) { Put16(f, TableAt(f, "head") + 50, Get16(f, TableAt(f, "head") + 50) ^ 1); }, "'loca'"},
            {"more glyphs than loca holds", [glyphs](auto& f) { Put16(f, TableAt(f, "maxp") + 4, glyphs + 1); },
                "shorter than numGlyphs"},
            {"loca past glyf",
                [glyphs](auto& f) {
                    // 'loca' has numGlyphs + 1 entries, so index glyphs is the last one, the end
                    // of the final glyph.
                    const size_t last = TableAt(f, "loca") + glyphs * (LongOffsets(f) ? 4 : 2);
                    const uint32_t glyfLength = Get32(f, Record(f, "glyf") + 12);
                    // Short entries store half the byte offset, so glyfLength / 2 + 2 moves the
                    // end 4 bytes past 'glyf' in both formats.
                    if (LongOffsets(f))
                        Put32(f, last, glyfLength + 4);
                    else
                        Put16(f, last, glyfLength / 2 + 2);
                },
                "past the end of 'glyf'"},
            {"loca descending",
                [](auto& f) {
                    // Entry 100 is raised above entry 101, by 4 bytes or 2 units, so that glyph
                    // would end before it starts.
                    const size_t at = TableAt(f, "loca") + 100 * (LongOffsets(f) ? 4 : 2);
                    if (LongOffsets(f))
                        Put32(f, at, Get32(f, at + 4) + 4);
                    else
                        Put16(f, at, Get16(f, at + 2) + 2);
                },
                "ascending"},
            {"no loca", [](auto& f) { std::memcpy(f.data() + Record(f, "loca"), "locX", 4); }, "'loca' and 'glyf'"},
            {"more long metrics than glyphs", [glyphs](auto& f) { Put16(f, TableAt(f, "hhea") + 34, glyphs + 1); },
                "numberOfHMetrics"},
            {"short hmtx", [](auto& f) { Put32(f, Record(f, "hmtx") + 12, 100); }, "'hmtx' is shorter"},
            {"cmap records past the table", [](auto& f) { Put16(f, TableAt(f, "cmap") + 2, 0x4000); },
                "'cmap' records"},
            {"cmap subtable past the table", [](auto& f) { Put32(f, TableAt(f, "cmap") + 8, 0x00FFFFFF); },
                "'cmap' subtable lies outside"},
            {"cmap format 4 longer than its table",
                [](auto& f) {
                    // Every format 4 subtable gets length 0xFFFF, beyond this 'cmap'; Format4
                    // would reach only the first.
                    const size_t cmap = TableAt(f, "cmap");
                    for (uint32_t i = 0; i < Get16(f, cmap + 2); ++i) {
                        const size_t sub = cmap + Get32(f, cmap + 4 + i * 8 + 4);
                        if (Get16(f, sub) == 4)
                            Put16(f, sub + 2, 0xFFFF);
                    }
                },
                "'cmap' subtable"},
            {"cmap format 4 with more segments than its length",
                [](auto& f) {
                    // segCountX2 at +6 grows by 400, that is 200 more segments, so the four
                    // segment arrays need 1600 bytes more than the length field declares.
                    const size_t cmap = TableAt(f, "cmap");
                    for (uint32_t i = 0; i < Get16(f, cmap + 2); ++i) {
                        const size_t sub = cmap + Get32(f, cmap + 4 + i * 8 + 4);
                        if (Get16(f, sub) == 4)
                            Put16(f, sub + 6, Get16(f, sub + 6) + 400);
                    }
                },
                "shorter than its format"},
            {"cmap format 4 segment starting after its end",
                [](auto& f) {
                    const size_t sub = Format4(f);
                    // Format 4 holds endCode at +14, a 2-byte pad, startCode at 16 + segCountX2,
                    // idDelta after it and idRangeOffset at 16 + 3 * segCountX2.
                    const size_t segCountX2 = Get16(f, sub + 6), starts = sub + 16 + segCountX2;
                    Put16(f, starts, Get16(f, sub + 14) + 1); // the first segment's start past its end
                },
                "out of order"},
            {"cmap format 4 idRangeOffset past the subtable",
                [](auto& f) {
                    const size_t sub = Format4(f);
                    const size_t segCountX2 = Get16(f, sub + 6), ranges = sub + 16 + 3 * segCountX2;
                    // idRangeOffset is a byte offset from its own slot, so 0xFFFE reaches nearly
                    // 64 KiB beyond it.
                    Put16(f, ranges, 0xFFFE);
                },
                "idRangeOffset"},
        });
}

// CFF outlines: the header, the INDEXes before the Top DICT and the glyph count of the CharStrings INDEX.
TEST(XSfnt, DamagedCffTablesAreFound)
{
    const std::vector<uint8_t> cantarell = TestFonts::ReadFile(TestFonts::CantarellRegular());
    // CFF outlines are flagged by the "OTTO" sfnt version; the assertion confirms the font has
    // them before the CFF cases run.
    ASSERT_EQ(std::memcmp(cantarell.data(), "OTTO", 4), 0);
    const uint32_t glyphs = Get16(cantarell, TableAt(cantarell, "maxp") + 4);
    ExpectFaults(cantarell,
        {
            {"CFF version 2", [](auto& f) { f[TableAt(f, "CFF ")] = 2; }, "version 1"},
            {"offset size 0", [](auto& f) { f[TableAt(f, "CFF ") + 3] = 0; }, "header"},
            {"name INDEX past the table",
                [](auto& f) {
                    const size_t cff = TableAt(f, "CFF ");
                    // An INDEX opens with a 16-bit count, and 0xFFFF entries need more offset data
                    // than the table holds.
                    Put16(f, cff + f[cff + 2], 0xFFFF);
                },
                "INDEX"},
            {"numGlyphs above the CharStrings count",
                [glyphs](auto& f) { Put16(f, TableAt(f, "maxp") + 4, glyphs + 1); }, "numGlyphs glyphs"},
            {"CFF cut short", [](auto& f) { Put32(f, Record(f, "CFF ") + 12, 200); }, "CFF "},
        });
}

// In a collection the header counts as directory, and a face's directory must lie within the data.
TEST(XSfnt, DamagedCollectionsAreFound)
{
    // A collection header holds the 'ttcf' tag, version at 4, numFonts at 8, then one 32-bit
    // directory offset per face from 12, so face 1's offset is at 16.
    std::vector<uint8_t> collection = TtcWriter::DejaVuSansCollection();
    std::vector<uint8_t> damaged = collection;
    Put32(damaged, 8, 0x10000000); // more fonts than the header can hold
    // Even face 0, whose own directory is intact, is refused.
    EXPECT_NE(XSfntStructureFault(damaged.data(), damaged.size(), 0), nullptr);
    damaged = collection;
    Put32(damaged, 16, uint32_t(damaged.size()) - 4); // face 1's directory at the very end
    // Four bytes cannot hold face 1's 12-byte header, while face 0 is untouched and still passes.
    EXPECT_NE(XSfntStructureFault(damaged.data(), damaged.size(), 1), nullptr);
    EXPECT_EQ(XSfntStructureFault(damaged.data(), damaged.size(), 0), nullptr);
    damaged = collection;
    // Collection offsets count from the start of the data, so face 0's first record is at face0 +
    // 12 and its table offset 8 bytes further.
    const size_t face0 = Get32(damaged, 12);
    Put32(damaged, face0 + 12 + 8, 4); // face 0's first table over the collection's header
    // Offset 4 lies inside the collection header, which the check treats as directory, hence
    // "overlaps".
    const char* fault = XSfntStructureFault(damaged.data(), damaged.size(), 0);
    ASSERT_NE(fault, nullptr);
    EXPECT_NE(std::string(fault).find("overlaps"), std::string::npos) << fault;
}
