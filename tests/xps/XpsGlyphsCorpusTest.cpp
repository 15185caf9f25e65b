// The obfuscated fonts of the real documents: each one, once de-obfuscated, is an sfnt file FreeType opens.
// Every font of the real documents passes the structure check that guards FreeType and cairo.
#include "CorpusFiles.h"
#include "FreeTypeLibraries.h"
#include "XAsciiCase.h"
#include "XPSGlyphs.h"
#include "XSfnt.h"
#include "XZipArchive.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

namespace {

// Part names of the package's .odttf parts: items, and interleaved parts by the name before "/[".
std::set<std::string> ObfuscatedFontParts(const XZipArchive& archive)
{
    // A set, so the several pieces of one interleaved part give a single name, and parts are
    // visited in sorted order.
    std::set<std::string> names;
    for (const XZipEntry& entry : archive.entries) {
        std::string name(entry.name);
        // Cutting at the first "/[" leaves the name of the interleaved part that a piece belongs
        // to.
        const size_t piece = name.find("/[");
        if (piece != std::string::npos)
            name.resize(piece);
        if (IsObfuscatedFontName(name.c_str()))
            names.insert("/" + name);
    }
    return names;
}

TEST(XpsGlyphsCorpus, ObfuscatedFontsOpen)
{
    const std::filesystem::path corpus(VELLUMAX_CORPUS_DIR);
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << "no corpus at " << corpus;
    TestFreeTypeLibrary freeType;
    FT_Library library = freeType.get();
    ASSERT_NE(library, nullptr);
    int fonts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".xps" && ext != ".oxps")
            continue;
        XZipArchive archive;
        ASSERT_TRUE(archive.OpenFilePath(entry.path())) << entry.path();
        archive.ReadDirectory();
        for (const std::string& name : ObfuscatedFontParts(archive)) {
            std::unique_ptr<XPSPart> part = archive.ReadPart(name);
            ASSERT_GE(part->size, 32) << name;
            DeobfuscateFont(part.get());
            const uint8_t* bytes = part->data.get();
            // An sfnt starts with version 0x00010000 for TrueType outlines or the tag OTTO for CFF
            // outlines.
            const bool sfnt = std::memcmp(bytes, "\0\1\0\0", 4) == 0 || std::memcmp(bytes, "OTTO", 4) == 0;
            EXPECT_TRUE(sfnt) << entry.path().filename() << " " << name;
            FT_Face face = nullptr;
            EXPECT_EQ(FT_New_Memory_Face(library, bytes, FT_Long(part->size), 0, &face), 0)
                << entry.path().filename() << " " << name;
            if (face)
                FT_Done_Face(face);
            ++fonts;
        }
    }
    // Guards against a corpus that yields few fonts, which would let the loop above pass without
    // testing much.
    EXPECT_GT(fonts, 50);
}

} // namespace

TEST(XpsGlyphsCorpus, EveryFontPassesTheStructureCheck)
{
    const std::vector<CorpusFiles::Font> fonts = CorpusFiles::Fonts(VELLUMAX_CORPUS_DIR);
    for (const CorpusFiles::Font& font : fonts) {
        // Face index 0; a null result means the font passes, otherwise the string names the fault
        // and is printed.
        const char* fault = XSfntStructureFault(font.bytes.data(), font.bytes.size(), 0);
        EXPECT_EQ(fault, nullptr) << font.name << ": " << fault;
    }
    EXPECT_GT(fonts.size(), 50u);
}
