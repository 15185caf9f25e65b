/*
 * Tests ReadRtf by parsing each input into StyledText and comparing its plain text, run styles,
 * paragraph settings or error message with what is expected. Read and ReadError record a gtest
 * failure when success or failure is not as wanted, so each test body only checks results. The
 * cases cover escapes and code pages, skipped destinations, formatting with its unit conversions,
 * clamping of absurd numbers, and refused documents.
 */
#include "engine/text/RtfReader.h"
#include "engine/text/TextDecoding.h"

#include "XLimits.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// Parses rtf expecting success; on failure the reader's message goes into the gtest failure, and
// whatever was filled in is still returned so the caller's checks go on.
StyledText Read(const std::string& rtf)
{
    StyledText text;
    std::string error;
    EXPECT_TRUE(ReadRtf(rtf, &text, &error)) << error;
    return text;
}

// Parses rtf expecting failure and returns the message so callers can compare its exact wording.
std::string ReadError(const std::string& rtf)
{
    StyledText text;
    std::string error;
    EXPECT_FALSE(ReadRtf(rtf, &text, &error));
    return error;
}

struct TextCase {
    const char* name;
    std::string rtf;
    std::string text; // the plain text that comes out
};

TEST(RtfReader, TextOfEveryConstruct)
{
    const TextCase cases[] = {
        {"plain", "{\\rtf1 Hello world}", "Hello world"},
        {"paragraphs and line break", "{\\rtf1 a\\par b\\line c}", "a\nb\nc"},
        {"tab and symbols", "{\\rtf1 a\\tab b\\\\\\{\\}\\~x}", "a\tb\\{}\xC2\xA0x"},
        {"cp1252 hex byte", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80}", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"code page 1251 through ICU", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"unknown code page reads as 1252", "{\\rtf1\\ansicpg99999 \\'e9}", "\xC3\xA9"},
        {"unicode with its fallback skipped", "{\\rtf1 \\u8364?x}",
            "\xE2\x82\xAC"
            "x"},
        {"uc2 skips two", "{\\rtf1\\uc2 \\u233\\'65\\'65y}", "\xC3\xA9y"},
        {"uc0 skips none", "{\\rtf1\\uc0 \\u233 e}",
            "\xC3\xA9"
            "e"},
        {"negative unicode", "{\\rtf1 \\u-4064?}", "\xEF\x80\xA0"},
        {"surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", "{\\rtf1 \\u-10179?a}",
            "\xEF\xBF\xBD"
            "a"},
        {"unicode outside int16 clamps", "{\\rtf1 \\u99999999?}", "\xEF\xBF\xBF"},
        {"unicode NUL becomes U+FFFD", "{\\rtf1 \\u0?}", "\xEF\xBF\xBD"},
        {"ignorable destination", "{\\rtf1 a{\\*\\generator Writer;}b}", "ab"},
        {"skipped destinations", "{\\rtf1{\\info{\\title T}}{\\stylesheet{\\s0 Normal;}}{\\pict 0102}x}", "x"},
        {"field result kept", "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt link}}}", "link"},
        {"bin skipped", "{\\rtf1 a\\bin3 {}}b}", "ab"},
        {"bin past the end", "{\\rtf1 a\\bin999 xyz", "a"},
        {"open groups end", "{\\rtf1{\\b bold", "bold"},
        {"font table is no text", "{\\rtf1{\\fonttbl{\\f0\\fswiss Helvetica;}\\f1 Times;}x}", "x"},
        {"colour table is no text", "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}x}", "x"},
        {"stray closing brace", "{\\rtf1 a}}b", "ab"},
        {"empty document", "{\\rtf1}", ""},
        {"a trailing par adds no paragraph", "{\\rtf1 a\\par}", "a"},
        {"control bytes dropped", std::string("{\\rtf1 a\x01\0b}", 12), "ab"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Besides the plain text, every run must hold valid UTF-8, whichever escapes produced it.
        const StyledText text = Read(c.rtf);
        EXPECT_EQ(text.PlainText(), c.text);
        for (const StyledParagraph& paragraph : text.paragraphs)
            for (const StyledRun& run : paragraph.runs)
                EXPECT_TRUE(IsCleanUTF8(run.text));
    }
}

TEST(RtfReader, CharacterAndParagraphFormatting)
{
    // Sizes are given in twips and half-points and checked in points: \li720 is 720/20 = 36,
    // \fi-360 is -18, \fs48 is 24. Colour entry 0 is the empty first table slot, so \cf1 is red
    // and \cf2 blue.
    const StyledText text = Read("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil DejaVu Sans;}{\\f1\\fmodern DejaVu Sans "
                                 "Mono;}}{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
                                 "\\pard\\qc\\li720\\ri360\\fi-360\\sb240\\sa120\\f1\\fs48\\b Big\\b0  "
                                 "{\\i\\ul\\strike\\cf1 red}\\ulnone \\cf2  blue\\par"
                                 "\\pard\\qj\\plain after\\par\\qr r\\par}");
    ASSERT_EQ(text.paragraphs.size(), 3u);
    const StyledParagraph& first = text.paragraphs[0];
    EXPECT_EQ(first.alignment, TextAlignment::Center);
    EXPECT_DOUBLE_EQ(first.leftIndent, 36);
    EXPECT_DOUBLE_EQ(first.rightIndent, 18);
    EXPECT_DOUBLE_EQ(first.firstLineIndent, -18);
    EXPECT_DOUBLE_EQ(first.spaceBefore, 12);
    EXPECT_DOUBLE_EQ(first.spaceAfter, 6);
    // The space after a control word only ends it, so \b0 followed by two spaces leaves a
    // one-space unbolded run, and \cf2 followed by two spaces gives " blue".
    ASSERT_EQ(first.runs.size(), 4u);
    EXPECT_EQ(first.runs[0].text, "Big");
    EXPECT_EQ(first.runs[0].style.family, "DejaVu Sans Mono");
    EXPECT_DOUBLE_EQ(first.runs[0].style.size, 24);
    EXPECT_TRUE(first.runs[0].style.bold);
    EXPECT_EQ(first.runs[1].text, " ");
    EXPECT_FALSE(first.runs[1].style.bold);
    const TextStyle& red = first.runs[2].style;
    EXPECT_EQ(first.runs[2].text, "red");
    EXPECT_TRUE(red.italic && red.underline && red.strike);
    EXPECT_EQ((std::array<int, 3>{red.red, red.green, red.blue}), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(first.runs[3].text, " blue");
    EXPECT_FALSE(first.runs[3].style.italic); // the group ended
    EXPECT_EQ(first.runs[3].style.blue, 255);

    const StyledParagraph& second = text.paragraphs[1];
    EXPECT_EQ(second.alignment, TextAlignment::Justified);
    EXPECT_DOUBLE_EQ(second.leftIndent, 0); // \pard
    ASSERT_EQ(second.runs.size(), 1u);
    EXPECT_EQ(second.runs[0].style.family, "DejaVu Sans"); // \plain: the default font \deff0
    EXPECT_DOUBLE_EQ(second.runs[0].style.size, 12);
    EXPECT_EQ(text.paragraphs[2].alignment, TextAlignment::Right);
}

TEST(RtfReader, AbsurdNumbersAreClamped)
{
    // Every number is far out of range; the checks below show the value each is clamped to.
    const StyledText text = Read("{\\rtf1\\li99999999999\\fi-99999999\\sa-5\\fs0 a{\\fs99999 b}\\cf99999 c\\par}");
    ASSERT_EQ(text.paragraphs.size(), 1u);
    const StyledParagraph& p = text.paragraphs[0];
    EXPECT_DOUBLE_EQ(p.leftIndent, 1584); // 22 inches
    // The negative first-line indent is clamped to the same magnitude as the left indent.
    EXPECT_DOUBLE_EQ(p.firstLineIndent, -1584);
    EXPECT_DOUBLE_EQ(p.spaceAfter, 0);
    ASSERT_EQ(p.runs.size(), 3u);
    EXPECT_DOUBLE_EQ(p.runs[0].style.size, 0.5); // \fs0 -> 1 half-point
    EXPECT_DOUBLE_EQ(p.runs[1].style.size, 1638); // \fs3276
    EXPECT_EQ(p.runs[2].style, p.runs[0].style); // a colour the table does not have is automatic
    EXPECT_EQ(text.PlainText(), "abc");
}

TEST(RtfReader, RefusedDocuments)
{
    // The outer \rtf1 group counts toward the depth: depth + 1 more braces is refused, while depth
    // - 1 more makes exactly depth groups and still reads.
    const int depth = XLimits::kMaxNestingDepth;
    EXPECT_EQ(ReadError("{\\rtf1 " + std::string(depth + 1, '{') + "x"), "RTF groups are nested too deeply");
    // As deep as allowed still reads.
    StyledText text;
    std::string error;
    EXPECT_TRUE(ReadRtf("{\\rtf1 " + std::string(depth - 1, '{') + "x", &text, &error)) << error;

    std::string fonts = "{\\rtf1{\\fonttbl";
    // Runs kMaxRtfTableEntries + 1 times, one entry over the limit, which the message gives as
    // 32768.
    for (size_t i = 0; i <= kMaxRtfTableEntries; ++i)
        fonts += "\\f1 A;";
    EXPECT_EQ(ReadError(fonts + "}x}"), "the RTF font table has more than 32768 entries");
    // Each semicolon ends a colour entry, so kMaxRtfTableEntries + 1 of them is one entry too
    // many.
    std::string colours = "{\\rtf1{\\colortbl" + std::string(kMaxRtfTableEntries + 1, ';') + "}x}";
    EXPECT_EQ(ReadError(colours), "the RTF colour table has more than 32768 entries");
    EXPECT_EQ(ReadError("Hello"), "not an RTF document");
}

} // namespace
