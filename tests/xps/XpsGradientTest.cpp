/*
 * Checks how gradient brushes reach the drawing device. Markup snippets are drawn through
 * GradientRun, whose recorder hook copies each FillShade shading into a SeenShade before the
 * shading is destroyed. The tests then compare stop offsets, colours, geometry, spread, and the
 * recorded matrix and alpha. ReadGradientStops, CompareStopOffsets and SampleGradientStops are
 * also called directly, on a parsed tree or on hand-built stop arrays. Each case builds a fresh
 * GradientRun, so recorded calls and captured shades never carry over between cases.
 */
#include "XpsInterpTestSupport.h"

#include "XPSGradientBrush.h"
#include "XShade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using interptest::ElementRun;

// What a FillShade call received; the shading itself is destroyed after the call.
struct SeenShade {
    // Stays -1 unless the hook saw a shading.
    int type = -1;
    int spread = 0;
    std::vector<std::vector<double>> stops; // offset, r, g, b, a
    // Start and end centres with their radii, as the shading stores them; for a radial brush y is
    // already divided by the RadiusY/RadiusX ratio, as RadialGeometry shows.
    double x0 = 0, y0 = 0, r0 = 0, x1 = 0, y1 = 0, r1 = 0;
};

// An ElementRun whose recorder also describes every FillShade through the hook set in the
// constructor, appending one SeenShade per call in call order.
struct GradientRun : ElementRun {
    std::vector<SeenShade> shades;
    GradientRun()
    {
        // The hook runs inside FillShade, while the shading still exists; the lambda captures
        // this, so it keeps writing into the object that built it.
        recorder.describeShade = [this](XShade* shade) {
            SeenShade seen;
            seen.type = shade->m_Type;
            seen.spread = shade->m_SpreadMethod;
            // Each stop's v holds five doubles from offset to alpha; the pointer range v to v+5
            // copies them into one inner vector.
            for (int i = 0; i < static_cast<int>(shade->m_StopCount); ++i)
                seen.stops.push_back({shade->m_Stops[i].v, shade->m_Stops[i].v + 5});
            seen.x0 = shade->m_X0;
            seen.y0 = shade->m_Y0;
            seen.r0 = shade->m_R0;
            seen.x1 = shade->m_X1;
            seen.y1 = shade->m_Y1;
            seen.r1 = shade->m_R1;
            shades.push_back(seen);
            return std::string("shade");
        };
    }
    // The first FillShade call in recording order, or nullptr when no shade was drawn; the pointer
    // points into the recorder's own call list.
    const RecordedCall* Shade() const
    {
        for (const RecordedCall& call : recorder.Calls())
            if (call.op == "FillShade")
                return &call;
        return nullptr;
    }
};

// A closed 10 x 10 triangle filled by `brush` through the Path.Fill property element;
// `pathAttributes` lands inside the opening Path tag.
std::string PathWith(const std::string& brush, const std::string& pathAttributes = "")
{
    return "<Path Data=\"M0,0 L10,0 L10,10 Z\" " + pathAttributes + "><Path.Fill>" + brush + "</Path.Fill></Path>";
}

// A linear brush from 0,0 to 10,0 whose `stops` go in the GradientStops property element and whose
// `attributes` join the opening tag.
std::string Linear(const std::string& stops, const std::string& attributes = "")
{
    return "<LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"10,0\" " + attributes +
        "><LinearGradientBrush.GradientStops>" + stops + "</LinearGradientBrush.GradientStops></LinearGradientBrush>";
}

// Only the first of the five numbers of each captured stop, its offset.
std::vector<double> Offsets(const SeenShade& shade)
{
    std::vector<double> offsets;
    for (const auto& stop : shade.stops)
        offsets.push_back(stop[0]);
    return offsets;
}

// std::to_string prints six decimals, so a value such as 253/299.0 reaches the markup rounded,
// which is why the many-stops check allows 1e-6.
std::string Stop(double offset, const char* colour)
{
    return "<GradientStop Offset=\"" + std::to_string(offset) + "\" Color=\"" + colour + "\"/>";
}

// Stop lists that need fixing up, each drawn as one linear brush; the expected offsets are those
// of the single shading after normalisation.
TEST(XpsGradient, StopNormalisationTable)
{
    struct Case {
        const char* name;
        std::string stops;
        std::vector<double> offsets;
    };
    std::string many;
    // 300 stops evenly spaced from 0 to 1, more than the reader keeps.
    for (int i = 0; i < 300; ++i)
        many += Stop(i / 299.0, "#FF0000");
    // The third case drops the stop at -2, replaces -1 and 2 by colours interpolated at 0 and 1,
    // and keeps 0.5; the fourth sorts 0.8 and 0.2 and adds copies at 0 and 1; in the fifth no
    // element is a GradientStop with both Offset and Color.
    const Case cases[] = {
        {"single stop: flat", Stop(0.5, "#FF0000"), {0, 1}},
        {"below and inside", Stop(-1, "#FF0000") + Stop(1, "#0000FF"), {0, 1}},
        {"drop, interpolate both ends",
            Stop(-2, "#000000") + Stop(-1, "#FF0000") + Stop(0.5, "#00FF00") + Stop(2, "#0000FF"), {0, 0.5, 1}},
        {"stops added at both ends", Stop(0.8, "#0000FF") + Stop(0.2, "#FF0000"), {0, 0.2, 0.8, 1}},
        {"none usable: black to white", "<GradientStop Offset=\"0.5\"/><GradientStop Color=\"#FF0000\"/><Other/>",
            {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GradientRun run;
        run.Run(PathWith(Linear(c.stops)));
        // Finish reports protocol violations, including singular matrices, which PrepareRecorder
        // switched on.
        EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
        ASSERT_EQ(run.shades.size(), 1u);
        const std::vector<double> offsets = Offsets(run.shades[0]);
        ASSERT_EQ(offsets.size(), c.offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i)
            EXPECT_NEAR(offsets[i], c.offsets[i], 1e-9);
    }

    // Colours of the cases above.
    {
        // A lone stop at 0.5 becomes two stops, both carrying its opaque red.
        GradientRun run;
        run.Run(PathWith(Linear(Stop(0.5, "#FF0000"))));
        ASSERT_EQ(run.shades.size(), 1u);
        for (const auto& stop : run.shades[0].stops)
            EXPECT_EQ(std::vector<double>(stop.begin() + 1, stop.end()), (std::vector<double>{1, 0, 0, 1}));
    }
    {
        GradientRun run;
        // Red at -1 and blue at 1 meet halfway at offset 0, so the stop moved there has red 0.5
        // and blue 0.5.
        run.Run(PathWith(Linear(Stop(-1, "#FF0000") + Stop(1, "#0000FF"))));
        ASSERT_EQ(run.shades.size(), 1u);
        EXPECT_NEAR(run.shades[0].stops[0][1], 0.5, 1e-9);
        EXPECT_NEAR(run.shades[0].stops[0][3], 0.5, 1e-9);
    }
    {
        GradientRun run;
        // With no usable stop the shading runs from opaque black at 0 to opaque white at 1.
        run.Run(PathWith(Linear("<Junk/>")));
        ASSERT_EQ(run.shades.size(), 1u);
        EXPECT_EQ(run.shades[0].stops[0], (std::vector<double>{0, 0, 0, 0, 1}));
        EXPECT_EQ(run.shades[0].stops[1], (std::vector<double>{1, 1, 1, 1, 1}));
    }
    {
        GradientRun run;
        run.Run(PathWith(Linear(many)));
        ASSERT_EQ(run.shades.size(), 1u);
        // 254 read, the last of them below 1: a copy at 1 is appended.
        EXPECT_EQ(run.shades[0].stops.size(), 255u);
        // Index 253 is the last stop read, offset 253/299 (about 0.846); the first sits at 0
        // already, so only the end copy at 1 is added.
        EXPECT_NEAR(run.shades[0].stops[253][0], 253 / 299.0, 1e-6);
    }
}

TEST(XpsGradient, ReadStopsDirectly)
{
    // Sorting keeps the document order of equal offsets; capacity bounds what is read.
    auto tree =
        interptest::ParseMarkup("<S>" + Stop(0.5, "#FF0000") + Stop(0.5, "#0000FF") + Stop(0.1, "#00FF00") + "</S>");
    ElementRun run;
    XPSGradientStop stops[8];
    // The first GradientStop under <S> is passed; sorted, the result is an added green stop at 0,
    // green 0.1, red 0.5, blue 0.5, then an added stop at 1.
    const int n = ReadGradientStops(&run.state, "/", tree->firstChild->firstChild, stops, 8);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(stops[0].offset, 0);
    EXPECT_EQ(stops[0].green, 1);
    EXPECT_EQ(stops[2].red, 1);
    EXPECT_EQ(stops[3].blue, 1);
    EXPECT_EQ(stops[4].offset, 1);

    const int limited = ReadGradientStops(&run.state, "/", tree->firstChild->firstChild, stops, 4);
    EXPECT_EQ(limited, 4); // two read, 0 and 1 added

    // CompareStopOffsets takes pointers and returns -1, 0 or 1, the form a sort comparator needs.
    XPSGradientStop a{0.1}, b{0.2};
    EXPECT_EQ(CompareStopOffsets(&a, &b), -1);
    EXPECT_EQ(CompareStopOffsets(&b, &a), 1);
    EXPECT_EQ(CompareStopOffsets(&a, &a), 0);
}

// SampleGradientStops fills 256 samples of four components, sample i standing for offset i/255;
// stops that share an offset must not leave non-finite samples.
TEST(XpsGradient, SampleStopsWithEqualOffsets)
{
    const XPSGradientStop stops[] = {{0, 1, 0, 0, 1}, {0.5, 1, 0, 0, 1}, {0.5, 0, 0, 1, 1}, {1, 0, 0, 1, 1}};
    auto shade = std::make_unique<XShade>();
    SampleGradientStops(shade.get(), stops, 4);
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE(std::isfinite(shade->m_Function[i][k])) << i;
    // Sample 0 is red and sample 255 blue; sample 64 (offset about 0.25) lies in the red-to-red
    // segment.
    EXPECT_EQ(shade->m_Function[0][0], 1);
    EXPECT_EQ(shade->m_Function[255][2], 1);
    EXPECT_NEAR(shade->m_Function[64][0], 1, 1e-12);

    // Equal offsets on a sample position (offset 1 is sample 255): the later stop, as the shadings' sampler
    // gives it.
    const XPSGradientStop end[] = {{0, 1, 0, 0, 1}, {1, 1, 0, 0, 1}, {1, 0, 0, 1, 0.5}};
    SampleGradientStops(shade.get(), end, 3);
    // Red 0, blue 1 and alpha 0.5 are all values of the third stop.
    EXPECT_EQ(shade->m_Function[255][0], 0);
    EXPECT_EQ(shade->m_Function[255][2], 1);
    EXPECT_EQ(shade->m_Function[255][3], 0.5);
    EXPECT_NEAR(shade->m_Function[128][0], 1, 1e-12); // between the first two: red

    // Both stops are at 0.5 with none at the ends, passed without normalisation, and every sample
    // must still be finite.
    const XPSGradientStop two[] = {{0.5, 1, 0, 0, 1}, {0.5, 0, 0, 1, 1}};
    SampleGradientStops(shade.get(), two, 2);
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE(std::isfinite(shade->m_Function[i][k])) << i;
}

// Path Opacity 0.5 and brush Opacity 0.5: both gradients paint with 0.25.
TEST(XpsGradient, OpacityReachesLinearAndRadial)
{
    const std::string stops = Stop(0, "#FF0000") + Stop(1, "#0000FF");
    const std::string radial = "<RadialGradientBrush Opacity=\"0.5\" Center=\"5,5\" RadiusX=\"5\" RadiusY=\"5\">"
                               "<RadialGradientBrush.GradientStops>" +
        stops + "</RadialGradientBrush.GradientStops></RadialGradientBrush>";
    // The same stops through a linear brush and a radial brush, each with Opacity 0.5 on the
    // brush, while the path adds its own 0.5.
    for (const std::string& brush : {Linear(stops, "Opacity=\"0.5\""), radial}) {
        GradientRun run;
        run.Run(PathWith(brush, "Opacity=\"0.5\""));
        EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
        const RecordedCall* call = run.Shade();
        ASSERT_NE(call, nullptr);
        // The last number recorded for FillShade is its alpha: 0.5 × 0.5 = 0.25.
        EXPECT_DOUBLE_EQ(call->numbers.back(), 0.25);
        // Every opacity level has been closed again once the path is done.
        EXPECT_EQ(run.state.opacityDepth, 0);
    }
}

TEST(XpsGradient, RadialGeometry)
{
    const std::string stops = Stop(0, "#FF0000") + Stop(1, "#0000FF");
    {
        GradientRun run;
        run.Run(PathWith("<RadialGradientBrush Center=\"4,6\" GradientOrigin=\"2,3\" RadiusX=\"0\" RadiusY=\"2\">"
                         "<RadialGradientBrush.GradientStops>" +
            stops + "</RadialGradientBrush.GradientStops></RadialGradientBrush>"));
        EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
        const RecordedCall* call = run.Shade();
        ASSERT_NE(call, nullptr);
        // The radius that a zero RadiusX is raised to, as the shading stores it.
        const double rx = 0.009999999776482582;
        const XMatrix& m = call->matrices.at(0);
        EXPECT_DOUBLE_EQ(m.a, 1);
        // The ellipse is drawn as a circle of radius rx with y scaled by RadiusY/rx, so d = 2/rx
        // while x keeps scale 1.
        EXPECT_DOUBLE_EQ(m.d, 2 / rx);
        ASSERT_EQ(run.shades.size(), 1u);
        const SeenShade& shade = run.shades[0];
        EXPECT_EQ(shade.type, kShadeRadial);
        EXPECT_DOUBLE_EQ(shade.r1, rx);
        EXPECT_EQ(shade.r0, 0);
        // Centres are in the unscaled space: x is unchanged and y is divided by 2/rx, so origin 3
        // becomes 3*rx/2 and centre 6 becomes 6*rx/2; r0 stays 0 at GradientOrigin.
        EXPECT_DOUBLE_EQ(shade.x0, 2);
        EXPECT_DOUBLE_EQ(shade.y0, 3 * rx / 2);
        EXPECT_DOUBLE_EQ(shade.x1, 4);
        EXPECT_DOUBLE_EQ(shade.y1, 6 * rx / 2);
    }
    {
        // Negative radii: 0.01 both ways, a circle.
        GradientRun run;
        run.Run(PathWith("<RadialGradientBrush RadiusX=\"-3\" RadiusY=\"-1\"><RadialGradientBrush.GradientStops>" +
            stops + "</RadialGradientBrush.GradientStops></RadialGradientBrush>"));
        ASSERT_NE(run.Shade(), nullptr);
        // Both radii are equal after clamping, so y needs no scaling.
        EXPECT_DOUBLE_EQ(run.Shade()->matrices.at(0).d, 1);
    }
}

TEST(XpsGradient, PropertyNamesSpreadAndTransform)
{
    const std::string stops = Stop(0, "#FF0000") + Stop(1, "#0000FF");
    struct Case {
        std::string brush;
        int type;
        int spread;
    };
    // The brush type comes from the brush element even when the stops' property element names the
    // other brush; SpreadMethod is matched by exact case, so "repeat" falls back to pad.
    const Case cases[] = {
        {"<LinearGradientBrush SpreadMethod=\"Reflect\"><RadialGradientBrush.GradientStops>" + stops +
                "</RadialGradientBrush.GradientStops></LinearGradientBrush>",
            kShadeLinear, kSpreadReflect},
        {"<RadialGradientBrush SpreadMethod=\"Repeat\"><LinearGradientBrush.GradientStops>" + stops +
                "</LinearGradientBrush.GradientStops></RadialGradientBrush>",
            kShadeRadial, kSpreadRepeat},
        {"<LinearGradientBrush SpreadMethod=\"repeat\"><LinearGradientBrush.GradientStops>" + stops +
                "</LinearGradientBrush.GradientStops></LinearGradientBrush>",
            kShadeLinear, kSpreadPad},
    };
    for (const Case& c : cases) {
        GradientRun run;
        run.Run(PathWith(c.brush));
        ASSERT_EQ(run.shades.size(), 1u) << c.brush;
        EXPECT_EQ(run.shades[0].type, c.type);
        EXPECT_EQ(run.shades[0].spread, c.spread);
    }

    // Transform attribute and property element; the brush matrix applies first.
    {
        GradientRun run;
        run.Run(PathWith("<LinearGradientBrush><LinearGradientBrush.Transform><MatrixTransform Matrix=\"2,0,0,2,5,0\"/>"
                         "</LinearGradientBrush.Transform><LinearGradientBrush.GradientStops>" +
                stops + "</LinearGradientBrush.GradientStops></LinearGradientBrush>",
            "RenderTransform=\"1,0,0,1,0,7\""));
        ASSERT_NE(run.Shade(), nullptr);
        const XMatrix& m = run.Shade()->matrices.at(0);
        // Brush matrix 2,0,0,2,5,0 followed by RenderTransform's translation by 0,7 gives a = 2, e
        // = 5, f = 7; the opposite order would give f = 14.
        EXPECT_EQ(m.a, 2);
        EXPECT_EQ(m.e, 5);
        EXPECT_EQ(m.f, 7);
    }
}

TEST(XpsGradient, NothingDrawn)
{
    const std::string stops = Stop(0, "#FF0000") + Stop(1, "#0000FF");
    // A brush without stops, a brush whose Transform is singular, and a radial brush with RadiusX
    // 1e300: none of them may draw a shade.
    const std::string cases[] = {
        "<LinearGradientBrush Opacity=\"0.5\"/>",
        "<LinearGradientBrush Transform=\"0,0,0,0,0,0\" Opacity=\"0.5\"><LinearGradientBrush.GradientStops>" + stops +
            "</LinearGradientBrush.GradientStops></LinearGradientBrush>",
        "<RadialGradientBrush RadiusX=\"1e300\" RadiusY=\"1\"><RadialGradientBrush.GradientStops>" + stops +
            "</RadialGradientBrush.GradientStops></RadialGradientBrush>",
    };
    for (const std::string& brush : cases) {
        GradientRun run;
        run.Run(PathWith(brush));
        EXPECT_TRUE(run.recorder.Finish()) << run.recorder.ViolationText();
        EXPECT_EQ(run.Shade(), nullptr) << brush;
        // Skipping the shade still leaves opacityDepth back at 0.
        EXPECT_EQ(run.state.opacityDepth, 0);
    }
}

} // namespace
