#pragma once

#include "XGeometry.h"

#include <cstdint>
#include <memory>

class XFont;
class XMLNode;
class XPSRasterRenderState;
class XPSRenderState;
class XText;
struct XPSPart;
struct XPSResourceDictionary;

// The Glyphs handler: a glyph run of an embedded font, filled with a colour or clipped for a brush. The font
// part is read, de-obfuscated and opened once per document, style simulation and face index (parts whose
// de-obfuscated bytes are the same share one font, so a device keeps one copy of it); a missing or
// unreadable font, a font size of 0, or a cluster claiming more than XLimits::kMaxClusterGlyphs glyphs skips
// the element (SaveState and RestoreState only).
void RenderGlyphs(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    const char* baseURI, XMatrix ctm);

// Undoes the XPS font obfuscation in place: the GUID that names the part (the hexadecimal digits of its last
// name segment before the extension) is the key XORed into the first 32 bytes. A name without exactly 32 such
// digits, or a part shorter than 32 bytes, is left unchanged.
void DeobfuscateFont(XPSPart* part);
// True when a font part of this name is obfuscated: it contains ".odttf" in any ASCII case.
bool IsObfuscatedFontName(const char* name);

// Makes the first of the character maps (3,10), (3,1), (3,5), (3,4), (3,3), (3,2), (3,0), (1,0) that the face
// has current; without any, FreeType's own choice stays.
void SelectCharmap(XFont* font);
// The glyph of code point `c` in the current character map; a symbol map (3,0) also tries c | 0xF000. 0 when
// the font has none.
int32_t MapCharacterToGlyph(XFont* font, uint32_t c);

// The glyphs of characters already looked up in one font (MapCharacterToGlyph), for the Glyphs elements that
// give characters without glyph indices: slots by the character's low bits, a slot holding another character
// is looked up again. It holds no reference: whoever keeps it keeps the font alive for as long. It is valid for
// the character map that was current when it was filled (checked at each use).
struct XPSCharacterGlyphs {
    static constexpr size_t kSlots = 256;
    explicit XPSCharacterGlyphs(XFont* font);
    // The glyph of `character`, looked up in the font only the first time (or after the map changed).
    int32_t GlyphOf(uint32_t character);

    XFont* font;
    const void* charmap = nullptr; // the character map the slots were filled from
    uint32_t characters[kSlots];
    int32_t glyphs[kSlots];
};

// Per-glyph metrics in em units.
struct XPSGlyphMetrics {
    double horizontalAdvance = 0;
    double verticalAdvance = 0;
    double ascent = 0; // the face's ascender / units per em
};
// Metrics of glyph `glyph` (unhinted, at one unit per em) under lock slot 1; zero advances for a glyph the
// font cannot give. A glyph of the face is measured by FreeType once: later calls take the font's cached
// advances (XFont::CachedAdvances), the same values to the bit.
void GetGlyphMetrics(XPSRenderState* state, XFont* font, int32_t glyph, XPSGlyphMetrics* metrics);

// Prepends a cache node (a copy of `key`, a new reference on `font`) to the document's font cache.
void AddFontToCache(XPSRenderState* state, const char* key, XFont* font);

// The glyph run of a Glyphs element: glyph indices, characters and origins from Indices and UnicodeString.
// Every glyph counts one unit against the page work budget (the run ends when it is spent); the run also ends
// at the first position that is not finite. Null (after one message on standard error) when a cluster claims
// more than XLimits::kMaxClusterGlyphs glyphs.
std::unique_ptr<XText> BuildGlyphRun(XPSRenderState* state, XFont* font, int sideways, int bidiLevel,
    const char* indicesText, double fontSize, double originX, double originY, const char* unicodeText);

// The same with the raster road's glyph matrix: S(size, -size) upright, S(-size, size) then a rotation by 90
// degrees sideways (glyph space flipped in y); the second matrix and the positions are those of BuildGlyphRun.
// BuildGlyphRun gives this run on a raster render state.
std::unique_ptr<XText> BuildGlyphRunRaster(XPSRenderState* state, XFont* font, int sideways, int bidiLevel,
    const char* indicesText, double fontSize, double originX, double originY, const char* unicodeText);
// RenderGlyphs on a raster render state.
void RenderGlyphsRaster(XPSRasterRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    const char* baseURI, XMatrix ctm);

// An optional cluster map "(" codeUnits [":" glyphs] ")" at `text`: counts default to 1, a count below 1
// becomes 1, counts saturate at INT32_MAX. Returns the position after it.
const char* ParseClusterMap(const char* text, int32_t* codeUnitCount, int32_t* glyphCount);
// The advance, uOffset and vOffset fields after a glyph index: "," advance ["," uOffset ["," vOffset]] and a
// following ";". An empty advance field keeps `*advance`; with `negate` the advance is negated whenever its
// field is present. Offsets are 0 when absent. Returns the position after what was read.
const char* ParseGlyphOffsets(const char* text, double* advance, double* uOffset, double* vOffset, int negate);
// The decimal digits at `text` into `value` (left alone without a digit); the position after them.
const char* ParseGlyphIndex(const char* text, int32_t* value);

// The face's character maps: their number (0 without a face), the identifiers of one (false for an index out
// of range), and making one current (false when it cannot).
int32_t CharmapCount(const XFont* font);
bool CharmapIdentifiers(const XFont* font, int32_t index, int32_t* platform, int32_t* encoding);
bool SetCharmapByIndex(XFont* font, int32_t index);

// Font parts read and opened in this process, and elements skipped because their font part was refused (by
// the structure check or by FreeType; for tests and benchmarks).
uint64_t XPSFontLoadCount();
uint64_t XPSFontRefusedCount();
