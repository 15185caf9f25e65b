/*
 * Tests the XPath cell store and the stroke state it is measured with. Covered areas are the
 * element rules that drop or turn degenerate segments into lines, capacity growth and failed
 * growth, current-point tracking, transforms, arc flattening into LineTos, stroke-widened bounds,
 * and dash ownership with reference counting. Apply turns a short op string into XPath calls, and
 * Dump renders the cells back to text for exact comparison. WalkCurrentPoint and ExpectWellFormed
 * recompute facts from the raw cells, so the path's own bookkeeping (current point, last, length)
 * is checked against an independent walk. Arc builds one MoveTo plus one ArcTo and separates the
 * emitted LineTo points from the final one.
 */
#include "XPath.h"
#include "XError.h"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Feed the hostile-number rows of the ArcTo test.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// "M0,0 L10,0 C1,2 3,4 5,6 Z": the elements as the cells hold them.
std::string Dump(const XPath& path)
{
    std::string out;
    char buffer[64];
    // Prints two consecutive coordinate cells with %.17g, so every double round-trips exactly and
    // whole numbers print bare ("5", not "5.0").
    const auto pair = [&](int32_t cell) {
        std::snprintf(buffer, sizeof buffer, "%.17g,%.17g", path.cells[cell].value, path.cells[cell + 1].value);
        out += buffer;
    };
    // Each element is a kind cell followed by its coordinate cells, so the walk steps by
    // XPathElementCells of the kind; coordinates start at i + 1.
    for (int32_t i = 0; i < path.length; i += XPathElementCells(path.cells[i].kind)) {
        if (!out.empty())
            out += ' ';
        switch (path.cells[i].kind) {
        case XPathMoveTo:
            out += 'M';
            pair(i + 1);
            break;
        case XPathLineTo:
            out += 'L';
            pair(i + 1);
            break;
        // A curve holds three points in cells i+1..i+6: two control points, then the end point.
        case XPathCurveTo:
            out += 'C';
            pair(i + 1);
            out += ' ';
            pair(i + 3);
            out += ' ';
            pair(i + 5);
            break;
        case XPathClosePath: out += 'Z'; break;
        // An unexpected kind shows up as '?' in the compared string rather than vanishing.
        default: out += '?';
        }
    }
    return out;
}

// Runs "M x y", "L x y", "C x1 y1 x2 y2 x3 y3", "V x2 y2 x3 y3" (CurveToV), "Y x1 y1 x3 y3" (CurveToY), "Z".
void Apply(XPath& path, std::string_view ops)
{
    std::vector<std::string_view> tokens;
    while (!ops.empty()) {
        const size_t space = ops.find(' ');
        const std::string_view token = ops.substr(0, space);
        // A letter glued to its first number ("M0") splits into op and number, so "M0 0" and "M 0
        // 0" parse alike; empty tokens from repeated spaces are skipped.
        if (!token.empty() && std::isalpha(static_cast<unsigned char>(token[0])) && token.size() > 1) {
            tokens.push_back(token.substr(0, 1)); // "M0" is the op M and the number 0
            tokens.push_back(token.substr(1));
        } else if (!token.empty()) {
            tokens.push_back(token);
        }
        // With no space left, the final token consumed everything.
        ops = space == std::string_view::npos ? std::string_view() : ops.substr(space + 1);
    }
    size_t at = 0;
    const auto number = [&] {
        double v = 0;
        // tokens.at throws if a row supplies too few numbers, instead of reading past the end.
        const std::string_view t = tokens.at(at++);
        // On a parse failure from_chars leaves v untouched, so a bad number reads as 0.
        std::from_chars(t.data(), t.data() + t.size(), v);
        return v;
    };
    while (at < tokens.size()) {
        // The op is the first character of its token; its numbers follow as separate tokens.
        const char op = tokens[at++][0];
        double v[6];
        switch (op) {
        case 'M':
            // The comma operator fixes the read order, which function arguments would leave
            // unspecified; that is why the numbers go into v first.
            v[0] = number(), v[1] = number();
            path.MoveTo(v[0], v[1]);
            break;
        case 'L':
            v[0] = number(), v[1] = number();
            path.LineTo(v[0], v[1]);
            break;
        case 'C':
            for (double& x : v)
                x = number();
            path.CurveTo(v[0], v[1], v[2], v[3], v[4], v[5]);
            break;
        case 'V':
        case 'Y':
            for (int i = 0; i < 4; ++i)
                v[i] = number();
            if (op == 'V')
                path.CurveToV(v[0], v[1], v[2], v[3]);
            else
                path.CurveToY(v[0], v[1], v[2], v[3]);
            break;
        case 'Z': path.ClosePath(); break;
        // FAIL records a fatal failure and returns from Apply, leaving the rest of the ops
        // unapplied.
        default: FAIL() << "bad op " << op;
        }
    }
}

// The current point found by walking the cells, as the path's definition gives it.
XPoint WalkCurrentPoint(const XPath& path)
{
    // An empty path, or one with no MoveTo, reports (0,0).
    XPoint current(0, 0);
    XPoint start(0, 0);
    for (int32_t i = 0; i < path.length; i += XPathElementCells(path.cells[i].kind)) {
        const int32_t kind = path.cells[i].kind;
        // A close returns to the start of the current subpath, not to the last drawn point.
        if (kind == XPathClosePath) {
            current = start;
            continue;
        }
        // The end point is the element's last pair: LineTo i + 3 - 2 = i + 1, CurveTo i + 7 - 2 =
        // i + 5.
        const int32_t end = i + XPathElementCells(kind) - 2;
        current = XPoint(path.cells[end].value, path.cells[end + 1].value);
        // Only a MoveTo begins a new subpath, so only it resets the close target.
        if (kind == XPathMoveTo)
            start = current;
    }
    return current;
}

// The structural promises every reader relies on.
void ExpectWellFormed(const XPath& path)
{
    // An empty path must mark its last element as -1.
    if (path.length == 0) {
        EXPECT_EQ(path.last, -1);
        return;
    }
    // Every non-empty path must begin with a MoveTo.
    ASSERT_EQ(path.cells[0].kind, XPathMoveTo);
    int32_t previous = -1;
    int32_t i = 0;
    for (; i < path.length; i += XPathElementCells(path.cells[i].kind)) {
        // Asserted before stepping, so a bad kind stops the walk instead of feeding
        // XPathElementCells a bogus value.
        ASSERT_GE(path.cells[i].kind, 0);
        ASSERT_LE(path.cells[i].kind, 3);
        if (previous >= 0) {
            // Consecutive MoveTos must have collapsed into one; the "M1 1 M2 2" row keeps only
            // M2,2.
            EXPECT_FALSE(path.cells[previous].kind == XPathMoveTo && path.cells[i].kind == XPathMoveTo);
        }
        previous = i;
    }
    // The walk must land exactly on length, so no element is cut short.
    EXPECT_EQ(i, path.length);
    // last is the index of the final element's kind cell.
    EXPECT_EQ(previous, path.last);
    EXPECT_LE(path.length, path.capacity);
}

struct ArcPoints {
    // end holds the final LineTo separately; intermediate excludes it.
    std::vector<XPoint> intermediate; // the LineTos before the last one
    XPoint end{0, 0};
    int lineTos = 0;
};

ArcPoints Arc(double x0, double y0, int large, int sweep, double rx, double ry, double rotation, double x, double y)
{
    XPath path;
    path.MoveTo(x0, y0);
    path.ArcTo(large, sweep, rx, ry, rotation, x, y);
    ExpectWellFormed(path);
    ArcPoints out;
    // Starts at 3 to skip the MoveTo's three cells; everything ArcTo adds must be a LineTo of
    // three cells.
    for (int32_t i = 3; i < path.length; i += 3) {
        EXPECT_EQ(path.cells[i].kind, XPathLineTo);
        out.intermediate.emplace_back(path.cells[i + 1].value, path.cells[i + 2].value);
        ++out.lineTos;
    }
    // When ArcTo added nothing, end stays (0,0) and lineTos is 0.
    if (!out.intermediate.empty()) {
        out.end = out.intermediate.back();
        out.intermediate.pop_back();
    }
    return out;
}

double Distance(XPoint a, XPoint b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

TEST(XPath, ElementRulesKeepPathsWellFormed)
{
    // An empty expected string means nothing was kept, as for any op before the first MoveTo.
    const struct {
        const char* ops;
        const char* cells;
    } rows[] = {
        {"L1 1", ""}, {"C1 1 2 2 3 3", ""}, {"Z", ""}, {"M1 1 M2 2", "M2,2"},
        {"M1 1 L1 1", "M1,1 L1,1"}, // zero length right after a MoveTo is kept
        {"M1 1 L1 1 L1 1", "M1,1 L1,1"}, // then dropped
        {"M0 0 L5 0 L5 0 L6 0", "M0,0 L5,0 L6,0"},
        {"M0 0 L5 0 Z L5 0", "M0,0 L5,0 Z L5,0"}, // compared with the current point (0,0), not (5,0)
        {"M0 0 L10 0 L10 10 Z L10 10 L0 20", "M0,0 L10,0 L10,10 Z L10,10 L0,20"}, // keeps its vertex (10,10)
        {"M0 0 L5 0 Z L0 0", "M0,0 L5,0 Z"}, // onto the current point after a close: dropped
        {"M0 0 L10 0 L10 10 Z C10 10 10 10 10 10", "M0,0 L10,0 L10,10 Z L10,10"}, {"M0 0 L1 0 Z Z", "M0,0 L1,0 Z"},
        {"M0 0 L1 0 Z M5 5 M6 6 L7 7", "M0,0 L1,0 Z M6,6 L7,7"},
        {"M0 0 C3 3 3 3 3 3", "M0,0 L3,3"}, // control points on the end point: a line
        {"M1 1 C1 1 1 1 1 1", "M1,1 L1,1"}, // all four equal after a MoveTo: zero-length line
        {"M0 0 L1 1 C1 1 1 1 1 1", "M0,0 L1,1"}, // all four equal elsewhere: dropped
        {"M0 0 L1 1 C1 1 5 5 5 5", "M0,0 L1,1 L5,5"}, {"M0 0 L1 1 C1 1 1 1 5 6", "M0,0 L1,1 L5,6"},
        {"M0 0 C0 0 1 2 3 4", "M0,0 C0,0 1,2 3,4"}, {"M0 0 C1 1 2 2 0 0", "M0,0 C1,1 2,2 0,0"},
        {"M0 0 L1 1 C2 2 2 2 1 1", "M0,0 L1,1 C2,2 2,2 1,1"}, {"M0 0 V 1 2 3 4", "M0,0 C0,0 1,2 3,4"},
        {"M0 0 Y 1 2 3 4", "M0,0 C1,2 3,4 3,4"},
        {"M0 0 L2 0 V 2 0 2 0", "M0,0 L2,0"}, // CurveToV onto the current point: nothing
    };
    // Each row must match its cells exactly, stay well formed, and report the same current point
    // as the reference walk.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ops);
        XPath path;
        Apply(path, row.ops);
        EXPECT_EQ(Dump(path), row.cells);
        ExpectWellFormed(path);
        EXPECT_EQ(path.GetCurrentPoint(), WalkCurrentPoint(path));
    }
}

TEST(XPath, GrowthAddsTheRoundedLengthAndFailsWithoutChangingThePath)
{
    XPath path;
    path.MoveTo(0, 0);
    // The first MoveTo allocates exactly its own three cells.
    EXPECT_EQ(path.capacity, 3);
    path.LineTo(1, 0);
    EXPECT_EQ(path.capacity, 6 + 36); // needed total plus the length (3) raised to 36
    // Twelve more LineTos of 3 cells bring the length to 6 + 36 = 42, exactly filling capacity.
    for (int i = 2; i < 14; ++i)
        path.LineTo(i, 0);
    EXPECT_EQ(path.length, 42);
    EXPECT_EQ(path.capacity, 42);
    // Needing 45 cells, growth adds the length 42 rounded up to 72, giving 117; this matches the 3
    // rounded up to 36 earlier.
    path.LineTo(99, 0);
    EXPECT_EQ(path.capacity, 45 + 72);

    const std::string before = Dump(path);
    const int32_t capacity = path.capacity;
    try {
        // INT_MAX cells on top of the current length cannot fit, so this must throw the XError
        // rather than grow.
        path.EnsureRoom(INT_MAX);
        FAIL() << "no error";
    } catch (const XError& e) {
        EXPECT_EQ(e.code, -122);
    }
    // The failed request leaves both cells and capacity as they were.
    EXPECT_EQ(Dump(path), before);
    EXPECT_EQ(path.capacity, capacity);
    // A reasonable request still succeeds after the failure.
    path.EnsureRoom(1000);
    EXPECT_GE(path.capacity, path.length + 1000);
    EXPECT_EQ(Dump(path), before);

    // Reset empties the path but keeps its cells; it behaves as a new path.
    const int32_t grown = path.capacity;
    path.Reset();
    EXPECT_EQ(path.capacity, grown);
    EXPECT_EQ(path.length, 0);
    EXPECT_EQ(path.last, -1);
    EXPECT_EQ(path.GetCurrentPoint(), XPoint(0, 0));
    // With no MoveTo after Reset, the LineTo is dropped just as on a fresh path.
    path.LineTo(5, 5);
    EXPECT_EQ(Dump(path), "");
}

TEST(XPath, CurrentPointMatchesAReferenceWalkThroughRandomOperations)
{
    // A fixed seed makes every failure reproducible.
    std::mt19937 random(77);
    std::uniform_int_distribution<int> op(0, 9);
    std::uniform_int_distribution<int> coordinate(0, 3); // a small grid makes the equality rules fire
    for (int round = 0; round < 200; ++round) {
        XPath path;
        const auto c = [&] { return static_cast<double>(coordinate(random)); };
        for (int step = 0; step < 40; ++step) {
            // Weights: MoveTo 2 of 10, LineTo 3, CurveTo 2, close, arc and transform 1 each.
            switch (op(random)) {
            case 0:
            case 1: path.MoveTo(c(), c()); break;
            case 2:
            case 3:
            case 4: path.LineTo(c(), c()); break;
            case 5:
            case 6: {
                // Named locals fix the order of the six draws, which inlined call arguments would
                // leave unspecified.
                const double x1 = c(), y1 = c(), x2 = c(), y2 = c(), x3 = c(), y3 = c();
                path.CurveTo(x1, y1, x2, y2, x3, y3);
                break;
            }
            case 7: path.ClosePath(); break;
            case 8: {
                // Adding 0.5 keeps both radii nonzero.
                const double rx = c() + 0.5, ry = c() + 0.5, x = c(), y = c();
                // Bits of step pick the large-arc and sweep flags, so all four combinations occur.
                path.ArcTo(step & 1, step & 2, rx, ry, 30, x, y);
                break;
            }
            default: {
                // A matrix with shear and translation, so the cached current point must be
                // transformed with the cells.
                const XMatrix m{0.5, 1, -1, 2, 3, -4};
                path.Transform(&m);
                break;
            }
            }
            // Checked after every step; the Dump output shows the cells on failure.
            ASSERT_EQ(path.GetCurrentPoint(), WalkCurrentPoint(path)) << Dump(path);
        }
        ExpectWellFormed(path);
        const auto copy = path.Clone();
        EXPECT_EQ(Dump(*copy), Dump(path));
        EXPECT_EQ(copy->GetCurrentPoint(), path.GetCurrentPoint());
        // The clone must copy capacity and last as well, not just the cells.
        EXPECT_EQ(copy->capacity, path.capacity);
        EXPECT_EQ(copy->last, path.last);
        // The clone goes on exactly as the original would.
        copy->LineTo(1.5, 2.5);
        path.LineTo(1.5, 2.5);
        EXPECT_EQ(Dump(*copy), Dump(path));
    }
}

TEST(XPath, TransformMovesEveryPoint)
{
    XPath path;
    Apply(path, "M1 2 L3 4 C5 6 7 8 9 10 Z");
    // Doubles x, negates y, then shifts by (10,20): (1,2) becomes (12,18).
    const XMatrix m{2, 0, 0, -1, 10, 20};
    path.Transform(&m);
    EXPECT_EQ(Dump(path), "M12,18 L16,16 C20,14 24,12 28,10 Z");
    // After Z the current point is the transformed subpath start.
    EXPECT_EQ(path.GetCurrentPoint(), XPoint(12, 18));
    XPath empty;
    // Transforming an empty path leaves its current point at (0,0).
    empty.Transform(&m);
    EXPECT_EQ(empty.GetCurrentPoint(), XPoint(0, 0));
}

TEST(XPath, ArcToFollowsTheHalfCircleOneDegreeAtATime)
{
    const XPoint centre(50, 0);
    // A radius of 50 over a chord of 100 is an exact half circle; one-degree steps give 179
    // intermediate points plus the end.
    const ArcPoints clockwise = Arc(0, 0, 0, 1, 50, 50, 0, 100, 0);
    ASSERT_EQ(clockwise.intermediate.size(), 179u);
    EXPECT_EQ(clockwise.end, XPoint(100, 0)); // exactly
    for (size_t i = 0; i < clockwise.intermediate.size(); ++i) {
        const XPoint p = clockwise.intermediate[i];
        EXPECT_NEAR(Distance(p, centre), 50, 1e-9);
        // The sweep-1 half lies below the chord.
        EXPECT_LT(p.y, 0);
        // One degree per step, starting one degree past the start point (181 degrees).
        EXPECT_NEAR(p.x, 50 + 50 * std::cos((181.0 + i) * std::numbers::pi / 180), 1e-9);
    }
    // Sweep 0 gives the mirror image across the x axis, point for point.
    const ArcPoints counter = Arc(0, 0, 0, 0, 50, 50, 0, 100, 0);
    ASSERT_EQ(counter.intermediate.size(), 179u);
    EXPECT_EQ(counter.end, XPoint(100, 0));
    for (size_t i = 0; i < counter.intermediate.size(); ++i) {
        EXPECT_NEAR(counter.intermediate[i].x, clockwise.intermediate[i].x, 1e-9);
        EXPECT_NEAR(counter.intermediate[i].y, -clockwise.intermediate[i].y, 1e-9);
    }
}

TEST(XPath, ArcToChoosesTheArcAndScalesRadiiUp)
{
    // Radius 100 over a chord of 100: the short arc spans 60 degrees, the long one 300.
    for (int sweep = 0; sweep < 2; ++sweep) {
        SCOPED_TRACE(sweep);
        // A radius of 100 over a chord of 100 spans 60 degrees short and 300 long, so about 59 and
        // 299 intermediate points.
        const ArcPoints small = Arc(0, 0, 0, sweep, 100, 100, 0, 100, 0);
        const ArcPoints large = Arc(0, 0, 1, sweep, 100, 100, 0, 100, 0);
        EXPECT_NEAR(static_cast<double>(small.intermediate.size()), 59, 1);
        EXPECT_NEAR(static_cast<double>(large.intermediate.size()), 299, 1);
        for (const ArcPoints* arc : {&small, &large}) {
            ASSERT_FALSE(arc->intermediate.empty());
            // The two possible centres sit at (50, ±h), with h = sqrt(7500), about 86.6.
            const double h = std::sqrt(100.0 * 100 - 50 * 50);
            const XPoint above(50, h), below(50, -h);
            // The middle point shows which circle the arc lies on; every point is then checked
            // against that centre.
            const XPoint mid = arc->intermediate[arc->intermediate.size() / 2];
            const XPoint centre =
                std::fabs(Distance(mid, above) - 100) < std::fabs(Distance(mid, below) - 100) ? above : below;
            for (const XPoint& p : arc->intermediate)
                EXPECT_NEAR(Distance(p, centre), 100, 1e-9);
            EXPECT_EQ(arc->end, XPoint(100, 0));
        }
    }
    // rx below the single-precision 0.001: a straight line.
    const ArcPoints line = Arc(0, 0, 0, 1, 0.0005, 50, 0, 100, 0);
    // The line case emits a single LineTo and nothing else.
    EXPECT_EQ(line.lineTos, 1);
    EXPECT_EQ(line.end, XPoint(100, 0));
    // Radii too small (10 x 20 for a chord of 100) become 50 x 100: a half ellipse through both ends.
    const ArcPoints scaled = Arc(0, 0, 0, 1, 10, 20, 0, 100, 0);
    // The scaled radii make another exact half turn: 179 intermediate points.
    ASSERT_EQ(scaled.intermediate.size(), 179u);
    for (const XPoint& p : scaled.intermediate)
        EXPECT_NEAR((p.x - 50) * (p.x - 50) / 2500 + p.y * p.y / 10000, 1, 1e-9);
    // The first and last points lie about one degree from the ends, within 2 units on this 50 x
    // 100 ellipse.
    EXPECT_NEAR(Distance(scaled.intermediate.front(), XPoint(0, 0)), 0, 2);
    EXPECT_NEAR(Distance(scaled.intermediate.back(), XPoint(100, 0)), 0, 2);
    EXPECT_EQ(scaled.end, XPoint(100, 0));
    // A rotated ellipse (80 x 40 at 30 degrees, centre (10, 20)) from the end of its major axis to the end
    // of its minor one: every point lies on it, around that centre or its mirror across the chord.
    const double phi = 30 * std::numbers::pi / 180;
    const XPoint c(10, 20);
    const XPoint from(c.x + 80 * std::cos(phi), c.y + 80 * std::sin(phi));
    const XPoint to(c.x - 40 * std::sin(phi), c.y + 40 * std::cos(phi));
    // The mirror is the centre reflected through the chord midpoint: from + to - c.
    const XPoint mirror(from.x + to.x - c.x, from.y + to.y - c.y);
    // Rotates the offset by -phi into the ellipse axes and tests u²/80² + v²/40² = 1.
    const auto onEllipse = [&](XPoint p, XPoint centre) {
        const double u = (p.x - centre.x) * std::cos(phi) + (p.y - centre.y) * std::sin(phi);
        const double v = -(p.x - centre.x) * std::sin(phi) + (p.y - centre.y) * std::cos(phi);
        return std::fabs(u * u / 6400 + v * v / 1600 - 1) < 1e-9;
    };
    for (int flags = 0; flags < 4; ++flags) {
        SCOPED_TRACE(flags);
        // Bit 0 of flags is the large-arc flag and bit 1 the sweep flag.
        const ArcPoints rotated = Arc(from.x, from.y, flags & 1, flags >> 1, 80, 40, 30, to.x, to.y);
        ASSERT_GT(rotated.intermediate.size(), 80u);
        // The first point decides which of the two ellipses this arc lies on.
        const XPoint centre = onEllipse(rotated.intermediate[0], c) ? c : mirror;
        for (const XPoint& p : rotated.intermediate)
            EXPECT_TRUE(onEllipse(p, centre)) << p.x << "," << p.y;
        // The large arc spans 270 degrees, the small one 90.
        EXPECT_NEAR(static_cast<double>(rotated.intermediate.size()), (flags & 1) ? 269 : 89, 1);
        EXPECT_EQ(rotated.end, to);
    }
}

TEST(XPath, ArcToOnHostileNumbersEndsOnThePointWithBoundedWork)
{
    const struct {
        const char* name;
        double rx, ry, rotation, x, y;
    } rows[] = {
        {"NaN radius", kNaN, 50, 0, 100, 0},
        {"infinite radius", kInf, 50, 0, 100, 0},
        {"huge radii", 1e308, 1e308, 0, 100, 0},
        {"tiny radii", 1e-300, 1e-300, 0, 100, 0},
        {"negative radii", -50, -50, 0, 100, 0},
        {"coincident ends", 50, 50, 0, 0, 0},
        {"huge rotation", 80, 40, 1e300, 100, 30},
        {"NaN rotation", 80, 40, kNaN, 100, 30},
        {"infinite rotation", 80, 40, kInf, 100, 30},
        {"tiny chord", 50, 50, 0, 1e-300, 0},
        {"far end", 50, 50, 0, 1e300, -1e300},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (int flags = 0; flags < 4; ++flags) {
            const ArcPoints arc = Arc(0, 0, flags & 1, flags >> 1, row.rx, row.ry, row.rotation, row.x, row.y);
            // 361 LineTos is the work bound checked for every input, however extreme.
            EXPECT_LE(arc.lineTos, 361);
            // Coincident ends leave the arc on the current point right after the MoveTo.
            if (row.x == 0 && row.y == 0) {
                EXPECT_LE(arc.lineTos, 1); // onto the current point after a MoveTo: at most the zero-length line
            } else {
                EXPECT_EQ(arc.end, XPoint(row.x, row.y));
            }
            // Whatever the input, no emitted point may be NaN or infinite.
            for (const XPoint& p : arc.intermediate)
                EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        }
    }
    // Without a MoveTo there is no current point, so ArcTo adds nothing.
    XPath empty;
    empty.ArcTo(0, 1, 50, 50, 0, 100, 0);
    EXPECT_EQ(empty.length, 0);
}

TEST(XPath, GetBoundsCoversPointsAndWidensForStrokes)
{
    XStrokeState thin;
    // With a width of 0 the doubled matrix still widens the bounds, by 2 around the line from
    // (0,0) to (20,0).
    thin.lineWidth = 0;
    thin.lineJoin = XLineJoinXPSMiter;
    XStrokeState miter;
    miter.lineWidth = 2;
    miter.lineJoin = XLineJoinMiter;
    // Width 2 with limit 10 widens by 20 on each side; limit 1, or join 3 whatever its limit,
    // widens by only 2.
    miter.miterLimit = 10;
    XStrokeState xpsMiter = miter;
    xpsMiter.lineJoin = XLineJoinXPSMiter;
    XStrokeState lowLimit = miter;
    lowLimit.miterLimit = 1;
    const XMatrix identity = XMatrix::Identity();
    const XMatrix doubled{2, 0, 0, 2, 0, 0};
    const struct {
        const char* name;
        const char* ops;
        const XStrokeState* stroke;
        const XMatrix* m;
        XRect expected;
    } rows[] = {
        {"empty path", "", nullptr, &identity, {0, 0, 0, 0}},
        {"lone MoveTo", "M5 5", nullptr, &identity, {0, 0, 0, 0}},
        {"trailing MoveTo ignored", "M0 0 L10 0 M50 50", nullptr, &identity, {0, 0, 10, 0}},
        {"control points counted", "M0 0 C5 -10 10 20 15 0", nullptr, &identity, {0, -10, 15, 20}},
        {"closed, then more", "M0 0 L4 0 Z L0 -4", nullptr, &identity, {0, -4, 4, 0}},
        {"matrix applied", "M1 1 L2 3", nullptr, &doubled, {2, 2, 4, 6}},
        {"width 0 widens by the expansion", "M0 0 L10 0", &thin, &doubled, {-2, -2, 22, 2}},
        {"join 0 widens by the limit", "M0 0 L10 0", &miter, &identity, {-20, -20, 30, 20}},
        {"join 0 with limit 1", "M0 0 L10 0", &lowLimit, &identity, {-2, -2, 12, 2}},
        {"join 3 not widened by the limit", "M0 0 L10 0", &xpsMiter, &identity, {-2, -2, 12, 2}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        XPath path;
        Apply(path, row.ops);
        // Prefilled with 9s, so a field GetBounds fails to write shows up in the comparison.
        XRect r{9, 9, 9, 9};
        path.GetBounds(&r, row.stroke, row.m);
        EXPECT_EQ(r, row.expected);
    }
}

TEST(XPath, StrokeStateOwnsItsDashesAndCountsReferences)
{
    XStrokeState* state = XStrokeState::Create();
    EXPECT_EQ(state->refs, 1);
    const double dashes[] = {3, 1, 0.5};
    state->SetDashes(dashes, 3);
    state->dashPhase = 1.5;
    // A copy duplicates the dash array into storage of its own and starts with one reference, not
    // the original's count.
    XStrokeState copy = *state;
    EXPECT_EQ(copy.refs, 1);
    ASSERT_EQ(copy.dashCount, 3);
    EXPECT_NE(copy.dashes, state->dashes);
    EXPECT_EQ(copy.dashes[2], 0.5);
    EXPECT_EQ(copy.dashPhase, 1.5);
    // Keep returns the same object with one more reference.
    EXPECT_EQ(state->Keep(), state);
    EXPECT_EQ(state->refs, 2);
    state->Release();
    EXPECT_EQ(state->refs, 1);
    state->Release(); // destroyed; ASan would report a leak or a double free otherwise
    // Clearing the stack copy's dashes frees its array and sets the pointer to null and the count
    // to 0.
    copy.SetDashes(nullptr, 0);
    EXPECT_EQ(copy.dashes, nullptr);
    EXPECT_EQ(copy.dashCount, 0);
    // Pins the numeric values of these enumerators.
    EXPECT_EQ(XLineCapTriangle, 3);
    EXPECT_EQ(XLineJoinXPSMiter, 3);
}
