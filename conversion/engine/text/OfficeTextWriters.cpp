/*
 * Writes StyledText as a .docx or .odt package built in memory. Each writer turns paragraphs and
 * runs into one XML string, then hands that string to PlatformZipPack together with fixed manifest
 * parts. Every piece of run text and every attribute value goes through AppendXmlText. That
 * function escapes and filters characters and lets each format swap tabs, line breaks and spaces
 * for its own elements. The OpenDocument writer makes two passes: it first gathers the distinct
 * paragraph and text styles as numbered automatic styles, then writes the body with references to
 * those numbers.
 */
#include "engine/text/OfficeTextWriters.h"

#include "PlatformZipWriter.h"
#include "textprint/StyledText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

// Appends one text run's characters as XML character data: &, <, > and " escaped, the characters XML 1.0
// refuses (other C0 controls, U+FFFE, U+FFFF, damaged UTF-8) dropped; `special` is called for "\t" and "\n"
// and for a space, and says whether it wrote the character itself.
template <typename Special>
void AppendXmlText(std::string& out, std::string_view text, Special special)
{
    // Bytes below 0x80 are handled one at a time. Anything else must form a complete, well-formed
    // UTF-8 sequence, or its lead byte is dropped and the scan resumes at the next byte.
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x80) {
            const char c = static_cast<char>(lead);
            ++i;
            // `special` is asked only about tab, line break and space. If it returns false, the
            // character falls through to the default handling below.
            if ((c == '\t' || c == '\n' || c == ' ') && special(c))
                continue;
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Other C0 controls and DEL are dropped. A tab or line break that `special`
                // declined is written as a space, since XML would normalise it in an attribute
                // anyway.
                if (lead >= 0x20 && lead != 0x7F)
                    out += c;
                else if (c == '\t' || c == '\n')
                    out += ' ';
            }
            continue;
        }
        // A whole multi-byte sequence, checked; anything damaged is dropped one byte at a time.
        size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        bool valid = length != 0 && i + length <= text.size();
        uint32_t value = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        const uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        // Rejects overlong forms, surrogates, values past U+10FFFF and U+FFFE/U+FFFF. For example,
        // C0 80 decodes to 0, which is below the two-byte minimum of 0x80. Its lead is dropped,
        // and the lone 80 that follows has no valid length, so it is dropped as well.
        valid = valid && value >= minimum && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF) &&
            value != 0xFFFE && value != 0xFFFF;
        if (!valid) {
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
}

void AppendXmlAttribute(std::string& out, std::string_view text)
{
    // Declines every special character, so spaces stay literal and tabs and line breaks become
    // spaces.
    AppendXmlText(out, text, [](char) { return false; });
}

std::string FamilyOf(const TextStyle& style)
{
    return style.family.empty() ? std::string(kOfficeDefaultFamily) : style.family;
}

double SizeOf(const TextStyle& style)
{
    // A non-finite size falls back to 12 points. Any other size is clamped to 0.5-1638 points.
    return std::isfinite(style.size) ? std::clamp(style.size, 0.5, 1638.0) : 12.0;
}

long Twips(double points)
{
    // Twentieths of a point. For example, 18pt gives 360. The clamp keeps the product well inside
    // long, and a non-finite value gives 0.
    return std::isfinite(points) ? std::lround(std::clamp(points, -1e6, 1e6) * 20) : 0;
}

std::string Hex(const TextStyle& style)
{
    char text[8];
    // Six uppercase hex digits plus the terminator fill 7 of the 8 bytes.
    std::snprintf(text, sizeof text, "%02X%02X%02X", style.red, style.green, style.blue);
    return text;
}

// A number of points as ODF writes lengths ("12pt", "10.5pt"), whatever the locale.
std::string Points(double points)
{
    if (!std::isfinite(points))
        points = 0;
    // Works in whole hundredths with integer formatting, so no locale decimal separator can
    // appear. For example, 10.5 becomes 1050, giving "10", then ".50" trimmed to "10.5pt", while
    // 12 gives "12pt". A value that rounds to 0 hundredths, such as -0.001, gives "0pt" without a
    // sign.
    const long hundredths = std::lround(std::clamp(points, -1e6, 1e6) * 100);
    std::string text = hundredths < 0 ? "-" : "";
    const long magnitude = std::labs(hundredths);
    text += std::to_string(magnitude / 100);
    if (magnitude % 100 != 0) {
        char fraction[4];
        std::snprintf(fraction, sizeof fraction, "%02ld", magnitude % 100);
        text += '.';
        text += fraction;
        while (text.back() == '0')
            text.pop_back();
    }
    return text + "pt";
}

// word/document.xml -----------------------------------------------------------------------------------------

std::string DocxParagraphProperties(const StyledParagraph& paragraph)
{
    std::string properties;
    const long before = Twips(paragraph.spaceBefore), after = Twips(paragraph.spaceAfter);
    // w:spacing is written only when either side is positive. A negative side is written as 0
    // because spacing cannot be negative here.
    if (before > 0 || after > 0)
        properties += "<w:spacing w:before=\"" + std::to_string(std::max(before, 0L)) + "\" w:after=\"" +
            std::to_string(std::max(after, 0L)) + "\"/>";
    const long left = Twips(paragraph.leftIndent), right = Twips(paragraph.rightIndent),
               first = Twips(paragraph.firstLineIndent);
    if (left != 0 || right != 0 || first != 0) {
        properties += "<w:ind w:left=\"" + std::to_string(left) + "\" w:right=\"" + std::to_string(right) + "\"";
        // A negative first-line indent becomes a positive w:hanging. For example, -18pt becomes
        // -360 twips, written as w:hanging="360".
        properties += first < 0 ? " w:hanging=\"" + std::to_string(-first) + "\"/>"
                                : " w:firstLine=\"" + std::to_string(first) + "\"/>";
    }
    switch (paragraph.alignment) {
    case TextAlignment::Left: break;
    case TextAlignment::Center: properties += "<w:jc w:val=\"center\"/>"; break;
    case TextAlignment::Right: properties += "<w:jc w:val=\"right\"/>"; break;
    case TextAlignment::Justified: properties += "<w:jc w:val=\"both\"/>"; break;
    }
    // A paragraph with no spacing, no indents and left alignment gets no w:pPr at all.
    return properties.empty() ? properties : "<w:pPr>" + properties + "</w:pPr>";
}

std::string DocxRunProperties(const TextStyle& style)
{
    // In the order the schema gives (rFonts, b, i, strike, color, sz, u).
    std::string properties = "<w:rPr><w:rFonts w:ascii=\"";
    std::string family;
    // The family is escaped once and the result is reused for all three script attributes.
    AppendXmlAttribute(family, FamilyOf(style));
    properties += family + "\" w:hAnsi=\"" + family + "\" w:cs=\"" + family + "\"/>";
    if (style.bold)
        properties += "<w:b/>";
    if (style.italic)
        properties += "<w:i/>";
    if (style.strike)
        properties += "<w:strike/>";
    properties += "<w:color w:val=\"" + Hex(style) + "\"/>";
    // w:sz counts half-points. For example, 11pt gives 22 and 10.5pt gives 21.
    properties += "<w:sz w:val=\"" + std::to_string(std::lround(SizeOf(style) * 2)) + "\"/>";
    if (style.underline)
        properties += "<w:u w:val=\"single\"/>";
    return properties + "</w:rPr>";
}

std::string DocxDocument(const StyledText& text)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (const StyledParagraph& paragraph : text.paragraphs) {
        xml += "<w:p>" + DocxParagraphProperties(paragraph);
        for (const StyledRun& run : paragraph.runs) {
            xml += "<w:r>" + DocxRunProperties(run.style) + "<w:t xml:space=\"preserve\">";
            // xml:space="preserve" keeps spaces as they are. A tab or line break closes the
            // current w:t, adds w:tab or w:br, and opens a new w:t, because neither may appear
            // inside w:t.
            AppendXmlText(xml, run.text, [&](char c) {
                if (c == ' ')
                    return false;
                xml += c == '\t' ? "</w:t><w:tab/><w:t xml:space=\"preserve\">"
                                 : "</w:t><w:br/><w:t xml:space=\"preserve\">";
                return true;
            });
            xml += "</w:t></w:r>";
        }
        xml += "</w:p>";
    }
    // The empty w:sectPr leaves page size and margins to the reading application's defaults.
    xml += "<w:sectPr/></w:body></w:document>";
    return xml;
}

// content.xml -----------------------------------------------------------------------------------------------

struct OdtStyleKey {
    TextStyle style;
    bool operator<(const OdtStyleKey& other) const
    {
        const TextStyle& a = style;
        const TextStyle& b = other.style;
        // Only these nine fields decide whether two runs share an automatic text style. Runs that
        // differ only in other TextStyle fields, such as alpha, get the same style.
        return std::tie(a.family, a.size, a.bold, a.italic, a.underline, a.strike, a.red, a.green, a.blue) <
            std::tie(b.family, b.size, b.bold, b.italic, b.underline, b.strike, b.red, b.green, b.blue);
    }
};

std::string OdtTextProperties(const TextStyle& style)
{
    std::string family;
    AppendXmlAttribute(family, FamilyOf(style));
    // A family name in fo:font-family is quoted when it holds a space.
    std::string properties = "<style:text-properties fo:font-family=\"";
    // The family is quoted when it contains a space. For example, Times New Roman is written as
    // 'Times New Roman'.
    properties += family.find(' ') != std::string::npos ? "'" + family + "'" : family;
    properties += "\" fo:font-size=\"" + Points(SizeOf(style)) + "\" fo:color=\"#" + Hex(style) + "\"";
    // Weight and style are always written, normal included, so a run never inherits bold or italic
    // from elsewhere.
    properties += style.bold ? " fo:font-weight=\"bold\"" : " fo:font-weight=\"normal\"";
    properties += style.italic ? " fo:font-style=\"italic\"" : " fo:font-style=\"normal\"";
    if (style.underline)
        properties += " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\" "
                      "style:text-underline-color=\"font-color\"";
    if (style.strike)
        properties += " style:text-line-through-style=\"solid\"";
    return properties + "/>";
}

std::string OdtParagraphProperties(const StyledParagraph& paragraph)
{
    const char* align = "start";
    switch (paragraph.alignment) {
    case TextAlignment::Left: break;
    case TextAlignment::Center: align = "center"; break;
    case TextAlignment::Right: align = "end"; break;
    case TextAlignment::Justified: align = "justify"; break;
    }
    return std::string("<style:paragraph-properties fo:text-align=\"") + align + "\" fo:margin-left=\"" +
        Points(paragraph.leftIndent) + "\" fo:margin-right=\"" + Points(paragraph.rightIndent) +
        "\" fo:text-indent=\"" + Points(paragraph.firstLineIndent) + "\" fo:margin-top=\"" +
        Points(std::max(paragraph.spaceBefore, 0.0)) + "\" fo:margin-bottom=\"" +
        Points(std::max(paragraph.spaceAfter, 0.0)) + "\"/>";
}

std::string OdtContent(const StyledText& text)
{
    std::map<OdtStyleKey, size_t> textStyles;
    std::map<std::string, size_t> paragraphStyles; // by their properties' XML
    std::vector<size_t> paragraphStyleOf;
    std::string styles;
    // First pass: styles are numbered from 1 in order of first appearance. A paragraph style is
    // deduplicated by its exact properties XML, and a text style by OdtStyleKey. The numbers must
    // all be known before the body because automatic-styles comes first in the file.
    for (const StyledParagraph& paragraph : text.paragraphs) {
        const std::string properties = OdtParagraphProperties(paragraph);
        auto [entry, added] = paragraphStyles.emplace(properties, paragraphStyles.size() + 1);
        if (added)
            styles += "<style:style style:name=\"P" + std::to_string(entry->second) + "\" style:family=\"paragraph\">" +
                properties + "</style:style>";
        // paragraphStyleOf[p] keeps each paragraph's style number for the second pass, which walks
        // the same paragraphs by index.
        paragraphStyleOf.push_back(entry->second);
        for (const StyledRun& run : paragraph.runs) {
            auto [textEntry, textAdded] = textStyles.emplace(OdtStyleKey{run.style}, textStyles.size() + 1);
            if (textAdded)
                styles += "<style:style style:name=\"T" + std::to_string(textEntry->second) +
                    "\" style:family=\"text\">" + OdtTextProperties(run.style) + "</style:style>";
        }
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
                      "office:version=\"1.2\"><office:automatic-styles>";
    xml += styles;
    xml += "</office:automatic-styles><office:body><office:text>";
    for (size_t p = 0; p < text.paragraphs.size(); ++p) {
        xml += "<text:p text:style-name=\"P" + std::to_string(paragraphStyleOf[p]) + "\">";
        for (const StyledRun& run : text.paragraphs[p].runs) {
            // operator[] always finds an entry here, because the first pass inserted every run's
            // key.
            xml += "<text:span text:style-name=\"T" + std::to_string(textStyles[OdtStyleKey{run.style}]) + "\">";
            // ODF collapses white space: a space first in the span or right after another space, a tab or a
            // line break is written as <text:s/>. `mark` is the output's length after the last of those.
            size_t mark = xml.size();
            AppendXmlText(xml, run.text, [&](char c) {
                if (c == ' ') {
                    // Example: in "a  b" the first space follows "a", so it is written as itself
                    // and mark moves past it. The second space then finds xml.size() == mark and
                    // becomes <text:s/>. A space at the start of the span also meets mark and is
                    // written as <text:s/>.
                    if (xml.size() != mark) {
                        mark = xml.size() + 1; // the space itself, written next
                        return false;
                    }
                    xml += "<text:s/>";
                } else {
                    xml += c == '\t' ? "<text:tab/>" : "<text:line-break/>";
                }
                mark = xml.size();
                return true;
            });
            xml += "</text:span>";
        }
        xml += "</text:p>";
    }
    xml += "</office:text></office:body></office:document-content>";
    return xml;
}

} // namespace

std::optional<std::string> WriteDOCX(const StyledText& text)
{
    std::vector<PlatformZipPart> parts;
    parts.push_back({"[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "</Types>",
        false});
    parts.push_back({"_rels/.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>",
        false});
    // The third field of each part is false, meaning compressed. Only the ODT mimetype part sets
    // it.
    parts.push_back({"word/document.xml", DocxDocument(text), false});
    return PlatformZipPack(parts);
}

std::optional<std::string> WriteODT(const StyledText& text)
{
    std::vector<PlatformZipPart> parts;
    // Added first and stored uncompressed, the form in which OpenDocument expects the mimetype
    // part.
    parts.push_back({"mimetype", "application/vnd.oasis.opendocument.text", true});
    parts.push_back({"META-INF/manifest.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        "manifest:version=\"1.2\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>",
        false});
    // The package holds no styles.xml, so everything the body refers to lives in content.xml's
    // automatic styles.
    parts.push_back({"content.xml", OdtContent(text), false});
    return PlatformZipPack(parts);
}
