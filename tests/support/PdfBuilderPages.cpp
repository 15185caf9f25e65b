// Pages described by their shapes, written through the test PDF builder, and pages drawn through cairo.
#include "FreeTypeLibraries.h"
#include "PdfBuilder.h"

#include "CairoBytes.h"
#include "TestFonts.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <algorithm>

#include <cstdio>
#include <map>
#include <stdexcept>

namespace {

// Keeps four decimals and cuts trailing zeros and a bare dot: 0.25 gives "0.25" and 200 gives
// "200". A negative value that rounds to zero is returned as "0".
std::string Num(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", v);
    std::string s = buffer;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

// Unknown names, including other spellings or cases, throw invalid_argument naming the colour.
std::string Colour(const std::string& name)
{
    static const std::map<std::string, std::string> colours = {{"black", "0 0 0"}, {"white", "1 1 1"}, {"red", "1 0 0"},
        {"green", "0 1 0"}, {"blue", "0 0 1"}, {"yellow", "1 1 0"}, {"cyan", "0 1 1"}, {"magenta", "1 0 1"},
        {"gray", "0.5 0.5 0.5"}};
    const auto it = colours.find(name);
    if (it == colours.end())
        throw std::invalid_argument("ShapesPdf: unknown colour " + name);
    return it->second;
}

// Gives the bracketed array that AddPage takes as its media box, such as "[0 0 612 792]".
std::string Box(const std::array<double, 4>& b)
{
    // Built by appending: g++ 12 warns falsely about overlapping copies in a chain of + here.
    std::string box = "[";
    for (size_t i = 0; i < b.size(); ++i) {
        if (i > 0)
            box += ' ';
        box += Num(b[i]);
    }
    box += ']';
    return box;
}

std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::string ShapesPdf(const std::vector<PdfTestPage>& pages)
{
    // Objects: 1 catalog, 2 pages, 3 font, then per page its content stream and its page object.
    PdfBuilder builder;
    // The font's object number comes from Add, and the /F1 resource of every page refers to it by
    // that number.
    const int font = builder.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (const PdfTestPage& page : pages) {
        std::string content;
        for (const PdfTestRect& r : page.rects)
            content += Colour(r.colour) + " rg " + Num(r.x) + " " + Num(r.y) + " " + Num(r.width) + " " +
                Num(r.height) + " re f\n";
        for (const PdfTestText& t : page.texts)
            content += "BT " + Colour(t.colour) + " rg /F1 " + Num(t.size) + " Tf " + Num(t.x) + " " + Num(t.y) +
                " Td (" + Escape(t.text) + ") Tj ET\n";
        // The crop box and rotation are optional page entries; the media box goes to AddPage
        // separately.
        std::string entries;
        if (page.cropBox)
            entries += "/CropBox " + Box(*page.cropBox) + " ";
        if (page.rotate != 0)
            entries += "/Rotate " + std::to_string(page.rotate) + " ";
        entries += "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>";
        builder.AddPage(entries, content, Box(page.mediaBox));
    }
    return builder.Bytes();
}

// The red rectangle fills the lower-left quadrant from the origin and the blue one the upper-right
// quadrant from (w/2, h/2).
PdfTestPage QuadrantPage(double width, double height)
{
    PdfTestPage page;
    page.mediaBox = {0, 0, width, height};
    page.rects.push_back({0, 0, width / 2, height / 2, "red"});
    page.rects.push_back({width / 2, height / 2, width / 2, height / 2, "blue"});
    return page;
}

// Appends each chunk cairo writes to the std::string passed as closure and always reports success.
cairo_status_t AppendCairoBytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::string CairoPdf(int pages, double width, double height)
{
    TestFreeTypeLibrary library;
    FT_Face face = nullptr;
    // If the library handle is null or the face cannot be opened, this throws before any cairo
    // object is made.
    if (!library.get() || FT_New_Face(library.get(), TestFonts::DejaVuSans().c_str(), 0, &face) != 0)
        throw std::runtime_error("CairoPdf: cannot open DejaVu Sans");
    std::string pdf;
    {
        cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(AppendCairoBytes, &pdf, width, height);
        cairo_t* cr = cairo_create(surface);
        // The cairo font face borrows the FreeType face, so FT_Done_Face runs only after the font,
        // context and surface are destroyed.
        cairo_font_face_t* font = cairo_ft_font_face_create_for_ft_face(face, 0);
        for (int p = 1; p <= pages; ++p) {
            cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
            cairo_set_line_width(cr, 4);
            cairo_rectangle(cr, 20, 20, width - 40, height - 40);
            cairo_stroke(cr);
            // The colour cycles every three pages, so page 4 repeats page 1's (0.5, 1, 0).
            cairo_set_source_rgb(cr, (p % 3) / 2.0, ((p + 1) % 3) / 2.0, ((p + 2) % 3) / 2.0);
            // x is 40 + (7p mod 100): it moves right by 7 per page and wraps, giving 138 on page
            // 14 and 45 on page 15.
            cairo_rectangle(cr, 40 + p * 7 % 100, 80, width / 3, height / 4);
            cairo_fill(cr);
            cairo_arc(cr, width * 0.7, height * 0.6, width / 6, 0, 6.283185307179586);
            cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
            cairo_fill(cr);
            cairo_set_font_face(cr, font);
            cairo_set_font_size(cr, 24);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, 60, height - 80);
            const std::string line = "Page " + std::to_string(p) + " of a cairo document";
            cairo_show_text(cr, line.c_str());
            cairo_show_page(cr);
        }
        cairo_font_face_destroy(font);
        cairo_destroy(cr);
        // Finishing flushes the last output into the string. Only then is the status read, and a
        // failed surface gives an empty string.
        cairo_surface_finish(surface);
        const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        if (!ok)
            pdf.clear();
    }
    FT_Done_Face(face);
    return pdf;
}

// Feeds count zero bytes to deflate at level 9 in slices of at most 1 MiB taken from one reused
// zero buffer, so memory use stays fixed whatever count is.
std::string DeflatedZeros(uint64_t count)
{
    std::string compressed;
    z_stream z{};
    deflateInit(&z, 9);
    std::string zeros(1 << 20, '\0');
    std::string chunk(1 << 16, '\0');
    uint64_t left = count;
    do {
        // The slice that empties left is the only one sent with Z_FINISH; a count of 0 still runs
        // once and finishes an empty stream.
        const uInt take = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
        left -= take;
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = take;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // Output is drained in 64 KiB chunks until deflate leaves room in one, which means it had
        // nothing more to write for this input.
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk.data());
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, flush);
            compressed.append(chunk.data(), chunk.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (left > 0);
    deflateEnd(&z);
    return compressed;
}
