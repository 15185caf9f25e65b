/*
 * Tests ImageBrush and VisualBrush drawing: how Viewbox, Viewport and image resolution become the
 * image matrix, how each TileMode turns into tile cells or one drawn image, which image signatures
 * decode, how nested VisualBrushes are charged against the page's work budget, and how decoded
 * images are shared through the document's cache. Helpers build small PNG, TIFF and JPEG parts
 * from a repeating sample pattern and wrap a brush as the fill of a 300 by 300 triangle. Each test
 * runs markup through ElementRun, then inspects the RecordingDrawingContext's calls (FillImage,
 * BeginTile, ClipPath, SetTransform) and their matrices, or the state's workDone and budget
 * fields.
 */
#include "XpsInterpTestSupport.h"

#include "ImageWriters.h"
#include "XError.h"
#include "XImage.h"
#include "XLimits.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XPSTileBrush.h"
#include "XpsBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using interptest::ElementRun;

std::vector<uint8_t> Pattern(int width, int height, int channels)
{
    // Sample i holds (i * 7) mod 256, so neighbouring samples differ and the image is not flat.
    std::vector<uint8_t> samples(static_cast<size_t>(width * height * channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 7);
    return samples;
}

std::string Png(int width, int height)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    // PNG colour type 2 is RGB, which matches the three channels of Pattern.
    spec.colorType = 2;
    return WritePng(spec, Pattern(width, height, 3));
}

std::string Tiff(int width, int height, float dpi)
{
    TiffSpec spec;
    spec.width = width;
    spec.height = height;
    // The resolution is set in both directions, and TIFF resolution unit 2 is inches, so dpi is
    // dots per inch.
    spec.xResolution = dpi;
    spec.yResolution = dpi;
    spec.resolutionUnit = 2;
    return WriteTiff(spec, Pattern(width, height, 3));
}

std::string Jpeg(int width, int height)
{
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    return WriteJpeg(spec, Pattern(width, height, 3));
}

// The brush markup goes inside Path.Fill; attributes is spliced into the Path start tag so callers
// can add Opacity and the like.
std::string PathWith(const std::string& brush, const std::string& attributes = "")
{
    return "<Path Data=\"M0,0 L300,0 L300,300 Z\" " + attributes + "><Path.Fill>" + brush + "</Path.Fill></Path>";
}

// Pointers into the recorder's call list, in recorded order, for calls whose op matches exactly.
std::vector<const RecordedCall*> CallsOf(const RecordingDrawingContext& recorder, const std::string& op)
{
    std::vector<const RecordedCall*> calls;
    for (const RecordedCall& call : recorder.Calls())
        if (call.op == op)
            calls.push_back(&call);
    return calls;
}

// Compares all six affine coefficients within 1e-9, which is enough for products of small scales
// and offsets.
void ExpectMatrix(const XMatrix& m, const XMatrix& expected)
{
    EXPECT_NEAR(m.a, expected.a, 1e-9);
    EXPECT_NEAR(m.b, expected.b, 1e-9);
    EXPECT_NEAR(m.c, expected.c, 1e-9);
    EXPECT_NEAR(m.d, expected.d, 1e-9);
    EXPECT_NEAR(m.e, expected.e, 1e-9);
    EXPECT_NEAR(m.f, expected.f, 1e-9);
}

TEST(XpsTileBrush, ViewboxViewportAndResolution)
{
    struct Case {
        const char* name;
        std::string image;
        const char* viewbox;
    };
    // 100 pixels at 96 dpi and 100 pixels at 192 dpi cover 100 and 50 units, so the viewboxes 100
    // by 50 and 50 by 25 cover each whole image and must give the same matrix onto Viewport
    // 10,10,200,100.
    const Case cases[] = {
        {"96 dpi", Png(100, 50), "0,0,100,50"},
        {"192 dpi", Tiff(100, 50, 192), "0,0,50,25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElementRun run({{"/Documents/1/Pages/a.img", c.image}});
        run.Run(PathWith(std::string("<ImageBrush ImageSource=\"a.img\" Viewbox=\"") + c.viewbox +
            "\" Viewport=\"10,10,200,100\"/>"));
        EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
        const auto images = CallsOf(run.recorder, "FillImage");
        ASSERT_EQ(images.size(), 1u);
        // The image matrix maps the unit square onto the viewport: scale 200 by 100, then offset
        // by 10, 10.
        ExpectMatrix(images[0]->matrices.at(0), XMatrix{200, 0, 0, 100, 10, 10});
        // With no TileMode the image is drawn once and no tile is begun.
        EXPECT_TRUE(CallsOf(run.recorder, "BeginTile").empty());
    }
}

TEST(XpsTileBrush, TileModes)
{
    const std::string png = Png(100, 50);
    {
        ElementRun run({{"/Documents/1/Pages/a.png", png}});
        // A viewbox 0.005 wide yields no image and no transform at all, with Opacity on the Path
        // as well.
        run.Run(PathWith(
            "<ImageBrush ImageSource=\"a.png\" Viewbox=\"0,0,0.005,1\" Viewport=\"0,0,10,10\"/>", "Opacity=\"0.5\""));
        EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
        EXPECT_TRUE(CallsOf(run.recorder, "FillImage").empty());
        EXPECT_TRUE(CallsOf(run.recorder, "SetTransform").empty());
    }
    {
        ElementRun run({{"/Documents/1/Pages/a.png", png}});
        // Viewport 20 by 10 with FlipXY gives one tile whose cell holds the viewbox mirrored both
        // ways.
        run.Run(PathWith("<ImageBrush ImageSource=\"a.png\" Viewbox=\"0,0,100,50\" Viewport=\"0,0,20,10\" "
                         "TileMode=\"FlipXY\"/>"));
        EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
        const auto tiles = CallsOf(run.recorder, "BeginTile");
        ASSERT_EQ(tiles.size(), 1u);
        const std::vector<double>& numbers = tiles[0]->numbers;
        ASSERT_GE(numbers.size(), 2u);
        // The cell is two viewboxes in each direction: 2 x 100 by 2 x 50; at the 0.2 scale below
        // that is 40 by 20, two viewports.
        EXPECT_EQ(numbers[0], 200);
        EXPECT_EQ(numbers[1], 100);
        // The inverse of ctm3 = S(0.2, 0.2).
        ExpectMatrix(tiles[0]->matrices.at(1), XMatrix{5, 0, 0, 5, 0, 0});
        const auto images = CallsOf(run.recorder, "FillImage");
        ASSERT_EQ(images.size(), 4u);
        // One image per quadrant: plain, mirrored in x, mirrored in y, and both; e.g. scale -100
        // with offset 200 maps x from 0..1 onto 200..100, so the mirrored copy stays in its
        // quadrant.
        ExpectMatrix(images[0]->matrices.at(0), XMatrix{100, 0, 0, 50, 0, 0});
        ExpectMatrix(images[1]->matrices.at(0), XMatrix{-100, 0, 0, 50, 200, 0});
        ExpectMatrix(images[2]->matrices.at(0), XMatrix{100, 0, 0, -50, 0, 100});
        ExpectMatrix(images[3]->matrices.at(0), XMatrix{-100, 0, 0, -50, 200, 100});
        const auto clips = CallsOf(run.recorder, "ClipPath");
        ASSERT_EQ(clips.size(), 5u); // the element's and four cells
        // Only the first cell's clip is recorded as a rectangle; the second, mirrored cell carries
        // none.
        EXPECT_TRUE(clips[1]->rects.at(0).has_value());
        EXPECT_FALSE(clips[2]->rects.at(0).has_value());
    }
    {
        ElementRun run({{"/Documents/1/Pages/a.png", png}});
        run.Run(PathWith("<ImageBrush ImageSource=\"a.png\" Viewbox=\"0,0,100,50\" Viewport=\"0,0,20,10\" "
                         "TileMode=\"Tile\"/>"));
        EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
        const auto tiles = CallsOf(run.recorder, "BeginTile");
        ASSERT_EQ(tiles.size(), 1u);
        EXPECT_EQ(tiles[0]->ints.at(1), 1); // direct
        const auto transforms = CallsOf(run.recorder, "SetTransform");
        ASSERT_FALSE(transforms.empty());
        // The first SetTransform sets the identity.
        ExpectMatrix(transforms[0]->matrices.at(0), XMatrix::Identity());
        // A plain Tile draws the image once into the cell, where FlipXY drew it four times.
        EXPECT_EQ(CallsOf(run.recorder, "FillImage").size(), 1u);
    }
}

TEST(XpsTileBrush, SignatureTable)
{
    // The JPEG XR bytes come from an external tool, so the table cannot run without them.
    const std::string jxr = MakeJxrFixture(VELLUMAX_TOOLS_DIR, "24bppRGB", 8, 8);
    ASSERT_FALSE(jxr.empty()) << "the JPEG XR fixture tool did not make its image";
    struct Case {
        const char* name;
        std::string bytes;
        std::string source;
        bool drawn;
    };
    // drawn tells whether FillImage must appear; for ColorConvertedBitmap the text between the
    // first two blanks is the part name, so with one blank the rest, "a.img}" with its brace, is
    // the name and the PNG stored under it is drawn, while no blank leaves no name.
    const Case cases[] = {
        {"jpeg", Jpeg(8, 8), "a.img", true},
        {"png", Png(8, 8), "a.img", true},
        {"jpeg xr", jxr, "a.img", true},
        {"tiff", Tiff(8, 8, 96), "a.img", true},
        {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00\x00", "a.img", false},
        {"seven bytes", "\x89PNG\r\n\x1a", "a.img", false},
        {"tiff unreadable", std::string("II*\0", 4) + std::string(64, '\x7f'), "a.img", false},
        {"jpeg xr garbage", std::string("II\xBC\x01", 4) + std::string(64, '\x55'), "a.img", false},
        {"colour converted", Tiff(8, 8, 96), "{ColorConvertedBitmap a.img b.icc}", true},
        {"colour converted, one blank: the brace stays", "not an image", "{ColorConvertedBitmap a.img}", true},
        {"colour converted, no blank", Tiff(8, 8, 96), "{ColorConvertedBitmap}", false},
        {"missing part", Png(8, 8), "b.img", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case also stores a PNG under the name with a trailing brace, the part that
        // one-blank references reach.
        ElementRun run({{"/Documents/1/Pages/a.img", c.bytes}, {"/Documents/1/Pages/a.img}", Png(8, 8)}});
        run.Run("<Path Data=\"M0,0 L10,0 L10,10 Z\" Stroke=\"#FF0000\"><Path.Fill><ImageBrush ImageSource=\"" +
            c.source + "\" Viewbox=\"0,0,8,8\" Viewport=\"0,0,8,8\"/></Path.Fill></Path>");
        EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
        const auto images = CallsOf(run.recorder, "FillImage");
        EXPECT_EQ(images.size(), c.drawn ? 1u : 0u);
        // The Stroke is drawn in every case, so a failed image drops only the fill.
        EXPECT_EQ(CallsOf(run.recorder, "StrokePath").size(), 1u);
        if (!c.drawn) {
            // Nothing at all between the element's clip and its PopClip.
            const auto& calls = run.recorder.Calls();
            ASSERT_GE(calls.size(), 3u);
            EXPECT_EQ(calls[1].op, "ClipPath");
            EXPECT_EQ(calls[2].op, "PopClip");
        }
    }
    // One blank: the brace stays in the reference.
    ElementRun run({{"/Documents/1/Pages/a.img}", Png(8, 8)}});
    run.Run(PathWith("<ImageBrush ImageSource=\"{ColorConvertedBitmap a.img}\" Viewbox=\"0,0,8,8\" "
                     "Viewport=\"0,0,8,8\"/>"));
    ASSERT_EQ(CallsOf(run.recorder, "FillImage").size(), 1u);

    // Seven bytes are too few to tell a format and throw; a GIF signature throws the code the test
    // pins.
    EXPECT_THROW(CreateXPSImage(reinterpret_cast<const uint8_t*>("1234567"), 7), XError);
    try {
        CreateXPSImage(reinterpret_cast<const uint8_t*>("GIF89a\0\0"), 8);
        ADD_FAILURE();
    } catch (const XError& error) {
        EXPECT_EQ(error.code, -129);
    }
}

TEST(XpsTileBrush, VisualBrushes)
{
    {
        ElementRun run;
        run.Run(PathWith("<VisualBrush Viewbox=\"5,5,20,20\" Viewport=\"0,0,40,40\"><VisualBrush.Visual>"
                         "<Canvas><Path Data=\"M5,5 L10,5 L10,10 Z\" Fill=\"#00FF00\"/></Canvas>"
                         "</VisualBrush.Visual></VisualBrush>"));
        EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
        const auto fills = CallsOf(run.recorder, "FillPath");
        // The -5 translation scaled by 2 gives offsets of -10.
        ASSERT_EQ(fills.size(), 1u);
        // T(-5, -5) then S(2, 2).
        ExpectMatrix(fills[0]->matrices.at(0), XMatrix{2, 0, 0, 2, -10, -10});
    }
    {
        // A Canvas resource whose Path is filled with a VisualBrush of that Canvas draws nothing inside itself.
        ElementRun run;
        run.Run("<Canvas><Canvas.Resources><ResourceDictionary>"
                "<Canvas x:Key=\"c\"><Path Data=\"M0,0 L10,0 L10,10 Z\">"
                "<Path.Fill><VisualBrush Visual=\"{StaticResource c}\" Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\"/>"
                "</Path.Fill></Path><Path Data=\"M0,0 L1,0 L1,1 Z\" Fill=\"#FF0000\"/></Canvas>"
                "</ResourceDictionary></Canvas.Resources>"
                "<Path Data=\"M0,0 L10,0 L10,10 Z\"><Path.Fill><VisualBrush Visual=\"{StaticResource c}\" "
                "Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\" TileMode=\"Tile\"/></Path.Fill></Path></Canvas>");
        EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
        // Only the red Path inside c is filled: the outer brush draws c, and c's brush that refers
        // to c draws nothing inside itself.
        EXPECT_EQ(CallsOf(run.recorder, "FillPath").size(), 1u);
        // activeVisuals tracks visuals being drawn and is empty once drawing has returned.
        EXPECT_TRUE(run.state.activeVisuals.empty());
    }
}

TEST(XpsTileBrush, FanOutStopsAtBudget)
{
    // Six levels of ten Paths, each filled with the previous level's VisualBrush in FlipXY: 4^6 x 10^6 visits
    // without a budget.
    std::string resources = "<Canvas x:Key=\"l0\"><Path Data=\"M0,0 L1,0 L1,1 Z\" Fill=\"#FF0000\"/></Canvas>";
    for (int level = 1; level <= 6; ++level) {
        resources += "<Canvas x:Key=\"l" + std::to_string(level) + "\">";
        for (int i = 0; i < 10; ++i)
            resources += "<Path Data=\"M0,0 L10,0 L10,10 Z\"><Path.Fill><VisualBrush Visual=\"{StaticResource l" +
                std::to_string(level - 1) +
                "}\" Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\" TileMode=\"FlipXY\"/></Path.Fill></Path>";
        resources += "</Canvas>";
    }
    interptest::CountingDrawingContext counter;
    ElementRun run;
    run.state.SetDrawingContext(&counter);
    // With a budget of 20000 work units the expansion stops long before its full size.
    run.state.workBudget = 20000;
    run.Run("<Canvas><Canvas.Resources><ResourceDictionary>" + resources +
        "</ResourceDictionary></Canvas.Resources><Path Data=\"M0,0 L10,0 L10,10 Z\"><Path.Fill><VisualBrush "
        "Visual=\"{StaticResource l6}\" Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\"/></Path.Fill></Path>"
        "</Canvas>");
    // budgetReported marks that the budget ran out; depth back at 0 and a bounded call count show
    // drawing unwound without visiting the whole tree.
    EXPECT_TRUE(run.state.budgetReported);
    EXPECT_EQ(counter.depth, 0);
    EXPECT_LT(counter.calls, 400000);
}

// Four levels of visual brushes (VisualBrushFanOut): about 5 * 10^6 element visits, so that the page's budget
// counted in element visits alone is spent only after minutes of drawing under the sanitizers.
TEST(XpsTileBrush, NestedFanOutSpendsTheDefaultBudgetEarly)
{
    const std::string markup = VisualBrushFanOut(4, "M0,0 L100,0 L100,100 L0,100 Z");
    // The raster road and the other road must both spend the default budget.
    for (const bool raster : {false, true}) {
        SCOPED_TRACE(raster ? "raster" : "other road");
        interptest::CountingDrawingContext counter;
        ElementRun run;
        run.state.raster = raster;
        run.state.SetDrawingContext(&counter);
        // The run starts from the default page budget.
        ASSERT_EQ(run.state.workBudget, XLimits::kPageWorkBudget);
        run.Run(markup);
        EXPECT_TRUE(run.state.budgetReported);
        EXPECT_EQ(counter.depth, 0);
        EXPECT_GT(counter.fills, 1000); // the first cells are drawn
        EXPECT_LT(counter.fills, 100000); // not millions
        EXPECT_TRUE(run.state.activeVisuals.empty());
    }
}

// Content drawn directly from the page costs its element visits only; each brush around it multiplies the
// extra charge by four.
TEST(XpsTileBrush, NestedVisualContentWork)
{
    // Wraps the leaf Path in the given number of VisualBrushes, each the fill of a 10-unit Path,
    // so each level adds one element visit.
    const auto nest = [](int levels) {
        std::string markup = "<Path Data=\"M0,0 L1,0 L1,1 Z\" Fill=\"#FF0000\"/>";
        for (int i = 0; i < levels; ++i)
            markup = "<Path Data=\"M0,0 L10,0 L10,10 Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,10,10\" "
                     "Viewport=\"0,0,10,10\"><VisualBrush.Visual>" +
                markup + "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
        return markup;
    };
    // For n levels: n + 1 visits plus 4^k for k from 1 to n - 1; with 3 levels, 4 + 4 + 16 = 24.
    const struct {
        int levels;
        uint64_t work; // element visits plus the nested contents' charge
    } cases[] = {{0, 1}, {1, 2}, {2, 3 + 4}, {3, 4 + 4 + 16}, {4, 5 + 4 + 16 + 64}};
    for (const auto& c : cases) {
        for (const bool raster : {false, true}) {
            SCOPED_TRACE(std::to_string(c.levels) + (raster ? " raster" : ""));
            ElementRun run;
            run.state.raster = raster;
            run.Run(nest(c.levels));
            // Both roads charge the same work.
            EXPECT_EQ(run.state.workDone, c.work);
            EXPECT_EQ(CallsOf(run.recorder, "FillPath").size(), 1u);
        }
    }
    // The raster road's cells drawn one by one cost one unit on the page and four inside a visual brush's
    // content: two cells of two cells each, every cell 50 device units wide (drawn directly).
    {
        // A 2 by 1 Path tiled with 1 by 1 cells: two inner cells.
        const std::string inner = "<Path Data=\"M0,0 L2,0 L2,1 L0,1 Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,1,1\" "
                                  "Viewport=\"0,0,1,1\" TileMode=\"Tile\"><VisualBrush.Visual><Path Data=\"M0,0 L1,0 "
                                  "L1,1 Z\" Fill=\"#FF0000\"/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
        ElementRun cells;
        cells.state.raster = true;
        // An outer Path 100 by 50 with cells 50 wide: two outer cells, each holding the inner
        // Path, so four leaf fills.
        cells.Run("<Path Data=\"M0,0 L100,0 L100,50 L0,50 Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,1,1\" "
                  "Viewport=\"0,0,50,50\" TileMode=\"Tile\"><VisualBrush.Visual>" +
            inner + "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>");
        EXPECT_EQ(CallsOf(cells.recorder, "FillPath").size(), 4u);
        EXPECT_TRUE(CallsOf(cells.recorder, "BeginTile").empty());
        // The outer Path, then per outer cell: the cell, the inner Path and two inner cells of 4 + 4 (content
        // inside content) + 1 (the leaf Path).
        EXPECT_EQ(cells.state.workDone, 1u + 2 * (1 + 1 + 2 * (4 + 4 + 1)));
    }
    // A charge beyond the budget spends it and draws nothing more.
    ElementRun run;
    // A budget of 10 against nest(3)'s 24.
    run.state.workBudget = 10;
    run.Run(nest(3));
    // workDone stops exactly at the budget, and the leaf fill never happens.
    EXPECT_EQ(run.state.workDone, 10u);
    EXPECT_TRUE(run.state.budgetReported);
    EXPECT_TRUE(CallsOf(run.recorder, "FillPath").empty());
    EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
}

} // namespace

namespace {

// A document whose current page is 100 x 100 page units.
struct PageDocument {
    XPSDocument document;
    // The page is built with the document as its owner and made current, so tile limits are
    // measured against a 100 by 100 page.
    XPSPage page{nullptr, &document};
    PageDocument()
    {
        page.width = 100;
        page.height = 100;
        document.currentPage = &page;
    }
};

TEST(XpsTileBrush, LimitTileResolution)
{
    PageDocument doc;
    ElementRun run;
    run.state.document = &doc.document;
    struct Case {
        XRect viewbox;
        double factor;
    };
    // factor is the divisor applied to the viewbox's far corner; each case checks that x2 and y2
    // are divided by it.
    const Case cases[] = {
        {{0, 0, 50, 50}, 1}, // inside the page
        {{0, 0, 200, 50}, 12}, // max(0.5, 2) x 6
        {{0, 0, 1000, 1000}, 1}, // 10x both ways: 0.6 would enlarge, so nothing changes
    };
    for (const Case& c : cases) {
        XRect vb = c.viewbox;
        double factor = 0;
        LimitTileResolution(&run.state, &vb, &factor);
        EXPECT_DOUBLE_EQ(factor, c.factor);
        // Only x2 and y2 are checked, since every origin here is 0.
        EXPECT_DOUBLE_EQ(vb.x2, c.viewbox.x2 / c.factor);
        EXPECT_DOUBLE_EQ(vb.y2, c.viewbox.y2 / c.factor);
    }
}

// Viewbox origin (50, 50) pixels, reduced by 3: image pixel (50, 50) lands on the cell origin, where the
// mirrored clips start too.
TEST(XpsTileBrush, ReducedViewboxKeepsItsOrigin)
{
    PageDocument doc;
    ElementRun run({{"/Documents/1/Pages/a.png", Png(300, 300)}});
    run.state.document = &doc.document;
    // A 300-pixel image, with a 200-pixel viewbox starting at 50,50 that is reduced by 3.
    run.Run(PathWith("<ImageBrush ImageSource=\"a.png\" Viewbox=\"50,50,200,200\" Viewport=\"0,0,20,20\" "
                     "TileMode=\"FlipX\"/>"));
    EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
    const auto images = CallsOf(run.recorder, "FillImage");
    ASSERT_EQ(images.size(), 2u);
    const XMatrix& m = images[0]->matrices.at(0);
    // Pixel (50, 50) is 50/300 of the image in unit coordinates and must map onto the cell origin.
    const XPoint p = XMatrix::TransformPoint(&m, 50.0 / 300, 50.0 / 300);
    EXPECT_NEAR(p.x, 0, 1e-9);
    EXPECT_NEAR(p.y, 0, 1e-9);
    EXPECT_NEAR(m.a, 100, 1e-9); // 300 pixels / 3
    const auto clips = CallsOf(run.recorder, "ClipPath");
    ASSERT_EQ(clips.size(), 3u);
    const XRect& cell = clips[1]->rects.at(0).value();
    const XMatrix& z = clips[1]->matrices.at(0);
    // The clip rectangle's corner, moved by its matrix's translation, must also be the cell
    // origin.
    EXPECT_NEAR(cell.x1 + z.e, 0, 1e-9);
    EXPECT_NEAR(cell.y1 + z.f, 0, 1e-9);
}

} // namespace

#include "XPSDecodedImageCache.h"
#include "XPSResourceDictionary.h"

namespace {

// Gathers the text after "image=" up to the next blank from each FillImage line, each followed by
// ';'.
std::string ImageNames(const RecordingDrawingContext& recorder)
{
    std::string names;
    for (const RecordedCall& call : recorder.Calls()) {
        if (call.op != "FillImage")
            continue;
        const size_t at = call.line.find("image=");
        // When no blank follows, find returns npos and substr takes the rest of the line.
        names += call.line.substr(at + 6, call.line.find(' ', at) - at - 6) + ";";
    }
    return names;
}

// One image part filled by 100 brushes of a page is decoded once; the brushes give their references back.
TEST(XpsTileBrush, OnePartDecodedOncePerDocument)
{
    XPSDocument document;
    // Half the brushes write "./a.png" and half "a.png"; both must come down to one part name and
    // one cache entry.
    ElementRun run({{"/Documents/1/Pages/a.png", Png(20, 10)},
        {"/Documents/1/Pages/bad.gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00\x00"}});
    run.state.document = &document;
    std::string canvas = "<Canvas>";
    for (int i = 0; i < 100; ++i)
        canvas += PathWith("<ImageBrush ImageSource=\"" + std::string(i % 2 ? "a.png" : "./a.png") +
            "\" Viewbox=\"0,0,20,10\" Viewport=\"0,0,20,10\"/>");
    // Ten brushes of an undecodable GIF: the cache records the failure under the part name and
    // nothing is drawn for them.
    for (int i = 0; i < 10; ++i)
        canvas += PathWith("<ImageBrush ImageSource=\"bad.gif\" Viewbox=\"0,0,20,10\" Viewport=\"0,0,20,10\"/>");
    canvas += "</Canvas>";
    // XPSImageDecodeCount is a running total, so the test measures the difference.
    const uint64_t before = XPSImageDecodeCount();
    run.Run(canvas);
    EXPECT_EQ(XPSImageDecodeCount() - before, 1u);
    EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
    const auto images = CallsOf(run.recorder, "FillImage");
    ASSERT_EQ(images.size(), 100u);
    // Every FillImage receives the same image object.
    for (const RecordedCall* call : images)
        EXPECT_EQ(call->object, images[0]->object);
    XPSDecodedImageCache& cache = *document.imageCache;
    EXPECT_EQ(cache.Count(), 1u);
    // 20 x 10 pixels at four bytes each: 800 bytes.
    EXPECT_EQ(cache.Bytes(), 20u * 10u * 4u);
    EXPECT_TRUE(cache.HasFailed("/Documents/1/Pages/bad.gif"));
    XXPSImage* image = cache.Find("/Documents/1/Pages/a.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->m_Refs, 2); // the cache's and ours: every brush gave its own back
    EXPECT_EQ(image->m_Name, "/Documents/1/Pages/a.png");
    // Release returns the reference that Find took, the one counted above.
    cache.Release(image);

    // Without a document every brush decodes for itself.
    ElementRun alone({{"/Documents/1/Pages/a.png", Png(20, 10)}});
    const uint64_t start = XPSImageDecodeCount();
    // Two brushes without Viewbox or Viewport, in a run with no document, decode twice.
    alone.Run("<Canvas>" + PathWith("<ImageBrush ImageSource=\"a.png\"/>") +
        PathWith("<ImageBrush ImageSource=\"a.png\"/>") + "</Canvas>");
    EXPECT_EQ(XPSImageDecodeCount() - start, 2u);
}

// A page dictionary loaded from another folder: its ImageBrush's relative ImageSource resolves against that
// folder, directly and through a Canvas whose own dictionary has keys. A part of the same name beside the
// page must not be the one drawn.
TEST(XpsTileBrush, RemoteDictionaryImageResolvesInItsFolder)
{
    ElementRun run({{"/Resources/Shared/dict.xaml", R"(<ResourceDictionary>
                        <ImageBrush x:Key="img" ImageSource="pic.png" Viewbox="0,0,8,8" Viewport="0,0,8,8"/>
                      </ResourceDictionary>)"},
        {"/Resources/Shared/pic.png", Png(8, 8)}, {"/Documents/1/Pages/pic.png", Png(8, 8)}});
    // Each drawn image is named by its part, so the two pic.png parts can be told apart.
    run.recorder.describeImage = [](XImage* image) { return image->m_Name; };
    auto pageTree = interptest::ParseMarkup(R"(<ResourceDictionary Source="../../../Resources/Shared/dict.xaml"/>)");
    // From /Documents/1/Pages/ three ".." steps reach the root, so Source names
    // /Resources/Shared/dict.xaml.
    auto page = CreateResourceDictionary(&run.state, "/Documents/1/Pages/", pageTree->firstChild);
    ASSERT_NE(page, nullptr);
    run.Run(R"(<Path Data="M0,0 L10,0 L10,10 Z" Fill="{StaticResource img}"/>)", page.get());
    // The Canvas dictionary has keys, so it sits between the Path and the page dictionary, and img
    // must still resolve in the remote part's folder.
    run.Run(R"(<Canvas><Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key="c" Color="#00FF00"/>
                 </ResourceDictionary></Canvas.Resources>
                 <Path Data="M0,0 L10,0 L10,10 Z" Fill="{StaticResource img}" Stroke="{StaticResource c}"/></Canvas>)",
        page.get());
    EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
    EXPECT_EQ(ImageNames(run.recorder), "/Resources/Shared/pic.png;/Resources/Shared/pic.png;");
    // The Stroke found in the Canvas dictionary is drawn too.
    EXPECT_EQ(CallsOf(run.recorder, "StrokePath").size(), 1u);
}

} // namespace

namespace {

// A stroke brush: without a tile the image itself carries the stroke flag (the back-end strokes the kept path
// with it); with a tile the tile strokes and the image inside it is painted.
TEST(XpsTileBrush, StrokeFlagReachesWhatStrokes)
{
    struct Case {
        const char* mode;
        int imageStroke;
        int tiles;
    };
    // Mode None keeps stroke flag 1 on the image with no tile; Tile and FlipX draw the image in
    // one tile with flag 0.
    for (const Case& c : {Case{"None", 1, 0}, Case{"Tile", 0, 1}, Case{"FlipX", 0, 1}}) {
        SCOPED_TRACE(c.mode);
        ElementRun run({{"/Documents/1/Pages/a.png", Png(20, 10)}});
        run.Run(std::string("<Path Data=\"M0,0 L300,0 L300,300 Z\" StrokeThickness=\"4\"><Path.Stroke><ImageBrush "
                            "ImageSource=\"a.png\" Viewbox=\"0,0,20,10\" Viewport=\"0,0,20,10\" TileMode=\"") +
            c.mode + "\"/></Path.Stroke></Path>");
        EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
        // Each mode makes exactly one stroke-shaped clip.
        EXPECT_EQ(CallsOf(run.recorder, "ClipStrokePath").size(), 1u);
        const auto images = CallsOf(run.recorder, "FillImage");
        ASSERT_FALSE(images.empty());
        for (const RecordedCall* image : images)
            EXPECT_EQ(image->ints.at(0), c.imageStroke);
        const auto tiles = CallsOf(run.recorder, "BeginTile");
        ASSERT_EQ(tiles.size(), static_cast<size_t>(c.tiles));
        if (c.tiles) {
            // The tile's last int is the stroke flag, set because the tile strokes.
            EXPECT_EQ(tiles[0]->ints.back(), 1);
        }
    }
}

// A stroke VisualBrush without a tile goes through one cell (mode None) that strokes: its content never
// reaches the element's clip directly.
TEST(XpsTileBrush, StrokeVisualWithoutTileIsOneStrokedCell)
{
    ElementRun run;
    run.Run(
        "<Path Data=\"M0,0 L300,0 L300,300 Z\" StrokeThickness=\"4\"><Path.Stroke><VisualBrush Viewbox=\"5,5,20,20\" "
        "Viewport=\"0,0,40,40\"><VisualBrush.Visual><Path Data=\"M5,5 L10,5 L10,10 Z\" Fill=\"#00FF00\"/>"
        "</VisualBrush.Visual></VisualBrush></Path.Stroke></Path>");
    EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
    const auto tiles = CallsOf(run.recorder, "BeginTile");
    ASSERT_EQ(tiles.size(), 1u);
    // Mode None, then 0 (not direct, unlike the Tile case above), then the stroke flag 1.
    EXPECT_EQ(tiles[0]->ints, (std::vector<int>{XTileNone, 0, 1}));
    // The cell is the viewbox's 20 by 20.
    EXPECT_EQ(tiles[0]->numbers, (std::vector<double>{20, 20}));
    ExpectMatrix(tiles[0]->matrices.at(1), XMatrix{0.5, 0, 0, 0.5, 0, 0}); // the inverse of S(2, 2)
    const auto fills = CallsOf(run.recorder, "FillPath");
    ASSERT_EQ(fills.size(), 1u);
    ExpectMatrix(fills[0]->matrices.at(0), XMatrix{1, 0, 0, 1, -5, -5}); // tile space: T(-5, -5)
    // The fill is recorded after BeginTile, so the content is drawn inside the tile.
    EXPECT_GT(fills[0]->index, tiles[0]->index);
}

} // namespace
