// The geometry of the rendering step: orientation matrices and watermark places.
#include "engine/ImageRendering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace {

using Corner = std::pair<int, int>; // (column, row) of a corner, 0 or 1 each, rows counted from the top

// The independent model: turn first (counter-clockwise quarters), then mirror the result.
Corner Expected(Corner c, int quarters, int flips)
{
    for (int i = 0; i < ((quarters % 4) + 4) % 4; ++i)
        c = {c.second, 1 - c.first};
    if (flips & 1)
        c.first = 1 - c.first;
    if (flips & 2)
        c.second = 1 - c.second;
    return c;
}

// Where the centre of a corner pixel of a W x H image lands in the output (W' x H'), as a corner.
Corner Mapped(const XMatrix& m, Corner c, int W, int H, int outW, int outH)
{
    const double x = c.first ? W - 0.5 : 0.5;
    const double y = c.second ? 0.5 : H - 0.5; // y up: the top row is at H - 0.5
    const double ox = m.a * x + m.c * y + m.e;
    const double oy = m.b * x + m.d * y + m.f;
    const int column = static_cast<int>(std::floor(ox));
    const int rowFromTop = outH - 1 - static_cast<int>(std::floor(oy));
    return {column == 0 ? 0 : (column == outW - 1 ? 1 : -1), rowFromTop == 0 ? 0 : (rowFromTop == outH - 1 ? 1 : -1)};
}

} // namespace

TEST(RenderImage, OrientationMatrices)
{
    const int W = 3, H = 2;
    for (int angle : {0, 90, 180, 270, -90, -180, -270, 360, 45}) {
        for (int flips : {0, 1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << "angle " << angle << " flips " << flips);
            const XMatrix m = OrientationTransform(W, H, flips, angle);
            // 360 and 45 are no quarter turn the table knows: they draw unturned.
            const int quarters = (angle == 360 || angle == 45) ? 0 : angle / 90;
            const bool swapped = (quarters % 2) != 0;
            const int outW = swapped ? H : W;
            const int outH = swapped ? W : H;
            // Both flips add a half turn to the angle first: 45 becomes 225, which draws unturned and unflipped.
            const int effectiveFlips = (angle == 45 && flips == 3) ? 0 : flips;
            for (Corner c : {Corner{0, 0}, Corner{1, 0}, Corner{0, 1}, Corner{1, 1}})
                EXPECT_EQ(Mapped(m, c, W, H, outW, outH), Expected(c, quarters, effectiveFlips))
                    << "corner " << c.first << "," << c.second;
        }
    }
    // A quarter turn counter-clockwise: the top-left pixel lands bottom left.
    EXPECT_EQ(Mapped(OrientationTransform(W, H, 0, 90), {0, 0}, W, H, H, W), Corner(0, 1));
    // Both flips equal a half turn.
    const XMatrix both = OrientationTransform(W, H, 3, 0);
    const XMatrix half = OrientationTransform(W, H, 0, 180);
    EXPECT_EQ(std::make_tuple(both.a, both.b, both.c, both.d, both.e, both.f),
        std::make_tuple(half.a, half.b, half.c, half.d, half.e, half.f));
}

TEST(Watermarks, Place)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        double x0, x1, canvas, reference, scale;
        double expected;
    } rows[] = {
        {"left edge nearest", 10, 110, 2000, 1000, 1, 20},
        {"10 on a 1000 reference", 10, 60, 500, 1000, 1, 5},
        {"centre nearest", 450, 550, 2000, 1000, 2, 1000 - 100},
        {"centre off by 20", 470, 570, 2000, 1000, 2, 1000 + 40 - 100},
        {"right edge nearest", 880, 980, 2000, 1000, 2, 2000 - 40 - 200},
        {"tie between left and centre", 100, 700, 2000, 1000, 1, 0},
        {"tie of all three", 0, 1000, 2000, 1000, 1, 0},
        {"reference 0 counts as the canvas", 10, 110, 2000, 0, 1, 10},
        {"negative reference counts as the canvas", 10, 110, 2000, -5, 1, 10},
        {"NaN reference counts as the canvas", 10, 110, 2000, nan, 1, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const XPoint p = PlaceWatermark(
            row.x0, row.x0, row.x1, row.x1, row.canvas, row.canvas, row.reference, row.reference, row.scale, row.scale);
        EXPECT_DOUBLE_EQ(p.x, row.expected);
        EXPECT_DOUBLE_EQ(p.y, row.expected);
    }
    // Centred on the reference, centred on the canvas: a 100-wide mark scaled by 3 on a 1500 canvas.
    const XPoint centred = PlaceWatermark(450, 0, 550, 10, 1500, 900, 1000, 700, 3, 3);
    EXPECT_DOUBLE_EQ(centred.x + 100 * 3 / 2.0, 750);
    // x and y are placed independently: left for x, top for y.
    const XPoint mixed = PlaceWatermark(10, 650, 60, 690, 1000, 1400, 1000, 700, 1, 1);
    EXPECT_DOUBLE_EQ(mixed.x, 10);
    EXPECT_DOUBLE_EQ(mixed.y, 1400 - 10 * 2 - 40);
}
