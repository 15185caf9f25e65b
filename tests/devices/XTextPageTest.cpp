/*
 * Tests for XTextPage, whose pages are filled through XTextPageBuilder: a character or run
 * advances x along a line, and EndSpan and EndLine close spans and lines. Each test then reads the
 * page through CopyText or CopyWideText, one of the writers, or PageValues after PostProcess.
 * PostProcess composes accents, reverses right-to-left runs, removes overprinted copies and
 * inserts spaces, so the expected text differs from the text that was built. Block splitting, the
 * style list, allocation failure and very long lines have their own cases.
 */
#include "XTextBuilder.h"

#include "XError.h"
#include "XFont.h"
#include "XOutputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

namespace {

// One CopyText case: each inner vector is a line, and each value in it becomes a one-character
// run. The two strings are the expected UTF-8 and UTF-16LE bytes in hex, or "<null>" when CopyText
// returns no buffer.
struct CopyCase {
    const char* name;
    std::vector<std::vector<int32_t>> lines; // one block per line
    const char* utf8; // hex, or "<null>"
    const char* utf16;
};

// Maps a null result to "<null>" so that an empty page can be compared against the same column as
// real text.
std::string CopyHex(const XTextPage& page, bool utf16)
{
    XBuffer* buffer = page.CopyText(utf16);
    if (buffer == nullptr)
        return "<null>";
    return XTextBuilder::Hex(XTextBuilder::BufferBytes(buffer));
}

TEST(XTextPage, CopyTextTable)
{
    // Every line ends in CR LF. Worked example: U+1F600 becomes the surrogate pair D83D DE00,
    // written little-endian as 3D D8 00 DE. Lone surrogates, values above U+10FFFF and -1 come out
    // as a single space. Control and private-use values are dropped, and a page holding only white
    // space yields no buffer.
    const CopyCase cases[] = {
        {"letter", {{'A'}}, "41 0D 0A", "41 00 0D 00 0A 00"},
        {"two spaces collapse", {{'a', ' ', ' ', 'b'}}, "61 20 62 0D 0A", "61 00 20 00 62 00 0D 00 0A 00"},
        // A tab is never dropped, so a tab after a space stays; a space after a tab collapses into the tab.
        {"space then tab: both", {{'a', ' ', '\t', 'b'}}, "61 20 09 62 0D 0A", "61 00 20 00 09 00 62 00 0D 00 0A 00"},
        {"tab then space: the tab", {{'a', '\t', ' ', 'b'}}, "61 09 62 0D 0A", "61 00 09 00 62 00 0D 00 0A 00"},
        // White space is a fixed table: the no-break space counts, whatever the locale says.
        {"no-break space then space", {{'a', 0xA0, ' ', 'b'}}, "61 C2 A0 62 0D 0A", "61 00 A0 00 62 00 0D 00 0A 00"},
        {"only a space", {{' '}}, "<null>", "<null>"},
        {"space line between", {{'a'}, {' '}, {'b'}}, "61 0D 0A 62 0D 0A", "61 00 0D 00 0A 00 62 00 0D 00 0A 00"},
        {"private use dropped", {{'a', 0xE000, 0xF8FF, 'b'}}, "61 62 0D 0A", "61 00 62 00 0D 00 0A 00"},
        {"control dropped", {{'a', 1, 'b'}}, "61 62 0D 0A", "61 00 62 00 0D 00 0A 00"},
        {"empty page", {}, "<null>", "<null>"},
        {"astral", {{0x1F600}}, "F0 9F 98 80 0D 0A", "3D D8 00 DE 0D 00 0A 00"},
        {"math bold A", {{0x1D400}}, "F0 9D 90 80 0D 0A", "35 D8 00 DC 0D 00 0A 00"},
        {"U+20000 kept whole", {{0x20000}}, "F0 A0 80 80 0D 0A", "40 D8 00 DC 0D 00 0A 00"},
        {"split pair joined", {{0xD83D, 0xDE00}}, "F0 9F 98 80 0D 0A", "3D D8 00 DE 0D 00 0A 00"},
        {"lone high surrogate", {{'a', 0xD83D, 'b'}}, "61 20 62 0D 0A", "61 00 20 00 62 00 0D 00 0A 00"},
        {"lone low surrogate", {{'a', 0xDE00, 'b'}}, "61 20 62 0D 0A", "61 00 20 00 62 00 0D 00 0A 00"},
        {"above U+10FFFF", {{'a', 0x110000, 'b'}}, "61 20 62 0D 0A", "61 00 20 00 62 00 0D 00 0A 00"},
        {"no character", {{'a', -1, 'b'}}, "61 20 62 0D 0A", "61 00 20 00 62 00 0D 00 0A 00"},
        {"line start after CR LF", {{'a'}, {' ', 'b'}}, "61 0D 0A 62 0D 0A", "61 00 0D 00 0A 00 62 00 0D 00 0A 00"},
    };
    for (const CopyCase& c : cases) {
        XTextPageBuilder b;
        for (const auto& line : c.lines) {
            // Run returns the x after its character, so consecutive values sit side by side rather
            // than on top of each other.
            double x = 0;
            for (const int32_t v : line)
                x = b.Run({v}, x);
            b.EndLine();
        }
        // Both encodings are read from the same built page, one right after the other.
        EXPECT_EQ(CopyHex(*b.page, false), c.utf8) << c.name;
        EXPECT_EQ(CopyHex(*b.page, true), c.utf16) << c.name;
    }
}

// The line "x" gives 'x' CR LF, which is 3 UTF-8 bytes. The line holding only a space adds
// nothing, so length 3 also shows that the space line is skipped. The buffer's capacity is trimmed
// to its length and it holds one reference.
TEST(XTextPage, CopyTextBufferShape)
{
    XTextPageBuilder b;
    b.Run({'x'}, 0);
    b.EndLine();
    b.Run({' '}, 0);
    b.EndLine();
    XBuffer* buffer = b.page->CopyText(false);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->refs, 1);
    EXPECT_EQ(buffer->length, 3u);
    EXPECT_EQ(buffer->capacity, 3u);
    buffer->Release();

    // The result that cannot be allocated: -202, and nothing leaks.
    XBuffer::AllocationHook previous = XBuffer::SetAllocationHook([](uint64_t) { return true; });
    // The hook returns true for every size, so the allocation for the UTF-16 copy fails. CopyText
    // must throw XError -202 rather than return.
    try {
        b.page->CopyText(true);
        ADD_FAILURE() << "no exception";
    } catch (const XError& e) {
        EXPECT_EQ(e.code, -202);
    }
    // The previous hook is restored so that later allocations in the process are not refused.
    XBuffer::SetAllocationHook(previous);
}

// The build callback also receives the style list, so a case can end a line with a chosen style.
// The expected value is PageValues after PostProcess.
struct PostCase {
    const char* name;
    std::function<void(XTextPageBuilder&, XTextStyleList&)> build;
    std::u32string expected;
};

TEST(XTextPage, PostProcessTable)
{
    const PostCase cases[] = {
        {"acute over e",
            [](XTextPageBuilder& b, XTextStyleList&) {
                // The accent box spans x 10 to 16, so its centre is 13, which lies inside the e's
                // 12 to 18. The two compose into a single é.
                b.Char(0xB4, XRect{10, 90, 16, 96}); // centre 13
                b.Char('e', XRect{12, 100, 18, 110});
                b.EndLine();
            },
            U"é"},
        {"acute, space, e, more",
            [](XTextPageBuilder& b, XTextStyleList&) {
                // The space between the accent and its base is dropped along with the accent, and
                // the run "xy" after them is left untouched.
                b.Char(0xB4, XRect{10, 90, 16, 96});
                b.Char(' ', XRect{16, 100, 18, 110});
                b.Char('e', XRect{12, 100, 18, 110});
                b.Run({'x', 'y'}, 18);
                b.EndLine();
            },
            U"éxy"},
        {"ring composes with a",
            [](XTextPageBuilder& b, XTextStyleList&) {
                b.Char(0x2DA, XRect{10, 90, 16, 96});
                b.Char('a', XRect{10, 100, 16, 110});
                b.EndLine();
            },
            U"å"},
        {"ring does not compose with e",
            [](XTextPageBuilder& b, XTextStyleList&) {
                // Same geometry as the ring over a, but with e the two characters stay separate.
                b.Char(0x2DA, XRect{10, 90, 16, 96});
                b.Char('e', XRect{10, 100, 16, 110});
                b.EndLine();
            },
            U"\u02DAe"},
        {"accent left of the base",
            [](XTextPageBuilder& b, XTextStyleList&) {
                // The centre is 3 and the base starts at 4, so the accent is not over the e and
                // both stay.
                b.Char(0xB4, XRect{0, 90, 6, 96}); // centre 3
                b.Char('e', XRect{4, 100, 10, 110});
                b.EndLine();
            },
            U"\u00B4e"},
        {"Hebrew reversed, Latin after it kept",
            [](XTextPageBuilder& b, XTextStyleList&) {
                // Text returns the x where it ended. The Latin run therefore continues to the
                // right of the Hebrew run, and only the Hebrew run is reversed.
                const double x = b.Text(U"\u05E9\u05DC\u05D5\u05DD", 0);
                b.Text(U" abc", x);
                b.EndLine();
            },
            U"\u05DD\u05D5\u05DC\u05E9 abc"},
        {"two Hebrew words reverse as one",
            [](XTextPageBuilder& b, XTextStyleList&) {
                b.Text(U"\u05D0\u05D1 \u05D2\u05D3", 0);
                b.EndLine();
            },
            U"\u05D3\u05D2 \u05D1\u05D0"},
        {"word printed twice",
            [](XTextPageBuilder& b, XTextStyleList&) {
                b.Text(U"word", 0);
                // The same word shifted by 0.6 counts as an overprint and one copy is removed. At
                // x = 30 (the next case) both copies stay.
                b.Text(U"word", 0.6);
                b.EndLine();
            },
            U"word"},
        {"distinct words stay",
            [](XTextPageBuilder& b, XTextStyleList&) {
                b.Text(U"word", 0);
                b.Text(U"word", 30);
                b.EndLine();
            },
            U"wordword"},
        {"accent, then a space ending the line",
            [](XTextPageBuilder& b, XTextStyleList&) {
                // The accent has no base after it, since the line ends in a space, so neither
                // character changes.
                b.Char(0xB4, XRect{10, 90, 16, 96});
                b.Char(' ', XRect{12, 100, 18, 110});
                b.EndLine();
            },
            U"\u00B4 "},
        {"Hebrew laid out right to left stays",
            [](XTextPageBuilder& b, XTextStyleList&) {
                // The x positions decrease (20, 14, 8), so the stored order is already the reading
                // order and no reversal happens.
                b.Char(0x5D0, XRect{20, 100, 26, 110});
                b.Char(0x5D1, XRect{14, 100, 20, 110});
                b.Char(0x5D2, XRect{8, 100, 14, 110});
                b.EndLine();
            },
            U"\u05D0\u05D1\u05D2"},
        {"copy in the next span of the line",
            [](XTextPageBuilder& b, XTextStyleList&) {
                b.Text(U"word", 0);
                // Duplicate removal still matches when the copy starts a new span.
                b.EndSpan();
                b.Text(U"word", 0.6);
                b.EndLine();
            },
            U"word"},
        {"the space after a removed copy goes too",
            [](XTextPageBuilder& b, XTextStyleList&) {
                // The result has no space, so the space following the removed copy is removed too.
                b.Text(U"word ", 0);
                b.Text(U"word", 0.6);
                b.EndLine();
            },
            U"word"},
        {"styles below size 5 keep their copies",
            [](XTextPageBuilder& b, XTextStyleList& styles) {
                b.Text(U"word", 0);
                b.Text(U"word", 0.6);
                // The line's style has size 4.5. Below size 5, overprinted copies are kept.
                b.EndLine(styles.Find(nullptr, 4.5, 0, 0));
            },
            U"wordword"},
    };
    for (const PostCase& c : cases) {
        XTextStyleList styles;
        XTextPageBuilder b;
        c.build(b, styles);
        b.page->PostProcess();
        EXPECT_EQ(XTextBuilder::PageValues(*b.page), c.expected) << c.name;
    }
}

// A size 6 digit on y 100 to 106, followed by size 12 letters lower down on y 107 to 127.
// PostProcess inserts a space between them, and the space's box fills the horizontal gap (x 4 to
// 5) across the union of both vertical ranges (y 100 to 127).
TEST(XTextPage, SmallDigitThenLargerWordLowerGetsSpace)
{
    XTextStyleList styles;
    XTextStyle* small = styles.Find(nullptr, 6, 0, 0);
    XTextStyle* large = styles.Find(nullptr, 12, 0, 0);
    XTextPageBuilder b;
    b.Char('1', XRect{0, 100, 4, 106});
    b.EndSpan(small);
    b.Char('W', XRect{5, 107, 15, 127});
    b.Char('o', XRect{15, 107, 25, 127});
    b.EndLine(large);
    b.page->PostProcess();
    EXPECT_EQ(XTextBuilder::PageValues(*b.page), U"1 Wo");
    // After PostProcess the inserted space sits directly after the digit, at index 1 of the line's
    // first span.
    const XTextChar& space = b.page->blocks[0].lines[0].spans[0].chars[1];
    EXPECT_EQ(space.box, (XRect{4, 100, 5, 127}));
}

TEST(XTextPage, StyleListFindAndBlocks)
{
    XTextStyleList styles;
    // Find returns the existing style when the font, size and both flags all match, and creates a
    // new one otherwise. A size differing by 1e-6 is already a new style.
    XTextStyle* a = styles.Find(nullptr, 10, 0, 0);
    EXPECT_EQ(styles.Find(nullptr, 10, 0, 0), a);
    XTextStyle* b = styles.Find(nullptr, 10, 1, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(styles.Find(nullptr, 10.000001, 0, 0)->id, 2);
    EXPECT_EQ(styles.count, 3);
    // Ids are counted from 0 and the newest style is at the head. The list is therefore newest
    // first, which is also the order the style sheet is written in.
    EXPECT_EQ(styles.head->id, 2);

    XTextPageBuilder page;
    // AddLine ignores a line without spans: no block is created.
    page.page->AddLine(XTextLine{}); // no spans: ignored
    EXPECT_EQ(page.page->blockCount, 0);
    for (int i = 0; i < 17; ++i) {
        page.Run({'a'}, 0, i * 12.0);
        page.EndLine();
    }
    EXPECT_EQ(page.page->blockCount, 17);
    EXPECT_EQ(page.page->blockCapacity, 32);
    EXPECT_TRUE(page.page->blocks[0].box.IsEmpty());
    EXPECT_EQ(page.page->blocks[0].capacity, 16);
}

XFont* NamedFont(const char* name)
{
    // The returned font is owned by the caller, who must release it.
    XFont* font = XFont::Create(name, 0, 0, nullptr);
    return font;
}

TEST(XTextPage, WritersTable)
{
    XFont* font = NamedFont("ABCDEF+Od<d&\"Font\\Bold");
    XTextStyleList styles;
    XTextStyle* style = styles.Find(font, 10.5, 0, 0);
    XTextStyle* sup = styles.Find(font, 7, 0, 1);
    // Released while the styles still use the font, so the writers below depend on the style list
    // keeping its own reference.
    font->Release();
    XTextPageBuilder b;
    b.Char('<', XRect{0, 0, 1.5, 2});
    b.Char('&', XRect{1.5, 0, 3, 2});
    b.EndSpan(style);
    b.Char(0xE9, XRect{3, 0, 4, 2});
    b.Char('"', XRect{4, 0, 5, 2});
    b.EndLine(sup);

    struct WriterCase {
        const char* name;
        std::function<void(XOutputStream*)> write;
        const char* expected;
    };
    // The font name appears without its "ABCDEF+" prefix. The CSS string escapes the quote and the
    // backslash, while XML escapes <, & and ". The style made with last argument 1 is wrapped in
    // sup in the HTML. Span boxes print with six decimals, character boxes in shortest form, and
    // the block and line boxes stay zero because the builder never set them.
    const WriterCase cases[] = {
        {"style sheet", [&](XOutputStream* o) { WriteStyleSheet(o, &styles); },
            "span.s1{font-family:\"Od<d&\\\"Font\\\\Bold\";font-size:7pt;font-weight:bold;}\n"
            "span.s0{font-family:\"Od<d&\\\"Font\\\\Bold\";font-size:10.5pt;font-weight:bold;}\n"},
        {"html", [&](XOutputStream* o) { b.page->WriteHTML(o); },
            "<div class=\"page\">\n<div class=\"block\"><p>\n<span><span class=\"s0\">&lt;&amp;</span>"
            "<span class=\"s1\"><sup>&#xe9;\"</sup></span></span>\n</p></div>\n</div>\n"},
        {"xml", [&](XOutputStream* o) { b.page->WriteXML(o); },
            "<page>\n<block bbox=\"0.000000 0.000000 0.000000 0.000000\">\n"
            "<line bbox=\"0.000000 0.000000 0.000000 0.000000\">\n"
            "<span bbox=\"0.000000 0.000000 3.000000 2.000000\" font=\"Od&lt;d&amp;&quot;Font\\Bold\" "
            "size=\"10.500000\">\n"
            "<char bbox=\"0 0 1.5 2\" c=\"&lt;\"/>\n<char bbox=\"1.5 0 3 2\" c=\"&amp;\"/>\n</span>\n"
            "<span bbox=\"3.000000 0.000000 5.000000 2.000000\" font=\"Od&lt;d&amp;&quot;Font\\Bold\" "
            "size=\"7.000000\">\n"
            "<char bbox=\"3 0 4 2\" c=\"&#xe9;\"/>\n<char bbox=\"4 0 5 2\" c=\"&quot;\"/>\n</span>\n"
            "</line>\n</block>\n</page>\n"},
        {"plain", [&](XOutputStream* o) { b.page->WritePlainText(o); }, "<&\xC3\xA9\"\n"},
    };
    for (const WriterCase& c : cases) {
        // Each writer gets a fresh memory stream, so the expected bytes are only that writer's
        // output.
        XOutputMemoryStream out;
        c.write(&out);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.buffer->data), out.buffer->length), c.expected)
            << c.name;
    }
}

TEST(XTextPage, CopyWideTextWithBoxes)
{
    XTextPageBuilder b;
    // All five characters are in one line. The expected text shows the leading space skipped, the
    // control value 1 written as '?', and the tab after the space collapsed.
    b.Char(' ', XRect{0, 0, 1, 1}); // leading white space skipped
    b.Char('a', XRect{0.5, 1.25, 2.5, 3});
    b.Char(1, XRect{2.5, 1, 3, 3});
    b.Char(' ', XRect{3, 1, 4, 3});
    b.Char('\t', XRect{4, 1, 5, 3}); // white space after white space: skipped
    b.EndLine();
    int32_t* boxes = nullptr;
    int64_t count = 0;
    // The separator replaces the trailing space and counts as a character, so count is 3.
    char32_t* text = b.page->CopyWideText(U"\n", &boxes, &count);
    EXPECT_EQ(std::u32string(text), U"a?\n"); // the trailing space is replaced by the separator
    ASSERT_EQ(count, 3);
    // Four integers per character: x and y rounded down, then width and height out to the
    // rounded-up far edge. Worked example: 'a' at 0.5, 1.25, 2.5, 3 gives 0, 1, 3 - 0 = 3, 3 - 1 =
    // 2. The separator's box is all zeros.
    EXPECT_EQ(std::vector<int32_t>(boxes, boxes + 12), (std::vector<int32_t>{0, 1, 3, 2, 2, 1, 1, 2, 0, 0, 0, 0}));
    // Both arrays are released with delete[], matching how CopyWideText hands them over.
    delete[] text;
    delete[] boxes;
}

TEST(XTextPage, SplitBlocksBySpacing)
{
    XTextStyleList styles;
    XTextStyle* style = styles.Find(nullptr, 10, 0, 0);
    XTextPageBuilder b;
    // One block of five lines 12 apart, the last after a gap of 30: split before the last.
    const double ys[] = {0, 12, 24, 36, 66};
    for (const double y : ys) {
        b.Run({'a'}, 0, y);
        b.EndSpan(style);
        // The line box is set by hand so that SplitBlocksBySpacing has vertical positions to
        // measure.
        b.line.box = XRect{0, y, 10, y + 10};
        // Only the first line goes through AddLine. The rest are appended directly to the first
        // block, so all five lines start in one block.
        if (b.page->blockCount == 0)
            b.page->AddLine(b.line);
        else
            XTextArrays::AppendLine(&b.page->blocks[0], b.line);
        // The builder's line is reset so that the next loop pass does not carry over this line's
        // spans.
        b.line = XTextLine{};
    }
    // The lines are 12 apart except the gap from 36 to 66, which is 30, so the split falls before
    // the last line.
    b.page->SplitBlocksBySpacing();
    ASSERT_EQ(b.page->blockCount, 2);
    EXPECT_EQ(b.page->blocks[0].count, 4);
    EXPECT_EQ(b.page->blocks[1].count, 1);
    EXPECT_EQ(b.page->blocks[1].lines[0].box.y1, 66);
}

TEST(XTextPage, LargeLinesStayNearLinear)
{
    // The hostile lines of a page: 10^6 copies of one letter at distinct places and 5 x 10^5 accent pairs
    // (the duplicate search stops at the page's work budget with a message, the text is kept), and 10^6
    // copies at one place (every removal compacts the same single pass). A few seconds under ASan.
    const std::string budgetMessage = "duplicate removal skipped";
    {
        XTextPageBuilder b;
        // One million 'l' characters, each 10 apart, so none of them overlap.
        for (int i = 0; i < 1000000; ++i)
            b.Char('l', XRect{i * 10.0, 0, i * 10.0 + 6, 10});
        b.EndLine();
        testing::internal::CaptureStderr();
        b.page->PostProcess();
        // Duplicate removal stops at the work budget and reports it on stderr, but every character
        // is kept.
        EXPECT_NE(testing::internal::GetCapturedStderr().find(budgetMessage), std::string::npos);
        EXPECT_EQ(b.page->CharacterCount(), 1000000);
        XBuffer* buffer = b.page->CopyText(true);
        ASSERT_NE(buffer, nullptr);
        // One million UTF-16 units of 2 bytes each, plus 4 bytes for the final CR LF, gives
        // 2000004.
        EXPECT_EQ(buffer->length, 2000004u);
        buffer->Release();
    }
    {
        XTextPageBuilder b;
        // Each accent's centre lies inside the e below it, so all 500000 pairs compose even though
        // duplicate removal hits its budget.
        for (int i = 0; i < 500000; ++i) {
            b.Char(0xB4, XRect{i * 10.0, -8, i * 10.0 + 6, -2});
            b.Char('e', XRect{i * 10.0, 0, i * 10.0 + 6, 10});
        }
        b.EndLine();
        testing::internal::CaptureStderr();
        b.page->PostProcess();
        EXPECT_NE(testing::internal::GetCapturedStderr().find(budgetMessage), std::string::npos);
        EXPECT_EQ(b.page->CharacterCount(), 500000);
        EXPECT_EQ(b.page->blocks[0].lines[0].spans[0].chars[0].value, 0xE9);
        EXPECT_EQ(b.page->blocks[0].lines[0].spans[0].chars[499999].value, 0xE9);
    }
    {
        XTextPageBuilder b;
        // One million copies at the same box reduce to a single 'l' within the budget, so nothing
        // is printed on stderr.
        for (int i = 0; i < 1000000; ++i)
            b.Char('l', XRect{0, 0, 6, 10});
        b.EndLine();
        testing::internal::CaptureStderr();
        b.page->PostProcess();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(XTextBuilder::PageValues(*b.page), U"l");
    }
}

TEST(XTextPage, ProsePageSurvivesLayout)
{
    // The benchmark's generated page: accents compose, Hebrew words turn, overprinted words go, and the
    // serialised text is well formed in both encodings.
    XTextStyleList styles;
    // A generated page of at least 2000 characters in one size 10 style, built with accents,
    // Hebrew words and overprinted words.
    auto page = XTextBuilder::ProsePage(2000, styles.Find(nullptr, 10, 0, 0));
    const char32_t* words[] = {U"lorem", U"ipsum", U"dolor", U"sit", U"amet", U"consectetur", U"adipiscing", U"elit",
        U"sed", U"do", U"eiusmod", U"tempor"};
    // Counts the listed words that occur twice in a row, which is how an overprinted copy shows up
    // in the values.
    auto doubled = [&](const std::u32string& values) {
        return std::count_if(std::begin(words), std::end(words),
            [&](const char32_t* w) { return values.find(std::u32string(w) + w) != std::u32string::npos; });
    };
    const int64_t before = page->CharacterCount();
    EXPECT_GE(before, 2000);
    EXPECT_GT(doubled(XTextBuilder::PageValues(*page)), 0);
    page->PostProcess();
    // The removed copies and composed accents leave fewer characters than were built.
    EXPECT_LT(page->CharacterCount(), before);
    const std::u32string values = XTextBuilder::PageValues(*page);
    EXPECT_NE(values.find(U'\u00E9'), std::u32string::npos);
    EXPECT_NE(values.find(U"\u05DD\u05D5\u05DC\u05E9"), std::u32string::npos);
    EXPECT_EQ(doubled(values), 0);
    // Both encodings must stay well formed after composition and reversal.
    EXPECT_TRUE(XTextBuilder::IsWellFormedUTF8(XTextBuilder::BufferBytes(page->CopyText(false))));
    EXPECT_TRUE(XTextBuilder::IsWellFormedUTF16LE(XTextBuilder::BufferBytes(page->CopyText(true))));
}

} // namespace
