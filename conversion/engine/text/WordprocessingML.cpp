/*
 * Turns a WordprocessingML body into StyledText paragraphs for both the Office Open XML and Word
 * 2003 dialects. BodyReader gathers styles and list definitions in its constructor, then walks the
 * body. Block descends through containers, Paragraph resolves defaults, the style chain and direct
 * formatting and writes any list number, Inline finds runs, and Run appends text and sends
 * drawings to TextBoxes, which walks back into Block. List counters are shared across the whole
 * body, keyed by list id, and a depth limit stops every walk and fails the read.
 */
#include "engine/text/WordprocessingML.h"

#include "engine/text/OfficeXml.h"

#include "XMLNode.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {

// Style chains longer than this are cut (a chain that loops is cut at its first repeat).
constexpr int kMaxStyleChain = 32;
// Each list definition holds nine levels, indices 0 to 8; any level index outside that range is
// ignored.
constexpr int kListLevels = 9;

using RunProperties = OfficeRunProperties;

// Adds list membership to the shared paragraph properties; each field is optional so that Overlay
// can tell a set value from an unset one.
struct ParagraphProperties : OfficeParagraphProperties {
    std::optional<std::string> listId; // numId (Office Open XML) or ilfo (Word 2003); "0" = no list
    std::optional<int> listLevel;
    std::optional<std::string> listText; // Word 2003: the number as Word wrote it (wx:t)

    // Fields set in `top` replace these and unset ones leave them. Overlaying the root style first
    // and direct formatting last therefore lets the nearest setting win.
    void Overlay(const ParagraphProperties& top)
    {
        OfficeParagraphProperties::Overlay(top);
        if (top.listId)
            listId = top.listId;
        if (top.listLevel)
            listLevel = top.listLevel;
        if (top.listText)
            listText = top.listText;
    }
};

// basedOn is empty for a style with no parent, which ends Chain.
struct Style {
    std::string basedOn;
    RunProperties run;
    ParagraphProperties paragraph;
};

// The defaults for a level the definition does not describe: decimal, shown as "%1.", counting
// from 1.
struct ListLevel {
    ListNumberFormat format = ListNumberFormat::Decimal;
    bool bullet = false;
    std::string text = "%1.";
    int64_t start = 1;
};

using ListDefinition = std::array<ListLevel, kListLevels>;

const char* Value(const XMLNode* node)
{
    return Attribute(node, "w:val");
}

// An on/off property: no value, or any value but "0", "false", "off" and "none", is on.
bool Toggle(const XMLNode* node)
{
    const char* value = Value(node);
    if (value == nullptr)
        return true;
    const std::string_view v = value;
    return !(v == "0" || v == "false" || v == "off" || v == "none");
}

// Reads a whole number of twentieths of a point and gives points: "1440" gives 72 and "-360" gives
// -18. Null or unparsable input gives nullopt, so the caller keeps its earlier value.
std::optional<double> Twips(const char* value)
{
    if (value == nullptr)
        return std::nullopt;
    const std::optional<int64_t> number = WholeNumber(value);
    if (!number)
        return std::nullopt;
    return static_cast<double>(*number) / 20.0;
}

// Later children override earlier ones, so a wx:font after w:rFonts sets the family. An absent rPr
// gives properties that are all unset.
RunProperties ReadRunProperties(const XMLNode* rPr)
{
    RunProperties props;
    if (rPr == nullptr)
        return props;
    for (const XMLNode* c = rPr->firstChild; c != nullptr; c = c->nextSibling) {
        const std::string& name = c->name;
        if (name == "w:rFonts") {
            // The first non-empty attribute among ascii, hAnsi and cs names the family.
            for (const char* key : {"w:ascii", "w:hAnsi", "w:cs"})
                if (const char* family = Attribute(c, key); family != nullptr && *family != '\0') {
                    props.family = family;
                    break;
                }
        } else if (name == "wx:font") {
            if (const char* family = Attribute(c, "wx:val"); family != nullptr && *family != '\0')
                props.family = family;
        } else if (name == "w:b") {
            props.bold = Toggle(c);
        } else if (name == "w:i") {
            props.italic = Toggle(c);
        } else if (name == "w:u") {
            props.underline = Toggle(c);
        } else if (name == "w:strike" || name == "w:dstrike") {
            props.strike = Toggle(c);
        } else if (name == "w:sz") {
            // w:sz is in half-points, so "24" gives 12 points. A zero, negative or unparsable size
            // leaves the size unset.
            if (const char* v = Value(c))
                if (const std::optional<int64_t> half = WholeNumber(v); half && *half > 0)
                    props.size = static_cast<double>(*half) / 2.0;
        } else if (name == "w:color") {
            TextStyle colour;
            // A colour that ParseHexColour refuses leaves the colour unset.
            if (const char* v = Value(c); v != nullptr && ParseHexColour(v, &colour))
                props.colour = std::array<uint8_t, 3>{colour.red, colour.green, colour.blue};
        }
    }
    return props;
}

ParagraphProperties ReadParagraphProperties(const XMLNode* pPr)
{
    ParagraphProperties props;
    if (pPr == nullptr)
        return props;
    for (const XMLNode* c = pPr->firstChild; c != nullptr; c = c->nextSibling) {
        const std::string& name = c->name;
        if (name == "w:jc") {
            // A missing w:val counts as empty, and an unknown value also leaves the alignment
            // unset.
            const std::string_view v = Value(c) != nullptr ? Value(c) : "";
            if (v == "center")
                props.alignment = TextAlignment::Center;
            else if (v == "right" || v == "end")
                props.alignment = TextAlignment::Right;
            else if (v == "both" || v == "distribute" || v == "justify")
                props.alignment = TextAlignment::Justified;
            else if (v == "left" || v == "start")
                props.alignment = TextAlignment::Left;
        } else if (name == "w:ind") {
            // The first of the two names that parses wins, so w:left is preferred over w:start.
            for (const char* key : {"w:left", "w:start"})
                if (std::optional<double> v = Twips(Attribute(c, key))) {
                    props.left = v;
                    break;
                }
            for (const char* key : {"w:right", "w:end"})
                if (std::optional<double> v = Twips(Attribute(c, key))) {
                    props.right = v;
                    break;
                }
            // There is no break here, so when both names parse the later one wins. w:hanging is
            // read after and overrides either, stored negated: hanging 360 gives a first line of
            // -18 points.
            for (const char* key : {"w:firstLine", "w:first-line"})
                if (std::optional<double> v = Twips(Attribute(c, key)))
                    props.firstLine = v;
            if (std::optional<double> v = Twips(Attribute(c, "w:hanging")))
                props.firstLine = -*v;
        } else if (name == "w:spacing") {
            if (std::optional<double> v = Twips(Attribute(c, "w:before")))
                props.before = v;
            if (std::optional<double> v = Twips(Attribute(c, "w:after")))
                props.after = v;
        } else if (name == "w:numPr" || name == "w:listPr") {
            // A level outside 0 to 8 is dropped, and the paragraph later counts as level 0.
            if (const char* level = Value(ChildElement(c, "w:ilvl")))
                if (const std::optional<int64_t> n = WholeNumber(level); n && *n >= 0 && *n < kListLevels)
                    props.listLevel = static_cast<int>(*n);
            // The id comes from w:numId in Office Open XML and from w:ilfo in Word 2003, matching
            // the keys ReadNumbering stores.
            if (const char* id = Value(ChildElement(c, name == "w:numPr" ? "w:numId" : "w:ilfo")))
                props.listId = id;
            // Word 2003 may store the number it displayed; ListNumber then uses this text and
            // leaves the counters alone.
            if (const char* shown = Attribute(ChildElement(c, "wx:t"), "wx:val"))
                props.listText = shown;
        }
    }
    return props;
}

// "bullet" sets the flag and gives no number format; an unknown name falls back to decimal.
ListNumberFormat FormatOfName(std::string_view name, bool* bullet)
{
    *bullet = name == "bullet";
    if (name == "lowerLetter")
        return ListNumberFormat::LowerLetter;
    if (name == "upperLetter")
        return ListNumberFormat::UpperLetter;
    if (name == "lowerRoman")
        return ListNumberFormat::LowerRoman;
    if (name == "upperRoman")
        return ListNumberFormat::UpperRoman;
    if (name == "none" || *bullet)
        return ListNumberFormat::None;
    return ListNumberFormat::Decimal;
}

// Word 2003's number formats (w:nfc): 0 decimal, 1 upper Roman, 2 lower Roman, 3 upper letter, 4 lower letter,
// 23 bullet, 255 none.
ListNumberFormat FormatOfCode(int64_t code, bool* bullet)
{
    *bullet = code == 23;
    switch (code) {
    case 1: return ListNumberFormat::UpperRoman;
    case 2: return ListNumberFormat::LowerRoman;
    case 3: return ListNumberFormat::UpperLetter;
    case 4: return ListNumberFormat::LowerLetter;
    case 23:
    case 255: return ListNumberFormat::None;
    default: return ListNumberFormat::Decimal;
    }
}

// Fills a nine-level definition from its w:lvl children. A level without a usable w:ilvl is
// skipped, and a repeated index overwrites the earlier level. An unparsable start counts from 1,
// and an unparsable w:nfc reads as code 0, decimal.
ListDefinition ReadListDefinition(const XMLNode* definition, WordDialect dialect)
{
    ListDefinition levels;
    for (const XMLNode* lvl = definition->firstChild; lvl != nullptr; lvl = lvl->nextSibling) {
        if (lvl->name != "w:lvl")
            continue;
        const std::optional<int64_t> index = WholeNumber(Attribute(lvl, "w:ilvl") ? Attribute(lvl, "w:ilvl") : "");
        if (!index || *index < 0 || *index >= kListLevels)
            continue;
        ListLevel& level = levels[static_cast<size_t>(*index)];
        if (const char* start = Value(ChildElement(lvl, "w:start")))
            level.start = WholeNumber(start).value_or(1);
        if (dialect == WordDialect::OfficeOpenXml) {
            if (const char* format = Value(ChildElement(lvl, "w:numFmt")))
                level.format = FormatOfName(format, &level.bullet);
        } else if (const char* code = Value(ChildElement(lvl, "w:nfc"))) {
            level.format = FormatOfCode(WholeNumber(code).value_or(0), &level.bullet);
        }
        if (const char* text = Value(ChildElement(lvl, "w:lvlText")))
            level.text = text;
    }
    return levels;
}

// Reads one body into `m_Out`. Styles and numbering are read once, in the constructor, before Read
// walks the body. Counters persist across paragraphs, so numbering continues through the whole
// document.
class BodyReader {
public:
    BodyReader(const XMLNode* styles, const XMLNode* numbering, WordDialect dialect, StyledText* out)
        : m_Dialect(dialect), m_Out(out)
    {
        ReadStyles(styles);
        ReadNumbering(numbering);
    }

    // Paragraphs already appended stay in `m_Out` when the walk is cut short;
    // ReadWordprocessingBody discards them on failure.
    bool Read(const XMLNode* body, std::string* error)
    {
        Block(body, 0);
        if (m_TooDeep) {
            *error = "the document is nested too deeply";
            return false;
        }
        return true;
    }

private:
    // A w:style without w:type counts as a paragraph style, and types other than paragraph and
    // character are dropped. A repeated styleId replaces the earlier style, and among several
    // default paragraph styles the last one wins.
    void ReadStyles(const XMLNode* styles)
    {
        if (styles == nullptr)
            return;
        for (const XMLNode* s = styles->firstChild; s != nullptr; s = s->nextSibling) {
            if (s->name == "w:docDefaults") {
                m_DefaultRun = ReadRunProperties(ChildElement(ChildElement(s, "w:rPrDefault"), "w:rPr"));
                m_DefaultParagraph = ReadParagraphProperties(ChildElement(ChildElement(s, "w:pPrDefault"), "w:pPr"));
                continue;
            }
            if (s->name != "w:style")
                continue;
            const char* id = Attribute(s, "w:styleId");
            if (id == nullptr)
                continue;
            const std::string_view type = Attribute(s, "w:type") ? Attribute(s, "w:type") : "paragraph";
            Style style;
            if (const char* based = Value(ChildElement(s, "w:basedOn")))
                style.basedOn = based;
            style.run = ReadRunProperties(ChildElement(s, "w:rPr"));
            style.paragraph = ReadParagraphProperties(ChildElement(s, "w:pPr"));
            if (type == "paragraph") {
                const char* isDefault = Attribute(s, "w:default");
                if (isDefault != nullptr &&
                    (std::string_view(isDefault) == "1" || std::string_view(isDefault) == "on" ||
                        std::string_view(isDefault) == "true"))
                    m_DefaultParagraphStyle = id;
                m_ParagraphStyles[id] = std::move(style);
            } else if (type == "character") {
                m_CharacterStyles[id] = std::move(style);
            }
        }
    }

    void ReadNumbering(const XMLNode* numbering)
    {
        if (numbering == nullptr)
            return;
        // Office Open XML: w:abstractNum (levels) and w:num (numId -> abstractNumId). Word 2003: w:listDef
        // (levels) and w:list (ilfo -> w:ilst).
        const bool ooxml = m_Dialect == WordDialect::OfficeOpenXml;
        // Definitions are collected in a first pass so that a list can name one appearing after
        // it. Each list id gets its own copy, and a list naming an unknown definition is left out,
        // so its paragraphs get no number.
        std::map<std::string, ListDefinition> definitions;
        for (const XMLNode* n = numbering->firstChild; n != nullptr; n = n->nextSibling)
            if (n->name == (ooxml ? "w:abstractNum" : "w:listDef"))
                if (const char* id = Attribute(n, ooxml ? "w:abstractNumId" : "w:listDefId"))
                    definitions[id] = ReadListDefinition(n, m_Dialect);
        for (const XMLNode* n = numbering->firstChild; n != nullptr; n = n->nextSibling) {
            if (n->name != (ooxml ? "w:num" : "w:list"))
                continue;
            const char* id = Attribute(n, ooxml ? "w:numId" : "w:ilfo");
            const char* definition = Value(ChildElement(n, ooxml ? "w:abstractNumId" : "w:ilst"));
            if (id == nullptr || definition == nullptr)
                continue;
            const auto found = definitions.find(definition);
            if (found != definitions.end())
                m_Lists[id] = found->second;
        }
    }

    // The chain of a style from its root down to it.
    static std::vector<const Style*> Chain(const std::map<std::string, Style>& styles, const std::string& id)
    {
        // Walks basedOn upwards, inserting each style at the front so the root comes first:
        // Heading1 based on Normal gives [Normal, Heading1]. The walk stops at an empty or unknown
        // id, a repeat, or 32 styles.
        std::vector<const Style*> chain;
        std::set<std::string> seen;
        std::string current = id;
        while (!current.empty() && static_cast<int>(chain.size()) < kMaxStyleChain && seen.insert(current).second) {
            const auto found = styles.find(current);
            if (found == styles.end())
                break;
            chain.insert(chain.begin(), &found->second);
            current = found->second.basedOn;
        }
        return chain;
    }

    // Elements other than w:p are descended into, so table rows and cells, content controls and
    // inserted text give their paragraphs in document order. Property elements and deleted or
    // moved-away content are skipped whole.
    void Block(const XMLNode* node, int depth)
    {
        // Once any walk sets m_TooDeep, every loop condition stops, so the rest of the body is
        // abandoned.
        if (depth > kMaxOfficeXmlDepth) {
            m_TooDeep = true;
            return;
        }
        for (const XMLNode* c = node->firstChild; c != nullptr && !m_TooDeep; c = c->nextSibling) {
            if (IsTextNode(c))
                continue;
            const std::string_view local = LocalName(c);
            if (c->name == "w:p")
                Paragraph(c, depth + 1);
            else if (local == "sectPr" || local == "tblPr" || local == "tblGrid" || local == "trPr" ||
                local == "tcPr" || local == "sdtPr" || c->name == "w:del" || c->name == "w:moveFrom")
                continue;
            else
                Block(c, depth + 1);
        }
    }

    void Paragraph(const XMLNode* p, int depth)
    {
        const XMLNode* pPr = ChildElement(p, "w:pPr");
        const ParagraphProperties direct = ReadParagraphProperties(pPr);
        // Overlays apply in this order: document defaults, then the style chain from root to the
        // named style, then direct formatting. With no w:pStyle, the default paragraph style
        // applies.
        ParagraphProperties props = m_DefaultParagraph;
        RunProperties base = m_DefaultRun;
        std::string styleId = m_DefaultParagraphStyle;
        if (const char* named = Value(ChildElement(pPr, "w:pStyle")))
            styleId = named;
        for (const Style* style : Chain(m_ParagraphStyles, styleId)) {
            props.Overlay(style->paragraph);
            // Run properties from the paragraph styles become the base every run in this paragraph
            // starts from.
            base.Overlay(style->run);
        }
        props.Overlay(direct);

        StyledParagraph paragraph;
        props.ApplyTo(&paragraph);

        TextStyle baseStyle;
        base.ApplyTo(&baseStyle);
        // The number is appended before Inline runs, with a tab separating it from the text.
        const std::string number = ListNumber(props);
        if (!number.empty())
            AppendRunText(&paragraph, number + "\t", baseStyle);
        Inline(p, base, &paragraph, depth + 1);
        // Pushed after Inline, so paragraphs met inside it, such as text boxes and nested w:p,
        // land before this one.
        m_Out->paragraphs.push_back(std::move(paragraph));
    }

    std::string ListNumber(const ParagraphProperties& props)
    {
        // No id or "0" means no list; an id with no definition also gives no number.
        if (!props.listId || *props.listId == "0")
            return std::string();
        if (props.listText)
            return PlainBullet(*props.listText);
        const auto found = m_Lists.find(*props.listId);
        if (found == m_Lists.end())
            return std::string();
        const int level = props.listLevel.value_or(0);
        const ListDefinition& definition = found->second;
        // Counters are kept per list id and start zeroed on first use. The current level counts on
        // from its last value or restarts at its start, and every deeper level is marked not
        // started. Example: levels 0, 1, 1, 0, 1 with texts "%1." and "%1.%2." and starts of 1
        // give 1., 1.1., 1.2., 2., 2.1.
        std::array<int64_t, kListLevels>& counters = m_Counters[*props.listId];
        std::array<bool, kListLevels>& started = m_Started[*props.listId];
        for (int l = 0; l < kListLevels; ++l) {
            if (l == level) {
                const size_t i = static_cast<size_t>(l);
                counters[i] = started[i] ? counters[i] + 1 : definition[i].start;
                started[i] = true;
            } else if (l > level) {
                started[static_cast<size_t>(l)] = false;
            }
        }
        const ListLevel& shown = definition[static_cast<size_t>(level)];
        // A bullet level shows its level text through PlainBullet instead of a number.
        if (shown.bullet)
            return PlainBullet(shown.text);
        // "%1.%2." -> the counters of those levels in their own formats.
        std::string out;
        for (size_t i = 0; i < shown.text.size(); ++i) {
            const char c = shown.text[i];
            // %1 to %9 name levels 0 to 8, and a level not yet started shows its start value. Any
            // other character, a lone % included, is copied as it is.
            if (c == '%' && i + 1 < shown.text.size() && shown.text[i + 1] >= '1' && shown.text[i + 1] <= '9') {
                const size_t l = static_cast<size_t>(shown.text[i + 1] - '1');
                out += FormatListNumber(started[l] ? counters[l] : definition[l].start, definition[l].format);
                ++i;
            } else {
                out += c;
            }
        }
        return out;
    }

    // Runs are read, property and deleted elements are skipped, and containers such as hyperlinks
    // and fields are descended into with the same base properties.
    void Inline(const XMLNode* node, const RunProperties& base, StyledParagraph* paragraph, int depth)
    {
        if (depth > kMaxOfficeXmlDepth) {
            m_TooDeep = true;
            return;
        }
        for (const XMLNode* c = node->firstChild; c != nullptr && !m_TooDeep; c = c->nextSibling) {
            if (IsTextNode(c))
                continue;
            const std::string& name = c->name;
            if (name == "w:r")
                Run(c, base, paragraph, depth + 1);
            else if (name == "w:pPr" || name == "w:del" || name == "w:moveFrom" || name == "w:sdtPr" ||
                name == "w:fldData" || name == "w:proofErr" || name == "w:bookmarkStart")
                continue;
            else if (name == "w:p")
                Paragraph(c, depth + 1); // a paragraph inside another (a text box): it comes first
            else
                Inline(c, base, paragraph, depth + 1); // hyperlinks, inserted text, content controls, fields
        }
    }

    void Run(const XMLNode* r, const RunProperties& base, StyledParagraph* paragraph, int depth)
    {
        const XMLNode* rPr = ChildElement(r, "w:rPr");
        // Run properties apply in this order: the paragraph base, then the character style chain,
        // then direct formatting, nearest last.
        RunProperties props = base;
        if (const char* named = Value(ChildElement(rPr, "w:rStyle")))
            for (const Style* style : Chain(m_CharacterStyles, named))
                props.Overlay(style->run);
        props.Overlay(ReadRunProperties(rPr));
        TextStyle style;
        props.ApplyTo(&style);
        for (const XMLNode* c = r->firstChild; c != nullptr && !m_TooDeep; c = c->nextSibling) {
            const std::string& name = c->name;
            if (name == "w:t") {
                // Only the text children of w:t are appended; other children are ignored.
                for (const XMLNode* t = c->firstChild; t != nullptr; t = t->nextSibling)
                    if (IsTextNode(t) && t->text)
                        AppendRunText(paragraph, *t->text, style);
            } else if (name == "w:tab") {
                AppendRunText(paragraph, "\t", style);
            } else if (name == "w:br" || name == "w:cr") {
                AppendRunText(paragraph, "\n", style);
            } else if (name == "w:noBreakHyphen") {
                AppendRunText(paragraph, "\xE2\x80\x91", style);
            } else if (name == "w:drawing" || name == "w:pict" || name == "w:object" || name == "mc:AlternateContent") {
                // A drawing gives only its text boxes' paragraphs, which become separate
                // paragraphs placed before the current one; other drawing content gives nothing.
                TextBoxes(c, depth + 1);
            }
        }
    }

    // The paragraphs of the text boxes inside a drawing (w:txbxContent), wherever they sit in it. A drawing
    // given twice (mc:AlternateContent's choice and fallback) gives its text once.
    void TextBoxes(const XMLNode* node, int depth)
    {
        if (depth > kMaxOfficeXmlDepth) {
            m_TooDeep = true;
            return;
        }
        for (const XMLNode* c = node->firstChild; c != nullptr && !m_TooDeep; c = c->nextSibling) {
            // Only mc:Fallback is skipped, so the text inside the choice branch is the copy that
            // is read.
            if (IsTextNode(c) || c->name == "mc:Fallback")
                continue;
            if (c->name == "w:txbxContent")
                Block(c, depth + 1);
            else
                TextBoxes(c, depth + 1);
        }
    }

    WordDialect m_Dialect;
    StyledText* m_Out;
    // Set by any walk that goes past kMaxOfficeXmlDepth, and checked by every loop and by Read.
    bool m_TooDeep = false;
    RunProperties m_DefaultRun;
    ParagraphProperties m_DefaultParagraph;
    std::string m_DefaultParagraphStyle;
    std::map<std::string, Style> m_ParagraphStyles;
    std::map<std::string, Style> m_CharacterStyles;
    // Maps a list id to its level definitions, filled by ReadNumbering.
    std::map<std::string, ListDefinition> m_Lists;
    // For each list id, each level's last number and whether it has been used since a shallower
    // level last counted.
    std::map<std::string, std::array<int64_t, kListLevels>> m_Counters;
    std::map<std::string, std::array<bool, kListLevels>> m_Started;
};

} // namespace

// The reader writes into a local StyledText that replaces *text only on success, after
// FinishStyledText, so a failed read leaves the caller's text as it was.
bool ReadWordprocessingBody(const XMLNode* body, const XMLNode* styles, const XMLNode* numbering, WordDialect dialect,
    StyledText* text, std::string* error)
{
    StyledText out;
    BodyReader reader(styles, numbering, dialect, &out);
    if (!reader.Read(body, error))
        return false;
    FinishStyledText(&out);
    *text = std::move(out);
    return true;
}
