#include "CairoRaster.h"

#include "XPath.h"

#include <cairo.h>
#include <cstring>
#include <stdexcept>

namespace {

void TracePath(cairo_t* cr, const XPath& path)
{
    for (int32_t i = 0; i < path.length; i += XPathElementCells(path.KindAt(i))) {
        const XPathCell* c = path.cells + i;
        switch (path.KindAt(i)) {
        case XPathMoveTo: cairo_move_to(cr, c[1].value, c[2].value); break;
        case XPathLineTo: cairo_line_to(cr, c[1].value, c[2].value); break;
        case XPathCurveTo:
            cairo_curve_to(cr, c[1].value, c[2].value, c[3].value, c[4].value, c[5].value, c[6].value);
            break;
        default: cairo_close_path(cr); break;
        }
    }
}

template <class Draw>
std::vector<uint8_t> Render(const XPath& path, const XMatrix& m, int width, int height, Draw draw)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    cairo_set_tolerance(cr, 0.1);
    cairo_matrix_t cm;
    cairo_matrix_init(&cm, m.a, m.b, m.c, m.d, m.e, m.f);
    cairo_set_matrix(cr, &cm);
    TracePath(cr, path);
    draw(cr);
    cairo_surface_flush(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(cairo_status_to_string(cairo_status(cr)));
    std::vector<uint8_t> result(size_t(width) * size_t(height));
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < height; ++y)
        std::memcpy(result.data() + size_t(y) * size_t(width), data + size_t(y) * size_t(stride), size_t(width));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return result;
}

} // namespace

std::vector<uint8_t> CairoFill(const XPath& path, const XMatrix& m, int evenOdd, int width, int height)
{
    return Render(path, m, width, height, [evenOdd](cairo_t* cr) {
        cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
    });
}

std::vector<uint8_t> CairoStroke(const XPath& path, const XMatrix& m, const XStrokeState& stroke, int width, int height)
{
    return Render(path, m, width, height, [&stroke](cairo_t* cr) {
        cairo_set_line_width(cr, stroke.lineWidth);
        static const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
        cairo_set_line_cap(cr, stroke.startCap >= 0 && stroke.startCap < 3 ? caps[stroke.startCap] : caps[0]);
        cairo_set_line_join(cr,
            stroke.lineJoin == XLineJoinRound       ? CAIRO_LINE_JOIN_ROUND
                : stroke.lineJoin == XLineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                    : CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr, stroke.miterLimit);
        if (stroke.dashCount > 0)
            cairo_set_dash(cr, stroke.dashes, stroke.dashCount, stroke.dashPhase);
        cairo_stroke(cr);
    });
}
