#pragma once

// Synthetic text for the text-extraction tests, fuzz targets and benchmarks: glyph runs placed in em units
// (with DejaVu Sans, a bitmap font without em square, or a font without face), and text pages built
// character by character for the layout and serialisation tables.

#include "text/XTextPage.h"

#include "LoadedFonts.h"
#include "XBuffer.h"
#include "XpsBuilder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class XFont;
class XText;

namespace XTextBuilder {

// One glyph entry: glyph index (-1 for a further character of the glyph before it), Unicode value, and the
// origin in em units of the run's font size.
struct Glyph {
    int32_t glyph;
    int32_t unicode;
    double x;
    double y;
};

// A run as the page interpreter makes one: font matrix S(size, size), its -90° rotation for a sideways run,
// and each entry's origin at (x, y) × size.
std::unique_ptr<XText> Run(XFont* font, const std::vector<Glyph>& glyphs, double size = 10, int32_t sideways = 0);

// The entries of `text` from (x, y) em, each glyph placed at the pen and the pen moved by the glyph's advance
// (the font's own advances with a face; 0.6 em without one, glyph index 0).
std::vector<Glyph> Layout(XFont* font, std::u32string_view text, double x, double y);

// The fonts of the runs; each stays owned by the holder.
class Fonts {
public:
    Fonts();
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    XFont* DejaVuSans(); // fonts-dejavu-core: upem 2048, ascender 1901, descender -483
    XFont* BitmapFont(); // the hand-written BDF font: a face with units_per_EM 0
    XFont* Faceless(); // a font record without FreeType face

    // The glyph index of `c` in `font` (0 when it has none or no face).
    static int32_t GlyphIndex(XFont* font, char32_t c);

private:
    TestFonts::LoadedFonts m_Loaded;
    XFont* m_DejaVu = nullptr;
    XFont* m_Bitmap = nullptr;
    XFont* m_Faceless = nullptr;
};

// The buffer's bytes ("<null>" for no buffer); releases the buffer.
std::string BufferBytes(XBuffer* buffer);
// "41 00 0D 00": upper-case hex bytes, one blank apart.
std::string Hex(std::string_view bytes);
// The page's character values in order, blocks separated by '|'.
std::u32string PageValues(const XTextPage& page);

// Well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool IsWellFormedUTF8(std::string_view bytes);
// Whole 16-bit little-endian units, every surrogate in a high-low pair.
bool IsWellFormedUTF16LE(std::string_view bytes);
// Decodes well-formed UTF-16LE; false (and `out` unspecified) otherwise.
bool DecodeUTF16LE(std::string_view bytes, std::u32string* out);

// A generated page of about `characters` characters: lines of 80 characters of words in one style of size
// 10, laid out left to right, with an accent pair, a Hebrew word and a word printed twice now and then.
std::unique_ptr<XTextPage> ProsePage(int64_t characters, XTextStyle* style);

// XPS documents of text pages. Their Glyphs elements draw with the font part "/Resources/Text.ttf" (the bytes
// given, e.g. DejaVu Sans), size 20, UnicodeString only (glyphs from the font's character map), Fill black.
enum class TextDocument {
    HelloWorld, // page 1: "Hello" and "world" as two runs on one baseline, the second half an em after
    AstralMix, // page 1: "Añ€😀" (the astral character in UnicodeString); text "Añ€😀"
    HebrewThenAbc, // page 1: a Hebrew word then " abc" in one run laid out left to right; text "םולש abc"
    AccentPair, // page 1: U+00B4 then "e", the accent with advance 0; text "é"
    ThreePages, // pages "one", "two", "three"
    NoGlyphs, // three pages of paths only
};
XpsBuilder MakeTextDocument(TextDocument kind, const std::vector<uint8_t>& font);
// The text CopyText makes of the document's pages (UTF-8, CR LF after each line).
std::string ExpectedText(TextDocument kind);
// A Glyphs element at (x, y) with the UnicodeString `text` (UTF-8, escaped here) and optional Indices.
std::string GlyphsElement(double x, double y, const std::string& text, const std::string& indices = "");
// The advance of `text` in em with the font `font` (its character map and horizontal metrics).
double AdvanceEm(const std::vector<uint8_t>& font, std::u32string_view text);

} // namespace XTextBuilder

// Builds text pages for the layout and serialisation tables: one block per line, characters laid out left to
// right in boxes of a given width unless placed explicitly.
class XTextPageBuilder {
public:
    std::unique_ptr<XTextPage> page = std::make_unique<XTextPage>(XRect{0, 0, 600, 800});
    XTextLine line{};
    XTextSpan span{};

    XTextPageBuilder() = default;
    ~XTextPageBuilder();
    XTextPageBuilder(const XTextPageBuilder&) = delete;
    XTextPageBuilder& operator=(const XTextPageBuilder&) = delete;

    // Appends one character to the current span.
    void Char(int32_t value, XRect box);
    // Characters from x on the band y..y+10, each `width` wide; returns the x after the last.
    double Run(std::initializer_list<int32_t> values, double x, double y = 100, double width = 6);
    double Text(std::u32string_view text, double x, double y = 100, double width = 6);
    // Ends the current span (when it holds characters) with `style`.
    void EndSpan(XTextStyle* style = nullptr);
    // Ends the span and hands the line to the page (a line without spans is dropped by the page).
    void EndLine(XTextStyle* style = nullptr);
};
