/*
 * Writes text-only PDFs with cairo, stacking each page's lines down the page in their own font
 * style, size and colour.
 */
#include "TextPdfs.h"

#include <cairo-pdf.h>
#include <cairo.h>

bool WriteTextPdf(const std::filesystem::path& path, const std::vector<TextPdfPage>& pages)
{
    // Every page is 300 by 400 points.
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 300, 400);
    cairo_t* cr = cairo_create(surface);
    for (const TextPdfPage& page : pages) {
        double y = 30;
        for (const TextPdfLine& line : page) {
            cairo_select_font_face(cr, "DejaVu Sans", line.italic ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
                line.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, line.size);
            cairo_set_source_rgb(cr, line.red, line.green, line.blue);
            // Each baseline sits one size below where the previous line ended, and half a size of
            // gap follows; two lines of size 12 get baselines 42 and 60.
            y += line.size;
            cairo_move_to(cr, 10, y);
            cairo_show_text(cr, line.text.c_str());
            y += line.size * 0.5;
        }
        cairo_show_page(cr);
    }
    // cr's status is read before cr is destroyed; finishing the surface writes out the file, and
    // the surface status afterwards reports any failure in that write.
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool finished = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok && finished;
}

std::vector<TextPdfPage> NumberedTextPages(int count)
{
    std::vector<TextPdfPage> pages;
    for (int n = 1; n <= count; ++n)
        pages.push_back({TextPdfLine{"page " + std::to_string(n)}});
    return pages;
}
