/*
 * Checks the plain-text path: DetectTextEncoding must name each byte string's encoding,
 * DecodePlainText must turn it into the expected UTF-8 that IsCleanUTF8 accepts, and
 * PlainTextParagraphs must split text into one-run paragraphs carrying the given style.
 */
#include "engine/text/TextDecoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    std::string text;
};

TEST(TextDecoding, EveryEncodingAndDamage)
{
    // NUL and lone surrogates become the replacement character, and so does a trailing odd UTF-16
    // byte; invalid UTF-8 such as surrogate or overlong forms is detected as Windows-1252 and read
    // byte by byte, while bad bytes after a UTF-8 BOM stay UTF-8 and are replaced.
    const DecodeCase cases[] = {
        {"ASCII", "plain", TextEncoding::UTF8, "plain"},
        {"UTF-8", "caf\xC3\xA9", TextEncoding::UTF8, "caf\xC3\xA9"},
        {"UTF-8 with BOM",
            "\xEF\xBB\xBF"
            "caf\xC3\xA9",
            TextEncoding::UTF8WithBOM, "caf\xC3\xA9"},
        {"UTF-16LE",
            std::string("\xFF\xFE"
                        "c\0\xE9\0",
                6),
            TextEncoding::UTF16LE, "c\xC3\xA9"},
        {"UTF-16BE", std::string("\xFE\xFF\0c\0\xE9", 6), TextEncoding::UTF16BE, "c\xC3\xA9"},
        {"UTF-16LE pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), TextEncoding::UTF16LE, "\xF0\x9F\x98\x80"},
        {"Windows-1252", "caf\xE9 \x80 \x9D", TextEncoding::Windows1252, "caf\xC3\xA9 \xE2\x82\xAC \xC2\x9D"},
        {"NUL in UTF-8", std::string("a\0b", 3), TextEncoding::UTF8,
            "a\xEF\xBF\xBD"
            "b"},
        {"NUL in 1252", std::string("\xE9\0", 2), TextEncoding::Windows1252, "\xC3\xA9\xEF\xBF\xBD"},
        {"odd UTF-16 length",
            std::string("\xFF\xFE"
                        "a\0b",
                5),
            TextEncoding::UTF16LE, "a\xEF\xBF\xBD"},
        {"lone high surrogate",
            std::string("\xFF\xFE\x3D\xD8"
                        "a\0",
                6),
            TextEncoding::UTF16LE,
            "\xEF\xBF\xBD"
            "a"},
        {"lone low surrogate", std::string("\xFE\xFF\xDC\x00", 4), TextEncoding::UTF16BE, "\xEF\xBF\xBD"},
        {"UTF-16 NUL", std::string("\xFF\xFE\0\0", 4), TextEncoding::UTF16LE, "\xEF\xBF\xBD"},
        {"surrogate in UTF-8 is 1252", "\xED\xA0\x80", TextEncoding::Windows1252, "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"overlong UTF-8 is 1252", "\xC0\xAF", TextEncoding::Windows1252, "\xC3\x80\xC2\xAF"},
        {"bad bytes after a BOM",
            "\xEF\xBB\xBF\xFF"
            "a",
            TextEncoding::UTF8WithBOM,
            "\xEF\xBF\xBD"
            "a"},
        {"empty", "", TextEncoding::UTF8, ""},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectTextEncoding(c.bytes), c.encoding);
        const std::string text = DecodePlainText(c.bytes);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(IsCleanUTF8(text));
    }
}

TEST(TextDecoding, LineBreaksMakeParagraphs)
{
    // One trailing break adds no paragraph, but two leave one empty; empty text and a lone break
    // both give one empty paragraph; CRLF counts as a single break.
    const struct {
        std::string text;
        std::vector<std::string> paragraphs;
    } cases[] = {
        {"", {""}},
        {"one", {"one"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\rc", {"a", "b", "c"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
            {"a", "b", "c"}},
    };
    // A non-default family lets the equality check below prove the given style reaches every run.
    TextStyle style;
    style.family = "DejaVu Serif";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const StyledText styled = PlainTextParagraphs(c.text, style);
        std::vector<std::string> got;
        for (const StyledParagraph& paragraph : styled.paragraphs) {
            // Each line must become exactly one run holding all of its text.
            ASSERT_EQ(paragraph.runs.size(), 1u);
            EXPECT_EQ(paragraph.runs[0].style, style);
            got.push_back(paragraph.runs[0].text);
        }
        EXPECT_EQ(got, c.paragraphs);
    }
}

} // namespace
