/*
 * Tests the XPS attribute parsers for colours, matrices, rectangles, number lists and stroke
 * state, dashes included. Colours go through ParseColor into an XPSParsedColorSpace and an
 * XPSColor. ContextColor cases read ICC profiles from parts supplied to an interptest::ElementRun,
 * and those profiles are built with lcms2. Table-driven cases pin down the behaviour on short,
 * malformed, overflowing and out-of-range text. Another case checks that numbers parse the same
 * under a locale that writes decimals with a comma.
 */
#include "XpsInterpTestSupport.h"

#include "IccProfiles.h"
#include "XError.h"
#include "XPSColor.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

namespace {

using interptest::ParseMarkup;

// Expected alpha and first three components for one colour text.
struct ColourCase {
    const char* text;
    double alpha;
    double c0, c1, c2;
};

TEST(XpsAttribute, ColourTable)
{
    // Eight hex digits put alpha first; four sc# values put alpha first as well. A short "#"
    // colour fills from the left, so "#12345" reads as 12, 34 and 50.
    const ColourCase cases[] = {
        {"#FF0000", 1, 1, 0, 0}, {"#80FF0000", 128 / 255.0, 1, 0, 0}, {"#00FF00", 1, 0, 1, 0},
        {"sc#0.5,0.25,1", 1, 0.5, 0.25, 1}, {"sc#0.5,1,0,0", 0.5, 1, 0, 0},
        {"sc#1.5,-0.25,2", 1, 1.5, -0.25, 2}, // scRGB kept as written
        {"sc#1,2", 1, 0, 0, 0}, // two values: opaque black
        {"Red", 1, 0, 0, 0}, {"", 1, 0, 0, 0},
        // short "#" colours are not read past their end: missing digits count 0
        {"#", 1, 0, 0, 0}, {"#F", 1, 0xF0 / 255.0, 0, 0}, {"#12345", 1, 0x12 / 255.0, 0x34 / 255.0, 0x50 / 255.0},
        {"#GG0000", 1, 0, 0, 0}, // characters that are no digits count 0
    };
    for (const ColourCase& c : cases) {
        XPSParsedColorSpace space;
        XPSColor colour;
        // A null state and a base of "/" are enough here, because none of these texts refers to a
        // profile part.
        ParseColor(nullptr, "/", c.text, space.out(), &colour);
        EXPECT_EQ(space.get(), GetDeviceRGB()) << c.text;
        EXPECT_DOUBLE_EQ(colour.alpha, c.alpha) << c.text;
        EXPECT_DOUBLE_EQ(colour.components[0], c.c0) << c.text;
        EXPECT_DOUBLE_EQ(colour.components[1], c.c1) << c.text;
        EXPECT_DOUBLE_EQ(colour.components[2], c.c2) << c.text;
    }
}

std::string SavedProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    // The first call with a null buffer only reports the size; the second fills the buffer. The
    // profile is then closed, so the caller hands over ownership.
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    std::string bytes(size, '\0');
    EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
    cmsCloseProfile(profile);
    return bytes;
}

// A device link over ten channels: a profile with more channels than a colour record holds.
std::string TenChannelProfile()
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    std::vector<cmsToneCurve*> curves(10, curve);
    cmsHPROFILE profile = cmsCreateLinearizationDeviceLink(cmsSig10colorData, curves.data());
    // The one curve serves all ten channels and is freed once, after the device link is built.
    cmsFreeToneCurve(curve);
    return SavedProfile(profile);
}

std::string AsString(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(XpsAttribute, ContextColours)
{
    // Three parts are provided: a CMYK profile, a ten-channel profile and bytes that are not a
    // profile.
    interptest::ElementRun run({{"/Resources/cmyk.icc", AsString(SyntheticCmykProfile())},
        {"/Resources/ten.icc", TenChannelProfile()}, {"/Resources/junk.icc", "not a profile at all"}});
    XPSRenderState* state = &run.state;
    {
        // the blank after the first comma is skipped; the profile resolves against the base
        XPSParsedColorSpace space;
        XPSColor colour;
        ParseColor(state, "/Resources/", "ContextColor cmyk.icc 1, 0.2,0.4,0,0.5", space.out(), &colour);
        ASSERT_NE(space.get(), nullptr);
        EXPECT_EQ(space.get()->m_Kind, XColorSpaceKindICCBased);
        EXPECT_EQ(space.get()->m_Components, 4);
        EXPECT_DOUBLE_EQ(colour.alpha, 1);
        EXPECT_DOUBLE_EQ(colour.components[0], 0.2);
        EXPECT_DOUBLE_EQ(colour.components[1], 0.4);
        EXPECT_DOUBLE_EQ(colour.components[3], 0.5);
    }
    {
        // twelve numbers: alpha and eight components are read, the rest is ignored
        XPSParsedColorSpace space;
        XPSColor colour;
        ParseColor(state, "/", "ContextColor /Resources/cmyk.icc 0.5,1,2,3,4,5,6,7,8,9,10,11", space.out(), &colour);
        EXPECT_DOUBLE_EQ(colour.alpha, 0.5);
        EXPECT_DOUBLE_EQ(colour.components[7], 8);
    }
    {
        // a ten-channel profile does not fit: opaque black in DeviceRGB
        XPSParsedColorSpace space;
        XPSColor colour;
        ParseColor(state, "/", "ContextColor /Resources/ten.icc 0.5,1,1,1,1,1,1,1,1,1,1", space.out(), &colour);
        EXPECT_EQ(space.get(), GetDeviceRGB());
        EXPECT_DOUBLE_EQ(colour.alpha, 1);
        EXPECT_DOUBLE_EQ(colour.components[0], 0);
    }
    {
        // a profile lcms2 refuses: the colour space's own fallback (three components)
        XPSParsedColorSpace space;
        XPSColor colour;
        ParseColor(state, "/", "ContextColor /Resources/junk.icc 1,0.5,0.5,0.5", space.out(), &colour);
        ASSERT_NE(space.get(), nullptr);
        EXPECT_EQ(space.get()->m_Kind, XColorSpaceKindICCBased);
        EXPECT_EQ(space.get()->m_Components, 3);
    }
    {
        // without the second blank: opaque black, no part read
        XPSParsedColorSpace space;
        XPSColor colour;
        ParseColor(state, "/", "ContextColor /Resources/missing.icc", space.out(), &colour);
        EXPECT_EQ(space.get(), GetDeviceRGB());
    }
    // a missing profile part throws the part reader's code
    XPSParsedColorSpace space;
    XPSColor colour;
    try {
        // With values present, the missing profile part is read and its archive code -95 comes
        // through unchanged.
        ParseColor(state, "/", "ContextColor /Resources/missing.icc 1,0,0,0", space.out(), &colour);
        FAIL() << "a missing profile part must throw";
    } catch (const XError& e) {
        EXPECT_EQ(e.code, -95);
    }
}

TEST(XpsAttribute, SetCurrentColorMultipliesTheOpacityStack)
{
    interptest::ElementRun run;
    // An opacity of 0.5 sits at depth 1, so the colour's own alpha must be scaled by it.
    run.state.opacityStack[1] = 0.5;
    run.state.opacityDepth = 1;
    XPSParsedColorSpace space;
    XPSColor colour;
    ParseColor(&run.state, "/", "#80FF8000", space.out(), &colour);
    SetCurrentColor(&run.state, space.get(), &colour);
    EXPECT_EQ(run.state.currentColorSpace, GetDeviceRGB());
    // 0x80 gives an alpha of 128/255, and times 0.5 that is about 0.251.
    EXPECT_DOUBLE_EQ(run.state.currentAlpha, 0.5 * 128 / 255.0);
    EXPECT_DOUBLE_EQ(run.state.currentColor[1], 128 / 255.0);
}

struct MatrixCase {
    const char* text;
    XMatrix expected;
};

TEST(XpsAttribute, MatrixAndRectTables)
{
    // An empty text leaves m11 at 0 but keeps the rest of the identity, as the table shows.
    const MatrixCase matrices[] = {
        {"2,0,0,2", {2, 0, 0, 2, 0, 0}}, {"1,2,3,4,5,6", {1, 2, 3, 4, 5, 6}},
        {"1 2 3 4 5 6", {1, 0, 0, 1, 0, 0}}, // blanks do not separate: only m11
        {"3 2 3 4 5 6", {3, 0, 0, 1, 0, 0}}, {" 1.5 , 0 ,0,1", {1.5, 0, 0, 1, 0, 0}}, {"", {0, 0, 0, 1, 0, 0}},
        {"x,y", {0, 0, 0, 1, 0, 0}}, {"1,0,0,1,1e400,2", {1, 0, 0, 1, 0, 2}}, // out of range reads as 0
    };
    for (const MatrixCase& c : matrices) {
        XMatrix m;
        ParseMatrix(c.text, &m);
        EXPECT_EQ(m, c.expected) << c.text;
    }
    XMatrix m;
    // A null text gives the identity.
    ParseMatrix(nullptr, &m);
    EXPECT_EQ(m, XMatrix::Identity());

    auto tree = ParseMarkup(R"(<MatrixTransform Matrix="1,0,0,1,3,4"/>)");
    ParseMatrixTransform(tree->firstChild, &m);
    EXPECT_EQ(m, (XMatrix{1, 0, 0, 1, 3, 4}));
    // Only a MatrixTransform element sets the matrix; any other element leaves the identity.
    tree = ParseMarkup(R"(<RotateTransform Matrix="1,0,0,1,3,4"/>)");
    ParseMatrixTransform(tree->firstChild, &m);
    EXPECT_EQ(m, XMatrix::Identity());

    // A rect reads as x, y, width and height into corner form: "1,2,3,4" becomes corners 1,2 and
    // 4,6, and "5,5" yields corners one unit apart.
    const std::pair<const char*, XRect> rects[] = {
        {"0,0,10,20", {0, 0, 10, 20}}, {"5,5", {5, 5, 6, 6}}, {"1,2,3,4", {1, 2, 4, 6}},
        {"1e308,0,1e308,1", {0, 0, 0, 0}}, // overflowing sum: empty
    };
    for (const auto& [text, expected] : rects) {
        XRect r;
        ParseRect(text, &r);
        EXPECT_EQ(r, expected) << text;
    }
}

TEST(XpsAttribute, NumbersAndPoints)
{
    // Commas and any whitespace both separate numbers.
    for (const char* text : {"1,2", "1 2", " 1 , 2", "1\t\n2"}) {
        double v[2] = {-1, -1};
        ASSERT_NE(ParseNumbers(text, 2, v), nullptr);
        EXPECT_EQ(v[0], 1) << text;
        EXPECT_EQ(v[1], 2) << text;
    }
    double v[2] = {7, 7};
    // Empty and null text return null and leave the output untouched.
    EXPECT_EQ(ParseNumbers("", 2, v), nullptr);
    EXPECT_EQ(ParseNumbers(nullptr, 2, v), nullptr);
    EXPECT_EQ(v[0], 7);
    // the end of the text leaves later values alone
    const char* end = ParseNumbers("3", 2, v);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 7);
    EXPECT_EQ(*end, '\0');
    double x = 0, y = 0;
    ParsePoint("4.5,-1e1", &x, &y);
    EXPECT_EQ(x, 4.5);
    EXPECT_EQ(y, -10);
    // Every comma counts, adjacent ones included.
    EXPECT_EQ(CountCommas("1,2,,3"), 3);
    EXPECT_EQ(CountCommas(""), 0);
    // the reader's prefix rules: hexadecimal, inf and nan read as their decimal prefix or 0
    EXPECT_EQ(XPSAttributeDouble("0x1p3"), 0);
    EXPECT_EQ(XPSAttributeDouble("inf"), 0);
    EXPECT_EQ(XPSAttributeDouble("nan"), 0);
    EXPECT_EQ(XPSAttributeDouble("1-2"), 1);
    EXPECT_EQ(XPSAttributeDouble("  .5e1x"), 5);
    // XPSReadInt stops at the dot, so 12.9 gives 12.
    EXPECT_EQ(XPSReadInt("12.9"), 12);
}

// Markup numbers never depend on the process locale (a GUI toolkit sets LC_ALL from the environment).
TEST(XpsAttribute, NumbersIgnoreTheLocale)
{
    // The locale is saved and then restored before the checks, so a failing check does not leave
    // the process in de_DE.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 missing: run scripts/setup";
    double v[2] = {0, 0};
    ParseNumbers("1.5,2.25", 2, v);
    XMatrix m;
    ParseMatrix("0.5,0,0,0.5,1.25,0", &m);
    int rule = 0;
    XPSColor colour;
    XPSParsedColorSpace space;
    // The sc# values use dots, which a comma-decimal locale would cut short if the parser followed
    // it.
    ParseColor(nullptr, "/", "sc#0.5,0.25,1", space.out(), &colour);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(v[0], 1.5);
    EXPECT_EQ(v[1], 2.25);
    EXPECT_EQ(m, (XMatrix{0.5, 0, 0, 0.5, 1.25, 0}));
    EXPECT_EQ(colour.components[1], 0.25);
    (void)rule;
}

XStrokeState Stroke(const std::string& attributes, int* zero = nullptr)
{
    auto tree = ParseMarkup("<Path " + attributes + "/>");
    XStrokeState stroke;
    // Starting at -1 shows whether ParseStrokeState always writes the zero-thickness flag.
    int zeroThickness = -1;
    ParseStrokeState(tree->firstChild, &stroke, &zeroThickness);
    if (zero)
        *zero = zeroThickness;
    return stroke;
}

std::vector<double> Dashes(const XStrokeState& s)
{
    // Copies the dashCount used entries out of the fixed dash array.
    return std::vector<double>(s.dashes, s.dashes + s.dashCount);
}

TEST(XpsAttribute, StrokeStateDefaultsAndCaps)
{
    int zero = -1;
    XStrokeState s = Stroke("", &zero);
    // A zero-thickness flag of 0 means the default thickness of 1 is in force.
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(s.lineWidth, 1);
    EXPECT_EQ(s.miterLimit, 10);
    EXPECT_EQ(s.lineJoin, XLineJoinXPSMiter); // a missing join is the XPS miter, not 0
    EXPECT_EQ(s.startCap, XLineCapFlat);
    EXPECT_EQ(s.dashCount, 0);

    s = Stroke(R"(StrokeStartLineCap="Round" StrokeEndLineCap="Square" StrokeDashCap="Triangle"
                  StrokeLineJoin="Bevel" StrokeMiterLimit="4" StrokeThickness="3")");
    EXPECT_EQ(s.startCap, XLineCapRound);
    EXPECT_EQ(s.endCap, XLineCapSquare);
    EXPECT_EQ(s.dashCap, XLineCapTriangle);
    EXPECT_EQ(s.lineJoin, XLineJoinBevel);
    EXPECT_EQ(s.miterLimit, 4);
    EXPECT_EQ(s.lineWidth, 3);

    // Cap names match case exactly, so "round" gives a flat cap, and an unknown join falls back to
    // the XPS miter.
    EXPECT_EQ(ParseLineCap("round"), XLineCapFlat);
    EXPECT_EQ(ParseLineJoin("Round"), XLineJoinRound);
    EXPECT_EQ(ParseLineJoin("Miter"), XLineJoinXPSMiter);
    EXPECT_EQ(ParseLineJoin("odd"), XLineJoinXPSMiter);

    s = Stroke(R"(StrokeThickness="0")", &zero);
    // An explicit thickness of 0 sets the flag to 1 and the line width to 0.
    EXPECT_EQ(zero, 1);
    EXPECT_EQ(s.lineWidth, 0);
}

struct DashCase {
    const char* attributes;
    std::vector<double> dashes;
    double phase;
};

TEST(XpsAttribute, DashTable)
{
    // Dashes and offset scale by the thickness: "1 2" at 2 becomes {2, 4} with phase 1, and the
    // phase is reduced modulo the period, which is 3 for "1 2", so 10^9 gives 1 and -1 gives 2.
    const DashCase cases[] = {
        {R"(StrokeThickness="2" StrokeDashArray="1 2" StrokeDashOffset="0.5")", {2, 4}, 1},
        {R"(StrokeDashArray="1,2")", {1}, 0}, // commas do not separate
        {R"(StrokeDashArray="1  2")", {1, 2}, 0},
        {R"(StrokeDashArray="0 0")", {}, 0}, // all zero: solid
        {R"(StrokeDashArray="1 -1")", {}, 0}, // negative: solid
        {R"(StrokeThickness="0" StrokeDashArray="1 2")", {}, 0}, // zero width makes every dash 0
        {R"(StrokeDashArray="0 2")", {0, 2}, 0}, // one positive item is enough
        {R"(StrokeDashArray="1 2" StrokeDashOffset="1000000000")", {1, 2}, 1}, // 10^9 mod 3
        {R"(StrokeDashArray="1 2" StrokeDashOffset="-1")", {1, 2}, 2},
        {R"(StrokeDashArray="1" StrokeDashOffset="3")", {1}, 1}, // odd count: the period is twice the sum
        {R"(StrokeDashArray="1e308 1e308" StrokeThickness="10")", {}, 0}, // overflow: solid
        {R"(StrokeDashOffset="5")", {}, 0},
    };
    for (const DashCase& c : cases) {
        XStrokeState s = Stroke(c.attributes);
        EXPECT_EQ(Dashes(s), c.dashes) << c.attributes;
        EXPECT_DOUBLE_EQ(s.dashPhase, c.phase) << c.attributes;
    }
    // an offset of 10^9 gives the same stroke as its reduced phase
    XStrokeState far = Stroke(R"(StrokeThickness="1.5" StrokeDashArray="1 3 2" StrokeDashOffset="1000000000")");
    // The dashes scale to 1.5, 4.5 and 3; the odd count doubles their sum to 18, and 1.5e9 mod 18
    // is 6, which is an offset of 4 once divided by 1.5.
    const double period = 2 * (1.5 + 4.5 + 3);
    XStrokeState near = Stroke(R"(StrokeThickness="1.5" StrokeDashArray="1 3 2" StrokeDashOffset=")" +
        std::to_string(std::fmod(1e9 * 1.5, period) / 1.5) + "\"");
    EXPECT_EQ(Dashes(far), Dashes(near));
    // A tolerance is needed because to_string prints only six decimals.
    EXPECT_NEAR(far.dashPhase, near.dashPhase, 1e-6);
    EXPECT_LT(far.dashPhase, period);
}

} // namespace
