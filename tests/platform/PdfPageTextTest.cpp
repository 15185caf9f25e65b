// A PDF page's text with its styling from poppler, and the ZIP packing of the office writers.
#include "PlatformLibrary.h"
#include "PlatformZipWriter.h"
#include "pdfrender/PdfRenderDocument.h"

#include "TempDir.h"
#include "TextPdfs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

TEST(PdfPageText, RunsCarryFontSizeWeightSlantAndColour)
{
    TempDir dir;
    const auto path = dir / "styled.pdf";
    ASSERT_TRUE(WriteTextPdf(path,
        {{TextPdfLine{"Plain words"}, TextPdfLine{"Big red", 24, true, false, 1, 0, 0},
             TextPdfLine{"Slanted", 10, false, true}},
            {}}));
    PdfOpenStatus status;
    auto document = PdfRenderDocument::Open(path, &status);
    ASSERT_TRUE(document);

    const std::optional<StyledText> text = document->PageStyledText(1);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->PlainText(), document->PageText(1).value());
    ASSERT_EQ(text->paragraphs.size(), 3u) << text->PlainText();
    struct Row {
        const char* text;
        const char* family;
        double size;
        bool bold, italic;
        int red;
    };
    const Row rows[] = {{"Plain words", "DejaVuSans", 12, false, false, 0},
        {"Big red", "DejaVuSans-Bold", 24, true, false, 255}, {"Slanted", "DejaVuSans-Oblique", 10, false, true, 0}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].text);
        const StyledParagraph& paragraph = text->paragraphs[i];
        ASSERT_FALSE(paragraph.runs.empty());
        std::string joined;
        for (const StyledRun& run : paragraph.runs)
            joined += run.text;
        EXPECT_EQ(joined, rows[i].text);
        // The subset tag ("ABCDEF+") is gone from the family.
        const TextStyle& style = paragraph.runs.front().style;
        EXPECT_EQ(style.family, rows[i].family);
        EXPECT_NEAR(style.size, rows[i].size, 0.01);
        EXPECT_EQ(style.bold, rows[i].bold);
        EXPECT_EQ(style.italic, rows[i].italic);
        EXPECT_EQ(style.red, rows[i].red);
        EXPECT_EQ(style.green, 0);
    }
    // An empty page has an empty text; a page outside the document has none.
    const std::optional<StyledText> empty = document->PageStyledText(2);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->PlainText(), "");
    EXPECT_FALSE(document->PageStyledText(3));
    EXPECT_FALSE(document->PageText(0));
}

// Boxes for a line of text: each character `advance` wide and `em` high, starting at x; a character listed
// in `jumps` starts that far further right.
std::vector<PdfTextBox> LineBoxes(std::string_view line, double advance, double em,
    const std::vector<std::pair<size_t, double>>& jumps = {}, double x = 72, double top = 100)
{
    std::vector<PdfTextBox> boxes;
    for (size_t i = 0; i < line.size(); ++i) {
        for (const auto& jump : jumps)
            if (jump.first == i)
                x += jump.second;
        boxes.push_back({x, top, x + advance, top + em});
        x += advance;
    }
    return boxes;
}

std::string Marked(std::string_view text, const std::vector<bool>& marks)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        out += std::string(marks.size() == text.size() && marks[i] ? "|" : "") + text[i];
    return out;
}

TEST(PdfPageText, WideGapsBetweenJoinedCharactersAreMarked)
{
    // 6-point characters of a 12-point em; word gaps (across spaces) are 6 points wide here.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<size_t, double>> jumps;
        std::string marked;
    };
    const Case cases[] = {
        {"a heading and its page number far to the right", "1 Introduction1", {{14, 300}}, "1 Introduction|1"},
        {"a gap of exactly half an em, no spaces on the line", "ab", {{1, 6}}, "a|b"},
        {"a gap just under half an em", "ab", {{1, 5.9}}, "ab"},
        {"wider than twice the median word gap", "a b c de", {{7, 12.5}}, "a b c d|e"},
        {"not wider than twice the median word gap", "a b c de", {{7, 12}}, "a b c de"},
        {"a gap after a space is the space's", "a  b", {{3, 100}}, "a  b"},
        {"characters closer than their boxes", "ab", {{1, -3}}, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<PdfTextBox> boxes = LineBoxes(c.text, 6, 12, c.jumps);
        EXPECT_EQ(Marked(c.text, PdfTextWideGaps(c.text, boxes)), c.marked);
    }
    // Lines are judged apart: the second line's wide word gaps do not hide the first line's gap.
    std::vector<PdfTextBox> two = LineBoxes("ab", 6, 12, {{1, 8}});
    two.push_back({0, 0, 0, 0}); // the line break's box
    for (const PdfTextBox& box : LineBoxes("c d", 6, 12, {{2, 60}}, 72, 120))
        two.push_back(box);
    EXPECT_EQ(Marked("ab\nc d", PdfTextWideGaps("ab\nc d", two)), "a|b\nc d");
    // Boxes that do not match the characters mark nothing.
    EXPECT_EQ(Marked("ab", PdfTextWideGaps("ab", LineBoxes("a", 6, 12))), "ab");
    // Boxes go by characters, not bytes: characters of two bytes before the gap, on its line and on the line
    // before it.
    EXPECT_EQ(PdfTextWideGaps("\u00E9b", LineBoxes("ab", 6, 12, {{1, 8}})), (std::vector<bool>{false, true}));
    std::vector<PdfTextBox> wide = LineBoxes("ab", 6, 12);
    wide.push_back({0, 0, 0, 0});
    for (const PdfTextBox& box : LineBoxes("cd", 6, 12, {{1, 8}}, 72, 120))
        wide.push_back(box);
    EXPECT_EQ(PdfTextWideGaps("\u00E9\u00E9\n\u00FCx", wide), (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(PdfTextWideGaps("\u00E9\u00E9\u00E9\n\u00FCx", wide), std::vector<bool>(6, false)) << "one box short";
}

TEST(PlatformZipWriter, PartsInOrderStoredAsAsked)
{
    const auto bytes = PlatformZipPack({{"mimetype", "application/x-test", true}, {"b.xml", std::string(500, 'x')}});
    ASSERT_TRUE(bytes);
    // The first local header: signature, method 0 (stored), no extra field, the name, then the bytes as given.
    ASSERT_GT(bytes->size(), 30u);
    EXPECT_EQ(bytes->compare(0, 4, "PK\x03\x04"), 0);
    const auto u16 = [&](size_t at) { return uint8_t((*bytes)[at]) | uint8_t((*bytes)[at + 1]) << 8; };
    EXPECT_EQ(u16(8), 0);
    EXPECT_EQ(u16(26), 8);
    EXPECT_EQ(u16(28), 0);
    EXPECT_EQ(bytes->compare(30, 8, "mimetype"), 0);
    EXPECT_EQ(bytes->compare(38, 18, "application/x-test"), 0);
    // The second part is deflated: 500 equal bytes take far less room.
    EXPECT_LT(bytes->size(), 400u);

    // A name given twice, or an empty one, fails the archive.
    EXPECT_FALSE(PlatformZipPack({{"a", "1"}, {"a", "2"}}));
    EXPECT_FALSE(PlatformZipPack({{"", "1"}}));
    // No part at all: nothing to pack.
    EXPECT_FALSE(PlatformZipPack({}));
}

// libzip is loaded when the first document is packed. Without it nothing is packed, and the process says so once
// however many documents ask (a fresh child process: the library is looked for once per process).
TEST(PlatformZipWriter, WithoutLibZipNothingIsPacked)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PlatformMissingLibraryForTesting("libzip");
            int packed = 0;
            for (int i = 0; i < 3; ++i)
                packed += PlatformZipPack({{"a.xml", "<a/>"}}).has_value() ? 1 : 0;
            std::exit(packed == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^documents cannot be packed: libzip not found\n$");
}

} // namespace
