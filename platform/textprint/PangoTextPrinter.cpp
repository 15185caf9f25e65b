// The text printer over Pango on cairo's PDF surface (see TextPrinter.h), installed as the program starts: the
// object library vellumax_textprint linked into a program, or a module that a program loads.

#include "textprint/TextPrinter.h"

#include "textprint/PlainTextLines.h"

#include "PlatformIO.h"
#include "PlatformPdfSurface.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace {

constexpr double kMinFontSize = 1;
constexpr double kMaxFontSize = 1638;

struct Sink {
    int fd = -1;
    bool failed = false;
};

cairo_status_t WriteToSink(void* closure, const unsigned char* data, unsigned int length)
{
    Sink* sink = static_cast<Sink*>(closure);
    if (sink->failed || PlatformWriteAll(sink->fd, data, length) != PlatformIOResult::kDone) {
        sink->failed = true;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

// `text` as valid UTF-8 without NUL: every ill-formed byte and every NUL becomes U+FFFD.
void AppendClean(std::string& out, const std::string& text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* validEnd = nullptr;
        g_utf8_validate(p, end - p, &validEnd);
        out.append(p, validEnd);
        p = validEnd;
        if (p < end) {
            out += "\xEF\xBF\xBD";
            ++p;
        }
    }
}

double Clamp(double value, double low, double high)
{
    if (!std::isfinite(value))
        return low;
    return std::min(std::max(value, low), high);
}

struct PangoUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, PangoUnref>;

struct FontDescriptionFree {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionFree>;

struct AttrListUnref {
    void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};

struct IterFree {
    void operator()(PangoLayoutIter* iter) const { pango_layout_iter_free(iter); }
};

// Where a piece of the paragraph that starts at `begin` ends when it may reach `limit` (< text.size()): after the
// last line-break opportunity of the piece's last kPieceLookBack bytes, else at the last grapheme boundary there
// (never inside a character or a cluster), else at the character boundary before `limit`.
constexpr size_t kPieceLookBack = 256;
constexpr size_t kPieceLookAhead = 32; // characters after the cut that decide whether it is a break opportunity

size_t PieceEnd(const std::string& text, size_t begin, size_t limit)
{
    const auto isContinuation = [&](size_t i) { return (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80; };
    size_t end = limit;
    while (end > begin + 1 && isContinuation(end))
        --end;
    size_t windowBegin = end > begin + kPieceLookBack ? end - kPieceLookBack : begin;
    while (windowBegin < end && isContinuation(windowBegin))
        ++windowBegin;
    size_t windowEnd = std::min(text.size(), end + kPieceLookAhead);
    while (windowEnd < text.size() && isContinuation(windowEnd))
        ++windowEnd;
    const char* window = text.data() + windowBegin;
    const int length = static_cast<int>(windowEnd - windowBegin);
    const glong characters = g_utf8_strlen(window, length);
    std::vector<PangoLogAttr> attrs(static_cast<size_t>(characters) + 1);
    pango_get_log_attrs(window, length, -1, pango_language_get_default(), attrs.data(), static_cast<int>(attrs.size()));
    size_t lineBreak = 0;
    size_t grapheme = 0;
    const char* p = window;
    for (glong c = 0; c <= characters; ++c) {
        const size_t at = windowBegin + static_cast<size_t>(p - window);
        if (at > end)
            break;
        // The window's first position is its edge, not the text's: it is never taken.
        if (at > windowBegin && at > begin) {
            if (attrs[static_cast<size_t>(c)].is_line_break)
                lineBreak = at;
            if (attrs[static_cast<size_t>(c)].is_cursor_position)
                grapheme = at;
        }
        if (c < characters)
            p = g_utf8_next_char(p);
    }
    return lineBreak != 0 ? lineBreak : grapheme != 0 ? grapheme : end;
}

class Printer {
public:
    Printer(cairo_t* cr, PangoContext* context, const TextPrintLayout& layout, double areaWidth, double areaHeight,
        double left, double top)
        : m_Cr(cr),
          m_Context(context),
          m_Layout(layout),
          m_AreaWidth(areaWidth),
          m_AreaHeight(areaHeight),
          m_Left(left),
          m_Top(top)
    {}

    void Paragraph(const StyledParagraph& paragraph);
    // Ends the current page and starts the next one (the next text starts on a page of its own).
    void NewPage();
    // Ends the last page.
    void Finish();
    int Pages() const { return m_Emitted; }
    size_t LargestPiece() const { return m_LargestPiece; }
    // By page - 1, every page laid out: true where no line of text was laid out (empty lines only).
    const std::vector<bool>& TextlessPages() const { return m_Textless; }
    void SetOmitted(std::vector<bool> omitted) { m_Omitted = std::move(omitted); }

private:
    FontDescriptionPtr Describe(const TextStyle& style) const;
    // Advances to the line of height `height`: a new page when it would pass the area's bottom.
    void Place(double height);
    // Height of the empty line of `style` (measured once per font).
    double EmptyLineHeight(const TextStyle& style);
    // Lays out text[begin, end) and draws its lines; returns where the next piece begins: `end`, or the start of
    // the piece's last line when the paragraph goes on and the piece made more than one line.
    size_t Piece(const std::string& text, size_t begin, size_t end,
        const std::vector<std::pair<size_t, size_t>>& ranges, const StyledParagraph& paragraph, double left,
        double width, bool first);

    cairo_t* m_Cr;
    PangoContext* m_Context;
    const TextPrintLayout& m_Layout;
    double m_AreaWidth, m_AreaHeight, m_Left, m_Top;
    double m_Y = 0; // from the text area's top
    int m_Page = 1; // the page being laid out, counting omitted ones
    int m_Emitted = 0; // pages written
    std::vector<bool> m_Omitted; // by page - 1: pages laid out but neither drawn nor written
    bool Drawing() const { return m_Page > static_cast<int>(m_Omitted.size()) || !m_Omitted[m_Page - 1]; }
    std::map<std::tuple<std::string, double, bool, bool>, double> m_EmptyHeights;
    size_t m_LargestPiece = 0; // bytes of the longest text handed to one layout
    bool m_PageHasText = false;
    std::vector<bool> m_Textless;
    void MarkText() { m_PageHasText = true; }
    void EndPage()
    {
        m_Textless.push_back(!m_PageHasText);
        m_PageHasText = false;
    }
};

FontDescriptionPtr Printer::Describe(const TextStyle& style) const
{
    FontDescriptionPtr description(pango_font_description_new());
    std::string family;
    AppendClean(family, style.family.empty() ? m_Layout.defaultFamily : style.family);
    pango_font_description_set_family(description.get(), family.c_str());
    const double size = Clamp(style.size, kMinFontSize, kMaxFontSize);
    pango_font_description_set_size(description.get(), static_cast<int>(std::lround(size * PANGO_SCALE)));
    pango_font_description_set_weight(description.get(), style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description.get(), style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return description;
}

void Printer::Place(double height)
{
    if (m_Y > 0 && m_Y + height > m_AreaHeight)
        NewPage();
}

void Printer::NewPage()
{
    EndPage();
    // An omitted page was never drawn on: the next one goes onto the same, still empty, surface page.
    if (Drawing()) {
        cairo_show_page(m_Cr);
        ++m_Emitted;
    }
    ++m_Page;
    m_Y = 0;
}

void Printer::Finish()
{
    EndPage();
    // cairo drops a last page nothing was drawn on at finish: a blank last page is written here.
    if (Drawing()) {
        cairo_show_page(m_Cr);
        ++m_Emitted;
    }
}

double Printer::EmptyLineHeight(const TextStyle& style)
{
    const auto key =
        std::make_tuple(style.family, Clamp(style.size, kMinFontSize, kMaxFontSize), style.bold, style.italic);
    const auto found = m_EmptyHeights.find(key);
    if (found != m_EmptyHeights.end())
        return found->second;
    LayoutPtr layout(pango_layout_new(m_Context));
    FontDescriptionPtr description = Describe(style);
    pango_layout_set_font_description(layout.get(), description.get());
    pango_layout_set_text(layout.get(), "", 0);
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    const double height = static_cast<double>(logical.height) / PANGO_SCALE;
    m_EmptyHeights.emplace(key, height);
    return height;
}

void Printer::Paragraph(const StyledParagraph& paragraph)
{
    // The paragraph's text as one clean string, and each run's byte range in it.
    std::string text;
    std::vector<std::pair<size_t, size_t>> ranges;
    ranges.reserve(paragraph.runs.size());
    for (const StyledRun& run : paragraph.runs) {
        const size_t begin = text.size();
        AppendClean(text, run.text);
        ranges.emplace_back(begin, text.size());
    }

    const double minWidth = std::min(m_AreaWidth, 36.0);
    double left = Clamp(paragraph.leftIndent, 0, m_AreaWidth);
    double right = Clamp(paragraph.rightIndent, 0, m_AreaWidth);
    if (left + right > m_AreaWidth - minWidth) {
        const double scale = (m_AreaWidth - minWidth) / (left + right);
        left *= scale;
        right *= scale;
    }
    const double width = m_AreaWidth - left - right;

    m_Y += Clamp(paragraph.spaceBefore, 0, m_AreaHeight);
    if (text.empty()) {
        // Nothing to draw: the line's height alone (in the first run's font, else the default one).
        const TextStyle style = paragraph.runs.empty() ? TextStyle{} : paragraph.runs.front().style;
        const double height = EmptyLineHeight(style);
        Place(height);
        m_Y += height;
    } else {
        // Bounded pieces: each but the paragraph's last hands its last line, which may end early at the cut, on
        // to the next piece, so lines flow across the cuts as in one layout while the layout's work stays bounded.
        size_t begin = 0;
        bool first = true;
        while (begin < text.size()) {
            size_t end = text.size();
            if (end - begin > kTextPrintPieceBytes)
                end = PieceEnd(text, begin, begin + kTextPrintPieceBytes);
            begin = Piece(text, begin, end, ranges, paragraph, left, width, first);
            first = false;
        }
    }
    m_Y += Clamp(paragraph.spaceAfter, 0, m_AreaHeight);
}

size_t Printer::Piece(const std::string& text, size_t begin, size_t end,
    const std::vector<std::pair<size_t, size_t>>& ranges, const StyledParagraph& paragraph, double left, double width,
    bool first)
{
    m_LargestPiece = std::max(m_LargestPiece, end - begin);
    LayoutPtr layout(pango_layout_new(m_Context));
    pango_layout_set_text(layout.get(), text.data() + begin, static_cast<int>(end - begin));
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    switch (paragraph.alignment) {
    case TextAlignment::Left: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT); break;
    case TextAlignment::Center: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER); break;
    case TextAlignment::Right: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT); break;
    case TextAlignment::Justified:
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
        pango_layout_set_justify(layout.get(), TRUE);
        break;
    }
    if (first) {
        const double indent = Clamp(paragraph.firstLineIndent, -left, width - 1);
        pango_layout_set_indent(layout.get(), static_cast<int>(indent * PANGO_SCALE));
    }
    std::unique_ptr<PangoAttrList, AttrListUnref> attributes(pango_attr_list_new());
    for (size_t i = 0; i < paragraph.runs.size(); ++i) {
        const size_t runBegin = std::max(ranges[i].first, begin);
        const size_t runEnd = std::min(ranges[i].second, end);
        if (runBegin >= runEnd)
            continue;
        const TextStyle& style = paragraph.runs[i].style;
        const auto add = [&](PangoAttribute* attribute) {
            attribute->start_index = static_cast<guint>(runBegin - begin);
            attribute->end_index = static_cast<guint>(runEnd - begin);
            pango_attr_list_insert(attributes.get(), attribute);
        };
        FontDescriptionPtr description = Describe(style);
        add(pango_attr_font_desc_new(description.get()));
        if (style.underline)
            add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (style.strike)
            add(pango_attr_strikethrough_new(TRUE));
        add(pango_attr_foreground_new(style.red * 257, style.green * 257, style.blue * 257));
        if (style.alpha != 255)
            add(pango_attr_foreground_alpha_new(static_cast<guint16>(std::max(1, style.alpha * 257))));
    }
    pango_layout_set_attributes(layout.get(), attributes.get());

    const bool carry = end < text.size() && pango_layout_get_line_count(layout.get()) > 1;
    std::unique_ptr<PangoLayoutIter, IterFree> iter(pango_layout_get_iter(layout.get()));
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter.get());
        if (carry && pango_layout_iter_at_last_line(iter.get()))
            return begin + static_cast<size_t>(line->start_index);
        PangoRectangle logical{};
        pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
        const double height = static_cast<double>(logical.height) / PANGO_SCALE;
        const double baseline =
            static_cast<double>(pango_layout_iter_get_baseline(iter.get()) - logical.y) / PANGO_SCALE;
        Place(height);
        if (Drawing()) {
            cairo_move_to(m_Cr, m_Left + left + static_cast<double>(logical.x) / PANGO_SCALE, m_Top + m_Y + baseline);
            pango_cairo_show_layout_line(m_Cr, line);
        }
        MarkText();
        m_Y += height;
    } while (pango_layout_iter_next_line(iter.get()));
    return end;
}

// One printout: a cairo PDF surface on the descriptor, one Pango context at 72 dpi, the printer.
class PangoPrintJob : public TextPrintJob {
public:
    PangoPrintJob(const TextPrintLayout& layout, const TextPrintPage& page, int fd, std::vector<bool> omittedPages)
        : m_Layout(layout)
    {
        m_Sink.fd = fd;
        m_Surface = PlatformCreatePdfStreamSurface(WriteToSink, &m_Sink, page.width, page.height);
        m_Cr = cairo_create(m_Surface);
        m_Context = pango_cairo_create_context(m_Cr);
        pango_cairo_context_set_resolution(m_Context, 72);
        m_Printer = std::make_unique<Printer>(
            m_Cr, m_Context, m_Layout, page.areaWidth, page.areaHeight, layout.leftMargin, layout.topMargin);
        m_Printer->SetOmitted(std::move(omittedPages));
    }
    ~PangoPrintJob() override
    {
        m_Printer.reset();
        if (m_Context)
            g_object_unref(m_Context);
        if (m_Cr)
            cairo_destroy(m_Cr);
        if (m_Surface)
            cairo_surface_destroy(m_Surface);
    }
    PangoPrintJob(const PangoPrintJob&) = delete;
    PangoPrintJob& operator=(const PangoPrintJob&) = delete;

    void Add(const StyledText& text) override
    {
        StartText();
        for (const StyledParagraph& paragraph : text.paragraphs)
            m_Printer->Paragraph(paragraph);
    }

    void AddPlainText(std::string_view text, const TextStyle& style) override
    {
        StartText();
        // One paragraph at a time, in one record reused.
        StyledParagraph paragraph;
        paragraph.runs.resize(1);
        paragraph.runs[0].style = style;
        ForEachPlainTextParagraph(text, [&](size_t begin, size_t end) {
            paragraph.runs[0].text.assign(text.substr(begin, end - begin));
            m_Printer->Paragraph(paragraph);
        });
    }

    TextPrintResult Finish() override
    {
        TextPrintResult result;
        m_Printer->Finish();
        const int pages = m_Printer->Pages();
        result.largestPiece = m_Printer->LargestPiece();
        result.textlessPages = m_Printer->TextlessPages();
        m_Printer.reset();
        g_object_unref(m_Context);
        m_Context = nullptr;
        const cairo_status_t drawing = cairo_status(m_Cr);
        cairo_destroy(m_Cr);
        m_Cr = nullptr;
        cairo_surface_finish(m_Surface);
        const cairo_status_t status = cairo_surface_status(m_Surface);
        cairo_surface_destroy(m_Surface);
        m_Surface = nullptr;
        if (m_Sink.failed) {
            result.error = "the PDF could not be written";
            return result;
        }
        if (drawing != CAIRO_STATUS_SUCCESS || status != CAIRO_STATUS_SUCCESS) {
            result.error = cairo_status_to_string(drawing != CAIRO_STATUS_SUCCESS ? drawing : status);
            return result;
        }
        result.ok = true;
        result.pages = pages;
        return result;
    }

private:
    // Starts the next text, on a new page after the first.
    void StartText()
    {
        if (m_Started)
            m_Printer->NewPage();
        m_Started = true;
    }

    TextPrintLayout m_Layout;
    Sink m_Sink;
    cairo_surface_t* m_Surface = nullptr;
    cairo_t* m_Cr = nullptr;
    PangoContext* m_Context = nullptr;
    std::unique_ptr<Printer> m_Printer;
    bool m_Started = false; // a text was added
};

std::unique_ptr<TextPrintJob> OpenPangoPrintJob(
    const TextPrintLayout& layout, const TextPrintPage& page, int fd, std::vector<bool> omittedPages)
{
    return std::make_unique<PangoPrintJob>(layout, page, fd, std::move(omittedPages));
}

// Installs the printer when the program starts, or when the module that holds it is loaded.
[[maybe_unused]] const bool g_Installed = [] {
    InstallTextPrinter(OpenPangoPrintJob);
    return true;
}();

} // namespace
