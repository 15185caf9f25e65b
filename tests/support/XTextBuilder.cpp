/*
 * Provides inputs and helpers for text-extraction tests. Glyph runs are laid out with FreeType
 * advances, fonts are loaded lazily and cached in a Fonts object, and small helpers turn buffers
 * and text into hex, code-point lists or encoding checks. XTextPageBuilder accumulates characters
 * into a span, spans into a line and lines into its page, so EndLine must be called to flush the
 * last line. The XPS helpers build documents with one embedded font and give the text expected
 * from each.
 */
#include "XTextBuilder.h"
#include "FreeTypeLibraries.h"

#include "XBuffer.h"
#include "XFont.h"
#include "XText.h"

#include <cstdio>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

namespace XTextBuilder {

std::unique_ptr<XText> Run(XFont* font, const std::vector<Glyph>& glyphs, double size, int32_t sideways)
{
    // -90° for sideways runs: (1, 0) becomes (0, -1).
    const XMatrix rotation = sideways != 0 ? XMatrix{0, -1, 1, 0, 0, 0} : XMatrix::Identity();
    const XMatrix scale{size, 0, 0, size, 0, 0};
    XMatrix fontMatrix;
    // The font matrix combines the point-size scale with the sideways rotation.
    XMatrix::Concat(&fontMatrix, &scale, &rotation);
    auto text = std::make_unique<XText>(font, fontMatrix, rotation, size, sideways);
    for (const Glyph& g : glyphs)
        text->AddGlyph(g.glyph, g.unicode, g.x * size, g.y * size);
    return text;
}

std::vector<Glyph> Layout(XFont* font, std::u32string_view text, double x, double y)
{
    std::vector<Glyph> glyphs;
    for (const char32_t c : text) {
        // The glyph index is 0 when there is no font or face.
        const int32_t index = Fonts::GlyphIndex(font, c);
        glyphs.push_back(Glyph{index, static_cast<int32_t>(c), x, y});
        // Without a usable face, every character advances 0.6 em.
        double advance = 0.6;
        if (font != nullptr && font->face != nullptr && font->face->units_per_EM != 0) {
            FT_Fixed value = 0;
            FT_Get_Advance(font->face, static_cast<FT_UInt>(index), FT_LOAD_NO_SCALE, &value);
            // The unscaled advance divided by units per em gives em; 1233 units at 2048 per em is
            // about 0.602.
            advance = static_cast<double>(value) / font->face->units_per_EM;
        }
        x += advance;
    }
    return glyphs;
}

Fonts::Fonts() = default;

Fonts::~Fonts()
{
    // Only the faceless font is released here; the other two come from m_Loaded.
    if (m_Faceless != nullptr)
        m_Faceless->Release();
}

XFont* Fonts::DejaVuSans()
{
    // The font is loaded on first use and the same pointer is returned afterwards; a null result
    // is retried on the next call.
    if (m_DejaVu == nullptr)
        m_DejaVu = m_Loaded.LoadFile(TestFonts::DejaVuSans());
    return m_DejaVu;
}

XFont* Fonts::BitmapFont()
{
    if (m_Bitmap == nullptr) {
        const std::string bdf = TestFonts::kBitmapFont;
        m_Bitmap = m_Loaded.Load(std::vector<uint8_t>(bdf.begin(), bdf.end()));
    }
    return m_Bitmap;
}

XFont* Fonts::Faceless()
{
    if (m_Faceless == nullptr)
        m_Faceless = XFont::Create("Plain", 0, 0, nullptr);
    return m_Faceless;
}

int32_t Fonts::GlyphIndex(XFont* font, char32_t c)
{
    if (font == nullptr || font->face == nullptr)
        return 0;
    return static_cast<int32_t>(FT_Get_Char_Index(font->face, static_cast<FT_ULong>(c)));
}

std::string BufferBytes(XBuffer* buffer)
{
    if (buffer == nullptr)
        return "<null>";
    std::string bytes(reinterpret_cast<const char*>(buffer->data), buffer->length);
    // The buffer is released after copying, so the caller must not use it again; a null buffer
    // yields the text "<null>".
    buffer->Release();
    return bytes;
}

std::string Hex(std::string_view bytes)
{
    std::string out;
    char text[4];
    for (const char c : bytes) {
        // Each byte becomes two uppercase hex digits separated by single spaces, so "AB" gives "41
        // 42".
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(c));
        if (!out.empty())
            out.push_back(' ');
        out += text;
    }
    return out;
}

std::u32string PageValues(const XTextPage& page)
{
    std::u32string out;
    // Blocks are separated by '|'; lines and spans within a block are joined with no separator.
    for (int32_t b = 0; b < page.blockCount; ++b) {
        if (b > 0)
            out.push_back(U'|');
        for (int32_t l = 0; l < page.blocks[b].count; ++l)
            for (int32_t s = 0; s < page.blocks[b].lines[l].count; ++s)
                for (int32_t c = 0; c < page.blocks[b].lines[l].spans[s].count; ++c)
                    out.push_back(static_cast<char32_t>(page.blocks[b].lines[l].spans[s].chars[c].value));
    }
    return out;
}

bool IsWellFormedUTF8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // Lead bytes C0, C1, F5 and above, and stray continuation bytes, fall through to the
        // rejecting else branch.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0; // no overlong forms
            if (b == 0xED)
                high = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            if (b == 0xF4)
                high = 0x8F; // nothing above U+10FFFF
        } else {
            return false;
        }
        // The length is checked before any continuation byte is read. The second byte's range
        // depends on the lead byte, so E0 80 80 fails because 80 is below A0.
        if (i + length > n || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (size_t k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += length;
    }
    return true;
}

bool DecodeUTF16LE(std::string_view bytes, std::u32string* out)
{
    // Odd-length input is rejected before `out` is cleared.
    if (bytes.size() % 2 != 0)
        return false;
    out->clear();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        const char32_t u = static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8));
        // A low surrogate not preceded by a high one is rejected.
        if (u >= 0xDC00 && u <= 0xDFFF)
            return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units)
                return false;
            const char32_t v = static_cast<char32_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
            if (v < 0xDC00 || v > 0xDFFF)
                return false;
            // A surrogate pair combines into one code point: D83D DE00 gives U+1F600.
            out->push_back(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
            ++i;
            continue;
        }
        out->push_back(u);
    }
    return true;
}

bool IsWellFormedUTF16LE(std::string_view bytes)
{
    std::u32string ignored;
    return DecodeUTF16LE(bytes, &ignored);
}

std::unique_ptr<XTextPage> ProsePage(int64_t characters, XTextStyle* style)
{
    static const std::u32string kWords[] = {U"lorem", U"ipsum", U"dolor", U"sit", U"amet", U"consectetur",
        U"adipiscing", U"elit", U"sed", U"do", U"eiusmod", U"tempor"};
    constexpr double kWidth = 6;
    constexpr double kLine = 12;
    constexpr int kLineLength = 80;
    XTextPageBuilder b;
    int64_t written = 0;
    int64_t word = 0;
    double y = 0;
    while (written < characters) {
        double x = 0;
        int inLine = 0;
        // The length check runs before each word, so a line can run somewhat past 80 characters,
        // and `written` can overshoot `characters`.
        while (inLine < kLineLength && written < characters) {
            // The word counter taken modulo 17 picks the special cases: 5 for the accent, 11 for
            // the Hebrew word, 13 for the doubled word.
            const int64_t kind = word % 17;
            if (kind == 5) {
                // An acute accent drawn over the "e" that follows it.
                b.Char(0xB4, XRect{x + 1, y - 4, x + 5, y});
                b.Char('e', XRect{x, y, x + kWidth, y + 10});
                x += kWidth;
                inLine += 2;
                written += 2;
            } else if (kind == 11) {
                // The Hebrew letters are placed left to right in storage order.
                x = b.Text(U"\u05E9\u05DC\u05D5\u05DD", x, y, kWidth);
                inLine += 4;
                written += 4;
            } else if (kind == 13) {
                // A word printed twice a tenth of a character apart.
                const std::u32string& w = kWords[word % 12];
                b.Text(w, x, y, kWidth);
                x = b.Text(w, x + kWidth / 10, y, kWidth);
                inLine += static_cast<int>(2 * w.size());
                written += static_cast<int64_t>(2 * w.size());
            } else {
                const std::u32string& w = kWords[word % 12];
                x = b.Text(w, x, y, kWidth);
                inLine += static_cast<int>(w.size());
                written += static_cast<int64_t>(w.size());
            }
            // Every word is followed by a space box one character wide.
            b.Char(' ', XRect{x, y, x + kWidth, y + 10});
            x += kWidth;
            ++inLine;
            ++written;
            ++word;
        }
        // Each line is closed with the given style, and the next one starts 12 units lower.
        b.EndLine(style);
        y += kLine;
    }
    return std::move(b.page);
}

namespace {

constexpr double kEmSize = 20;
const char* kFontPart = "/Resources/Text.ttf";

std::string Number(double v)
{
    char text[64];
    // Coordinates are written with four decimals.
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

} // namespace

double AdvanceEm(const std::vector<uint8_t>& font, std::u32string_view text)
{
    // Each call creates its own FreeType library and returns 0 when it cannot be made; a font
    // FreeType cannot open also yields 0.
    TestFreeTypeLibrary library;
    if (!library.get())
        return 0;
    FT_Face face = nullptr;
    double total = 0;
    if (FT_New_Memory_Face(library.get(), font.data(), static_cast<FT_Long>(font.size()), 0, &face) == 0) {
        for (const char32_t c : text) {
            FT_Fixed value = 0;
            FT_Get_Advance(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE, &value);
            if (face->units_per_EM != 0)
                total += static_cast<double>(value) / face->units_per_EM;
        }
        FT_Done_Face(face);
    }
    return total;
}

std::string GlyphsElement(double x, double y, const std::string& text, const std::string& indices)
{
    // The markup always uses the one embedded font part at an em size of 20, and adds Indices only
    // when some are given.
    std::string markup = "<Glyphs FontUri=\"" + std::string(kFontPart) + "\" FontRenderingEmSize=\"" + Number(kEmSize) +
        "\" OriginX=\"" + Number(x) + "\" OriginY=\"" + Number(y) + "\" Fill=\"#FF000000\" UnicodeString=\"" +
        XpsBuilder::XmlEscape(text) + "\"";
    if (!indices.empty())
        markup += " Indices=\"" + indices + "\"";
    return markup + "/>";
}

XpsBuilder MakeTextDocument(TextDocument kind, const std::vector<uint8_t>& font)
{
    XpsBuilder builder;
    XpsBuilder::Document& document = builder.AddDocument();
    auto page = [&](const std::string& body) -> XpsBuilder::Page& {
        XpsBuilder::Page& p = builder.AddPage(document, body);
        // Every text page is given a relationship to the font part.
        p.relationships = {{kFontPart, ""}};
        return p;
    };
    switch (kind) {
    case TextDocument::HelloWorld: {
        // "world" starts after Hello's advance plus half an em, scaled by 20: an advance of 2.5 em
        // puts it at 10 + 3 × 20 = 70.
        const double second = 10 + (AdvanceEm(font, U"Hello") + 0.5) * kEmSize;
        page(GlyphsElement(10, 40, "Hello") + GlyphsElement(second, 40, "world"));
        break;
    }
    case TextDocument::AstralMix: page(GlyphsElement(10, 40, "A\u00F1\u20AC\U0001F600")); break;
    case TextDocument::HebrewThenAbc: page(GlyphsElement(10, 40, "\u05E9\u05DC\u05D5\u05DD abc")); break;
    case TextDocument::AccentPair: page(GlyphsElement(10, 40, "\u00B4e", ",0;")); break;
    case TextDocument::ThreePages:
        page(GlyphsElement(10, 40, "one"));
        page(GlyphsElement(10, 40, "two"));
        page(GlyphsElement(10, 40, "three"));
        break;
    case TextDocument::NoGlyphs:
        for (int i = 0; i < 3; ++i)
            builder.AddPage(document, "<Path Data=\"M 10,10 L 200,10 200,200 10,200 Z\" Fill=\"#FF0000\"/>");
        // Pages without glyphs return early, so no font part is added.
        return builder;
    }
    builder.AddRawPart(kFontPart, std::string(font.begin(), font.end()));
    builder.Options(kFontPart).method = 0; // stored: the tests read a large font many times
    return builder;
}

std::string ExpectedText(TextDocument kind)
{
    switch (kind) {
    case TextDocument::HelloWorld: return "Hello world\r\n";
    case TextDocument::AstralMix: return "A\u00F1\u20AC\U0001F600\r\n";
    // The Hebrew letters are expected in reverse of the markup's order.
    case TextDocument::HebrewThenAbc: return "\u05DD\u05D5\u05DC\u05E9 abc\r\n";
    // The acute accent and the "e" are expected as one "é".
    case TextDocument::AccentPair: return "\u00E9\r\n";
    case TextDocument::ThreePages: return "one\r\ntwo\r\nthree\r\n";
    case TextDocument::NoGlyphs: return "";
    }
    return "";
}

} // namespace XTextBuilder

XTextPageBuilder::~XTextPageBuilder()
{
    XTextArrays::FreeSpan(&span);
    XTextArrays::FreeLine(&line);
}

void XTextPageBuilder::Char(int32_t value, XRect box)
{
    // The first character sets the span's box, and each later one widens it by union.
    if (span.count == 0)
        span.box = box;
    XTextArrays::AppendChar(&span, box, value);
    XRect::Union(&span.box, &span.box, &box);
}

double XTextPageBuilder::Run(std::initializer_list<int32_t> values, double x, double y, double width)
{
    for (const int32_t v : values) {
        // Each character gets a box `width` wide and 10 high, and the x after the last one is
        // returned.
        Char(v, XRect{x, y, x + width, y + 10});
        x += width;
    }
    return x;
}

double XTextPageBuilder::Text(std::u32string_view text, double x, double y, double width)
{
    for (const char32_t v : text) {
        Char(static_cast<int32_t>(v), XRect{x, y, x + width, y + 10});
        x += width;
    }
    return x;
}

void XTextPageBuilder::EndSpan(XTextStyle* style)
{
    // An empty span is not appended, so EndLine on an untouched span adds no span.
    if (span.count == 0)
        return;
    span.style = style;
    XTextArrays::AppendSpan(&line, span);
    // The span is reset after AppendSpan so that its characters start fresh for the next span.
    span = XTextSpan{};
}

void XTextPageBuilder::EndLine(XTextStyle* style)
{
    EndSpan(style);
    // The line is added even when it has no spans, and is then reset for the next one.
    page->AddLine(line);
    line = XTextLine{};
}
