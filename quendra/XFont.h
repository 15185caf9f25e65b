#pragma once

#include "XGeometry.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>

// FreeType's handle types, declared as FreeType declares them, so that users of fonts need not include
// FreeType's headers. Only the font units call FreeType.
typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

struct XLockTable;
struct XStrokeState;
class XGlyphCache;
class XPath;
class XPixelMap;

// One FreeType library per document. Made by its first user with `refs` 0 (new XFontLibrary{table}) and
// then XFontLibrary::Init; every font with a face holds one reference, the document's holder another.
// The record is freed by the Release that drops the last reference, so it must come from `new`.
struct XFontLibrary {
    XLockTable* lockTable = nullptr; // not owned
    FT_Library ftLibrary = nullptr; // null when none (or when FreeType's version was refused)
    int32_t refs = 0;

    // FT_Init_FreeType; a refused release (IsRefusedVersion) is shut down at once and leaves ftLibrary
    // null, so every later face open fails with -135. In every case `refs` + 1.
    static void Init(XFontLibrary* library);
    // Under lock slot 1: `refs` + 1 when a FreeType library is set, else Init.
    static void Keep(XFontLibrary* library);
    // FT_Done_Library (the library itself stays while references to it remain); ftLibrary cleared.
    static void Done(XFontLibrary* library);
    // `refs` - 1; at 0 Done and the record is deleted.
    static void Release(XFontLibrary* library);
    // FreeType 2.1.0 to 2.1.6 are refused.
    static bool IsRefusedVersion(int major, int minor, int patch);
};

// A reference-counted font over a FreeType face made from a font part's bytes. Boxes are in em units with
// y up (FreeType's glyph space). A new record (`new XFont`) is zero-filled with bbox {0, 0, 1, 1} and refs 1.
//
// Locks (the document's XLockTable, absent when `lockTable` is null): slot 0 guards face opening and glyph
// boxes, slot 1 rendering, stroking and outlining, slot 3 the glyph cache (taken before slot 1).
class XFont {
public:
    static constexpr int32_t kMaxGlyphBoxTable = 4096; // fonts with more glyphs keep no per-glyph boxes

    char name[128] = {}; // NUL-terminated, at most 127 bytes; "(null)" without a name
    XFontLibrary* library = nullptr; // a reference held while the font has a face
    FT_Face face = nullptr;
    int32_t useWidths = 0;
    int32_t bold = 0; // emboldening simulation
    int32_t italic = 0; // slant simulation
    int32_t hinting = 0; // 0: glyphs load without hinting
    uint8_t* fontData = nullptr; // owned (see fontDataRelease); the face reads it for its whole life
    int64_t fontDataLength = 0;
    void (*fontDataRelease)(uint8_t*) = nullptr; // how fontData goes; null: free()
    // Once ShareFontData has been called: fontData's owner, shared with the consumers; fontDataRelease is unused
    // then, and the bytes go with the last holder.
    std::shared_ptr<const uint8_t> sharedFontData;
    XRect bbox{0, 0, 1, 1}; // font box in em units
    int32_t keepGlyphBoxes = 0;
    int64_t glyphBoxCount = 0;
    XRect* glyphBoxes = nullptr; // owned (new[]); an infinite entry has not been computed yet
    int32_t faceIndex = 0;
    XGlyphCache* glyphCache = nullptr; // owned; made by the first cached rendering
    int32_t widthCount = 0;
    int32_t* widths = nullptr;
    std::atomic<int32_t> refs{1};
    XLockTable* lockTable = nullptr; // the document's (not owned)
    // A hash of fontData's bytes (the loader's own, possibly of a sample of them), set by a loader that shares one
    // font between parts of identical bytes; such a loader confirms a match by comparing the bytes.
    uint64_t fontDataHash = 0;

    XFont() = default;
    XFont(const XFont&) = delete;
    XFont& operator=(const XFont&) = delete;

    // Resets the record for a face with `glyphCount` glyphs: refs 1, name copied, face fields zero, bbox
    // {0, 0, 1, 1}, a box table of glyphCount infinite entries when keepGlyphBoxes is set and glyphCount is
    // at most 4096. Throws -122 when the table cannot be allocated.
    void Init(const char* fontName, int32_t keep, int64_t glyphCount, XLockTable* table);
    // Opens a face on `data` (which the caller keeps alive and, on success, hands over with AdoptFontData).
    // Throws kFontCannotOpen (-135) when FreeType cannot open it; the library's `refs` is then as before the call.
    void LoadFromMemory(
        XFontLibrary* fontLibrary, const uint8_t* data, int64_t length, int32_t index, int32_t keep, XLockTable* table);
    // As LoadFromMemory on a file; the name is `fontName` when given, else the family name.
    void LoadFromFile(XFontLibrary* fontLibrary, const char* fontName, const char* path, int32_t index, int32_t keep,
        XLockTable* table);
    // Takes ownership of malloc'ed bytes (those passed to LoadFromMemory).
    void AdoptFontData(uint8_t* data, int64_t length);
    // The same for bytes that `release` gives back (new[]'ed bytes, say), so that they need no copy.
    void AdoptFontData(uint8_t* data, int64_t length, void (*release)(uint8_t*));
    // A second face on fontData for a consumer that closes it itself; null on failure.
    FT_Face CreateFace();
    // The same on `bytes`, fontData's bytes (fontDataLength of them, a copy or a ShareFontData holder) that the
    // caller keeps for the face's whole life: for a face that may outlive this font (one handed to cairo, whose
    // caches keep faces).
    FT_Face CreateFace(const uint8_t* bytes);
    // fontData, held for as long as the caller keeps the pointer, also past this font's life; null without font
    // data. Throws std::bad_alloc (nothing changed then).
    std::shared_ptr<const uint8_t> ShareFontData();

    void Keep() { refs.fetch_add(1, std::memory_order_relaxed); }
    // refs - 1; at 0 the face is closed, the library released and the record deleted.
    void Release();

    // Advances of a glyph measured once (single-precision 16.16 values, as a metrics caller rounds them) and kept
    // for every later call: true with both values when `glyph` has been stored. Safe from several threads at once
    // without a lock; at most one entry per glyph of the face (65536 at most), made on the first store.
    // Inline: a glyph run asks once per glyph. Glyphs outside the face are never stored, so they read as not
    // measured without a look at the face.
    bool CachedAdvances(int32_t glyph, float* horizontal, float* vertical) const
    {
        if (glyph < 0 || glyph >= kMaxAdvanceTable)
            return false;
        const std::atomic<uint64_t>* block = advances[glyph / kAdvanceBlock].load(std::memory_order_acquire);
        if (!block)
            return false;
        const uint64_t packed = ~block[glyph % kAdvanceBlock].load(std::memory_order_relaxed);
        if (packed == ~uint64_t(0))
            return false;
        *horizontal = std::bit_cast<float>(uint32_t(packed >> 32));
        *vertical = std::bit_cast<float>(uint32_t(packed));
        return true;
    }
    // Stores a glyph's advances; glyphs outside the face (or past 65535) are not kept. Throws std::bad_alloc when
    // the glyph's block cannot be made (nothing changed then).
    void CacheAdvances(int32_t glyph, float horizontal, float vertical);

    static XFont* Create(const char* fontName, int32_t keep, int64_t glyphCount, XLockTable* table);
    void SetBBox(double x1, double y1, double x2, double y2);
    bool IsGlyphOutOfRange(int32_t glyph) const { return glyph < 0 || glyph >= glyphBoxCount; }
    // The font box in em units: the face's box in font units divided by units_per_EM in floating point;
    // {0, 0, 1, 1} for faces without an em square (units_per_EM 0: BDF, PCF and other bitmap-only faces).
    static XRect FontBoxInEm(int64_t xMin, int64_t yMin, int64_t xMax, int64_t yMax, int64_t unitsPerEm);

    // Glyph operations (XGlyphCache.cpp). `trm` maps glyph space (em units, y up) to device space, font size
    // and glyph origin included. Matrices with a non-finite entry or one beyond ±2^24 render nothing.
    void GlyphMatrix(XMatrix* result, int32_t glyph, const XMatrix* trm) const;
    // New one-channel coverage map (rows bottom first, at the glyph's device position), or null.
    XPixelMap* RenderGlyph(int32_t glyph, const XMatrix* trm);
    // Coverage map with a reference for the caller, from the glyph cache when it can; null above size 256.
    // On a miss trm's e and f are snapped to the cache's 1/256 pixel steps.
    XPixelMap* RenderGlyphCached(int32_t glyph, XMatrix* trm);
    XPixelMap* RenderStrokedGlyph(int32_t glyph, const XMatrix* trm, const XMatrix* ctm, const XStrokeState* stroke);
    // Null for dashed strokes; else RenderStrokedGlyph with a face, RenderGlyphCached without one.
    XPixelMap* StrokedGlyph(int32_t glyph, const XMatrix* trm, const XMatrix* ctm, const XStrokeState* stroke);
    // The glyph's outline in device space, or null.
    std::unique_ptr<XPath> GlyphOutline(int32_t glyph, const XMatrix* trm);
    // The glyph's control box in device space; {e, f, e, f} for an empty or unloadable glyph.
    void GlyphBox(XRect* result, int32_t glyph, const XMatrix* trm);
    // The glyph's em box (from the box table when the font keeps one, else the font box) transformed by m.
    void GlyphBounds(XRect* result, int32_t glyph, const XMatrix* m);
    // GlyphBounds for a caller that already holds lock slot 0 (a run taking many boxes at once).
    void GlyphBoundsLocked(XRect* result, int32_t glyph, const XMatrix* m);

    static constexpr int64_t kMaxAdvanceTable = 65536;

private:
    ~XFont();
    // The entries of CachedAdvances, per glyph both values' bits packed in 64 bits and complemented, so that 0
    // marks a glyph not measured yet (a float made from an integer is never the NaN with every bit set); in
    // blocks of kAdvanceBlock glyphs (4 KiB), each made on the first store into it, so that a document using a
    // few hundred glyphs of a large face does not clear a table for all of them.
    static constexpr int64_t kAdvanceBlock = 512;
    std::atomic<std::atomic<uint64_t>*> advances[kMaxAdvanceTable / kAdvanceBlock]{};
    int64_t AdvanceTableSize() const;
    void DropAdvances();
    void GlyphBoxLocked(XRect* result, int32_t glyph, const XMatrix* trm);
    void OpenFace(XFontLibrary* fontLibrary, const uint8_t* data, int64_t length, const char* path, int32_t index,
        FT_Face* result);
};

// One node of a document's font cache: a singly linked list keyed by font part name, new nodes pushed at the
// head. A node holds a reference on its font and owns the rest of the chain.
struct XFontCache {
    char* name = nullptr; // owned (new[])
    XFont* font = nullptr;
    XFontCache* next = nullptr; // owned

    XFontCache() = default;
    // Copies the name and takes a reference on the font.
    XFontCache(const char* key, XFont* value);
    // Frees the name, releases the font and destroys the rest of the chain (in a loop, not recursively).
    ~XFontCache();
    XFontCache(const XFontCache&) = delete;
    XFontCache& operator=(const XFontCache&) = delete;

    // The first node whose whole name equals `key` without regard to ASCII case; its font with a new
    // reference, or null.
    static XFont* Find(const XFontCache* head, const char* key);
    // New zero-filled copy of a NUL-terminated text (delete[]).
    static char* CopyString(const char* text);
};
