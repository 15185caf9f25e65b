// Glyph rendering, stroking, outlines and boxes of XFont, and the glyph cache.
#include "XGlyphCache.h"

#include "XError.h"
#include "XFont.h"
#include "XFontLock.h"
#include "XHashMap.h"
#include "XLimits.h"
#include "XLockTable.h"
#include "XPaint.h"
#include "XPath.h"
#include "XPixelMap.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

namespace {

// Italic slant: x' = x + k·y in glyph space (y up), so the glyph leans right and its baseline stays put.
constexpr float kItalicSlant = 0.3f; // coverage and boxes
constexpr float kItalicSlantTan20 = 0.363970011472702f; // stroking and outlines
constexpr float kBoldCoverage = 0.04f;
constexpr float kBoldOutline = 0.02f;

// Load flags: FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING, and FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING;
constexpr FT_Int32 kLoadFlagsMono = FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP;
static_assert(kLoadFlags == 10 && kLoadFlagsMono == 131080);

// One em = 1024 px: 1024 points in 26.6 at 72 dpi.
constexpr FT_F26Dot6 kCharSize = 65536;

// Matrix entries from page markup beyond this (or not finite) never reach FreeType or an integer conversion.
constexpr double kMaxEntry = 16777216.0; // 2^24

bool Usable(const XMatrix& m)
{
    const double v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (double x : v)
        if (!(std::fabs(x) <= kMaxEntry))
            return false;
    return true;
}

double Determinant(const XMatrix& m)
{
    return m.a * m.d - m.b * m.c;
}

void Slant(XMatrix* m, float k)
{
    const XMatrix shear{1, 0, double(k), 1, 0, 0};
    XMatrix::Concat(m, &shear, m);
}

// FreeType transform of the Data model: {xx, xy, yx, yy} = {a, c, b, d} × 64, delta (e, f) × 64.
bool SetTransform(FT_Face face, const XMatrix& m, bool withDelta)
{
    if (FT_Set_Char_Size(face, kCharSize, kCharSize, 72, 72) != 0)
        return false;
    FT_Matrix fm;
    fm.xx = FT_Fixed(m.a * 64);
    fm.xy = FT_Fixed(m.c * 64);
    fm.yx = FT_Fixed(m.b * 64);
    fm.yy = FT_Fixed(m.d * 64);
    FT_Vector delta{FT_Pos(m.e * 64), FT_Pos(m.f * 64)};
    FT_Set_Transform(face, &fm, withDelta ? &delta : nullptr);
    return true;
}

bool LoadOutline(FT_Face face, int32_t glyph, FT_Int32 flags)
{
    if (FT_Load_Glyph(face, FT_UInt(glyph), flags) != 0)
        return false;
    return face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
}

void Embolden(FT_Outline* outline, const XMatrix& m, float factor)
{
    const double w = std::sqrt(std::fabs(Determinant(m))) * double(factor);
    FT_Outline_Embolden(outline, FT_Pos(64 * w));
    FT_Outline_Translate(outline, FT_Pos(-32 * w), FT_Pos(-32 * w));
}

// Whether a bitmap of this 26.6 control box stays within kMaxGlyphBitmapSide pixels each way; decided before
// FreeType allocates it.
bool FitsBitmap(const FT_BBox& box)
{
    const int64_t x0 = int64_t(box.xMin) >> 6, x1 = (int64_t(box.xMax) + 63) >> 6;
    const int64_t y0 = int64_t(box.yMin) >> 6, y1 = (int64_t(box.yMax) + 63) >> 6;
    return x1 - x0 <= XLimits::kMaxGlyphBitmapSide && y1 - y0 <= XLimits::kMaxGlyphBitmapSide;
}

bool FitsBitmap(const FT_Outline* outline)
{
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    return FitsBitmap(box);
}

// The plain bitmap view XPixelMap::FromGlyphBitmap takes; null for pixel modes other than mono and 8-bit gray.
XPixelMap* MapFromBitmap(int32_t left, int32_t top, const FT_Bitmap& bitmap)
{
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return nullptr;
    if (bitmap.width > unsigned(XLimits::kMaxGlyphBitmapSide) || bitmap.rows > unsigned(XLimits::kMaxGlyphBitmapSide))
        return nullptr;
    XGlyphBitmapView view;
    view.width = int32_t(bitmap.width);
    view.rows = int32_t(bitmap.rows);
    view.pitch = bitmap.pitch;
    view.mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    view.bytes = bitmap.buffer;
    if (view.width == 0 || view.rows == 0) {
        // FreeType leaves the buffer null for an empty bitmap, which may still have rows (a zero-width glyph):
        // hand on an empty map at the same place, with no rows to copy.
        const int64_t bottom = int64_t(top) - view.rows;
        if (bottom < std::numeric_limits<int32_t>::min())
            return nullptr;
        view = XGlyphBitmapView{};
        top = int32_t(bottom);
    }
    return XPixelMap::FromGlyphBitmap(left, top, view);
}

uint8_t Fraction(double v)
{
    const int f = int((v - std::floor(v)) * 256);
    return uint8_t(f < 0 ? 0 : f > 255 ? 255 : f);
}

// FreeType stroker enums for our caps and joins. The Triangle cap has no FreeType kind; the round cap is the
// closest in extent.
FT_Stroker_LineCap StrokerCap(int32_t cap)
{
    switch (cap) {
    case 0: return FT_STROKER_LINECAP_BUTT;
    case 2: return FT_STROKER_LINECAP_SQUARE;
    default: // 1 Round, 3 Triangle
        return FT_STROKER_LINECAP_ROUND;
    }
}

FT_Stroker_LineJoin StrokerJoin(int32_t join)
{
    switch (join) {
    case 0: return FT_STROKER_LINEJOIN_MITER_VARIABLE;
    case 1: return FT_STROKER_LINEJOIN_ROUND;
    case 2: return FT_STROKER_LINEJOIN_BEVEL;
    default: return FT_STROKER_LINEJOIN_MITER_FIXED;
    }
}

struct StrokerDone {
    void operator()(FT_Stroker s) const { FT_Stroker_Done(s); }
};
struct GlyphDone {
    void operator()(FT_Glyph g) const { FT_Done_Glyph(g); }
};
using StrokerPtr = std::unique_ptr<FT_StrokerRec_, StrokerDone>;
using GlyphPtr = std::unique_ptr<FT_GlyphRec_, GlyphDone>;

// Outline decomposition into an XPath: 26.6 points divided by 64 in single precision, then moved by (e, f).
struct OutlineSink {
    XPath* path;
    double e, f;
    bool failed = false;

    XPoint Point(const FT_Vector* v) const
    {
        return XPoint(double(float(v->x) / 64.0f) + e, double(float(v->y) / 64.0f) + f);
    }
};

template <typename Step>
int Guarded(void* user, Step step)
{
    OutlineSink* sink = static_cast<OutlineSink*>(user);
    try {
        step(*sink);
        return 0;
    } catch (const XError&) {
    } catch (const std::bad_alloc&) {}
    sink->failed = true;
    return 1;
}

int MoveToCallback(const FT_Vector* to, void* user)
{
    return Guarded(user, [to](OutlineSink& s) {
        const XPoint p = s.Point(to);
        s.path->MoveTo(p.x, p.y);
    });
}

int LineToCallback(const FT_Vector* to, void* user)
{
    return Guarded(user, [to](OutlineSink& s) {
        const XPoint p = s.Point(to);
        s.path->LineTo(p.x, p.y);
    });
}

int ConicToCallback(const FT_Vector* control, const FT_Vector* to, void* user)
{
    return Guarded(user, [control, to](OutlineSink& s) {
        const XPoint p0 = s.path->GetCurrentPoint();
        const XPoint q = s.Point(control);
        const XPoint end = s.Point(to);
        s.path->CurveTo(
            (p0.x + 2 * q.x) / 3, (p0.y + 2 * q.y) / 3, (2 * q.x + end.x) / 3, (2 * q.y + end.y) / 3, end.x, end.y);
    });
}

int CubicToCallback(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
{
    return Guarded(user, [control1, control2, to](OutlineSink& s) {
        const XPoint c1 = s.Point(control1), c2 = s.Point(control2), end = s.Point(to);
        s.path->CurveTo(c1.x, c1.y, c2.x, c2.y, end.x, end.y);
    });
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Glyph cache
// ---------------------------------------------------------------------------------------------------------------

XGlyphCache* XGlyphCache::Create(XLockTable* table, int32_t mode)
{
    std::unique_ptr<XHashMap> hash(new XHashMap);
    hash->Init(kBuckets, kKeyLength, table, mode);
    XGlyphCache* cache = new XGlyphCache;
    cache->map = hash.release();
    cache->lockTable = table;
    cache->lockMode = mode;
    return cache;
}

XGlyphCache::~XGlyphCache()
{
    delete map;
}

uint32_t XGlyphCache::FrontSlot(const uint8_t* key)
{
    uint64_t w[3];
    std::memcpy(w, key, sizeof w);
    const uint64_t h = w[0] * 0x9E3779B97F4A7C15ull ^ w[1] * 0xC2B2AE3D27D4EB4Full ^ w[2] * 0x165667B19E3779F9ull;
    return uint32_t((h ^ (h >> 29)) * 0x94D049BB133111EBull >> 57) % kFrontSlots;
}

XPixelMap* XGlyphCache::Lookup(const uint8_t* key)
{
    FrontEntry& slot = front[FrontSlot(key)];
    if (slot.pixelMap && std::memcmp(slot.key, key, kKeyLength) == 0)
        return slot.pixelMap;
    XPixelMap* found = static_cast<XPixelMap*>(map->Lookup(key));
    if (found) {
        std::memcpy(slot.key, key, kKeyLength);
        slot.pixelMap = found;
    }
    return found;
}

XPixelMap* XGlyphCache::Insert(const uint8_t* key, XPixelMap* pixelMap)
{
    XPixelMap* existing = static_cast<XPixelMap*>(map->Insert(key, pixelMap));
    if (!existing) {
        FrontEntry& slot = front[FrontSlot(key)];
        std::memcpy(slot.key, key, kKeyLength);
        slot.pixelMap = pixelMap;
    }
    return existing;
}

void XGlyphCache::DropAll()
{
    for (int32_t i = 0; i < map->size; ++i)
        if (XPixelMap* stored = static_cast<XPixelMap*>(map->GetValue(i)))
            stored->Release();
    map->Clear();
    for (FrontEntry& slot : front)
        slot.pixelMap = nullptr;
    total = 0;
}

void XGlyphCache::Destroy(XGlyphCache* cache)
{
    if (!cache)
        return;
    cache->DropAll();
    delete cache;
}

void XGlyphCache::Release()
{
    if (--refs == 0)
        Destroy(this);
}

bool XGlyphCache::MakeKey(uint8_t* key, const XMatrix* trm, int32_t glyph, int32_t scale)
{
    std::memset(key, 0, kKeyLength);
    if (glyph < 0 || glyph > 0xFFFF || !std::isfinite(trm->e) || !std::isfinite(trm->f))
        return false;
    const double entries[4] = {trm->a, trm->b, trm->c, trm->d};
    int32_t fixed[4];
    for (int i = 0; i < 4; ++i) {
        const double v = entries[i] * 65536;
        if (!(std::fabs(v) < 2147483648.0))
            return false;
        fixed[i] = int32_t(v);
    }
    std::memcpy(key, fixed, sizeof fixed);
    const uint16_t id = uint16_t(glyph);
    std::memcpy(key + 16, &id, 2);
    key[18] = Fraction(trm->e);
    key[19] = Fraction(trm->f);
    std::memcpy(key + 20, &scale, 4);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Glyph operations of XFont
// ---------------------------------------------------------------------------------------------------------------

void XFont::GlyphMatrix(XMatrix* result, int32_t, const XMatrix* trm) const
{
    // The width table would stretch glyphs here; nothing in this system fills it.
    *result = *trm;
}

XPixelMap* XFont::RenderGlyph(int32_t glyph, const XMatrix* trm)
{
    if (!face || glyph < 0 || !Usable(*trm))
        return nullptr;
    XMatrix m;
    GlyphMatrix(&m, glyph, trm);
    if (italic)
        Slant(&m, kItalicSlant);
    const bool antiAlias = GetAntiAliasContext()->bits != 0;

    FontLock guard(lockTable, XLockTable::kLibrarySlot);
    FT_Int32 flags;
    if (antiAlias) {
        if (!SetTransform(face, m, true))
            return nullptr;
        flags = hinting ? FT_Int32(FT_LOAD_NO_BITMAP) : kLoadFlags;
    } else {
        // Monochrome: the scale goes into the character size, the transform keeps only the shape; the glyph is
        // rendered at the origin (no sub-pixel offset).
        const double s = std::sqrt(std::fabs(Determinant(m)));
        if (!(s >= 0x1p-23))
            return nullptr;
        const double fixed[4] = {m.a * 65536 / s, m.c * 65536 / s, m.b * 65536 / s, m.d * 65536 / s};
        for (double v : fixed)
            if (!(std::fabs(v) < 2147483648.0))
                return nullptr;
        if (FT_Set_Char_Size(face, FT_F26Dot6(s * 64), FT_F26Dot6(s * 64), 72, 72) != 0)
            return nullptr;
        FT_Matrix fm{FT_Fixed(fixed[0]), FT_Fixed(fixed[1]), FT_Fixed(fixed[2]), FT_Fixed(fixed[3])};
        FT_Set_Transform(face, &fm, nullptr);
        flags = kLoadFlagsMono;
    }
    if (!LoadOutline(face, glyph, flags) && !LoadOutline(face, glyph, kLoadFlags))
        return nullptr;
    FT_GlyphSlot slot = face->glyph;
    if (bold)
        Embolden(&slot->outline, m, kBoldCoverage);
    if (!FitsBitmap(&slot->outline))
        return nullptr;
    if (FT_Render_Glyph(slot, antiAlias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
        return nullptr;
    // Copied while the slot is still ours: the next glyph load reuses its bitmap.
    return MapFromBitmap(slot->bitmap_left, slot->bitmap_top, slot->bitmap);
}

XPixelMap* XFont::RenderGlyphCached(int32_t glyph, XMatrix* trm)
{
    if (!Usable(*trm))
        return nullptr;
    const double size = std::sqrt(std::fabs(Determinant(*trm)));
    if (!(size <= XGlyphCache::kMaxCachedSize))
        return nullptr; // callers draw such glyphs as outlines
    uint8_t key[XGlyphCache::kKeyLength];
    // A glyph whose matrix or id does not fit the key is rendered but never cached.
    const bool keyed = XGlyphCache::MakeKey(key, trm, glyph, GetAntiAliasContext()->scale);

    FontLock guard(lockTable, XLockTable::kGlyphCacheSlot);
    if (!glyphCache)
        glyphCache = XGlyphCache::Create(lockTable, XGlyphCache::kLockMode);
    if (keyed) {
        if (XPixelMap* hit = glyphCache->Lookup(key)) {
            hit->Keep();
            return hit;
        }
    }
    // Render at the key's sub-pixel position, so that the map matches every later hit.
    trm->e = std::floor(trm->e) + Fraction(trm->e) / 256.0;
    trm->f = std::floor(trm->f) + Fraction(trm->f) / 256.0;
    if (!face)
        return nullptr;
    XMatrix copy = *trm;
    XPixelMap* map = RenderGlyph(glyph, &copy);
    if (!map || !keyed || map->m_Width > XGlyphCache::kMaxCachedSide || map->m_Height > XGlyphCache::kMaxCachedSide)
        return map;
    const int64_t area = int64_t(map->m_Width) * map->m_Height;
    if (area + glyphCache->total > XGlyphCache::kBudget)
        glyphCache->DropAll();
    XPixelMap* existing;
    try {
        existing = glyphCache->Insert(key, map);
    } catch (const XError&) {
        return map; // the table could not grow: hand the map out uncached
    }
    if (existing) {
        map->Release();
        existing->Keep();
        return existing;
    }
    map->Keep(); // the cache's reference
    glyphCache->total += int32_t(area);
    return map;
}

XPixelMap* XFont::RenderStrokedGlyph(int32_t glyph, const XMatrix* trm, const XMatrix* ctm, const XStrokeState* stroke)
{
    if (!face || !library || !stroke || glyph < 0 || !Usable(*trm) || !Usable(*ctm))
        return nullptr;
    XMatrix m;
    GlyphMatrix(&m, glyph, trm);
    if (italic)
        Slant(&m, kItalicSlantTan20);
    // Radius in 26.6 device units and the miter limit in 16.16; values that do not fit are left to the
    // caller, which strokes the outline instead.
    const double radius = std::sqrt(std::fabs(Determinant(*ctm))) * stroke->lineWidth * 64 * 0.5;
    const double miter = stroke->miterLimit * 65536;
    if (!(radius >= 0 && radius <= double(std::numeric_limits<int32_t>::max())) ||
        !(std::fabs(miter) <= double(std::numeric_limits<int32_t>::max())))
        return nullptr;
    const bool antiAlias = GetAntiAliasContext()->bits != 0;

    FontLock guard(lockTable, XLockTable::kLibrarySlot);
    if (!SetTransform(face, m, true) || !LoadOutline(face, glyph, kLoadFlags))
        return nullptr;
    FT_Stroker rawStroker = nullptr;
    if (FT_Stroker_New(library->ftLibrary, &rawStroker) != 0)
        return nullptr;
    StrokerPtr stroker(rawStroker);
    FT_Stroker_Set(rawStroker, FT_Fixed(int32_t(radius)), StrokerCap(stroke->startCap), StrokerJoin(stroke->lineJoin),
        FT_Fixed(int32_t(miter)));
    FT_Glyph rawGlyph = nullptr;
    if (FT_Get_Glyph(face->glyph, &rawGlyph) != 0)
        return nullptr;
    GlyphPtr owned(rawGlyph);
    // With destroy set, the source glyph is freed only on success.
    if (FT_Glyph_Stroke(&rawGlyph, rawStroker, 1) != 0)
        return nullptr;
    (void)owned.release();
    owned.reset(rawGlyph);
    stroker.reset();
    FT_BBox box;
    FT_Glyph_Get_CBox(rawGlyph, FT_GLYPH_BBOX_UNSCALED, &box);
    if (!FitsBitmap(box))
        return nullptr;
    if (FT_Glyph_To_Bitmap(&rawGlyph, antiAlias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO, nullptr, 1) != 0)
        return nullptr;
    (void)owned.release();
    owned.reset(rawGlyph);
    const FT_BitmapGlyph bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(rawGlyph);
    return MapFromBitmap(bitmapGlyph->left, bitmapGlyph->top, bitmapGlyph->bitmap);
}

XPixelMap* XFont::StrokedGlyph(int32_t glyph, const XMatrix* trm, const XMatrix* ctm, const XStrokeState* stroke)
{
    if (stroke && stroke->dashCount > 0)
        return nullptr;
    if (face)
        return RenderStrokedGlyph(glyph, trm, ctm, stroke);
    XMatrix copy = *trm;
    return RenderGlyphCached(glyph, &copy);
}

std::unique_ptr<XPath> XFont::GlyphOutline(int32_t glyph, const XMatrix* trm)
{
    if (!face || glyph < 0 || !Usable(*trm))
        return nullptr;
    XMatrix m;
    GlyphMatrix(&m, glyph, trm);
    if (italic)
        Slant(&m, kItalicSlantTan20);

    FontLock guard(lockTable, XLockTable::kLibrarySlot);
    // The translation is added while decomposing.
    if (!SetTransform(face, m, false) || !LoadOutline(face, glyph, kLoadFlags))
        return nullptr;
    FT_Outline* outline = &face->glyph->outline;
    if (bold)
        Embolden(outline, m, kBoldOutline);
    try {
        auto path = std::make_unique<XPath>();
        path->MoveTo(m.e, m.f);
        OutlineSink sink{path.get(), m.e, m.f};
        const FT_Outline_Funcs funcs{MoveToCallback, LineToCallback, ConicToCallback, CubicToCallback, 0, 0};
        if (FT_Outline_Decompose(outline, &funcs, &sink) != 0 || sink.failed)
            return nullptr;
        path->ClosePath();
        return path;
    } catch (const XError&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void XFont::GlyphBox(XRect* result, int32_t glyph, const XMatrix* trm)
{
    FontLock guard(lockTable, XLockTable::kFaceSlot);
    GlyphBoxLocked(result, glyph, trm);
}

void XFont::GlyphBoxLocked(XRect* result, int32_t glyph, const XMatrix* trm)
{
    const double e = trm->e, f = trm->f;
    const XRect degenerate = (std::isfinite(e) && std::isfinite(f)) ? XRect{e, f, e, f} : XRect{0, 0, 0, 0};
    *result = degenerate;
    if (!face || glyph < 0 || !Usable(*trm))
        return;
    XMatrix m;
    GlyphMatrix(&m, glyph, trm);
    if (italic)
        Slant(&m, kItalicSlant);
    if (!SetTransform(face, m, true) || !LoadOutline(face, glyph, kLoadFlags))
        return;
    FT_Outline* outline = &face->glyph->outline;
    if (bold)
        Embolden(outline, m, kBoldOutline);
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    if (box.xMin == 0 && box.yMin == 0 && box.xMax == 0 && box.yMax == 0)
        return; // an empty glyph such as a space: its origin
    *result = XRect{double(float(box.xMin) / 64.0f), double(float(box.yMin) / 64.0f), double(float(box.xMax) / 64.0f),
        double(float(box.yMax) / 64.0f)};
}

void XFont::GlyphBounds(XRect* result, int32_t glyph, const XMatrix* m)
{
    if (!glyphBoxes || IsGlyphOutOfRange(glyph)) {
        XRect::Transform(result, m, &bbox);
        return;
    }
    FontLock guard(lockTable, XLockTable::kFaceSlot);
    GlyphBoundsLocked(result, glyph, m);
}

void XFont::GlyphBoundsLocked(XRect* result, int32_t glyph, const XMatrix* m)
{
    if (!glyphBoxes || IsGlyphOutOfRange(glyph)) {
        XRect::Transform(result, m, &bbox);
        return;
    }
    XRect& entry = glyphBoxes[glyph];
    if (entry.IsInfinite()) {
        // Computed once, in em units.
        entry = XRect{0, 0, 0, 0};
        if (face) {
            const XMatrix identity = XMatrix::Identity();
            GlyphBoxLocked(&entry, glyph, &identity);
        }
    }
    XRect::Transform(result, m, &entry);
}
