#pragma once

// What the word-processing readers (Office Open XML, Word 2003 XML, OpenDocument) share: parts read from a ZIP
// package through XZipArchive with a size limit, XML parsed by the project's parser with its character data
// kept in order, element and attribute lookups by local name, lengths in the formats' units, list numbers as
// text, and runs appended to styled paragraphs.

#include "textprint/StyledText.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class XMLNode;
class XZipArchive;

// The largest XML part a reader parses; a larger one refuses the document ("... is larger than 64 MiB").
inline constexpr uint64_t kMaxOfficeXmlPartBytes = 64ull * 1024 * 1024;
// The deepest element nesting a reader walks: a deeper document is refused.
inline constexpr int kMaxOfficeXmlDepth = 256;
// The most elements, attributes and text runs one parsed part may hold.
inline constexpr uint64_t kMaxOfficeXmlItems = 1ull << 21;

// One parsed XML document; the tree is freed with it.
class OfficeXmlTree {
public:
    OfficeXmlTree();
    ~OfficeXmlTree();
    OfficeXmlTree(const OfficeXmlTree&) = delete;
    OfficeXmlTree& operator=(const OfficeXmlTree&) = delete;

    // Parses `bytes` (NUL-terminated at bytes[length], as a part read below is). False with the reason when
    // it is no well-formed XML this parser reads (a document type declaration, and so entity declarations,
    // among them) or too large.
    bool Parse(const char* bytes, size_t length, std::string* error);
    // The first element at the top (the root element), or null.
    const XMLNode* Root() const;

private:
    std::unique_ptr<XMLNode> m_Container;
};

// A ZIP package opened from a file or from bytes (which must outlive it).
class OfficePackage {
public:
    OfficePackage();
    ~OfficePackage();
    OfficePackage(const OfficePackage&) = delete;
    OfficePackage& operator=(const OfficePackage&) = delete;

    // False with the reason when the file is no ZIP package the reader can read.
    bool Open(const std::filesystem::path& file, std::string* error);
    bool OpenBytes(std::string_view bytes, std::string* error);

    bool Has(std::string_view name) const;
    // The part's bytes, NUL-terminated (text->size() is the part's size). False with the reason when it is
    // missing, larger than kMaxOfficeXmlPartBytes or damaged.
    bool Read(std::string_view name, std::string* bytes, std::string* error);

private:
    bool ReadDirectory(std::string* error);
    std::unique_ptr<XZipArchive> m_Archive;
};

// The element's name without its namespace prefix ("w:p" -> "p").
std::string_view LocalName(const XMLNode* node);
// Whether the element is `prefix`:`local` exactly ("w", "p").
bool IsElement(const XMLNode* node, std::string_view qualified);
// The first child element named `qualified`, or null.
const XMLNode* ChildElement(const XMLNode* node, std::string_view qualified);
// The attribute's value, or null.
const char* Attribute(const XMLNode* node, const char* qualified);
// Whether this node is a character-data run (OfficeXmlTree keeps them as "#text" children).
bool IsTextNode(const XMLNode* node);

// A length with its unit ("2.5cm", "12pt", "0.5in", "3mm", "1pc", "10px") in points; nullopt when it has no
// number or no known unit, or is not finite.
std::optional<double> LengthInPoints(std::string_view value);
// A whole number (leading sign allowed, trailing characters ignored), nullopt when there is none or it
// overflows.
std::optional<int64_t> WholeNumber(std::string_view value);
// "rrggbb" (with or without "#") as a colour; false when it is not six hexadecimal digits.
bool ParseHexColour(std::string_view value, TextStyle* style);

enum class ListNumberFormat { Decimal, LowerLetter, UpperLetter, LowerRoman, UpperRoman, None };
// `number` (from 1) written in the format ("iv", "C", "aa"); numbers below 1 are written as decimals.
std::string FormatListNumber(int64_t number, ListNumberFormat format);

// A list bullet as text: one written in a symbol font's private-use characters (U+F000 to U+F3FF), or as the
// Symbol font's bullet code (U+00B7, which Word 2003 writes), or empty, becomes a plain bullet (U+2022).
std::string PlainBullet(const std::string& text);

// Character properties a style or a run sets; what is unset leaves the properties below it as they are.
struct OfficeRunProperties {
    std::optional<std::string> family;
    std::optional<double> size;
    std::optional<bool> bold, italic, underline, strike;
    std::optional<std::array<uint8_t, 3>> colour;

    // Takes every property `top` sets.
    void Overlay(const OfficeRunProperties& top);
    // Writes the set properties into `style`.
    void ApplyTo(TextStyle* style) const;
};

// Paragraph properties a style or a paragraph sets (indents and spacing in points).
struct OfficeParagraphProperties {
    std::optional<TextAlignment> alignment;
    std::optional<double> left, right, firstLine, before, after;

    // Takes every property `top` sets.
    void Overlay(const OfficeParagraphProperties& top);
    // Writes alignment, indents and spacing into `paragraph` (left aligned and zero where unset).
    void ApplyTo(StyledParagraph* paragraph) const;
};

// Appends `text` to the paragraph in `style`, joined to its last run when that has the same style. Characters
// XML does not allow, NUL and ill-formed UTF-8 are replaced so that the text stays clean UTF-8.
void AppendRunText(StyledParagraph* paragraph, std::string_view text, const TextStyle& style);
// Clamps sizes, indents and spacing of every paragraph and run to what the printer takes (sizes 1 to 1638
// points, indents and spacing within 22 inches) and leaves one empty paragraph for a document without any.
void FinishStyledText(StyledText* text);
