/*
 * Google Test cases for the affine matrix, point and integer and floating rectangle helpers in
 * XGeometry.h, each checked against rows of exact expected values. A matrix holds six doubles a to
 * f and maps (x, y) to (a x + c y + e, b x + d y + f). Every operation writes through an output
 * pointer passed first, and several tests require that output to alias an input. SCOPED_TRACE
 * labels each row so that a failing expectation names its case.
 */
#include "XGeometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <type_traits>

namespace {

// Quiet NaN and infinity feed the rows that probe conversion, rotation and clamping of values that
// are not finite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// These checks run at compile time and fix the memory layout: six doubles give 48 bytes, four
// doubles give 32 and four 32-bit integers give 16.
static_assert(std::is_trivially_copyable_v<XMatrix> && std::is_trivially_copyable_v<XPoint> &&
    std::is_trivially_copyable_v<XRect> && std::is_trivially_copyable_v<XIRect>);
static_assert(!std::is_polymorphic_v<XMatrix> && !std::is_polymorphic_v<XRect>);
static_assert(sizeof(XMatrix) == 48 && sizeof(XRect) == 32 && sizeof(XIRect) == 16);

// Wraps the out-parameter Rotate so it can be used as a value. Several rows compare Rotated(big)
// with Rotated(reduced) using exact equality, so angle reduction must produce bit-identical
// matrices.
XMatrix Rotated(double angle)
{
    XMatrix m;
    XMatrix::Rotate(&m, angle);
    return m;
}

} // namespace

TEST(Geometry, RotateGivesExactQuarterTurnsAndReducesHugeAnglesAtOnce)
{
    const struct {
        double angle;
        XMatrix expected;
    } rows[] = {
        {90, {0, 1, -1, 0, 0, 0}},
        {-90, {0, -1, 1, 0, 0, 0}},
        {180, {-1, 0, -0.0, -1, 0, 0}},
        {720, {1, 0, -0.0, 1, 0, 0}},
        {0, {1, 0, -0.0, 1, 0, 0}},
        {90 + 1e-8, {0, 1, -1, 0, 0, 0}}, // within 2^-23 of the quarter turn
        {-270, {0, 1, -1, 0, 0, 0}},
        {1e300, {1, 0, -0.0, 1, 0, 0}}, // 1e300 is a multiple of 360: the old add/subtract loop never ended
        {-1e18, Rotated(80)}, // -1e18 = -280 (mod 360)
        {450.5, Rotated(90.5)},
        {-1000.25, Rotated(79.75)},
    };
    // Each row prints its angle on failure and must match every entry exactly, not within a
    // tolerance.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.angle);
        EXPECT_EQ(Rotated(row.angle), row.expected);
    }
    // 30 degrees is not a special case: it must agree with cos and sin of pi/6 to 1e-15 and keep
    // the pure rotation form c = -b, d = a with no translation.
    const XMatrix m30 = Rotated(30);
    EXPECT_NEAR(m30.a, std::cos(std::numbers::pi / 6), 1e-15);
    EXPECT_NEAR(m30.b, std::sin(std::numbers::pi / 6), 1e-15);
    EXPECT_EQ(m30.c, -m30.b);
    EXPECT_EQ(m30.d, m30.a);
    EXPECT_EQ(m30.e, 0);
    EXPECT_EQ(m30.f, 0);
    // Not a number in, not a number out, and no endless loop for infinity.
    EXPECT_TRUE(std::isnan(Rotated(kNaN).a));
    EXPECT_TRUE(std::isnan(Rotated(kInf).a));
}

// Invert copies the input unchanged when the determinant is zero and otherwise returns a true
// inverse.
TEST(Geometry, InvertReturnsSingularMatricesUnchangedAndInvertsTheRest)
{
    // a d - b c = 2*0 - 0*0 = 0, so the 9s in result must be overwritten with a copy of singular,
    // offsets included.
    const XMatrix singular{2, 0, 0, 0, 5, 5};
    XMatrix result{9, 9, 9, 9, 9, 9};
    XMatrix::Invert(&result, &singular);
    EXPECT_EQ(result, singular);

    // The fixed seed makes the 200 random matrices the same on every run.
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> value(-10, 10);
    for (int i = 0; i < 200; ++i) {
        XMatrix m{value(random), value(random), value(random), value(random), value(random), value(random)};
        if (std::fabs(m.a * m.d - m.b * m.c) < 0.5)
            continue; // keep to well-conditioned matrices
        XMatrix inverse;
        XMatrix::Invert(&inverse, &m);
        XMatrix product;
        // m followed by its inverse must give the identity within 1e-9 in all six entries,
        // translation included.
        XMatrix::Concat(&product, &m, &inverse);
        const XMatrix identity = XMatrix::Identity();
        EXPECT_NEAR(product.a, identity.a, 1e-9);
        EXPECT_NEAR(product.b, identity.b, 1e-9);
        EXPECT_NEAR(product.c, identity.c, 1e-9);
        EXPECT_NEAR(product.d, identity.d, 1e-9);
        EXPECT_NEAR(product.e, identity.e, 1e-9);
        EXPECT_NEAR(product.f, identity.f, 1e-9);
        XMatrix aliased = m;
        // In-place inversion must equal the separately computed inverse bit for bit, so Invert has
        // to read all inputs before writing any output.
        XMatrix::Invert(&aliased, &aliased);
        EXPECT_EQ(aliased, inverse);
    }
}

TEST(Geometry, ConcatAppliesFirstThenSecondAndTransformsPointsAndVectors)
{
    const XMatrix scale{2, 0, 0, 3, 0, 0};
    const XMatrix move{1, 0, 0, 1, 10, 20};
    XMatrix m;
    // Concat(out, first, second) applies first, then second. Scale then move keeps the offset at
    // 10, 20, while move then scale scales it to 20, 60.
    XMatrix::Concat(&m, &scale, &move);
    EXPECT_EQ(m, (XMatrix{2, 0, 0, 3, 10, 20}));
    XMatrix::Concat(&m, &move, &scale);
    EXPECT_EQ(m, (XMatrix{2, 0, 0, 3, 20, 60}));
    // Squaring {2,0,0,3,20,60} gives a = 4 and d = 9, with e = 20*2 + 20 = 60 and f = 60*3 + 60 =
    // 240.
    XMatrix::Concat(&m, &m, &m); // may alias
    EXPECT_EQ(m, (XMatrix{4, 0, 0, 9, 60, 240}));

    const XMatrix general{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(XMatrix::TransformPoint(&general, 10, 100), XPoint(1 * 10 + 3 * 100 + 5, 2 * 10 + 4 * 100 + 6));
    const XPoint v(10, 100);
    // TransformVector drops e and f: (10, 100) becomes (1*10 + 3*100, 2*10 + 4*100) = (310, 420).
    EXPECT_EQ(XMatrix::TransformVector(&general, &v), XPoint(310, 420));
    // Both rows match the largest magnitude among a to d: 4 for {1,2,3,4} and 7 for {-7,2,3,4}.
    EXPECT_EQ(XMatrix::Expansion(&general), 4);
    const XMatrix negative{-7, 2, 3, 4, 0, 0};
    EXPECT_EQ(XMatrix::Expansion(&negative), 7);

    XMatrix copy{};
    XMatrix::Copy(&copy, &general);
    EXPECT_EQ(copy, general);
    // Copying a matrix onto itself must leave it unchanged.
    XMatrix::Copy(&copy, &copy);
    EXPECT_EQ(copy, general);
}

// Trace for the negative scale row: e = 20.3 rounds outward to 21 and the far edge 20.3 - 10.5 =
// 9.8 rounds outward to 9, so a = 9 - 21 = -12. In the quarter turn row, b with f is snapped while
// c with e = 30 is already whole. In the first scale 0 row, only d and f change.
TEST(Geometry, GridFitSnapsAxisAlignedAndQuarterTurnMatrices)
{
    // A 45-degree matrix is not grid fitted: its fractional offset 3.3 must come back untouched.
    XMatrix rotated45 = Rotated(45);
    rotated45.e = 3.3;
    const struct {
        const char* name;
        XMatrix in;
        double tolerance;
        XMatrix expected;
    } rows[] = {
        // The positive offset truncates (4.995 -> 4), the width grows to 11.295 and goes up to 12.
        {"axis aligned", {10.3, 0, 0, 20, 4.995, 7}, 0.01, {12, 0, 0, 20, 4, 7}},
        // Negative offsets move outward; -0.005 lies within the tolerance of 0.
        {"negative offsets", {10, 0, 0, 10, -2.5, -0.005}, 0.01, {11, 0, 0, 10, -3, 0}},
        {"far edge within tolerance", {10.005, 0, 0, 1, 0, 0}, 0.01, {10, 0, 0, 1, 0, 0}},
        {"negative scale", {-10.5, 0, 0, 1, 20.3, 0}, 0.01, {-12, 0, 0, 1, 21, 0}},
        {"quarter turn", {0, 10.3, -20, 0, 30, 4.995}, 0.01, {0, 12, -20, 0, 30, 4}},
        {"45 degrees", rotated45, 0.01, rotated45},
        {"first scale 0", {0, 0, 0, 10.3, 4.5, 4.995}, 0.01, {0, 0, 0, 12, 4.5, 4}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        XMatrix m = row.in;
        XMatrix::GridFit(&m, row.tolerance);
        EXPECT_EQ(m, row.expected);
    }
}

TEST(Geometry, IntersectAndUnionHonourTheInfiniteAndEmptyRectangles)
{
    const XRect inf = XRect::Infinite();
    const XRect empty = XRect::Empty();
    // Infinite is marked by reversed corners {1,1,-1,-1}, and Empty is all zeros.
    EXPECT_EQ(inf, (XRect{1, 1, -1, -1}));
    EXPECT_EQ(empty, (XRect{0, 0, 0, 0}));
    const struct {
        const char* name;
        XRect a, b, intersection, unionRect;
    } rows[] = {
        {"infinite and empty", inf, empty, empty, inf},
        {"empty and infinite", empty, inf, empty, inf},
        {"zero width kept", {0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}, {0, 0, 20, 10}},
        {"disjoint", {0, 0, 10, 10}, {11, 0, 20, 10}, empty, {0, 0, 20, 10}},
        {"empty and a rectangle", empty, {1, 2, 3, 4}, empty, {1, 2, 3, 4}},
        {"a rectangle and infinite", {1, 2, 3, 4}, inf, {1, 2, 3, 4}, inf},
        {"overlap", {0, 0, 10, 10}, {5, -5, 15, 5}, {5, 0, 10, 5}, {0, -5, 15, 10}},
    };
    // The rows require that intersecting with Infinite returns the other rectangle and uniting
    // with Empty returns the other. Rectangles that only touch give a zero-width rectangle, while
    // a gap of one unit gives Empty.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        XRect r;
        XRect::Intersect(&r, &row.a, &row.b);
        EXPECT_EQ(r, row.intersection);
        XRect::Union(&r, &row.a, &row.b);
        EXPECT_EQ(r, row.unionRect);
    }

    // The integer rectangle follows the same Infinite and Empty rules, with its own markers.
    const XIRect iinf = XIRect::Infinite();
    const XIRect iempty = XIRect::Empty();
    const struct {
        const char* name;
        XIRect a, b, intersection, unionRect;
    } irows[] = {
        {"infinite and empty", iinf, iempty, iempty, iinf},
        {"zero width kept", {0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}, {0, 0, 20, 10}},
        {"disjoint", {0, 0, 10, 10}, {11, 0, 20, 10}, iempty, {0, 0, 20, 10}},
        {"empty and a rectangle", iempty, {1, 2, 3, 4}, iempty, {1, 2, 3, 4}},
        {"a rectangle and infinite", {1, 2, 3, 4}, iinf, {1, 2, 3, 4}, iinf},
    };
    for (const auto& row : irows) {
        SCOPED_TRACE(row.name);
        XIRect r;
        XIRect::Intersect(&r, &row.a, &row.b);
        EXPECT_EQ(r, row.intersection);
        XIRect::Union(&r, &row.a, &row.b);
        EXPECT_EQ(r, row.unionRect);
    }
}

TEST(Geometry, RectangleTransformIncludeAdjustAndSlice)
{
    const XMatrix move{1, 0, 0, 1, 5, 6};
    const XRect empty = XRect::Empty();
    XRect r;
    // Unlike Intersect, Transform treats Empty as the origin point, so moving it by (5, 6) gives
    // the degenerate rectangle {5,6,5,6}.
    XRect::Transform(&r, &move, &empty);
    EXPECT_EQ(r, (XRect{5, 6, 5, 6})); // a point, not empty
    const XRect inf = XRect::Infinite();
    XRect::Transform(&r, &move, &inf);
    EXPECT_TRUE(r.IsInfinite());
    const XMatrix quarter = Rotated(90);
    const XRect box{0, 0, 10, 20};
    // A quarter turn maps (x, y) to (-y, x), so the corners of 0..10 by 0..20 span x -20..0 and y
    // 0..10.
    XRect::Transform(&r, &quarter, &box);
    EXPECT_EQ(r, (XRect{-20, 0, 0, 10}));

    const XPoint p(-3, 50);
    XRect::IncludePoint(&r, &box, &p);
    EXPECT_EQ(r, (XRect{-3, 0, 10, 50}));
    XRect::Adjust(&r, &box, -1, -2, 3, 4);
    EXPECT_EQ(r, (XRect{-1, -2, 13, 24}));
    // Slice(1, 4) takes the second of four equal parts of the width: 10*1/4 = 2.5 to 10*2/4 = 5.
    // The integer version below truncates 2.5 to 2.
    XRect::Slice(&r, &box, 1, 4);
    EXPECT_EQ(r, (XRect{2.5, 0, 5, 20}));

    const XIRect ibox{0, 0, 10, 20};
    XIRect ir;
    XIRect::Slice(&ir, &ibox, 1, 4);
    EXPECT_EQ(ir, (XIRect{2, 0, 5, 20}));
    XIRect::ToXRect(&r, &ibox);
    EXPECT_EQ(r, box);
    XIRect::Transform(&ir, &quarter, &ibox);
    EXPECT_EQ(ir, (XIRect{-20, 0, 0, 10}));
    XIRect adjusted{0, 0, INT_MAX - 1, 10};
    // The integer Adjust works in place and saturates: (INT_MAX - 1) + 5 stays at INT_MAX, and 10
    // - 3 gives 7.
    XIRect::Adjust(&adjusted, -1, 2, 5, -3);
    EXPECT_EQ(adjusted, (XIRect{-1, 2, INT_MAX, 7}));
}

TEST(Geometry, IntegerConversionsClampInfinityAndTurnNaNIntoZero)
{
    const struct {
        const char* name;
        XRect in;
        XIRect plain, rounded;
    } rows[] = {
        {"spec example", {-0.5, 0.5, 1e12, 2.0}, {-1, 0, INT_MAX, 2}, {-1, 0, INT_MAX, 2}},
        {"rounded tolerance", {0.9995, 0, 3.0005, 1}, {0, 0, 4, 1}, {1, 0, 3, 1}},
        {"NaN edges", {kNaN, kNaN, kNaN, kNaN}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"infinite edges", {-kInf, -kInf, kInf, kInf}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
            {INT_MIN, INT_MIN, INT_MAX, INT_MAX}},
        {"reversed infinities", {kInf, kInf, -kInf, -kInf}, {INT_MAX, INT_MAX, INT_MIN, INT_MIN},
            {INT_MAX, INT_MAX, INT_MIN, INT_MIN}},
        {"just outside int32", {-2147483649.5, 0, 2147483648.0, 0}, {INT_MIN, 0, INT_MAX, 0}, {INT_MIN, 0, INT_MAX, 0}},
        {"int32 limits", {-2147483648.0, 0, 2147483647.0, 0}, {INT_MIN, 0, INT_MAX, 0}, {INT_MIN, 0, INT_MAX, 0}},
    };
    // ToIRect rounds outward, flooring x1, y1 and ceiling x2, y2, so 0.9995..3.0005 becomes 0..4.
    // ToIRectRounded first snaps values that lie close to an integer, giving 1..3. Both turn NaN
    // into 0 and clamp each infinity by its sign, whatever the corner order.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        XIRect r;
        XRect::ToIRect(&r, &row.in);
        EXPECT_EQ(r, row.plain);
        XRect::ToIRectRounded(&r, &row.in);
        EXPECT_EQ(r, row.rounded);
    }

    // XIRect::Transform used to truncate without any clamp.
    const XIRect box{-10, -10, 10, 10};
    // Box edges of ±10 times 0.55 are ±5.5, and both truncate toward zero to ±5. Huge or infinite
    // results clamp to the int32 limits, and NaN becomes 0.
    const struct {
        const char* name;
        XMatrix m;
        XIRect expected;
    } transforms[] = {
        {"huge scale", {1e12, 0, 0, 1e12, 0, 0}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}},
        {"NaN matrix", {kNaN, 0, 0, kNaN, 0, 0}, {0, 0, 0, 0}},
        {"infinite offset", {1, 0, 0, 1, kInf, -kInf}, {INT_MAX, INT_MIN, INT_MAX, INT_MIN}},
        {"truncation", {0.55, 0, 0, 0.55, 0, 0}, {-5, -5, 5, 5}},
    };
    for (const auto& row : transforms) {
        SCOPED_TRACE(row.name);
        XIRect r;
        XIRect::Transform(&r, &row.m, &box);
        EXPECT_EQ(r, row.expected);
    }
}

TEST(Geometry, ScaleDownFloorsAndTranslateSaturates)
{
    const struct {
        XIRect in;
        int32_t h, v;
        XIRect expected;
    } scaled[] = {
        {{-1, -1, 17, 15}, 17, 15, {-1, -1, 2, 2}},
        {{-17, -18, 0, 1}, 17, 17, {-1, -2, 1, 1}},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 1, 1, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 16, 4, {-134217728, -536870912, 134217728, 536870912}},
    };
    // x1 and y1 are floor-divided, while x2 and y2 are floor-divided plus one, with saturation.
    // For example 17/17 + 1 = 2, -18/17 floors to -2, and INT_MAX/16 + 1 = 134217728.
    for (const auto& row : scaled) {
        XIRect r;
        XIRect::ScaleDown(&r, &row.in, row.h, row.v);
        EXPECT_EQ(r, row.expected);
    }
    XIRect r;
    const XIRect any{0, 0, 1, 1};
    // A zero divisor throws std::invalid_argument instead of dividing.
    EXPECT_THROW(XIRect::ScaleDown(&r, &any, 0, 1), std::invalid_argument);

    const struct {
        XIRect in;
        int32_t dx, dy;
        XIRect expected;
    } moved[] = {
        {{INT_MAX - 999, 0, INT_MAX - 10, 5}, 1000, 0, {INT_MAX, 0, INT_MAX, 5}},
        {{INT_MIN + 5, INT_MIN, 0, 0}, 0, -10, {INT_MIN + 5, INT_MIN, 0, -10}},
        {{INT_MIN + 5, 0, 0, 0}, -10, 0, {INT_MIN, 0, -10, 0}},
        {{1, 2, 3, 4}, INT_MAX, INT_MIN, {INT_MAX, INT_MIN + 2, INT_MAX, INT_MIN + 4}},
    };
    // Each edge saturates on its own: (INT_MAX - 999) + 1000 clamps to INT_MAX, and 1 + INT_MAX
    // clamps too, while 2 + INT_MIN fits exactly.
    for (const auto& row : moved) {
        XIRect::Translate(&r, &row.in, row.dx, row.dy);
        EXPECT_EQ(r, row.expected);
    }
}

// AngleBetween returns radians from the first vector to the second, positive counterclockwise:
// +pi/2 towards +y, -pi/2 towards -y, pi for opposite vectors and 0 for equal ones.
TEST(Geometry, AngleBetweenIsSigned)
{
    const XPoint x(1, 0);
    const XPoint y(0, 1);
    const XPoint minusY(0, -1);
    const XPoint minusX(-1, 0);
    EXPECT_DOUBLE_EQ(XPoint::AngleBetween(&x, &y), std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(XPoint::AngleBetween(&x, &minusY), -std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(XPoint::AngleBetween(&x, &minusX), std::numbers::pi);
    EXPECT_EQ(XPoint::AngleBetween(&x, &x), 0);
    XPoint p(0, 0);
    p.Set(3, 4);
    EXPECT_EQ(p, XPoint(3, 4));
}
