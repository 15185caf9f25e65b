#include "raster/XClippingsContext.h"
#include "raster/XFlatten.h"

#include "CairoRaster.h"
#include "RasterProbe.h"
#include "XPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace {

const XMatrix kIdentity = XMatrix::Identity();

int At(const std::vector<uint8_t>& c, int width, int x, int y)
{
    return c[size_t(y) * size_t(width) + size_t(x)];
}

// Σ coverage / 255 over columns x1 .. x2 - 1 of every row.
double ColumnsArea(const std::vector<uint8_t>& c, int width, int x1, int x2)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        const int x = int(i % size_t(width));
        if (x >= x1 && x < x2)
            sum += c[i];
    }
    return double(sum) / 255;
}

XStrokeState Pen(double width, int32_t join = XLineJoinXPSMiter, double miterLimit = 10, int32_t cap = XLineCapFlat)
{
    XStrokeState s;
    s.lineWidth = width;
    s.lineJoin = join;
    s.miterLimit = miterLimit;
    s.startCap = s.endCap = s.dashCap = cap;
    return s;
}

// Area of the polygon of `k` chords over an arc of `angle` radians of radius r and its centre.
double ChordArea(double r, int k, double angle)
{
    return k * r * r * std::sin(angle / k) / 2;
}

XPath Corner()
{
    XPath path;
    path.MoveTo(20, 60);
    path.LineTo(60, 60);
    path.LineTo(60, 20);
    return path;
}

TEST(Stroke, Joins)
{
    // A right angle at (60, 60), half width 5: the outer corner is at (65, 65).
    const std::vector<uint8_t> sharp = RasterStroke(Corner(), kIdentity, Pen(10, XLineJoinMiter, 10), 80, 80);
    EXPECT_EQ(At(sharp, 80, 64, 64), 255) << DumpCoverage(sharp, 80, 58, 58, 66, 66);
    const std::vector<uint8_t> bevel = RasterStroke(Corner(), kIdentity, Pen(10, XLineJoinMiter, 1), 80, 80);
    EXPECT_EQ(At(bevel, 80, 64, 64), 0) << DumpCoverage(bevel, 80, 58, 58, 66, 66);
    EXPECT_EQ(At(bevel, 80, 64, 61), 0); // beyond the bevel line x + y = 125
    EXPECT_GT(At(bevel, 80, 62, 62), 0);
    EXPECT_LT(At(bevel, 80, 62, 62), 255);
    // XPS miter at limit 1: cut at distance 5 from the corner along the diagonal, x + y = 120 + 5√2.
    const std::vector<uint8_t> cut = RasterStroke(Corner(), kIdentity, Pen(10, XLineJoinXPSMiter, 1), 80, 80);
    EXPECT_EQ(At(cut, 80, 62, 62), 255) << DumpCoverage(cut, 80, 58, 58, 66, 66);
    EXPECT_EQ(At(cut, 80, 64, 64), 0);
    // Samples sit at the corners of their cells: the diagonal reads about half a sample further out.
    EXPECT_NEAR(At(cut, 80, 63, 63), 0.567 * 255, 20);
    // Round: an arc of radius 5 around the corner.
    const std::vector<uint8_t> round = RasterStroke(Corner(), kIdentity, Pen(10, XLineJoinRound), 80, 80);
    EXPECT_GT(At(round, 80, 64, 61), 128) << DumpCoverage(round, 80, 58, 58, 66, 66);
    EXPECT_EQ(At(round, 80, 64, 64), 0);
    const double roundArea = ColumnsArea(round, 80, 0, 80);
    // Two arms (800 less their 25 overlap) and the quarter disc as the 3-chord polygon the flatness 0.3 gives.
    EXPECT_NEAR(roundArea, 775 + ChordArea(5, 3, std::numbers::pi / 2), 0.5);

    // A reversal is beveled whatever the join: nothing beyond the turning point.
    for (int32_t join : {XLineJoinMiter, XLineJoinXPSMiter, XLineJoinBevel}) {
        XPath back;
        back.MoveTo(20, 40);
        back.LineTo(60, 40);
        back.LineTo(30, 40);
        const std::vector<uint8_t> c = RasterStroke(back, kIdentity, Pen(10, join, 10), 80, 80);
        EXPECT_EQ(ColumnsArea(c, 80, 60, 80), 0) << join;
        EXPECT_NEAR(ColumnsArea(c, 80, 20, 60), 400, 1) << join;
    }
}

TEST(Stroke, Caps)
{
    // M 20,20 L 80,20 dashed 20 on, 20 off: dashes [20, 40] and [60, 80]; the start cap lies left of 20, the end
    // cap right of 80, two dash caps in the gap.
    // Flat, round (5 chords at flatness 0.3), square, triangle at half width 5.
    const double areas[] = {0, ChordArea(5, 5, std::numbers::pi), 50, 25};
    const int32_t roles[][3] = {{1, 2, 3}, {2, 3, 0}, {3, 0, 1}, {0, 1, 2}};
    for (const auto& r : roles) {
        XPath path;
        path.MoveTo(20, 20);
        path.LineTo(80, 20);
        XStrokeState pen = Pen(10);
        pen.startCap = r[0];
        pen.endCap = r[1];
        pen.dashCap = r[2];
        const double dashes[] = {20, 20};
        pen.SetDashes(dashes, 2);
        const std::vector<uint8_t> c = RasterStroke(path, kIdentity, pen, 100, 40);
        EXPECT_NEAR(ColumnsArea(c, 100, 0, 20), areas[r[0]], 1.5) << r[0] << r[1] << r[2];
        EXPECT_NEAR(ColumnsArea(c, 100, 80, 100), areas[r[1]], 1.5) << r[0] << r[1] << r[2];
        EXPECT_NEAR(ColumnsArea(c, 100, 40, 60), 2 * areas[r[2]], 2) << r[0] << r[1] << r[2];
        EXPECT_NEAR(ColumnsArea(c, 100, 20, 40), 200, 0.5);
    }
    // Without dashes the start and end caps alone.
    XPath path;
    path.MoveTo(20, 20);
    path.LineTo(80, 20);
    XStrokeState pen = Pen(10);
    pen.startCap = XLineCapSquare;
    pen.endCap = XLineCapTriangle;
    const std::vector<uint8_t> c = RasterStroke(path, kIdentity, pen, 100, 40);
    EXPECT_NEAR(ColumnsArea(c, 100, 0, 20), 50, 0.5);
    EXPECT_NEAR(ColumnsArea(c, 100, 80, 100), 25, 1);
}

TEST(Stroke, DotsClosingAndCollinear)
{
    XPath dot;
    dot.MoveTo(30.3, 30.6);
    dot.LineTo(30.3, 30.6);
    const double disc = std::numbers::pi * 25 * 25;
    EXPECT_NEAR(double(CoverageSum(RasterStroke(dot, kIdentity, Pen(50, 3, 10, XLineCapRound), 60, 60))) / 255, disc,
        disc * 0.02);
    EXPECT_EQ(CoverageSum(RasterStroke(dot, kIdentity, Pen(10, 3, 10, XLineCapFlat), 60, 60)), 0u);

    // An open triangle is filled as if closed.
    XPath open;
    open.MoveTo(10, 10);
    open.LineTo(50, 10);
    open.LineTo(10, 50);
    EXPECT_NEAR(double(CoverageSum(RasterFill(open, kIdentity, 0, 60, 60))) / 255, 800, 8);

    // Collinear segments: no notch at the joint.
    for (int32_t join : {XLineJoinMiter, XLineJoinRound, XLineJoinBevel, XLineJoinXPSMiter}) {
        XPath line;
        line.MoveTo(10, 20);
        line.LineTo(30, 20);
        line.LineTo(50, 20);
        const std::vector<uint8_t> c = RasterStroke(line, kIdentity, Pen(10, join), 60, 40);
        EXPECT_EQ(CoverageSum(c), 40u * 10u * 255u) << join;
        for (int x = 10; x < 50; ++x)
            EXPECT_EQ(At(c, 60, x, 20), 255) << x;
    }
    // A closed square: joins everywhere, no caps, hollow inside.
    XPath square;
    square.MoveTo(10, 10);
    square.LineTo(40, 10);
    square.LineTo(40, 40);
    square.LineTo(10, 40);
    square.ClosePath();
    const std::vector<uint8_t> sq = RasterStroke(square, kIdentity, Pen(4, XLineJoinMiter), 50, 50);
    EXPECT_EQ(At(sq, 50, 8, 8), 255);
    EXPECT_EQ(At(sq, 50, 25, 25), 0);
    EXPECT_EQ(CoverageSum(sq), (34u * 34u - 26u * 26u) * 255u);
}

TEST(Stroke, DashTable)
{
    XPath line;
    line.MoveTo(10, 20);
    line.LineTo(90, 20);
    const std::vector<uint8_t> solid = RasterStroke(line, kIdentity, Pen(6), 100, 40);
    auto dashed = [&](std::vector<double> d, double phase, int32_t cap = XLineCapFlat) {
        XStrokeState pen = Pen(6, XLineJoinXPSMiter, 10, cap);
        pen.SetDashes(d.data(), int32_t(d.size()));
        pen.dashPhase = phase;
        return RasterStroke(line, kIdentity, pen, 100, 40);
    };
    EXPECT_EQ(dashed({0.002, 0.003}, 0), solid); // sum 0.005: solid
    EXPECT_EQ(dashed({5, -1}, 0), solid); // a negative entry: solid
    EXPECT_EQ(dashed({0, 0}, 0), solid); // all zero: solid
    EXPECT_EQ(dashed({5, std::numeric_limits<double>::infinity()}, 0), solid);
    // Phase 15 of "10 10": the subpath starts 5 units into the gap.
    const std::vector<uint8_t> p15 = dashed({10, 10}, 15);
    EXPECT_EQ(ColumnsArea(p15, 100, 10, 15), 0);
    EXPECT_NEAR(ColumnsArea(p15, 100, 15, 25), 60, 0.01);
    EXPECT_EQ(ColumnsArea(p15, 100, 25, 35), 0);
    // An odd count alternates roles: "10" is 10 on, 10 off.
    EXPECT_EQ(dashed({10}, 0), dashed({10, 10}, 0));
    // Mends: a huge phase is reduced by the period; a non-finite one counts as 0.
    EXPECT_EQ(dashed({1, 1}, 1e12 + 0.25), dashed({1, 1}, 0.25));
    EXPECT_EQ(dashed({1, 1}, std::numeric_limits<double>::infinity()), dashed({1, 1}, 0));
    EXPECT_EQ(dashed({1, 1}, std::numeric_limits<double>::quiet_NaN()), dashed({1, 1}, 0));
    // Zero-length dashes are dots.
    // (The pattern starts by stepping over the empty first dash, so the first dot is at 30.)
    EXPECT_NEAR(
        ColumnsArea(dashed({0, 20}, 0, XLineCapRound), 100, 0, 100), 3 * ChordArea(3, 8, 2 * std::numbers::pi), 0.5);
}

TEST(Stroke, HugeWorkFinishesOrDrawsNothing)
{
    // "M0,0 L1e9,0" dashed "1 1": the pattern only advances outside the clip.
    XPath longLine;
    longLine.MoveTo(0, 10);
    longLine.LineTo(1e9, 10);
    XStrokeState pen = Pen(4);
    const double dashes[] = {1, 1};
    pen.SetDashes(dashes, 2);
    const std::vector<uint8_t> c = RasterStroke(longLine, kIdentity, pen, 40, 20);
    XPath shortLine;
    shortLine.MoveTo(0, 10);
    shortLine.LineTo(60, 10);
    // Boundaries along a 1e9-long segment carry its rounding (1e-7 px): the pixels agree within a sample.
    EXPECT_LE(CoverageDifference(c, RasterStroke(shortLine, kIdentity, pen, 40, 20)), 20u * 4 * 15);
    // The same far outside the clip before it enters.
    XPath entering;
    entering.MoveTo(-1e9, 10);
    entering.LineTo(60, 10);
    const std::vector<uint8_t> e = RasterStroke(entering, kIdentity, pen, 40, 20);
    EXPECT_NEAR(ColumnsArea(e, 40, 0, 40), 80, 4.5);

    // Round parts of an absurdly wide pen: nothing, one message each.
    XPath dotPath;
    dotPath.MoveTo(10, 10);
    dotPath.LineTo(10, 10);
    XPath corner = Corner();
    for (double width : {1e18, 1e308}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(
            CoverageSum(RasterStroke(corner, kIdentity, Pen(width, XLineJoinRound, 10, XLineCapRound), 80, 80)), 0u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "stroke too wide: not drawn\n") << width;
    }
    EXPECT_GT(CoverageSum(RasterStroke(corner, kIdentity, Pen(10, XLineJoinRound, 10, XLineCapRound), 80, 80)), 0u);
}

XPath RandomPolygon(std::mt19937& rng, int size, int points)
{
    std::uniform_real_distribution<double> coord(2, size - 2);
    XPath path;
    for (int i = 0; i < points; ++i) {
        // One draw a statement: the order in which a call's arguments are evaluated is unspecified.
        const double x = coord(rng);
        const double y = coord(rng);
        i == 0 ? path.MoveTo(x, y) : path.LineTo(x, y);
    }
    return path;
}

void ExpectLikeCairo(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& cairo, int size, const char* what)
{
    const uint64_t total = CoverageSum(cairo);
    EXPECT_LE(double(CoverageDifference(ours, cairo)), 0.02 * double(total)) << what;
    // "Farther than 1.5 px from the outline": not within one pixel of a partly covered or changing pixel.
    EXPECT_EQ(CountFarDifferences(ours, cairo, NearOutline(cairo, size, size, 1)), 0)
        << what << "\nours\n"
        << DumpCoverage(ours, size, 0, 0, size, size) << "cairo\n"
        << DumpCoverage(cairo, size, 0, 0, size, size);
}

TEST(Fill, AgainstCairo)
{
    std::mt19937 rng(27);
    const XMatrix m{1.25, 0.1, -0.2, 1.1, 3.5, 1.25};
    for (int i = 0; i < 12; ++i) {
        XPath path = RandomPolygon(rng, 100, 5 + i % 4);
        if (i % 3 == 0)
            path.CurveTo(10, 90, 90, 90, 50, 5);
        for (int evenOdd = 0; evenOdd < 2; ++evenOdd)
            ExpectLikeCairo(RasterFill(path, m, evenOdd, 144, 144), CairoFill(path, m, evenOdd, 144, 144), 144, "fill");
    }
}

TEST(Stroke, AgainstCairo)
{
    std::mt19937 rng(2027);
    for (int i = 0; i < 12; ++i) {
        const XPath path = RandomPolygon(rng, 100, 3 + i % 4);
        XStrokeState pen = Pen(3 + i % 5, i % 3, 10, XLineCapSquare);
        if (i % 4 == 3) {
            const double dashes[] = {6, 3};
            pen.SetDashes(dashes, 2);
            pen.dashPhase = 2;
        }
        ExpectLikeCairo(
            RasterStroke(path, kIdentity, pen, 64, 64), CairoStroke(path, kIdentity, pen, 64, 64), 64, "stroke");
    }
}

} // namespace
