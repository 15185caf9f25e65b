#include "XpsInterpTestSupport.h"

#include "XPSPathGeometry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using interptest::ParseMarkup;

std::string Abbreviated(const std::string& text, int* fillRule = nullptr)
{
    int rule = 0;
    std::unique_ptr<XPath> path = ParseAbbreviatedGeometry(text.c_str(), &rule);
    if (fillRule)
        *fillRule = rule;
    return RecordingDrawingContext::FormatPath(*path);
}

std::string Geometry(const std::string& markup, int strokeMode, int* fillRule = nullptr)
{
    auto tree = ParseMarkup(markup);
    int rule = 0;
    std::unique_ptr<XPath> path = ParsePathGeometry(nullptr, nullptr, tree->firstChild, strokeMode, &rule);
    if (fillRule)
        *fillRule = rule;
    return RecordingDrawingContext::FormatPath(*path);
}

struct GeometryCase {
    const char* data;
    const char* expected;
    int fillRule;
};

TEST(XpsGeometry, AbbreviatedSyntaxTable)
{
    const GeometryCase cases[] = {
        {"M 0 0 L 10 0 10 10 Z", "[M0,0 L10,0 L10,10 Z]", 0}, // the second pair repeats L
        {"M 0 0 10 10", "[M10,10]", 0}, // a repeated M replaces the move
        {"M0,0C1,1 2,2 3,3S5,5 6,6", "[M0,0 C1,1 2,2 3,3 C4,4 5,5 6,6]", 0}, // S reflects (2,2) about (3,3)
        {"M 0 0 S 1 1 2 2", "[M0,0 C0,0 1,1 2,2]", 0}, // no cubic before: the current point
        {"M0,0 L1,1 S 2 2 3 3", "[M0,0 L1,1 C1,1 2,2 3,3]", 0}, // the reflection resets after L
        {"F1 M0,0 L1,0 1,1Z", "[M0,0 L1,0 L1,1 Z]", 1},
        {"M 0 0 L 5 Z", "[M0,0 L5,0]", 0}, // Z is taken as L's second argument
        {"M 1-2 3", "[M1,3]", 0}, // '1-2' is one token worth 1
        {"M0,0 Q3,3 6,0", "[M0,0 C2,2 4,2 6,0]", 0}, // quadratic as a cubic
        {"M1,1 q3,3 6,0", "[M1,1 C3,3 5,3 7,1]", 0}, {"m1,1 l2,0 h1 v1 z", "[M1,1 L3,1 L4,1 L4,2 Z]", 0},
        {"M0,0 H5 V6", "[M0,0 L5,0 L5,6]", 0}, {"M0,0 c1,1 2,2 3,3 s1,1 2,2", "[M0,0 C1,1 2,2 3,3 C4,4 4,4 5,5]", 0},
        {"M0,0 L1,0 f 7 8 L2,2", "[M0,0 L1,0 L2,2]", 0}, // a letter without meaning skips its numbers
        {"M 1e1 .5E1", "[M10,5]", 0}, {"M0,0 l1e308,0 l1e308,0", "[]", 0}, // overflow to infinity: no geometry at all
        {"M 0x10 5", "[M10,5]", 0}, // "0x10" is "0", the letter x (0), then "10" "5" repeat M
    };
    for (const GeometryCase& c : cases) {
        int rule = -1;
        EXPECT_EQ(Abbreviated(c.data, &rule), c.expected) << c.data;
        EXPECT_EQ(rule, c.fillRule) << c.data;
    }
}

TEST(XpsGeometry, ArcsEndExactlyOnTheirPoint)
{
    int rule = 0;
    std::unique_ptr<XPath> path = ParseAbbreviatedGeometry("M0,0 A 5,5 0 0 1 10,0", &rule);
    ASSERT_GT(path->length, 6);
    EXPECT_EQ(path->KindAt(0), XPathMoveTo);
    EXPECT_EQ(path->GetCurrentPoint(), XPoint(10, 0));
    // relative form: the same arc from (1,1)
    path = ParseAbbreviatedGeometry("M1,1 a 5,5 0 0 1 10,0", &rule);
    EXPECT_EQ(path->GetCurrentPoint(), XPoint(11, 1));
}

// Inputs that once made the token walk loop for ever or read short commands: every one ends, keeping what
// was built before it.
TEST(XpsGeometry, TerminationTable)
{
    const GeometryCase cases[] = {
        {"M 0 0 L 5", "[M0,0]", 0}, // L short of arguments with only numbers left
        {"M0 0 Z 5 5", "[M0,0 Z]", 0}, // numbers after Z are skipped
        {"5 5", "[]", 0}, // numbers before any command are skipped
        {"M 0 0 C 1", "[M0,0]", 0},
        {"A 1 1 0 1 1", "[]", 0},
        {"M 0 0 A 1 1 0 1 1", "[M0,0]", 0},
        {"M 0 0 L 1 1 2", "[M0,0 L1,1]", 0},
        {"", "[]", 0},
        {"  ,,, ", "[]", 0},
        {"Z Z z", "[]", 0},
    };
    for (const GeometryCase& c : cases)
        EXPECT_EQ(Abbreviated(c.data), c.expected) << c.data;
}

TEST(XpsGeometry, PolyBezierAndPolyLineTermination)
{
    const char* figure = R"(<PathGeometry><PathFigure StartPoint="0,0"><%s Points="%s"/></PathFigure></PathGeometry>)";
    const auto make = [&](const char* segment, const char* points) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, figure, segment, points);
        return std::string(buffer);
    };
    // a character that is neither number nor separator ends a Bezier segment
    EXPECT_EQ(Geometry(make("PolyBezierSegment", "1,1 x 2,2 3,3"), 0), "[M0,0]");
    EXPECT_EQ(Geometry(make("PolyQuadraticBezierSegment", "1,1 x 2,2"), 0), "[M0,0]");
    // four points: one curve, the incomplete group is dropped
    EXPECT_EQ(Geometry(make("PolyBezierSegment", "1,1 2,2 3,3 4,4"), 0), "[M0,0 C1,1 2,2 3,3]");
    EXPECT_EQ(Geometry(make("PolyQuadraticBezierSegment", "3,3 6,0"), 0), "[M0,0 C2,2 4,2 6,0]");
    // a PolyLine item the format cannot read keeps the previous values (a line to the current point adds nothing)
    EXPECT_EQ(Geometry(make("PolyLineSegment", "1,1 x 2,2 3,3"), 0), "[M0,0 L1,1 L2,2 L3,3]");
    EXPECT_EQ(Geometry(make("PolyLineSegment", "1,1 5 ,7"), 0), "[M0,0 L1,1 L5,1]");
}

TEST(XpsGeometry, FiguresFillAndStrokeModes)
{
    const std::string geometry = R"(<PathGeometry>
        <PathFigure StartPoint="0,0" IsFilled="false"><PolyLineSegment Points="5,5"/></PathFigure>
        <PathFigure StartPoint="0,0" IsClosed="true">
          <PolyLineSegment Points="10,0"/>
          <PolyLineSegment Points="10,10" IsStroked="false"/>
          <PolyLineSegment Points="0,10"/>
        </PathFigure></PathGeometry>)";
    // fill: the unfilled figure is absent, the closed one closes
    EXPECT_EQ(Geometry(geometry, 0), "[M0,0 L10,0 L10,10 L0,10 Z]");
    // stroke: the unfilled figure is there; the gap is a move and the figure ends with a line to its start
    EXPECT_EQ(Geometry(geometry, 1), "[M0,0 L5,5 M0,0 L10,0 M10,10 L0,10 L0,0]");
}

TEST(XpsGeometry, PathGeometryAttributes)
{
    int rule = -1;
    EXPECT_EQ(Geometry(R"(<PathGeometry Figures="M0,0 L1,0" FillRule="NonZero" Transform="2,0,0,2,1,1"/>)", 0, &rule),
        "[M1,1 L3,1]");
    EXPECT_EQ(rule, 1);
    // F in the figures overrides the attribute
    EXPECT_EQ(Geometry(R"(<PathGeometry Figures="F0 M0,0 L1,0" FillRule="NonZero"/>)", 0, &rule), "[M0,0 L1,0]");
    EXPECT_EQ(rule, 0);
    // the property element's MatrixTransform replaces the attribute's matrix
    EXPECT_EQ(Geometry(R"(<PathGeometry Figures="M1,1" Transform="2,0,0,2,0,0"><PathGeometry.Transform>
                            <MatrixTransform Matrix="1,0,0,1,5,5"/></PathGeometry.Transform></PathGeometry>)",
                  0),
        "[M6,6]");
    // arc segment needs all five attributes
    EXPECT_EQ(Geometry(R"(<PathGeometry><PathFigure StartPoint="0,0"><ArcSegment Point="10,0" Size="5,5"
                            RotationAngle="0" IsLargeArc="false"/></PathFigure></PathGeometry>)",
                  0),
        "[M0,0]");
    EXPECT_EQ(Geometry(R"(<PathGeometry><PathFigure StartPoint="0,0"><ArcSegment Point="10,0" Size="5,5"
                            RotationAngle="0" IsLargeArc="false" SweepDirection="Clockwise" IsStroked="false"/>
                            </PathFigure></PathGeometry>)",
                  1),
        "[M10,0]");
}

// A 10 MB Data text of relative commands is read in one linear pass.
TEST(XpsGeometry, LongRelativeDataStaysLinear)
{
    std::string data = "M0,0";
    const int count = 2'000'000;
    data.reserve(static_cast<size_t>(count) * 5 + 8);
    for (int i = 0; i < count; ++i)
        data += " l1 1";
    int rule = 0;
    std::unique_ptr<XPath> path = ParseAbbreviatedGeometry(data.c_str(), &rule);
    EXPECT_EQ(path->length, 3 + 3 * count);
    EXPECT_EQ(path->GetCurrentPoint(), XPoint(count, count));
}

// Arcs expand to a line per degree: a geometry stops growing at its cell limit instead of taking gigabytes.
TEST(XpsGeometry, ArcExpansionIsBounded)
{
    std::string data = "M0,0";
    for (int i = 0; i < 60'000; ++i)
        data += i % 2 ? " a1 1 0 1 1 -2 0" : " a1 1 0 1 1 2 0";
    int rule = 0;
    std::unique_ptr<XPath> path = ParseAbbreviatedGeometry(data.c_str(), &rule);
    EXPECT_GE(path->length, XLimits::kMaxGeometryCells);
    EXPECT_LT(path->length, XLimits::kMaxGeometryCells + 2000);
}

} // namespace
