// Golden traces of whole pages: fixtures built with the XPS builder, rendered at resolution 96 on the
// recording device (singular matrices counted as violations), compared with tests/xps/golden/<name>.trace.
// VELLUMAX_UPDATE_GOLDENS=1 rewrites the goldens after a deliberate change; review the difference by hand.
#include "XpsInterpTestSupport.h"
#include "XpsTrace.h"

#include "ImageWriters.h"
#include "TempDir.h"
#include "TestFonts.h"
#include "XPSDocument.h"
#include "XPSGlyphs.h"
#include "XPSPage.h"
#include "XProgressInfo.h"
#include "XpsBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One golden page: `name` names both the .xps written to the temporary directory and the trace
// file, `body` is the first page's markup, `linkTargets` are set on that page, and `rawParts` are
// added to the package under their part names.
struct Fixture {
    std::string name;
    std::string body;
    std::vector<std::string> linkTargets;
    std::vector<std::pair<std::string, std::string>> rawParts;
};

// A 4 x 2 RGBA picture at 96 dpi, and DejaVuSans, for the brush and glyph pages.
std::string SmallPng()
{
    PngSpec spec;
    spec.width = 4;
    spec.height = 2;
    spec.colorType = 6;
    // Eight pixels of four bytes each make 32 bytes, each filled with i*29 truncated to a byte;
    // byte 9, for example, gets 261 - 256 = 5.
    std::vector<uint8_t> rows(4 * 2 * 4);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>(i * 29);
    return WritePng(spec, rows);
}

std::string DejaVuSansBytes()
{
    // The font is read from the test font set each time the list is built, and several tests call
    // Fixtures().
    const std::vector<uint8_t> font = TestFonts::ReadFile(TestFonts::DejaVuSans());
    return std::string(font.begin(), font.end());
}

// The page bodies in the order they are traced; two later tests take front(), path_brackets, so
// reordering changes what they check.
std::vector<Fixture> Fixtures()
{
    // path_brackets combines clip, opacity, opacity mask, fill and stroke on both a Path and a
    // Canvas; static_resource repeats key b, redefines it in a canvas, holds an entry without a
    // key and refers to b once with two spaces; links_and_names links to a named element and to a
    // page number.
    return {
        {"path_brackets",
            R"(<Path Data="M10,10 L50,10 L50,50 Z" Clip="M0,0 L40,0 L40,40 Z" Opacity="0.5" Fill="#FF0000" Stroke="#0000FF"
               StrokeThickness="2"><Path.OpacityMask><ImageBrush/></Path.OpacityMask></Path>
            <Canvas Clip="M0,0 L40,0 L40,40 Z" Opacity="0.5"><Canvas.OpacityMask><ImageBrush/></Canvas.OpacityMask>
              <Path Data="M10,10 L50,10 L50,50 Z" Fill="#00FF00"/></Canvas>)",
            {}, {}},
        {"alpha",
            R"(<Canvas Opacity="0.5"><Path Data="M0,0 L10,0 L10,10 Z" Fill="#80FF0000"/></Canvas>
            <Path Data="M0,0 L10,0 L10,10 Z" Fill="#FF0000">
              <Path.OpacityMask><SolidColorBrush Opacity="0.5" Color="#80000000"/></Path.OpacityMask></Path>
            <Path Data="M0,0 L10,0 L10,10 Z" Fill="#0000FF"><Path.Fill><ImageBrush/></Path.Fill></Path>)",
            {}, {}},
        {"stroke_zero",
            R"(<Path Data="M0,0 L10,0" Stroke="#FF0000" StrokeThickness="0"/>
            <Path Data="M0,0 L10,0" StrokeThickness="0"><Path.Stroke><ImageBrush/></Path.Stroke></Path>
            <Path Fill="#FF0000"/>
            <Path Data="M0,0 L10,0 L10,10" Stroke="#00FF00" StrokeThickness="3" StrokeDashArray="1 2"
                  StrokeDashOffset="1000000000" StrokeLineJoin="Round" StrokeStartLineCap="Square"/>)",
            {}, {}},
        {"render_transform",
            R"(<Path Data="M0,0 L1,1" Fill="#FF0000" RenderTransform="2,0,0,2,0,0">
              <Path.RenderTransform><MatrixTransform Matrix="3,0,0,3,0,0"/></Path.RenderTransform></Path>
            <Canvas RenderTransform="2,0,0,2,0,0">
              <Canvas.RenderTransform><MatrixTransform Matrix="3,0,0,3,0,0"/></Canvas.RenderTransform>
              <Path Data="M0,0 L1,1" Fill="#FF0000"/></Canvas>)",
            {}, {}},
        {"alternate_content",
            R"(<mc:AlternateContent><mc:Choice Requires="xps foo"><Path Data="M0,0 L1,1" Fill="#FF0000"/></mc:Choice>
              <mc:Fallback><Path Data="M0,0 L2,2" Fill="#00FF00"/><Path Data="M0,0 L3,3" Fill="#0000FF"/></mc:Fallback>
            </mc:AlternateContent>)",
            {}, {}},
        {"static_resource",
            R"(<FixedPage.Resources><ResourceDictionary>
              <SolidColorBrush x:Key="b" Color="#FF0000"/><SolidColorBrush x:Key="b" Color="#FFFF00"/>
              <SolidColorBrush x:Key="p" Color="#0000FF"/>
            </ResourceDictionary></FixedPage.Resources>
            <Path Data="M0,0 L1,1" Fill="{StaticResource b}"/>
            <Canvas><Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key="b" Color="#00FF00"/>
              </ResourceDictionary></Canvas.Resources>
              <Path Data="M0,0 L2,2" Fill="{StaticResource b}"/><Path Data="M0,0 L3,3" Fill="{StaticResource p}"/></Canvas>
            <Canvas><Canvas.Resources><ResourceDictionary><SolidColorBrush Color="#00FF00"/></ResourceDictionary>
              </Canvas.Resources><Path Data="M0,0 L4,4" Fill="{StaticResource b}"/></Canvas>
            <Path Data="M0,0 L5,5" Fill="{StaticResource  b}"/>)",
            {}, {}},
        {"remote_resource",
            R"(<FixedPage.Resources><ResourceDictionary Source="../../../Resources/Shared/dict.xaml"/></FixedPage.Resources>
            <Canvas><Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key="c" Color="#00FF00"/>
              </ResourceDictionary></Canvas.Resources>
              <Path Data="M0,0 L2,2" Fill="{StaticResource r}"><Path.OpacityMask>
                <SolidColorBrush Color="#80000000"/></Path.OpacityMask></Path>
              <Path Data="M0,0 L3,3" Stroke="{StaticResource c}"><Path.Fill><ImageBrush/></Path.Fill></Path>
              <Path Data="M0,0 L5,5" Fill="{StaticResource img}"/></Canvas>)",
            {}, {{"/Resources/Shared/dict.xaml", R"(<ResourceDictionary>
              <ImageBrush x:Key="img" ImageSource="pic.png"/><SolidColorBrush x:Key="r" Color="#FF0000"/>
            </ResourceDictionary>)"}}},
        {"links_and_names",
            R"(<Path Name="target1" Data="M10,20 L30,40" Fill="#FF0000"/>
            <Path Data="M10,10 L20,10 L20,20 Z" Fill="#0000FF" FixedPage.NavigateUri="http://example.com/a"/>
            <Canvas FixedPage.NavigateUri="#target1" RenderTransform="2,0,0,2,0,0">
              <Path Data="M0,0 L1,1" Fill="#00FF00"/></Canvas>
            <Path Name="target2" Data="M1,1 L5,5" Fill="#FF0000" FixedPage.NavigateUri="#2"
                  RenderTransform="0,0,0,0,7,8"/>)",
            {"target1", "target2"}, {}},
        {"gradients",
            R"(<Path Data="M0,0 L100,0 L100,50 Z" Opacity="0.25"><Path.Fill>
              <LinearGradientBrush MappingMode="Absolute" StartPoint="0,0" EndPoint="100,0" SpreadMethod="Reflect">
                <LinearGradientBrush.GradientStops><GradientStop Offset="0.8" Color="#0000FF"/>
                  <GradientStop Offset="0.2" Color="#FF0000"/></LinearGradientBrush.GradientStops>
              </LinearGradientBrush></Path.Fill></Path>
            <Path Data="M0,0 L100,0 L100,50 Z"><Path.Fill>
              <RadialGradientBrush MappingMode="Absolute" Center="50,25" GradientOrigin="40,20" RadiusX="0" RadiusY="20"
                  Opacity="0.5"><RadialGradientBrush.GradientStops><GradientStop Offset="0" Color="#00FF00"/>
                  <GradientStop Offset="1" Color="#80000000"/></RadialGradientBrush.GradientStops>
              </RadialGradientBrush></Path.Fill></Path>)",
            {}, {}},
        {"image_tiles",
            R"(<Path Data="M0,0 L200,0 L200,100 Z"><Path.Fill>
              <ImageBrush ImageSource="/Images/pic.png" Viewbox="0,0,4,2" ViewboxUnits="Absolute"
                  Viewport="10,10,40,20" ViewportUnits="Absolute" TileMode="FlipXY"/></Path.Fill></Path>
            <Path Data="M0,0 L200,0 L200,100 Z" Stroke="#000000" StrokeThickness="4"><Path.Fill>
              <VisualBrush Viewbox="0,0,10,10" ViewboxUnits="Absolute" Viewport="0,0,50,50" ViewportUnits="Absolute"
                  TileMode="Tile"><VisualBrush.Visual><Canvas><Path Data="M0,0 L10,0 L10,10 Z" Fill="#FF0000"/>
                  </Canvas></VisualBrush.Visual></VisualBrush></Path.Fill></Path>)",
            {}, {{"/Images/pic.png", SmallPng()}}},
        {"glyphs",
            R"(<Glyphs FontUri="/Fonts/DejaVuSans.ttf" FontRenderingEmSize="20" OriginX="10" OriginY="40"
                UnicodeString="fi AB" Indices="(2:1)12;;,50;,,10,5" Fill="#0000FF"/>
            <Glyphs FontUri="/Fonts/DejaVuSans.ttf" FontRenderingEmSize="12" OriginX="10" OriginY="80" BidiLevel="1"
                UnicodeString="abc" Clip="M0,0 L100,0 L100,100 Z" Opacity="0.5"><Glyphs.Fill>
              <LinearGradientBrush MappingMode="Absolute" StartPoint="0,0" EndPoint="50,0">
                <LinearGradientBrush.GradientStops><GradientStop Offset="0" Color="#FF0000"/>
                  <GradientStop Offset="1" Color="#0000FF"/></LinearGradientBrush.GradientStops>
              </LinearGradientBrush></Glyphs.Fill></Glyphs>
            <Glyphs FontUri="/Fonts/missing.ttf" FontRenderingEmSize="12" OriginX="0" OriginY="0" UnicodeString="x"
                Fill="#000000"/>
            <Glyphs FontUri="/Fonts/DejaVuSans.ttf" FontRenderingEmSize="0" OriginX="0" OriginY="0" UnicodeString="x"
                Fill="#000000"/>)",
            {}, {{"/Fonts/DejaVuSans.ttf", DejaVuSansBytes()}}},
        // What a glyph run's box reaches: its link and name, a mask and a brush sized by the run.
        {"glyph_boxes",
            R"(<Glyphs Name="target1" FontUri="/Fonts/DejaVuSans.ttf" FontRenderingEmSize="20" OriginX="10"
                OriginY="40" UnicodeString="AB" Fill="#0000FF" FixedPage.NavigateUri="http://example.com/g"/>
            <Glyphs FontUri="/Fonts/DejaVuSans.ttf" FontRenderingEmSize="12" OriginX="10" OriginY="80"
                UnicodeString="cd" Fill="#000000" RenderTransform="2,0,0,2,5,0"><Glyphs.OpacityMask>
              <LinearGradientBrush StartPoint="0,0" EndPoint="1,0"><LinearGradientBrush.GradientStops>
                <GradientStop Offset="0" Color="#FF000000"/><GradientStop Offset="1" Color="#00000000"/>
              </LinearGradientBrush.GradientStops></LinearGradientBrush></Glyphs.OpacityMask></Glyphs>
            <Glyphs FontUri="/Fonts/DejaVuSans.ttf" FontRenderingEmSize="16" OriginX="30" OriginY="120"
                UnicodeString="xyz"><Glyphs.Fill><LinearGradientBrush StartPoint="0,0" EndPoint="0,1">
              <LinearGradientBrush.GradientStops><GradientStop Offset="0" Color="#FF0000"/>
                <GradientStop Offset="1" Color="#0000FF"/></LinearGradientBrush.GradientStops>
            </LinearGradientBrush></Glyphs.Fill></Glyphs>)",
            {"target1"}, {{"/Fonts/DejaVuSans.ttf", DejaVuSansBytes()}}},
    };
}

std::filesystem::path GoldenPath(const std::string& name)
{
    // Goldens live in the source tree under VELLUMAX_SOURCE_DIR, so an update run rewrites files
    // there rather than in the temporary directory.
    return std::filesystem::path(VELLUMAX_SOURCE_DIR) / "tests/xps/golden" / (name + ".trace");
}

std::filesystem::path BuildFixture(const TempDir& dir, const Fixture& f)
{
    // Builds one document of two pages, the fixture body followed by a single black line, so a
    // second page always exists and page 9 is past the end.
    XpsBuilder builder;
    XpsBuilder::Document& document = builder.AddDocument();
    XpsBuilder::Page& page = builder.AddPage(document, f.body);
    // Only the first page gets the fixture's link target names.
    page.linkTargets = f.linkTargets;
    builder.AddPage(document, "<Path Data=\"M0,0 L1,1\" Fill=\"#000000\"/>");
    for (const auto& [name, bytes] : f.rawParts)
        builder.AddRawPart(name, bytes);
    const std::filesystem::path file = dir / (f.name + ".xps");
    builder.writeTo(file);
    return file;
}

std::string ReadFile(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes exactly as written; a missing file reads as an empty string, so
    // the comparison then fails and prints the whole trace.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(XpsInterpreter, GoldenTraces)
{
    // Only the presence of the variable is tested, so any value, even 0, rewrites the goldens.
    const bool update = std::getenv("VELLUMAX_UPDATE_GOLDENS") != nullptr;
    TempDir dir;
    for (const Fixture& f : Fixtures()) {
        // Page 1 of each freshly built package is traced, and its text is compared as a whole.
        const xpstrace::Trace trace = xpstrace::TracePage(BuildFixture(dir, f), 1, true);
        // Balance is checked before the update branch, so an unbalanced trace is reported even
        // while goldens are being rewritten.
        EXPECT_TRUE(trace.balanced) << f.name << "\n" << trace.text;
        if (update) {
            std::ofstream(GoldenPath(f.name), std::ios::binary) << trace.text;
            // Skips the comparison, which would only check the file just written.
            continue;
        }
        EXPECT_EQ(trace.text, ReadFile(GoldenPath(f.name))) << f.name << ": set VELLUMAX_UPDATE_GOLDENS=1 to rewrite";
    }
}

// The tool prints the same trace as the library renders in process.
TEST(XpsInterpreter, TraceToolPrintsTheGolden)
{
    TempDir dir;
    const Fixture f = Fixtures().front();
    const std::filesystem::path file = BuildFixture(dir, f);
    const std::string command =
        std::string(VELLUMAX_TOOLS_DIR) + "/xpstrace " + file.string() + " 1 > " + (dir / "out.trace").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "out.trace"), ReadFile(GoldenPath(f.name)));
    // a page past the end fails with the reader's code
    const std::string past = std::string(VELLUMAX_TOOLS_DIR) + "/xpstrace " + file.string() + " 9 > /dev/null";
    // The package has two pages, so page 9 must make the tool exit with a nonzero status.
    EXPECT_NE(std::system(past.c_str()), 0);
}

// A cancel set before rendering leaves exactly the page clip.
TEST(XpsInterpreter, CancelBeforeRenderKeepsOnlyThePageClip)
{
    TempDir dir;
    const std::filesystem::path file = BuildFixture(dir, Fixtures().front());
    XPSDocument document;
    ASSERT_TRUE(document.Open(file));
    XProgressInfo progress;
    // Cancel is set before SetProgressInfo and Render, and the expected trace shows only the page
    // clip being opened and closed.
    progress.cancel = 1;
    document.SetProgressInfo(&progress);
    XPSPage* page = GetPageByIndex(&document, 0);
    RecordingDrawingContext recorder;
    interptest::PrepareRecorder(recorder);
    XFontLibrary* fontLibrary = nullptr;
    // Render takes the link target list by address, starting at its head, and fontLibrary is
    // likewise passed by address, starting null.
    XPSLinkTarget* cursor = document.linkTargets.get();
    page->Render(&recorder, &document.fontCache, nullptr, &fontLibrary, &document, &cursor);
    std::vector<std::string> ops;
    for (const RecordedCall& call : recorder.Calls())
        ops.push_back(call.op);
    // Only the page clip's ClipPath and its matching PopClip.
    EXPECT_EQ(ops, (std::vector<std::string>{"ClipPath", "PopClip"}));
    EXPECT_PROTOCOL_OK(recorder);
}

// Rendering under a caller's matrix: the resolution scale first, then the matrix; links recorded once.
TEST(XpsInterpreter, RenderDocumentPageUnderAMatrix)
{
    TempDir dir;
    XpsBuilder builder;
    XpsBuilder::Document& doc = builder.AddDocument();
    builder.AddPage(doc, R"(<Path Data="M0,0 L10,10" Fill="#FF0000" FixedPage.NavigateUri="http://example.com/"/>)");
    builder.writeTo(dir / "m.xps");
    XPSDocument document;
    ASSERT_TRUE(document.Open(dir / "m.xps"));
    // 192 dpi against the 96 of the page units gives scale 2.
    document.SetResolution(192);
    XPSPage* page = GetPageByIndex(&document, 0);
    RecordingDrawingContext recorder;
    interptest::PrepareRecorder(recorder);
    RenderDocumentPage(&document, page, &recorder, XMatrix{1, 0, 0, 1, 5, 7}, nullptr);
    ASSERT_GE(recorder.Calls().size(), 2u);
    // Scale first, then the caller's matrix: scale 2 with translation 5,7 left as given, not
    // doubled to 10,14.
    EXPECT_EQ(recorder.Calls().front().matrices.at(0), (XMatrix{2, 0, 0, 2, 5, 7}));
    EXPECT_EQ(page->linksRecorded, 1);
    ASSERT_NE(page->links, nullptr);
    // The line from 0,0 to 10,10 is scaled to 20,20 and then shifted by 5,7, giving bounds 5,7 to
    // 25,27.
    EXPECT_EQ(page->links->bounds, (XRect{5, 7, 25, 27}));
    // A second render, this time under identity, must not append another link.
    RenderDocumentPage(&document, page, &recorder, XMatrix::Identity(), nullptr);
    EXPECT_EQ(page->links->next, nullptr) << "links are recorded once";
    EXPECT_PROTOCOL_OK(recorder);
}

// Every page of every real document renders with balanced brackets and finite arguments, and every font part
// it uses opens.
TEST(XpsInterpreter, CorpusPagesBalance)
{
    const std::filesystem::path corpus(VELLUMAX_CORPUS_DIR);
    // A missing corpus directory fails here instead of passing with no pages.
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << "no corpus at " << corpus;
    int pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        // Extensions are compared by exact case, so only lowercase .xps and .oxps files are drawn.
        if (ext != ".xps" && ext != ".oxps")
            continue;
        // Each document is opened once and its pages drawn in one pass.
        XPSDocument document;
        if (!document.Open(entry.path())) {
            ADD_FAILURE() << entry.path().filename() << " does not open";
            continue;
        }
        // Pages are numbered from 1 to pageCount inclusive.
        for (int i = 1; i <= document.pageCount; ++i) {
            // The refusal counter is read before and after each page, so any increase is charged
            // to that page.
            const uint64_t refused = XPSFontRefusedCount();
            const xpstrace::Trace trace = xpstrace::TraceDocumentPage(document, i, false);
            // Start of the last line: the search begins before the final character so a trailing
            // newline is skipped, and only that line is printed on failure.
            const size_t lastLine = trace.text.rfind('\n', trace.text.size() - 2);
            EXPECT_TRUE(trace.balanced) << entry.path().filename() << " page " << i << ": "
                                        << trace.text.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
            EXPECT_EQ(XPSFontRefusedCount(), refused)
                << entry.path().filename() << " page " << i << ": a font part FreeType cannot open";
            ++pages;
        }
    }
    // At least one page must have been drawn, so a corpus without XPS or OXPS files fails.
    EXPECT_GT(pages, 0);
}

} // namespace
