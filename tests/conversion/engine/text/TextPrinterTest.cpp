/*
 * Tests the PDF text printer by printing styled paragraphs into files in a temporary folder and
 * reading them back with pdftotext, pdffonts, pdfinfo and qpdf. Paragraphs builds the input, Print
 * hands a fresh file descriptor to PrintStyledTextToPdf, and WordBoxes and LineRightEdges turn
 * `pdftotext -bbox` output into word positions for geometry checks. The cases cover page size and
 * orientation, margins, embedded fonts, damaged and very large input, the piece bound on long
 * paragraphs, streamed plain text against pre-split text, per-page textless flags, and the error
 * results.
 */
#include "textprint/TextPrinter.h"
#include "TestStrings.h"

#include "engine/text/TextDecoding.h"

#include "PdfReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

// Each string becomes its own paragraph holding exactly one run in the shared style, so an empty
// vector gives a text with no paragraphs at all.
StyledText Paragraphs(const std::vector<std::string>& texts, const TextStyle& style = {})
{
    StyledText text;
    for (const std::string& t : texts) {
        StyledParagraph paragraph;
        paragraph.runs.push_back(StyledRun{t, style});
        text.paragraphs.push_back(paragraph);
    }
    return text;
}

TextPrintResult Print(const StyledText& text, const TextPrintLayout& layout, const std::filesystem::path& pdf)
{
    // O_TRUNC matters because tests reuse one path across cases, as with piece.pdf and styled.pdf;
    // the old bytes must not survive.
    const int fd = ::open(pdf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // The descriptor is closed here once the printer has returned, whatever the result.
    const TextPrintResult result = PrintStyledTextToPdf(text, layout, fd);
    ::close(fd);
    return result;
}

// Coordinates in points as pdftotext reports them, with y growing downward.
struct WordBox {
    double xMin, yMin, xMax, yMax;
    std::string word;
};

// Every word's box from `pdftotext -bbox` (points, origin top left).
std::vector<WordBox> WordBoxes(const std::filesystem::path& pdf)
{
    const CommandResult run = RunCommand({"pdftotext", "-bbox", pdf.string(), "-"});
    std::vector<WordBox> boxes;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        WordBox box{};
        // Page and document lines of the bbox output do not match all four fields and are skipped.
        if (std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">", &box.xMin,
                &box.yMin, &box.xMax, &box.yMax) == 4)
            boxes.push_back(box);
    }
    return boxes;
}

TEST(TextPrinter, PagesTextFontsAndMargins)
{
    TempDir dir;
    TextStyle serif;
    serif.family = "DejaVu Serif";
    serif.size = 14;
    serif.bold = true;
    std::vector<std::string> lines;
    for (int i = 0; i < 120; ++i)
        lines.push_back("line " + std::to_string(i) +
            " of a text that is long enough to wrap once or twice on a page "
            "whose text area is narrow");
    TextPrintLayout layout;
    layout.paperWidth = 400;
    layout.paperHeight = 500;
    // Portrait leaves a text area of 400 - 50 - 40 = 310 by 500 - 30 - 60 = 410 points; landscape
    // swaps the paper, not the margins.
    layout.leftMargin = 50, layout.rightMargin = 40, layout.topMargin = 30, layout.bottomMargin = 60;
    for (bool landscape : {false, true}) {
        SCOPED_TRACE(landscape);
        layout.landscape = landscape;
        const auto pdf = dir / (landscape ? "landscape.pdf" : "portrait.pdf");
        const TextPrintResult result = Print(Paragraphs(lines, serif), layout, pdf);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(QpdfCheck(pdf));
        const auto sizes = PdfPageSizes(pdf);
        // The page count the printer reports must equal the pages actually in the file.
        ASSERT_EQ(static_cast<int>(sizes.size()), result.pages);
        EXPECT_GT(result.pages, 5);
        // Landscape turns 400 by 500 paper into a 500 by 400 page.
        const double w = landscape ? 500 : 400, h = landscape ? 400 : 500;
        EXPECT_NEAR(sizes[0].first, w, 0.5);
        EXPECT_NEAR(sizes[0].second, h, 0.5);
        std::string all;
        for (const std::string& line : lines)
            all += line + " ";
        // Both sides go through Normalised, so the check does not depend on where lines wrapped.
        EXPECT_EQ(Normalised(RunCommand({"pdftotext", pdf.string(), "-"}).out), Normalised(all));
        const std::string fonts = RunCommand({"pdffonts", pdf.string()}).out;
        // The search includes "+" because the bold serif face must appear as an embedded subset
        // font.
        EXPECT_NE(fonts.find("+DejaVuSerif-Bold"), std::string::npos) << fonts;
        const auto boxes = WordBoxes(pdf);
        // Each line has 22 words, so 120 lines give 2640 boxes; more than 1000 shows most words
        // were found.
        EXPECT_GT(boxes.size(), 1000u);
        for (const WordBox& box : boxes) {
            // Half a point of tolerance allows for rounding in the reported boxes.
            EXPECT_GE(box.xMin, 50 - 0.5);
            EXPECT_LE(box.xMax, w - 40 + 0.5);
            EXPECT_GE(box.yMin, 30 - 0.5);
            EXPECT_LE(box.yMax, h - 60 + 0.5);
        }
    }
}

TEST(TextPrinter, DamagedLongAndEndlessText)
{
    TempDir dir;
    TextPrintLayout layout;
    // Ill-formed UTF-8 and NUL reach Pango as U+FFFD.
    const auto damaged = dir / "damaged.pdf";
    // The explicit length 6 keeps the embedded NUL, which a C string would end at; the last byte
    // is a lead byte with nothing after it.
    ASSERT_TRUE(Print(Paragraphs({std::string("a\0b\xFF"
                                              "c\xC3",
                          6)}),
        layout, damaged)
                    .ok);
    EXPECT_EQ(Normalised(RunCommand({"pdftotext", damaged.string(), "-"}).out),
        "a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD"
        "c\xEF\xBF\xBD");

    // A paragraph of 300 KiB is laid out in pieces, every word kept.
    std::string words;
    // Numbered words "w0 w1 …" are appended until the paragraph reaches 300 KiB, so any dropped or
    // repeated piece shows in the comparison.
    for (int i = 0; words.size() < 300 * 1024; ++i)
        words += "w" + std::to_string(i) + " ";
    const auto longText = dir / "long.pdf";
    const TextPrintResult result = Print(Paragraphs({words}), layout, longText);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(Normalised(RunCommand({"pdftotext", longText.string(), "-"}).out), Normalised(words));

    // A million empty lines print, a page per so many lines.
    const auto empty = dir / "empty.pdf";
    StyledText lines;
    // A million default paragraphs, each with no runs at all.
    lines.paragraphs.resize(1000000);
    const TextPrintResult many = Print(lines, layout, empty);
    ASSERT_TRUE(many.ok) << many.error;
    EXPECT_GT(many.pages, 10000);
    EXPECT_EQ(PdfInfo(empty)["Pages"], std::to_string(many.pages));

    // An empty text is one blank page.
    const auto nothing = dir / "nothing.pdf";
    // A text with no paragraphs still produces a page, not an empty PDF.
    const TextPrintResult one = Print(StyledText{}, layout, nothing);
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.pages, 1);
    EXPECT_EQ(PdfInfo(nothing)["Pages"], "1");
}

// The lines of a PDF's first page, top to bottom: each line's words' right edge.
std::vector<double> LineRightEdges(const std::filesystem::path& pdf)
{
    // Boxes are grouped by yMin rounded to tenths of a point, for example 72.34 becomes key 723;
    // the map's ascending keys give top-to-bottom order.
    std::map<long, double> right;
    for (const WordBox& box : WordBoxes(pdf)) {
        double& edge = right[std::lround(box.yMin * 10)];
        // A new key starts at 0.0, so the first word of a line sets its edge.
        edge = std::max(edge, box.xMax);
    }
    std::vector<double> edges;
    for (const auto& line : right)
        edges.push_back(line.second);
    return edges;
}

TEST(TextPrinter, LongParagraphsAreLaidOutInBoundedPieces)
{
    TempDir dir;
    std::string words;
    for (int i = 0; words.size() < 40 * 1024; ++i)
        words += "word" + std::to_string(i % 97) + " ";
    // e + combining acute: a grapheme of two characters, no break opportunity anywhere.
    const std::string marks = Repeat("e\xCC\x81", 3 * kTextPrintPieceBytes / 3 + 7);
    struct Case {
        const char* name;
        std::string text;
        double size;
        double paperWidth;
    };
    const Case cases[] = {
        {"one line without a break opportunity", std::string(100 * 1024, 'x'), 12, 612},
        {"words, lines flowing across the cuts", words, 12, 612},
        {"combining marks in one-line pieces", marks, 4, 14400},
        {"a paragraph within the bound is one layout", std::string(kTextPrintPieceBytes - 1, 'y'), 12, 612},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextStyle style;
        style.size = c.size;
        TextPrintLayout layout;
        layout.paperWidth = c.paperWidth;
        const auto pdf = dir / "piece.pdf";
        const TextPrintResult result = Print(Paragraphs({c.text}, style), layout, pdf);
        ASSERT_TRUE(result.ok) << result.error;
        // No piece exceeds the bound; a text within it is a single piece of exactly its length,
        // for example kTextPrintPieceBytes - 1 bytes of 'y'.
        EXPECT_LE(result.largestPiece, kTextPrintPieceBytes);
        if (c.text.size() <= kTextPrintPieceBytes) {
            EXPECT_EQ(result.largestPiece, c.text.size());
        }
        const std::string out = RunCommand({"pdftotext", pdf.string(), "-"}).out;
        // Lines read back joined: without a separator where the text has no spaces.
        const bool spaced = c.text.find(' ') != std::string::npos;
        std::string joined;
        for (char ch : out)
            joined += ch == '\n' || ch == '\f' ? (spaced ? " " : "") : std::string(1, ch);
        const std::string expected = spaced ? Normalised(c.text) : c.text;
        EXPECT_TRUE(Normalised(joined) == expected) << joined.size() << " bytes read back of " << expected.size();
        if (c.text == marks) {
            // A cut never parts a mark from its letter: no line starts with the combining acute.
            EXPECT_EQ(out.find("\n\xCC\x81"), std::string::npos);
        }
    }
    // Lines flow across the cuts: every line but the last of each page is filled to within a word of the right
    // margin (a cut that ended a line early would leave a short one).
    const auto pdf = dir / "flow.pdf";
    // This uses the default layout; paper width 612 matches what the other cases set.
    ASSERT_TRUE(Print(Paragraphs({words}), TextPrintLayout{}, pdf).ok);
    const std::vector<double> edges = LineRightEdges(pdf);
    ASSERT_GT(edges.size(), 20u);
    // The last line is left out because a paragraph's final line may be short.
    for (size_t i = 0; i + 1 < edges.size(); ++i)
        EXPECT_GT(edges[i], 612 - 72 - 60) << "line " << i;
}

// The PDF's bytes with cairo's creation date left out.
std::string WithoutDates(const std::filesystem::path& pdf)
{
    // Two printouts of the same text differ only in this date, so removing it allows a
    // byte-for-byte comparison.
    return std::regex_replace(ReadWholeFile(pdf), std::regex("/CreationDate \\(D:[^)]*\\)"), "");
}

// Splitting plain text up front with PlainTextParagraphs and streaming it through TextPrintSession
// must give the same bytes, page count and textless flags, for line endings CR, CRLF and LF,
// Unicode line and paragraph separators, and long runs.
TEST(TextPrinter, PlainTextIsSplitWhilePrinting)
{
    TempDir dir;
    TextStyle style;
    style.family = "DejaVu Serif";
    style.size = 10;
    const std::string cases[] = {"", "a", "a\n", "\n", "a\r\nb\rc\n\nd", "x\xE2\x80\xA8y\xE2\x80\xA9z\r",
        Repeat("\n", 5000) + "last", Repeat("line of text\n", 300)};
    for (const std::string& text : cases) {
        // Only the first 40 bytes go into the trace, so the 5000-newline case stays readable.
        SCOPED_TRACE(testing::PrintToString(text.substr(0, 40)));
        const auto styled = dir / "styled.pdf";
        const auto plain = dir / "plain.pdf";
        const TextPrintResult expected = Print(PlainTextParagraphs(text, style), TextPrintLayout{}, styled);
        const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        TextPrintSession session(TextPrintLayout{}, fd);
        // Text is added before Finish, which writes the PDF and returns the result.
        session.AddPlainText(text, style);
        const TextPrintResult result = session.Finish();
        ::close(fd);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.pages, expected.pages);
        EXPECT_EQ(result.textlessPages, expected.textlessPages);
        EXPECT_EQ(WithoutDates(plain), WithoutDates(styled));
    }
}

TEST(TextPrinter, TextlessPagesAreThoseOfEmptyLinesOnly)
{
    TempDir dir;
    StyledText text = Paragraphs({"first"});
    // One "first" paragraph, then 199 empty ones to fill the rest of page 1 and whole pages after
    // it.
    text.paragraphs.resize(200); // empty lines: the rest of page 1, then pages of them alone
    text.paragraphs.push_back(Paragraphs({"last"}).paragraphs[0]);
    const TextPrintResult result = Print(text, TextPrintLayout{}, dir / "a.pdf");
    ASSERT_TRUE(result.ok);
    // textlessPages has one entry per page.
    ASSERT_EQ(static_cast<int>(result.textlessPages.size()), result.pages);
    ASSERT_GE(result.pages, 4);
    EXPECT_FALSE(result.textlessPages.front());
    EXPECT_FALSE(result.textlessPages.back());
    // Only the pages between the first and the last hold nothing but empty lines.
    for (int page = 1; page + 1 < result.pages; ++page)
        EXPECT_TRUE(result.textlessPages[static_cast<size_t>(page)]) << page;
}

TEST(TextPrinter, Failures)
{
    TempDir dir;
    TextPrintLayout layout;
    // 300 + 312 equals the default 612-point paper width, which leaves zero width for text.
    layout.leftMargin = 300, layout.rightMargin = 312;
    EXPECT_EQ(Print(Paragraphs({"x"}), layout, dir / "a.pdf").error, "the margins leave no room for text");
    layout = TextPrintLayout{};
    // An infinite paper height is refused.
    layout.paperHeight = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(Print(Paragraphs({"x"}), layout, dir / "b.pdf").ok);
    // A full device.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // Every write to /dev/full fails, so producing the PDF fails and the specific message is
    // checked.
    const TextPrintResult result = PrintStyledTextToPdf(Paragraphs({"x"}), TextPrintLayout{}, full);
    ::close(full);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "the PDF could not be written");
}

} // namespace
