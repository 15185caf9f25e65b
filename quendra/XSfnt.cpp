/*
 * Checks the structure of an sfnt font, either a single font or one face of a collection, and
 * returns a short reason for the first fault or null. XSfntStructureFault walks the collection
 * header and the table directory and keeps the tables it needs in an array indexed by Wanted. It
 * then passes them to CheckLoca, CheckCff and CheckCmap in turn, and each of these returns the
 * first fault it meets. U16 and U32 read the big-endian fields throughout.
 */
#include "XSfnt.h"

#include <array>
#include <cstring>

namespace {

// Reads a big-endian 16-bit field, the byte order every sfnt field uses; the caller must already
// have checked that two bytes remain.
uint32_t U16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// Big-endian 32-bit read; four bytes must lie within range.
uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Packs four characters the way U32 reads a tag from a table record, so Tag("head") equals the
// value read from the bytes 'h','e','a','d'.
constexpr uint32_t Tag(const char (&name)[5])
{
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
        uint8_t(name[3]);
}

// A table's bytes; `data` is null when the font has no such table.
struct Table {
    const uint8_t* data = nullptr;
    size_t length = 0;
    bool present() const { return data != nullptr; }
};

// The tables the check reads.
enum Wanted { kHead, kMaxp, kHhea, kHmtx, kLoca, kGlyf, kCmap, kCff, kWantedCount };
// Indexed by Wanted, so the two lists must keep the same order: found[kCff] in XSfntStructureFault
// holds the record whose tag matches kWantedTags[kCff].
constexpr std::array<uint32_t, kWantedCount> kWantedTags = {
    Tag("head"), Tag("maxp"), Tag("hhea"), Tag("hmtx"), Tag("loca"), Tag("glyf"), Tag("cmap"), Tag("CFF ")};

// Runs when either 'loca' or 'glyf' exists. `head` must be at least 54 bytes long, which the
// caller checks, because indexToLocFormat is read at byte 50. Glyph i spans entries i and i + 1,
// so numGlyphs + 1 entries are needed: 3 glyphs in format 0 need 4 two-byte entries, which is 8
// bytes.
const char* CheckLoca(const Table& loca, const Table& glyf, const Table& head, uint32_t glyphs)
{
    if (!loca.present() || !glyf.present())
        return "TrueType outlines without both 'loca' and 'glyf'";
    const uint32_t format = U16(head.data + 50);
    if (format > 1)
        return "indexToLocFormat is neither 0 nor 1";
    // Format 0 stores each offset halved in 16 bits; format 1 stores full 32-bit offsets.
    const size_t entry = format == 0 ? 2 : 4;
    // Dividing the length instead of multiplying the count keeps a large numGlyphs from
    // overflowing the comparison.
    if (loca.length / entry < size_t(glyphs) + 1)
        return "table 'loca' is shorter than numGlyphs calls for";
    uint64_t previous = 0;
    for (size_t i = 0; i <= glyphs; ++i) {
        const uint8_t* p = loca.data + i * entry;
        // The doubled short offset can reach 131070, so 64 bits hold it without wrapping.
        const uint64_t offset = format == 0 ? uint64_t(U16(p)) * 2 : U32(p);
        if (offset < previous)
            return "table 'loca' is not in ascending order";
        // An offset equal to glyf.length is allowed, because the last entry marks the end of the
        // final glyph.
        if (offset > glyf.length)
            return "a 'loca' offset lies past the end of 'glyf'";
        previous = offset;
    }
    return nullptr;
}

// One CFF INDEX at `at` in `table`: its count and the position after it; false when it is not sound (offsets
// outside the table, the first not 1, or descending).
bool ReadCffIndex(const Table& table, size_t at, uint32_t* count, size_t* end, size_t* firstData = nullptr)
{
    // `at > table.length` is tested first so that the subtraction after it cannot wrap.
    if (at > table.length || table.length - at < 2)
        return false;
    *count = U16(table.data + at);
    // An empty INDEX consists of its count alone, with no offSize and no offsets.
    if (*count == 0) {
        *end = at + 2;
        return true;
    }
    if (table.length - at < 3)
        return false;
    const uint32_t offSize = table.data[at + 2];
    if (offSize < 1 || offSize > 4)
        return false;
    const size_t offsets = at + 3;
    // Done in 64 bits, so a count of 65535 with offSize 4 stays exact.
    const uint64_t offsetBytes = (uint64_t(*count) + 1) * offSize;
    if (offsetBytes > table.length - offsets)
        return false;
    // Example: count 2 and offSize 1 at position 10 put the offsets at 13..15 and dataStart at 15,
    // so offset 1 names byte 16 and the INDEX ends at 15 plus the last offset.
    const size_t dataStart = offsets + size_t(offsetBytes) - 1; // offsets count from 1
    uint64_t previous = 0;
    for (uint32_t i = 0; i <= *count; ++i) {
        const uint8_t* p = table.data + offsets + size_t(i) * offSize;
        uint64_t offset = 0;
        for (uint32_t b = 0; b < offSize; ++b)
            offset = offset << 8 | p[b];
        // Each offset is assembled big-endian from offSize bytes. The first offset must be 1, the
        // offsets must never fall, and each must stay within the bytes that follow dataStart.
        if ((i == 0 && offset != 1) || offset < previous || offset > table.length - dataStart)
            return false;
        // Only the Top DICT read asks for firstData; CheckCff uses it to find where the first DICT
        // begins.
        if (i == 0 && firstData)
            *firstData = dataStart + 1;
        previous = offset;
    }
    *end = dataStart + size_t(previous);
    return true;
}

// The CharStrings offset (operator 17) of a Top DICT, or 0 when it has none or cannot be read.
uint64_t CharStringsOffset(const uint8_t* dict, size_t length)
{
    // Holds the most recent operand decoded. Operators other than 17 leave it unchanged. Only a
    // positive value counts, because CheckCff reads 0 as "no CharStrings".
    int64_t operand = 0;
    size_t i = 0;
    while (i < length) {
        const uint32_t b0 = dict[i];
        if (b0 == 17)
            return operand > 0 ? uint64_t(operand) : 0;
        // Operator 12 opens a two-byte operator, and any other byte up to 21 is a one-byte
        // operator.
        if (b0 == 12) {
            i += 2;
        } else if (b0 <= 21) {
            i += 1;
        } else if (b0 == 28) {
            if (length - i < 3)
                return 0;
            // Example: 28 0x01 0x00 gives 256, and the int16_t cast makes 0xFFFF read as -1.
            operand = int16_t(U16(dict + i + 1));
            i += 3;
        } else if (b0 == 29) {
            if (length - i < 5)
                return 0;
            operand = int32_t(U32(dict + i + 1));
            i += 5;
        } else if (b0 == 30) {
            ++i; // a real number: nibbles up to the one that ends it
            // Stops at the byte whose high or low nibble is 0xF, and the ++i after the loop steps
            // past it. A real number never serves as an offset, so operand becomes 0.
            while (i < length && (dict[i] & 0x0F) != 0x0F && (dict[i] >> 4) != 0x0F)
                ++i;
            ++i;
            operand = 0;
        } else if (b0 >= 32 && b0 <= 246) {
            // One-byte integers: 32..246 map to -107..107, and 139 gives 0.
            operand = int64_t(b0) - 139;
            i += 1;
        } else if (b0 >= 247 && b0 <= 250) {
            if (length - i < 2)
                return 0;
            // Example: 247 followed by 0 gives 108; 250 followed by 255 gives 1131.
            operand = (int64_t(b0) - 247) * 256 + dict[i + 1] + 108;
            i += 2;
        } else if (b0 >= 251 && b0 <= 254) {
            if (length - i < 2)
                return 0;
            // This is the mirror of the positive form, so 251 followed by 0 gives -108.
            operand = -(int64_t(b0) - 251) * 256 - dict[i + 1] - 108;
            i += 2;
        } else {
            return 0; // 22 to 27 and 255 are reserved
        }
    }
    // The bytes ran out before operator 17 appeared.
    return 0;
}

// Checks the header first: major version 1, hdrSize and offSize. Then come the four INDEXes, each
// starting where the one before it ends. Last is the CharStrings INDEX that the first Top DICT
// points to, whose count must equal numGlyphs.
const char* CheckCff(const Table& cff, uint32_t glyphs)
{
    if (cff.length < 4 || cff.data[0] != 1)
        return "table 'CFF ' has no version 1 header";
    // hdrSize is where the first INDEX begins, so a header longer than 4 bytes is skipped over.
    const size_t headerSize = cff.data[2];
    if (headerSize < 4 || headerSize > cff.length || cff.data[3] < 1 || cff.data[3] > 4)
        return "table 'CFF ' has an unusable header";
    uint32_t names = 0, dicts = 0, strings = 0, subrs = 0;
    size_t afterNames = 0, afterDicts = 0, afterStrings = 0, afterSubrs = 0, dict = 0;
    // The second read also fills `dict` with the position of the first Top DICT's data.
    if (!ReadCffIndex(cff, headerSize, &names, &afterNames) ||
        !ReadCffIndex(cff, afterNames, &dicts, &afterDicts, &dict) ||
        !ReadCffIndex(cff, afterDicts, &strings, &afterStrings) ||
        !ReadCffIndex(cff, afterStrings, &subrs, &afterSubrs))
        return "an INDEX of table 'CFF ' lies outside the table";
    if (names < 1 || dicts < 1)
        return "table 'CFF ' holds no font";
    // The first Top DICT: from its data start to the second offset.
    const size_t offSize = cff.data[afterNames + 2];
    // The offSize of the Top DICT INDEX is read again at afterNames + 2, and its second offset
    // follows the first at afterNames + 3 + offSize. ReadCffIndex already proved that this offset
    // is at least 1 and lies in the table, so dictLength cannot wrap. Example: offsets 1 and 29
    // give a 28-byte DICT.
    uint64_t second = 0;
    for (size_t b = 0; b < offSize; ++b)
        second = second << 8 | cff.data[afterNames + 3 + offSize + b];
    const uint64_t dictLength = second - 1;
    const uint64_t charStrings = CharStringsOffset(cff.data + dict, size_t(dictLength));
    uint32_t count = 0;
    size_t end = 0;
    // The CharStrings offset counts from the start of the 'CFF ' table.
    if (charStrings == 0 || charStrings >= cff.length || !ReadCffIndex(cff, size_t(charStrings), &count, &end))
        return "the CharStrings INDEX of table 'CFF ' is missing or outside the table";
    if (count != glyphs)
        return "the CharStrings INDEX does not hold numGlyphs glyphs";
    return nullptr;
}

// A format 4 subtable of `length` bytes (at least its four arrays, checked before): segments ascending, each
// starting at or before its end, the last ending at 0xFFFF, and every glyph index an idRangeOffset points at
// within the subtable.
const char* CheckCmapFormat4(const uint8_t* s, size_t length)
{
    // segCountX2 at byte 6 is twice the segment count, so it must be even and nonzero.
    const size_t segCountX2 = U16(s + 6);
    if (segCountX2 == 0 || segCountX2 % 2 != 0)
        return "a 'cmap' format 4 subtable has no whole segments";
    // endCode starts at 14 and is followed by a two-byte pad, then startCode, then idDelta (not
    // read here), then idRangeOffset. Example: segCountX2 8 puts startCode at 24 and idRangeOffset
    // at 40.
    const size_t ends = 14, starts = ends + segCountX2 + 2, rangeOffsets = starts + 2 * segCountX2;
    uint32_t previousEnd = 0;
    for (size_t i = 0; i < segCountX2; i += 2) {
        const uint32_t end = U16(s + ends + i), start = U16(s + starts + i);
        const uint32_t rangeOffset = U16(s + rangeOffsets + i);
        // `end <= previousEnd` rejects a repeated end as well as a falling one.
        if (start > end || (i > 0 && end <= previousEnd))
            return "the segments of a 'cmap' format 4 subtable are out of order";
        // The glyph index of the segment's last code: rangeOffset bytes on from its own idRangeOffset entry.
        if (rangeOffset != 0 && rangeOffsets + i + uint64_t(rangeOffset) + 2 * uint64_t(end - start) + 2 > length)
            return "a 'cmap' format 4 idRangeOffset points outside the subtable";
        previousEnd = end;
    }
    if (previousEnd != 0xFFFF)
        return "a 'cmap' format 4 subtable does not end at 0xFFFF";
    return nullptr;
}

// Checks the 4-byte header and the 8-byte encoding records. For each subtable it checks that the
// length field can be read, that the stated length fits the room left in the table, and that it is
// at least the fixed size the format needs. Format 4 subtables then go on to CheckCmapFormat4.
const char* CheckCmap(const Table& cmap)
{
    if (cmap.length < 4)
        return "table 'cmap' is too short";
    const uint32_t subtables = U16(cmap.data + 2);
    // numTables is at most 65535, so the product fits in size_t.
    if (cmap.length < 4 + size_t(subtables) * 8)
        return "the 'cmap' records lie outside the table";
    for (uint32_t i = 0; i < subtables; ++i) {
        // The subtable offset is the record's 32-bit field at byte 4 and counts from the start of
        // 'cmap'.
        const size_t at = U32(cmap.data + 4 + i * 8 + 4);
        // At least four bytes must remain, enough for the format and a 16-bit length.
        if (at >= cmap.length || cmap.length - at < 4)
            return "a 'cmap' subtable lies outside the table";
        const uint8_t* s = cmap.data + at;
        const size_t room = cmap.length - at;
        const uint32_t format = U16(s);
        uint64_t length = 0, least = 0;
        switch (format) {
        case 0:
        case 2:
        case 4:
        case 6:
            // Formats 0, 2, 4 and 6 keep a 16-bit length at byte 2. When too few bytes remain to
            // read a count, least stays at its fixed minimum and the length tests decide.
            length = U16(s + 2);
            least = format == 0 ? 262 : format == 2 ? 518 : 10;
            // Example: segCountX2 8 needs 16 + 32 = 48 bytes.
            if (format == 4 && room >= 8)
                least = 16 + uint64_t(U16(s + 6)) * 4; // four arrays of segCountX2 bytes
            // entryCount sits at byte 8 with two bytes per glyph index, so 100 entries need 210
            // bytes.
            if (format == 6 && room >= 10)
                least = 10 + uint64_t(U16(s + 8)) * 2;
            break;
        case 8:
        case 10:
        case 12:
        case 13:
            if (room < 8)
                return "a 'cmap' subtable lies outside the table";
            // Formats 8 to 13 put two reserved bytes before a 32-bit length at byte 4.
            length = U32(s + 4);
            least = format == 8 ? 8208 : 16;
            // numGroups sits at byte 12 with 12 bytes per group, so 5 groups need 76 bytes.
            if ((format == 12 || format == 13) && room >= 16)
                least = 16 + uint64_t(U32(s + 12)) * 12;
            // numChars sits at byte 16 with two bytes per glyph index.
            if (format == 10 && room >= 20)
                least = 20 + uint64_t(U32(s + 16)) * 2;
            break;
        case 14:
            if (room < 10)
                return "a 'cmap' subtable lies outside the table";
            length = U32(s + 2);
            // Format 14 keeps a 32-bit length at byte 2 and its record count at byte 6, with 11
            // bytes per record.
            least = 10 + uint64_t(U32(s + 6)) * 11;
            break;
        default: return "a 'cmap' subtable has an unknown format";
        }
        if (length > room)
            return "a 'cmap' subtable lies outside the table";
        if (length < least)
            return "a 'cmap' subtable is shorter than its format calls for";
        // CheckCmapFormat4 receives the stated length, which has now been bounded both by the room
        // left and by the four arrays.
        if (format == 4)
            if (const char* fault = CheckCmapFormat4(s, size_t(length)))
                return fault;
    }
    return nullptr;
}

} // namespace

const char* XSfntStructureFault(const uint8_t* data, size_t length, int32_t faceIndex)
{
    // Twelve bytes hold both the smallest directory header and the start of a collection header
    // (tag, version, numFonts).
    if (!data || length < 12)
        return "too short for an sfnt font";
    if (faceIndex < 0)
        return "no such font in the file";
    // A collection: its header, then the font's own directory wherever it says.
    size_t base = 0, headerEnd = 0;
    // In a collection, numFonts sits at byte 8 and is followed from byte 12 by one 32-bit
    // directory offset per font.
    if (U32(data) == Tag("ttcf")) {
        const uint32_t fonts = U32(data + 8);
        // Dividing the remaining length keeps a huge font count from overflowing.
        if (fonts == 0 || (length - 12) / 4 < fonts)
            return "the collection's header lies outside the data";
        if (uint32_t(faceIndex) >= fonts)
            return "no such font in the file";
        // No directory or table may start inside the collection header, which ends here.
        headerEnd = 12 + size_t(fonts) * 4;
        base = U32(data + 12 + size_t(faceIndex) * 4);
        if (base < headerEnd || base > length || length - base < 12)
            return "the table directory lies outside the data";
    } else if (faceIndex != 0) {
        return "no such font in the file";
    }
    // Accepted versions are 0x00010000 and 'true' for TrueType outlines and 'OTTO' for CFF
    // outlines.
    const uint32_t version = U32(data + base);
    if (version != 0x00010000 && version != Tag("true") && version != Tag("OTTO"))
        return "not an OpenType or TrueType font";
    const uint32_t tables = U16(data + base + 4);
    if (tables == 0)
        return "the table directory is empty";
    // The directory takes 12 header bytes plus 16 per record. base + 12 <= length holds on both
    // paths, so the subtraction cannot wrap.
    if ((length - base - 12) / 16 < tables)
        return "the table directory lies outside the data";
    const uint64_t directoryEnd = base + 12 + uint64_t(tables) * 16;

    std::array<Table, kWantedCount> found{};
    for (uint32_t i = 0; i < tables; ++i) {
        // Each record holds the tag, a checksum that is not read here, the offset at byte 8 and
        // the length at byte 12.
        const uint8_t* record = data + base + 12 + size_t(i) * 16;
        const uint32_t tag = U32(record);
        const uint64_t offset = U32(record + 8), size = U32(record + 12);
        // Each record is compared with every earlier one, so a repeated tag is caught wherever it
        // appears.
        for (uint32_t j = 0; j < i; ++j)
            if (U32(data + base + 12 + size_t(j) * 16) == tag)
                return "a table is listed twice";
        // Offset is tested first, so `length - offset` cannot wrap and offset + size is never
        // formed unchecked.
        if (offset > length || size > length - offset)
            return "a table lies outside the data";
        const uint64_t end = offset + size;
        // Empty tables are exempt. A table overlaps the directory when it starts before the
        // directory's end and ends after its start. For a single font, base and headerEnd are 0,
        // so the headerEnd test never fires.
        if (size > 0 && ((offset < directoryEnd && end > base) || offset < headerEnd))
            return "a table overlaps the table directory";
        // Tables that are not wanted are still range-checked but not kept.
        for (size_t w = 0; w < kWantedCount; ++w)
            if (tag == kWantedTags[w])
                found[w] = Table{data + offset, size_t(size)};
    }

    const Table& head = found[kHead];
    const Table& maxp = found[kMaxp];
    // 54 bytes is the full 'head' table, which covers indexToLocFormat at byte 50.
    if (!head.present() || head.length < 54)
        return "table 'head' is missing or too short";
    // Six bytes cover the version and numGlyphs at byte 4.
    if (!maxp.present() || maxp.length < 6)
        return "table 'maxp' is missing or too short";
    const uint32_t glyphs = U16(maxp.data + 4);
    if (glyphs == 0)
        return "numGlyphs is 0";
    // A version 1.0 'maxp' carries 32 bytes, while other versions need only the first 6.
    if (maxp.length < 32 && U32(maxp.data) == 0x00010000)
        return "table 'maxp' is too short for its version";

    // Either table alone reaches CheckLoca, which then rejects it for lacking its partner.
    if (found[kLoca].present() || found[kGlyf].present())
        if (const char* fault = CheckLoca(found[kLoca], found[kGlyf], head, glyphs))
            return fault;
    if (found[kCff].present())
        if (const char* fault = CheckCff(found[kCff], glyphs))
            return fault;

    const Table& hhea = found[kHhea];
    const Table& hmtx = found[kHmtx];
    if (hmtx.present() && !hhea.present())
        return "table 'hmtx' without 'hhea'";
    if (hhea.present()) {
        if (hhea.length < 36)
            return "table 'hhea' is too short";
        // numberOfHMetrics is the 16-bit field at byte 34 of 'hhea'.
        const uint32_t metrics = U16(hhea.data + 34);
        if (hmtx.present()) {
            if (metrics == 0 || metrics > glyphs)
                return "numberOfHMetrics is 0 or above numGlyphs";
            // Because metrics <= glyphs here, glyphs - metrics cannot wrap. Example: 10 glyphs and
            // 3 metrics need 3 four-byte records plus 7 two-byte bearings, which is 26 bytes.
            if (hmtx.length < uint64_t(metrics) * 4 + uint64_t(glyphs - metrics) * 2)
                return "table 'hmtx' is shorter than numGlyphs calls for";
        }
    }
    if (found[kCmap].present())
        if (const char* fault = CheckCmap(found[kCmap]))
            return fault;
    return nullptr;
}
