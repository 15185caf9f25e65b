/*
 * Tests RecordingDrawingContext, a drawing context that records the calls it gets, checks that
 * scopes open and close in nested order, and reports bad arguments as text. Each test drives a
 * fresh device through a run of calls and then calls Finish, which returns false when a violation
 * was found. Violations holds the messages, while Text, Lines and Calls hold what was recorded.
 * Scopes pair up as SaveState/RestoreState, ClipPath/PopClip, BeginTile/EndTile,
 * BeginGroup/EndGroup and BeginMask/EndMask/EndOpacityMask. Verdict texts name, counting calls
 * from 1, both the call that broke the order and the call that opened the scope it met.
 */
#include "RecordingDrawingContext.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// A quiet NaN, placed in matrices, paths and colours to trigger the non-finite checks, whose
// messages print it as nan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stand-ins for objects of types the recorder sees only by identity.
alignas(8) char gImageA[8];
alignas(8) char gImageB[8];
alignas(8) char gShade[8];
alignas(8) char gSpace[8];
// Typed pointers to the small buffers above; aligning the buffers to 8 gives the pointer values an
// object-like alignment.
XImage* const kImageA = reinterpret_cast<XImage*>(gImageA);
XImage* const kImageB = reinterpret_cast<XImage*>(gImageB);
XShade* const kShade = reinterpret_cast<XShade*>(gShade);
XColorSpace* const kSpace = reinterpret_cast<XColorSpace*>(gSpace);

// Shared inputs. page is a closed 816 by 1056 rectangle, geometry the closed triangle (10,10),
// (90,10), (90,40), brush scales by 2 and offsets by 10, and black is a one-component colour.
struct Fixture {
    XPath page;
    XPath geometry;
    XMatrix identity = XMatrix::Identity();
    XMatrix brush{2, 0, 0, 2, 10, 10};
    XRect area{0, 0, 100, 50};
    XRect view{0, 0, 10, 10};
    double black[1] = {0};

    Fixture()
    {
        page.MoveTo(0, 0);
        page.LineTo(816, 0);
        page.LineTo(816, 1056);
        page.LineTo(0, 1056);
        page.ClosePath();
        geometry.MoveTo(10, 10);
        geometry.LineTo(90, 10);
        geometry.LineTo(90, 40);
        geometry.ClosePath();
    }
};

} // namespace

TEST(DrawingContext, NewDeviceHoldsTheSinglePrecisionQualityAndSetImageOptionsReplacesBoth)
{
    RecordingDrawingContext device;
    XDrawingContext& base = device;
    // The default quality is the float 0.8 widened to double, 0.800000011920929, which differs
    // from the double literal 0.8. The three checks pin both the value and its float origin.
    EXPECT_EQ(base.imageQuality, 0.800000011920929);
    EXPECT_EQ(base.imageQuality, static_cast<double>(0.8f));
    EXPECT_NE(base.imageQuality, 0.8);
    EXPECT_EQ(base.imageCompression, 0);
    // SetImageOptions replaces compression and quality together. The checks pin JPEG as 1 and PNG
    // as 3.
    base.SetImageOptions(PDFImageCompressionJPEG, 0.5);
    EXPECT_EQ(base.imageCompression, 1);
    EXPECT_EQ(base.imageQuality, 0.5);
    base.SetImageOptions(PDFImageCompressionPNG, 0.25);
    EXPECT_EQ(base.imageCompression, 3);
    EXPECT_EQ(base.imageQuality, 0.25);
    // Deleting through the interface runs the device's destructor (ASan reports a leak otherwise).
    XDrawingContext* heap = new RecordingDrawingContext();
    delete heap;
    // Pins enum values, among them 16 and 32 for the isolated and knockout blend flags.
    EXPECT_EQ(XBlendIsolated, 16);
    EXPECT_EQ(XBlendKnockout, 32);
    EXPECT_EQ(XBlendLuminosity, 15);
    EXPECT_EQ(XBrushRadialGradient, 4);
    EXPECT_EQ(XTileFlipXY, 4);
}

TEST(RecordingContext, CallSequencesGetTheirVerdicts)
{
    using Sequence = std::function<void(RecordingDrawingContext&, Fixture&)>;
    // violation holds the one exact message the row expects; see the existing field comment for
    // what null means.
    const struct {
        const char* name;
        bool raster;
        Sequence calls;
        const char* violation; // null: the protocol holds
    } rows[] = {
        {"page clip around a Path with clip, mask and brush", false,
            [](RecordingDrawingContext& d, Fixture& f) {
                // A page clip encloses everything. Inside the mask definition a clip and an image
                // nest, then EndMask starts masked content, which EndOpacityMask closes before the
                // PopClip for call #3 and RestoreState.
                d.ClipPath(&f.page, nullptr, 0, &f.identity);
                d.SaveState();
                d.ClipPath(&f.geometry, nullptr, 1, &f.identity);
                d.BeginMask(&f.area, 0, nullptr, nullptr, XBrushImage);
                d.ClipPath(&f.geometry, nullptr, 0, &f.identity);
                d.SetTransform(&f.brush);
                d.FillImage(kImageA, &f.identity, 0, 1);
                d.PopClip();
                d.EndMask();
                d.ClipPath(&f.geometry, nullptr, 0, &f.identity);
                d.SetTransform(&f.brush);
                d.FillShade(kShade, &f.identity, 0, 0.5);
                d.PopClip();
                d.EndOpacityMask();
                d.PopClip();
                d.RestoreState();
                d.PopClip();
            },
            nullptr},
        {"tiled brush", false,
            [](RecordingDrawingContext& d, Fixture& f) {
                d.SaveState();
                d.ClipPath(&f.geometry, nullptr, 0, &f.identity);
                // A tile scope opened by BeginTile and closed by EndTile, nested in a clip inside
                // a saved state.
                d.BeginTile(&f.area, &f.view, &f.identity, &f.brush, XTileFlipX, 10, 10, 0, 0);
                d.SetTransform(&f.brush);
                d.FillImage(kImageB, &f.identity, 0, 1);
                d.EndTile();
                d.PopClip();
                d.RestoreState();
            },
            nullptr},
        {"group", false,
            [](RecordingDrawingContext& d, Fixture& f) {
                d.BeginGroup(&f.area, 1, 0, XBlendMultiply, 0.5);
                d.FillPath(&f.geometry, 0, &f.identity, kSpace, f.black, 1);
                d.EndGroup();
            },
            nullptr},
        {"PopClip with nothing open", false, [](RecordingDrawingContext& d, Fixture&) { d.PopClip(); },
            "call #1 PopClip: nothing is open"},
        {"RestoreState over an open clip", false,
            [](RecordingDrawingContext& d, Fixture& f) {
                d.SaveState();
                d.ClipPath(&f.geometry, nullptr, 0, &f.identity);
                // RestoreState may close only a state, so a clip still open inside it is reported
                // by naming the clip's opening call, #2.
                d.RestoreState();
            },
            "call #3 RestoreState: the innermost open scope is the clip opened by call #2 ClipPath"},
        {"EndMask without BeginMask", false, [](RecordingDrawingContext& d, Fixture&) { d.EndMask(); },
            "call #1 EndMask: nothing is open"},
        {"EndOpacityMask before EndMask", false,
            [](RecordingDrawingContext& d, Fixture& f) {
                d.BeginMask(&f.area, 0, nullptr, nullptr, XBrushLinearGradient);
                // Call #2 tries to end masked content while the mask definition is still open. The
                // following EndMask and EndOpacityMask then pair correctly and add no second
                // report.
                d.EndOpacityMask();
                d.EndMask();
                d.EndOpacityMask();
            },
            "call #2 EndOpacityMask: the innermost open scope is the mask definition opened by call #1 BeginMask"},
        {"unmatched EndTile", false,
            [](RecordingDrawingContext& d, Fixture&) {
                d.SaveState();
                // A tile that was never opened is reported against whatever scope is innermost,
                // here the state from call #1.
                d.EndTile();
                d.RestoreState();
            },
            "call #2 EndTile: the innermost open scope is the state opened by call #1 SaveState"},
        {"scope still open at Finish", false,
            [](RecordingDrawingContext& d, Fixture& f) {
                d.SaveState();
                d.BeginTile(&f.area, &f.view, &f.identity, &f.brush, XTileTile, 10, 10, 0, 0);
                // The tile pair balances and leaves the outer state open, which only Finish
                // detects. Its message carries no call number of its own.
                d.EndTile();
            },
            "Finish: state opened by call #1 SaveState is still open"},
        {"NaN in a matrix", false,
            [](RecordingDrawingContext& d, Fixture& f) {
                XMatrix m = f.identity;
                // Only field e is made NaN, and the message names the parameter, m, not the field.
                m.e = kNaN;
                d.SetTransform(&m);
            },
            "call #1 SetTransform: non-finite number nan in m"},
        {"masked content closed by PopClip", false,
            [](RecordingDrawingContext& d, Fixture& f) {
                d.BeginMask(&f.area, 0, nullptr, nullptr, XBrushImage);
                d.FillImage(kImageA, &f.identity, 0, 1);
                d.EndMask();
                d.FillPath(&f.geometry, 0, &f.identity, kSpace, f.black, 1);
                // Outside raster mode only EndOpacityMask closes masked content, so PopClip at
                // call #5 is the violation and the EndOpacityMask after it brings no further
                // report.
                d.PopClip();
                d.EndOpacityMask();
            },
            "call #5 PopClip: the innermost open scope is the masked content opened by call #3 EndMask"},
        {"masked content closed by PopClip in raster mode", true,
            [](RecordingDrawingContext& d, Fixture& f) {
                d.BeginMask(&f.area, 0, nullptr, nullptr, XBrushImage);
                d.FillImage(kImageA, &f.identity, 0, 1);
                d.EndMask();
                d.FillPath(&f.geometry, 0, &f.identity, kSpace, f.black, 1);
                // In raster mode a PopClip closes masked content, so this sequence holds without
                // any EndOpacityMask.
                d.PopClip();
            },
            nullptr},
        {"raster mode still wants masks ended", true,
            [](RecordingDrawingContext& d, Fixture& f) {
                d.BeginMask(&f.area, 0, nullptr, nullptr, XBrushImage);
                // Raster mode relaxes only the closing of masked content: a PopClip inside the
                // mask definition is still reported.
                d.PopClip();
                d.EndMask();
                d.PopClip();
            },
            "call #2 PopClip: the innermost open scope is the mask definition opened by call #1 BeginMask"},
        {"NaN in a path", false,
            [](RecordingDrawingContext& d, Fixture& f) {
                XPath path;
                path.MoveTo(0, 0);
                path.LineTo(kNaN, 1);
                // A NaN coordinate inside a path is reported under the parameter name path.
                d.FillPath(&path, 0, &f.identity, kSpace, f.black, 1);
            },
            "call #1 FillPath: non-finite number nan in path"},
        {"infinite alpha", false,
            [](RecordingDrawingContext& d, Fixture& f) {
                d.FillShade(kShade, &f.identity, 0, std::numeric_limits<double>::infinity());
            },
            "call #1 FillShade: non-finite number inf in alpha"},
        {"null matrix", false,
            [](RecordingDrawingContext& d, Fixture& f) {
                // The null matrix is reported by parameter name, and the PopClip after it adds no
                // second report.
                d.ClipPath(&f.geometry, nullptr, 0, nullptr);
                d.PopClip();
            },
            "call #1 ClipPath: null m"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Fixture and device are fresh for each row, so a verdict depends on that row's calls
        // alone. rasterMode is set before the first call.
        Fixture fixture;
        RecordingDrawingContext device;
        device.rasterMode = row.raster;
        row.calls(device, fixture);
        // Finish runs the end-of-sequence checks and returns false if any violation was found,
        // whether during the calls or at the end.
        const bool ok = device.Finish();
        if (!row.violation) {
            // ViolationText is printed only when the expectation fails, to show what was reported.
            EXPECT_TRUE(ok) << device.ViolationText();
            continue;
        }
        EXPECT_FALSE(ok);
        ASSERT_EQ(device.Violations().size(), 1u) << device.ViolationText(); // one slip, one report
        EXPECT_EQ(device.Violations()[0], row.violation);
    }
}

TEST(RecordingContext, RecordsCopiesAndGoldenLines)
{
    Fixture f;
    RecordingDrawingContext device;
    XPath path;
    path.MoveTo(0, 0.5);
    // The golden line prints -0.00001 as 0 and 1.23456 as 1.2346, so numbers keep at most four
    // decimals and a rounded negative zero loses its sign.
    path.CurveTo(1, 2, 3, 4, -0.00001, 1.23456);
    path.ClosePath();
    XStrokeState stroke;
    stroke.lineWidth = 2;
    const double dashes[] = {1, 2};
    // Dashes 1 and 2, which must survive in the recorded stroke as dashCount 2 and dashes[1] == 2.
    stroke.SetDashes(dashes, 2);
    const XMatrix m{1, 0, 0, -1, 0, 1056};
    const double rgb[] = {1, 0.5, 0.25};

    device.SaveState();
    device.StrokePath(&path, &stroke, &m, kSpace, rgb, 0.75);
    device.ClipPath(&f.geometry, &f.area, 1, &f.identity);
    device.PopClip();
    const char name[] = {'a', 'b', '"', 'c', 'X', 'Y'}; // not NUL-terminated; only 4 bytes belong to the name
    const XPoint at(1.5, 2);
    // The length, 4, bounds the name, so 'X' and 'Y' are not part of it. The quote is written as
    // \x22 in the text line, and the call must return 1.
    EXPECT_EQ(device.AddNamedDestination(name, 4, 3, &at), 1);
    // Images are numbered by first appearance, so A, B, A print as image#1, image#2, image#1.
    device.FillImage(kImageA, &f.identity, 0, 1);
    device.FillImage(kImageB, &f.identity, 0, 1);
    device.FillImage(kImageA, &f.identity, 0, 1);
    device.RestoreState();
    EXPECT_PROTOCOL_OK(device);

    // The recorder kept copies: changing the caller's objects afterwards changes nothing recorded.
    path.LineTo(99, 99);
    stroke.lineWidth = 7;
    // Calls is indexed from 0 while violation texts count from 1: index 1 is the StrokePath and
    // index 4 the AddNamedDestination.
    const RecordedCall& call = device.Calls()[1];
    EXPECT_EQ(call.path->length, 11);
    EXPECT_EQ(call.stroke->lineWidth, 2);
    ASSERT_EQ(call.stroke->dashCount, 2);
    EXPECT_EQ(call.stroke->dashes[1], 2);
    EXPECT_EQ(call.matrices.at(0), m);
    EXPECT_EQ(call.numbers.at(0), 0.75);
    EXPECT_TRUE(call.hasColour);
    EXPECT_EQ(device.Calls()[4].name, "ab\"c");
    EXPECT_EQ(device.Calls()[4].point->x, 1.5);

    // join=3, limit=10 and caps=0,0,0 are what an XStrokeState prints when only its width and
    // dashes were set. With no colourComponents hook, the colour prints only as colour=given.
    EXPECT_EQ(device.Text(),
        "SaveState\n"
        "StrokePath path=[M0,0.5 C1,2 3,4 0,1.2346 Z] stroke={width=2 join=3 limit=10 caps=0,0,0 dashes=[1,2] "
        "phase=0} m=[1,0,0,-1,0,1056] cs=cs#1 colour=given alpha=0.75\n"
        "ClipPath path=[M10,10 L90,10 L90,40 Z] rect={0,0,100,50} evenOdd=1 m=[1,0,0,1,0,0]\n"
        "PopClip\n"
        "AddNamedDestination name=\"ab\\x22c\" page=3 at=(1.5,2)\n"
        "FillImage image=image#1 m=[1,0,0,1,0,0] stroke=0 alpha=1\n"
        "FillImage image=image#2 m=[1,0,0,1,0,0] stroke=0 alpha=1\n"
        "FillImage image=image#1 m=[1,0,0,1,0,0] stroke=0 alpha=1\n"
        "RestoreState\n");

    // Hooks describe what the recorder cannot see into, and colour components are copied and checked.
    RecordingDrawingContext described;
    // The hook gives the component count for a colour space, here 3 for any space. With it the
    // first FillPath's colour prints as [1,0.5,0.25] and is kept in Calls, and the NaN in the
    // third call's colour is found.
    described.colourComponents = [](XColorSpace*) { return 3; };
    // describeImage replaces the image#N identity in the text with the string it returns.
    described.describeImage = [](XImage* image) { return image == kImageA ? "A 2x2" : "other"; };
    const double badColour[] = {1, kNaN, 0};
    described.FillPath(&f.geometry, 0, &f.identity, kSpace, rgb, 1);
    described.FillImage(kImageA, &f.identity, 0, 1);
    described.FillPath(&f.geometry, 0, &f.identity, kSpace, badColour, 1);
    EXPECT_EQ(described.Lines().at(0),
        "FillPath path=[M10,10 L90,10 L90,40 Z] evenOdd=0 m=[1,0,0,1,0,0] cs=cs#1 colour=[1,0.5,0.25] alpha=1");
    EXPECT_EQ(described.Lines().at(1), "FillImage image=A 2x2 m=[1,0,0,1,0,0] stroke=0 alpha=1");
    EXPECT_EQ(described.Calls()[0].colour, (std::vector<double>{1, 0.5, 0.25}));
    // The NaN colour at call #3 is the one violation; the two calls before it are clean.
    EXPECT_FALSE(described.Finish());
    ASSERT_EQ(described.Violations().size(), 1u);
    EXPECT_EQ(described.Violations()[0], "call #3 FillPath: non-finite number nan in colour");
}

TEST(RecordingContext, SingularMatricesAreReportedWhenAsked)
{
    // For {2, 0, 0, 0, 5, 5} the determinant is 2 x 0 - 0 x 0 = 0. The device reports it only when
    // checkSingularMatrices is set, with all six numbers in the message.
    const XMatrix singular{2, 0, 0, 0, 5, 5};
    RecordingDrawingContext lenient;
    lenient.SetTransform(&singular);
    EXPECT_TRUE(lenient.Finish());
    RecordingDrawingContext strict;
    strict.checkSingularMatrices = true;
    strict.SetTransform(&singular);
    EXPECT_FALSE(strict.Finish());
    ASSERT_EQ(strict.Violations().size(), 1u);
    EXPECT_EQ(strict.Violations()[0], "call #1 SetTransform: singular m [2,0,0,0,5,5]");

    // -0.00001 rounds to 0 with no minus sign, 1e20 is written out in full without an exponent,
    // and 0.00005 rounds up to 0.0001 at the fourth decimal.
    EXPECT_EQ(RecordingDrawingContext::FormatNumber(-0.00001), "0");
    EXPECT_EQ(RecordingDrawingContext::FormatNumber(1e20), "100000000000000000000");
    EXPECT_EQ(RecordingDrawingContext::FormatNumber(-2.25), "-2.25");
    EXPECT_EQ(RecordingDrawingContext::FormatNumber(0.00005), "0.0001");
}
