/*
 * Gives the paths of the installed fonts the tests use, checking that each exists before returning
 * it. It also reads whole files into bytes and defines a small BDF font as text.
 */
#include "TestFonts.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace TestFonts {

namespace {

std::string Require(const char* path, const char* package)
{
    // Only the existence of a regular file is checked; the error names the package so that a
    // failing test says how to get the font.
    if (!std::filesystem::is_regular_file(path))
        throw std::runtime_error(std::string("test font ") + path + " is missing: install the Debian package " +
            package + " (scripts/setup does)");
    return path;
}

} // namespace

std::string DejaVuSans()
{
    return Require("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core");
}

std::string NotoSansMono()
{
    return Require("/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf", "fonts-noto-mono");
}

std::string DroidSansFallback()
{
    return Require("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "fonts-droid-fallback");
}

std::string CantarellRegular()
{
    return Require("/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf", "fonts-cantarell");
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // istreambuf_iterator copies raw bytes up to end of file and skips no whitespace.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two glyphs, space at code 32 and A at code 65, each with an 8 by 8 box and DWIDTH 8; each BITMAP
// row is one hex byte for its eight pixels.
const char kBitmapFont[] = "STARTFONT 2.1\n"
                           "FONT -test-bitmap-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
                           "SIZE 8 75 75\n"
                           "FONTBOUNDINGBOX 8 8 0 -1\n"
                           "STARTPROPERTIES 2\n"
                           "FONT_ASCENT 7\n"
                           "FONT_DESCENT 1\n"
                           "ENDPROPERTIES\n"
                           "CHARS 2\n"
                           "STARTCHAR space\n"
                           "ENCODING 32\n"
                           "SWIDTH 500 0\n"
                           "DWIDTH 8 0\n"
                           "BBX 8 8 0 -1\n"
                           "BITMAP\n00\n00\n00\n00\n00\n00\n00\n00\n"
                           "ENDCHAR\n"
                           "STARTCHAR A\n"
                           "ENCODING 65\n"
                           "SWIDTH 500 0\n"
                           "DWIDTH 8 0\n"
                           "BBX 8 8 0 -1\n"
                           "BITMAP\n18\n24\n42\n42\n7E\n42\n42\n00\n"
                           "ENDCHAR\n"
                           "ENDFONT\n";

} // namespace TestFonts
