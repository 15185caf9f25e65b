/*
 * Reads an OpenDocument text package into StyledText. ReadPackage requires content.xml with an
 * office:document-content root holding office:body/office:text. It feeds style definitions to
 * OdtBodyReader from styles.xml first and then from content.xml, and only then walks the body. The
 * reader collects font faces, named styles, the paragraph default style and list styles into maps.
 * It then walks blocks and inline content recursively, resolving each style through its parent
 * chain, collapsing white space and labelling list items with bullets or numbers counted per
 * level. Output goes into a local StyledText that reaches the caller only on success.
 */
#include "engine/text/OdtReader.h"

#include "engine/text/OfficeXml.h"

#include "XMLNode.h"

#include <algorithm>
#include <array>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <vector>

namespace {

// Caps the parent chain built by Chain; together with its set of seen names this also stops cyclic
// parents.
constexpr int kMaxStyleChain = 32;
// Levels a list style defines; lists nested deeper than this reuse the last level.
constexpr int kListLevels = 10;
// Larger or smaller counts are clamped into 1..kMaxSpaces when the element is read.
constexpr int64_t kMaxSpaces = 1000; // text:c of one text:s

// OpenDocument also scales the size it inherits by a percentage (fo:font-size="150%").
struct RunProperties : OfficeRunProperties {
    // Set only by a percentage font size. It is resolved into `size` during Overlay rather than
    // carried along, so each layer that has a percentage scales the size accumulated so far.
    std::optional<double> sizePercent;

    // The base overlay runs first, then the percentage scales the result. Example: an inherited 10
    // pt with "150%" gives 15 pt; with no inherited size the default 12 gives 18 pt.
    void Overlay(const RunProperties& top)
    {
        OfficeRunProperties::Overlay(top);
        if (top.sizePercent)
            size = size.value_or(12) * *top.sizePercent / 100;
    }
};

using ParagraphProperties = OfficeParagraphProperties;

// One named paragraph or text style: its parent's name for inheritance, and its run, paragraph and
// list-style settings.
struct Style {
    std::string parent;
    RunProperties run;
    ParagraphProperties paragraph;
    std::string listStyle;
};

// A level with no definition in its list style keeps these defaults: a bullet with the default
// bullet text, or decimal numbers counting from 1.
struct ListLevel {
    bool bullet = true;
    std::string bulletText = "\xE2\x80\xA2";
    ListNumberFormat format = ListNumberFormat::Decimal;
    std::string prefix, suffix;
    int64_t start = 1;
};

using ListStyle = std::array<ListLevel, kListLevels>;

// Strips one pair of matching single or double quotes. Otherwise it keeps only the first entry of
// a comma-separated family list, so "Arial, sans-serif" gives "Arial". A quoted value keeps any
// commas inside it.
std::string Unquote(std::string value)
{
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    const size_t comma = value.find(',');
    return comma == std::string::npos ? value : value.substr(0, comma);
}

// The XML white-space characters that Inline collapses into one space.
bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ReadStyleParts must run for every style part before Read, because paragraphs resolve their
// styles from the maps it fills.
class OdtBodyReader {
public:
    explicit OdtBodyReader(StyledText* out) : m_Out(out) {}

    // Font faces, default, common and automatic styles, and list styles of one part's root element.
    void ReadStyleParts(const XMLNode* root)
    {
        // A styles.xml that is missing, unreadable or unparsable arrives here as null and adds
        // nothing.
        if (root == nullptr)
            return;
        for (const XMLNode* section = root->firstChild; section != nullptr; section = section->nextSibling) {
            if (section->name == "office:font-face-decls") {
                for (const XMLNode* f = section->firstChild; f != nullptr; f = f->nextSibling)
                    if (f->name == "style:font-face")
                        if (const char* name = Attribute(f, "style:name"))
                            if (const char* family = Attribute(f, "svg:font-family"))
                                m_FontFaces[name] = Unquote(family);
            } else if (section->name == "office:styles" || section->name == "office:automatic-styles") {
                for (const XMLNode* s = section->firstChild; s != nullptr; s = s->nextSibling)
                    ReadStyle(s);
            }
        }
    }

    // The only failure is excessive nesting. m_TooDeep is never reset, so one reader serves one
    // body.
    bool Read(const XMLNode* text, std::string* error)
    {
        Block(text, 0, nullptr);
        if (m_TooDeep) {
            *error = "the document is nested too deeply";
            return false;
        }
        return true;
    }

private:
    // State that List hands to the paragraphs of one item. pendingLabel points at List's local
    // label and is valid only while that item is being walked.
    struct ListContext {
        const ListStyle* style = nullptr;
        int level = 0; // 0-based
        std::string* pendingLabel = nullptr; // the label the item's first paragraph takes
    };

    // Only paragraph and text families are kept. A default style counts only for the paragraph
    // family. Assigning into m_Styles means a later style of the same name, such as an automatic
    // style in content.xml, replaces one read earlier from styles.xml.
    void ReadStyle(const XMLNode* s)
    {
        if (s->name == "text:list-style") {
            if (const char* name = Attribute(s, "style:name"))
                m_ListStyles[name] = ReadListStyle(s);
            return;
        }
        const bool isDefault = s->name == "style:default-style";
        if (s->name != "style:style" && !isDefault)
            return;
        const char* family = Attribute(s, "style:family");
        if (family == nullptr || (std::string_view(family) != "paragraph" && std::string_view(family) != "text"))
            return;
        Style style;
        if (const char* parent = Attribute(s, "style:parent-style-name"))
            style.parent = parent;
        if (const char* list = Attribute(s, "style:list-style-name"))
            style.listStyle = list;
        // Font-face names are looked up now, so only faces declared before this style, in this
        // part or in styles.xml, resolve to a family.
        style.run = ReadRunProperties(ChildElement(s, "style:text-properties"));
        style.paragraph = ReadParagraphProperties(ChildElement(s, "style:paragraph-properties"));
        if (isDefault) {
            if (std::string_view(family) == "paragraph")
                m_Default = std::move(style);
            return;
        }
        if (const char* name = Attribute(s, "style:name"))
            m_Styles[name] = std::move(style); // paragraph and text styles share this map: names differ in practice
    }

    static ListStyle ReadListStyle(const XMLNode* s)
    {
        // Starts from the default levels; each level element overrides the slot its text:level
        // names.
        ListStyle levels;
        for (const XMLNode* l = s->firstChild; l != nullptr; l = l->nextSibling) {
            const bool bullet = l->name == "text:list-level-style-bullet";
            const bool number = l->name == "text:list-level-style-number";
            if (!bullet && !number)
                continue;
            // A missing text:level is parsed as an empty string, which gives no number, so the
            // element is skipped like one outside 1..kListLevels.
            const std::optional<int64_t> index =
                WholeNumber(Attribute(l, "text:level") ? Attribute(l, "text:level") : "");
            if (!index || *index < 1 || *index > kListLevels)
                continue;
            ListLevel& level = levels[static_cast<size_t>(*index - 1)];
            level.bullet = bullet;
            if (bullet) {
                const char* c = Attribute(l, "text:bullet-char");
                level.bulletText = PlainBullet(c != nullptr ? c : "");
                continue;
            }
            // An absent num-format counts as "1", so decimal. An empty one means no number, which
            // leaves the item without a label; any other unlisted value is decimal.
            const std::string_view format = Attribute(l, "style:num-format") ? Attribute(l, "style:num-format") : "1";
            level.format = format == "a" ? ListNumberFormat::LowerLetter
                : format == "A"          ? ListNumberFormat::UpperLetter
                : format == "i"          ? ListNumberFormat::LowerRoman
                : format == "I"          ? ListNumberFormat::UpperRoman
                : format.empty()         ? ListNumberFormat::None
                                         : ListNumberFormat::Decimal;
            if (const char* prefix = Attribute(l, "style:num-prefix"))
                level.prefix = prefix;
            if (const char* suffix = Attribute(l, "style:num-suffix"))
                level.suffix = suffix;
            if (const char* start = Attribute(l, "text:start-value"))
                level.start = WholeNumber(start).value_or(1);
        }
        return levels;
    }

    // Any attribute that is absent leaves its field unset, so Overlay keeps the inherited value.
    // fo:font-family takes precedence over style:font-name, and a face name with no declaration is
    // used as the family itself.
    RunProperties ReadRunProperties(const XMLNode* p) const
    {
        RunProperties props;
        if (p == nullptr)
            return props;
        if (const char* family = Attribute(p, "fo:font-family")) {
            props.family = Unquote(family);
        } else if (const char* face = Attribute(p, "style:font-name")) {
            const auto found = m_FontFaces.find(face);
            props.family = found != m_FontFaces.end() ? found->second : std::string(face);
        }
        if (const char* size = Attribute(p, "fo:font-size")) {
            const std::string_view v = size;
            if (!v.empty() && v.back() == '%') {
                double percent = 0;
                // The percent sign is replaced by "pt" so the length parser reads the bare number:
                // "150%" is parsed as "150pt". A value that does not parse or is not positive sets
                // nothing.
                if (const std::optional<double> points = LengthInPoints(std::string(v.substr(0, v.size() - 1)) + "pt");
                    points && *points > 0)
                    percent = *points;
                if (percent > 0)
                    props.sizePercent = percent;
            } else if (const std::optional<double> points = LengthInPoints(v); points && *points > 0) {
                props.size = points;
            }
        }
        if (const char* weight = Attribute(p, "fo:font-weight")) {
            const std::string_view v = weight;
            // Bold only for "bold" or weights 600 to 900; "normal" and lighter weights set bold to
            // false explicitly, which overrides an inherited bold.
            props.bold = v == "bold" || v == "600" || v == "700" || v == "800" || v == "900";
        }
        if (const char* style = Attribute(p, "fo:font-style")) {
            const std::string_view v = style;
            props.italic = v == "italic" || v == "oblique";
        }
        // Any style other than "none" counts as underlined, so "solid" and "dotted" both turn it
        // on.
        if (const char* underline = Attribute(p, "style:text-underline-style"))
            props.underline = std::string_view(underline) != "none";
        if (const char* strike = Attribute(p, "style:text-line-through-style"))
            props.strike = std::string_view(strike) != "none";
        TextStyle colour;
        // The colour is set only when fo:color parses as a hex colour; otherwise the inherited
        // colour stays.
        if (const char* c = Attribute(p, "fo:color"); c != nullptr && ParseHexColour(c, &colour))
            props.colour = std::array<uint8_t, 3>{colour.red, colour.green, colour.blue};
        return props;
    }

    static ParagraphProperties ReadParagraphProperties(const XMLNode* p)
    {
        ParagraphProperties props;
        if (p == nullptr)
            return props;
        if (const char* align = Attribute(p, "fo:text-align")) {
            const std::string_view v = align;
            // "end" maps to Right whatever the writing direction, and any value not listed, such
            // as "start" or "left", maps to Left.
            if (v == "center")
                props.alignment = TextAlignment::Center;
            else if (v == "end" || v == "right")
                props.alignment = TextAlignment::Right;
            else if (v == "justify")
                props.alignment = TextAlignment::Justified;
            else
                props.alignment = TextAlignment::Left;
        }
        // A missing attribute leaves the margin unset; LengthInPoints converts the value from its
        // unit into points.
        auto length = [p](const char* name) -> std::optional<double> {
            const char* v = Attribute(p, name);
            return v == nullptr ? std::nullopt : LengthInPoints(v);
        };
        props.left = length("fo:margin-left");
        props.right = length("fo:margin-right");
        props.firstLine = length("fo:text-indent");
        props.before = length("fo:margin-top");
        props.after = length("fo:margin-bottom");
        return props;
    }

    // Returns the chain from the root ancestor down to the named style, so overlaying in order
    // lets each child override its parent. Example: P1 with parent "Text Body" and grandparent
    // "Standard" gives [Standard, Text Body, P1]. The walk stops at an unknown name, an empty
    // parent, a repeated name or kMaxStyleChain entries.
    std::vector<const Style*> Chain(const std::string& name) const
    {
        std::vector<const Style*> chain;
        std::set<std::string> seen;
        std::string current = name;
        while (!current.empty() && static_cast<int>(chain.size()) < kMaxStyleChain && seen.insert(current).second) {
            const auto found = m_Styles.find(current);
            if (found == m_Styles.end())
                break;
            chain.insert(chain.begin(), &found->second);
            current = found->second.parent;
        }
        return chain;
    }

    // The flag is sticky: once a depth passes kMaxOfficeXmlDepth every later call returns true,
    // and the loops test m_TooDeep so the whole walk stops.
    bool Deeper(int depth)
    {
        if (depth > kMaxOfficeXmlDepth)
            m_TooDeep = true;
        return m_TooDeep;
    }

    // Elements not listed here, such as sections, tables, rows and cells, are descended into with
    // the same list context, so their paragraphs are collected in document order. The listed
    // declaration, note and annotation elements are skipped with all their content.
    void Block(const XMLNode* node, int depth, ListContext* list)
    {
        if (Deeper(depth))
            return;
        for (const XMLNode* c = node->firstChild; c != nullptr && !m_TooDeep; c = c->nextSibling) {
            if (IsTextNode(c))
                continue;
            const std::string& name = c->name;
            if (name == "text:p" || name == "text:h") {
                Paragraph(c, depth + 1, list);
            } else if (name == "text:list") {
                List(c, depth + 1, list);
            } else if (name == "text:tracked-changes" || name == "text:sequence-decls" ||
                name == "text:variable-decls" || name == "office:forms" || name == "table:table-columns" ||
                name == "table:table-column" || name == "office:annotation" || name == "text:note" ||
                name == "text:index-title-template" || name == "text:table-of-content-source") {
                continue;
            } else {
                Block(c, depth + 1, list);
            }
        }
    }

    void List(const XMLNode* node, int depth, ListContext* outer)
    {
        ListContext context;
        // A nested list sits one level below its enclosing list, capped at the last level; without
        // an enclosing list it starts at level 0.
        context.level = outer != nullptr ? std::min(outer->level + 1, kListLevels - 1) : 0;
        // The style comes from the enclosing list unless text:style-name names a known list style.
        // With no style at all, items get the default bullet.
        context.style = outer != nullptr ? outer->style : nullptr;
        if (const char* name = Attribute(node, "text:style-name")) {
            const auto found = m_ListStyles.find(name);
            if (found != m_ListStyles.end())
                context.style = &found->second;
        }
        const bool continues = Attribute(node, "text:continue-numbering") != nullptr &&
            std::string_view(Attribute(node, "text:continue-numbering")) == "true";
        const ListLevel* level =
            context.style != nullptr ? &(*context.style)[static_cast<size_t>(context.level)] : nullptr;
        // A list counts on from the last list of its level when it says so, else from its level's start.
        int64_t own =
            continues ? m_Counters[static_cast<size_t>(context.level)] : (level != nullptr ? level->start - 1 : 0);
        for (const XMLNode* item = node->firstChild; item != nullptr && !m_TooDeep; item = item->nextSibling) {
            if (item->name != "text:list-item" && item->name != "text:list-header")
                continue;
            std::string label;
            if (item->name == "text:list-item") {
                // An item's start-value restarts the count: "5" sets own to 4 and the increment
                // gives 5. An unparsable value leaves own as it is, so the count simply goes on.
                if (const char* start = Attribute(item, "text:start-value"))
                    own = WholeNumber(start).value_or(own + 1) - 1;
                ++own;
                if (level == nullptr || level->bullet)
                    label = level != nullptr ? level->bulletText : "\xE2\x80\xA2";
                else if (level->format != ListNumberFormat::None)
                    label = level->prefix + FormatListNumber(own, level->format) + level->suffix;
                // A tab separates the label from the text; an empty label, from format None, gets
                // no tab.
                if (!label.empty())
                    label += "\t";
            }
            // Headers get an empty label, so their paragraphs have none and their count is not
            // advanced.
            context.pendingLabel = &label;
            Block(item, depth + 1, &context);
        }
        // Saved per level for a later list that continues numbering; the counters are shared by
        // the whole document.
        m_Counters[static_cast<size_t>(context.level)] = own;
    }

    // Run and paragraph properties layer the default paragraph style and then the style chain from
    // root to leaf. The list label takes the paragraph's run style and is cleared afterwards, so
    // only the first paragraph of an item carries it.
    void Paragraph(const XMLNode* p, int depth, ListContext* list)
    {
        RunProperties run;
        ParagraphProperties props;
        run.Overlay(m_Default.run);
        props.Overlay(m_Default.paragraph);
        if (const char* name = Attribute(p, "text:style-name"))
            for (const Style* style : Chain(name)) {
                run.Overlay(style->run);
                props.Overlay(style->paragraph);
            }
        StyledParagraph paragraph;
        props.ApplyTo(&paragraph);
        if (list != nullptr && list->pendingLabel != nullptr && !list->pendingLabel->empty()) {
            TextStyle style;
            run.ApplyTo(&style);
            AppendRunText(&paragraph, *list->pendingLabel, style);
            list->pendingLabel->clear();
        }
        bool lastWasSpace = true; // white space at the start of a paragraph is dropped
        // Reset for each paragraph; Inline sets it when the last text ends in collapsed white
        // space.
        m_CollapsedAtEnd = false;
        Inline(p, run, &paragraph, depth + 1, &lastWasSpace);
        // White space at its end too.
        if (m_CollapsedAtEnd && !paragraph.runs.empty() && !paragraph.runs.back().text.empty() &&
            paragraph.runs.back().text.back() == ' ') {
            paragraph.runs.back().text.pop_back();
            if (paragraph.runs.back().text.empty())
                paragraph.runs.pop_back();
        }
        // The paragraph is added even when it has no runs, so an empty text:p gives an empty
        // paragraph.
        m_Out->paragraphs.push_back(std::move(paragraph));
    }

    // lastWasSpace is shared by nested spans and the whole paragraph, so white space crossing
    // element boundaries still collapses into one space.
    void Inline(
        const XMLNode* node, const RunProperties& base, StyledParagraph* paragraph, int depth, bool* lastWasSpace)
    {
        if (Deeper(depth))
            return;
        TextStyle style;
        base.ApplyTo(&style);
        for (const XMLNode* c = node->firstChild; c != nullptr && !m_TooDeep; c = c->nextSibling) {
            const std::string& name = c->name;
            if (IsTextNode(c)) {
                if (!c->text)
                    continue;
                // Each run of white space becomes one space, and one at the paragraph start is
                // dropped: "a \n  b" gives "a b".
                std::string collapsed;
                for (const char ch : *c->text) {
                    if (IsWhite(ch)) {
                        if (!*lastWasSpace)
                            collapsed += ' ';
                        *lastWasSpace = true;
                    } else {
                        collapsed += ch;
                        *lastWasSpace = false;
                    }
                }
                AppendRunText(paragraph, collapsed, style);
                m_CollapsedAtEnd = *lastWasSpace;
            } else if (name == "text:span") {
                // The span's style chain overlays a copy of base, so its properties apply only
                // inside the span.
                RunProperties props = base;
                if (const char* styleName = Attribute(c, "text:style-name"))
                    for (const Style* s : Chain(styleName))
                        props.Overlay(s->run);
                Inline(c, props, paragraph, depth + 1, lastWasSpace);
            } else if (name == "text:s") {
                const char* count = Attribute(c, "text:c");
                // A missing or unparsable count gives 1 and the result is clamped to
                // 1..kMaxSpaces, so c="5000" gives 1000 spaces. They are not collapsed, and
                // clearing lastWasSpace lets the next white space still add one space.
                const int64_t n =
                    count != nullptr ? std::clamp<int64_t>(WholeNumber(count).value_or(1), 1, kMaxSpaces) : 1;
                AppendRunText(paragraph, std::string(static_cast<size_t>(n), ' '), style);
                *lastWasSpace = false;
                m_CollapsedAtEnd = false;
            } else if (name == "text:tab") {
                AppendRunText(paragraph, "\t", style);
                *lastWasSpace = false;
                m_CollapsedAtEnd = false;
            } else if (name == "text:line-break") {
                // Setting lastWasSpace drops white space right after the break.
                AppendRunText(paragraph, "\n", style);
                *lastWasSpace = true;
                m_CollapsedAtEnd = false;
            } else if (name == "text:note" || name == "office:annotation" || name == "office:annotation-end" ||
                name == "text:bookmark" || name == "text:bookmark-start" || name == "text:bookmark-end" ||
                name == "text:soft-page-break" || name == "text:change" || name == "text:change-start" ||
                name == "text:change-end" || name == "text:reference-mark" || name == "draw:image") {
                // These are skipped with their content, so note bodies and tracked-change text
                // never reach the paragraph.
                continue;
            } else if (name == "draw:frame" || name == "draw:text-box" || name == "draw:custom-shape" ||
                name == "draw:g") {
                // Null list context: paragraphs inside a frame never take the item's pending
                // label.
                Block(c, depth + 1, nullptr); // a text box's paragraphs come before the one that anchors it
            } else {
                Inline(c, base, paragraph, depth + 1, lastWasSpace); // links, fields, ruby
            }
        }
    }

    StyledText* m_Out;
    bool m_TooDeep = false;
    // Set by text nodes and cleared by text:s, text:tab and text:line-break; read once when the
    // paragraph ends.
    bool m_CollapsedAtEnd = false;
    // Only the paragraph-family default style is kept here; Paragraph applies it beneath every
    // style chain.
    Style m_Default;
    // Font-face name to family, from office:font-face-decls.
    std::map<std::string, std::string> m_FontFaces;
    // Named paragraph and text styles; a later definition of a name replaces the earlier one.
    std::map<std::string, Style> m_Styles;
    std::map<std::string, ListStyle> m_ListStyles;
    // The last number used at each list level, read only when a list continues numbering.
    std::array<int64_t, kListLevels> m_Counters{};
};

// styles.xml is optional: a missing, unreadable or unparsable part gives null and its error is
// discarded.
const XMLNode* OptionalRoot(OfficePackage& package, const char* name, OfficeXmlTree* tree)
{
    std::string bytes, ignored;
    if (!package.Has(name) || !package.Read(name, &bytes, &ignored) ||
        !tree->Parse(bytes.c_str(), bytes.size(), &ignored))
        return nullptr;
    return tree->Root();
}

bool ReadPackage(OfficePackage& package, StyledText* text, std::string* error)
{
    if (!package.Has("content.xml")) {
        *error = "unsupported document type";
        return false;
    }
    std::string bytes;
    if (!package.Read("content.xml", &bytes, error))
        return false;
    OfficeXmlTree content;
    if (!content.Parse(bytes.c_str(), bytes.size(), error))
        return false;
    // The body is looked up before the root name is checked; either failure gives the same
    // message.
    const XMLNode* body = ChildElement(ChildElement(content.Root(), "office:body"), "office:text");
    if (content.Root()->name != "office:document-content" || body == nullptr) {
        *error = "unsupported document type";
        return false;
    }
    StyledText out;
    OdtBodyReader reader(&out);
    OfficeXmlTree styles;
    // styles.xml is read before content.xml, so the automatic styles in content replace same-named
    // common styles.
    reader.ReadStyleParts(OptionalRoot(package, "styles.xml", &styles));
    reader.ReadStyleParts(content.Root());
    if (!reader.Read(body, error))
        return false;
    FinishStyledText(&out);
    *text = std::move(out);
    return true;
}

} // namespace

bool ReadOdt(const std::filesystem::path& file, StyledText* text, std::string* error)
{
    // Only memory exhaustion is turned into an error; Open's own failures come back through
    // `error`.
    try {
        OfficePackage package;
        return package.Open(file, error) && ReadPackage(package, text, error);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to read the document";
        return false;
    }
}

bool ReadOdtBytes(std::string_view bytes, StyledText* text, std::string* error)
{
    // Identical to ReadOdt except that the package is opened from bytes in memory.
    try {
        OfficePackage package;
        return package.OpenBytes(bytes, error) && ReadPackage(package, text, error);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to read the document";
        return false;
    }
}
