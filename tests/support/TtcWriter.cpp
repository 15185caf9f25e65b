/*
 * Joins whole sfnt font files into one TrueType collection: a header with tag, version, count and
 * one offset per font, then each font copied whole and padded to 4 bytes. Table offsets in a
 * collection count from the collection's start, so each copied font's table records are rebased by
 * where the font landed.
 */
#include "TtcWriter.h"

#include "TestFonts.h"

#include <stdexcept>

namespace TtcWriter {

namespace {

uint32_t Read32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (24 - 8 * i));
}

size_t Align4(size_t n)
{
    return (n + 3) & ~size_t(3);
}

} // namespace

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& fonts)
{
    // The header takes 12 bytes plus 4 per font offset, padded to 4; two fonts need 20 bytes.
    std::vector<uint8_t> out(Align4(12 + 4 * fonts.size()), 0);
    Put32(out, 0, 0x74746366); // "ttcf"
    Put32(out, 4, 0x00010000);
    Put32(out, 8, uint32_t(fonts.size()));
    for (size_t i = 0; i < fonts.size(); ++i) {
        const std::vector<uint8_t>& font = fonts[i];
        if (font.size() < 12)
            throw std::runtime_error("not an sfnt file");
        // numTables is the big-endian 16-bit value at offset 4; a 16-byte record per table follows
        // the 12-byte offset table.
        const size_t tables = size_t(font[4]) << 8 | font[5];
        if (12 + 16 * tables > font.size())
            throw std::runtime_error("table directory past the end of the file");
        const size_t base = out.size();
        Put32(out, 12 + 4 * i, uint32_t(base));
        out.insert(out.end(), font.begin(), font.end());
        // Padding makes the next font start on a 4-byte boundary.
        out.resize(Align4(out.size()), 0);
        for (size_t t = 0; t < tables; ++t) {
            const size_t record = base + 12 + 16 * t;
            // Each record's offset field sits 8 bytes in; a font placed at 20 with a table at 300
            // gets 320.
            Put32(out, record + 8, Read32(out, record + 8) + uint32_t(base));
        }
    }
    return out;
}

std::vector<uint8_t> DejaVuSansCollection()
{
    const std::string regular = TestFonts::DejaVuSans();
    // The bold file is looked up beside the regular one; with no '/' in the path, rfind's npos + 1
    // wraps to 0 and only the file name is used.
    const std::string bold = regular.substr(0, regular.rfind('/') + 1) + "DejaVuSans-Bold.ttf";
    return Join({TestFonts::ReadFile(regular), TestFonts::ReadFile(bold)});
}

} // namespace TtcWriter
