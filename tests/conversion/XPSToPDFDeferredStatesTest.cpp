// XPS to PDF with the cairo back-end's deferred saves and page seed: every page renders under pdftoppm exactly
// as it does when every save reaches cairo at once.
#include "cairo/XCairoDrawingContext.h"

#include "PathHeavyFixture.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "XpsBuilder.h"
#include "xps/VellumaxConversionSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

class ImmediateStates {
public:
    ImmediateStates() { g_ImmediateCairoStatesForTesting = true; }
    ~ImmediateStates() { g_ImmediateCairoStatesForTesting = false; }
    ImmediateStates(const ImmediateStates&) = delete;
    ImmediateStates& operator=(const ImmediateStates&) = delete;
};

} // namespace

namespace {

// Pages of every kind of element the deferred saves meet: the path-heavy fixture's rows (plain and under a
// page-wide transform), element clips equal to the page and nested inside each other, transforms, opacity,
// an opacity mask, strokes, a visual brush and canvases nested close to the nesting limit, each with a clip and a transform.
XpsBuilder MixedDocument()
{
    PathHeavyOptions small;
    small.rows = 8;
    small.marksPerRow = 150;
    XpsBuilder b;
    auto& doc = b.AddDocument();
    b.AddPage(doc, PathHeavyPageBody(0, small));
    b.AddPage(doc, PathHeavyPageBody(9, small));
    std::string nested;
    for (int i = 0; i < 120; ++i)
        nested += "<Canvas RenderTransform=\"1,0,0,1,2,1\" Clip=\"M 0,0 H 700 V 900 H 0 Z\">";
    nested += "<Path Fill=\"#FF0000\" Data=\"M 10,10 H 60 V 60 H 10 Z\" />";
    for (int i = 0; i < 120; ++i)
        nested += "</Canvas>";
    b.AddPage(doc,
        "<Canvas Clip=\"M 0,0 H 816 V 1056 H 0 Z\">"
        "<Path Clip=\"M 0,0 H 816 V 1056 H 0 Z\" Fill=\"#000000\" Data=\"M 20,20 H 120 V 50 H 20 Z\" />"
        "<Path Clip=\"M 0,0 H 816 V 1056 H 0 Z\" Fill=\"#0000FF\" Data=\"M 20,60 H 120 V 90 H 20 Z\" />"
        "<Path Clip=\"M 30,30 H 90 V 200 H 30 Z\" Fill=\"#00FF00\" Opacity=\"0.5\" Data=\"M 0,0 H 300 V 300 H 0 Z\" />"
        "</Canvas>"
        "<Canvas RenderTransform=\"1.5,0.2,-0.2,1.5,100,300\" Opacity=\"0.7\">"
        "<Path Stroke=\"#800080\" StrokeThickness=\"3\" Data=\"M 0,0 L 100,40 L 30,90 Z\" />"
        "<Path Fill=\"#FFA500\" Data=\"M 120,0 C 160,0 200,40 200,80 L 120,80 Z\" RenderTransform=\"1,0,0,1,5,5\" />"
        "</Canvas>"
        "<Path Data=\"M 400,100 H 700 V 400 H 400 Z\" Fill=\"#004080\">"
        "<Path.OpacityMask><LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"400,100\" EndPoint=\"700,400\">"
        "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FF000000\" Offset=\"0\" />"
        "<GradientStop Color=\"#00000000\" Offset=\"1\" /></LinearGradientBrush.GradientStops>"
        "</LinearGradientBrush></Path.OpacityMask></Path>"
        "<Path Data=\"M 400,500 H 700 V 800 H 400 Z\"><Path.Fill>"
        "<VisualBrush Viewbox=\"0,0,20,20\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,40,40\" "
        "ViewportUnits=\"Absolute\" TileMode=\"Tile\"><VisualBrush.Visual><Canvas>"
        "<Path Fill=\"#C00000\" Data=\"M 0,0 H 10 V 10 H 0 Z\" />"
        "<Path Fill=\"#0050A0\" Data=\"M 10,10 H 20 V 20 H 10 Z\" />"
        "</Canvas></VisualBrush.Visual></VisualBrush></Path.Fill></Path>" +
            nested);
    return b;
}

std::vector<std::string> ConvertAndRaster(const TempDir& dir, const XpsBuilder& b, const std::string& name)
{
    const std::filesystem::path in = dir / (name + ".xps"), out = dir / (name + ".pdf");
    b.writeTo(in);
    VellumaxConversionSettings settings;
    settings.sourceURL = in;
    settings.destinationURL = out;
    settings.resolution = 72;
    EXPECT_TRUE(ConvertXPSDocument(&settings, nullptr));
    EXPECT_TRUE(QpdfCheck(out));
    std::vector<std::string> pages;
    const int count = std::stoi(PdfInfo(out)["Pages"]);
    for (int page = 1; page <= count; ++page) {
        const std::string prefix = (dir / (name + "-" + std::to_string(page))).string();
        RunCommand({"pdftoppm", "-r", "72", "-f", std::to_string(page), "-l", std::to_string(page), "-singlefile",
            out.string(), prefix});
        pages.push_back(ReadWholeFile(prefix + ".ppm"));
    }
    return pages;
}

} // namespace

// Every page renders under pdftoppm exactly as it does when every save reaches cairo at once and no page
// seed is painted.
TEST(XPSToPDFDeferredStates, PagesRenderAsWithEverySaveMadeAtOnce)
{
    TempDir dir;
    const XpsBuilder b = MixedDocument();
    const std::vector<std::string> deferred = ConvertAndRaster(dir, b, "deferred");
    std::vector<std::string> immediate;
    {
        ImmediateStates scope;
        immediate = ConvertAndRaster(dir, b, "immediate");
    }
    ASSERT_EQ(deferred.size(), 3u);
    ASSERT_EQ(immediate.size(), deferred.size());
    for (size_t page = 0; page < deferred.size(); ++page) {
        SCOPED_TRACE("page " + std::to_string(page + 1));
        ASSERT_FALSE(deferred[page].empty());
        EXPECT_TRUE(deferred[page] == immediate[page]);
    }
}
