// Hostile pages on the raster road, through the tools as a user runs them: `xpstrace --raster` must trace each
// balanced (its exit status 0 says so) and `xpsconvert --kind pages-png` must end cleanly, under the sanitizers
// and well inside the test's timeout: singular and NaN transforms, zero-size viewboxes, degenerate gradients, a
// 10^5-deep Canvas chain, a VisualBrush that refers to itself, a VisualBrush fan-out and 10^6 tile cells.

#include "xps/XPSPagesToJPEG.h"

#include "PdfReaders.h"
#include "TempDir.h"
#include "XFont.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XpsBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// One hostile case. The name labels the SCOPED_TRACE and also names the case's .xps file and
// output folder inside the shared TempDir, so each name must differ from the others. The body is
// the whole markup of the single page.
struct HostilePage {
    std::string name;
    std::string body;
};

// Returns a red square with corners (10,10) and (200,200), 190 units on a side, followed by
// `attributes`. Path("") gives the plain square, and callers add a RenderTransform to make it
// hostile.
std::string Path(const std::string& attributes, const std::string& fill = "Fill=\"#FF0000\"")
{
    return "<Path Data=\"M10,10 L200,10 L200,200 L10,200 Z\" " + fill + " " + attributes + "/>";
}

// Wraps `brush` as the Path.Fill of a path with geometry `data`. The default is the same 190-unit
// square; million-cells passes a 1000 x 1000 one.
std::string Brushed(const std::string& brush, const std::string& data = "M10,10 L200,10 L200,200 L10,200 Z")
{
    return "<Path Data=\"" + data + "\"><Path.Fill>" + brush + "</Path.Fill></Path>";
}

// Nests `levels` Canvas elements, each at Opacity 0.5, around one square. The markup is built by
// two flat loops, so building a 100,000-deep page needs no recursion here.
std::string DeepCanvases(int levels)
{
    const std::string open = "<Canvas Opacity=\"0.5\">", close = "</Canvas>";
    std::string markup;
    // Each level costs 22 characters to open and 9 to close. For 100,000 levels that is 3,100,000
    // bytes, plus 100 spare for the square's 64 characters, so the string never reallocates.
    markup.reserve(size_t(levels) * (open.size() + close.size()) + 100);
    for (int i = 0; i < levels; ++i)
        markup += open;
    markup += Path("");
    for (int i = 0; i < levels; ++i)
        markup += close;
    return markup;
}

// One entry per hostile case, each placed alone on page 1 of its own document.
std::vector<HostilePage> Pages()
{
    // "singular" uses the all-zero matrix and 1,2,2,4, whose determinant 1*4 - 2*2 is 0.
    // "zero-viewboxes" gives the brush first an empty Viewbox, then an empty Viewport. In
    // "visual-cycle" the canvas keyed c fills with a brush whose Visual is c itself.
    // "million-cells" tiles a 1 x 1 viewport over a 1000 x 1000 path, making 1000 * 1000 = 10^6
    // cells.
    return {
        {"singular", Path("RenderTransform=\"0,0,0,0,10,10\"") + Path("RenderTransform=\"1,2,2,4,0,0\"")},
        {"nan",
            Path("RenderTransform=\"NaN,0,0,1,0,0\"") + Path("RenderTransform=\"1,0,0,1,INF,-INF\"") +
                "<Canvas RenderTransform=\"1e308,0,0,1e308,0,0\">" + Path("") + "</Canvas>"},
        {"zero-viewboxes",
            Brushed("<VisualBrush Viewbox=\"0,0,0,0\" Viewport=\"0,0,10,10\" TileMode=\"Tile\"><VisualBrush.Visual>" +
                Path("") + "</VisualBrush.Visual></VisualBrush>") +
                Brushed("<VisualBrush Viewbox=\"0,0,10,10\" Viewport=\"0,0,0,0\" TileMode=\"Tile\">"
                        "<VisualBrush.Visual>" +
                    Path("") + "</VisualBrush.Visual></VisualBrush>")},
        {"degenerate-gradients",
            Brushed("<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"50,50\" EndPoint=\"50,50\" "
                    "SpreadMethod=\"Repeat\"><LinearGradientBrush.GradientStops><GradientStop Color=\"#FF0000\" "
                    "Offset=\"0\"/><GradientStop Color=\"#0000FF\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
                    "</LinearGradientBrush>") +
                Brushed("<RadialGradientBrush MappingMode=\"Absolute\" Center=\"50,50\" GradientOrigin=\"50,50\" "
                        "RadiusX=\"0\" RadiusY=\"10\" SpreadMethod=\"Reflect\"><RadialGradientBrush.GradientStops>"
                        "<GradientStop Color=\"#FF0000\" Offset=\"0\"/><GradientStop Color=\"#0000FF\" Offset=\"1\"/>"
                        "</RadialGradientBrush.GradientStops></RadialGradientBrush>")},
        {"deep-canvases", DeepCanvases(100'000)},
        {"visual-cycle",
            "<Canvas><Canvas.Resources><ResourceDictionary><VisualBrush x:Key=\"v\" Viewbox=\"0,0,10,10\" "
            "Viewport=\"0,0,10,10\" TileMode=\"Tile\"><VisualBrush.Visual>" +
                Brushed("<VisualBrush Visual=\"{StaticResource c}\" Viewbox=\"0,0,10,10\" Viewport=\"0,0,5,5\" "
                        "TileMode=\"Tile\"/>") +
                "</VisualBrush.Visual></VisualBrush><Canvas x:Key=\"c\">" +
                Brushed("<VisualBrush Visual=\"{StaticResource c}\" Viewbox=\"0,0,10,10\" Viewport=\"0,0,5,5\" "
                        "TileMode=\"Tile\"/>") +
                "</Canvas></ResourceDictionary></Canvas.Resources>" +
                Brushed("<VisualBrush Visual=\"{StaticResource c}\" Viewbox=\"0,0,10,10\" Viewport=\"0,0,5,5\" "
                        "TileMode=\"Tile\"/>") +
                "</Canvas>"},
        {"fan-out", VisualBrushFanOut(4, "M10,10 L200,10 L200,200 L10,200 Z")},
        {"million-cells",
            Brushed("<VisualBrush Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" TileMode=\"Tile\"><VisualBrush.Visual>"
                    "<Path Data=\"M0,0 L0.5,0 L0.5,0.5 Z\" Fill=\"#FF0000\"/></VisualBrush.Visual></VisualBrush>",
                "M0,0 L1000,0 L1000,1000 L0,1000 Z")},
    };
}

// The tools run as their own processes, so a crash or sanitizer report shows up in their exit
// status and stderr, not in this test binary.
const std::string kTools = VELLUMAX_TOOLS_DIR;

TEST(XPSRasterHostilePages, TraceBalancedAndRenderCleanly)
{
    TempDir dir;
    for (const HostilePage& page : Pages()) {
        // Every case runs inside the one TEST, so the trace tags each failure with its case name.
        SCOPED_TRACE(page.name);
        XpsBuilder builder;
        XpsBuilder::Document& document = builder.AddDocument();
        builder.AddPage(document, page.body);
        const std::filesystem::path file = dir / (page.name + ".xps");
        builder.writeTo(file);

        // The trailing "1" selects page 1. Exit status 0 is the tool's verdict that the trace was
        // balanced.
        const CommandResult trace = RunCommand({kTools + "/xpstrace", "--raster", file.string(), "1"});
        EXPECT_EQ(trace.status, 0) << trace.err.substr(0, 2000);
        // A sanitizer report in stderr fails the case even when the status is 0.
        EXPECT_EQ(trace.err.find("Sanitizer"), std::string::npos) << trace.err.substr(0, 2000);

        const std::filesystem::path folder = dir / page.name;
        // The destination folder is created before xpsconvert is handed it.
        std::filesystem::create_directory(folder);
        const CommandResult render =
            RunCommand({kTools + "/xpsconvert", "--kind", "pages-png", file.string(), folder.string()});
        // The page is written with what was drawn before a limit stopped it, or reported failed with its code.
        EXPECT_TRUE(render.status == 0 || render.status == 1) << render.status << "\n" << render.err.substr(0, 2000);
        EXPECT_EQ(render.err.find("Sanitizer"), std::string::npos) << render.err.substr(0, 2000);
        // rfind with position 0 is a starts-with test: for either status, stdout must open with
        // the line for page 1.
        EXPECT_EQ(render.out.rfind("page 1 ", 0), 0u) << render.out;
        // Equality ties the PNG to the status both ways: it exists on status 0 and is absent on
        // status 1.
        EXPECT_EQ(std::filesystem::exists(folder / "page-001.png"), render.status == 0);
    }
}

// The fan-out stops at the work budget on the other outputs of the road too: `xpsconvert --kind pages-jpeg`
// writes the page and RenderToPixmap in the process returns it, with the cells drawn before the budget ran out.
TEST(XPSRasterHostilePages, FanOutToJpegAndInProcess)
{
    TempDir dir;
    XpsBuilder builder;
    XpsBuilder::Document& document = builder.AddDocument();
    builder.AddPage(document, VisualBrushFanOut(4, "M10,10 L200,10 L200,200 L10,200 Z"));
    const std::filesystem::path file = dir / "fan.xps";
    builder.writeTo(file);

    const std::filesystem::path folder = dir / "jpeg";
    std::filesystem::create_directory(folder);
    const CommandResult jpeg =
        RunCommand({kTools + "/xpsconvert", "--kind", "pages-jpeg", file.string(), folder.string()});
    EXPECT_EQ(jpeg.status, 0) << jpeg.err.substr(0, 2000);
    // The run succeeds although stderr reports that the work budget ran out.
    EXPECT_NE(jpeg.err.find("Page work budget spent"), std::string::npos) << jpeg.err.substr(0, 2000);
    // The expected name is derived from the input's stem "fan" and page 1.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "fan  1.JPEG"));

    XPSDocument xps;
    ASSERT_TRUE(xps.Open(file));
    XPSPage* page = xps.PageAt(0);
    // The page is loaded and made the document's current page before RenderToPixmap receives both.
    page->Load();
    xps.currentPage = page;
    // RenderToPixmap may store a font library through &library. It is released here, before
    // ASSERT_TRUE(map), so a failed assertion returning early cannot skip the release.
    XFontLibrary* library = nullptr;
    XPSLinkTarget* cursor = xps.linkTargets.get();
    XPixelMapRef map;
    EXPECT_NO_THROW(map = RenderToPixmap(page, &xps.fontCache, nullptr, &library, &xps, &cursor, 0, 0, 1, false));
    if (library)
        XFontLibrary::Release(library);
    ASSERT_TRUE(map);
    // Counts strongly red pixels (r > 200, g < 100, b < 100) among the 190 x 190 = 36,100 pixels
    // under the square. One is enough to show cells were drawn before the budget stopped.
    int red = 0;
    for (int y = 10; y < 200; ++y)
        for (int x = 10; x < 200; ++x) {
            // Rows are m_Width * m_Channels samples long. The first three channels are read as
            // red, green and blue.
            const uint8_t* p = map->samples + (size_t(y) * map->m_Width + x) * map->m_Channels;
            red += p[0] > 200 && p[1] < 100 && p[2] < 100;
        }
    EXPECT_GT(red, 0);
    // Pixel (500,500) lies outside the square. All three channels at 255 means nothing was drawn
    // there.
    const uint8_t* outside = map->samples + (size_t(500) * map->m_Width + 500) * map->m_Channels;
    EXPECT_EQ(std::min({outside[0], outside[1], outside[2]}), 255);
}

} // namespace
