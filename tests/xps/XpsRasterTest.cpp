// The raster road of the page-element interpreter (the software rasteriser's variant): golden traces of whole
// pages from `xpstrace --raster` (tests/xps/golden/raster_*.trace; VELLUMAX_UPDATE_GOLDENS=1 rewrites them),
// each balanced with finite arguments, and the call sequences and numbers the road is defined by.
#include "XpsInterpTestSupport.h"
#include "XpsTrace.h"

#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "TestFonts.h"
#include "XError.h"
#include "XPSDocument.h"
#include "XPSGlyphs.h"
#include "XPSGradientBrush.h"
#include "XPSPage.h"
#include "XPSTileBrush.h"
#include "XShade.h"
#include "XText.h"
#include "XpsBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using interptest::ElementRun;

// Fills width * height * channels bytes with i * 7 wrapped to a byte, so neighbouring samples
// differ; the size is computed in int.
std::vector<uint8_t> Pattern(int width, int height, int channels)
{
    std::vector<uint8_t> samples(static_cast<size_t>(width * height * channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 7);
    return samples;
}

// An RGB TIFF of the given pixel size; resolutionUnit 2 is TIFF's inch, so dpi is dots per inch,
// and it decides the image's size in page units.
std::string Tiff(int width, int height, float dpi)
{
    TiffSpec spec;
    spec.width = width;
    spec.height = height;
    spec.xResolution = dpi;
    spec.yResolution = dpi;
    spec.resolutionUnit = 2;
    return WriteTiff(spec, Pattern(width, height, 3));
}

// The font file's bytes as a string, ready to store as a raw package part.
std::string DejaVuSansBytes()
{
    const std::vector<uint8_t> font = TestFonts::ReadFile(TestFonts::DejaVuSans());
    return std::string(font.begin(), font.end());
}

// An 8x8 24-bit RGB JPEG XR image produced by the fixture tool; the JPEG XR test asserts that it
// is not empty.
std::string JxrBytes()
{
    return MakeJxrFixture(VELLUMAX_TOOLS_DIR, "24bppRGB", 8, 8);
}

// An element run on the raster road: the render state's raster flag, the recorder's raster protocol, and the
// device bounds of a page of `width` x `height` at identity.
struct RasterRun : ElementRun {
    // parts are extra package parts; width and height give the device bounds that area and tile
    // decisions are checked against.
    explicit RasterRun(const std::map<std::string, std::string>& parts = {}, double width = 100, double height = 100)
        : ElementRun(parts)
    {
        state.raster = true;
        state.deviceBounds = XRect{0, 0, width, height};
        recorder.rasterMode = true;
        // Shadings are printed with the trace tool's own describer, so recorder lines have the
        // same text as the tool's output.
        recorder.describeShade = [](XShade* shade) { return xpstrace::DescribeShade(shade); };
    }
};

std::vector<std::string> Ops(const RecordingDrawingContext& recorder)
{
    std::vector<std::string> ops;
    for (const RecordedCall& call : recorder.Calls())
        ops.push_back(call.op);
    return ops;
}

// Pointers to every call with the given op, in call order.
std::vector<const RecordedCall*> CallsOf(const RecordingDrawingContext& recorder, const std::string& op)
{
    std::vector<const RecordedCall*> calls;
    for (const RecordedCall& call : recorder.Calls())
        if (call.op == op)
            calls.push_back(&call);
    return calls;
}

// The shading lines' "geometry=..." parts, in call order.
std::vector<std::string> ShadeGeometries(const RecordingDrawingContext& recorder)
{
    std::vector<std::string> out;
    for (const RecordedCall* call : CallsOf(recorder, "FillShade")) {
        // "geometry=" is 9 characters long, so at + 9 is where the value starts; it ends at the
        // next space, or at the end of the line if there is none.
        const size_t at = call->line.find("geometry=");
        out.push_back(call->line.substr(at + 9, call->line.find(' ', at) - at - 9));
    }
    return out;
}

// By default, fills a 35 x 20 rectangle with the given brush; attributes are added to the Path
// element.
std::string PathWith(
    const std::string& brush, const std::string& data = "M0,0 L35,0 L35,20 L0,20 Z", const std::string& attributes = "")
{
    return "<Path Data=\"" + data + "\" " + attributes + "><Path.Fill>" + brush + "</Path.Fill></Path>";
}

// Two stops, red at offset 0 and blue at offset 1.
std::string Stops()
{
    return "<GradientStop Offset=\"0\" Color=\"#FF0000\"/><GradientStop Offset=\"1\" Color=\"#0000FF\"/>";
}

// MappingMode Absolute makes StartPoint and EndPoint user units, so the expected geometries below
// read directly in path coordinates.
std::string Linear(const std::string& attributes)
{
    return "<LinearGradientBrush MappingMode=\"Absolute\" " + attributes + "><LinearGradientBrush.GradientStops>" +
        Stops() + "</LinearGradientBrush.GradientStops></LinearGradientBrush>";
}

std::string Radial(const std::string& attributes)
{
    return "<RadialGradientBrush MappingMode=\"Absolute\" " + attributes + "><RadialGradientBrush.GradientStops>" +
        Stops() + "</RadialGradientBrush.GradientStops></RadialGradientBrush>";
}

// ---- golden pages ----------------------------------------------------------------------------------------

struct Fixture {
    // Used both as the name of the .xps file and as the name of the expected trace file.
    std::string name;
    std::string body;
    // Package part names and raw bytes, added as they are, so a page can refer to images and fonts
    // by absolute URI.
    std::vector<std::pair<std::string, std::string>> rawParts;
};

// Four single-page packages, one each for masks, gradients, images and tiles, and glyphs.
std::vector<Fixture> Fixtures()
{
    return {
        {"raster_mask",
            R"(<Path Data="M10,10 L50,10 L50,50 Z" Clip="M0,0 L40,0 L40,40 Z" Opacity="0.5" Fill="#FF0000"><Path.OpacityMask>
              <ImageBrush ImageSource="/Images/pic.tif" Viewbox="0,0,4,2" Viewport="0,0,40,20"/></Path.OpacityMask></Path>
            <Canvas Opacity="0.5"><Canvas.OpacityMask><LinearGradientBrush MappingMode="Absolute" StartPoint="0,0"
              EndPoint="10,0"><LinearGradientBrush.GradientStops><GradientStop Offset="0" Color="#FF000000"/>
              <GradientStop Offset="1" Color="#00000000"/></LinearGradientBrush.GradientStops></LinearGradientBrush>
              </Canvas.OpacityMask><Path Data="M0,0 L10,0 L10,10 Z" Fill="#00FF00"/></Canvas>)",
            {{"/Images/pic.tif", Tiff(4, 2, 96)}}},
        {"raster_gradients",
            PathWith(Linear(R"(StartPoint="0,0" EndPoint="10,0" SpreadMethod="Repeat")")) +
                PathWith(
                    Radial(R"(Center="0,0" GradientOrigin="0,0" RadiusX="10" RadiusY="10" SpreadMethod="Reflect")"),
                    "M0,0 L15,0 L15,20 L0,20 Z") +
                PathWith(Linear(R"(StartPoint="-5,0" EndPoint="10,0" SpreadMethod="Reflect")")) +
                PathWith(Radial(R"(Center="20,20" GradientOrigin="20,20" RadiusX="10" RadiusY="5" Opacity="0.5")"),
                    "M0,0 L40,0 L40,40 L0,40 Z"),
            {}},
        {"raster_images",
            PathWith(R"(<ImageBrush ImageSource="/Images/wide.tif" Viewbox="0,0,50,25" Viewport="10,10,50,25"/>)") +
                PathWith(R"(<ImageBrush ImageSource="/Images/pic.jxr" Viewbox="0,0,8,8" Viewport="0,0,8,8"/>)") +
                PathWith(R"(<ImageBrush ImageSource="/Images/wide.tif" Viewbox="0,0,50,25" Viewport="0,0,50,25"
                    TileMode="FlipXY"/>)",
                    "M0,0 L40,0 L40,20 L0,20 Z") +
                PathWith(R"(<VisualBrush Viewbox="0,0,10,10" Viewport="0,0,5,5" TileMode="Tile"><VisualBrush.Visual>
                    <Path Data="M0,0 L10,0 L10,10 Z" Fill="#FF0000"/></VisualBrush.Visual></VisualBrush>)",
                    "M0,0 L40,0 L40,20 L0,20 Z"),
            {{"/Images/wide.tif", Tiff(100, 50, 192)}, {"/Images/pic.jxr", JxrBytes()}}},
        {"raster_glyphs",
            R"(<Glyphs FontUri="/Fonts/DejaVuSans.ttf" FontRenderingEmSize="20" OriginX="10" OriginY="40"
                UnicodeString="H" Fill="#0000FF"/>
            <Glyphs FontUri="/Fonts/DejaVuSans.ttf" FontRenderingEmSize="20" OriginX="10" OriginY="80" IsSideways="true"
                UnicodeString="H" Fill="#0000FF"/>)",
            {{"/Fonts/DejaVuSans.ttf", DejaVuSansBytes()}}},
    };
}

// The expected trace for a fixture lives in the source tree under tests/xps/golden, named after
// the fixture.
std::filesystem::path GoldenPath(const std::string& name)
{
    return std::filesystem::path(VELLUMAX_SOURCE_DIR) / "tests/xps/golden" / (name + ".trace");
}

// Builds one document with one page of the fixture body, adds its raw parts, and writes the
// package into the temp directory.
std::filesystem::path BuildFixture(const TempDir& dir, const Fixture& f)
{
    XpsBuilder builder;
    XpsBuilder::Document& document = builder.AddDocument();
    builder.AddPage(document, f.body);
    for (const auto& [name, bytes] : f.rawParts)
        builder.AddRawPart(name, bytes);
    const std::filesystem::path file = dir / (f.name + ".xps");
    builder.writeTo(file);
    return file;
}

TEST(XpsRaster, GoldenTraces)
{
    // When the update environment variable is set, each trace is written to its expected file
    // instead of being compared.
    const bool update = std::getenv("VELLUMAX_UPDATE_GOLDENS") != nullptr;
    TempDir dir;
    for (const Fixture& f : Fixtures()) {
        // Traces page 1 of each built package on the raster road.
        const xpstrace::Trace trace = xpstrace::TracePage(BuildFixture(dir, f), 1, true, true);
        EXPECT_TRUE(trace.balanced) << f.name << "\n" << trace.text;
        // On this road no device state is saved and opacity masks are not closed with
        // EndOpacityMask, so none of these three names may appear.
        EXPECT_EQ(trace.text.find("SaveState"), std::string::npos) << f.name;
        EXPECT_EQ(trace.text.find("RestoreState"), std::string::npos) << f.name;
        EXPECT_EQ(trace.text.find("EndOpacityMask"), std::string::npos) << f.name;
        // The balance and absence checks still run before a rewrite, so a rewritten file always
        // passes them.
        if (update) {
            std::ofstream(GoldenPath(f.name), std::ios::binary) << trace.text;
            continue;
        }
        EXPECT_EQ(trace.text, ReadWholeFile(GoldenPath(f.name)))
            << f.name << ": set VELLUMAX_UPDATE_GOLDENS=1 to rewrite";
    }
}

// The tool's --raster prints the golden; without it the other road's trace (with its page clip).
TEST(XpsRaster, TraceToolTakesTheRasterFlag)
{
    TempDir dir;
    const Fixture f = Fixtures().front();
    const std::filesystem::path file = BuildFixture(dir, f);
    const std::string tool = std::string(VELLUMAX_TOOLS_DIR) + "/xpstrace ";
    // With --raster, the tool's output must equal the stored trace for the first fixture.
    ASSERT_EQ(std::system((tool + "--raster " + file.string() + " 1 > " + (dir / "r.trace").string()).c_str()), 0);
    EXPECT_EQ(ReadWholeFile(dir / "r.trace"), ReadWholeFile(GoldenPath(f.name)));
    // Without the flag, the tool traces the other road, which does emit SaveState.
    ASSERT_EQ(std::system((tool + file.string() + " 1 > " + (dir / "p.trace").string()).c_str()), 0);
    EXPECT_NE(ReadWholeFile(dir / "p.trace").find("SaveState"), std::string::npos);
    // Leaving out the page number must make the tool exit with a non-zero status.
    EXPECT_NE(std::system((tool + "--raster " + file.string() + " > /dev/null 2>&1").c_str()), 0);
}

// ---- element handlers ------------------------------------------------------------------------------------

// Clip, Opacity and an ImageBrush mask: the mask painted inside PushOpacity without the clip to the fill,
// closed with PopClip; no device state saved.
TEST(XpsRaster, PathMaskSequence)
{
    // The image is stored next to the page, so the relative "a.tif" resolves to it.
    RasterRun run({{"/Documents/1/Pages/a.tif", Tiff(4, 2, 96)}});
    run.Run(R"(<Path Data="M10,10 L50,10 L50,50 Z" Clip="M0,0 L40,0 L40,40 Z" Opacity="0.5" Fill="#FF0000">
        <Path.OpacityMask><ImageBrush ImageSource="a.tif" Viewbox="0,0,4,2" Viewport="0,0,40,20"/></Path.OpacityMask>
        </Path>)");
    EXPECT_PROTOCOL_OK(run.recorder);
    // The element clip comes first; inside the mask the brush clips to its own area and draws the
    // image; after EndMask the fill is drawn and the remaining clips are popped.
    EXPECT_EQ(Ops(run.recorder),
        (std::vector<std::string>{
            "ClipPath", "BeginMask", "ClipPath", "FillImage", "PopClip", "EndMask", "FillPath", "PopClip", "PopClip"}));
    // The mask brush's own clip is its viewbox, not the fill geometry.
    EXPECT_EQ(run.recorder.Calls()[2].line.find("M10,10"), std::string::npos);
    // The fill is opaque red, so its alpha is just the element opacity of 0.5.
    EXPECT_EQ(CallsOf(run.recorder, "FillPath")[0]->numbers.at(0), 0.5);
}

// ---- images and tiles ------------------------------------------------------------------------------------

TEST(XpsRaster, ImageSpansItsSizeInPageUnits)
{
    // 100 x 50 pixels at 192 dpi: 50 x 25 page units.
    RasterRun run({{"/Documents/1/Pages/a.tif", Tiff(100, 50, 192)}});
    // 100 pixels at 192 dpi is 100 * 96 / 192 = 50 units, and 50 pixels gives 25; the viewbox of
    // 50 x 25 maps onto a viewport of the same size at (10,10).
    run.Run(PathWith(R"(<ImageBrush ImageSource="a.tif" Viewbox="0,0,50,25" Viewport="10,10,50,25"/>)"));
    EXPECT_PROTOCOL_OK(run.recorder);
    const auto images = CallsOf(run.recorder, "FillImage");
    ASSERT_EQ(images.size(), 1u);
    // The image's unit square is scaled to 50 x 25 and moved to (10,10), all within FillImage's
    // own matrix and with no SetTransform call.
    EXPECT_EQ(images[0]->matrices.at(0), (XMatrix{50, 0, 0, 25, 10, 10}));
    EXPECT_TRUE(CallsOf(run.recorder, "SetTransform").empty());
}

// JPEG XR is not decoded on this road: the brush draws nothing (its fill clip stays); the other road draws it.
TEST(XpsRaster, JpegXrDrawsNothingHere)
{
    const std::string jxr = JxrBytes();
    ASSERT_FALSE(jxr.empty()) << "the JPEG XR fixture tool did not make its image";
    // The raster decoder must reject JPEG XR with code -128; the inner catch checks the code, then
    // rethrows so EXPECT_THROW still sees an XError.
    EXPECT_THROW(
        {
            try {
                CreateXPSImageRaster(reinterpret_cast<const uint8_t*>(jxr.data()), jxr.size());
            } catch (const XError& e) {
                EXPECT_EQ(e.code, -128);
                throw;
            }
        },
        XError);
    const std::string brush = PathWith(R"(<ImageBrush ImageSource="a.jxr" Viewbox="0,0,8,8" Viewport="0,0,8,8"/>)");
    RasterRun raster({{"/Documents/1/Pages/a.jxr", jxr}});
    raster.Run(brush);
    EXPECT_PROTOCOL_OK(raster.recorder);
    // Only the brush's fill clip and its pop remain on the raster road.
    EXPECT_EQ(Ops(raster.recorder), (std::vector<std::string>{"ClipPath", "PopClip"}));
    // The same markup through a default ElementRun (not raster) draws one image.
    ElementRun other({{"/Documents/1/Pages/a.jxr", jxr}});
    other.Run(brush);
    EXPECT_EQ(CallsOf(other.recorder, "FillImage").size(), 1u);
}

// The device bounds are 816 x 1056; each case fixes how many tiles are opened and how many images
// are drawn.
TEST(XpsRaster, TileCells)
{
    struct Case {
        const char* name;
        std::string markup;
        size_t beginTiles;
        size_t images;
    };
    const std::string image = R"(ImageSource="a.tif" Viewbox="0,0,4,2" )";
    // A 10-wide viewport over the 35-wide path gives cells at 0, 10, 20 and 30; with FlipXY, 20 x
    // 10 cells make 2 x 2 copies over the 35 x 20 path; the huge case's VisualBrush fills a path,
    // so it draws no images.
    const Case cases[] = {
        // the area covers one cell: drawn directly
        {"one cell", PathWith("<ImageBrush " + image + R"(Viewport="0,0,40,20" TileMode="Tile"/>)"), 0, 1},
        // 4 x 1 cells at scale 10: one tile, its content once
        {"four cells", PathWith("<ImageBrush " + image + R"(Viewport="0,0,10,20" TileMode="Tile"/>)"), 1, 1},
        // FlipXY of one cell: four copies, three mirrored
        {"flip one cell", PathWith("<ImageBrush " + image + R"(Viewport="0,0,20,10" TileMode="FlipXY"/>)"), 0, 4},
        // a 0.1 cell under scale 100 over a path of 10^6 units: the cells inside the target are too many
        // to draw one by one
        {"scaled up, huge area",
            PathWith(R"(<VisualBrush Viewbox="0,0,0.1,0.1" Viewport="0,0,0.1,0.1" TileMode="Tile"><VisualBrush.Visual>
                <Path Data="M0,0 L0.1,0 L0.1,0.1 Z" Fill="#FF0000"/></VisualBrush.Visual></VisualBrush>)",
                "M0,0 L1000000,0 L1000000,1000000 L0,1000000 Z", R"(RenderTransform="100,0,0,100,0,0")"),
            1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterRun run({{"/Documents/1/Pages/a.tif", Tiff(4, 2, 96)}}, 816, 1056);
        run.Run(c.markup);
        EXPECT_PROTOCOL_OK(run.recorder);
        EXPECT_EQ(CallsOf(run.recorder, "BeginTile").size(), c.beginTiles);
        EXPECT_EQ(CallsOf(run.recorder, "FillImage").size(), c.images);
    }
}

// Under a scale of 50 or more, a few cells are drawn one by one, each clipped to its viewbox.
TEST(XpsRaster, ScaledUpCellsDrawnDirectly)
{
    // A 1-unit cell under a scale of 100 is 100 device units wide; the 3 x 2 path therefore holds
    // six cells.
    RasterRun run({}, 816, 1056);
    run.Run(PathWith(R"(<VisualBrush Viewbox="0,0,1,1" Viewport="0,0,1,1" TileMode="Tile"><VisualBrush.Visual>
        <Path Data="M0,0 L1,0 L1,1 Z" Fill="#FF0000"/></VisualBrush.Visual></VisualBrush>)",
        "M0,0 L3,0 L3,2 L0,2 Z", R"(RenderTransform="100,0,0,100,0,0")"));
    EXPECT_PROTOCOL_OK(run.recorder);
    EXPECT_TRUE(CallsOf(run.recorder, "BeginTile").empty());
    const auto fills = CallsOf(run.recorder, "FillPath");
    ASSERT_EQ(fills.size(), 6u);
    // Cell (0,0): the brush's scale of 100, with no offset.
    EXPECT_EQ(fills[0]->matrices.at(0), (XMatrix{100, 0, 0, 100, 0, 0}));
    // The last cell is (2,1), moved by 2 * 100 and 1 * 100 device units.
    EXPECT_EQ(fills[5]->matrices.at(0), (XMatrix{100, 0, 0, 100, 200, 100}));
}

// ---- gradients -------------------------------------------------------------------------------------------

TEST(XpsRaster, GradientExpansion)
{
    struct Case {
        const char* name;
        std::string markup;
        std::vector<std::string> geometries;
    };
    // Period counts follow from the path's extent: 35 / 10 rounds up to four linear periods. For
    // the 15 x 20 radial path, the far corner is sqrt(15^2 + 20^2) = 25 from the centre, so rings
    // of 10 must reach 30. Reflect reverses every other period, and radial rings come out from the
    // outermost ring inward.
    const Case cases[] = {
        {"repeat linear over 0..35: periods 0 to 3",
            PathWith(Linear(R"(StartPoint="0,0" EndPoint="10,0" SpreadMethod="Repeat")")),
            {"0,0,0,10,0,0", "10,0,0,20,0,0", "20,0,0,30,0,0", "30,0,0,40,0,0"}},
        {"reflect radial, far corner at 25",
            PathWith(Radial(R"(Center="0,0" GradientOrigin="0,0" RadiusX="10" RadiusY="10" SpreadMethod="Reflect")"),
                "M0,0 L15,0 L15,20 L0,20 Z"),
            {"0,0,20,0,0,30", "0,0,40,0,0,30", "0,0,0,0,0,10", "0,0,20,0,0,10"}},
        {"repeat radial, far corner at 25: rings outside in",
            PathWith(Radial(R"(Center="0,0" GradientOrigin="0,0" RadiusX="10" RadiusY="10" SpreadMethod="Repeat")"),
                "M0,0 L15,0 L15,20 L0,20 Z"),
            {"0,0,20,0,0,30", "0,0,10,0,0,20", "0,0,0,0,0,10"}},
        // rings follow the gradient's own circles when the origin is off centre: no gaps between them
        {"repeat radial, origin off centre",
            PathWith(Radial(R"(Center="5,0" GradientOrigin="0,0" RadiusX="10" RadiusY="10" SpreadMethod="Repeat")"),
                "M0,0 L15,0 L15,20 L0,20 Z"),
            {"10,0,20,15,0,30", "5,0,10,10,0,20", "0,0,0,5,0,10"}},
        {"reflect linear over 0..35", PathWith(Linear(R"(StartPoint="0,0" EndPoint="10,0" SpreadMethod="Reflect")")),
            {"0,0,0,10,0,0", "20,0,0,10,0,0", "20,0,0,30,0,0", "40,0,0,30,0,0"}},
        {"pad: one shading", PathWith(Linear(R"(StartPoint="0,0" EndPoint="10,0")")), {"0,0,0,10,0,0"}},
        {"start = end with repeat: one shading",
            PathWith(Linear(R"(StartPoint="5,5" EndPoint="5,5" SpreadMethod="Repeat")")), {"5,5,0,5,5,0"}},
        {"area beyond the target: nothing",
            PathWith(Linear(R"(StartPoint="0,0" EndPoint="10,0" SpreadMethod="Repeat")"), "M200,0 L235,0 L235,20 Z"),
            {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterRun run;
        run.Run(c.markup);
        EXPECT_PROTOCOL_OK(run.recorder);
        EXPECT_EQ(ShadeGeometries(run.recorder), c.geometries);
        for (const RecordedCall* call : CallsOf(run.recorder, "FillShade")) {
            // Cases with a single geometry are padded (both ends extended); expanded periods
            // extend neither end.
            const bool pad = c.geometries.size() == 1;
            EXPECT_NE(call->line.find(pad ? "extend=1,1" : "extend=0,0"), std::string::npos) << call->line;
            EXPECT_NE(call->line.find("table="), std::string::npos) << call->line;
        }
    }
}

// A period of 0.01 units over a 100-unit path would need 10^4 shadings: nothing, one message.
TEST(XpsRaster, TooManyPeriodsDrawNothing)
{
    for (const std::string& brush : {Linear(R"(StartPoint="0,0" EndPoint="0.01,0" SpreadMethod="Repeat")"),
             Radial(R"(Center="0,0" GradientOrigin="0,0" RadiusX="0.01" RadiusY="0.01" SpreadMethod="Reflect")")}) {
        SCOPED_TRACE(brush);
        RasterRun run;
        testing::internal::CaptureStderr();
        run.Run(PathWith(brush, "M0,0 L100,0 L100,100 L0,100 Z"));
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_PROTOCOL_OK(run.recorder);
        EXPECT_TRUE(CallsOf(run.recorder, "FillShade").empty());
        EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
        EXPECT_NE(messages.find("Gradient brush not drawn"), std::string::npos) << messages;
    }
}

// Opacity 0.5 on the brush inside a path of Opacity 0.5: 0.25, linear and radial alike.
TEST(XpsRaster, GradientsTakeTheTopOpacity)
{
    for (const std::string& brush : {Linear(R"(StartPoint="0,0" EndPoint="10,0" Opacity="0.5")"),
             Radial(R"(Center="5,5" GradientOrigin="5,5" RadiusX="5" RadiusY="5" Opacity="0.5")")}) {
        SCOPED_TRACE(brush);
        RasterRun run;
        run.Run(PathWith(brush, "M0,0 L35,0 L35,20 L0,20 Z", R"(Opacity="0.5")"));
        EXPECT_PROTOCOL_OK(run.recorder);
        const auto shades = CallsOf(run.recorder, "FillShade");
        ASSERT_EQ(shades.size(), 1u);
        EXPECT_DOUBLE_EQ(shades[0]->numbers.at(0), 0.25);
    }
}

// The sampled table: entry 0 is the first stop, entry 255 the last; equal offsets take the later stop.
TEST(XpsRaster, SampledTableEnds)
{
    XPSGradientStop stops[3] = {{0, 1, 0, 0, 1}, {0.5, 0, 1, 0, 0.5}, {1, 0, 0, 1, 1}};
    XShade shade;
    SampleGradientStops(&shade, stops, 3);
    // Entry 0 is (1,0,0,1), the colour of the stop at offset 0.
    EXPECT_EQ((std::vector<double>(shade.m_Function[0], shade.m_Function[0] + 4)), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(
        (std::vector<double>(shade.m_Function[255], shade.m_Function[255] + 4)), (std::vector<double>{0, 0, 1, 1}));
    XPSGradientStop equal[3] = {{0, 1, 0, 0, 1}, {0, 0, 1, 0, 1}, {1, 0, 1, 0, 1}};
    SampleGradientStops(&shade, equal, 3);
    // The two stops at offset 0 are red, then green; entry 0 having green 1 shows that the later
    // stop wins.
    EXPECT_EQ(shade.m_Function[0][1], 1.0);
}

// ---- glyphs ----------------------------------------------------------------------------------------------

TEST(XpsRaster, GlyphMatrices)
{
    // Each run uses the same glyph markup, once upright and once with IsSideways.
    for (const bool sideways : {false, true}) {
        SCOPED_TRACE(sideways ? "sideways" : "upright");
        RasterRun run({{"/Fonts/a.ttf", DejaVuSansBytes()}});
        std::vector<double> fontMatrix;
        // The text hook copies the font matrix's a, b, c and d before formatting the text line.
        run.recorder.describeText = [&](XText* text) {
            const XMatrix& m = text->fontMatrix;
            fontMatrix = {m.a, m.b, m.c, m.d};
            return xpstrace::DescribeText(text);
        };
        run.Run(std::string(R"(<Glyphs FontUri="/Fonts/a.ttf" FontRenderingEmSize="20" OriginX="10" OriginY="40"
            UnicodeString="H" Fill="#0000FF")") +
            (sideways ? R"( IsSideways="true")" : "") + "/>");
        EXPECT_PROTOCOL_OK(run.recorder);
        ASSERT_EQ(CallsOf(run.recorder, "FillText").size(), 1u);
        // S(20, -20) upright; S(-20, 20) then a quarter turn by 90 degrees sideways.
        const std::vector<double> expected =
            sideways ? std::vector<double>{0, -20, -20, 0} : std::vector<double>{20, 0, 0, -20};
        ASSERT_EQ(fontMatrix.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(fontMatrix[i], expected[i], 1e-9) << i;
    }
}

} // namespace
