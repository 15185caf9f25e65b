/*
 * Parses RTF bytes into StyledText in one forward pass: Run dispatches '{' to OpenGroup, '}' to
 * CloseGroup, '\' to ControlWord, and every other byte to TextByte. At each '{' the whole group
 * state is pushed, and '}' restores it, so formatting and destinations set inside a group end with
 * it. Code-page bytes collect in m_PendingBytes with the format they were typed in. FlushBytes
 * decodes them into runs when the format changes, a Unicode character arrives, a paragraph ends or
 * a table or code page starts. Font and colour tables fill m_Fonts and m_Colors, which StyleOf
 * reads whenever a run's style is built.
 */
#include "engine/text/RtfReader.h"

#include "engine/text/TextDecoding.h"

#include "PlatformCodePage.h"
#include "XLimits.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace {

// 22 inches in twips: indents and spacing beyond it are clamped.
constexpr int64_t kMaxTwips = 31680;
// 24 half-points, which StyleOf turns into 12.0 points; also the size for a bare \fs.
constexpr int kDefaultHalfPoints = 24;

// Where the current group's text goes: Skip drops it, FontTable and ColorTable collect table
// entries.
enum class Destination { Text, Skip, FontTable, ColorTable };

// TextByte compares formats with == to decide whether pending bytes must be flushed before a byte
// of another format joins them.
struct CharFormat {
    int64_t font = -1; // -1: the document's default font
    int halfPoints = kDefaultHalfPoints;
    bool bold = false, italic = false, underline = false, strike = false;
    int64_t color = 0; // index into the colour table; 0 = automatic
    bool operator==(const CharFormat&) const = default;
};

struct ParagraphFormat {
    TextAlignment alignment = TextAlignment::Left;
    int64_t left = 0, right = 0, first = 0, before = 0, after = 0; // twips
};

struct GroupState {
    Destination destination = Destination::Text;
    CharFormat chars;
    ParagraphFormat paragraph;
    int64_t unicodeSkip = 1; // \ucN
};

struct Color {
    uint8_t red = 0, green = 0, blue = 0;
    bool automatic = true;
};

// Single-use: Run moves m_Text out, so a second Run on the same object does not repeat the first
// result.
class RtfParser {
public:
    explicit RtfParser(std::string_view bytes) : m_Bytes(bytes) {}

    bool Run(StyledText* text, std::string* error);

private:
    // Run checks m_Error after every step, so a failure reported from a void path (TextByte into
    // EndTableEntry) still stops parsing.
    bool Fail(std::string message)
    {
        m_Error = std::move(message);
        return false;
    }
    bool AtEnd() const { return m_Pos >= m_Bytes.size(); }
    // Precondition: !AtEnd().
    uint8_t Peek() const { return static_cast<uint8_t>(m_Bytes[m_Pos]); }

    bool OpenGroup();
    void CloseGroup();
    bool ControlWord();
    void ControlSymbol(uint8_t symbol);
    bool Word(const std::string& word, bool hasParameter, int64_t parameter);
    // A character or byte of text: false when it was eaten by a pending \uN skip.
    bool TakeSkip();
    void TextByte(uint8_t byte);
    void TextCodePoint(uint32_t c);
    void FlushBytes();
    void EndParagraph();
    bool EndTableEntry();
    TextStyle StyleOf(const CharFormat& format) const;

    std::string_view m_Bytes;
    size_t m_Pos = 0;
    std::vector<GroupState> m_Stack;
    GroupState m_State;
    int64_t m_PendingSkip = 0;
    std::optional<uint32_t> m_HighSurrogate;

    // 0 is treated like 1252 in FlushBytes.
    int m_CodePage = 1252;
    // -1 until \deff; StyleOf uses it for runs whose font is -1.
    int64_t m_DefaultFont = -1;
    std::map<int64_t, std::string> m_Fonts;
    // Counts every entry, including repeats of the same \fN, which replace a name in m_Fonts
    // without growing it.
    size_t m_FontEntries = 0;
    int64_t m_TableFont = 0;
    std::string m_TableName;
    std::vector<Color> m_Colors;
    Color m_TableColor;

    std::string m_PendingBytes; // text bytes in the code page, not yet decoded
    CharFormat m_PendingFormat;
    StyledText m_Text;
    StyledParagraph m_Paragraph;
    std::string m_Error;
};

// Callers always pass low <= high.
int64_t Clamp(int64_t value, int64_t low, int64_t high)
{
    return std::min(std::max(value, low), high);
}

bool IsLetter(uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool RtfParser::Run(StyledText* text, std::string* error)
{
    // The check is case-sensitive: "{\RTF" is refused.
    if (!LooksLikeRtf(m_Bytes)) {
        *error = "not an RTF document";
        return false;
    }
    while (!AtEnd()) {
        const uint8_t c = Peek();
        if (c == '{') {
            ++m_Pos;
            if (!OpenGroup()) {
                *error = m_Error;
                return false;
            }
        } else if (c == '}') {
            ++m_Pos;
            CloseGroup();
        } else if (c == '\\') {
            ++m_Pos;
            if (!ControlWord()) {
                *error = m_Error;
                return false;
            }
        } else {
            ++m_Pos;
            // Raw line breaks are not text in RTF; only a backslash before one ends a paragraph.
            if (c == '\r' || c == '\n')
                continue;
            TextByte(c);
        }
        // TextByte returns nothing, so a table overflow it triggers is caught only here.
        if (!m_Error.empty()) {
            *error = m_Error;
            return false;
        }
    }
    // Groups still open end here.
    if (m_HighSurrogate) {
        // Reset before TextCodePoint, which would otherwise emit a second U+FFFD for the same lone
        // half.
        m_HighSurrogate.reset();
        TextCodePoint(0xFFFD);
    }
    FlushBytes();
    // Ends the last paragraph only if it has runs, so a trailing \par adds no empty paragraph; an
    // empty document still yields one paragraph.
    if (!m_Paragraph.runs.empty() || m_Text.paragraphs.empty())
        EndParagraph();
    *text = std::move(m_Text);
    return true;
}

bool RtfParser::OpenGroup()
{
    // Depth equals the stack size, so at most kMaxNestingDepth groups can be open at once.
    if (m_Stack.size() >= static_cast<size_t>(XLimits::kMaxNestingDepth))
        return Fail("RTF groups are nested too deeply");
    m_Stack.push_back(m_State);
    m_PendingSkip = 0;
    return true;
}

void RtfParser::CloseGroup()
{
    // An unmatched '}' is ignored and the current state is kept.
    if (m_Stack.empty())
        return; // a stray brace after the document's end
    const Destination closing = m_State.destination;
    // Runs before the state is restored, because EndTableEntry reads m_State.destination to know
    // which table the entry belongs to.
    if (closing == Destination::FontTable && !m_TableName.empty())
        EndTableEntry(); // "{\f1 Name}" without its semicolon
    m_State = m_Stack.back();
    m_Stack.pop_back();
    m_PendingSkip = 0;
}

bool RtfParser::ControlWord()
{
    // A lone backslash at the end of the input is dropped.
    if (AtEnd())
        return true;
    const uint8_t first = Peek();
    if (!IsLetter(first)) {
        ++m_Pos;
        // \'hh: for "\'e9" the value is 14 * 16 + 9 = 233. If either character is not a hex digit,
        // nothing past the quote is consumed and no text is produced.
        if (first == '\'') {
            int value = -1;
            if (m_Bytes.size() - m_Pos >= 2) {
                const int high = HexValue(static_cast<uint8_t>(m_Bytes[m_Pos]));
                const int low = HexValue(static_cast<uint8_t>(m_Bytes[m_Pos + 1]));
                if (high >= 0 && low >= 0) {
                    value = high * 16 + low;
                    m_Pos += 2;
                }
            }
            if (value >= 0 && TakeSkip())
                TextByte(static_cast<uint8_t>(value));
            return true;
        }
        // A control symbol also counts as one fallback character.
        if (TakeSkip())
            ControlSymbol(first);
        return true;
    }
    // Only the first 32 letters are kept; longer words are still consumed but match none of the
    // keywords.
    std::string word;
    while (!AtEnd() && IsLetter(Peek())) {
        if (word.size() < 32)
            word += static_cast<char>(Peek());
        ++m_Pos;
    }
    bool hasParameter = false;
    bool negative = false;
    int64_t parameter = 0;
    // A '-' is a sign only when a digit follows; otherwise it stays in the input as text.
    if (!AtEnd() && Peek() == '-' && m_Pos + 1 < m_Bytes.size() && m_Bytes[m_Pos + 1] >= '0' &&
        m_Bytes[m_Pos + 1] <= '9') {
        negative = true;
        ++m_Pos;
    }
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
        hasParameter = true;
        // Saturates at 10^10, so a long digit string such as \li99999999999999999999 cannot
        // overflow int64; every consumer clamps further.
        parameter = std::min<int64_t>(parameter * 10 + (Peek() - '0'), 10000000000LL);
        ++m_Pos;
    }
    if (negative)
        parameter = -parameter;
    // One space after a control word is its delimiter, not text.
    if (!AtEnd() && Peek() == ' ')
        ++m_Pos;
    // Handled before skip counting, so \bin never counts as a fallback character.
    if (word == "bin") {
        // Raw bytes follow: skipped, at most to the end.
        const uint64_t count = hasParameter && parameter > 0 ? static_cast<uint64_t>(parameter) : 0;
        m_Pos += static_cast<size_t>(std::min<uint64_t>(count, m_Bytes.size() - m_Pos));
        return true;
    }
    if (word == "u") {
        return Word(word, hasParameter, parameter);
    }
    if (m_PendingSkip > 0) {
        --m_PendingSkip; // a control word counts as one character of the \uN replacement
        return true;
    }
    return Word(word, hasParameter, parameter);
}

void RtfParser::ControlSymbol(uint8_t symbol)
{
    switch (symbol) {
    case '\\':
    case '{':
    case '}': TextByte(symbol); break;
    case '~': TextCodePoint(0x00A0); break;
    case '_': TextCodePoint(0x2011); break;
    case '*': m_State.destination = Destination::Skip; break;
    case '\r':
    case '\n': Word("par", false, 0); break;
    default: break; // \- (optional hyphen), \| and the rest show nothing
    }
}

bool RtfParser::Word(const std::string& word, bool hasParameter, int64_t parameter)
{
    // \b and \b1 turn a switch on, \b0 turns it off.
    const bool on = !hasParameter || parameter != 0;
    Destination& destination = m_State.destination;
    CharFormat& chars = m_State.chars;
    ParagraphFormat& paragraph = m_State.paragraph;

    // Destinations whose content is skipped.
    static const char* const kSkipped[] = {"pict", "info", "stylesheet", "header", "footer", "headerl", "headerr",
        "headerf", "footerl", "footerr", "footerf", "object", "listtable", "listoverridetable", "revtbl", "rsidtbl",
        "filetbl", "xmlnstbl", "themedata", "colorschememapping", "datastore", "latentstyles", "fldinst"};
    // Checked before everything else, so these words start skipping even inside a table.
    for (const char* skipped : kSkipped) {
        if (word == skipped) {
            destination = Destination::Skip;
            return true;
        }
    }
    // Inside a skipped group every other word is ignored, including \fonttbl and \par.
    if (destination == Destination::Skip)
        return true;
    if (word == "fonttbl") {
        // StyleOf reads m_Fonts and m_Colors at flush time, so flushing first keeps earlier text
        // from picking up entries defined later.
        FlushBytes();
        destination = Destination::FontTable;
        m_TableName.clear();
        return true;
    }
    if (word == "colortbl") {
        FlushBytes();
        destination = Destination::ColorTable;
        m_TableColor = Color{};
        return true;
    }
    // Only \fN matters inside the font table: "{\f1\froman Times;}" sets m_TableFont to 1 and the
    // name to "Times", since the space after \froman is its delimiter.
    if (destination == Destination::FontTable) {
        if (word == "f") {
            m_TableFont = parameter;
            m_TableName.clear();
        }
        return true;
    }
    // An entry with none of \red, \green or \blue stays automatic: the leading ";" of
    // "{\colortbl;\red255\green0\blue0;}" makes entry 0 automatic.
    if (destination == Destination::ColorTable) {
        const uint8_t value = static_cast<uint8_t>(Clamp(parameter, 0, 255));
        if (word == "red")
            m_TableColor.red = value, m_TableColor.automatic = false;
        else if (word == "green")
            m_TableColor.green = value, m_TableColor.automatic = false;
        else if (word == "blue")
            m_TableColor.blue = value, m_TableColor.automatic = false;
        return true;
    }

    if (word == "u") {
        if (!hasParameter)
            return true;
        // A signed 16-bit value; negative ones stand for 65536 + N. Anything outside int16 is clamped.
        int64_t value = Clamp(parameter, -32768, 65535);
        if (value < 0)
            value += 65536;
        const uint32_t unit = static_cast<uint32_t>(value);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (m_HighSurrogate) {
                m_HighSurrogate.reset();
                TextCodePoint(0xFFFD); // the earlier high half had no low half
            }
            m_HighSurrogate = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF && m_HighSurrogate) {
            const uint32_t high = *m_HighSurrogate;
            m_HighSurrogate.reset();
            TextCodePoint(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        } else {
            TextCodePoint(unit);
        }
        // Set after high halves too, so the fallback after each half of a pair is dropped.
        m_PendingSkip = m_State.unicodeSkip;
        return true;
    }
    if (word == "uc") {
        // Kept in the group state, so it reverts at the group's '}'.
        m_State.unicodeSkip = Clamp(parameter, 0, 16);
    } else if (word == "ansicpg") {
        // Bytes read so far are decoded in the old code page before it changes.
        FlushBytes();
        m_CodePage = static_cast<int>(Clamp(parameter, 0, 65535));
    } else if (word == "deff") {
        m_DefaultFont = parameter;
    } else if (word == "par") {
        // The paragraph takes the format in force at \par, so the last \pard or \qc before it
        // wins.
        EndParagraph();
    } else if (word == "line") {
        TextCodePoint('\n');
    } else if (word == "tab") {
        TextCodePoint('\t');
    } else if (word == "pard") {
        paragraph = ParagraphFormat{};
    } else if (word == "ql") {
        paragraph.alignment = TextAlignment::Left;
    } else if (word == "qc") {
        paragraph.alignment = TextAlignment::Center;
    } else if (word == "qr") {
        paragraph.alignment = TextAlignment::Right;
    } else if (word == "qj") {
        paragraph.alignment = TextAlignment::Justified;
    } else if (word == "li") {
        // Twips: \li720 is stored as 720 and becomes 36 points in EndParagraph.
        paragraph.left = Clamp(parameter, -kMaxTwips, kMaxTwips);
    } else if (word == "ri") {
        paragraph.right = Clamp(parameter, -kMaxTwips, kMaxTwips);
    } else if (word == "fi") {
        paragraph.first = Clamp(parameter, -kMaxTwips, kMaxTwips);
    } else if (word == "sb") {
        // Spacing cannot be negative; indents can.
        paragraph.before = Clamp(parameter, 0, kMaxTwips);
    } else if (word == "sa") {
        paragraph.after = Clamp(parameter, 0, kMaxTwips);
    } else if (word == "plain") {
        chars = CharFormat{};
    } else if (word == "f") {
        chars.font = parameter;
    } else if (word == "fs") {
        // A bare \fs restores 24 half-points; the range 1..3276 is 0.5 to 1638 points.
        chars.halfPoints = static_cast<int>(Clamp(hasParameter ? parameter : kDefaultHalfPoints, 1, 3276));
    } else if (word == "b") {
        chars.bold = on;
    } else if (word == "i") {
        chars.italic = on;
    } else if (word == "ul") {
        chars.underline = on;
    } else if (word == "ulnone") {
        chars.underline = false;
    } else if (word == "strike") {
        chars.strike = on;
    } else if (word == "cf") {
        chars.color = Clamp(parameter, 0, INT32_MAX);
    } else if (word == "emdash") {
        TextCodePoint(0x2014);
    } else if (word == "endash") {
        TextCodePoint(0x2013);
    } else if (word == "bullet") {
        TextCodePoint(0x2022);
    } else if (word == "lquote") {
        TextCodePoint(0x2018);
    } else if (word == "rquote") {
        TextCodePoint(0x2019);
    } else if (word == "ldblquote") {
        TextCodePoint(0x201C);
    } else if (word == "rdblquote") {
        TextCodePoint(0x201D);
    }
    return true;
}

bool RtfParser::TakeSkip()
{
    if (m_PendingSkip > 0) {
        --m_PendingSkip;
        return false;
    }
    return true;
}

void RtfParser::TextByte(uint8_t byte)
{
    // Table destinations do not consume fallback characters; their bytes go straight into the
    // entry.
    switch (m_State.destination) {
    case Destination::Skip: return;
    case Destination::FontTable:
        // Font names are capped at 256 bytes; the rest of a longer name is dropped until ';'.
        if (byte == ';') {
            EndTableEntry();
        } else if (m_TableName.size() < 256) {
            m_TableName += static_cast<char>(byte);
        }
        return;
    case Destination::ColorTable:
        if (byte == ';')
            EndTableEntry();
        return;
    case Destination::Text: break;
    }
    if (!TakeSkip())
        return;
    if (byte == '\t') {
        TextCodePoint('\t');
        return;
    }
    // Bytes below 0x20 other than tab are dropped; bytes of 0x7F and above are kept for code-page
    // decoding.
    if (byte < 0x20)
        return; // other control bytes show nothing
    // A byte after an unpaired high half first emits U+FFFD for that half.
    if (m_HighSurrogate) {
        m_HighSurrogate.reset();
        TextCodePoint(0xFFFD);
    }
    // Example: in "a{\b b}" the pending "a" is flushed as plain text before the bold "b" is added.
    if (!m_PendingBytes.empty() && !(m_PendingFormat == m_State.chars))
        FlushBytes();
    m_PendingFormat = m_State.chars;
    m_PendingBytes += static_cast<char>(byte);
}

bool RtfParser::EndTableEntry()
{
    if (m_State.destination == Destination::FontTable) {
        // Spaces are trimmed at both ends, so "{\f0 Arial ;}" stores "Arial".
        std::string name = m_TableName;
        m_TableName.clear();
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        while (!name.empty() && name.front() == ' ')
            name.erase(name.begin());
        // Entry number 32769 fails; the limit counts entries, not distinct font numbers.
        if (++m_FontEntries > kMaxRtfTableEntries)
            return Fail("the RTF font table has more than 32768 entries");
        // Names are decoded as Windows-1252 whatever \ansicpg says.
        m_Fonts[m_TableFont] = DecodeWindows1252(name);
    } else if (m_State.destination == Destination::ColorTable) {
        // Size is checked before the push, so 32768 entries fit and the next one fails.
        if (m_Colors.size() >= kMaxRtfTableEntries)
            return Fail("the RTF colour table has more than 32768 entries");
        m_Colors.push_back(m_TableColor);
        m_TableColor = Color{};
    }
    return true;
}

void RtfParser::TextCodePoint(uint32_t c)
{
    // Only text destinations take characters; in skipped groups and tables they vanish.
    if (m_State.destination != Destination::Text)
        return;
    // Flushing first keeps earlier code-page bytes ahead of this character.
    FlushBytes();
    std::string utf8;
    if (m_HighSurrogate) {
        m_HighSurrogate.reset(); // a high surrogate not followed by its low half
        AppendUTF8(utf8, 0xFFFD);
    }
    AppendUTF8(utf8, c);
    const TextStyle style = StyleOf(m_State.chars);
    // Adjacent text of equal style merges into one run.
    if (!m_Paragraph.runs.empty() && m_Paragraph.runs.back().style == style)
        m_Paragraph.runs.back().text += utf8;
    else
        m_Paragraph.runs.push_back(StyledRun{std::move(utf8), style});
}

void RtfParser::FlushBytes()
{
    if (m_PendingBytes.empty())
        return;
    std::optional<std::string> decoded;
    // Other code pages go to the platform decoder; when it returns nothing, the bytes fall back to
    // Windows-1252.
    if (m_CodePage != 1252 && m_CodePage != 0)
        decoded = PlatformDecodeCodePage(m_CodePage, m_PendingBytes);
    std::string utf8 = decoded ? std::move(*decoded) : DecodeWindows1252(m_PendingBytes);
    m_PendingBytes.clear();
    if (utf8.empty())
        return;
    // Styled with the format the bytes were typed in, which may differ from the current state.
    const TextStyle style = StyleOf(m_PendingFormat);
    if (!m_Paragraph.runs.empty() && m_Paragraph.runs.back().style == style)
        m_Paragraph.runs.back().text += utf8;
    else
        m_Paragraph.runs.push_back(StyledRun{std::move(utf8), style});
}

void RtfParser::EndParagraph()
{
    FlushBytes();
    const ParagraphFormat& format = m_State.paragraph;
    m_Paragraph.alignment = format.alignment;
    // Twips divided by 20 give points: \li720 becomes 36.0.
    m_Paragraph.leftIndent = static_cast<double>(format.left) / 20.0;
    m_Paragraph.rightIndent = static_cast<double>(format.right) / 20.0;
    m_Paragraph.firstLineIndent = static_cast<double>(format.first) / 20.0;
    m_Paragraph.spaceBefore = static_cast<double>(format.before) / 20.0;
    m_Paragraph.spaceAfter = static_cast<double>(format.after) / 20.0;
    m_Text.paragraphs.push_back(std::move(m_Paragraph));
    // Resets the paragraph after the move, so it starts with no runs.
    m_Paragraph = StyledParagraph{};
}

TextStyle RtfParser::StyleOf(const CharFormat& format) const
{
    TextStyle style;
    // An unknown font number leaves the family at TextStyle's default.
    const int64_t font = format.font >= 0 ? format.font : m_DefaultFont;
    const auto found = m_Fonts.find(font);
    if (found != m_Fonts.end())
        style.family = found->second;
    style.size = format.halfPoints / 2.0;
    style.bold = format.bold;
    style.italic = format.italic;
    style.underline = format.underline;
    style.strike = format.strike;
    // Index 0, an index beyond the table, or an automatic entry leaves the colour at TextStyle's
    // default; with \cf1 and "{\colortbl;\red255\green0\blue0;}" the run is red.
    if (format.color > 0 && static_cast<size_t>(format.color) < m_Colors.size()) {
        const Color& color = m_Colors[static_cast<size_t>(format.color)];
        if (!color.automatic) {
            style.red = color.red;
            style.green = color.green;
            style.blue = color.blue;
        }
    }
    return style;
}

} // namespace

bool LooksLikeRtf(std::string_view bytes)
{
    // Works for inputs shorter than five bytes, since substr truncates.
    return bytes.substr(0, 5) == "{\\rtf";
}

bool ReadRtf(std::string_view bytes, StyledText* text, std::string* error)
{
    // One parser per call; *text is assigned only on success.
    RtfParser parser(bytes);
    return parser.Run(text, error);
}
