// The HTML reader of the text jobs (QTextDocument), in a program that links it: HTML is read into styled text
// without a QGuiApplication, on any thread, and loads nothing it names.

#include "HtmlTextReading.h"

#include "../engine/text/StyledTextQueries.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

// Wraps ReadHtmlText, reporting the reader's error on failure but still returning whatever the
// text holds, so later checks fail on their own lines.
StyledText Read(const std::string& html)
{
    StyledText text;
    std::string error;
    EXPECT_TRUE(ReadHtmlText(html, &text, &error)) << error;
    return text;
}

TEST(HtmlText, StylesParagraphsAndTables)
{
    // Without a linked reader, every check below would fail for the same reason; stopping here
    // reports that once.
    ASSERT_TRUE(HasHtmlTextReader());
    // The meta tag declares windows-1252 and the literal holds the single byte \xE9; the reader
    // must turn it into the two-byte UTF-8 sequence \xC3\xA9 expected below.
    const StyledText text = Read(
        "<html><head><meta charset=\"windows-1252\"></head><body>"
        "<p style=\"font-family:'DejaVu Serif'; font-size:20pt\">Plain <b>bold</b> <i "
        "style=\"color:#ff0000\">red</i></p>"
        "<h1>Head</h1><p align=\"center\">Mid<br>dle</p><p><u>under</u> <s>struck</s> <span style=\"font-size:16px\">"
        "px</span> caf\xE9</p><table><tr><td>cell1</td><td>cell2</td></tr></table><img src=\"x.png\"></body></html>");
    // Position 0 means the plain text starts with this string. Each paragraph, heading, line break
    // and table cell ends with a newline, and anything after cell2, such as output for the img,
    // goes unchecked.
    EXPECT_EQ(text.PlainText().find("Plain bold red\nHead\nMid\ndle\nunder struck px caf\xC3\xA9\ncell1\ncell2"), 0u)
        << text.PlainText();
    const StyledRun* plain = RunWithText(text, "Plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->style.family, "DejaVu Serif");
    EXPECT_DOUBLE_EQ(plain->style.size, 20);
    // The paragraph's own run stays non-bold even though a bold child follows it.
    EXPECT_FALSE(plain->style.bold);
    const StyledRun* bold = RunWithText(text, "bold");
    ASSERT_NE(bold, nullptr);
    EXPECT_TRUE(bold->style.bold);
    const StyledRun* red = RunWithText(text, "red");
    ASSERT_NE(red, nullptr);
    EXPECT_TRUE(red->style.italic);
    // The colour #ff0000 splits into red 255 and green 0.
    EXPECT_EQ(red->style.red, 255);
    EXPECT_EQ(red->style.green, 0);
    const StyledRun* head = RunWithText(text, "Head");
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(head->style.bold);
    EXPECT_GT(head->style.size, 12); // a heading is larger than the 12-point base
    const StyledRun* under = RunWithText(text, "under");
    const StyledRun* struck = RunWithText(text, "struck");
    const StyledRun* px = RunWithText(text, "px");
    ASSERT_TRUE(under && struck && px);
    EXPECT_TRUE(under->style.underline);
    EXPECT_TRUE(struck->style.strike);
    // At CSS's 0.75 points per pixel, 16 px comes to 12 pt.
    EXPECT_DOUBLE_EQ(px->style.size, 12); // 16 CSS pixels
    bool centred = false;
    // The line break may split the centred paragraph, so any non-empty centred paragraph is
    // enough.
    for (const StyledParagraph& paragraph : text.paragraphs)
        centred = centred || (paragraph.alignment == TextAlignment::Center && !paragraph.runs.empty());
    EXPECT_TRUE(centred);
}

TEST(HtmlText, LoadsNothingAndReadsOnAnyThread)
{
    TempDir dir;
    // A style sheet beside the file would make the text red if it were loaded.
    dir.WriteFile("style.css", "p { color: #ff0000 }");
    // An absolute path, so the link would resolve if the reader loaded anything.
    const std::string html = "<html><head><link rel=\"stylesheet\" href=\"" + (dir / "style.css").string() +
        "\"></head><body><p>text</p><script>document.write('SCRIPT-RAN')</script></body></html>";
    StyledText onThread;
    // Reading runs on a fresh thread without a QGuiApplication; join() must come before onThread
    // is read.
    std::thread worker([&] {
        std::string error;
        EXPECT_TRUE(ReadHtmlText(html, &onThread, &error)) << error;
    });
    worker.join();
    const StyledRun* run = RunWithText(onThread, "text");
    ASSERT_NE(run, nullptr);
    // Red 0 shows the style sheet was not applied.
    EXPECT_EQ(run->style.red, 0);
    EXPECT_EQ(onThread.PlainText().find("SCRIPT-RAN"), std::string::npos);
}

TEST(HtmlText, DeepOrHugeDocumentsAreRefusedBeforeParsing)
{
    std::string error;
    StyledText text;
    std::string deep;
    // Each of the kMaxHtmlTextDepth + 1 rounds opens two elements and none is closed, so the
    // nesting passes the limit.
    for (size_t i = 0; i <= kMaxHtmlTextDepth; ++i)
        deep += "<div><span>";
    EXPECT_FALSE(ReadHtmlText(deep + "x", &text, &error));
    EXPECT_EQ(error, "HTML elements are nested too deeply");
    std::string many;
    // One more element than kMaxHtmlTextTags.
    for (size_t i = 0; i <= kMaxHtmlTextTags; ++i)
        many += "<br>";
    EXPECT_FALSE(ReadHtmlText(many, &text, &error));
    EXPECT_EQ(error, "the HTML has more than 100000 elements");
    // Elements that close themselves or each other add no depth, and closed ones none either.
    std::string flat;
    for (int i = 0; i < 400; ++i)
        flat += "<p>a<li>b<img src=x><br/><span>c</span></div>";
    EXPECT_TRUE(ReadHtmlText("<div>" + flat, &text, &error)) << error;
    const std::string plain = text.PlainText();
    // Only the span's text is 'c', so 400 of them shows every repetition was read despite the
    // stray closing tags.
    EXPECT_EQ(std::count(plain.begin(), plain.end(), 'c'), 400);
}

} // namespace
