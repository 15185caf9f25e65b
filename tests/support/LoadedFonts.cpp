/*
 * Sets up a lock table and font library for tests and keeps each font loaded into them; the
 * destructor releases fonts, then the library, then deletes the table.
 */
#include "LoadedFonts.h"

#include "XFont.h"
#include "XLockTable.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace TestFonts {

LoadedFonts::LoadedFonts() : table(new XLockTable), library(new XFontLibrary)
{
    library->lockTable = table;
    XFontLibrary::Init(library);
}

LoadedFonts::~LoadedFonts()
{
    for (XFont* font : fonts)
        font->Release();
    XFontLibrary::Release(library);
    delete table;
}

XFont* LoadedFonts::Load(const std::vector<uint8_t>& bytes, int32_t faceIndex)
{
    // Copies into a buffer of at least one byte; if loading throws it is freed and the font
    // released, else it goes to AdoptFontData.
    uint8_t* data = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!data)
        throw std::bad_alloc();
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    XFont* font = new XFont;
    try {
        font->LoadFromMemory(library, data, int64_t(bytes.size()), faceIndex, 1, table);
    } catch (...) {
        std::free(data);
        font->Release();
        throw;
    }
    font->AdoptFontData(data, int64_t(bytes.size()));
    fonts.push_back(font);
    return font;
}

} // namespace TestFonts
