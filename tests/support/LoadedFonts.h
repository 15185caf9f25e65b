#pragma once

#include "TestFonts.h"

#include <cstdint>
#include <vector>

class XFont;
struct XFontLibrary;
struct XLockTable;

namespace TestFonts {

// A document's font set-up in miniature: a lock table, a font library and fonts loaded from memory the way
// the page interpreter loads them (bytes handed to the font). Releases everything in the documented order.
class LoadedFonts {
public:
    LoadedFonts();
    ~LoadedFonts();
    LoadedFonts(const LoadedFonts&) = delete;
    LoadedFonts& operator=(const LoadedFonts&) = delete;

    // Loads `bytes` (keepGlyphBoxes 1); the font stays owned by this holder. Throws XError(-135) as
    // XFont::LoadFromMemory does.
    XFont* Load(const std::vector<uint8_t>& bytes, int32_t faceIndex = 0);
    XFont* LoadFile(const std::string& path) { return Load(ReadFile(path)); }

    XLockTable* table;
    XFontLibrary* library;

private:
    std::vector<XFont*> fonts;
};

} // namespace TestFonts
