/*
 * Tests XShade: painting linear, radial and function-grid shadings into pixel maps, emitting mesh
 * triangles through a sink, bounds, the 256-entry colour table, and the limits hostile input must
 * meet. Gradient builds a two-stop DeviceRGB shade, and Mesh packs DeviceGray vertices into a bit
 * stream that a shade reads through m_Data. Spy collects what EmitTriangles hands its sink. Shades
 * and maps are released through ShadePtr and MapPtr, and failures are read back as the code of a
 * thrown XError. Gradients are also compared pixel by pixel with cairo.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <cairo.h>

#include "TiffStrips.h"
#include "XBuffer.h"
#include "XColorSpace.h"
#include "XCompressedData.h"
#include "XError.h"
#include "XLimits.h"
#include "XPixelMap.h"
#include "XShade.h"

namespace {

using Triangle = std::array<XShadeVertex, 3>;

// Records the triangles a shading emits.
struct Spy {
    // Triangles in emission order, each as the three vertices passed to the sink.
    std::vector<Triangle> triangles;
    XShadeTriangleSink Sink()
    {
        // The lambda captures this, so the Spy must outlive every call through the returned sink;
        // Emit keeps both in one scope.
        return [this](const XShadeVertex& a, const XShadeVertex& b, const XShadeVertex& c) {
            triangles.push_back({a, b, c});
        };
    }
};

struct ShadeRelease {
    // Shades are released rather than deleted, so the deleter calls Release; MapRelease does the
    // same for maps.
    void operator()(XShade* s) const { s->Release(); }
};
using ShadePtr = std::unique_ptr<XShade, ShadeRelease>;

struct MapRelease {
    void operator()(XPixelMap* m) const { m->Release(); }
};
using MapPtr = std::unique_ptr<XPixelMap, MapRelease>;

const XMatrix kIdentity = XMatrix::Identity();

// A two-stop gradient as the XPS reader builds it for the software back-end: DeviceRGB, infinite box, the
// colour table interpolated between the stops.
ShadePtr Gradient(int32_t type, const double (&from)[4], const double (&to)[4], bool extend)
{
    ShadePtr s(new XShade);
    s->m_BBox = XRect::Infinite();
    s->m_ColorSpace = GetDeviceRGB();
    // Keep gives the shade its own reference, which the Hostile test releases before swapping in
    // another colour space.
    s->m_ColorSpace->Keep();
    s->m_Type = type;
    s->m_Extend[0] = s->m_Extend[1] = extend ? 1 : 0;
    s->m_StopCount = 2;
    s->m_Stops = std::make_unique<XShadeStop[]>(2);
    // Each stop holds its position in v[0] and its four colour components in v[1..4].
    s->m_Stops[0].v[0] = 0;
    s->m_Stops[1].v[0] = 1;
    for (int k = 0; k < 4; ++k) {
        s->m_Stops[0].v[k + 1] = from[k];
        s->m_Stops[1].v[k + 1] = to[k];
    }
    s->m_UseFunction = 1;
    // Entry i holds the colour at position i / 255: entry 0 is from, entry 255 is to, and entry
    // 128 of a 0 to 1 ramp is about 0.502.
    for (int i = 0; i < 256; ++i) {
        for (int k = 0; k < 4; ++k) {
            s->m_Function[i][k] = from[k] + (to[k] - from[k]) * i / 255.0;
        }
    }
    return s;
}

MapPtr RGBMap(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    const XIRect r{x1, y1, x2, y2};
    return MapPtr(XPixelMap::Create(GetDeviceRGB(), &r, nullptr));
}

const uint8_t* Pixel(XPixelMap* m, int32_t x, int32_t y)
{
    // Samples are row-major with m_Width pixels of m_Channels bytes, offset by the map's origin
    // (m_X, m_Y); in a 200-wide map from (-50, 0), pixel (0, 1) starts at (200 + 50) * channels.
    return m->samples + ((static_cast<size_t>(y - m->m_Y) * m->m_Width) + (x - m->m_X)) * m->m_Channels;
}

int32_t ErrorOf(const std::function<void()>& f)
{
    // Returns the XError's code, or 0 when f finishes; other exception types pass through.
    try {
        f();
    } catch (const XError& e) {
        return e.code;
    }
    return 0;
}

// Mesh data of DeviceGray vertices: 8-bit coordinates over 0..255 and 8-bit components over 0..1.
struct Mesh {
    // Every field is written 8 bits wide, matching the widths Shade sets.
    TiffStrips::BitWriter bits;
    // The shade points at data, which points at buffer, so a Mesh must be declared before the
    // shade that reads it and is then destroyed after it.
    XCompressedData data;
    XBuffer* buffer = nullptr;
    ~Mesh()
    {
        if (buffer != nullptr) {
            buffer->Release();
        }
    }
    // Lattice meshes have no flags, so their vertices pass withFlag false and write only x, y and
    // gray.
    void Vertex(int flag, int x, int y, int gray, bool withFlag = true)
    {
        if (withFlag) {
            bits.Put(static_cast<uint64_t>(flag), 8);
        }
        bits.Put(static_cast<uint64_t>(x), 8);
        bits.Put(static_cast<uint64_t>(y), 8);
        bits.Put(static_cast<uint64_t>(gray), 8);
    }
    ShadePtr Shade(int32_t type, bool flate = false)
    {
        const std::vector<uint8_t>& bytes = bits.Bytes();
        // Flate stores the same bytes compressed, and data.kind tells the reader to inflate them.
        const std::vector<uint8_t> stored = flate ? TiffStrips::EncodeFlate(bytes) : bytes;
        buffer = new XBuffer;
        buffer->AppendData(stored.data(), stored.size());
        data.kind = flate ? kCompressionFlate : 0;
        data.buffer = buffer;
        ShadePtr s(new XShade);
        s->m_BBox = XRect::Infinite();
        s->m_ColorSpace = GetDeviceGray();
        s->m_ColorSpace->Keep();
        s->m_Type = type;
        s->m_Data = &data;
        s->m_BitsPerFlag = 8;
        s->m_BitsPerCoordinate = 8;
        s->m_BitsPerComponent = 8;
        // These ranges decode a coordinate byte to itself and a gray byte to byte / 255, so 200
        // becomes 200 / 255 and 255 becomes 1.
        s->m_XMin = 0;
        s->m_XMax = 255;
        s->m_YMin = 0;
        s->m_YMax = 255;
        s->m_ComponentMin[0] = 0;
        s->m_ComponentMax[0] = 1;
        return s;
    }
};

// The budget caps the triangles produced; exceeding it throws instead of emitting, as the Hostile
// test checks.
std::vector<Triangle> Emit(XShade* s, uint64_t budget = XLimits::kMaxShadeTriangles)
{
    Spy spy;
    s->EmitTriangles(&kIdentity, spy.Sink(), budget);
    return spy.triangles;
}

bool Same(const XShadeVertex& v, double x, double y)
{
    // Compares a vertex position to 1e-9, ample for decoded byte coordinates.
    return std::abs(v.x - x) < 1e-9 && std::abs(v.y - y) < 1e-9;
}

} // namespace

TEST(Shade, Linear)
{
    const double from[4] = {0.2, 0.4, 0.6, 1};
    const double to[4] = {0.8, 0.1, 0.3, 1};
    for (bool extend : {false, true}) {
        SCOPED_TRACE(extend);
        ShadePtr s = Gradient(kShadeLinear, from, to, extend);
        // Arguments follow cairo's order x0, y0, r0, x1, y1, r1: here an axis from (0, 0) to (100,
        // 0), so position runs 0..1 over x 0..100 and is the same in every row.
        s->SetGeometry(0, 0, 0, 100, 0, 0);
        // The map reaches 50 pixels past each end of the axis, so both extensions are checked.
        MapPtr map = RGBMap(-50, 0, 150, 4);
        const XIRect area = {-50, 0, 150, 4};
        s->Paint(&kIdentity, map.get(), &area);
        for (int32_t y = 0; y < 4; ++y) {
            int previous = -1;
            for (int32_t x = -50; x < 150; ++x) {
                const uint8_t* p = Pixel(map.get(), x, y);
                if (x < 0 || x >= 100) {
                    if (!extend) {
                        // Without extend, pixels beyond the axis stay fully transparent, colour
                        // included.
                        ASSERT_EQ(p[3], 0) << x;
                        ASSERT_EQ(p[0] | p[1] | p[2], 0) << x;
                        continue;
                    }
                    // With extend, left pixels take the first stop and right ones the last; red
                    // 0.2 gives 0.2 * 255 = 51, truncated.
                    const double* stop = x < 0 ? from : to;
                    ASSERT_EQ(p[3], 255) << x;
                    for (int k = 0; k < 3; ++k) {
                        ASSERT_EQ(p[k], static_cast<uint8_t>(stop[k] * 255)) << x;
                    }
                    continue;
                }
                ASSERT_EQ(p[3], 255) << x;
                ASSERT_GE(p[0], previous) << x; // red ramps up across the band
                previous = p[0];
            }
            // Red runs from 0.2 toward 0.8, which is 204 at the far end, so the value at x 99 must
            // exceed 190.
            EXPECT_GT(previous, 190);
        }
    }
}

TEST(Shade, Radial)
{
    const double from[4] = {0, 0, 0, 1};
    const double to[4] = {1, 1, 1, 1};
    // r0 = r1 with extend start: the far circle lies at ratio -32000 along the axis.
    ShadePtr s = Gradient(kShadeRadial, from, to, false);
    // Both circles have radius 10, centred at (0, 0) and (1, 0), so each step along the axis moves
    // one pixel.
    s->SetGeometry(0, 0, 10, 1, 0, 10);
    // Only the start extends; this is set after Gradient, which set both ends to false.
    s->m_Extend[0] = 1;
    double leftmost = 0;
    for (const Triangle& t : Emit(s.get())) {
        for (const XShadeVertex& v : t) {
            leftmost = std::min(leftmost, v.x);
            EXPECT_EQ(v.v[0], v.x < -11 ? 0.0 : v.v[0]); // the extension carries position 0
        }
    }
    // The far circle's centre lies at -32000 * 1 on the axis, and its leftmost point one radius
    // beyond that, at -32010.
    EXPECT_NEAR(leftmost, -32000 - 10, 1e-6);
    // The band itself and the start extension make two annuli, 128 triangles in all.
    EXPECT_EQ(Emit(s.get()).size(), 2u * 64u); // 32 segments, 2 triangles each, per annulus

    // r0 < r1: the start extension closes at the cone's apex (radius 0).
    s->SetGeometry(0, 0, 10, 40, 0, 30);
    // The radius grows from 10 at x 0 to 30 at x 40 and shrinks to 0 at centre -20, so no vertex
    // can lie left of -20.
    double apex = 0;
    for (const Triangle& t : Emit(s.get())) {
        for (const XShadeVertex& v : t) {
            apex = std::min(apex, v.x);
        }
    }
    EXPECT_NEAR(apex, -20, 1e-9); // e = 10 / (10 - 30) = -0.5: centre -20, radius 0
}

TEST(Shade, AgainstCairo)
{
    const double from[4] = {0.25, 0.55, 0.7, 1};
    const double to[4] = {0.7, 0.3, 0.45, 1};
    // Vertices are rounded to whole pixels: shapes large against half a pixel keep that within the tolerance.
    const int w = 320, h = 240;
    struct Case {
        int32_t type;
        double g[6];
    };
    // One linear band from (40, 0) to (280, 60), one pair of concentric circles and one with
    // offset centres, all padded at both ends.
    for (const Case& c : {Case{kShadeLinear, {40, 0, 0, 280, 60, 0}}, Case{kShadeRadial, {160, 120, 0, 160, 120, 110}},
             Case{kShadeRadial, {150, 125, 0, 165, 115, 100}}}) {
        SCOPED_TRACE(c.type);
        ShadePtr s = Gradient(c.type, from, to, true);
        s->SetGeometry(c.g[0], c.g[1], c.g[2], c.g[3], c.g[4], c.g[5]);
        MapPtr map = RGBMap(0, 0, w, h);
        const XIRect area = {0, 0, w, h};
        s->Paint(&kIdentity, map.get(), &area);

        // ARGB32 stores each pixel as a native-endian 32-bit word with alpha in the top byte;
        // premultiplication has no effect since both stops have alpha 1.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(surface);
        cairo_pattern_t* pattern = c.type == kShadeLinear
            ? cairo_pattern_create_linear(c.g[0], c.g[1], c.g[3], c.g[4])
            : cairo_pattern_create_radial(c.g[0], c.g[1], c.g[2], c.g[3], c.g[4], c.g[5]);
        cairo_pattern_add_color_stop_rgba(pattern, 0, from[0], from[1], from[2], from[3]);
        cairo_pattern_add_color_stop_rgba(pattern, 1, to[0], to[1], to[2], to[3]);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        // The rasteriser rounds vertices to whole pixels and evaluates each row and span from its start, so a
        // pixel holds the colour at its corner; cairo samples pixel centres. Shift cairo's sampling by half a
        // pixel to compare like with like.
        cairo_matrix_t shift;
        cairo_matrix_init_translate(&shift, -0.5, -0.5);
        cairo_pattern_set_matrix(pattern, &shift);
        cairo_set_source(cr, pattern);
        cairo_paint(cr);
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);

        int compared = 0, worst = 0, wx = 0, wy = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Edge distances are measured from the pixel's centre.
                const double px = x + 0.5, py = y + 0.5;
                // Skip pixels within 2 px of a band edge or circle.
                bool nearEdge = false;
                if (c.type == kShadeLinear) {
                    const double dx = c.g[3] - c.g[0], dy = c.g[4] - c.g[1];
                    const double len = std::hypot(dx, dy);
                    // Projects the centre onto the axis, in pixels from the start; within 2 of 0
                    // or len the pixel is skipped.
                    const double along = ((px - c.g[0]) * dx + (py - c.g[1]) * dy) / len;
                    nearEdge = std::abs(along) < 2 || std::abs(along - len) < 2;
                } else {
                    // Pixels within 2 of either circle's rim are skipped, since there the exact
                    // radius decides the colour.
                    nearEdge = std::abs(std::hypot(px - c.g[0], py - c.g[1]) - c.g[2]) < 2 ||
                        std::abs(std::hypot(px - c.g[3], py - c.g[4]) - c.g[5]) < 2;
                }
                if (nearEdge) {
                    continue;
                }
                const uint32_t argb = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
                // Reordered to R, G, B, A, the channel order of the map.
                const int expected[4] = {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                    static_cast<int>(argb & 0xFF), static_cast<int>(argb >> 24)};
                const uint8_t* p = Pixel(map.get(), x, y);
                for (int k = 0; k < 4; ++k) {
                    if (std::abs(p[k] - expected[k]) > worst) {
                        worst = std::abs(p[k] - expected[k]);
                        wx = x;
                        wy = y;
                    }
                }
                ++compared;
            }
        }
        // The worst channel difference must be at most 2, and its pixel is reported on failure.
        EXPECT_LE(worst, 2) << "at x " << wx << " y " << wy;
        // More than three quarters of the pixels must be compared, so the edge filter cannot
        // hollow out the check.
        EXPECT_GT(compared, w * h * 3 / 4);
        cairo_pattern_destroy(pattern);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

TEST(Shade, Bounds)
{
    const double c[4] = {0, 0, 0, 1};
    ShadePtr s = Gradient(kShadeLinear, c, c, false);
    s->SetGeometry(0, 0, 0, 10, 0, 0);
    // Identity, a scale with translation, a quarter turn, and the all-zero matrix.
    const XMatrix matrices[] = {kIdentity, {2, 0, 0, 3, 40, 50}, {0, 1, -1, 0, 0, 0}, {0, 0, 0, 0, 5, 5}};
    for (const XMatrix& m : matrices) {
        // The test expects infinite bounds for this shade under each matrix, even the zero one.
        EXPECT_TRUE(s->GetBounds(&m).IsInfinite());
    }
    s->m_Type = kShadeRadial;
    EXPECT_TRUE(s->GetBounds(&matrices[1]).IsInfinite());
    // kShadeMesh, 8 and -1 each make both GetBounds and Paint throw code -132.
    for (int32_t type : {int32_t{kShadeMesh}, 8, -1}) {
        s->m_Type = type;
        EXPECT_EQ(ErrorOf([&] { s->GetBounds(&kIdentity); }), -132);
        MapPtr map = RGBMap(0, 0, 4, 4);
        const XIRect area = {0, 0, 4, 4};
        EXPECT_EQ(ErrorOf([&] { s->Paint(&kIdentity, map.get(), &area); }), -132);
    }

    // A mesh is bounded by its vertices, under both matrices.
    Mesh mesh;
    mesh.Vertex(0, 10, 20, 0);
    mesh.Vertex(0, 30, 5, 0);
    mesh.Vertex(0, 15, 40, 0);
    ShadePtr m = mesh.Shade(kShadeFreeFormMesh);
    // Vertices (10, 20), (30, 5) and (15, 40) scaled by 2 become (20, 40), (60, 10) and (30, 80);
    // the shift then adds 100 to x, giving x 120..160 and y 10..80, so m_Matrix acts before the
    // passed matrix.
    m->m_Matrix = XMatrix{2, 0, 0, 2, 0, 0};
    const XMatrix shift{1, 0, 0, 1, 100, 0};
    const XRect r = m->GetBounds(&shift);
    EXPECT_DOUBLE_EQ(r.x1, 120);
    EXPECT_DOUBLE_EQ(r.y1, 10);
    EXPECT_DOUBLE_EQ(r.x2, 160);
    EXPECT_DOUBLE_EQ(r.y2, 80);
}

TEST(Shade, ColourTable)
{
    // A 1 x 1 grid whose vertices all have position 1 paints table entry 255 with its alpha, premultiplied.
    ShadePtr s(new XShade);
    s->m_ColorSpace = GetDeviceRGB();
    s->m_ColorSpace->Keep();
    s->m_Type = kShadeFunctionGrid;
    s->m_UseFunction = 1;
    s->m_Function[255][0] = 1;
    s->m_Function[255][1] = 0.5;
    s->m_Function[255][2] = 0;
    s->m_Function[255][3] = 0.5;
    const double samples[4] = {1, 1, 1, 1};
    // The grid reads (m_Columns + 1) * (m_Rows + 1) samples per component: 4 here and 9 for the 2
    // x 2 grid below.
    s->m_Samples = samples;
    s->m_Columns = 1;
    s->m_Rows = 1;
    s->SetGeometry(0, 0, 0, 0, 0, 0);
    s->m_DomainX0 = 0;
    s->m_DomainY0 = 0;
    // The grid covers domain 0..8 in both axes, which the test expects to fill pixels 0..8.
    s->m_DomainX1 = 8;
    s->m_DomainY1 = 8;
    MapPtr map = RGBMap(0, 0, 8, 8);
    const XIRect area = {0, 0, 8, 8};
    s->Paint(&kIdentity, map.get(), &area);
    const uint8_t* p = Pixel(map.get(), 3, 3);
    // Entry 255: bytes (255, 127, 0) and alpha 127; premultiplied: (127, 63, 0, 127).
    EXPECT_EQ(p[0], 127);
    EXPECT_EQ(p[1], 63);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 127);
    // Outside the grid nothing changes.
    const XIRect wide = {0, 0, 8, 8};
    // Pixels (-1, -1) and (9, 9) lie outside the grid and must stay transparent, while (4, 4) gets
    // alpha 127 again.
    MapPtr other = RGBMap(-4, -4, 12, 12);
    s->Paint(&kIdentity, other.get(), &wide);
    EXPECT_EQ(Pixel(other.get(), -1, -1)[3], 0);
    EXPECT_EQ(Pixel(other.get(), 9, 9)[3], 0);
    EXPECT_EQ(Pixel(other.get(), 4, 4)[3], 127);
}

TEST(Shade, Meshes)
{
    {
        // Free-form: flags 0, 1, 2 give (A, B, C), (B, C, D), (B, D, E).
        Mesh mesh;
        mesh.Vertex(0, 0, 0, 0); // A
        mesh.Vertex(0, 10, 0, 50); // B
        mesh.Vertex(0, 0, 10, 100); // C
        mesh.Vertex(1, 10, 10, 150); // D
        mesh.Vertex(2, 20, 20, 200); // E
        ShadePtr s = mesh.Shade(kShadeFreeFormMesh);
        // Emission order follows the stream: each flag's triangle in turn.
        const std::vector<Triangle> t = Emit(s.get());
        ASSERT_EQ(t.size(), 3u);
        EXPECT_TRUE(Same(t[0][0], 0, 0) && Same(t[0][1], 10, 0) && Same(t[0][2], 0, 10));
        EXPECT_TRUE(Same(t[1][0], 10, 0) && Same(t[1][1], 0, 10) && Same(t[1][2], 10, 10));
        EXPECT_TRUE(Same(t[2][0], 10, 0) && Same(t[2][1], 10, 10) && Same(t[2][2], 20, 20));
        // Vertex E's gray 200 decodes to 200 / 255.
        EXPECT_NEAR(t[2][2].v[0], 200 / 255.0, 1e-12);
    }
    {
        // Lattice 3 x 3: 8 triangles; the same through Flate.
        for (bool flate : {false, true}) {
            Mesh mesh;
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) {
                    // Vertex (i, j) lies at (10i, 10j) with gray 100i, row-major and three per
                    // row.
                    mesh.Vertex(0, i * 10, j * 10, i * 100, false);
                }
            }
            ShadePtr s = mesh.Shade(kShadeLatticeMesh, flate);
            s->m_VerticesPerRow = 3;
            const std::vector<Triangle> t = Emit(s.get());
            // 2 by 2 cells with 2 triangles each.
            ASSERT_EQ(t.size(), 8u);
            EXPECT_TRUE(Same(t[0][0], 0, 0) && Same(t[0][1], 10, 0) && Same(t[0][2], 0, 10));
            // Each cell splits into (v00, v10, v01) and (v11, v01, v10).
            EXPECT_TRUE(Same(t[1][0], 10, 10) && Same(t[1][1], 0, 10) && Same(t[1][2], 10, 0));
        }
    }
    {
        // A uniform Coons patch (straight edges over a 90 x 90 square): 128 triangles covering the square.
        Mesh mesh;
        // Flag 0 starts a patch that reads all twelve boundary points.
        mesh.bits.Put(0, 8);
        // The boundary runs counter-clockwise from (0, 0), each edge cut into thirds, so the patch
        // is the square itself with a uniform parameter.
        const int points[12][2] = {{0, 0}, {0, 30}, {0, 60}, {0, 90}, {30, 90}, {60, 90}, {90, 90}, {90, 60}, {90, 30},
            {90, 0}, {60, 0}, {30, 0}};
        for (const auto& p : points) {
            mesh.bits.Put(static_cast<uint64_t>(p[0]), 8);
            mesh.bits.Put(static_cast<uint64_t>(p[1]), 8);
        }
        // Corner grays 0, 80, 160 and 240 decode to about 0, 0.31, 0.63 and 0.94.
        for (int c = 0; c < 4; ++c) {
            mesh.bits.Put(static_cast<uint64_t>(c * 80), 8);
        }
        ShadePtr s = mesh.Shade(kShadeCoonsMesh);
        const std::vector<Triangle> t = Emit(s.get());
        ASSERT_EQ(t.size(), 128u);
        double area = 0, minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
        for (const Triangle& tri : t) {
            // Half the absolute cross product is the triangle's area.
            area += std::abs(
                        (tri[1].x - tri[0].x) * (tri[2].y - tri[0].y) - (tri[2].x - tri[0].x) * (tri[1].y - tri[0].y)) /
                2;
            for (const XShadeVertex& v : tri) {
                minX = std::min(minX, v.x);
                minY = std::min(minY, v.y);
                maxX = std::max(maxX, v.x);
                maxY = std::max(maxY, v.y);
            }
        }
        // With bounds at the square's corners, a total area of 8100 shows the triangles cover the
        // square.
        EXPECT_NEAR(area, 90.0 * 90.0, 1e-6);
        EXPECT_NEAR(minX, 0, 1e-9);
        EXPECT_NEAR(minY, 0, 1e-9);
        EXPECT_NEAR(maxX, 90, 1e-9);
        EXPECT_NEAR(maxY, 90, 1e-9);
        // A second patch sharing the first one's edge (flag 2: p33 .. p30) reads 8 points and 2 colours.
        Mesh two;
        two.bits.Put(0, 8);
        for (const auto& p : points) {
            two.bits.Put(static_cast<uint64_t>(p[0]), 8);
            two.bits.Put(static_cast<uint64_t>(p[1]), 8);
        }
        for (int c = 0; c < 4; ++c) {
            two.bits.Put(static_cast<uint64_t>(c * 80), 8);
        }
        // Flag 2 takes the first patch's p33..p30 edge as its own first edge, so only eight more
        // points and two colours follow.
        two.bits.Put(2, 8);
        for (int i = 0; i < 8; ++i) {
            two.bits.Put(static_cast<uint64_t>(100 + i), 8);
            two.bits.Put(static_cast<uint64_t>(100 + i), 8);
        }
        two.bits.Put(10, 8);
        two.bits.Put(20, 8);
        ShadePtr s2 = two.Shade(kShadeCoonsMesh);
        const std::vector<Triangle> t2 = Emit(s2.get());
        // 128 triangles per patch, as in the single patch above.
        ASSERT_EQ(t2.size(), 256u);
        EXPECT_TRUE(Same(t2[128][0], 90, 90)); // the second patch starts at the first one's p33
    }
    {
        // A 2 x 2 sampled-function grid: 8 triangles.
        ShadePtr s(new XShade);
        s->m_ColorSpace = GetDeviceGray();
        s->m_ColorSpace->Keep();
        s->m_Type = kShadeFunctionGrid;
        // Three samples per row for two columns: 0, 0.5 and 1 across x, the same in every row.
        const double samples[9] = {0, 0.5, 1, 0, 0.5, 1, 0, 0.5, 1};
        s->m_Samples = samples;
        s->m_Columns = 2;
        s->m_Rows = 2;
        s->m_DomainX1 = 1;
        s->m_DomainY1 = 1;
        // The 0..1 domain is scaled by 10, so vertices land at 0, 5 and 10.
        s->m_FunctionMatrix = XMatrix{10, 0, 0, 10, 0, 0};
        const std::vector<Triangle> t = Emit(s.get());
        ASSERT_EQ(t.size(), 8u);
        EXPECT_TRUE(Same(t[7][1], 10, 10));
        // The grid's last sample is 1, the value at corner (10, 10).
        EXPECT_DOUBLE_EQ(t[7][1].v[0], 1);
    }
}

namespace {

class WideSpace : public XColorSpace {
public:
    // The 40 passed here is what the Hostile test relies on for a colour space of more than 32
    // components.
    WideSpace() : XColorSpace("Wide", 40, 0) {}
};

} // namespace

TEST(Shade, Hostile)
{
    // Lattice with fewer than 2 vertices per row: nothing, and no endless loop over unread data.
    for (int32_t perRow : {0, 1, -3}) {
        Mesh mesh;
        for (int i = 0; i < 20; ++i) {
            // 20 complete vertices follow, so an empty result comes from the row width, not from
            // missing data.
            mesh.Vertex(0, i, i, i, false);
        }
        ShadePtr s = mesh.Shade(kShadeLatticeMesh);
        s->m_VerticesPerRow = perRow;
        EXPECT_TRUE(Emit(s.get()).empty()) << perRow;
    }
    // Sampled-function grid without columns or rows: nothing (no division by zero).
    for (auto [columns, rows] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-1, -1}}) {
        ShadePtr s(new XShade);
        s->m_ColorSpace = GetDeviceGray();
        s->m_ColorSpace->Keep();
        s->m_Type = kShadeFunctionGrid;
        const double samples[9] = {};
        s->m_Samples = samples;
        s->m_Columns = columns;
        s->m_Rows = rows;
        EXPECT_TRUE(Emit(s.get()).empty());
    }
    // Bit widths outside 1..32 (coordinates, components) or 1..8 (flags): nothing.
    struct Widths {
        int flag, coordinate, component;
    };
    for (const Widths& w :
        {Widths{0, 8, 8}, Widths{9, 8, 8}, Widths{8, 0, 8}, Widths{8, 33, 8}, Widths{8, 8, 0}, Widths{8, 8, 64}}) {
        Mesh mesh;
        for (int i = 0; i < 30; ++i) {
            mesh.Vertex(0, i, i * 2, i);
        }
        ShadePtr s = mesh.Shade(kShadeFreeFormMesh);
        s->m_BitsPerFlag = w.flag;
        s->m_BitsPerCoordinate = w.coordinate;
        s->m_BitsPerComponent = w.component;
        EXPECT_TRUE(Emit(s.get()).empty()) << w.flag << " " << w.coordinate << " " << w.component;
    }
    {
        // 32-bit coordinates decode without overflow: the top value is the range's maximum.
        Mesh mesh;
        for (int i = 0; i < 3; ++i) {
            mesh.bits.Put(0, 8);
            // Each vertex is an 8-bit flag, then x, y and gray at 32 bits: vertex 1 has the top x,
            // vertex 2 the top y, and every vertex the top gray.
            mesh.bits.Put(i == 1 ? 0xFFFFFFFFu : 0, 32);
            mesh.bits.Put(i == 2 ? 0xFFFFFFFFu : 0, 32);
            mesh.bits.Put(0xFFFFFFFFu, 32);
        }
        ShadePtr s = mesh.Shade(kShadeFreeFormMesh);
        s->m_BitsPerCoordinate = 32;
        s->m_BitsPerComponent = 32;
        // 0xFFFFFFFF must decode to exactly XMax 1000, YMax 500, and ComponentMax 1 for the gray.
        s->m_XMax = 1000;
        s->m_YMax = 500;
        const std::vector<Triangle> t = Emit(s.get());
        ASSERT_EQ(t.size(), 1u);
        EXPECT_DOUBLE_EQ(t[0][1].x, 1000);
        EXPECT_DOUBLE_EQ(t[0][2].y, 500);
        EXPECT_DOUBLE_EQ(t[0][0].v[0], 1);
    }
    {
        // Flags 1 and 2 before any flag-0 triangle refer to vertices never read: ignored.
        Mesh mesh;
        mesh.Vertex(1, 5, 5, 0);
        mesh.Vertex(2, 6, 6, 0);
        mesh.Vertex(0, 0, 0, 0);
        mesh.Vertex(0, 10, 0, 0);
        mesh.Vertex(0, 0, 10, 0);
        mesh.Vertex(7, 3, 3, 0); // unknown flag: nothing
        ShadePtr s = mesh.Shade(kShadeFreeFormMesh);
        const std::vector<Triangle> t = Emit(s.get());
        ASSERT_EQ(t.size(), 1u);
        EXPECT_TRUE(Same(t[0][0], 0, 0));
    }
    {
        // A truncated vertex, and a truncated patch, draw nothing.
        Mesh mesh;
        mesh.Vertex(0, 0, 0, 0);
        mesh.Vertex(0, 10, 0, 0);
        // The third vertex has only its flag and x, so its triangle is never completed.
        mesh.bits.Put(0, 8);
        mesh.bits.Put(3, 8);
        ShadePtr s = mesh.Shade(kShadeFreeFormMesh);
        EXPECT_TRUE(Emit(s.get()).empty());
        Mesh patch;
        // A tensor patch needs 16 points and 4 colours, 36 bytes at 8 bits each; 20 fall short.
        patch.bits.Put(0, 8);
        for (int i = 0; i < 20; ++i) {
            patch.bits.Put(1, 8);
        }
        ShadePtr p = patch.Shade(kShadeTensorMesh);
        EXPECT_TRUE(Emit(p.get()).empty());
        // A flag above 3, and a shared edge before any patch, draw nothing.
        Mesh flags;
        // The first flag, 1, shares an edge with a patch never read; 18 bytes follow, enough for 8
        // points and 2 colours, yet nothing is drawn.
        flags.bits.Put(1, 8);
        for (int i = 0; i < 8 * 2 + 2; ++i) {
            flags.bits.Put(1, 8);
        }
        ShadePtr f = flags.Shade(kShadeCoonsMesh);
        EXPECT_TRUE(Emit(f.get()).empty());
    }
    {
        // Non-finite coordinates (a huge or singular drawing matrix) are dropped before rasterising.
        const double c[4] = {0.5, 0.5, 0.5, 1};
        ShadePtr s = Gradient(kShadeLinear, c, c, true);
        s->SetGeometry(0, 0, 0, 100, 0, 0);
        MapPtr map = RGBMap(0, 0, 16, 16);
        const XIRect area = {0, 0, 16, 16};
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (const XMatrix& m : {XMatrix{1e308, 0, 0, 1e308, 0, 0}, XMatrix{inf, 0, 0, 1, 0, 0},
                 XMatrix{nan, nan, nan, nan, nan, nan}, XMatrix{0, 0, 0, 0, 0, 0}}) {
            // Paint must return without throwing under each matrix.
            EXPECT_EQ(ErrorOf([&] { s->Paint(&m, map.get(), &area); }), 0);
        }
        Mesh mesh;
        mesh.Vertex(0, 0, 0, 0);
        mesh.Vertex(0, 10, 0, 0);
        mesh.Vertex(0, 0, 10, 0);
        ShadePtr g = mesh.Shade(kShadeFreeFormMesh);
        MapPtr gray = RGBMap(0, 0, 16, 16);
        const XMatrix huge{1e308, 0, 0, 1e308, 0, 0};
        // A mesh shade under a huge matrix must likewise return without throwing.
        EXPECT_EQ(ErrorOf([&] { g->Paint(&huge, gray.get(), &area); }), 0);
    }
    {
        // Over the triangle budget: -132 with nothing drawn, one message. A Flate bomb of mesh data costs only
        // the budget.
        Mesh mesh;
        // 200000 zero vertices in rows of 2 make 100000 rows and 199998 triangles, far over the
        // budget of 1000; runs of zeros compress well under Flate.
        for (int i = 0; i < 200000; ++i) {
            mesh.Vertex(0, 0, 0, 0, false);
        }
        ShadePtr s = mesh.Shade(kShadeLatticeMesh, true);
        s->m_VerticesPerRow = 2;
        Spy spy;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ErrorOf([&] { s->EmitTriangles(&kIdentity, spy.Sink(), 1000); }), -132);
        const std::string message = testing::internal::GetCapturedStderr();
        // An empty spy shows the budget is checked before the sink is ever called.
        EXPECT_TRUE(spy.triangles.empty());
        // The refusal prints exactly one line to stderr.
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);

        ShadePtr grid(new XShade);
        grid->m_ColorSpace = GetDeviceGray();
        grid->m_ColorSpace->Keep();
        grid->m_Type = kShadeFunctionGrid;
        const double samples[4] = {};
        grid->m_Samples = samples; // never read: the grid is refused first
        // 100000 by 100000 cells would need two triangles each, 2e10 in all.
        grid->m_Columns = 100000;
        grid->m_Rows = 100000;
        MapPtr map = RGBMap(0, 0, 8, 8);
        const XIRect area = {0, 0, 8, 8};
        testing::internal::CaptureStderr();
        EXPECT_EQ(ErrorOf([&] { grid->Paint(&kIdentity, map.get(), &area); }), -132);
        testing::internal::GetCapturedStderr();
        // The map's leading bytes stay zero: nothing was painted.
        for (int i = 0; i < 8 * 8 * 2; ++i) {
            ASSERT_EQ(map->samples[i], 0);
        }
    }
    {
        // A colour space of more than 32 components draws nothing.
        WideSpace* wide = new WideSpace;
        Mesh mesh;
        mesh.Vertex(0, 0, 0, 0);
        mesh.Vertex(0, 10, 0, 0);
        mesh.Vertex(0, 0, 10, 0);
        ShadePtr s = mesh.Shade(kShadeFreeFormMesh);
        // Releases the gray space's reference taken in Mesh::Shade before replacing it.
        s->m_ColorSpace->Release();
        s->m_ColorSpace = wide;
        MapPtr map = RGBMap(0, 0, 16, 16);
        const XIRect area = {0, 0, 16, 16};
        s->Paint(&kIdentity, map.get(), &area);
        // Paint leaves the pixel transparent, and Emit returns no triangles.
        EXPECT_EQ(Pixel(map.get(), 1, 1)[3], 0);
        EXPECT_TRUE(Emit(s.get()).empty());
    }
}

TEST(Shade, MeshPaintAndPrint)
{
    // A gray free-form triangle painted straight into an RGB map, converted per vertex.
    Mesh mesh;
    // Gray 255 decodes to 1, so the triangle is white.
    mesh.Vertex(0, 0, 0, 255);
    mesh.Vertex(0, 40, 0, 255);
    mesh.Vertex(0, 0, 40, 255);
    ShadePtr s = mesh.Shade(kShadeFreeFormMesh);
    MapPtr map = RGBMap(0, 0, 40, 40);
    const XIRect area = {0, 0, 40, 40};
    s->Paint(&kIdentity, map.get(), &area);
    const uint8_t* inside = Pixel(map.get(), 5, 5);
    EXPECT_EQ(inside[3], 255);
    // 254 is allowed for rounding in the per-vertex conversion to RGB.
    EXPECT_GE(inside[0], 254);
    // Pixel (35, 35) lies outside the triangle, since 35 + 35 > 40.
    EXPECT_EQ(Pixel(map.get(), 35, 35)[3], 0);

    // Changing the type and function flag changes what Print writes to stderr: "type mesh" and the
    // "function" line.
    s->m_Type = kShadeMesh;
    s->m_UseFunction = 1;
    testing::internal::CaptureStderr();
    s->Print();
    const std::string text = testing::internal::GetCapturedStderr();
    // Print writes one tab-indented line per field between the braces.
    EXPECT_EQ(text,
        "shading {\n\ttype mesh\n\tbbox [1 1 -1 -1]\n\tcolorspace DeviceGray\n\tmatrix [1 0 0 1 0 0]\n"
        "\tfunction\n}\n");
}
