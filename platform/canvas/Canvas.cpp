/*
 * Implements the cairo-backed canvas. Wrap builds an image surface and a context over the caller's
 * pixels, with y flipped so that it points up. Every drawing call checks its numbers before cairo
 * sees them and answers false instead of drawing. The canvas keeps its own image alpha on a stack
 * that moves in step with cairo's save and restore. Text is laid out by hand from FreeType
 * advances into cairo glyphs; its optional shadow is drawn into a separate A8 plane, blurred by
 * BlurAlphaPlane and masked onto the canvas before the text itself.
 */
#include "canvas/Canvas.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

// Coordinates beyond this never reach cairo (its fixed-point range is about +-2^23).
constexpr double kMaxCoordinate = 1 << 22;

// True only for finite values within plus or minus 2^22 (4194304), so every coordinate passed on
// stays inside cairo's fixed-point range with room to spare.
bool Finite(double v)
{
    return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate;
}

cairo_t* Cr(void* context)
{
    return static_cast<cairo_t*>(context);
}

bool ValidImage(const CanvasImage& image)
{
    if (!image.pixels || image.width < 1 || image.height < 1 || image.width > kCairoMaxSide ||
        image.height > kCairoMaxSide)
        return false;
    const cairo_format_t format = image.format == CanvasPixelFormat::A8 ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32;
    // The smallest stride cairo accepts for this width, e.g. 8 for an A8 row of 5 pixels and 20
    // for a BGRA row of 5; a larger stride must still be a multiple of 4.
    const int minimum = cairo_format_stride_for_width(format, image.width);
    return minimum > 0 && image.stride >= minimum && image.stride % 4 == 0;
}

// User data that hands the caller's face back when cairo lets go of the font face.
const cairo_user_data_key_t kOwnerKey{};

// Kept on the heap so it can ride along as cairo user data, pairing the caller's owner with its
// release callback.
struct FaceOwner {
    void* owner;
    void (*release)(void*);
};

// Runs when cairo drops the font face's user data, and directly on early failures in DrawText; it
// calls the callback, if any, and frees the holder.
void ReleaseOwner(void* data)
{
    auto* holder = static_cast<FaceOwner*>(data);
    if (holder->release)
        holder->release(holder->owner);
    delete holder;
}

// One box pass of radius r over `count` samples at `step` apart, edges clamped; `line` is scratch.
void BoxPass(uint8_t* data, int count, int step, int r, std::vector<int>& line)
{
    // The samples are copied first because the results overwrite data in place while the window
    // still needs the old values. Traced for r = 1 over 0, 30, 60: the first sum counts the
    // clamped left edge twice (0 + 0 + 30 = 30) and writes (30 + 1) / 3 = 10, then the sums 90 and
    // 150 write 30 and 50.
    line.resize(count);
    for (int i = 0; i < count; ++i)
        line[i] = data[static_cast<size_t>(i) * step];
    const int width = 2 * r + 1;
    long sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += line[std::clamp(i, 0, count - 1)];
    for (int i = 0; i < count; ++i) {
        data[static_cast<size_t>(i) * step] = static_cast<uint8_t>((sum + width / 2) / width);
        // Slides the window: the sample entering at i + r + 1 is added and the one leaving at i -
        // r is dropped, both clamped to the ends.
        sum += line[std::min(i + r + 1, count - 1)] - line[std::max(i - r, 0)];
    }
}

} // namespace

bool BlurAlphaPlane(uint8_t* pixels, int width, int height, int stride, double sigma)
{
    if (!pixels || width < 1 || height < 1 || stride < width || !std::isfinite(sigma) || sigma < 0)
        return false;
    // Below half a pixel the blur would not show, so the plane is left as it is.
    if (sigma < 0.5)
        return true;
    // Three boxes of width w approximate a Gaussian of variance 3 (w^2 - 1) / 12.
    const double w = std::sqrt(4 * sigma * sigma + 1);
    // A box width w = sqrt(4 sigma^2 + 1) makes 3 (w^2 - 1) / 12 equal sigma^2. The radius rounds
    // (w - 1) / 2 and is capped by the plane's larger side: sigma 2 gives w of about 4.12 and
    // radius 2, so boxes 5 wide.
    const int radius = static_cast<int>(std::min(std::floor((w - 1) / 2 + 0.5), double(std::max(width, height))));
    if (radius < 1)
        return true;
    std::vector<int> line;
    // Each pass runs along every row and then down every column; three passes of the same box give
    // the near-Gaussian profile.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y)
            BoxPass(pixels + static_cast<size_t>(y) * stride, width, 1, radius, line);
        for (int x = 0; x < width; ++x)
            BoxPass(pixels + x, height, stride, radius, line);
    }
    return true;
}

std::unique_ptr<Canvas> Canvas::Wrap(uint8_t* pixels, CanvasPixelFormat format, int width, int height, int stride)
{
    // The same checks as for a source image: pixels present, sides 1..kCairoMaxSide, and a stride
    // at least cairo's minimum and a multiple of 4.
    const CanvasImage check{pixels, format, width, height, stride};
    if (!ValidImage(check))
        return nullptr;
    const cairo_format_t cairoFormat = format == CanvasPixelFormat::A8 ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels, cairoFormat, width, height, stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // y up: the bitmap context's user space.
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    // Allocated without throwing; on failure both cairo objects are destroyed here, since no
    // canvas exists yet to own them.
    std::unique_ptr<Canvas> canvas(new (std::nothrow) Canvas);
    if (!canvas) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    canvas->m_Surface = surface;
    canvas->m_Context = cr;
    canvas->m_Width = width;
    canvas->m_Height = height;
    return canvas;
}

Canvas::~Canvas()
{
    if (m_Context) {
        // Flushing before the context and surface go leaves every drawing in the caller's pixels.
        cairo_surface_flush(static_cast<cairo_surface_t*>(m_Surface));
        cairo_destroy(Cr(m_Context));
    }
    if (m_Surface)
        cairo_surface_destroy(static_cast<cairo_surface_t*>(m_Surface));
}

bool Canvas::Ok() const
{
    return cairo_status(Cr(m_Context)) == CAIRO_STATUS_SUCCESS;
}

void Canvas::Save()
{
    cairo_save(Cr(m_Context));
    // m_SavedAlpha grows and shrinks with cairo's save stack, so Restore also brings back the
    // image alpha of the matching Save.
    m_SavedAlpha.push_back(m_Alpha);
}

void Canvas::Restore()
{
    // An unmatched Restore is ignored rather than passed to cairo, where a restore without a save
    // puts the context into an error state.
    if (m_SavedAlpha.empty())
        return;
    cairo_restore(Cr(m_Context));
    m_Alpha = m_SavedAlpha.back();
    m_SavedAlpha.pop_back();
}

bool Canvas::Concat(const CanvasMatrix& m)
{
    for (double v : {m.a, m.b, m.c, m.d, m.tx, m.ty})
        if (!Finite(v))
            return false;
    const double det = m.a * m.d - m.b * m.c;
    // A determinant below 1e-12 in magnitude counts as singular; such a matrix would collapse user
    // space, and cairo could not invert it.
    if (!std::isfinite(det) || std::fabs(det) < 1e-12)
        return false;
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, m.a, m.b, m.c, m.d, m.tx, m.ty);
    cairo_transform(Cr(m_Context), &matrix);
    return true;
}

void Canvas::SetAlpha(double alpha)
{
    // NaN means fully opaque; any other value is clamped, so 1.5 becomes 1 and -0.2 becomes 0.
    m_Alpha = std::isnan(alpha) ? 1 : std::clamp(alpha, 0.0, 1.0);
}

bool Canvas::DrawImage(const CanvasImage& image, double x, double y, double width, double height)
{
    if (!ValidImage(image) || !Finite(x) || !Finite(y) || !Finite(width) || !Finite(height) || width <= 0 ||
        height <= 0)
        return false;
    const cairo_format_t format = image.format == CanvasPixelFormat::A8 ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32;
    // cairo only reads the pixels of a source surface.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<uint8_t*>(image.pixels), format, image.width, image.height, image.stride);
    if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(source);
        return false;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
    // The pattern holds its own reference to the source surface, so the local one is dropped at
    // once.
    cairo_surface_destroy(source);
    // User space to image space: x grows with the column, y falls with the row (first row at the top).
    cairo_matrix_t matrix;
    // The pattern matrix maps user space to image pixels: u = (px - x) W / w and v = (y + h - py)
    // H / h. For a 200 x 100 image in the rectangle at (10, 20) of 100 x 50, the top-left corner
    // (10, 70) maps to pixel (0, 0), and (110, 20) maps to (200, 100).
    cairo_matrix_init(&matrix, image.width / width, 0, 0, -image.height / height, -x * image.width / width,
        (y + height) * image.height / height);
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_t* cr = Cr(m_Context);
    // The clip to the rectangle is undone by the restore below, so it does not reach later
    // drawing; with PAD extend, the edge pixels fill the rectangle right up to its border.
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    cairo_set_source(cr, pattern);
    // Full opacity takes a plain paint; anything less is painted with the canvas alpha.
    if (m_Alpha >= 1)
        cairo_paint(cr);
    else
        cairo_paint_with_alpha(cr, m_Alpha);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
    return Ok();
}

namespace {

// The glyphs of a text run, positioned along the baseline from (0, 0) in glyph units of `size`.
std::vector<cairo_glyph_t> LayOut(const CanvasText& text, FT_Face face)
{
    std::vector<cairo_glyph_t> glyphs;
    // A face with no units per em leaves em at 0, which gives every glyph the fallback advance of
    // half the size.
    const double em = face->units_per_EM > 0 ? face->units_per_EM : 0;
    double pen = 0;
    for (size_t i = 0; i < text.count; ++i) {
        char32_t c = text.units[i];
        // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate is looked up as it stands.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.count && text.units[i + 1] >= 0xDC00 &&
            text.units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text.units[i + 1] - 0xDC00);
            ++i;
        }
        const FT_UInt index = FT_Get_Char_Index(face, c);
        glyphs.push_back(cairo_glyph_t{index, pen, 0});
        FT_Fixed advance = 0;
        double width = text.size * 0.5;
        // Unscaled advances are in font units and are scaled by size / em: an advance of 1024 in a
        // 2048-unit face at size 12 gives 6.
        if (em > 0 && FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &advance) == 0)
            width = advance * text.size / em;
        pen += width + text.characterSpacing;
        // The rest of a very long run lies far beyond any canvas.
        if (!(std::fabs(pen) < kMaxCoordinate / 2))
            break;
    }
    return glyphs;
}

} // namespace

bool Canvas::DrawText(const CanvasText& text)
{
    // The holder is made before any check so that release runs on every path: directly on an early
    // failure, or through cairo once the font face holds it as user data.
    auto* holder = new (std::nothrow) FaceOwner{text.owner, text.release};
    if (!holder) {
        if (text.release)
            text.release(text.owner);
        return false;
    }
    auto face = static_cast<FT_Face>(text.face);
    // fmod keeps the angle within plus or minus 360 and turns an infinite angle into NaN, which
    // the check below refuses.
    const double turn = std::fmod(text.rotationDegrees, 360.0);
    if (!face || !text.units || text.count == 0 || !Finite(text.size) || text.size <= 0 || !Finite(text.x) ||
        !Finite(text.y) || !std::isfinite(turn) || !Finite(text.characterSpacing) ||
        (text.mode != 0 && (!Finite(text.strokeWidth) || text.strokeWidth < 0))) {
        ReleaseOwner(holder);
        return false;
    }
    cairo_font_face_t* fontFace = cairo_ft_font_face_create_for_ft_face(face, 0);
    // Once set as user data, the holder belongs to the font face: when the face's last reference
    // goes, ReleaseOwner runs. From here on, a failure only destroys the face.
    if (cairo_font_face_status(fontFace) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(fontFace, &kOwnerKey, holder, ReleaseOwner) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(fontFace);
        ReleaseOwner(holder);
        return false;
    }
    std::vector<cairo_glyph_t> glyphs;
    try {
        glyphs = LayOut(text, face);
    } catch (const std::bad_alloc&) {
        // Destroying the font face here is what hands the caller's face back, through the user
        // data.
        cairo_font_face_destroy(fontFace);
        return false;
    }
    // Colour components treat NaN as 0 and clamp the rest to 0..1, while the text alpha treats NaN
    // as 1.
    const auto clampUnit = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    const double alpha = std::isnan(text.alpha) ? 1 : std::clamp(text.alpha, 0.0, 1.0);

    // The glyphs in place: font matrix with a negative y scale, so glyphs stand upright in y-up space.
    const auto placeGlyphs = [&](cairo_t* cr, double dx, double dy) {
        cairo_translate(cr, text.x + dx, text.y + dy);
        // The rotation follows the translation, so the run turns about its pen start.
        cairo_rotate(cr, turn * M_PI / 180);
        cairo_set_font_face(cr, fontFace);
        cairo_matrix_t fontMatrix;
        cairo_matrix_init(&fontMatrix, text.size, 0, 0, -text.size, 0, 0);
        cairo_set_font_matrix(cr, &fontMatrix);
    };
    const auto paintGlyphs = [&](cairo_t* cr) {
        // Mode 0 fills the glyphs; any other mode turns them into a path and strokes it with the
        // stroke width.
        if (text.mode == 0) {
            cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
        } else {
            cairo_glyph_path(cr, glyphs.data(), static_cast<int>(glyphs.size()));
            cairo_set_line_width(cr, text.strokeWidth);
            cairo_stroke(cr);
        }
    };

    cairo_t* cr = Cr(m_Context);
    const double blur = text.shadowBlur;
    // A shadow whose blur or offsets are unusable is skipped, and the text is still drawn.
    if (text.shadow && std::isfinite(blur) && Finite(text.shadowOffsetX) && Finite(text.shadowOffsetY)) {
        // The shadow: coverage over at most the canvas, blurred, painted in the shadow colour.
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, m_Width);
        std::vector<uint8_t> plane;
        try {
            // A zeroed plane the size of the canvas; if it cannot be allocated, the shadow is left
            // out without failing the call.
            plane.assign(static_cast<size_t>(stride) * m_Height, 0);
        } catch (const std::bad_alloc&) {
            plane.clear();
        }
        if (!plane.empty()) {
            cairo_surface_t* mask =
                cairo_image_surface_create_for_data(plane.data(), CAIRO_FORMAT_A8, m_Width, m_Height, stride);
            cairo_t* mcr = cairo_create(mask);
            cairo_matrix_t current;
            cairo_get_matrix(cr, &current);
            // The mask context takes the canvas's current matrix, so the glyphs land on the same
            // device pixels as the text, moved by the shadow offset in user space.
            cairo_set_matrix(mcr, &current);
            placeGlyphs(mcr, text.shadowOffsetX, text.shadowOffsetY);
            cairo_set_source_rgba(mcr, 0, 0, 0, 1);
            paintGlyphs(mcr);
            cairo_destroy(mcr);
            cairo_surface_flush(mask);
            // The blur is halved to give the Gaussian's sigma. The flush before and the mark_dirty
            // after the blur keep cairo in step with pixels changed behind its back.
            BlurAlphaPlane(plane.data(), m_Width, m_Height, stride, std::fabs(blur) / 2);
            cairo_surface_mark_dirty(mask);
            cairo_save(cr);
            // Identity matrix, because the mask is already in device pixels with its origin at 0,
            // 0.
            cairo_identity_matrix(cr);
            // The shadow colour's alpha is scaled by the text alpha, just as the text colour's is.
            cairo_set_source_rgba(cr, clampUnit(text.shadowColor.r), clampUnit(text.shadowColor.g),
                clampUnit(text.shadowColor.b), clampUnit(text.shadowColor.a) * alpha);
            cairo_mask_surface(cr, mask, 0, 0);
            cairo_restore(cr);
            cairo_surface_destroy(mask);
        }
    }

    cairo_save(cr);
    placeGlyphs(cr, 0, 0);
    cairo_set_source_rgba(
        cr, clampUnit(text.color.r), clampUnit(text.color.g), clampUnit(text.color.b), clampUnit(text.color.a) * alpha);
    paintGlyphs(cr);
    cairo_restore(cr);
    // Drops this call's reference; the caller's release runs only when cairo lets go of the face
    // altogether.
    cairo_font_face_destroy(fontFace);
    return Ok();
}

void Canvas::Flush()
{
    // Writes cairo's pending drawing into the pixels, as the destructor does before tearing down.
    cairo_surface_flush(static_cast<cairo_surface_t*>(m_Surface));
}
