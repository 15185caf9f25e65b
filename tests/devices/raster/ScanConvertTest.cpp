/*
 * Tests the scan converter in two ways: whole paths go through RasterFill with an identity matrix
 * and come back as one coverage byte per pixel, while XClippingsContext is also driven by hand.
 * The hand-driven tests call Reset with a clip, then InsertLine for each edge, then Sort, and only
 * then GetBounds, IsRectangle or ScanConvert into a pixel map. They check exact coverage values,
 * area within one percent, the two fill rules, clipping, recovery after a failed allocation, and
 * line ends at non-finite or huge coordinates.
 */
#include "raster/XClippingsContext.h"
#include "raster/XRasterTestHooks.h"

#include "PixelMaps.h"
#include "RasterProbe.h"
#include "XError.h"
#include "XPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

const XMatrix kIdentity = XMatrix::Identity();

// The first point starts the subpath and each later point adds a line to it; the path is always
// closed, so the last point joins back to the first.
XPath Polygon(std::initializer_list<XPoint> points)
{
    XPath path;
    bool first = true;
    for (const XPoint& p : points) {
        if (first)
            path.MoveTo(p.x, p.y);
        else
            path.LineTo(p.x, p.y);
        first = false;
    }
    path.ClosePath();
    return path;
}

// Four corners, starting at (x, y) and stepping by `side` along x, then y.
XPath Square(double x, double y, double side)
{
    return Polygon({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}});
}

// Coverage is stored row-major with one byte per pixel, so (x, y) is at index y * width + x.
int At(const std::vector<uint8_t>& c, int width, int x, int y)
{
    return c[size_t(y) * size_t(width) + size_t(x)];
}

TEST(ScanConvert, Coverage)
{
    // A unit square on integer corners covers exactly one pixel, here (2, 2), fully; every other
    // pixel must read 0.
    const std::vector<uint8_t> whole = RasterFill(Square(2, 2, 1), kIdentity, 0, 6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(At(whole, 6, x, y), x == 2 && y == 2 ? 255 : 0) << DumpCoverage(whole, 6, 0, 0, 6, 6);

    // 0.5 px to the right: samples 8 .. 25 of pixel columns 0 and 1 of 17 each, 15 rows.
    const std::vector<uint8_t> half = RasterFill(Square(0.5, 0, 1), kIdentity, 0, 4, 2);
    // The two partial columns add up to 255, the full area of the unit square, split unevenly by
    // where the samples fall.
    EXPECT_EQ(At(half, 4, 0, 0), 135) << DumpCoverage(half, 4, 0, 0, 4, 2);
    EXPECT_EQ(At(half, 4, 1, 0), 120);
    EXPECT_EQ(At(half, 4, 2, 0), 0);
    // The square spans y 0 to 1 only, so row 1 stays empty.
    EXPECT_EQ(At(half, 4, 0, 1), 0);
}

TEST(ScanConvert, AreaProperty)
{
    struct Shape {
        XPath path;
        double area;
    };
    std::vector<Shape> shapes;
    shapes.push_back({Polygon({{3, 4}, {90, 10}, {40, 80}}), 0});
    shapes.push_back({Polygon({{10.3, 90.1}, {60.7, 12.2}, {95.5, 70.4}}), 0});
    // Rectangles of 50.5 by 23.25 (area 1174.125) turned about (50.2, 50.7) by 0, 7, ..., 84
    // degrees, 13 in all.
    for (int degrees = 0; degrees <= 90; degrees += 7) {
        const double t = degrees * std::numbers::pi / 180, w = 50.5, h = 23.25;
        const XPoint c(50.2, 50.7), u(std::cos(t), std::sin(t)), v(-std::sin(t), std::cos(t));
        auto corner = [&](double a, double b) { return XPoint(c.x + a * u.x + b * v.x, c.y + a * u.y + b * v.y); };
        shapes.push_back(
            {Polygon({corner(-w / 2, -h / 2), corner(w / 2, -h / 2), corner(w / 2, h / 2), corner(-w / 2, h / 2)}),
                w * h});
    }
    XPath gon;
    for (int i = 0; i < 64; ++i) {
        const double t = 2 * std::numbers::pi * i / 64;
        i == 0 ? gon.MoveTo(50 + 40 * std::cos(t), 50 + 40 * std::sin(t))
               : gon.LineTo(50 + 40 * std::cos(t), 50 + 40 * std::sin(t));
    }
    gon.ClosePath();
    // A regular 64-gon of radius 40 has area n/2 · r² · sin(2π/n) with n = 64.
    shapes.push_back({std::move(gon), 0.5 * 64 * 40 * 40 * std::sin(2 * std::numbers::pi / 64)});
    // Triangle areas by the shoelace formula.
    auto shoelace = [](XPoint a, XPoint b, XPoint c) {
        return std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
    };
    shapes[0].area = shoelace({3, 4}, {90, 10}, {40, 80});
    shapes[1].area = shoelace({10.3, 90.1}, {60.7, 12.2}, {95.5, 70.4});
    for (size_t i = 0; i < shapes.size(); ++i) {
        // Summed coverage divided by 255 is the covered area in pixels; fill rule 0 on a 100 by
        // 100 raster.
        const double sum = double(CoverageSum(RasterFill(shapes[i].path, kIdentity, 0, 100, 100))) / 255;
        EXPECT_NEAR(sum, shapes[i].area, shapes[i].area * 0.01) << "shape " << i;
    }
}

TEST(ScanConvert, Rules)
{
    // Two overlapping squares drawn the same way.
    XPath two = Square(1, 1, 4);
    two.MoveTo(3, 3);
    two.LineTo(7, 3);
    two.LineTo(7, 7);
    two.LineTo(3, 7);
    two.ClosePath();
    // At (4, 4) both squares overlap, so the winding is 2: rule 0 fills it, rule 1 leaves it
    // empty, and (2, 2), inside one square only, is full.
    EXPECT_EQ(At(RasterFill(two, kIdentity, 0, 8, 8), 8, 4, 4), 255);
    EXPECT_EQ(At(RasterFill(two, kIdentity, 1, 8, 8), 8, 4, 4), 0);
    EXPECT_EQ(At(RasterFill(two, kIdentity, 1, 8, 8), 8, 2, 2), 255);

    // A shape crossing the clip's left column still fills up to it.
    {
        XClippingsContext edges;
        const XIRect clip{2, 0, 8, 4};
        edges.Reset(&clip);
        // The rectangle runs from x = -5 to 6, so its left edge lies outside the clip, which
        // starts at column 2; columns 2 to 5 must still be full.
        edges.InsertLine(-5, 0, 6, 0);
        edges.InsertLine(6, 0, 6, 4);
        edges.InsertLine(6, 4, -5, 4);
        edges.InsertLine(-5, 4, -5, 0);
        edges.Sort();
        PixelMapPtr map = MakePixelMap(nullptr, 8, 4);
        XIRect bounds, area;
        edges.GetBounds(&bounds);
        // Conversion is limited to the part of the edge bounds that lies inside the clip.
        XIRect::Intersect(&area, &bounds, &clip);
        edges.ScanConvert(0, &area, map.get(), nullptr);
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(map->Row(1)[x], x >= 2 && x < 6 ? 255 : 0) << DumpPixels(*map);
    }

    // IsRectangle: two vertical edges; a third edge breaks it.
    {
        XClippingsContext edges;
        const XIRect clip{0, 0, 10, 10};
        edges.Reset(&clip);
        edges.InsertLine(1, 1, 5, 1);
        edges.InsertLine(5, 1, 5, 4);
        edges.InsertLine(5, 4, 1, 4);
        edges.InsertLine(1, 4, 1, 1);
        edges.Sort();
        EXPECT_TRUE(edges.IsRectangle());
        // The diagonal edge adds a third edge, so the edges no longer form a plain rectangle.
        edges.InsertLine(2, 2, 3, 3);
        EXPECT_FALSE(edges.IsRectangle());
        edges.Reset(&clip);
        edges.InsertLine(1, 1, 5, 1);
        // The right edge here is slanted from (5, 1) to (6, 4), so the shape is not a rectangle
        // even with only four edges.
        edges.InsertLine(5, 1, 6, 4);
        edges.InsertLine(6, 4, 1, 4);
        edges.InsertLine(1, 4, 1, 1);
        EXPECT_FALSE(edges.IsRectangle());
        // A horizontal-only path adds nothing.
        edges.Reset(&clip);
        edges.InsertLine(1, 1, 8, 1);
        XIRect bounds;
        edges.GetBounds(&bounds);
        EXPECT_EQ(bounds, (XIRect{0, 0, 0, 0}));
        EXPECT_EQ(edges.EdgeCount(), 0);
    }

    // The sharp conversion fills whole pixels: one sample per pixel at floor of the coordinates.
    {
        XAntiAlias sharp{};
        SetAntiAliasLevel(&sharp, 0);
        const std::vector<uint8_t> c = RasterFill(Square(0.5, 0.5, 2), kIdentity, 0, 4, 4, 0.3, &sharp);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(At(c, 4, x, y), x < 2 && y < 2 ? 255 : 0) << DumpCoverage(c, 4, 0, 0, 4, 4);
    }

    // The separate coverage-row operation equals an emitted row.
    {
        // Running sums of these deltas are 0, 135, 255, 120, 0, 0. That is the coverage of a
        // square from x = 1.5 to 3.5: half of pixels 1 and 3, all of pixel 2.
        const int32_t delta[6] = {0, 135, 120, -135, -120, 0};
        uint8_t row[6];
        XClippingsContext::CoverageFromDeltas(delta, row, 6, GetAntiAliasContext()->scale);
        const std::vector<uint8_t> emitted = RasterFill(Square(1.5, 0, 2), kIdentity, 0, 6, 1);
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(row[x], emitted[size_t(x)]) << x;
    }

    // The reversed clip test answers as the other for swapped coordinates.
    for (const auto& [a0, b0, a1, b1] : std::vector<std::array<int32_t, 4>>{
             {0, 0, 10, 20}, {-5, 3, 7, 9}, {12, 1, 20, 40}, {-3, -3, -1, 8}, {5, 5, 5, 9}}) {
        for (int side = 0; side < 2; ++side) {
            int32_t c1 = -1, c2 = -1;
            // Swapping each coordinate pair must give the same result and the same crossing from
            // the reversed test.
            EXPECT_EQ(XClippingsContext::ClipTest(4, side, a0, b0, a1, b1, &c1),
                XClippingsContext::ClipTestReversed(4, side, b0, a0, b1, a1, &c2));
            EXPECT_EQ(c1, c2);
        }
    }
    int32_t crossing = 0;
    // With bound 4, a goes from 0 to 8 while b goes from 0 to 16, so a reaches 4 at b = 8, the
    // stored crossing. Side 0 treats a < 4 as outside and side 1 the reverse, which is why the
    // same segment starts outside on one side and ends outside on the other.
    EXPECT_EQ(XClippingsContext::ClipTest(4, 0, 0, 0, 8, 16, &crossing), XClipStartOutside);
    EXPECT_EQ(crossing, 8);
    EXPECT_EQ(XClippingsContext::ClipTest(4, 1, 0, 0, 8, 16, &crossing), XClipEndOutside);
    EXPECT_EQ(XClippingsContext::ClipTest(4, 0, 0, 0, 2, 16, &crossing), XClipBothOutside);
    EXPECT_EQ(XClippingsContext::ClipTest(4, 0, 5, 0, 8, 16, &crossing), XClipBothInside);
}

TEST(ScanConvert, AllocationFailureThrows121AndStaysUsable)
{
    XClippingsContext edges;
    const XIRect clip{0, 0, 4, 4};
    edges.Reset(&clip);
    edges.InsertLine(1, 1, 3, 1);
    edges.InsertLine(3, 1, 3, 3);
    edges.InsertLine(3, 3, 1, 3);
    edges.InsertLine(1, 3, 1, 1);
    edges.Sort();
    PixelMapPtr map = MakePixelMap(nullptr, 4, 4);
    {
        const ScopedFailAfter fail(
            XRasterTestHooks::failAllocationAfter, 1); // the coverage bytes pass, the deltas fail
        testing::internal::CaptureStderr();
        try {
            edges.ScanConvert(0, &clip, map.get(), nullptr);
            ADD_FAILURE() << "no throw";
        } catch (const XError& e) {
            // A failed allocation surfaces as an XError with code 121, and the message goes to
            // stderr.
            EXPECT_EQ(e.code, 121);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Memory allocation failed");
    }
    // The failed conversion wrote nothing to the map; the same context then converts normally,
    // filling pixels 1 and 2 of the square from 1 to 3.
    EXPECT_EQ(map->Row(1)[1], 0);
    edges.ScanConvert(0, &clip, map.get(), nullptr);
    EXPECT_EQ(map->Row(1)[1], 255);
    EXPECT_EQ(map->Row(2)[2], 255);
    EXPECT_EQ(map->Row(0)[0], 0);
}

// Line ends at NaN, infinities and 1e300 inside a square's outline: dropped or clamped, never undefined.
TEST(ScanConvert, NonFiniteAndHugeEndsLeaveTheSquare)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Each bad value is used as the far end of a spike from the square's centre.
    for (double bad : {nan, inf, -inf, 1e300, -1e300}) {
        XClippingsContext edges;
        const XIRect clip{0, 0, 8, 8};
        edges.Reset(&clip);
        edges.InsertLine(2, 2, 6, 2);
        edges.InsertLine(6, 2, 6, 6);
        edges.InsertLine(6, 6, 2, 6);
        edges.InsertLine(2, 6, 2, 2);
        // A spike out to the bad point and back: its two edges cancel wherever both are kept.
        edges.InsertLine(4, 4, bad, 4.5);
        edges.InsertLine(bad, 4.5, 4, 5);
        edges.InsertLine(4, 5, 4, 4);
        edges.Sort();
        XIRect bounds, area;
        edges.GetBounds(&bounds);
        XIRect::Intersect(&area, &bounds, &clip);
        PixelMapPtr map = MakePixelMap(nullptr, 8, 8);
        edges.ScanConvert(0, &area, map.get(), nullptr);
        // Pixels inside the square stay full and the pixel outside stays empty, whatever happened
        // to the spike.
        EXPECT_EQ(map->Row(3)[3], 255) << bad;
        EXPECT_EQ(map->Row(5)[5], 255) << bad;
        EXPECT_EQ(map->Row(1)[1], 0) << bad;
    }
}

} // namespace
