#include "engine/text/RtfWriter.h"

#include "textprint/StyledText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>
#include <tuple>

namespace {

// Decodes one UTF-8 character at `i` (advancing it); a damaged sequence gives U+FFFD and one byte.
uint32_t NextCodePoint(std::string_view text, size_t& i)
{
    // Precondition: i < text.size().
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length = 0;
    uint32_t value = 0;
    uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // Truncated, badly continued, overlong or surrogate sequences advance only one byte, so the
    // next byte resynchronises: "\xE2\x82A" gives U+FFFD, U+FFFD, 'A'.
    if (i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return value;
}

void AppendUnicodeUnit(std::string& out, uint32_t unit)
{
    // RTF's \uN takes a signed 16-bit number; "?" is the one-character fallback (\uc1).
    const auto value = static_cast<int16_t>(static_cast<uint16_t>(unit));
    out += "\\u";
    out += std::to_string(value);
    out += '?';
}

void AppendText(std::string& out, std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const uint32_t c = NextCodePoint(text, i);
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\tab ";
        } else if (c == '\n') {
            // A line break becomes a paragraph break, which reads back as a new paragraph.
            out += "\\par\n";
        } else if (c < 0x20 || c == 0x7F) {
            // Other control characters have no place in RTF text.
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x10000) {
            AppendUnicodeUnit(out, c);
        } else {
            // Example: 0x1F60A gives v = 0xF60A, written as the units 0xD83D and 0xDE0A.
            const uint32_t v = c - 0x10000;
            AppendUnicodeUnit(out, 0xD800 + (v >> 10));
            AppendUnicodeUnit(out, 0xDC00 + (v & 0x3FF));
        }
    }
}

// A font name as a table entry: RTF's special characters and the entry's ";" dropped, the rest as text.
std::string FontEntryName(const std::string& family)
{
    std::string name;
    // Families that differ only in these characters share one table entry.
    for (char c : family)
        if (c != ';' && c != '{' && c != '}' && c != '\\')
            name += c;
    return name.empty() ? std::string(kRtfDefaultFamily) : name;
}

long Twips(double points)
{
    if (!std::isfinite(points))
        return 0;
    // Clamping to a million points keeps the product within long; 36.0 points gives 720.
    return std::lround(std::clamp(points, -1e6, 1e6) * 20);
}

} // namespace

std::string WriteRTF(const StyledText& text)
{
    std::map<std::string, size_t> fonts; // entry name -> index
    std::vector<std::string> fontOrder;
    std::map<std::tuple<uint8_t, uint8_t, uint8_t>, size_t> colors; // -> index (from 1; 0 is the automatic colour)
    std::vector<std::tuple<uint8_t, uint8_t, uint8_t>> colorOrder;
    for (const StyledParagraph& paragraph : text.paragraphs) {
        for (const StyledRun& run : paragraph.runs) {
            const std::string name = FontEntryName(run.style.family);
            // emplace succeeds only for a name not yet seen, so fontOrder lists each name once, in
            // first-use order.
            if (fonts.emplace(name, fontOrder.size()).second)
                fontOrder.push_back(name);
            const auto rgb = std::make_tuple(run.style.red, run.style.green, run.style.blue);
            // Colour indices start at 1 because entry 0 of the written table is the empty
            // automatic one.
            if (colors.emplace(rgb, colorOrder.size() + 1).second)
                colorOrder.push_back(rgb);
        }
    }
    // Text without runs still gets font 0, so \deff0 names a real entry.
    if (fontOrder.empty())
        fontOrder.emplace_back(kRtfDefaultFamily);

    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
    for (size_t i = 0; i < fontOrder.size(); ++i) {
        out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 ";
        AppendText(out, fontOrder[i]);
        out += ";}";
    }
    // The ';' right after \colortbl is entry 0, the automatic colour.
    out += "}\n{\\colortbl;";
    for (const auto& [red, green, blue] : colorOrder)
        out +=
            "\\red" + std::to_string(red) + "\\green" + std::to_string(green) + "\\blue" + std::to_string(blue) + ";";
    out += "}\n";
    for (const StyledParagraph& paragraph : text.paragraphs) {
        out += "\\pard";
        switch (paragraph.alignment) {
        case TextAlignment::Left: out += "\\ql"; break;
        case TextAlignment::Center: out += "\\qc"; break;
        case TextAlignment::Right: out += "\\qr"; break;
        case TextAlignment::Justified: out += "\\qj"; break;
        }
        const std::pair<const char*, double> measures[] = {{"\\li", paragraph.leftIndent},
            {"\\ri", paragraph.rightIndent}, {"\\fi", paragraph.firstLineIndent}, {"\\sb", paragraph.spaceBefore},
            {"\\sa", paragraph.spaceAfter}};
        for (const auto& [word, points] : measures)
            if (const long twips = Twips(points); twips != 0)
                out += word + std::to_string(twips);
        out += ' ';
        for (const StyledRun& run : paragraph.runs) {
            const TextStyle& style = run.style;
            // The lookup always finds the name, since the first pass added every run's family.
            out += "{\\f" + std::to_string(fonts[FontEntryName(style.family)]);
            // Example: 10.5 points becomes \fs21; a non-finite size is written as 12 points.
            const double size = std::isfinite(style.size) ? std::clamp(style.size, 0.5, 1638.0) : 12.0;
            out += "\\fs" + std::to_string(std::lround(size * 2));
            // Every run gets a non-zero \cf, so even black is an explicit table entry.
            out += "\\cf" + std::to_string(colors[std::make_tuple(style.red, style.green, style.blue)]);
            if (style.bold)
                out += "\\b";
            if (style.italic)
                out += "\\i";
            if (style.underline)
                out += "\\ul";
            if (style.strike)
                out += "\\strike";
            // The space ends the last control word, so text starting with a letter or digit does
            // not extend it.
            out += ' ';
            AppendText(out, run.text);
            out += '}';
        }
        out += "\\par\n";
    }
    out += "}\n";
    return out;
}
