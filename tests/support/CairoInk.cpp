#include "CairoInk.h"

#include "XFont.h"
#include "XText.h"

#include <cairo-ft.h>
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

// A FreeType library of the witness's own, never shut down: cairo may keep font faces in its caches after
// the test has released its fonts and their library.
FT_Library WitnessLibrary()
{
    static FT_Library library = [] {
        FT_Library made = nullptr;
        if (FT_Init_FreeType(&made) != 0)
            throw std::runtime_error("CairoInk: FT_Init_FreeType failed");
        return made;
    }();
    return library;
}

// The face and the bytes it reads, freed when cairo lets go of its font face.
struct OwnedFace {
    std::vector<uint8_t> bytes;
    FT_Face face = nullptr;
};

cairo_user_data_key_t kFaceKey;

void DestroyOwnedFace(void* data)
{
    OwnedFace* owned = static_cast<OwnedFace*>(data);
    FT_Done_Face(owned->face);
    delete owned;
}

} // namespace

XRect CairoInkBox(const XText& run, const XMatrix& ctm, int width, int height)
{
    if (!run.font || !run.font->fontData || run.font->fontDataLength <= 0)
        throw std::runtime_error("CairoInk: the run's font has no bytes");
    auto* owned = new OwnedFace;
    owned->bytes.assign(run.font->fontData, run.font->fontData + run.font->fontDataLength);
    if (FT_New_Memory_Face(WitnessLibrary(), owned->bytes.data(), FT_Long(owned->bytes.size()), run.font->faceIndex,
            &owned->face) != 0) {
        delete owned;
        throw std::runtime_error("CairoInk: FreeType cannot open the run's font");
    }
    cairo_font_face_t* fontFace = cairo_ft_font_face_create_for_ft_face(owned->face, 0);
    if (cairo_font_face_set_user_data(fontFace, &kFaceKey, owned, DestroyOwnedFace) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(fontFace);
        DestroyOwnedFace(owned);
        throw std::runtime_error("CairoInk: cannot attach the face");
    }

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    const cairo_matrix_t user{ctm.a, ctm.b, ctm.c, ctm.d, ctm.e, ctm.f};
    cairo_set_matrix(cr, &user);
    cairo_set_font_face(cr, fontFace);
    const cairo_matrix_t font{run.fontMatrix.a, run.fontMatrix.b, run.fontMatrix.c, run.fontMatrix.d, 0, 0};
    cairo_set_font_matrix(cr, &font);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);

    std::vector<cairo_glyph_t> glyphs;
    for (int32_t i = 0; i < run.count; ++i)
        if (run.items[i].glyph >= 0)
            glyphs.push_back(
                cairo_glyph_t{static_cast<unsigned long>(run.items[i].glyph), run.items[i].x, run.items[i].y});
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_font_face_destroy(fontFace);
    cairo_surface_flush(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw std::runtime_error(std::string("CairoInk: cairo failed: ") + cairo_status_to_string(status));
    }

    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int x1 = width, y1 = height, x2 = -1, y2 = -1;
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < width; ++x) {
            if ((row[x] >> 24) != 0) {
                x1 = std::min(x1, x);
                y1 = std::min(y1, y);
                x2 = std::max(x2, x);
                y2 = std::max(y2, y);
            }
        }
    }
    cairo_surface_destroy(surface);
    if (x2 < 0)
        return XRect{0, 0, 0, 0};
    return XRect{double(x1), double(y1), double(x2 + 1), double(y2 + 1)};
}
