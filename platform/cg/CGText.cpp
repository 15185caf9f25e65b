// The layer's text and fonts: FreeType faces under cairo font faces, the text state, and glyph runs filled,
// stroked or made the clip.
#include "cg/CGContext.h"

#include "cg/CGInternal.h"

#include <cairo-ft.h>
#include <cairo.h>
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace cg {

namespace {

// Owns what a cairo face over a FreeType face needs kept alive: the face, a reference on its
// library, and the memory FreeType reads the face from.
struct FontHolder {
    FT_Face face = nullptr;
    FT_Library library = nullptr; // a reference of ours, or null
    std::vector<uint8_t> bytes; // the face's bytes
};

// Only its address matters: it identifies the holder among the cairo face's user data.
const cairo_user_data_key_t kFontHolderKey{};

// Runs when cairo drops the face's user data, or directly on failure; the face is done before the
// library reference is dropped, since the face belongs to that library.
void DestroyFontHolder(void* data)
{
    auto* holder = static_cast<FontHolder*>(data);
    if (holder->face)
        FT_Done_Face(holder->face);
    if (holder->library)
        FT_Done_Library(holder->library);
    delete holder;
}

// A font over the holder's face; the holder goes with the cairo face (or at once on failure).
CGFontRef MakeFont(FontHolder* holder)
{
    CairoFontFaceHandle face(cairo_ft_font_face_create_for_ft_face(holder->face, 0));
    // Once the holder is attached as user data, its teardown follows the cairo face's lifetime
    // rather than this function's.
    if (cairo_font_face_status(face.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(face.get(), &kFontHolderKey, holder, DestroyFontHolder) != CAIRO_STATUS_SUCCESS) {
        // In both failure cases the holder was never attached, so it is destroyed here by hand
        // after the handle lets go of the face.
        face.reset();
        DestroyFontHolder(holder);
        return nullptr;
    }
    auto* font = new (std::nothrow) CGFont;
    if (!font)
        return nullptr;
    font->face = std::move(face);
    // Kept on the font so each draw can check glyph ids against the face without asking FreeType.
    font->glyphCount = holder->face->num_glyphs;
    return font;
}

bool SameMatrix(const cairo_matrix_t& a, const cairo_matrix_t& b)
{
    return a.xx == b.xx && a.yx == b.yx && a.xy == b.xy && a.yy == b.yy && a.x0 == b.x0 && a.y0 == b.y0;
}

} // namespace

void CGFontRetain(CGFontRef font)
{
    if (font)
        font->Retain();
}

void CGFontRelease(CGFontRef font)
{
    if (font && font->Drop())
        delete font;
}

// The bytes are copied into the holder because FreeType reads a memory face in place for as long
// as the face lives. Null library or data, empty data, a negative face index and lengths above
// INT32_MAX are refused.
CGFontRef CGFontCreateWithDataProvider(FT_Library library, const uint8_t* data, size_t length, long faceIndex)
{
    if (!library || !data || length == 0 || faceIndex < 0 || length > static_cast<size_t>(INT32_MAX))
        return nullptr;
    auto* holder = new (std::nothrow) FontHolder;
    if (!holder)
        return nullptr;
    try {
        holder->bytes.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        delete holder;
        return nullptr;
    }
    if (FT_New_Memory_Face(library, holder->bytes.data(), static_cast<FT_Long>(length), faceIndex, &holder->face) !=
        0) {
        holder->face = nullptr;
        delete holder;
        return nullptr;
    }
    // The reference is taken only once the face exists, so none of the failure paths above has one
    // to drop.
    FT_Reference_Library(library);
    holder->library = library;
    return MakeFont(holder);
}

long CGFontGetGlyphCount(CGFontRef font)
{
    return font ? font->glyphCount : 0;
}

void CGContextSetFont(CGContextRef c, CGFontRef font)
{
    if (!Usable(c))
        return;
    if (!font)
        return c->Reject();
    // A counted reference goes into the current graphics state; a null font is refused and the
    // previous font stays.
    c->State().font = Ref<CGFont>(font);
}

void CGContextSetFontSize(CGContextRef c, CGFloat size)
{
    if (!Usable(c))
        return;
    if (!Finite(size))
        return c->Reject();
    c->State().fontSize = size;
}

void CGContextSetTextMatrix(CGContextRef c, CGAffineTransform t)
{
    if (!Usable(c))
        return;
    if (!FiniteTransform(t))
        return c->Reject();
    // The text matrix is kept on the context itself, unlike font, size and mode, which go into
    // State().
    c->textMatrix = t;
}

void CGContextSetTextDrawingMode(CGContextRef c, CGTextDrawingMode mode)
{
    if (!Usable(c))
        return;
    // Relies on the modes forming one contiguous range from kCGTextFill to kCGTextClip.
    if (mode < kCGTextFill || mode > kCGTextClip)
        return c->Reject();
    c->State().textMode = mode;
}

void CGContextSetGlyphEmLimit(CGContextRef c, CGFloat limit)
{
    if (!Usable(c))
        return;
    if (!Finite(limit) || limit <= 0)
        return c->Reject();
    // Capped at kCGMaxGlyphEm, so no caller can raise the limit past it.
    c->glyphEmLimit = std::min(limit, kCGMaxGlyphEm);
}

void CGContextShowGlyphsAtPositions(CGContextRef c, const CGGlyph* glyphs, const CGPoint* positions, size_t count)
{
    if (!Usable(c))
        return;
    GState& s = c->State();
    CGFont* font = s.font.get();
    if (!font || !glyphs || !positions) {
        c->Reject();
        return;
    }
    // An empty run or invisible mode draws nothing and is not refused, but a missing font or array
    // has already been.
    if (count == 0 || s.textMode == kCGTextInvisible)
        return;
    const double size = s.fontSize;
    const CGAffineTransform& t = c->textMatrix;
    // Glyph space is y-up; cairo's is y-down.
    cairo_matrix_t fontMatrix;
    // Example: size 12 with the identity text matrix gives (12, 0, 0, -12); the negated terms turn
    // glyphs upright in cairo's space.
    cairo_matrix_init(&fontMatrix, size * t.a, size * t.b, -size * t.c, -size * t.d, 0, 0);
    if (!UsableCairoMatrix(fontMatrix) || count > static_cast<size_t>(INT32_MAX)) {
        c->Reject();
        return;
    }
    cairo_t* cr = c->cr.get();
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    // A run cairo's fonts would refuse is refused here, before cairo makes a font of it.
    cairo_matrix_t device;
    cairo_matrix_multiply(&device, &fontMatrix, &ctm);
    // The em is the larger absolute row sum of font matrix times CTM: size 12 under a 2x CTM gives
    // 24, which must not exceed glyphEmLimit.
    const double em =
        std::max(std::fabs(device.xx) + std::fabs(device.xy), std::fabs(device.yx) + std::fabs(device.yy));
    if (!Finite(em) || em > c->glyphEmLimit) {
        c->Reject();
        return;
    }
    // The scaled font is cached on the context and rebuilt only when the face, font matrix or CTM
    // differs from the previous run's.
    if (!c->runFont || c->runFace != font->face.get() || !SameMatrix(c->runFontMatrix, fontMatrix) ||
        !SameMatrix(c->runMatrix, ctm)) {
        // The cache is cleared before building, so a failed creation leaves no font stored under
        // the old key.
        c->runFont.reset();
        c->runFace = nullptr;
        CairoScaledFontHandle scaled;
        {
            CairoFontOptionsHandle options(cairo_font_options_create());
            scaled.reset(cairo_scaled_font_create(font->face.get(), &fontMatrix, &ctm, options.get()));
        }
        if (cairo_scaled_font_status(scaled.get()) != CAIRO_STATUS_SUCCESS) {
            c->Reject();
            return;
        }
        c->runFont = std::move(scaled);
        c->runFace = font->face.get();
        c->runFontMatrix = fontMatrix;
        c->runMatrix = ctm;
    }
    cairo_scaled_font_t* scaled = c->runFont.get();
    std::vector<cairo_glyph_t>& run = c->runGlyphs;
    run.clear();
    try {
        run.reserve(count);
    } catch (const std::bad_alloc&) {
        // Without memory the run is dropped with no Reject.
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        // Glyphs outside the face and non-finite positions are left out: cairo would fail the context.
        if (glyphs[i] >= font->glyphCount || !Finite(positions[i].x) || !Finite(positions[i].y)) {
            // Each left-out glyph calls Reject, yet the rest of the run is still drawn.
            c->Reject();
            continue;
        }
        run.push_back(cairo_glyph_t{glyphs[i], positions[i].x, positions[i].y});
    }
    cairo_set_scaled_font(cr, scaled);
    const int n = static_cast<int>(run.size());
    const CGTextDrawingMode mode = s.textMode;
    const bool fill =
        mode == kCGTextFill || mode == kCGTextFillStroke || mode == kCGTextFillClip || mode == kCGTextFillStrokeClip;
    const bool stroke = mode == kCGTextStroke || mode == kCGTextFillStroke || mode == kCGTextStrokeClip ||
        mode == kCGTextFillStrokeClip;
    // Clip modes are those from kCGTextFillClip up to kCGTextClip, the end of the setter's range.
    const bool clip = mode >= kCGTextFillClip;
    // Drops any path the caller built, so glyph outlines never join it.
    cairo_new_path(cr);
    c->pathStroked = false;
    if (n > 0 && fill) {
        double alpha = 1;
        if (SetFillSource(c, &alpha))
            Paint(c, alpha, [&] { cairo_show_glyphs(cr, run.data(), n); });
    }
    if (n > 0 && stroke) {
        cairo_glyph_path(cr, run.data(), n);
        StrokeCurrentPath(c);
    }
    if (clip) {
        cairo_new_path(cr);
        if (n > 0)
            cairo_glyph_path(cr, run.data(), n);
        // Stroke-clip clips to the stroked outline of the glyphs; the other clip modes clip to the
        // outlines themselves. Both use the winding rule, and with every glyph left out the clip
        // is made from an empty path.
        if (mode == kCGTextStrokeClip) {
            CGContextReplacePathWithStrokedPath(c);
            ClipCurrentPath(c, CAIRO_FILL_RULE_WINDING);
        } else {
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_clip(cr);
        }
        // Emptied again so the glyph outlines are not left as the caller's current path.
        cairo_new_path(cr);
        c->pathStroked = false;
    }
}

} // namespace cg
