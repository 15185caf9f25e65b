#include "XPSGlyphs.h"

#include "XAsciiCase.h"
#include "XDrawingContext.h"
#include "XError.h"
#include "XFont.h"
#include "XFontLock.h"
#include "XHashMap.h"
#include "XLimits.h"
#include "XLockTable.h"
#include "XMLNode.h"
#include "XPSColor.h"
#include "XPSDocument.h"
#include "XPSElementFrame.h"
#include "XPSPartNames.h"
#include "XPSRenderState.h"
#include "XPSResourceDictionary.h"
#include "XPSTileBrush.h"
#include "XRef.h"
#include "XSfnt.h"
#include "XText.h"
#include "XTextUtil.h"
#include "XZipArchive.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

namespace {

// 0.01 in single precision: Indices advances and offsets are in hundredths of the em size.
constexpr double kHundredth = 0.009999999776482582;

// FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM, and the same with FT_LOAD_VERTICAL_LAYOUT.
constexpr FT_Int32 kHorizontalAdvanceFlags = 0x80A;
constexpr FT_Int32 kVerticalAdvanceFlags = 0x81A;

std::atomic<uint64_t> g_FontLoads{0};
std::atomic<uint64_t> g_FontsRefused{0};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool Finite(double a, double b)
{
    return std::isfinite(a) && std::isfinite(b);
}

XRect FiniteBounds(const XRect& r)
{
    if (std::isfinite(r.x1) && std::isfinite(r.y1) && std::isfinite(r.x2) && std::isfinite(r.y2))
        return r;
    return XRect::Empty();
}

// A font whose cache key and face index match, with a new reference; null when none does. Faces of one font
// collection share a key, so the face index decides too.
XFont* FindCachedFont(const XFontCache* head, const char* key, int32_t faceIndex)
{
    for (const XFontCache* node = head; node; node = node->next) {
        if (node->name && node->font && node->font->faceIndex == faceIndex && AsciiCaseEqual(node->name, key)) {
            node->font->Keep();
            return node->font;
        }
    }
    return nullptr;
}

// A cached font with the same bytes (hash, size and then every byte), face and style simulations as a part
// being loaded, with a new reference; null when none has. Documents often embed one font several times, once
// per fixed document and each under its own obfuscation key: the copies share one face, so a device keeps one
// font for them (a PDF embeds one subset). Only the first font of the same hash and size is compared byte for
// byte: fonts made to collide cost one comparison per load, never one per cached font.
XFont* FindSameFont(const XFontCache* head, const uint8_t* bytes, int64_t length, uint64_t hash, int32_t faceIndex,
    int32_t bold, int32_t italic)
{
    for (const XFontCache* node = head; node; node = node->next) {
        XFont* font = node->font;
        if (!font || !font->face || !font->fontData || font->fontDataLength != length || font->fontDataHash != hash ||
            font->faceIndex != faceIndex || font->bold != bold || font->italic != italic)
            continue;
        if (std::memcmp(font->fontData, bytes, size_t(length)) != 0)
            return nullptr;
        font->Keep();
        return font;
    }
    return nullptr;
}

// A hash of a font part's bytes that picks the cached font to compare with: its first and last 4 KiB (the table
// directory, with each table's checksum, and the end of the last table) and 256 words spread over the rest.
// A match is confirmed byte for byte, so the hash needs to read only enough to make natural fonts differ:
// hashing every byte cost more than inflating the part.
uint64_t FontBytesHash(const uint8_t* bytes, size_t length)
{
    constexpr size_t kEdge = 4096;
    constexpr size_t kSpread = 256;
    if (length <= 2 * kEdge + kSpread * 8)
        return XHashBytes(bytes, length);
    uint64_t words[kSpread + 2];
    words[0] = XHashBytes(bytes, kEdge);
    words[1] = XHashBytes(bytes + length - kEdge, kEdge);
    const size_t step = (length - 2 * kEdge - 8) / kSpread;
    for (size_t i = 0; i < kSpread; ++i)
        std::memcpy(&words[i + 2], bytes + kEdge + i * step, 8);
    return XHashBytes(reinterpret_cast<const uint8_t*>(words), sizeof words) ^ length;
}

// Reads, de-obfuscates, checks (XSfntStructureFault) and opens the font part `name` (face `faceIndex`) and puts
// it into the cache under `key`; a part whose bytes a cached font already holds gets that font instead. Codes
// of the part reader, -124 and -135 (FreeType or the check refused the font) go up; nothing is left behind on a
// failure.
XFont* LoadFont(
    XPSRenderState* state, const std::string& name, int32_t faceIndex, const char* key, const char* styleSimulations)
{
    XZipArchive* archive = state->partArchive ? state->partArchive : state->archive;
    if (!archive)
        throw XError(XErrorCodes::kNoFontLibrary);
    std::unique_ptr<XPSPart> part = archive->ReadPart(name);
    if (IsObfuscatedFontName(part->name.c_str()))
        DeobfuscateFont(part.get());
    const int32_t bold = styleSimulations && std::strstr(styleSimulations, "Bold") ? 1 : 0;
    const int32_t italic = styleSimulations && std::strstr(styleSimulations, "Italic") ? 1 : 0;
    const uint64_t hash = part->size > 0 ? FontBytesHash(part->data.get(), size_t(part->size)) : 0;
    if (part->size > 0 && state->fontCache) {
        XRef<XFont> same(FindSameFont(*state->fontCache, part->data.get(), part->size, hash, faceIndex, bold, italic));
        if (same) {
            AddFontToCache(state, key, same.get());
            return same.release();
        }
    }

    XFontLibrary** slot = state->fontContext;
    if (!slot)
        throw XError(XErrorCodes::kNoFontLibrary);
    if (!*slot) {
        try {
            *slot = new XFontLibrary{state->locks};
        } catch (const std::bad_alloc&) {
            throw XError(XErrorCodes::kNoFontLibrary);
        }
        XFontLibrary::Init(*slot);
    }
    if (!*slot)
        throw XError(XErrorCodes::kNoFontLibrary);

    // The face reads the part's bytes for its whole life: the font takes them over, without a copy.
    const int64_t length = part->size;
    uint8_t* bytes = part->data.get();
    // A font whose tables do not hold together is refused before FreeType and cairo see it: cairo's subsetter
    // trusts the tables when the PDF is finished.
    if (length <= 0 || XSfntStructureFault(bytes, size_t(length), faceIndex))
        throw XError(XErrorCodes::kFontCannotOpen);

    XRef<XFont> font(new XFont);
    font->LoadFromMemory(*slot, bytes, length, faceIndex, 1, state->locks);
    font->AdoptFontData(part->data.release(), length, [](uint8_t* data) { delete[] data; });
    part.reset();
    g_FontLoads.fetch_add(1, std::memory_order_relaxed);
    font->fontDataHash = hash;
    font->bold = bold;
    font->italic = italic;
    SelectCharmap(font.get());
    AddFontToCache(state, key, font.get());
    return font.release();
}

} // namespace

uint64_t XPSFontLoadCount()
{
    return g_FontLoads.load(std::memory_order_relaxed);
}

uint64_t XPSFontRefusedCount()
{
    return g_FontsRefused.load(std::memory_order_relaxed);
}

bool IsObfuscatedFontName(const char* name)
{
    if (!name)
        return false;
    const std::string_view text(name);
    static constexpr std::string_view kExtension = ".odttf";
    for (size_t i = 0; i + kExtension.size() <= text.size(); ++i) {
        if (AsciiCaseEqual(text.substr(i, kExtension.size()), kExtension))
            return true;
    }
    return false;
}

void DeobfuscateFont(XPSPart* part)
{
    if (!part || !part->data || part->size < 32)
        return;
    std::string_view segment(part->name);
    const size_t slash = segment.rfind('/');
    if (slash != std::string_view::npos)
        segment.remove_prefix(slash + 1);
    // The GUID is the name before its extension: the letters of ".odttf" are no key digits.
    const size_t dot = segment.rfind('.');
    if (dot != std::string_view::npos)
        segment = segment.substr(0, dot);
    char digits[32];
    int count = 0;
    for (char c : segment) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            if (count == 32) {
                ++count;
                break;
            }
            digits[count++] = c;
        }
    }
    if (count != 32)
        return;
    uint8_t key[16];
    for (int j = 0; j < 16; ++j)
        key[j] = uint8_t(HexDigitValue(digits[2 * j]) * 16 + HexDigitValue(digits[2 * j + 1]));
    uint8_t* data = part->data.get();
    for (int k = 0; k < 16; ++k) {
        data[k] ^= key[15 - k];
        data[16 + k] ^= key[15 - k];
    }
}

void SelectCharmap(XFont* font)
{
    if (!font || !font->face)
        return;
    static constexpr int kPreferred[][2] = {{3, 10}, {3, 1}, {3, 5}, {3, 4}, {3, 3}, {3, 2}, {3, 0}, {1, 0}};
    FontLock guard(font->lockTable, XLockTable::kLibrarySlot);
    FT_Face face = font->face;
    for (const auto& pair : kPreferred) {
        for (FT_Int i = 0; i < face->num_charmaps; ++i) {
            FT_CharMap map = face->charmaps[i];
            if (map->platform_id == pair[0] && map->encoding_id == pair[1]) {
                FT_Set_Charmap(face, map);
                return;
            }
        }
    }
}

int32_t MapCharacterToGlyph(XFont* font, uint32_t c)
{
    if (!font || !font->face)
        return 0;
    FontLock guard(font->lockTable, XLockTable::kLibrarySlot);
    FT_Face face = font->face;
    FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (glyph == 0 && face->charmap && face->charmap->platform_id == 3 && face->charmap->encoding_id == 0)
        glyph = FT_Get_Char_Index(face, c | 0xF000);
    return int32_t(glyph);
}

XPSCharacterGlyphs::XPSCharacterGlyphs(XFont* memoFont) : font(memoFont)
{
    // Every slot starts empty (~0, which is looked up every time).
    std::fill(std::begin(characters), std::end(characters), ~uint32_t(0));
}

int32_t XPSCharacterGlyphs::GlyphOf(uint32_t character)
{
    const void* current = font && font->face ? font->face->charmap : nullptr;
    if (current != charmap) {
        std::fill(std::begin(characters), std::end(characters), ~uint32_t(0));
        charmap = current;
    }
    const size_t slot = character % kSlots;
    if (characters[slot] != character || character == ~uint32_t(0)) {
        glyphs[slot] = MapCharacterToGlyph(font, character);
        characters[slot] = character;
    }
    return glyphs[slot];
}

namespace {

// A glyph's advances from FreeType (0 where it refuses), in 16.16 rounded to single precision, kept in the
// font for the next call.
[[gnu::noinline]] void MeasureAdvances(
    XPSRenderState* state, XFont* font, int32_t glyph, float* horizontal, float* vertical)
{
    FT_Fixed fixedHorizontal = 0;
    FT_Fixed fixedVertical = 0;
    {
        XLockTable* table = state && state->locks ? state->locks : font->lockTable;
        FontLock guard(table, XLockTable::kLibrarySlot);
        // One unit per em: the advances come back as fractions of the em in 16.16.
        FT_Set_Char_Size(font->face, 64, 64, 72, 72);
        if (FT_Get_Advance(font->face, FT_UInt(glyph), kHorizontalAdvanceFlags, &fixedHorizontal) != 0)
            fixedHorizontal = 0;
        if (FT_Get_Advance(font->face, FT_UInt(glyph), kVerticalAdvanceFlags, &fixedVertical) != 0)
            fixedVertical = 0;
    }
    *horizontal = float(fixedHorizontal);
    *vertical = float(fixedVertical);
    try {
        font->CacheAdvances(glyph, *horizontal, *vertical);
    } catch (const std::bad_alloc&) {
        // measured again next time
    }
}

} // namespace

namespace {

// The metrics of advances in 16.16 rounded to single precision.
void SetGlyphMetrics(const FT_Face face, float horizontal, float vertical, XPSGlyphMetrics* metrics)
{
    constexpr double kFixedOne = 1.0 / 65536.0;
    metrics->horizontalAdvance = double(horizontal) * kFixedOne;
    metrics->verticalAdvance = double(vertical) * kFixedOne;
    metrics->ascent = face->units_per_EM ? double(face->ascender) / double(face->units_per_EM) : 0.0;
}

} // namespace

void GetGlyphMetrics(XPSRenderState* state, XFont* font, int32_t glyph, XPSGlyphMetrics* metrics)
{
    *metrics = XPSGlyphMetrics{};
    if (!font || !font->face)
        return;
    // The advances measured once per glyph of the font.
    float horizontal = 0;
    float vertical = 0;
    if (glyph >= 0 && !font->CachedAdvances(glyph, &horizontal, &vertical))
        MeasureAdvances(state, font, glyph, &horizontal, &vertical);
    SetGlyphMetrics(font->face, horizontal, vertical, metrics);
}

void AddFontToCache(XPSRenderState* state, const char* key, XFont* font)
{
    if (!state->fontCache)
        return;
    auto* node = new XFontCache(key, font);
    node->next = *state->fontCache;
    *state->fontCache = node;
}

const char* ParseClusterMap(const char* text, int32_t* codeUnitCount, int32_t* glyphCount)
{
    *codeUnitCount = 1;
    *glyphCount = 1;
    if (!text || *text != '(')
        return text;
    const char* p = text + 1;
    p = ParseInteger(p, codeUnitCount);
    if (*p == ':') {
        ++p;
        p = ParseInteger(p, glyphCount);
    }
    if (*p == ')')
        ++p;
    if (*codeUnitCount < 1)
        *codeUnitCount = 1;
    if (*glyphCount < 1)
        *glyphCount = 1;
    return p;
}

namespace {

// ParseFloatToken, with a token of one to four digits alone (most advances) read here: its integer is the
// value the reader gives.
const char* ParseOffsetToken(const char* text, double* value)
{
    if (IsDigit(text[0])) {
        int32_t number = text[0] - '0';
        int length = 1;
        while (length < 4 && IsDigit(text[length])) {
            number = number * 10 + (text[length] - '0');
            ++length;
        }
        if (!IsNumberCharacter(static_cast<unsigned char>(text[length]))) {
            *value = double(number);
            return text + length;
        }
    }
    return ParseFloatToken(text, value);
}

} // namespace

const char* ParseGlyphOffsets(const char* text, double* advance, double* uOffset, double* vOffset, int negate)
{
    *uOffset = 0;
    *vOffset = 0;
    if (!text)
        return text;
    const char* p = text;
    if (*p == ',') {
        p = ParseOffsetToken(p + 1, advance);
        if (negate)
            *advance = -*advance;
        if (*p == ',') {
            p = ParseOffsetToken(p + 1, uOffset);
            if (*p == ',')
                p = ParseOffsetToken(p + 1, vOffset);
        }
    }
    if (*p == ';')
        ++p;
    return p;
}

const char* ParseGlyphIndex(const char* text, int32_t* value)
{
    if (!text || !IsDigit(*text))
        return text;
    return ParseInteger(text, value);
}

int32_t CharmapCount(const XFont* font)
{
    return font && font->face ? int32_t(font->face->num_charmaps) : 0;
}

bool CharmapIdentifiers(const XFont* font, int32_t index, int32_t* platform, int32_t* encoding)
{
    if (index < 0 || index >= CharmapCount(font))
        return false;
    const FT_CharMap map = font->face->charmaps[index];
    *platform = map->platform_id;
    *encoding = map->encoding_id;
    return true;
}

bool SetCharmapByIndex(XFont* font, int32_t index)
{
    if (index < 0 || index >= CharmapCount(font))
        return false;
    FontLock guard(font->lockTable, XLockTable::kLibrarySlot);
    return FT_Set_Charmap(font->face, font->face->charmaps[index]) == 0;
}

namespace {

// Where the next glyph of a run goes: the pen moves along the baseline by each glyph's advance.
struct GlyphPen {
    XPSRenderState* state;
    XFont* font;
    XText* run;
    bool sideways;
    bool rtl;
    double size;
    double x; // the pen
    double originY;
    // The glyphs of the characters, taken when the first character without a glyph index comes: the page's
    // memo of the font (a page repeats most of its characters), else (a font outside the font cache, or no
    // render state) one of the run's own.
    XPSCharacterGlyphs* mapped = nullptr;
    std::unique_ptr<XPSCharacterGlyphs> ownMapped;

    GlyphPen(
        XPSRenderState* state, XFont* font, XText* run, bool sideways, bool rtl, double size, double x, double originY)
        : state(state), font(font), run(run), sideways(sideways), rtl(rtl), size(size), x(x), originY(originY)
    {}

    int32_t GlyphOf(uint32_t character)
    {
        if (!mapped) {
            mapped = state ? state->CharacterGlyphsOf(font) : nullptr;
            if (!mapped) {
                ownMapped = std::make_unique<XPSCharacterGlyphs>(font);
                mapped = ownMapped.get();
            }
        }
        return mapped->GlyphOf(character);
    }
};

// One glyph entry of the Indices (or none left): its index, else the character's glyph, its advance and
// offsets; the glyph is added at the pen, which then moves on. False when its position cannot be drawn.
bool PlaceGlyph(GlyphPen& pen, const char*& indices, int32_t character)
{
    const bool indicesLeft = indices && *indices;
    const char* glyphStart = indices;
    int32_t glyph = -1;
    if (indicesLeft) {
        if (IsDigit(*indices))
            indices = ParseGlyphIndex(indices, &glyph);
        else if (indices[0] == '-' && indices[1] == '1' && !IsDigit(indices[2]))
            indices += 2;
    }
    if (glyph == -1)
        glyph = pen.GlyphOf(uint32_t(character));

    // The font's metrics are read unless nothing would use them: an upright left-to-right glyph whose entry
    // gives its advance (a number token after the ",").
    const bool givenAdvance = indices && indices[0] == ',' && IsNumberCharacter(static_cast<unsigned char>(indices[1]));
    XPSGlyphMetrics metrics;
    if (!givenAdvance || pen.rtl || pen.sideways) {
        // A glyph measured before is read in place; GetGlyphMetrics measures the others.
        float horizontal = 0;
        float vertical = 0;
        if (pen.font && pen.font->face && pen.font->CachedAdvances(glyph, &horizontal, &vertical))
            SetGlyphMetrics(pen.font->face, horizontal, vertical, &metrics);
        else
            GetGlyphMetrics(pen.state, pen.font, glyph, &metrics);
    }
    double advance = pen.sideways ? metrics.verticalAdvance * 100
                                  : (pen.rtl ? metrics.horizontalAdvance * -100 : metrics.horizontalAdvance * 100);
    double uOffset = 0;
    double vOffset = 0;
    if (indices && *indices) {
        indices = ParseGlyphOffsets(indices, &advance, &uOffset, &vOffset, pen.rtl ? 1 : 0);
        // Text that is no glyph entry is passed over up to the next ";", so every glyph moves on.
        if (indices == glyphStart) {
            while (*indices && *indices != ';')
                ++indices;
            if (*indices == ';')
                ++indices;
        }
    }
    if (pen.rtl)
        uOffset = metrics.horizontalAdvance * -100 - uOffset;
    double x = pen.x + uOffset * kHundredth * pen.size;
    double y = pen.originY - vOffset * kHundredth * pen.size;
    if (pen.sideways) {
        x += metrics.ascent * pen.size;
        y += metrics.horizontalAdvance * 0.5 * pen.size;
    }
    // Positions beyond double's range cannot be drawn; the run ends before them.
    if (!Finite(x, y))
        return false;
    pen.run->AddGlyph(glyph, character, x, y);
    pen.x += advance * kHundredth * pen.size;
    return true;
}

// The glyph run of either road: `flipped` gives the raster road's glyph matrix, glyph space flipped in y.
std::unique_ptr<XText> MakeGlyphRun(XPSRenderState* state, XFont* font, int sideways, int bidiLevel,
    const char* indicesText, double fontSize, double originX, double originY, const char* unicodeText, bool flipped)
{
    const char* unicode = unicodeText;
    if (unicode && unicode[0] == '{' && unicode[1] == '}')
        unicode += 2;

    XMatrix glyphMatrix{fontSize, 0, 0, fontSize, 0, 0};
    XMatrix rotation = XMatrix::Identity();
    if (sideways)
        XMatrix::Rotate(&rotation, -90);
    if (flipped) {
        // Upright S(size, -size); sideways S(-size, size) then a quarter turn the other way.
        glyphMatrix = sideways ? XMatrix{-fontSize, 0, 0, fontSize, 0, 0} : XMatrix{fontSize, 0, 0, -fontSize, 0, 0};
        if (sideways) {
            XMatrix quarter = XMatrix::Identity();
            XMatrix::Rotate(&quarter, 90);
            XMatrix::Concat(&glyphMatrix, &glyphMatrix, &quarter);
        }
    } else if (sideways) {
        XMatrix::Concat(&glyphMatrix, &glyphMatrix, &rotation);
    }
    auto run = std::make_unique<XText>(font, glyphMatrix, rotation, fontSize, sideways ? 1 : 0);

    GlyphPen pen(state, font, run.get(), sideways != 0, bidiLevel % 2 != 0, fontSize, originX, originY);
    const char* indices = indicesText;
    auto indicesLeft = [&] { return indices && *indices; };
    auto charactersLeft = [&] { return unicode && *unicode; };

    while (charactersLeft() || indicesLeft()) {
        int32_t character = '?';
        int32_t codeUnits = 1;
        int32_t glyphs = 1;
        // Only a "(" opens a cluster map: any other entry is one character and one glyph.
        if (indicesLeft() && *indices == '(')
            indices = ParseClusterMap(indices, &codeUnits, &glyphs);
        if (glyphs > XLimits::kMaxClusterGlyphs) {
            std::fprintf(stderr, "Glyphs element skipped: a cluster of its Indices claims %d glyphs (at most %d)\n",
                glyphs, XLimits::kMaxClusterGlyphs);
            return nullptr;
        }
        for (int32_t i = 0; i < codeUnits && charactersLeft(); ++i) {
            const auto lead = static_cast<unsigned char>(*unicode);
            if (lead < 0x80) {
                character = lead;
                ++unicode;
                continue;
            }
            uint32_t codePoint = 0;
            unicode += UTF8Decode(&codePoint, unicode);
            character = int32_t(codePoint);
        }
        for (int32_t g = 0; g < glyphs; ++g) {
            if (state && state->ShouldStop())
                return run;
            if (state)
                ++state->workDone;
            if (!PlaceGlyph(pen, indices, character))
                return run;
        }
    }
    return run;
}

} // namespace

std::unique_ptr<XText> BuildGlyphRun(XPSRenderState* state, XFont* font, int sideways, int bidiLevel,
    const char* indicesText, double fontSize, double originX, double originY, const char* unicodeText)
{
    return MakeGlyphRun(state, font, sideways, bidiLevel, indicesText, fontSize, originX, originY, unicodeText,
        state != nullptr && state->raster);
}

std::unique_ptr<XText> BuildGlyphRunRaster(XPSRenderState* state, XFont* font, int sideways, int bidiLevel,
    const char* indicesText, double fontSize, double originX, double originY, const char* unicodeText)
{
    return MakeGlyphRun(state, font, sideways, bidiLevel, indicesText, fontSize, originX, originY, unicodeText, true);
}

namespace {

// The font part of a Glyphs element: the part name without its "#" face suffix, and the cache key with the
// style simulation.
struct FontName {
    std::string part;
    int32_t faceIndex = 0;
    std::string key;
};

FontName GlyphsFontName(const char* baseURI, const char* fontUri, const char* styleSimulations)
{
    FontName font;
    font.part = ResolvePartName(baseURI ? baseURI : "", fontUri);
    const size_t hash = font.part.rfind('#');
    if (hash != std::string::npos) {
        font.faceIndex = XPSReadInt(font.part.c_str() + hash + 1);
        if (font.faceIndex < 0)
            font.faceIndex = 0;
        font.part.resize(hash);
    }
    font.key = font.part;
    if (styleSimulations) {
        if (std::strcmp(styleSimulations, "BoldSimulation") == 0)
            font.key += "#Bold";
        else if (std::strcmp(styleSimulations, "ItalicSimulation") == 0)
            font.key += "#Italic";
        else if (std::strcmp(styleSimulations, "BoldItalicSimulation") == 0)
            font.key += "#BoldItalic";
    }
    return font;
}

// The glyph run of a Glyphs element, its font held in `font`; null when the element draws nothing (missing
// attributes, a zero or non-finite size, a font that cannot be had, a refused run).
std::unique_ptr<XText> ReadGlyphRun(
    XPSRenderState* state, const XMLNode* element, const char* baseURI, XRef<XFont>& font)
{
    const char* sizeText = XMLNode::GetAttribute(element, "FontRenderingEmSize");
    const char* fontUri = XMLNode::GetAttribute(element, "FontUri");
    const char* originXText = XMLNode::GetAttribute(element, "OriginX");
    const char* originYText = XMLNode::GetAttribute(element, "OriginY");
    const char* indices = XMLNode::GetAttribute(element, "Indices");
    const char* unicode = XMLNode::GetAttribute(element, "UnicodeString");
    if (!sizeText || !fontUri || !originXText || !originYText || (!indices && !unicode))
        return nullptr;
    // A font size of 0 would make every glyph matrix singular: such an element draws nothing.
    const double fontSize = XPSAttributeDouble(sizeText);
    if (fontSize == 0 || !std::isfinite(fontSize))
        return nullptr;
    const char* sidewaysText = XMLNode::GetAttribute(element, "IsSideways");
    const char* bidiLevelText = XMLNode::GetAttribute(element, "BidiLevel");
    const char* styleSimulations = XMLNode::GetAttribute(element, "StyleSimulations");
    const int sideways = std::strcmp(sidewaysText ? sidewaysText : "", "true") == 0 ? 1 : 0;
    const int bidiLevel = bidiLevelText ? XPSReadInt(bidiLevelText) : 0;
    const FontName name = GlyphsFontName(baseURI, fontUri, styleSimulations);
    try {
        if (state->fontCache && *state->fontCache)
            font.reset(FindCachedFont(*state->fontCache, name.key.c_str(), name.faceIndex));
        if (!font)
            font.reset(LoadFont(state, name.part, name.faceIndex, name.key.c_str(), styleSimulations));
        // The run depends on neither the clip nor the matrix: built first, so that a refused run draws nothing.
        return BuildGlyphRun(state, font.get(), sideways, bidiLevel, indices, fontSize, XPSAttributeDouble(originXText),
            XPSAttributeDouble(originYText), unicode);
    } catch (const XError& e) {
        if (e.code == XErrorCodes::kFontCannotOpen)
            g_FontsRefused.fetch_add(1, std::memory_order_relaxed);
    } catch (const std::bad_alloc&) {}
    return nullptr;
}

} // namespace

void RenderGlyphs(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    const char* baseURI, XMatrix ctm)
{
    XPSElementFrame frame(state, element, "Glyphs", baseURI);
    frame.Resolve(dictionary);
    XRef<XFont> font;
    std::unique_ptr<XText> run = ReadGlyphRun(state, element, baseURI, font);
    if (!run)
        return;

    frame.ApplyRenderTransform(&ctm);
    // Under a matrix no device can use, the element draws nothing but still records its link and name.
    const bool usable = XPSUsableMatrix(ctm);
    if (usable)
        frame.PushClip(ctm);
    // The run's box is measured only for what uses it (a link, a named destination, a mask, a brush), each
    // glyph's box being a font lookup.
    const char* fillOpacity = XPSElementFrame::TakeSolidColour(frame.fill);
    XRect bounds{0, 0, 0, 0};
    if (frame.MarksLink(true) || (usable && (frame.opacityMask.element || frame.fill.element))) {
        run->GetBounds(&bounds, &ctm);
        bounds = FiniteBounds(bounds);
    }
    frame.MarkLink(bounds, true);
    if (!usable)
        return;

    XDrawingContext* context = frame.context;
    frame.PushOpacity(ctm, bounds, 0);
    if (frame.fill.text) {
        XPSParsedColorSpace space;
        frame.SetColour(frame.fill, fillOpacity, space);
        context->FillText(run.get(), &ctm, state->currentColorSpace, state->currentColor, state->currentAlpha);
    }
    if (frame.fill.element) {
        context->ClipText(run.get(), &ctm, 0);
        DrawBrush(state, frame.scope(), ctm, bounds, frame.fill.baseURI, frame.fill.element, 0);
        context->PopClip();
    }
    frame.PopOpacity();
}

void RenderGlyphsRaster(XPSRasterRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
    const char* baseURI, XMatrix ctm)
{
    RenderGlyphs(state, dictionary, element, baseURI, ctm);
}
