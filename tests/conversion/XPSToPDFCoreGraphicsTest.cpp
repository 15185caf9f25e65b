// The CoreGraphics road end to end through `xpsconvert --road cg`, judged by independent readers (qpdf --check,
// pdfinfo, pdftoppm).

#include "PdfReaders.h"
#include "TempDir.h"
#include "TestFonts.h"
#include "WriteLimit.h"
#include "XpsBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Red square with corners (10,10) and (200,200), in page units.
const char* const kRedSquare = R"(<Path Data="M 10,10 L 200,10 200,200 10,200 Z" Fill="#FF0000"/>)";
// Written over a destination beforehand, so a failed run can be shown to leave it byte for byte.
const std::string kOriginal = "the destination as it was";

std::string Tool()
{
    return std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert";
}

// Keeps the destination path beside the run's result, so tests can read the PDF afterward.
struct RoadRun {
    CommandResult result;
    std::filesystem::path out;
};

// Writes `b` to in.xps in `dir`, then runs xpsconvert on the CoreGraphics road. `options` go after
// "--road cg" and before the input and output paths. Each call in the same dir overwrites in.xps.
RoadRun Convert(const TempDir& dir, const XpsBuilder& b, std::vector<std::string> options = {},
    const std::string& outName = "out.pdf")
{
    const std::filesystem::path in = dir / "in.xps";
    b.writeTo(in);
    RoadRun r;
    r.out = dir / outName;
    std::vector<std::string> argv{Tool(), "--road", "cg"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(in.string());
    argv.push_back(r.out.string());
    r.result = RunCommand(argv);
    return r;
}

// One document of `count` red-square pages.
XpsBuilder Pages(int count)
{
    XpsBuilder b;
    auto& doc = b.AddDocument();
    for (int i = 0; i < count; ++i)
        b.AddPage(doc, kRedSquare);
    return b;
}

// Counts occurrences of `what`, not lines. The search resumes one character past each hit, so
// overlaps count: "aaa" holds "aa" twice. Two mentions on one line count twice, and an empty
// `what` counts text.size() + 1.
int LinesNaming(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(CgDriver, PagesKeepTheirSizesInPoints)
{
    TempDir dir;
    XpsBuilder b;
    auto& doc = b.AddDocument();
    b.AddPage(doc, kRedSquare);
    auto& second = b.AddPage(doc, kRedSquare);
    second.width = "612";
    second.height = "792";
    // At --resolution 96, the default 816 x 1056 page and the second page's 612 x 792 must come
    // out unchanged in points. This shows the resolution does not rescale PDF page sizes.
    const RoadRun r = Convert(dir, b, {"--resolution", "96"});
    ASSERT_EQ(r.result.status, 0) << r.result.err.substr(0, 2000);
    std::string report;
    EXPECT_TRUE(QpdfCheck(r.out, &report)) << report;
    const auto sizes = PdfPageSizes(r.out);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_DOUBLE_EQ(sizes[0].first, 816);
    EXPECT_DOUBLE_EQ(sizes[0].second, 1056);
    EXPECT_DOUBLE_EQ(sizes[1].first, 612);
    EXPECT_DOUBLE_EQ(sizes[1].second, 792);
    // The red square sits at the top left of the page (y-down), not mirrored to the bottom.
    const RgbPixel inside = PdfPixel(r.out, 1, 100, 100);
    EXPECT_GT(inside.r, 200);
    EXPECT_LT(inside.g, 60);
    // A mirrored square would span y 1046 down to 856, covering y 1000. A high green channel there
    // rules that out.
    const RgbPixel below = PdfPixel(r.out, 1, 100, 1000);
    EXPECT_GT(below.g, 200);
}

// Core properties, a hyperlink, an outline and structure are all supplied. The CG road must still
// write all four pages, despite --first 2 --last 3, and carry none of these extras.
TEST(CgDriver, WritesEveryPageAndNothingOfOurOwn)
{
    TempDir dir;
    XpsBuilder b = Pages(4);
    b.document(0).pages[0].body +=
        R"(<Path Data="M 300,300 L 400,300 400,340 300,340 Z" Fill="#0000FF" FixedPage.NavigateUri="http://example.com/"/>)";
    b.document(0).structure = true;
    b.document(0).outline = {{"1", "#0", "Start"}};
    b.AddCoreProperty("dc:title", "Title");
    const RoadRun r = Convert(dir, b, {"--first", "2", "--last", "3"});
    ASSERT_EQ(r.result.status, 0) << r.result.err.substr(0, 2000);
    EXPECT_EQ(PdfPageSizes(r.out).size(), 4u);
    EXPECT_TRUE(PdfUrls(r.out).empty());
    EXPECT_TRUE(PdfOutline(r.out).empty());
    const auto info = PdfInfo(r.out);
    // No information value may contain the engine name that the cairo road writes as Producer.
    for (const auto& [key, value] : info)
        EXPECT_EQ(value.find("Quendra"), std::string::npos) << key;
    EXPECT_EQ(info.count("Title"), 0u);
}

TEST(CgDriver, FailuresCommitNothingAndLeaveTheDestination)
{
    // A failure case run with the destination named by `outName`. A nonzero writeLimit selects
    // RunCommandWithWriteLimit.
    struct Row {
        const char* name;
        XpsBuilder builder;
        std::string outName;
        uint64_t writeLimit; // 0: none
    };
    XpsBuilder noWidth = Pages(1);
    noWidth.document(0).pages[0].width.reset();
    // Three pages of 400 paths each, every path with its own start point and colour: k = 5 gives
    // "M 5,10 ..." filled "#FF100005". This makes the output far larger than the 3000-byte limit
    // of its row.
    XpsBuilder big;
    auto& doc = big.AddDocument();
    for (int i = 0; i < 3; ++i) {
        std::string body;
        for (int k = 0; k < 400; ++k)
            body += "<Path Data=\"M " + std::to_string(k) + ",10 L 200,10 200,200 10," + std::to_string(k) +
                " Z\" Fill=\"#FF" + std::to_string(100000 + k) + "\"/>";
        big.AddPage(doc, body);
    }
    std::vector<Row> rows;
    rows.push_back({"missing folder", Pages(1), "no/such/folder/out.pdf", 0});
    rows.push_back({"full disk", std::move(big), "out.pdf", 3000});
    rows.push_back({"no page width", std::move(noWidth), "out.pdf", 0});
    for (Row& row : rows) {
        TempDir dir;
        const std::filesystem::path in = dir / "in.xps";
        row.builder.writeTo(in);
        const std::filesystem::path out = dir / row.outName;
        // The rows writing "out.pdf" get kOriginal there first. The missing-folder row has no
        // destination to keep and checks that none appears.
        const bool existing = row.outName == "out.pdf";
        if (existing)
            dir.WriteFile("out.pdf", kOriginal);
        const std::vector<std::string> argv{Tool(), "--road", "cg", in.string(), out.string()};
        const CommandResult result = row.writeLimit ? RunCommandWithWriteLimit(row.writeLimit, argv) : RunCommand(argv);
        EXPECT_EQ(result.status, 1) << row.name << ": " << result.err.substr(0, 1000);
        if (existing)
            EXPECT_TRUE(ReadWholeFile(out) == kOriginal) << row.name;
        else
            EXPECT_FALSE(std::filesystem::exists(out)) << row.name;
        // No temporary file is left beside the destination.
        size_t items = 0;
        // The iteration is not recursive, so the count is in.xps plus any kept destination. For
        // the missing-folder row, a created "no" directory would also raise the count above 1.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            (void)entry;
            ++items;
        }
        EXPECT_EQ(items, existing ? 2u : 1u) << row.name;
    }
}

TEST(CgDriver, PageThatFailsToLoadBecomesBlankAndTheRestIsConverted)
{
    TempDir dir;
    XpsBuilder b = Pages(4);
    XpsBuilder::Page& second = b.document(0).pages[1];
    // The broken page's content size is 612 wide. The blank page put in its place is checked to
    // take that width.
    second.contentWidth = "612";
    second.contentHeight = "792";
    // Falls back to the second page's default part name when the builder left it empty. That part
    // then holds malformed XML.
    b.Override(second.name.empty() ? "/Documents/1/Pages/2.fpage" : second.name, "<FixedPage><broken");
    const RoadRun r = Convert(dir, b);
    // Status 1, yet all four pages are written, and the error names page 2 once and page 3 never.
    EXPECT_EQ(r.result.status, 1);
    const auto sizes = PdfPageSizes(r.out);
    ASSERT_EQ(sizes.size(), 4u) << r.result.err.substr(0, 2000);
    EXPECT_DOUBLE_EQ(sizes[1].first, 612);
    EXPECT_EQ(LinesNaming(r.result.err, "page 2 "), 1) << r.result.err.substr(0, 2000);
    EXPECT_EQ(LinesNaming(r.result.err, "page 3 "), 0);
    const RgbPixel blank = PdfPixel(r.out, 2, 100, 100);
    EXPECT_GT(blank.g, 200);
    const RgbPixel drawn = PdfPixel(r.out, 3, 100, 100);
    EXPECT_GT(drawn.r, 200);
    EXPECT_LT(drawn.g, 60);
    EXPECT_TRUE(QpdfCheck(r.out));
}

// The tool's closing line counts the pages the road was asked to convert: the range on the cairo road, every
// page of the document on the CoreGraphics road, which converts them all.
TEST(CgDriver, PageTotalsCountThePagesTheRoadConverts)
{
    // Built once and rewritten into each row's own TempDir. Page 2 is broken, so every row ends
    // with status 1.
    XpsBuilder b = Pages(5);
    b.Override("/Documents/1/Pages/2.fpage", "<FixedPage><broken");
    struct Row {
        const char* road;
        std::vector<std::string> range;
        const char* line;
    };
    // With the range 2..3, cairo counts the two pages of the range, one of them the broken page 2.
    // The cg road still counts all five.
    const std::vector<Row> rows{
        {"cairo", {}, "1 of 5 pages could not be converted"},
        {"cg", {}, "1 of 5 pages could not be converted"},
        {"cairo", {"--first", "2", "--last", "3"}, "1 of 2 pages could not be converted"},
        {"cg", {"--first", "2", "--last", "3"}, "1 of 5 pages could not be converted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.road) + (row.range.empty() ? "" : ", pages 2 to 3"));
        TempDir dir;
        b.writeTo(dir / "in.xps");
        std::vector<std::string> argv{Tool(), "--road", row.road};
        argv.insert(argv.end(), row.range.begin(), row.range.end());
        argv.push_back((dir / "in.xps").string());
        argv.push_back((dir / "out.pdf").string());
        const CommandResult r = RunCommand(argv);
        EXPECT_EQ(r.status, 1);
        // The closing line is at the end of stderr, so the failure message shows its last 2000
        // characters.
        EXPECT_EQ(LinesNaming(r.err, row.line), 1) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
        // Exactly one summary line, whatever the road or range.
        EXPECT_EQ(LinesNaming(r.err, "pages could not be converted"), 1);
    }
}

// Page 2 holds only rejected values: a zero and a NaN transform, dash arrays "0 0" and "1 -1", an
// empty Viewbox and a zero-area path under a gradient mask. Unlike a page that fails to load,
// these keep status 0, and page 3 is still red.
TEST(CgDriver, RejectedValuesOnAPageLeaveTheOthersDrawn)
{
    TempDir dir;
    XpsBuilder b = Pages(3);
    b.document(0).pages[1].body =
        R"(<Canvas RenderTransform="0,0,0,0,0,0"><Path Data="M 0,0 L 100,0 100,100 Z" Fill="#FF0000"/></Canvas>
           <Canvas RenderTransform="NaN,0,0,1,0,0"><Path Data="M 0,0 L 100,0 100,100 Z" Fill="#FF0000"/></Canvas>
           <Path Data="M 10,10 L 300,10" Stroke="#000000" StrokeThickness="4" StrokeDashArray="0 0"/>
           <Path Data="M 10,30 L 300,30" Stroke="#000000" StrokeThickness="4" StrokeDashArray="1 -1"/>
           <Path Data="M 10,10 L 200,10 200,200 Z"><Path.Fill><VisualBrush Viewbox="0,0,0,0" Viewport="0,0,10,10" TileMode="Tile"><VisualBrush.Visual><Path Data="M0,0 L1,1" Stroke="#000000"/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>
           <Path Data="M 10,10 L 10,10 Z" Fill="#FF0000"><Path.OpacityMask><LinearGradientBrush MappingMode="Absolute" StartPoint="0,0" EndPoint="1,0"><LinearGradientBrush.GradientStops><GradientStop Color="#FF000000" Offset="0"/><GradientStop Color="#00000000" Offset="1"/></LinearGradientBrush.GradientStops></LinearGradientBrush></Path.OpacityMask></Path>)";
    const RoadRun r = Convert(dir, b);
    ASSERT_EQ(r.result.status, 0) << r.result.err.substr(0, 2000);
    EXPECT_EQ(PdfPageSizes(r.out).size(), 3u);
    EXPECT_TRUE(QpdfCheck(r.out));
    const RgbPixel third = PdfPixel(r.out, 3, 100, 100);
    EXPECT_GT(third.r, 200);
    EXPECT_LT(third.g, 60);
}

TEST(CgDriver, UnknownRoadOrKindIsABadArgument)
{
    TempDir dir;
    const std::filesystem::path in = dir / "in.xps";
    Pages(1).writeTo(in);
    // Road "gl" and kind utf8 on the cg road both exit with status 2. The cairo run on the same
    // input is the control, showing the input itself converts with status 0.
    EXPECT_EQ(RunCommand({Tool(), "--road", "gl", in.string(), (dir / "a.pdf").string()}).status, 2);
    EXPECT_EQ(RunCommand({Tool(), "--road", "cg", "--kind", "utf8", in.string(), (dir / "a.txt").string()}).status, 2);
    EXPECT_EQ(RunCommand({Tool(), "--road", "cairo", in.string(), (dir / "b.pdf").string()}).status, 0);
}

// Glyph runs far too large for cairo's fonts (their em, or the transform they stand under): each road skips
// them, draws the rest of the page and finishes the file; none aborts at the font-cache reset after the
// document or leaves its hidden temporary file.
TEST(CgDriver, HugeGlyphRunsAreSkippedOnBothRoads)
{
    const std::vector<uint8_t> font = TestFonts::ReadFile(TestFonts::DejaVuSans());
    const std::string fontName = "/Resources/Fonts/DejaVuSans.ttf";
    // Builds a black Glyphs run in the embedded font. `fine`, at em 40, follows each huge run on
    // the page.
    auto glyphs = [&](const std::string& attributes, const std::string& text) {
        return "<Glyphs FontUri=\"" + fontName + "\" " + attributes + " UnicodeString=\"" + text +
            "\" Fill=\"#000000\"/>";
    };
    const std::string fine = glyphs("FontRenderingEmSize=\"40\" OriginX=\"100\" OriginY=\"200\"", "Fine");
    struct Row {
        const char* name;
        std::string markup;
    };
    const std::vector<Row> rows{
        {"em 1e9", glyphs("FontRenderingEmSize=\"1e9\" OriginX=\"10\" OriginY=\"500\"", "Huge")},
        {"em -1e9", glyphs("FontRenderingEmSize=\"-1e9\" OriginX=\"10\" OriginY=\"500\"", "Huge")},
        {"em 2^31", glyphs("FontRenderingEmSize=\"2147483648\" OriginX=\"10\" OriginY=\"500\"", "Huge")},
        // Beyond FreeType's largest character size, below cairo's fixed-point bounds.
        {"em 90000", glyphs("FontRenderingEmSize=\"90000\" OriginX=\"10\" OriginY=\"500\"", "Huge")},
        {"run transform 2^32",
            glyphs("FontRenderingEmSize=\"40\" OriginX=\"10\" OriginY=\"500\" "
                   "RenderTransform=\"4294967296,0,0,4294967296,0,0\"",
                "Huge")},
        {"canvas transform 2^32",
            "<Canvas RenderTransform=\"1,0,0,4294967296,0,0\">" +
                glyphs("FontRenderingEmSize=\"40\" OriginX=\"10\" OriginY=\"50\"", "Huge") + "</Canvas>"},
    };
    for (const Row& row : rows) {
        XpsBuilder b;
        b.AddPage(b.AddDocument(), row.markup + fine);
        // The font part is stored under the same URI the Glyphs elements name.
        b.AddRawPart(fontName, std::string(font.begin(), font.end()));
        for (const char* road : {"cairo", "cg"}) {
            SCOPED_TRACE(std::string(row.name) + ", road " + road);
            TempDir dir;
            b.writeTo(dir / "in.xps");
            const std::filesystem::path out = dir / "out.pdf";
            const CommandResult r = RunCommand({Tool(), "--road", road, (dir / "in.xps").string(), out.string()});
            ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
            std::string report;
            EXPECT_TRUE(QpdfCheck(out, &report)) << report;
            // "Fine" extracted and "Huge" absent shows the huge run was skipped while the rest of
            // the page was drawn.
            const std::string text = RunCommand({"pdftotext", out.string(), "-"}).out;
            EXPECT_NE(text.find("Fine"), std::string::npos) << text;
            EXPECT_EQ(text.find("Huge"), std::string::npos) << text;
            std::vector<std::string> items;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                items.push_back(entry.path().filename().string());
            // Sorting removes any dependence on directory order. The list must then be exactly the
            // input and the output, with no hidden temporary file left.
            std::sort(items.begin(), items.end());
            EXPECT_EQ(items, (std::vector<std::string>{"in.xps", "out.pdf"}));
        }
    }
}
