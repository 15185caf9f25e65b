/*
 * Keeps one reference-counted FreeType library per document, fonts that open faces on it from
 * memory or from a file, and a per-document cache of fonts by name. Opening a face takes a library
 * reference that the font gives back when it is destroyed, or at once when opening fails. A font
 * owns its bytes until ShareFontData moves them to a shared holder that can outlive the font.
 * Glyph advances are cached without a lock in blocks made on first use.
 */
#include "XFont.h"

#include "XAsciiCase.h"
#include "XError.h"
#include "XFontLock.h"
#include "XGlyphCache.h"
#include "XLockTable.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

namespace {

// A null release function means the bytes came from malloc.
void ReleaseFontData(uint8_t* data, void (*release)(uint8_t*))
{
    if (release)
        release(data);
    else
        std::free(data);
}

// At most 127 bytes are copied, so with the NUL they fit a 128-byte name.
void CopyName(char* destination, const char* source)
{
    if (!source)
        source = "(null)";
    const size_t n = strnlen(source, 127);
    std::memcpy(destination, source, n);
    destination[n] = '\0';
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Font library
// ---------------------------------------------------------------------------------------------------------------

bool XFontLibrary::IsRefusedVersion(int major, int minor, int patch)
{
    // Only the 2.1 series up to patch 6 is refused: 2.1.7 and 2.2.0 are accepted.
    return major == 2 && minor == 1 && patch >= 0 && patch <= 6;
}

namespace {

// FreeType's allocation hooks ignore the memory record and pass its long sizes to the C allocator.
void* FreeTypeAllocate(FT_Memory, long size)
{
    return std::malloc(size_t(size));
}

void FreeTypeFree(FT_Memory, void* block)
{
    std::free(block);
}

void* FreeTypeReallocate(FT_Memory, long, long size, void* block)
{
    return std::realloc(block, size_t(size));
}

// The memory manager of every FreeType library made here. FT_Done_FreeType would free a library's manager
// even while FT_Reference_Library references keep the library itself alive (cairo font faces hold such
// references, and cairo destroys them later, from its own caches); one manager that is never freed lets the
// libraries go with FT_Done_Library, which honours the references.
FT_MemoryRec_ freeTypeMemory{nullptr, FreeTypeAllocate, FreeTypeFree, FreeTypeReallocate};

// FT_New_Library adds no modules itself, so the default modules and properties are set here, as
// FT_Init_FreeType would.
FT_Library NewFreeTypeLibrary()
{
    FT_Library ft = nullptr;
    if (FT_New_Library(&freeTypeMemory, &ft) != 0)
        return nullptr;
    FT_Add_Default_Modules(ft);
    FT_Set_Default_Properties(ft);
    return ft;
}

} // namespace

void XFontLibrary::Init(XFontLibrary* library)
{
    FT_Library ft = NewFreeTypeLibrary();
    if (ft) {
        FT_Int major = 0, minor = 0, patch = 0;
        FT_Library_Version(ft, &major, &minor, &patch);
        if (IsRefusedVersion(major, minor, patch)) {
            FT_Done_Library(ft);
            ft = nullptr;
        }
    }
    // A refused or failed library is stored as null, yet refs still rises, so the caller's later
    // Release stays balanced.
    library->ftLibrary = ft;
    ++library->refs;
}

void XFontLibrary::Keep(XFontLibrary* library)
{
    FontLock guard(library->lockTable, XLockTable::kLibrarySlot);
    // A record whose FreeType library is gone is initialised again, which also counts the new
    // reference.
    if (library->ftLibrary)
        ++library->refs;
    else
        Init(library);
}

void XFontLibrary::Done(XFontLibrary* library)
{
    if (library->ftLibrary)
        FT_Done_Library(library->ftLibrary); // the library itself stays while references to it remain
    library->ftLibrary = nullptr;
}

void XFontLibrary::Release(XFontLibrary* library)
{
    if (!library)
        return;
    bool last;
    {
        FontLock guard(library->lockTable, XLockTable::kLibrarySlot);
        // refs is dropped under lock slot 1, but Done and the delete run after the lock is left.
        last = --library->refs <= 0;
    }
    if (last) {
        Done(library);
        delete library;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Fonts
// ---------------------------------------------------------------------------------------------------------------

XFont::~XFont()
{
    if (glyphCache)
        XGlyphCache::Destroy(glyphCache);
    // The library reference is released only with a face, as OpenFace keeps it only when the face
    // opens.
    if (face) {
        FT_Done_Face(face);
        XFontLibrary::Release(library);
    }
    // Shared bytes are left to the holder's last owner; sharedFontData's own destructor drops this
    // font's share.
    if (!sharedFontData)
        ReleaseFontData(fontData, fontDataRelease);
    delete[] glyphBoxes;
    delete[] widths;
    DropAdvances();
}

void XFont::Init(const char* fontName, int32_t keep, int64_t glyphCount, XLockTable* table)
{
    // Init clears face, fontData and bbox, so the loaders set those only after it returns.
    refs.store(1, std::memory_order_relaxed);
    lockTable = table;
    CopyName(name, fontName);
    face = nullptr;
    fontData = nullptr;
    fontDataLength = 0;
    fontDataRelease = nullptr;
    sharedFontData.reset();
    fontDataHash = 0;
    DropAdvances();
    faceIndex = 0;
    bbox = XRect{0, 0, 1, 1};
    delete[] glyphBoxes;
    glyphBoxes = nullptr;
    glyphBoxCount = 0;
    keepGlyphBoxes = keep;
    // A face with 5000 glyphs keeps no box table: glyphBoxCount stays 0 and every glyph is out of
    // range.
    if (keep && glyphCount > 0 && glyphCount <= kMaxGlyphBoxTable) {
        glyphBoxes = new (std::nothrow) XRect[size_t(glyphCount)];
        if (!glyphBoxes)
            throw XError(XErrorCodes::kOutOfMemory);
        for (int64_t i = 0; i < glyphCount; ++i)
            glyphBoxes[i] = XRect::Infinite();
        glyphBoxCount = glyphCount;
    }
    useWidths = 0;
    widthCount = 0;
    delete[] widths;
    widths = nullptr;
    if (glyphCache)
        XGlyphCache::Destroy(glyphCache);
    glyphCache = nullptr;
}

// Steps shared by both loaders: take a library reference, open the face under slot 0, give the reference back
// and throw -135 when FreeType refuses.
void XFont::OpenFace(
    XFontLibrary* fontLibrary, const uint8_t* data, int64_t length, const char* path, int32_t index, FT_Face* result)
{
    *result = nullptr;
    // A null library throws before any reference is taken.
    if (!fontLibrary)
        throw XError(XErrorCodes::kFontCannotOpen);
    XFontLibrary::Keep(fontLibrary);
    // A nonzero error by default makes a missing FreeType library, a negative index or no path and
    // no bytes all fail.
    FT_Error error = 1;
    {
        FontLock guard(lockTable, XLockTable::kFaceSlot);
        if (fontLibrary->ftLibrary && index >= 0) {
            if (path)
                error = FT_New_Face(fontLibrary->ftLibrary, path, index, result);
            else if (data && length > 0)
                error = FT_New_Memory_Face(fontLibrary->ftLibrary, data, FT_Long(length), index, result);
        }
    }
    if (error != 0 || !*result) {
        *result = nullptr;
        // Giving the reference back leaves the library's refs as before the call.
        XFontLibrary::Release(fontLibrary);
        throw XError(XErrorCodes::kFontCannotOpen);
    }
}

void XFont::LoadFromMemory(
    XFontLibrary* fontLibrary, const uint8_t* data, int64_t length, int32_t index, int32_t keep, XLockTable* table)
{
    // OpenFace locks through lockTable, so it is set before the face opens.
    lockTable = table;
    FT_Face opened = nullptr;
    OpenFace(fontLibrary, data, length, nullptr, index, &opened);
    // When Init throws, the face is closed under slot 0 and the library reference returned, so the
    // record keeps nothing.
    try {
        Init(opened->family_name, keep, opened->num_glyphs, table);
    } catch (...) {
        {
            FontLock guard(lockTable, XLockTable::kFaceSlot);
            FT_Done_Face(opened);
        }
        XFontLibrary::Release(fontLibrary);
        throw;
    }
    // Set after Init, which clears face; the bbox comes last because Init resets it to the unit
    // box.
    library = fontLibrary;
    face = opened;
    faceIndex = index;
    bbox =
        FontBoxInEm(opened->bbox.xMin, opened->bbox.yMin, opened->bbox.xMax, opened->bbox.yMax, opened->units_per_EM);
}

void XFont::LoadFromFile(
    XFontLibrary* fontLibrary, const char* fontName, const char* path, int32_t index, int32_t keep, XLockTable* table)
{
    lockTable = table;
    // A null path throws before a library reference is taken.
    if (!path)
        throw XError(XErrorCodes::kFontCannotOpen);
    FT_Face opened = nullptr;
    OpenFace(fontLibrary, nullptr, 0, path, index, &opened);
    try {
        Init(fontName ? fontName : opened->family_name, keep, opened->num_glyphs, table);
    } catch (...) {
        {
            FontLock guard(lockTable, XLockTable::kFaceSlot);
            FT_Done_Face(opened);
        }
        XFontLibrary::Release(fontLibrary);
        throw;
    }
    library = fontLibrary;
    face = opened;
    bbox =
        FontBoxInEm(opened->bbox.xMin, opened->bbox.yMin, opened->bbox.xMax, opened->bbox.yMax, opened->units_per_EM);
}

XRect XFont::FontBoxInEm(int64_t xMin, int64_t yMin, int64_t xMax, int64_t yMax, int64_t unitsPerEm)
{
    // Bitmap-only faces have no em square: they keep the unit box rather than divide by zero. The division is
    // in floating point; integer division would make every font box one of -1, 0 and 1.
    if (unitsPerEm <= 0)
        return XRect{0, 0, 1, 1};
    // xMin -100 with 1000 units per em gives -0.1.
    const double em = double(unitsPerEm);
    return XRect{double(xMin) / em, double(yMin) / em, double(xMax) / em, double(yMax) / em};
}

void XFont::AdoptFontData(uint8_t* data, int64_t length)
{
    AdoptFontData(data, length, nullptr);
}

void XFont::AdoptFontData(uint8_t* data, int64_t length, void (*release)(uint8_t*))
{
    // Adopting drops this font's share of shared bytes, or else frees the owned bytes with their
    // own release function; the new bytes are owned and unshared.
    if (sharedFontData)
        sharedFontData.reset();
    else
        ReleaseFontData(fontData, fontDataRelease);
    fontData = data;
    fontDataLength = length;
    fontDataRelease = release;
}

FT_Face XFont::CreateFace()
{
    return CreateFace(fontData);
}

// The bytes must hold fontDataLength bytes of the same font: the face uses this font's length and
// faceIndex.
FT_Face XFont::CreateFace(const uint8_t* bytes)
{
    if (!library || !library->ftLibrary || !bytes || fontDataLength <= 0)
        return nullptr;
    FontLock guard(lockTable, XLockTable::kFaceSlot);
    FT_Face second = nullptr;
    if (FT_New_Memory_Face(library->ftLibrary, bytes, FT_Long(fontDataLength), faceIndex, &second) != 0)
        return nullptr;
    return second;
}

std::shared_ptr<const uint8_t> XFont::ShareFontData()
{
    FontLock guard(lockTable, XLockTable::kFaceSlot);
    if (!sharedFontData && fontData) {
        // The bytes and how they go, owned by the shared holder from here on.
        struct Owner {
            uint8_t* data = nullptr;
            void (*release)(uint8_t*) = nullptr;
            ~Owner() { ReleaseFontData(data, release); }
        };
        // Made before anything is taken from the font, so a std::bad_alloc leaves fontData owned
        // by the font.
        auto owner = std::make_shared<Owner>(); // may throw: nothing taken yet
        owner->data = fontData;
        owner->release = fontDataRelease;
        // The aliasing constructor points at fontData while owning Owner, whose destructor frees
        // the bytes with their release function; later calls return this same holder.
        sharedFontData = std::shared_ptr<const uint8_t>(owner, fontData);
    }
    return sharedFontData;
}

void XFont::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this call dropped the last
    // reference; acq_rel lets the deleting thread see every other holder's writes.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

int64_t XFont::AdvanceTableSize() const
{
    if (!face || face->num_glyphs <= 0)
        return 0;
    // Capped at 65536, the table's capacity, however many glyphs the face has.
    return std::min<int64_t>(face->num_glyphs, kMaxAdvanceTable);
}

void XFont::DropAdvances()
{
    for (std::atomic<std::atomic<uint64_t>*>& block : advances)
        delete[] block.exchange(nullptr, std::memory_order_acq_rel);
}

void XFont::CacheAdvances(int32_t glyph, float horizontal, float vertical)
{
    const int64_t size = AdvanceTableSize();
    if (glyph < 0 || glyph >= size)
        return;
    // Glyph 1000 lands in block 1 at entry 488.
    std::atomic<std::atomic<uint64_t>*>& slot = advances[glyph / kAdvanceBlock];
    std::atomic<uint64_t>* block = slot.load(std::memory_order_acquire);
    if (!block) {
        // Value-initialised entries are 0, the mark of a glyph not yet measured.
        auto* made = new std::atomic<uint64_t>[size_t(kAdvanceBlock)]();
        // Another thread may have made the block meanwhile: its block stays, this one goes.
        if (slot.compare_exchange_strong(block, made, std::memory_order_acq_rel, std::memory_order_acquire))
            block = made;
        else
            delete[] made;
    }
    // The horizontal bits go in the high half and the vertical bits in the low half; the
    // complement is stored so that CachedAdvances can tell a stored entry from 0.
    const uint64_t packed =
        uint64_t(std::bit_cast<uint32_t>(horizontal)) << 32 | uint64_t(std::bit_cast<uint32_t>(vertical));
    block[glyph % kAdvanceBlock].store(~packed, std::memory_order_relaxed);
}

XFont* XFont::Create(const char* fontName, int32_t keep, int64_t glyphCount, XLockTable* table)
{
    XFont* font = new XFont;
    try {
        // The destructor is private, so a failed Init is undone here by this member function.
        font->Init(fontName, keep, glyphCount, table);
    } catch (...) {
        delete font;
        throw;
    }
    return font;
}

void XFont::SetBBox(double x1, double y1, double x2, double y2)
{
    bbox = XRect{x1, y1, x2, y2};
}

// ---------------------------------------------------------------------------------------------------------------
// Font cache
// ---------------------------------------------------------------------------------------------------------------

char* XFontCache::CopyString(const char* text)
{
    // A null text gives an empty string.
    const size_t n = text ? std::strlen(text) : 0;
    char* copy = new char[n + 1]();
    if (n)
        std::memcpy(copy, text, n);
    return copy;
}

XFontCache::XFontCache(const char* key, XFont* value) : name(CopyString(key)), font(value)
{
    if (font)
        font->Keep();
}

XFontCache::~XFontCache()
{
    delete[] name;
    if (font)
        font->Release();
    // The chain is freed in a loop: a document may cache many thousands of fonts.
    XFontCache* rest = next;
    next = nullptr;
    while (rest) {
        // Each node's next is cleared before it is deleted, so its destructor finds no chain and
        // the recursion never goes deeper than one node.
        XFontCache* following = rest->next;
        rest->next = nullptr;
        delete rest;
        rest = following;
    }
}

XFont* XFontCache::Find(const XFontCache* head, const char* key)
{
    if (!key)
        return nullptr;
    for (const XFontCache* node = head; node; node = node->next) {
        // Nodes without a name or a font are skipped; the first match wins, so a node pushed at
        // the head hides older nodes of the same name.
        if (node->name && node->font && AsciiCaseEqual(node->name, key)) {
            // The caller receives its own reference and releases it.
            node->font->Keep();
            return node->font;
        }
    }
    return nullptr;
}
