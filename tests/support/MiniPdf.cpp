/*
 * Builds small PDF files as byte strings for tests in three ways. MiniPdf writes every object
 * itself. The helpers in the anonymous namespace turn numbers, colour names, boxes and text into
 * PDF syntax, and each page adds a page dictionary and a content stream. The catalog, page tree
 * and font are filled in last, once the page count is known, and byte offsets recorded while
 * objects are appended let the cross-reference table follow them. CairoPdf draws pages through
 * cairo's PDF surface into a string, and EncryptPdf passes finished bytes to the qpdf command
 * line.
 */
#include "MiniPdf.h"

#include "PdfReaders.h"
#include "TempDir.h"
#include "TestFonts.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <map>
#include <stdexcept>

namespace {

// Formats with four decimals, then trims trailing zeros and a bare dot, so 12.5 gives "12.5000"
// and then "12.5", and 3 gives "3". A negative value that rounds to zero, such as -0.00001, ends
// as "-0" and is returned as "0".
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

// Maps each name in the table to the three fill components written before the rg operator; any
// other name, including another case such as "Red", throws invalid_argument.
std::string Colour(const std::string& name)
{
    static const std::map<std::string, std::string> colours = {{"black", "0 0 0"}, {"white", "1 1 1"}, {"red", "1 0 0"},
        {"green", "0 1 0"}, {"blue", "0 0 1"}, {"yellow", "1 1 0"}, {"cyan", "0 1 1"}, {"magenta", "1 0 1"},
        {"gray", "0.5 0.5 0.5"}};
    const auto it = colours.find(name);
    if (it == colours.end())
        throw std::invalid_argument("MiniPdf: unknown colour " + name);
    return it->second;
}

// Writes a four-number array such as {0, 0, 612, 792} as "[0 0 612 792]", each number passing
// through Num.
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

// Puts a backslash before parentheses and backslashes so the text stays one literal string: a(b)
// becomes a\(b\). Every other byte passes through unchanged.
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

std::string MiniPdf(const std::vector<MiniPdfPage>& pages)
{
    // Objects: 1 catalog, 2 pages, 3 font, then per page its page object and its content stream.
    std::vector<std::string> objects(3);
    std::string kids;
    // The first three slots stay empty until after this loop, because the page tree needs every
    // page's object number and the final count.
    for (size_t i = 0; i < pages.size(); ++i) {
        const MiniPdfPage& page = pages[i];
        // Page i takes object 4 + 2i and its content stream the next one: page 0 gives 4 and 5,
        // page 1 gives 6 and 7. Objects are pushed in that same order, so a vector index plus one
        // is always the object number.
        const size_t pageObject = 4 + 2 * i;
        std::string content;
        // All rectangles are written before all texts, so text is painted over rectangles whatever
        // the order of the two lists.
        for (const MiniPdfRect& r : page.rects)
            content += Colour(r.colour) + " rg " + Num(r.x) + " " + Num(r.y) + " " + Num(r.width) + " " +
                Num(r.height) + " re f\n";
        // Each text run is its own BT/ET block with its colour, Helvetica at t.size and a Td from
        // the text origin, so runs never shift one another.
        for (const MiniPdfText& t : page.texts)
            content += "BT " + Colour(t.colour) + " rg /F1 " + Num(t.size) + " Tf " + Num(t.x) + " " + Num(t.y) +
                " Td (" + Escape(t.text) + ") Tj ET\n";
        std::string dict = "<< /Type /Page /Parent 2 0 R /MediaBox " + Box(page.mediaBox);
        if (page.cropBox)
            dict += " /CropBox " + Box(*page.cropBox);
        if (page.rotate != 0)
            dict += " /Rotate " + std::to_string(page.rotate);
        dict += " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(pageObject + 1) + " 0 R >>";
        objects.push_back(dict);
        // /Length is the byte size of content, which ends with its own newline before endstream;
        // the newline after the stream keyword is outside it.
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
        kids += std::to_string(pageObject) + " 0 R ";
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it points at the "N 0 obj" line
        // that the cross-reference entry must name.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table starts at object 0, the head of the free list, hence objects.size() + 1 entries
    // and the same /Size in the trailer.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // Each entry is exactly 20 bytes: a ten-digit zero-padded offset, generation 00000, n, and
        // a space before the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// For 612 x 792 the red rectangle spans 0..306 by 0..396 and the blue one 306..612 by 396..792;
// the other two quadrants get no fill.
MiniPdfPage QuadrantPage(double width, double height)
{
    MiniPdfPage page;
    page.mediaBox = {0, 0, width, height};
    page.rects.push_back({0, 0, width / 2, height / 2, "red"});
    page.rects.push_back({width / 2, height / 2, width / 2, height / 2, "blue"});
    return page;
}

namespace {

// cairo's write callback: the closure is the std::string given to the surface, and chunks are
// appended in the order cairo writes them. It never reports an error.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

std::string CairoPdf(int pages, double width, double height)
{
    // If either FreeType step fails, this throws before any cairo object exists.
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, TestFonts::DejaVuSans().c_str(), 0, &face) != 0)
        throw std::runtime_error("CairoPdf: cannot open DejaVu Sans");
    std::string pdf;
    {
        cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(AppendBytes, &pdf, width, height);
        cairo_t* cr = cairo_create(surface);
        // The cairo font face uses the FreeType face without owning it, so the face is released
        // only after the font, context and surface are gone.
        cairo_font_face_t* font = cairo_ft_font_face_create_for_ft_face(face, 0);
        for (int p = 1; p <= pages; ++p) {
            cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
            cairo_set_line_width(cr, 4);
            cairo_rectangle(cr, 20, 20, width - 40, height - 40);
            cairo_stroke(cr);
            // The fill cycles with period 3: page 1 gets (0.5, 1, 0), page 2 (1, 0, 0.5), page 3
            // (0, 0.5, 1).
            cairo_set_source_rgb(cr, (p % 3) / 2.0, ((p + 1) % 3) / 2.0, ((p + 2) % 3) / 2.0);
            // Multiplication binds before %, so the x offset is 40 + (7p mod 100): 47 on page 1,
            // 45 on page 15.
            cairo_rectangle(cr, 40 + p * 7 % 100, 80, width / 3, height / 4);
            cairo_fill(cr);
            cairo_arc(cr, width * 0.7, height * 0.6, width / 6, 0, 6.283185307179586);
            cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
            cairo_fill(cr);
            cairo_set_font_face(cr, font);
            cairo_set_font_size(cr, 24);
            cairo_set_source_rgb(cr, 0, 0, 0);
            // cairo's origin is top left with y growing down, so the baseline sits 80 points above
            // the bottom edge.
            cairo_move_to(cr, 60, height - 80);
            const std::string line = "Page " + std::to_string(p) + " of a cairo document";
            cairo_show_text(cr, line.c_str());
            cairo_show_page(cr);
        }
        cairo_font_face_destroy(font);
        cairo_destroy(cr);
        // The surface is finished before its status is read, since the last bytes and any write
        // error appear only then; a failed surface yields an empty string.
        cairo_surface_finish(surface);
        const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        if (!ok)
            pdf.clear();
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return pdf;
}

std::string EncryptPdf(const std::string& pdf, const std::string& userPassword, const std::string& ownerPassword)
{
    // The input goes to a temporary file and qpdf encrypts it with a 256-bit key into out.pdf; a
    // nonzero exit status returns an empty string without reading the output.
    TempDir dir;
    const auto in = dir.WriteFile("in.pdf", pdf);
    const auto out = dir / "out.pdf";
    const CommandResult r =
        RunCommand({"qpdf", "--encrypt", userPassword, ownerPassword, "256", "--", in.string(), out.string()});
    if (r.status != 0)
        return {};
    return ReadWholeFile(out);
}
