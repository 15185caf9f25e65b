/*
 * Turns a shading into triangles whose vertices carry either a position along a gradient or colour
 * values, and paints them into a pixel map. Each Emit method hands the triangles for one shading
 * type to a sink, and Dispatch chooses the method by m_Type. EmitTriangles runs Dispatch twice:
 * first with a counting sink that throws OverBudget once the budget is passed, then with the real
 * sink. Mesh data is read bit by bit through MeshReader over a DecodedStream. Paint either
 * converts each vertex colour and rasterises the triangles straight into the destination, or
 * rasterises positions into a gray map and colours that map through a 256-entry table before
 * compositing it.
 */
#include "XShade.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "XColorSpace.h"
#include "XCompressedData.h"
#include "XError.h"
#include "XLimits.h"
#include "XMemoryStream.h"
#include "XPaint.h"
#include "XPixelMap.h"
#include "XRef.h"
#include "XStream.h"

namespace {

// The offset is measured in device units for linear gradients and in shading units for radial
// ones, because the two methods apply the matrix at different stages.
constexpr double kFar = 32000; // the far extension of gradients
constexpr int kHalfCircleSteps = 16; // 32 segments per full circle
constexpr int kPatchSteps = 8; // three halvings each way

// Maps (x, y) through m and leaves the values alone; AtPosition or the function grid fills them
// in.
XShadeVertex At(const XMatrix& m, double x, double y)
{
    XShadeVertex v;
    const XPoint p = XMatrix::TransformPoint(&m, x, y);
    v.x = p.x;
    v.y = p.y;
    return v;
}

// v[0] holds the gradient position, 0 at the start and 1 at the end, and Paint later looks it up
// in its colour table.
XShadeVertex AtPosition(const XMatrix& m, double x, double y, double position)
{
    XShadeVertex v = At(m, x, y);
    v.v[0] = position;
    return v;
}

// Thrown by the counting pass when a mesh exceeds its triangle budget.
struct OverBudget {};

// The decoded bytes of a mesh's data as a stream of their own, so that ReadBits reads decoded bytes (a
// decode filter's own bytes are its encoded input). Lives on the stack of one mesh reader.
class DecodedStream final : public XStream {
public:
    // Takes over one reference to `source` and releases it in the destructor.
    explicit DecodedStream(XMemoryStream* source) : m_Source(source) {}
    ~DecodedStream() override { m_Source->Release(); }

    int64_t Read(uint8_t* buffer, int64_t n) override { return ReadDecodedBytes(m_Source, buffer, n); }
    int64_t Seek(int64_t, int) override { return -1; } // read once, front to back
    void Release() override {} // owned by the reader's scope
    XStream* Clone() override { return nullptr; } // never cloned

private:
    XMemoryStream* m_Source;
};

// Reads bit-packed mesh data, most significant bit first, from the decoded bytes of the shading's data.
class MeshReader {
public:
    // Each reader builds its own decode filter, so each Emit pass decodes the data again from the
    // start.
    explicit MeshReader(const XCompressedData* data) : m_Stream(CreateImageDecodeFilter(data, nullptr)) {}

    // The next n bits (1 to 32); sets Truncated() when the data ends first.
    uint64_t Read(int n)
    {
        // The mask keeps the low n bits. With n = 32 the shift is still inside 64 bits.
        const uint64_t value = static_cast<uint64_t>(m_Stream.ReadBits(n)) & ((uint64_t{1} << n) - 1);
        // The flag is sticky, so a single Truncated() check after several reads covers all of
        // them.
        if (m_Stream.m_BitBuffer == -1) {
            m_Truncated = true; // a byte beyond the end was fetched
        }
        return value;
    }

    // The data has ended and no bits are pending (or a read already ran past the end).
    bool AtEnd() { return m_Truncated || (m_Stream.m_BitCount == 0 && m_Stream.IsAtEnd()); }

    bool Truncated() const { return m_Truncated; }

private:
    DecodedStream m_Stream;
    bool m_Truncated = false;
};

double Decode(uint64_t value, int bits, double min, double max)
{
    const double top = std::ldexp(1.0, bits) - 1.0;
    return static_cast<double>(value) * (max - min) / top + min;
}

// Checks the coordinates and only the first `values` entries of v.
bool Finite(const XShadeVertex& v, int32_t values)
{
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) {
        return false;
    }
    for (int32_t k = 0; k < values; ++k) {
        if (!std::isfinite(v.v[k])) {
            return false;
        }
    }
    return true;
}

} // namespace

XShade::XShade()
{
    Init();
}

// The shading holds one reference to its colour space and gives it back here.
XShade::~XShade()
{
    if (m_ColorSpace != nullptr) {
        m_ColorSpace->Release();
    }
}

// m_Refs starts at 1, for the creator's reference.
void XShade::Init()
{
    m_BBox = XRect{0, 0, 0, 0};
    m_Matrix = XMatrix::Identity();
    m_FunctionMatrix = XMatrix::Identity();
    m_UseBackdrop = 0;
    m_UseFunction = 0;
    m_StopCount = 0;
    m_Stops.reset();
    m_Type = kShadeLinear;
    m_Refs = 1;
}

void XShade::SetGeometry(double x0, double y0, double r0, double x1, double y1, double r1)
{
    m_X0 = x0;
    m_Y0 = y0;
    m_R0 = r0;
    m_X1 = x1;
    m_Y1 = y1;
    m_R1 = r1;
}

// The object deletes itself when the last reference goes.
void XShade::Release()
{
    if (--m_Refs == 0) {
        delete this;
    }
}

// With a function, each vertex carries one parametric value that is mapped to colour later.
// Otherwise it carries one value per colour-space component, or none when there is no colour
// space.
int32_t XShade::ValueCount() const
{
    if (m_UseFunction) {
        return 1;
    }
    return m_ColorSpace != nullptr ? m_ColorSpace->m_Components : 0;
}

// Writes a readable dump to stderr, printing at most 32 backdrop values.
void XShade::Print() const
{
    std::fprintf(stderr, "shading {\n");
    if (m_Type == kShadeLinear) {
        std::fprintf(stderr, "\ttype linear\n");
    } else if (m_Type == kShadeRadial) {
        std::fprintf(stderr, "\ttype radial\n");
    } else if (m_Type == kShadeMesh) {
        std::fprintf(stderr, "\ttype mesh\n");
    }
    std::fprintf(stderr, "\tbbox [%g %g %g %g]\n", m_BBox.x1, m_BBox.y1, m_BBox.x2, m_BBox.y2);
    std::fprintf(stderr, "\tcolorspace %s\n",
        m_ColorSpace != nullptr && m_ColorSpace->m_Name != nullptr ? m_ColorSpace->m_Name : "");
    std::fprintf(stderr, "\tmatrix [%g %g %g %g %g %g]\n", m_Matrix.a, m_Matrix.b, m_Matrix.c, m_Matrix.d, m_Matrix.e,
        m_Matrix.f);
    if (m_UseBackdrop) {
        std::fprintf(stderr, "\tbackground [");
        const int32_t n = std::clamp(m_ColorSpace != nullptr ? m_ColorSpace->m_Components : 0, 0, 32);
        for (int32_t k = 0; k < n; ++k) {
            std::fprintf(stderr, k > 0 ? " %g" : "%g", m_Backdrop[k]);
        }
        std::fprintf(stderr, "]\n");
    }
    if (m_UseFunction) {
        std::fprintf(stderr, "\tfunction\n");
    }
    std::fprintf(stderr, "}\n");
}

// ---- Triangle emission -------------------------------------------------------------------------------------

void XShade::EmitLinear(const XMatrix& m, const XShadeTriangleSink& sink)
{
    // The endpoints go to device space first, so the band below is built with an identity matrix.
    const XPoint p0 = XMatrix::TransformPoint(&m, m_X0, m_Y0);
    const XPoint p1 = XMatrix::TransformPoint(&m, m_X1, m_Y1);
    // This angle is perpendicular to the axis, so ox and oy spread the band sideways.
    const double angle = std::atan2(p1.y - p0.y, p1.x - p0.x) + std::numbers::pi / 2;
    const double ox = std::cos(angle) * kFar;
    const double oy = std::sin(angle) * kFar;
    const XMatrix identity = XMatrix::Identity();
    // Example: p0 = (0, 0) and p1 = (100, 0) give a = (0, -32000), b = (0, 32000), c = (100,
    // -32000) and d = (100, 32000).
    const XShadeVertex a = AtPosition(identity, p0.x - ox, p0.y - oy, 0);
    const XShadeVertex b = AtPosition(identity, p0.x + ox, p0.y + oy, 0);
    const XShadeVertex c = AtPosition(identity, p1.x - ox, p1.y - oy, 1);
    const XShadeVertex d = AtPosition(identity, p1.x + ox, p1.y + oy, 1);
    sink(a, b, d);
    sink(a, d, c);
    // The whole axis is scaled by kFar, so an axis 100 units long extends 3,200,000 units past
    // each end.
    const double dx = (p1.x - p0.x) * kFar;
    const double dy = (p1.y - p0.y) * kFar;
    // Both extension vertices keep position 0, so the start colour continues without change.
    if (m_Extend[0]) {
        const XShadeVertex a2 = AtPosition(identity, a.x - dx, a.y - dy, 0);
        const XShadeVertex b2 = AtPosition(identity, b.x - dx, b.y - dy, 0);
        sink(a2, b2, b);
        sink(a2, b, a);
    }
    if (m_Extend[1]) {
        const XShadeVertex c2 = AtPosition(identity, c.x + dx, c.y + dy, 1);
        const XShadeVertex d2 = AtPosition(identity, d.x + dx, d.y + dy, 1);
        sink(c, d, d2);
        sink(c, d2, c2);
    }
}

void XShade::EmitRadial(const XMatrix& m, const XShadeTriangleSink& sink)
{
    const double theta = std::atan2(m_Y1 - m_Y0, m_X1 - m_X0);
    // Splits both circles into kHalfCircleSteps segments on each side of theta, 32 per circle in
    // all. Each pair of matching segments becomes a quad of two triangles, with t0 on the first
    // circle and t1 on the second. The points are built in shading space and mapped by m.
    auto annulus = [&](double cx0, double cy0, double r0, double t0, double cx1, double cy1, double r1, double t1) {
        for (int i = 0; i < kHalfCircleSteps; ++i) {
            for (int side = -1; side <= 1; side += 2) {
                const double a1 = theta + side * i * std::numbers::pi / kHalfCircleSteps;
                const double a2 = theta + side * (i + 1) * std::numbers::pi / kHalfCircleSteps;
                const XShadeVertex p1 = AtPosition(m, cx0 + r0 * std::cos(a1), cy0 + r0 * std::sin(a1), t0);
                const XShadeVertex p2 = AtPosition(m, cx0 + r0 * std::cos(a2), cy0 + r0 * std::sin(a2), t0);
                const XShadeVertex q1 = AtPosition(m, cx1 + r1 * std::cos(a1), cy1 + r1 * std::sin(a1), t1);
                const XShadeVertex q2 = AtPosition(m, cx1 + r1 * std::cos(a2), cy1 + r1 * std::sin(a2), t1);
                sink(p1, p2, q2);
                sink(p1, q2, q1);
            }
        }
    };
    annulus(m_X0, m_Y0, m_R0, 0, m_X1, m_Y1, m_R1, 1);
    if (m_Extend[0]) {
        // Example: r0 = 10 and r1 = 30 give e = -0.5, a circle of radius 0 behind the first
        // centre. Otherwise the extension reaches 32000 centre distances back.
        const double e = m_R0 < m_R1 ? m_R0 / (m_R0 - m_R1) : -kFar;
        annulus(m_X0 + (m_X1 - m_X0) * e, m_Y0 + (m_Y1 - m_Y0) * e, m_R0 + (m_R1 - m_R0) * e, 0, m_X0, m_Y0, m_R0, 0);
    }
    if (m_Extend[1]) {
        // This mirrors the start extension. Example: r0 = 10 and r1 = 30 give e = -32000 and a
        // radius of 640030, a circle far beyond the second one.
        const double e = m_R1 < m_R0 ? m_R1 / (m_R1 - m_R0) : -kFar;
        annulus(m_X1, m_Y1, m_R1, 1, m_X1 + (m_X0 - m_X1) * e, m_Y1 + (m_Y0 - m_Y1) * e, m_R1 + (m_R0 - m_R1) * e, 1);
    }
}

namespace {

// Checks the bit widths of a mesh: coordinates and components 1 to 32 bits, flags (when used) 1 to 8.
bool MeshWidthsValid(const XShade& s, bool flags)
{
    // Bit widths above 32 would go past what one Read returns.
    if (s.m_BitsPerCoordinate < 1 || s.m_BitsPerCoordinate > 32 || s.m_BitsPerComponent < 1 ||
        s.m_BitsPerComponent > 32) {
        return false;
    }
    return !flags || (s.m_BitsPerFlag >= 1 && s.m_BitsPerFlag <= 8);
}

// Reads one point (x, y) and maps it.
bool ReadPoint(MeshReader& reader, const XShade& s, const XMatrix& m, double* x, double* y)
{
    // Both coordinates are read before a single truncation check, which relies on the sticky flag.
    const uint64_t rx = reader.Read(s.m_BitsPerCoordinate);
    const uint64_t ry = reader.Read(s.m_BitsPerCoordinate);
    if (reader.Truncated()) {
        return false;
    }
    const XPoint p = XMatrix::TransformPoint(&m, Decode(rx, s.m_BitsPerCoordinate, s.m_XMin, s.m_XMax),
        Decode(ry, s.m_BitsPerCoordinate, s.m_YMin, s.m_YMax));
    *x = p.x;
    *y = p.y;
    return true;
}

// Reads ValueCount values into `values`, decoding each against its own component range.
bool ReadValues(MeshReader& reader, const XShade& s, double* values)
{
    const int32_t n = s.ValueCount();
    for (int32_t k = 0; k < n; ++k) {
        const uint64_t raw = reader.Read(s.m_BitsPerComponent);
        values[k] = Decode(raw, s.m_BitsPerComponent, s.m_ComponentMin[k], s.m_ComponentMax[k]);
    }
    return !reader.Truncated();
}

// When the flag read runs out of data, the sticky flag makes ReadPoint report the failure.
bool ReadVertex(MeshReader& reader, const XShade& s, const XMatrix& m, int32_t* flag, XShadeVertex* v)
{
    if (flag != nullptr) {
        *flag = static_cast<int32_t>(reader.Read(s.m_BitsPerFlag));
    }
    return ReadPoint(reader, s, m, &v->x, &v->y) && ReadValues(reader, s, v->v);
}

} // namespace

// A flag 0 vertex opens a new triangle by reading two more vertices and ignoring their flags. Flag
// 1 forms a strip on edge b-c, and flag 2 a fan on edge a-c. Any other flag, or flag 1 or 2 before
// the first triangle, reads its vertex and drops it.
void XShade::EmitFreeForm(const XMatrix& m, const XShadeTriangleSink& sink)
{
    if (m_Data == nullptr || !MeshWidthsValid(*this, true)) {
        return;
    }
    MeshReader reader(m_Data);
    XShadeVertex a, b, c, v;
    bool haveTriangle = false; // flags 1 and 2 refer to the previous triangle: none before a flag-0 one
    // A vertex that ends mid-read stops the pass, and no partial triangle is emitted.
    while (!reader.AtEnd()) {
        int32_t flag = 0;
        if (!ReadVertex(reader, *this, m, &flag, &v)) {
            return;
        }
        if (flag == 0) {
            XShadeVertex v2, v3;
            int32_t ignored = 0;
            if (!ReadVertex(reader, *this, m, &ignored, &v2) || !ReadVertex(reader, *this, m, &ignored, &v3)) {
                return;
            }
            sink(v, v2, v3);
            a = v;
            b = v2;
            c = v3;
            haveTriangle = true;
        } else if (flag == 1 && haveTriangle) {
            sink(b, c, v);
            a = b;
            b = c;
            c = v;
        } else if (flag == 2 && haveTriangle) {
            sink(a, c, v);
            b = c;
            c = v;
        }
    }
}

void XShade::EmitLattice(const XMatrix& m, const XShadeTriangleSink& sink)
{
    // Fewer than 2 vertices per row give no pair of columns (and 0 would never reach the end of the data).
    if (m_Data == nullptr || m_VerticesPerRow < 2 || !MeshWidthsValid(*this, false)) {
        return;
    }
    // Two rows of this length already exceed the budget: refuse before reading a row of that size.
    if (2 * (static_cast<uint64_t>(m_VerticesPerRow) - 1) > XLimits::kMaxShadeTriangles) {
        throw OverBudget{};
    }
    MeshReader reader(m_Data);
    std::vector<XShadeVertex> previous, current;
    while (!reader.AtEnd()) {
        current.clear();
        for (int32_t i = 0; i < m_VerticesPerRow; ++i) {
            XShadeVertex v;
            if (!ReadVertex(reader, *this, m, nullptr, &v)) {
                return; // a truncated row draws nothing
            }
            current.push_back(v);
        }
        if (!previous.empty()) {
            for (int32_t i = 0; i + 1 < m_VerticesPerRow; ++i) {
                // Each cell of two neighbouring rows becomes two triangles. Example: 3 vertices
                // per row give 4 triangles per pair of rows.
                sink(previous[i], previous[i + 1], current[i]);
                sink(current[i + 1], current[i], previous[i + 1]);
            }
        }
        // Swapping keeps both buffers' capacity for the next row.
        std::swap(previous, current);
    }
}

void XShade::EmitCoons(const XMatrix& m, const XShadeTriangleSink& sink)
{
    EmitPatches(m, sink, false);
}

void XShade::EmitTensor(const XMatrix& m, const XShadeTriangleSink& sink)
{
    EmitPatches(m, sink, true);
}

// Reads Coons or tensor patches, fills in the four inner control points for Coons patches, and
// samples each patch on a 9 x 9 grid. The result is 128 triangles per patch.
void XShade::EmitPatches(const XMatrix& m, const XShadeTriangleSink& sink, bool tensor)
{
    if (m_Data == nullptr || !MeshWidthsValid(*this, true)) {
        return;
    }
    // Boundary points in the order they are stored, as (i, j) of the 4 x 4 grid p(i, j); the tensor form adds
    // the inner points p11, p12, p22, p21.
    static constexpr int kOrder[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1},
        {3, 0}, {2, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 2}, {2, 1}};
    // Edge shared with the previous patch for flags 1, 2, 3: its stored points and corner colours.
    static constexpr int kSharedPoints[3][4] = {{3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
    // Example: flag 1 takes the previous patch's stored points 3 to 6 (p03, p13, p23, p33) as this
    // patch's points 0 to 3, and its colours 1 and 2 as this patch's colours 0 and 1.
    static constexpr int kSharedColours[3][2] = {{1, 2}, {2, 3}, {3, 0}};

    const int32_t n = ValueCount();
    MeshReader reader(m_Data);
    XPoint stored[16];
    // Each row holds the values of one corner: colours[0] at p00, [1] at p03, [2] at p33 and [3]
    // at p30.
    double colours[4][33];
    XPoint previous[16];
    double previousColours[4][33];
    bool havePatch = false;

    while (!reader.AtEnd()) {
        // Every patch, including one with flag 0, begins with its own flag.
        const int32_t flag = static_cast<int32_t>(reader.Read(m_BitsPerFlag));
        const bool shared = flag >= 1 && flag <= 3;
        // A shared patch omits the four points and two colours it takes from the previous patch.
        const int firstPoint = shared ? 4 : 0;
        const int pointCount = tensor ? 16 : 12;
        const int firstColour = shared ? 2 : 0;
        for (int i = firstPoint; i < pointCount; ++i) {
            if (!ReadPoint(reader, *this, m, &stored[i].x, &stored[i].y)) {
                return; // a truncated patch draws nothing
            }
        }
        for (int c = firstColour; c < 4; ++c) {
            if (!ReadValues(reader, *this, colours[c])) {
                return;
            }
        }
        // The patch has already been read, so the stream stays aligned on the next flag.
        if (flag > 3 || (shared && !havePatch)) {
            continue; // no edge to continue from, or no such flag: this patch draws nothing
        }
        if (shared) {
            for (int i = 0; i < 4; ++i) {
                stored[i] = previous[kSharedPoints[flag - 1][i]];
            }
            std::memcpy(colours[0], previousColours[kSharedColours[flag - 1][0]], sizeof colours[0]);
            std::memcpy(colours[1], previousColours[kSharedColours[flag - 1][1]], sizeof colours[1]);
        }
        // The previous patch is saved after the shared edge has been filled in, so a chain of
        // shared patches follows the complete edges.
        std::memcpy(previous, stored, sizeof previous);
        std::memcpy(previousColours, colours, sizeof previousColours);
        havePatch = true;

        XPoint p[4][4];
        // kOrder puts the points back from file order into the grid. For Coons patches the inner
        // four cells are filled in just below.
        for (int i = 0; i < pointCount; ++i) {
            p[kOrder[i][0]][kOrder[i][1]] = stored[i];
        }
        if (!tensor) {
            // A Coons patch as a tensor-product patch (ISO 32000-1, 8.7.4.5.8).
            auto inner = [&](int i, int j) {
                // ci, cj is the corner nearest to (i, j) and fi, fj the opposite one. Example:
                // inner(1, 2) uses corner (0, 3) and far corner (3, 0). The formula reads only
                // boundary points.
                const int ci = i == 1 ? 0 : 3, cj = j == 1 ? 0 : 3;
                const int fi = 3 - ci, fj = 3 - cj;
                XPoint r;
                r.x = (-4 * p[ci][cj].x + 6 * (p[ci][j].x + p[i][cj].x) - 2 * (p[ci][fj].x + p[fi][cj].x) +
                          3 * (p[fi][j].x + p[i][fj].x) - p[fi][fj].x) /
                    9;
                r.y = (-4 * p[ci][cj].y + 6 * (p[ci][j].y + p[i][cj].y) - 2 * (p[ci][fj].y + p[fi][cj].y) +
                          3 * (p[fi][j].y + p[i][fj].y) - p[fi][fj].y) /
                    9;
                return r;
            };
            const XPoint p11 = inner(1, 1), p12 = inner(1, 2), p21 = inner(2, 1), p22 = inner(2, 2);
            p[1][1] = p11;
            p[1][2] = p12;
            p[2][1] = p21;
            p[2][2] = p22;
        }

        // The corners of the 8 x 8 sub-patches: the points three de Casteljau halvings each way reach, which
        // are the surface at parameters k / 8; colours bilinear between the four corner colours.
        XShadeVertex grid[kPatchSteps + 1][kPatchSteps + 1];
        // These are the cubic Bernstein weights: at u = 0.5 they are 1/8, 3/8, 3/8 and 1/8.
        for (int a = 0; a <= kPatchSteps; ++a) {
            const double u = static_cast<double>(a) / kPatchSteps;
            const double bu[4] = {
                (1 - u) * (1 - u) * (1 - u), 3 * u * (1 - u) * (1 - u), 3 * u * u * (1 - u), u * u * u};
            for (int b = 0; b <= kPatchSteps; ++b) {
                const double v = static_cast<double>(b) / kPatchSteps;
                const double bv[4] = {
                    (1 - v) * (1 - v) * (1 - v), 3 * v * (1 - v) * (1 - v), 3 * v * v * (1 - v), v * v * v};
                XShadeVertex& out = grid[a][b];
                out.x = 0;
                out.y = 0;
                for (int i = 0; i < 4; ++i) {
                    for (int j = 0; j < 4; ++j) {
                        out.x += bu[i] * bv[j] * p[i][j].x;
                        out.y += bu[i] * bv[j] * p[i][j].y;
                    }
                }
                // Colours vary bilinearly in u and v. They do not follow the bent surface.
                for (int32_t k = 0; k < n; ++k) {
                    out.v[k] = (1 - u) * (1 - v) * colours[0][k] + (1 - u) * v * colours[1][k] + u * v * colours[2][k] +
                        u * (1 - v) * colours[3][k];
                }
            }
        }
        // 8 x 8 cells, each split along the same diagonal into two triangles.
        for (int a = 0; a < kPatchSteps; ++a) {
            for (int b = 0; b < kPatchSteps; ++b) {
                sink(grid[a][b], grid[a + 1][b], grid[a + 1][b + 1]);
                sink(grid[a][b], grid[a + 1][b + 1], grid[a][b + 1]);
            }
        }
    }
}

void XShade::EmitFunctionGrid(const XMatrix& m, const XShadeTriangleSink& sink)
{
    // No cells (the grid positions would divide by zero), or no samples: nothing to draw.
    if (m_Columns <= 0 || m_Rows <= 0 || m_Samples == nullptr) {
        return;
    }
    // Tests the budget from the grid size alone, before any sample is touched. Example: 2 columns
    // and 1 row give 4 triangles.
    if (2 * static_cast<uint64_t>(m_Columns) * static_cast<uint64_t>(m_Rows) > XLimits::kMaxShadeTriangles) {
        throw OverBudget{};
    }
    XMatrix grid;
    // The domain point is first placed by the function matrix and then by m.
    XMatrix::Concat(&grid, &m_FunctionMatrix, &m);
    const int32_t n = ValueCount();
    auto vertex = [&](int32_t i, int32_t j) {
        // Column i sits i / m_Columns of the way across the domain, so the last column lands
        // exactly on m_DomainX1.
        const double x = m_DomainX0 + (m_DomainX1 - m_DomainX0) * i / m_Columns;
        const double y = m_DomainY0 + (m_DomainY1 - m_DomainY0) * j / m_Rows;
        XShadeVertex v = At(grid, x, y);
        // Samples are stored row by row, (m_Columns + 1) vertices wide and n values each. Example:
        // with 2 columns, vertex (1, 1) starts at 4n.
        const double* sample = m_Samples + (static_cast<size_t>(j) * (static_cast<size_t>(m_Columns) + 1) + i) * n;
        std::copy(sample, sample + n, v.v);
        return v;
    };
    for (int32_t j = 0; j < m_Rows; ++j) {
        for (int32_t i = 0; i < m_Columns; ++i) {
            const XShadeVertex v00 = vertex(i, j), v10 = vertex(i + 1, j), v01 = vertex(i, j + 1),
                               v11 = vertex(i + 1, j + 1);
            sink(v00, v10, v11);
            sink(v00, v11, v01);
        }
    }
}

void XShade::Dispatch(const XMatrix& m, const XShadeTriangleSink& sink)
{
    if (m_ColorSpace != nullptr && m_ColorSpace->m_Components > 32) {
        return; // more components than a span can carry: nothing is drawn
    }
    switch (m_Type) {
    case kShadeLinear: EmitLinear(m, sink); break;
    case kShadeRadial: EmitRadial(m, sink); break;
    case kShadeFreeFormMesh: EmitFreeForm(m, sink); break;
    case kShadeLatticeMesh: EmitLattice(m, sink); break;
    case kShadeCoonsMesh: EmitCoons(m, sink); break;
    case kShadeTensorMesh: EmitTensor(m, sink); break;
    case kShadeFunctionGrid: EmitFunctionGrid(m, sink); break;
    default: throw XError(XErrorCodes::kShadeUnpaintable);
    }
}

void XShade::EmitTriangles(const XMatrix* matrix, const XShadeTriangleSink& sink, uint64_t budget)
{
    XMatrix m;
    XMatrix::Concat(&m, &m_Matrix, matrix);
    // Count first, so that a mesh over the budget draws nothing; counting stops at the budget, so a mesh of
    // endless data costs only that.
    try {
        // The counting sink throws as soon as triangle budget + 1 arrives, so even endless data
        // costs only that much work before the refusal.
        uint64_t count = 0;
        Dispatch(m, [&](const XShadeVertex&, const XShadeVertex&, const XShadeVertex&) {
            if (++count > budget) {
                throw OverBudget{};
            }
        });
    } catch (const OverBudget&) {
        std::fprintf(stderr, "shading produces more than %llu triangles\n", static_cast<unsigned long long>(budget));
        throw XError(XErrorCodes::kShadeUnpaintable);
    }
    // The second pass decodes the mesh data again.
    Dispatch(m, sink);
}

XRect XShade::GetBounds(const XMatrix* matrix)
{
    // Unknown types and the plain mesh type cannot be painted.
    if (m_Type < kShadeLinear || m_Type > kShadeFunctionGrid || m_Type == kShadeMesh) {
        throw XError(XErrorCodes::kShadeUnpaintable);
    }
    XMatrix m;
    XMatrix::Concat(&m, &m_Matrix, matrix);
    XRect box;
    XRect::Transform(&box, &m, &m_BBox);
    if (m_Type == kShadeLinear || m_Type == kShadeRadial) {
        // Gradient vertices reach kFar, so their own extent says nothing; the transformed BBox is
        // used instead.
        return box; // gradients extend without limit
    }
    bool any = false;
    XRect vertices{0, 0, 0, 0};
    EmitTriangles(
        matrix,
        [&](const XShadeVertex& a, const XShadeVertex& b, const XShadeVertex& c) {
            for (const XShadeVertex* v : {&a, &b, &c}) {
                if (!std::isfinite(v->x) || !std::isfinite(v->y)) {
                    continue;
                }
                if (!any) {
                    vertices = XRect{v->x, v->y, v->x, v->y};
                    any = true;
                } else {
                    const XPoint p(v->x, v->y);
                    XRect::IncludePoint(&vertices, &vertices, &p);
                }
            }
        },
        XLimits::kMaxShadeTriangles);
    // When no vertex is finite there is nothing to bound.
    if (!any) {
        return XRect::Empty();
    }
    XRect result;
    // Vertex bounds are cut down to the transformed BBox.
    XRect::Intersect(&result, &box, &vertices);
    return result;
}

// ---- Rasterisation -----------------------------------------------------------------------------------------

namespace {

struct ClipVertex {
    double x, y;
    double v[32];
};

// Clips a convex polygon against one side (inside when sign * (coordinate - edge) >= 0).
int ClipSide(const ClipVertex* in, int count, ClipVertex* out, int32_t n, bool horizontal, double edge, double sign)
{
    // Walks each edge p-q. An inside p is kept, and a crossing adds the point where the edge meets
    // the side.
    int produced = 0;
    for (int i = 0; i < count; ++i) {
        const ClipVertex& p = in[i];
        const ClipVertex& q = in[(i + 1) % count];
        const double dp = sign * ((horizontal ? p.x : p.y) - edge);
        const double dq = sign * ((horizontal ? q.x : q.y) - edge);
        if (dp >= 0) {
            out[produced++] = p;
        }
        if ((dp >= 0) != (dq >= 0)) {
            // Example: dp = 2 and dq = -6 give t = 0.25, a quarter of the way from p to q.
            const double t = dp / (dp - dq);
            ClipVertex& r = out[produced++];
            r.x = p.x + (q.x - p.x) * t;
            r.y = p.y + (q.y - p.y) * t;
            // Snapping the crossing exactly onto the side keeps rounding from leaving it just
            // outside.
            if (horizontal) {
                r.x = edge;
            } else {
                r.y = edge;
            }
            for (int32_t k = 0; k < n; ++k) {
                r.v[k] = p.v[k] + (q.v[k] - p.v[k]) * t;
            }
        }
    }
    return produced;
}

// Paints one triangle whose values are already in 0..255 into `map` inside `clip` (within the map).
void RasterTriangle(XPixelMap* map, const XIRect& clip, const ClipVertex (&triangle)[3], int32_t n)
{
    // A triangle against four sides keeps at most 3 + 4 vertices; each pass adds at most one.
    ClipVertex a[8], b[8];
    // The four passes alternate between a and b, so the result ends up back in a.
    std::copy(triangle, triangle + 3, a);
    int count = 3;
    count = ClipSide(a, count, b, n, true, clip.x1, 1);
    count = ClipSide(b, count, a, n, true, clip.x2, -1);
    count = ClipSide(a, count, b, n, false, clip.y1, 1);
    count = ClipSide(b, count, a, n, false, clip.y2, -1);
    if (count < 3) {
        return;
    }

    struct Fixed {
        int64_t x;
        int32_t y;
        int64_t v[32];
    };
    Fixed f[8];
    for (int i = 0; i < count; ++i) {
        // Clamping absorbs the small overshoot left by interpolation.
        const double x = std::clamp(a[i].x, static_cast<double>(clip.x1), static_cast<double>(clip.x2));
        const double y = std::clamp(a[i].y, static_cast<double>(clip.y1), static_cast<double>(clip.y2));
        if (!std::isfinite(x) || !std::isfinite(y)) {
            return;
        }
        // x is rounded to a whole pixel and then held as 16.16 fixed point, so 10.4 becomes
        // 655360.
        f[i].x = static_cast<int64_t>(std::floor(x + 0.5)) * 65536;
        f[i].y = static_cast<int32_t>(std::floor(y + 0.5));
        for (int32_t k = 0; k < n; ++k) {
            // Values become 16.16 fixed point, so 255 becomes 16711680.
            f[i].v[k] = static_cast<int64_t>(std::clamp(a[i].v[k], 0.0, 255.0) * 65536);
        }
    }
    int top = 0, bottom = 0;
    for (int i = 1; i < count; ++i) {
        if (f[i].y < f[top].y) {
            top = i;
        }
        if (f[i].y > f[bottom].y) {
            bottom = i;
        }
    }
    // A polygon with no height covers no rows.
    if (f[top].y == f[bottom].y) {
        return;
    }

    // The two chains from the top vertex to the bottom one, walked scanline by scanline.
    struct Chain {
        int from, to, step;
        int64_t x, dx;
        int64_t v[32], dv[32];
    };
    // Each chain walks the polygon's vertices in one direction from top to bottom, so a convex
    // polygon gives exactly two edges per row.
    auto startEdge = [&](Chain& c, int y) {
        // Move on until the edge covers row y.
        while (f[c.to].y <= y && c.to != bottom) {
            c.from = c.to;
            c.to = (c.to + c.step + count) % count;
        }
        const int64_t dy = f[c.to].y - f[c.from].y;
        const int64_t along = y - f[c.from].y;
        // A flat edge at the bottom has no slope, so its start vertex is taken as it stands.
        if (dy <= 0) {
            c.x = f[c.from].x;
            std::copy(f[c.from].v, f[c.from].v + n, c.v);
            return;
        }
        // The per-row step is truncated by integer division.
        c.dx = (f[c.to].x - f[c.from].x) / dy;
        c.x = f[c.from].x + c.dx * along;
        for (int32_t k = 0; k < n; ++k) {
            c.dv[k] = (f[c.to].v[k] - f[c.from].v[k]) / dy;
            c.v[k] = f[c.from].v[k] + c.dv[k] * along;
        }
    };
    // The two chains walk in opposite directions. Which one is the left edge is decided again on
    // each row.
    Chain left{top, (top + 1) % count, 1, 0, 0, {}, {}};
    Chain right{top, (top - 1 + count) % count, -1, 0, 0, {}, {}};
    int32_t start[32], end[32];
    // Rows run from the top vertex's row up to but not including the bottom vertex's row.
    for (int32_t y = f[top].y; y < f[bottom].y; ++y) {
        if (y < clip.y1 || y >= clip.y2) {
            continue;
        }
        startEdge(left, y);
        startEdge(right, y);
        const Chain* l = &left;
        const Chain* r = &right;
        if (l->x > r->x) {
            std::swap(l, r);
        }
        // Shifting by 16 gives the whole pixel column, which is then held within the clip.
        const int32_t x1 = std::max(static_cast<int32_t>(l->x >> 16), clip.x1);
        const int32_t x2 = std::min(static_cast<int32_t>(r->x >> 16), clip.x2);
        if (x2 <= x1) {
            continue;
        }
        for (int32_t k = 0; k < n; ++k) {
            start[k] = static_cast<int32_t>(l->v[k]);
            end[k] = static_cast<int32_t>(r->v[k]);
        }
        PaintScan(map, y, x1, x2, start, end, n);
    }
}

// Linear interpolation of the stops' colours (components and alpha) at `position`.
void StopColour(const XShade& s, int32_t components, double position, double* out)
{
    XShade::StopColorAt(s.m_Stops.get(), static_cast<int64_t>(s.m_StopCount), components, position, out);
}

} // namespace

void XShade::StopColorAt(const XShadeStop* stops, int64_t count, int32_t components, double position, double* out)
{
    for (int32_t k = 0; k <= components; ++k) {
        out[k] = 0;
    }
    // With no stops, every output stays 0.
    if (count <= 0 || stops == nullptr) {
        return;
    }
    const XShadeStop* low = &stops[0];
    const XShadeStop* high = &stops[count - 1];
    for (int64_t i = 0; i < count; ++i) {
        if (stops[i].v[0] <= position) {
            low = &stops[i];
        }
    }
    for (int64_t i = count - 1; i >= 0; --i) {
        if (stops[i].v[0] >= position) {
            high = &stops[i];
        }
    }
    const double span = high->v[0] - low->v[0];
    // Coinciding stops, or a position outside all of them, take low's colour unchanged.
    const double t = span > 0 ? (position - low->v[0]) / span : 0;
    for (int32_t k = 0; k <= components; ++k) {
        out[k] = low->v[k + 1] + (high->v[k + 1] - low->v[k + 1]) * t;
    }
}

// Gradients and function-mapped values go through a 256-entry colour table. Other shadings convert
// each vertex colour and are rasterised directly.
void XShade::Paint(const XMatrix* matrix, XPixelMap* destination, const XIRect* area)
{
    if (m_Type < kShadeLinear || m_Type > kShadeFunctionGrid || m_Type == kShadeMesh) {
        throw XError(XErrorCodes::kShadeUnpaintable);
    }
    XColorSpace* target = destination->colorSpace;
    if (target == nullptr || m_ColorSpace == nullptr || target->m_Components > 32 || m_ColorSpace->m_Components > 32) {
        return;
    }
    XIRect bounds;
    destination->GetBounds(&bounds);
    XIRect clip;
    // Triangles are painted only inside the destination's bounds intersected with `area`.
    XIRect::Intersect(&clip, area, &bounds);
    if (clip.IsEmpty() || clip.IsInfinite() || clip.x2 <= clip.x1 || clip.y2 <= clip.y1) {
        return;
    }
    const int32_t targetComponents = target->m_Components;
    const int32_t sourceComponents = m_ColorSpace->m_Components;
    // Gradients always go through the colour table: their vertices carry positions.
    const bool table = m_UseFunction || m_Type == kShadeLinear || m_Type == kShadeRadial;

    if (!table) {
        const int32_t n = targetComponents;
        // Neighbouring triangles share vertices: remember the last conversions (a colour-managed conversion
        // builds a transform each time).
        struct Converted {
            double source[32];
            double result[33];
        };
        // The last 8 conversions are kept, keyed on the source components and replaced in turn.
        Converted cache[8] = {};
        int32_t cached = 0, nextSlot = 0;
        auto convert = [&](const double* source, double* result) {
            for (int32_t c = 0; c < cached; ++c) {
                if (std::equal(source, source + sourceComponents, cache[c].source)) {
                    std::copy(cache[c].result, cache[c].result + n, result);
                    return;
                }
            }
            // The spaces are the same, so n is also the source component count.
            if (target == m_ColorSpace) {
                std::copy(source, source + n, result);
            } else {
                m_ColorSpace->ConvertColor(source, target, result);
            }
            Converted& slot = cache[nextSlot];
            std::copy(source, source + sourceComponents, slot.source);
            std::copy(result, result + n, slot.result);
            nextSlot = (nextSlot + 1) % 8;
            cached = std::min(cached + 1, 8);
        };
        const double left = clip.x1, right = clip.x2, top = clip.y1, bottom = clip.y2;
        EmitTriangles(
            matrix,
            [&](const XShadeVertex& p, const XShadeVertex& q, const XShadeVertex& r) {
                if (!Finite(p, sourceComponents) || !Finite(q, sourceComponents) || !Finite(r, sourceComponents)) {
                    return; // dropped before clipping: no rounding of a non-finite coordinate
                }
                // Skips clipping when all three vertices lie beyond one side.
                if ((p.x < left && q.x < left && r.x < left) || (p.x > right && q.x > right && r.x > right) ||
                    (p.y < top && q.y < top && r.y < top) || (p.y > bottom && q.y > bottom && r.y > bottom)) {
                    return; // wholly outside the area
                }
                ClipVertex t[3];
                const XShadeVertex* in[3] = {&p, &q, &r};
                for (int i = 0; i < 3; ++i) {
                    t[i].x = in[i]->x;
                    t[i].y = in[i]->y;
                    // Zeroed so that any entries the conversion leaves unwritten count as 0.
                    double converted[33] = {};
                    convert(in[i]->v, converted);
                    for (int32_t k = 0; k < n; ++k) {
                        // RasterTriangle expects values in 0..255.
                        t[i].v[k] = converted[k] * 255;
                    }
                }
                RasterTriangle(destination, clip, t, n);
            },
            XLimits::kMaxShadeTriangles);
        return;
    }

    // The colour table in the destination's space: value x 255 truncated, alpha x 255 after the components.
    std::vector<uint8_t> entries(256 * static_cast<size_t>(targetComponents + 1));
    // Entry i holds the colour at position i / 255. Example: entry 51 is the colour at 0.2.
    for (int i = 0; i < 256; ++i) {
        double colour[33] = {};
        if (m_UseFunction) {
            // Each function row holds sourceComponents colour values followed by alpha.
            std::copy(m_Function[i], m_Function[i] + sourceComponents + 1, colour);
        } else {
            StopColour(*this, sourceComponents, i / 255.0, colour);
        }
        double converted[33] = {};
        if (target == m_ColorSpace) {
            std::copy(colour, colour + targetComponents, converted);
        } else {
            m_ColorSpace->ConvertColor(colour, target, converted);
        }
        uint8_t* entry = &entries[static_cast<size_t>(i) * (targetComponents + 1)];
        for (int32_t k = 0; k < targetComponents; ++k) {
            entry[k] = static_cast<uint8_t>(std::clamp(converted[k], 0.0, 1.0) * 255);
        }
        // Alpha comes from the entry after the source colour and is not converted.
        entry[targetComponents] = static_cast<uint8_t>(std::clamp(colour[sourceComponents], 0.0, 1.0) * 255);
    }

    // Positions painted into a gray map of the clipped area.
    XPixelMapRef positions(XPixelMap::Create(GetDeviceGray(), &clip, nullptr));
    // When the map cannot be made, nothing is painted.
    if (positions == nullptr) {
        return;
    }
    // v[0] of each vertex is painted as a position byte. The loop below reads each pixel back as a
    // position in[0] and a coverage in[1].
    EmitTriangles(
        matrix,
        [&](const XShadeVertex& p, const XShadeVertex& q, const XShadeVertex& r) {
            if (!Finite(p, 1) || !Finite(q, 1) || !Finite(r, 1)) {
                return;
            }
            ClipVertex t[3];
            const XShadeVertex* in[3] = {&p, &q, &r};
            for (int i = 0; i < 3; ++i) {
                t[i].x = in[i]->x;
                t[i].y = in[i]->y;
                t[i].v[0] = std::clamp(in[i]->v[0], 0.0, 1.0) * 255;
            }
            RasterTriangle(positions.get(), clip, t, 1);
        },
        XLimits::kMaxShadeTriangles);

    // Same size and origin as the positions map, so pixel i of one matches pixel i of the other.
    XPixelMapRef coloured(XPixelMap::Create(target, &clip, nullptr));
    if (coloured == nullptr) {
        return;
    }
    // The samples written below are premultiplied by alpha.
    coloured->premultiplied = 1;
    const int32_t channels = targetComponents + 1;
    // Fully covered pixels (the common case) take their premultiplied entry from a table made once.
    std::vector<uint8_t> opaque(entries.size());
    // Since (alpha * 255 + 127) / 255 equals alpha, the fully covered entry is just the
    // premultiplied colour. Example: alpha 128 and component 200 give 100.
    for (int t = 0; t < 256; ++t) {
        const uint8_t* entry = &entries[static_cast<size_t>(t) * channels];
        uint8_t* o = &opaque[static_cast<size_t>(t) * channels];
        const int32_t c = (entry[targetComponents] * 255 + 127) / 255;
        for (int32_t k = 0; k < targetComponents; ++k) {
            o[k] = static_cast<uint8_t>((entry[k] * c + 127) / 255);
        }
        o[targetComponents] = static_cast<uint8_t>(c);
    }
    // Both maps are walked as one run of width x height pixels.
    const size_t pixels = static_cast<size_t>(clip.x2 - clip.x1) * static_cast<size_t>(clip.y2 - clip.y1);
    const uint8_t* in = positions->samples;
    uint8_t* out = coloured->samples;
    for (size_t i = 0; i < pixels; ++i, in += 2, out += channels) {
        const int32_t a = in[1];
        if (a == 0) {
            continue; // the new map is clear already
        }
        if (a == 255) {
            std::memcpy(out, &opaque[static_cast<size_t>(in[0]) * channels], static_cast<size_t>(channels));
            continue;
        }
        const uint8_t* entry = &entries[static_cast<size_t>(in[0]) * channels];
        // Coverage scales alpha. Example: entry alpha 255 with coverage 128 gives c = 128.
        const int32_t c = (entry[targetComponents] * a + 127) / 255;
        for (int32_t k = 0; k < targetComponents; ++k) {
            out[k] = static_cast<uint8_t>((entry[k] * c + 127) / 255);
        }
        out[targetComponents] = static_cast<uint8_t>(c);
    }
    // The coloured, premultiplied map is composited onto the destination at full strength.
    XPixelMap::Paint(coloured.get(), destination, 255);
}
