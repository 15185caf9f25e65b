/*
 * Shared parsing support for the office readers. OfficeXmlTree parses one part into an XMLNode
 * tree and refuses input that is damaged, too large or has no element. OfficePackage opens a ZIP
 * from a path or from bytes, checks that a ZIP end record exists, and reads named parts up to a
 * size limit. Free helpers find elements by their qualified names and parse lengths, integers,
 * colours and list numbers. Readers collect style layers in OfficeRunProperties and
 * OfficeParagraphProperties, overlay them from base to top, and apply them to runs and paragraphs.
 * They add text through AppendRunText and call FinishStyledText last to clamp values and guarantee
 * at least one paragraph.
 */
#include "engine/text/OfficeXml.h"

#include "engine/text/TextDecoding.h"

#include "XError.h"
#include "XMLNode.h"
#include "XMemoryStream.h"
#include "XZipArchive.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>

OfficeXmlTree::OfficeXmlTree() : m_Container(std::make_unique<XMLNode>()) {}

OfficeXmlTree::~OfficeXmlTree() = default;

bool OfficeXmlTree::Parse(const char* bytes, size_t length, std::string* error)
{
    // Frees any earlier tree first, so one OfficeXmlTree can parse several parts in turn.
    // `current` must point at the container again before parsing starts.
    XMLNode::FreeTree(m_Container.get());
    m_Container->current = m_Container.get();
    try {
        // kMaxOfficeXmlItems limits the size of the tree. Exceeding it, like any parse error,
        // throws XError and produces the general message below.
        XMLNode::ParseKeepingText(m_Container.get(), bytes, length, kMaxOfficeXmlItems);
    } catch (const XError&) {
        *error = "the XML is damaged or uses what this reader refuses (a document type, entities) or is too large";
        return false;
    }
    if (Root() == nullptr) {
        *error = "the XML holds no element";
        return false;
    }
    return true;
}

const XMLNode* OfficeXmlTree::Root() const
{
    // Text nodes (such as white space before the root) are skipped, and the first element found is
    // the root.
    for (const XMLNode* node = m_Container->firstChild; node != nullptr; node = node->nextSibling)
        if (!IsTextNode(node))
            return node;
    return nullptr;
}

OfficePackage::OfficePackage() : m_Archive(std::make_unique<XZipArchive>()) {}

OfficePackage::~OfficePackage() = default;

bool OfficePackage::ReadDirectory(std::string* error)
{
    try {
        m_Archive->ReadDirectory();
    } catch (const XError&) {
        *error = "the package is damaged";
        return false;
    }
    // A stream with no ZIP end record may not raise an error while the directory is read, so the
    // record is checked separately.
    if (!m_Archive->HasEndRecord()) {
        *error = "not a ZIP package";
        return false;
    }
    return true;
}

bool OfficePackage::Open(const std::filesystem::path& file, std::string* error)
{
    try {
        m_Archive->OpenFilePath(file);
    } catch (const XError&) {
        *error = "the file cannot be opened";
        return false;
    }
    return ReadDirectory(error);
}

bool OfficePackage::OpenBytes(std::string_view bytes, std::string* error)
{
    m_Archive->SetStream(new XMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return ReadDirectory(error);
}

bool OfficePackage::Has(std::string_view name) const
{
    return m_Archive->FindEntry(name) != nullptr;
}

bool OfficePackage::Read(std::string_view name, std::string* bytes, std::string* error)
{
    const XZipEntry* entry = m_Archive->FindEntry(name);
    if (entry == nullptr) {
        *error = "the package has no part \"" + std::string(name) + "\"";
        return false;
    }
    // The size in the directory is checked before reading, so a part over the limit is refused
    // without being unpacked.
    if (static_cast<uint64_t>(entry->size) > kMaxOfficeXmlPartBytes) {
        *error = "the part \"" + std::string(name) + "\" is larger than 64 MiB";
        return false;
    }
    try {
        // The reader checks the declared size against the item's data before it allocates anything.
        const std::unique_ptr<XPSPart> part = m_Archive->ReadPart(name);
        bytes->assign(reinterpret_cast<const char*>(part->data.get()), static_cast<size_t>(part->size));
    } catch (const XError&) {
        *error = "the part \"" + std::string(name) + "\" is damaged";
        return false;
    }
    return true;
}

std::string_view LocalName(const XMLNode* node)
{
    const std::string_view name = node->name;
    const size_t colon = name.find(':');
    // For example, "w:p" gives "p", and a name without a colon is returned whole.
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool IsElement(const XMLNode* node, std::string_view qualified)
{
    // Compares the whole qualified name, so the prefix must match exactly. A null node gives
    // false.
    return node != nullptr && node->name == qualified;
}

const XMLNode* ChildElement(const XMLNode* node, std::string_view qualified)
{
    if (node == nullptr)
        return nullptr;
    // Returns the first direct child with that name; deeper descendants are not searched.
    for (const XMLNode* child = node->firstChild; child != nullptr; child = child->nextSibling)
        if (child->name == qualified)
            return child;
    return nullptr;
}

const char* Attribute(const XMLNode* node, const char* qualified)
{
    return node == nullptr ? nullptr : XMLNode::GetAttribute(node, qualified);
}

bool IsTextNode(const XMLNode* node)
{
    // The parser gives text nodes the name "#text", so a text node is recognised by that name.
    return node->name == "#text";
}

namespace {

std::string_view Trim(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '\n'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\n'))
        value.remove_suffix(1);
    return value;
}

} // namespace

std::optional<double> LengthInPoints(std::string_view value)
{
    value = Trim(value);
    double number = 0;
    // from_chars takes no leading '+' and no locale. Its result must be finite and be followed by
    // one of the six units, possibly after white space. For example, "2.54cm" gives 72, "12 pt"
    // gives 12, and a bare "12" gives nullopt.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || !std::isfinite(number))
        return std::nullopt;
    const std::string_view unit = Trim(value.substr(static_cast<size_t>(end - value.data())));
    double scale = 0;
    if (unit == "pt")
        scale = 1;
    else if (unit == "in")
        scale = 72;
    else if (unit == "cm")
        scale = 72 / 2.54;
    else if (unit == "mm")
        scale = 72 / 25.4;
    else if (unit == "pc")
        scale = 12;
    else if (unit == "px")
        scale = 0.75;
    else
        return std::nullopt;
    const double points = number * scale;
    if (!std::isfinite(points))
        return std::nullopt;
    return points;
}

std::optional<int64_t> WholeNumber(std::string_view value)
{
    value = Trim(value);
    // from_chars refuses a leading '+', so it is removed here. Characters after the digits are not
    // checked: "12pt" gives 12.
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    int64_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc())
        return std::nullopt;
    return number;
}

bool ParseHexColour(std::string_view value, TextStyle* style)
{
    value = Trim(value);
    if (!value.empty() && value.front() == '#')
        value.remove_prefix(1);
    // Exactly six hex digits are required after an optional '#'. Alpha is set to opaque only when
    // the colour is accepted.
    if (value.size() != 6)
        return false;
    uint32_t rgb = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rgb, 16);
    if (ec != std::errc() || end != value.data() + value.size())
        return false;
    style->red = static_cast<uint8_t>(rgb >> 16);
    style->green = static_cast<uint8_t>(rgb >> 8);
    style->blue = static_cast<uint8_t>(rgb);
    style->alpha = 255;
    return true;
}

std::string FormatListNumber(int64_t number, ListNumberFormat format)
{
    if (format == ListNumberFormat::None)
        return std::string();
    // Numbers below 1 are written in decimal whatever the format.
    if (number < 1 || format == ListNumberFormat::Decimal)
        return std::to_string(number);
    if (format == ListNumberFormat::LowerLetter || format == ListNumberFormat::UpperLetter) {
        // a ... z, aa ... zz, aaa ...: the letter repeated, as word processors count.
        const char letter =
            static_cast<char>((format == ListNumberFormat::LowerLetter ? 'a' : 'A') + (number - 1) % 26);
        // For example, 28 gives letter index 27 % 26 = 1, which is 'b', repeated 27 / 26 + 1 = 2
        // times, giving "bb". The repeat count is capped at 64.
        const int64_t times = std::min<int64_t>((number - 1) / 26 + 1, 64);
        return std::string(static_cast<size_t>(times), letter);
    }
    // Roman numerals stop at 3999, and larger numbers fall back to decimal.
    if (number >= 4000)
        return std::to_string(number);
    static const struct {
        int value;
        const char* lower;
        const char* upper;
    } kRoman[] = {{1000, "m", "M"}, {900, "cm", "CM"}, {500, "d", "D"}, {400, "cd", "CD"}, {100, "c", "C"},
        {90, "xc", "XC"}, {50, "l", "L"}, {40, "xl", "XL"}, {10, "x", "X"}, {9, "ix", "IX"}, {5, "v", "V"},
        {4, "iv", "IV"}, {1, "i", "I"}};
    std::string out;
    // Greedy subtraction from the largest value down. For example, 1994 becomes M + CM + XC + IV,
    // giving "MCMXCIV". Any format other than LowerRoman that reaches here gets the uppercase
    // letters.
    for (const auto& digit : kRoman)
        while (number >= digit.value) {
            out += format == ListNumberFormat::LowerRoman ? digit.lower : digit.upper;
            number -= digit.value;
        }
    return out;
}

std::string PlainBullet(const std::string& text)
{
    if (text.empty() || text == "\xC2\xB7")
        return "\xE2\x80\xA2";
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    // An empty bullet or any bullet matching one of these two byte tests is replaced by the same
    // fixed bullet string. Every other bullet text is kept as given.
    if (text.size() == 3 && b[0] == 0xEF && b[1] >= 0x80 && b[1] <= 0x8F)
        return "\xE2\x80\xA2";
    return text;
}

void AppendRunText(StyledParagraph* paragraph, std::string_view text, const TextStyle& style)
{
    if (text.empty())
        return;
    // Text that is not clean UTF-8 is converted through DecodeText, so every run holds valid
    // UTF-8.
    std::string clean = IsCleanUTF8(text) ? std::string(text) : DecodeText(text, TextEncoding::UTF8);
    // XML forbids most C0 controls; a tab and a line break are the formats' own elements and stay.
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
            c = ' ';
    // Merges with the previous run when the style is equal, so adjacent spans with the same look
    // become one run.
    if (!paragraph->runs.empty() && paragraph->runs.back().style == style)
        paragraph->runs.back().text += clean;
    else
        paragraph->runs.push_back(StyledRun{std::move(clean), style});
}

void FinishStyledText(StyledText* text)
{
    // 22 inches in points, which is 1584. It bounds indents on both sides and spacing from 0
    // upward.
    constexpr double kMaxLength = 22 * 72;
    auto clamp = [](double value, double low, double high) {
        // A non-finite value becomes the lower bound. For example, a NaN space before becomes 0
        // and a NaN size becomes 1.
        return std::isfinite(value) ? std::clamp(value, low, high) : low;
    };
    for (StyledParagraph& paragraph : text->paragraphs) {
        paragraph.leftIndent = clamp(paragraph.leftIndent, -kMaxLength, kMaxLength);
        paragraph.rightIndent = clamp(paragraph.rightIndent, -kMaxLength, kMaxLength);
        paragraph.firstLineIndent = clamp(paragraph.firstLineIndent, -kMaxLength, kMaxLength);
        paragraph.spaceBefore = clamp(paragraph.spaceBefore, 0, kMaxLength);
        paragraph.spaceAfter = clamp(paragraph.spaceAfter, 0, kMaxLength);
        for (StyledRun& run : paragraph.runs)
            run.style.size = clamp(run.style.size, 1, 1638);
    }
    // A document with no paragraphs gets one empty paragraph, so callers never see an empty list.
    if (text->paragraphs.empty())
        text->paragraphs.emplace_back();
}

void OfficeRunProperties::Overlay(const OfficeRunProperties& top)
{
    // Each field set in `top` replaces this one, and unset fields keep the lower layer's value.
    // Calling it from the base style up to the direct formatting makes the most specific layer
    // win.
    if (top.family)
        family = top.family;
    if (top.size)
        size = top.size;
    if (top.bold)
        bold = top.bold;
    if (top.italic)
        italic = top.italic;
    if (top.underline)
        underline = top.underline;
    if (top.strike)
        strike = top.strike;
    if (top.colour)
        colour = top.colour;
}

void OfficeRunProperties::ApplyTo(TextStyle* style) const
{
    // Only set fields are written, so the style's existing values stay where no layer gave a
    // value.
    if (family)
        style->family = *family;
    if (size)
        style->size = *size;
    if (bold)
        style->bold = *bold;
    if (italic)
        style->italic = *italic;
    if (underline)
        style->underline = *underline;
    if (strike)
        style->strike = *strike;
    if (colour) {
        style->red = (*colour)[0];
        style->green = (*colour)[1];
        style->blue = (*colour)[2];
    }
}

void OfficeParagraphProperties::Overlay(const OfficeParagraphProperties& top)
{
    if (top.alignment)
        alignment = top.alignment;
    if (top.left)
        left = top.left;
    if (top.right)
        right = top.right;
    if (top.firstLine)
        firstLine = top.firstLine;
    if (top.before)
        before = top.before;
    if (top.after)
        after = top.after;
}

void OfficeParagraphProperties::ApplyTo(StyledParagraph* paragraph) const
{
    // Unlike the run version, unset fields here reset the paragraph to left alignment and zero
    // lengths rather than keeping earlier values.
    paragraph->alignment = alignment.value_or(TextAlignment::Left);
    paragraph->leftIndent = left.value_or(0);
    paragraph->rightIndent = right.value_or(0);
    paragraph->firstLineIndent = firstLine.value_or(0);
    paragraph->spaceBefore = before.value_or(0);
    paragraph->spaceAfter = after.value_or(0);
}
