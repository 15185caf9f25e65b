#include "cairo/XCairoDrawingContext.h"

#include "CairoHandles.h"
#include "PlatformMemory.h"
#include "TestHooks.h"
#include "cairo/PdfDocumentStructure.h"
#include "canvas/Canvas.h"
#include "imageio/ImageMemoryEncoders.h"

#include "XColorSpace.h"
#include "XDestination.h"
#include "XError.h"
#include "XFont.h"
#include "XGeometry.h"
#include "XGlyphRunEm.h"
#include "XImage.h"
#include "XLimits.h"
#include "XPSPage.h"
#include "XPath.h"
#include "XPixelMap.h"
#include "XPixelRows.h"
#include "XShade.h"
#include "XText.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#ifdef VELLUMAX_TEST_HOOKS
std::atomic<bool> g_ImmediateCairoStatesForTesting{false};
#endif

namespace {

// Ties a FreeType face, and a FreeType reference on its library, to the cairo font face that reads it. cairo
// may keep the face in its caches after the document is gone: the destroy then touches only FreeType (not the
// document's lock table), and the library lives until its last face is closed.
const cairo_user_data_key_t kFaceKey{};
// Ties an image surface's pixel buffer, or the pixel map it draws from, to the surface.
const cairo_user_data_key_t kBufferKey{};

// The destroy function of a surface that draws from a pixel map's own samples.
void ReleasePixelMap(void* map)
{
    static_cast<XPixelMap*>(map)->Release();
}

// What a cairo font face of ours owns, released by cairo when it destroys the face (which its caches may do
// long after the document and its fonts are gone): the FreeType face, a reference on its library and the
// bytes the face reads, a copy of the font's.
struct FaceHolder {
    FT_Face face = nullptr;
    FT_Library library = nullptr;
    std::shared_ptr<const uint8_t> bytes; // the font's bytes, held for the face's life
};

void DestroyFaceHolder(void* data)
{
    auto* holder = static_cast<FaceHolder*>(data);
    if (holder->face)
        FT_Done_Face(holder->face);
    if (holder->library)
        FT_Done_Library(holder->library);
    delete holder;
}

bool Finite(double v)
{
    return std::isfinite(v);
}

double Clamp01(double v)
{
    if (!Finite(v))
        return 0;
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

cairo_matrix_t ToCairo(const XMatrix* m)
{
    cairo_matrix_t c;
    cairo_matrix_init(&c, m->a, m->b, m->c, m->d, m->e, m->f);
    return c;
}

double ExpansionOf(const XMatrix* m)
{
    return std::sqrt(std::fabs(m->a * m->d - m->b * m->c));
}

bool PatternUsable(cairo_pattern_t* pattern)
{
    return pattern && cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS;
}

// A shading that PDF viewers cannot be trusted with is painted as an image of the area it covers (see
// ShadeHazard): at most kShadeImageResolution pixels per inch, and at most kShadeImageMaxSide pixels a side.
constexpr double kShadeImageResolution = 150;
constexpr double kShadeImageMaxSide = 2048;
// The shading space may not shrink below this many points per unit in any direction: poppler's cairo renderer
// inverts the shading's matrix into 16.16 fixed point and fails the page ("out of memory") when it overflows.
constexpr double kShadeMinScale = 1e-3;
// Nor may it stretch a unit this many times more in one direction than in another: the renderer's inverse then
// loses the short direction to its precision and fails the page the same way.
constexpr double kShadeMaxStretch = 1e5;
// The extents used when neither a page nor a clip bounds the paint, in points (PDF's own largest page).
constexpr double kShadeMaxExtent = 14400;
// A translucent shading's space may not stretch more than this many times one way than another (see FillShade).
constexpr double kTranslucentShadeMaxStretch = 4;
// An image drawn at more samples per inch than this in some direction is written reduced to this density in that
// direction. Producers write gradients as image strips tens of thousands of pixels long and squeeze them into a
// few points; poppler's cairo renderer fails the page ("out of memory") shrinking such an image at some
// resolutions. Four times the finest resolution pages are rendered at (600 dpi) loses nothing visible.
constexpr double kMaxImageDensity = 2400;
// A repeated tile cell lower than this, in points, in some direction is painted as an image of the area it
// covers: cairo's PDF writer aborts (an assertion in its recording-surface replay) on cells a few of its
// 1/256-unit steps high, and no device shows a cell under a pixel other than as an average anyway.
constexpr double kMinTileCell = 0.05;
// The largest side of the image one cell of such a tile is drawn into.
constexpr int kMaxTileCellSide = 512;
// The fewest pixels a side such a cell is drawn at before it is averaged down to its size.
constexpr int kTileCellSamples = 64;

// The singular values of the matrix's 2 x 2 part: how much it stretches and shrinks a unit length at most.
void SingularValues(const XMatrix& m, double* largest, double* smallest)
{
    const double e = (m.a + m.d) / 2, f = (m.a - m.d) / 2, g = (m.b + m.c) / 2, h = (m.b - m.c) / 2;
    const double q = std::hypot(e, h), r = std::hypot(f, g);
    *largest = q + r;
    *smallest = std::fabs(q - r);
}

// The inverse of `m` however small its determinant, false when it has none (or it is not finite).
bool InvertMatrix(const XMatrix& m, XMatrix* inverse)
{
    const double det = m.a * m.d - m.b * m.c;
    if (det == 0 || !std::isfinite(det))
        return false;
    const double r = 1.0 / det;
    *inverse = XMatrix{m.d * r, -m.b * r, -m.c * r, m.a * r, (m.c * m.f - m.d * m.e) * r, (m.b * m.e - m.a * m.f) * r};
    for (double v : {inverse->a, inverse->b, inverse->c, inverse->d, inverse->e, inverse->f})
        if (!std::isfinite(v))
            return false;
    return true;
}

// `source` (an ARGB32 or RGB24 image surface) reduced to `width` x `height` by averaging the samples that fall
// into each new pixel (premultiplied samples average correctly); null when cairo cannot make the surface.
cairo_surface_t* ReduceImageSurface(cairo_surface_t* source, int width, int height)
{
    cairo_surface_flush(source);
    const cairo_format_t format = cairo_image_surface_get_format(source);
    const int sw = cairo_image_surface_get_width(source), sh = cairo_image_surface_get_height(source);
    const int sstride = cairo_image_surface_get_stride(source);
    const unsigned char* sdata = cairo_image_surface_get_data(source);
    if ((format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) || !sdata || sw <= 0 || sh <= 0 || width <= 0 ||
        height <= 0 || width > sw || height > sh)
        return nullptr;
    cairo_surface_t* reduced = cairo_image_surface_create(format, width, height);
    if (cairo_surface_status(reduced) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(reduced);
        return nullptr;
    }
    unsigned char* ddata = cairo_image_surface_get_data(reduced);
    const int dstride = cairo_image_surface_get_stride(reduced);
    // Source column x falls into new column x * width / sw (and rows alike): every new pixel gets at least one.
    std::vector<int> column(static_cast<size_t>(sw));
    for (int x = 0; x < sw; ++x)
        column[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * width / sw);
    std::vector<uint64_t> sums(static_cast<size_t>(width) * 4);
    std::vector<uint64_t> counts(static_cast<size_t>(width));
    int row = 0;
    const auto flush = [&] {
        uint32_t* out = reinterpret_cast<uint32_t*>(ddata + static_cast<size_t>(row) * static_cast<size_t>(dstride));
        for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
            const uint64_t n = std::max<uint64_t>(counts[x], 1);
            uint32_t pixel = 0;
            for (int k = 0; k < 4; ++k)
                pixel |= static_cast<uint32_t>((sums[x * 4 + static_cast<size_t>(k)] + n / 2) / n) << (8 * k);
            out[x] = format == CAIRO_FORMAT_RGB24 ? (pixel | 0xFF000000u) : pixel;
        }
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
    };
    for (int y = 0; y < sh; ++y) {
        const int target = static_cast<int>(static_cast<int64_t>(y) * height / sh);
        if (target != row) {
            flush();
            row = target;
        }
        const uint32_t* in =
            reinterpret_cast<const uint32_t*>(sdata + static_cast<size_t>(y) * static_cast<size_t>(sstride));
        for (int x = 0; x < sw; ++x) {
            const uint32_t pixel = format == CAIRO_FORMAT_RGB24 ? (in[x] | 0xFF000000u) : in[x];
            const size_t c = static_cast<size_t>(column[static_cast<size_t>(x)]);
            for (int k = 0; k < 4; ++k)
                sums[c * 4 + static_cast<size_t>(k)] += (pixel >> (8 * k)) & 0xFF;
            ++counts[c];
        }
    }
    flush();
    cairo_surface_mark_dirty(reduced);
    return reduced;
}

// The linear shading `pattern` (shading space, placed by `m`) as a pattern of the page's points under an identity
// matrix: its parameter is the same linear function of the point (t = g . p + k). Null when `m` has no inverse
// or the shading has no direction.
cairo_pattern_t* LinearInPageSpace(const XShade* shade, cairo_pattern_t* pattern, const XMatrix& m)
{
    XMatrix inverse;
    const double dx = shade->m_X1 - shade->m_X0, dy = shade->m_Y1 - shade->m_Y0;
    const double length2 = dx * dx + dy * dy;
    if (!(length2 > 0) || !InvertMatrix(m, &inverse))
        return nullptr;
    const double gx = (inverse.a * dx + inverse.b * dy) / length2;
    const double gy = (inverse.c * dx + inverse.d * dy) / length2;
    const double g2 = gx * gx + gy * gy;
    const double sx = m.a * shade->m_X0 + m.c * shade->m_Y0 + m.e;
    const double sy = m.b * shade->m_X0 + m.d * shade->m_Y0 + m.f;
    if (!(g2 > 0) || !std::isfinite(g2) || !std::isfinite(sx) || !std::isfinite(sy))
        return nullptr;
    cairo_pattern_t* flat = cairo_pattern_create_linear(sx, sy, sx + gx / g2, sy + gy / g2);
    int count = 0;
    cairo_pattern_get_color_stop_count(pattern, &count);
    for (int i = 0; i < count; ++i) {
        double offset = 0, r = 0, g = 0, b = 0, a = 0;
        cairo_pattern_get_color_stop_rgba(pattern, i, &offset, &r, &g, &b, &a);
        cairo_pattern_add_color_stop_rgba(flat, offset, r, g, b, a);
    }
    cairo_pattern_set_extend(flat, cairo_pattern_get_extend(pattern));
    if (cairo_pattern_status(flat) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(flat);
        return nullptr;
    }
    return flat;
}

// The colour a Repeat or Reflect gradient averages to over one period (its stops piecewise linear, the first
// and last held to the ends), as premultiplied red, green, blue and the alpha: what a period narrower than a
// pixel shows.
void AverageOfStops(cairo_pattern_t* pattern, double* rgba)
{
    int count = 0;
    cairo_pattern_get_color_stop_count(pattern, &count);
    double sum[4] = {0, 0, 0, 0};
    double previous[5] = {0, 0, 0, 0, 0}; // offset, premultiplied r, g, b, alpha
    for (int i = 0; i < count; ++i) {
        double offset = 0, r = 0, g = 0, b = 0, a = 0;
        cairo_pattern_get_color_stop_rgba(pattern, i, &offset, &r, &g, &b, &a);
        offset = std::clamp(offset, 0.0, 1.0);
        const double current[5] = {offset, r * a, g * a, b * a, a};
        // Before the first stop its colour holds; between two stops the mean of their colours.
        const double width = i == 0 ? offset : offset - previous[0];
        for (int k = 0; k < 4; ++k)
            sum[k] += width * (i == 0 ? current[k + 1] : (previous[k + 1] + current[k + 1]) / 2);
        std::copy(current, current + 5, previous);
    }
    for (int k = 0; k < 4; ++k)
        sum[k] += (1 - previous[0]) * previous[k + 1];
    std::copy(sum, sum + 4, rgba);
}

// The periods (linear) or rings (radial) of a Repeat or Reflect shading that cover the parallelogram `corners`
// (shading space). cairo's PDF writer writes one function per period, so this is the size of what it writes.
double ShadePeriods(const XShade& shade, const XPoint* corners)
{
    if (shade.m_Type == kShadeLinear) {
        const double dx = shade.m_X1 - shade.m_X0, dy = shade.m_Y1 - shade.m_Y0;
        const double length2 = dx * dx + dy * dy;
        if (!(length2 > 0))
            return 0; // cairo paints a degenerate linear shading as one colour
        double low = HUGE_VAL, high = -HUGE_VAL;
        for (int i = 0; i < 4; ++i) {
            const double t = ((corners[i].x - shade.m_X0) * dx + (corners[i].y - shade.m_Y0) * dy) / length2;
            low = std::min(low, t);
            high = std::max(high, t);
        }
        return high - low;
    }
    // Circle t has its centre at c0 + t (c1 - c0) and radius r0 + t (r1 - r0): a point at distance D from c0 is
    // on it only for |t| <= (D + r0) / | |c1 - c0| - |r1 - r0| |, D largest at a corner (the area is convex).
    double far = 0;
    for (int i = 0; i < 4; ++i)
        far = std::max(far, std::hypot(corners[i].x - shade.m_X0, corners[i].y - shade.m_Y0));
    const double gap =
        std::fabs(std::hypot(shade.m_X1 - shade.m_X0, shade.m_Y1 - shade.m_Y0) - std::fabs(shade.m_R1 - shade.m_R0));
    return gap > 0 ? (far + shade.m_R0) / gap : HUGE_VAL;
}

} // namespace

bool XCairoDrawingContext::IsUsableMatrix(const XMatrix* m)
{
    return XMatrix::IsUsable(m);
}

XCairoDrawingContext::XCairoDrawingContext(cairo_t* cr, cairo_surface_t* pdfSurface)
    : m_CR(cr), m_PDFSurface(pdfSurface)
{
    m_TileStack.reserve(4);
    m_MaskStack.reserve(100);
    m_FontFaces.reserve(10);
    m_ImageSurfaces.reserve(10);
    m_PageImageKeys.reserve(10);
    cairo_set_antialias(m_CR, CAIRO_ANTIALIAS_BEST);
    cairo_set_tolerance(m_CR, 0.0);
}

XCairoDrawingContext::~XCairoDrawingContext()
{
    if (m_Run.font)
        cairo_scaled_font_destroy(m_Run.font);
    for (auto& [font, face] : m_FontFaces)
        cairo_font_face_destroy(face);
    for (auto& [key, surface] : m_ImageSurfaces)
        cairo_surface_destroy(surface);
    m_PageImageKeys.clear();
    for (CairoMaskEntry& e : m_MaskStack)
        cairo_pattern_destroy(e.maskPattern);
    for (CairoTileEntry& e : m_TileStack)
        cairo_path_destroy(e.savedPath);
    cairo_pattern_destroy(m_PendingImagePattern);
    if (m_PageSeed)
        cairo_surface_destroy(m_PageSeed);
    for (KeptState& kept : m_Kept)
        cairo_pattern_destroy(kept.source);
}

void XCairoDrawingContext::BeginPage(double width, double height)
{
    m_PageWidth = m_PageHeight = 0;
    m_PageSteps = 0;
    m_PageSeeded = false;
    std::vector<cairo_glyph_t>().swap(m_RunGlyphs); // kept within a page only
    if (!Finite(width) || !Finite(height) || width <= 0 || height <= 0)
        return;
    bool immediate = false;
    VELLUMAX_TEST_HOOK(immediate = g_ImmediateCairoStatesForTesting.load());
    if (immediate)
        return;
    m_PageWidth = width;
    m_PageHeight = height;
}

// cairo's PDF surface records a page and, when it is shown, replays it in an analysis pass that adds the
// extents of every operation it can write as vector to a region; the cost of an addition grows with the number
// of rectangles the region holds, so a page of tens of thousands of small separate fills costs time quadratic in
// their number. An operation whose extents are the whole page makes the region one rectangle, which every later
// addition falls inside at constant cost. Once a page has made kSeedAfterSteps drawing calls, this paints one
// such operation: a fully transparent 1 x 1 image stretched over the page, outside any clip or group. It draws
// nothing in any viewer, the image is written once per document, and pages of fewer elements never get it.
void XCairoDrawingContext::SeedPage()
{
    if (m_PageWidth <= 0 || std::ranges::find(m_Opened, Opened::Group) != m_Opened.end())
        return; // inside a group the paint would not reach the page: a later call tries again
    m_PageSeeded = true;
    if (!m_PageSeed) {
        m_PageSeed = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        if (cairo_surface_status(m_PageSeed) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(m_PageSeed);
            m_PageSeed = nullptr;
            return;
        }
        // The pixel is written (as transparent) so that cairo does not take the paint for one of a clear
        // surface and drop it before the PDF surface sees it.
        cairo_surface_flush(m_PageSeed);
        std::memset(cairo_image_surface_get_data(m_PageSeed), 0, 4);
        cairo_surface_mark_dirty(m_PageSeed);
    }
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(m_PageSeed);
    if (!PatternUsable(pattern)) {
        cairo_pattern_destroy(pattern);
        return;
    }
    cairo_matrix_t toImage;
    cairo_matrix_init_scale(&toImage, 1 / m_PageWidth, 1 / m_PageHeight);
    cairo_pattern_set_matrix(pattern, &toImage);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
    LogCall("seed");
    cairo_save(m_CR);
    cairo_reset_clip(m_CR);
    cairo_identity_matrix(m_CR);
    cairo_set_source(m_CR, pattern);
    cairo_paint(m_CR);
    cairo_restore(m_CR);
    cairo_pattern_destroy(pattern);
}

bool XCairoDrawingContext::SetMatrix(const XMatrix* m)
{
    if (!IsUsableMatrix(m))
        return false;
    cairo_matrix_t c = ToCairo(m);
    SetCairoMatrix(c);
    return true;
}

void XCairoDrawingContext::SetCairoMatrix(const cairo_matrix_t& matrix)
{
    if (!m_Opened.empty() && m_Opened.back() == Opened::DeferredSave && !m_Kept.back().hasMatrix) {
        cairo_get_matrix(m_CR, &m_Kept.back().matrix);
        m_Kept.back().hasMatrix = true;
    }
    cairo_set_matrix(m_CR, &matrix);
}

void XCairoDrawingContext::KeepSource()
{
    if (!m_Opened.empty() && m_Opened.back() == Opened::DeferredSave && !m_Kept.back().source)
        m_Kept.back().source = cairo_pattern_reference(cairo_get_source(m_CR));
}

void XCairoDrawingContext::SetCairoSource(cairo_pattern_t* pattern)
{
    KeepSource();
    cairo_set_source(m_CR, pattern);
}

void XCairoDrawingContext::SetCairoFillRule(int evenOdd)
{
    if (!m_Opened.empty() && m_Opened.back() == Opened::DeferredSave && !m_Kept.back().hasFillRule) {
        m_Kept.back().fillRule = cairo_get_fill_rule(m_CR);
        m_Kept.back().hasFillRule = true;
    }
    cairo_set_fill_rule(m_CR, evenOdd == 1 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
}

// Puts back what a save kept of the matrix, source and fill rule, and releases it.
void XCairoDrawingContext::PutBack(KeptState& kept)
{
    if (kept.hasMatrix)
        cairo_set_matrix(m_CR, &kept.matrix);
    if (kept.source) {
        cairo_set_source(m_CR, kept.source);
        cairo_pattern_destroy(kept.source);
        kept.source = nullptr;
    }
    if (kept.hasFillRule)
        cairo_set_fill_rule(m_CR, kept.fillRule);
    kept.hasMatrix = kept.hasFillRule = false;
}

// The innermost save, when it is still deferred, reaches cairo now; called before any change of cairo's state
// other than the matrix, the source and the fill rule. Saves further out stay deferred: between each of them
// and the next save in, only those three changed, and they keep them by hand.
void XCairoDrawingContext::OpenDeferredSave()
{
    if (m_Opened.empty() || m_Opened.back() != Opened::DeferredSave)
        return;
    LogCall("save");
    cairo_save(m_CR);
    m_Opened.back() = Opened::Save;
}

// The clip becomes empty: used where a clip operation cannot use its matrix or path, so that the content of
// its scope draws nothing while the save it opened stays for PopClip.
void XCairoDrawingContext::ClipToNothing()
{
    OpenDeferredSave();
    LogCall("clip");
    cairo_new_path(m_CR);
    cairo_rectangle(m_CR, 0, 0, 0, 0);
    cairo_clip(m_CR);
    m_Clipped.back() = true;
}

void XCairoDrawingContext::SetPath(const XPath* path)
{
    cairo_new_path(m_CR);
    if (!path)
        return;
    const XPathCell* c = path->cells;
    for (int32_t i = 0; i < path->length;) {
        switch (c[i].kind) {
        case XPathMoveTo:
            if (i + 3 > path->length)
                return;
            cairo_move_to(m_CR, c[i + 1].value, c[i + 2].value);
            i += 3;
            break;
        case XPathLineTo:
            if (i + 3 > path->length)
                return;
            cairo_line_to(m_CR, c[i + 1].value, c[i + 2].value);
            i += 3;
            break;
        case XPathCurveTo:
            if (i + 7 > path->length)
                return;
            cairo_curve_to(
                m_CR, c[i + 1].value, c[i + 2].value, c[i + 3].value, c[i + 4].value, c[i + 5].value, c[i + 6].value);
            i += 7;
            break;
        case XPathClosePath:
            cairo_close_path(m_CR);
            i += 1;
            break;
        default: i += 1; break;
        }
    }
}

void XCairoDrawingContext::SetSourceColor(XColorSpace* colorSpace, const double* colour, double alpha)
{
    double rgb[3] = {0, 0, 0};
    if (colour && colorSpace == GetDeviceRGB()) {
        rgb[0] = colour[0], rgb[1] = colour[1], rgb[2] = colour[2];
    } else if (colour && colorSpace) {
        colorSpace->ConvertColor(colour, GetDeviceRGB(), rgb);
    }
    KeepSource();
    cairo_set_source_rgba(m_CR, Clamp01(rgb[0]), Clamp01(rgb[1]), Clamp01(rgb[2]), Clamp01(alpha));
}

void XCairoDrawingContext::SetStrokeStyle(const XStrokeState* stroke, const XMatrix* m, bool miterLimit)
{
    if (!stroke)
        return;
    OpenDeferredSave();
    double expansion = ExpansionOf(m);
    double width = stroke->lineWidth;
    if (!Finite(width) || width * expansion < static_cast<double>(0.1f))
        width = 1 / expansion;
    cairo_set_line_width(m_CR, width);
    // cairo refuses (with its sticky error) an all-zero pattern and negative or non-finite entries: those
    // stroke solid.
    bool dashOk = stroke->dashCount > 0 && stroke->dashes && Finite(stroke->dashPhase);
    bool anyPositive = false;
    for (int32_t i = 0; dashOk && i < stroke->dashCount; ++i) {
        double d = stroke->dashes[i];
        if (!Finite(d) || d < 0)
            dashOk = false;
        else if (d > 0)
            anyPositive = true;
    }
    if (dashOk && anyPositive)
        cairo_set_dash(m_CR, stroke->dashes, stroke->dashCount, stroke->dashPhase);
    else
        cairo_set_dash(m_CR, nullptr, 0, 0);
    switch (stroke->endCap) {
    case XLineCapRound: cairo_set_line_cap(m_CR, CAIRO_LINE_CAP_ROUND); break;
    case XLineCapSquare: cairo_set_line_cap(m_CR, CAIRO_LINE_CAP_SQUARE); break;
    default: cairo_set_line_cap(m_CR, CAIRO_LINE_CAP_BUTT); break;
    }
    switch (stroke->lineJoin) {
    case 1: cairo_set_line_join(m_CR, CAIRO_LINE_JOIN_ROUND); break;
    case 2: cairo_set_line_join(m_CR, CAIRO_LINE_JOIN_BEVEL); break;
    case 0:
    case 3:
        cairo_set_line_join(m_CR, CAIRO_LINE_JOIN_MITER);
        if (miterLimit && Finite(stroke->miterLimit))
            cairo_set_miter_limit(m_CR, stroke->miterLimit);
        break;
    default: break;
    }
}

void XCairoDrawingContext::ClipPath(const XPath* path, const XRect*, int evenOdd, const XMatrix* m)
{
    const DrawingStep step(this);
    SaveState();
    if (!SetMatrix(m) || !XPathIsFinite(path)) {
        ClipToNothing();
        return;
    }
    SetPath(path);
    if (CoversPage(path, m)) {
        // The page itself is the clip in force: this one would change nothing. The path stays current.
        SetCairoFillRule(evenOdd);
        return;
    }
    OpenDeferredSave();
    SetCairoFillRule(evenOdd);
    LogCall("clip");
    cairo_clip_preserve(m_CR);
    m_Clipped.back() = true;
}

// Whether `path` under `m` is an axis-aligned rectangle holding the whole page BeginPage opened while no clip
// is in force (a clip to it changes nothing the page shows). Pages the driver did not open never match.
bool XCairoDrawingContext::CoversPage(const XPath* path, const XMatrix* m) const
{
    if (m_Clipped.back() || m_PageWidth <= 0 || m_PageHeight <= 0 || !path || m->b != 0 || m->c != 0)
        return false;
    // MoveTo, three or four LineTo (the fourth back at the start), then an optional ClosePath.
    double x[5], y[5];
    int corners = 0;
    const XPathCell* c = path->cells;
    int32_t i = 0;
    while (i < path->length && corners < 5) {
        const bool move = c[i].kind == XPathMoveTo, line = c[i].kind == XPathLineTo;
        if ((corners == 0 && !move) || (corners > 0 && !line) || i + 3 > path->length)
            break;
        x[corners] = m->a * c[i + 1].value + m->e;
        y[corners] = m->d * c[i + 2].value + m->f;
        ++corners;
        i += 3;
    }
    if (i < path->length && c[i].kind == XPathClosePath)
        ++i;
    if (i != path->length || corners < 4 || (corners == 5 && (x[4] != x[0] || y[4] != y[0])))
        return false;
    const bool verticalFirst = x[0] == x[1] && y[1] == y[2] && x[2] == x[3] && y[3] == y[0];
    const bool horizontalFirst = y[0] == y[1] && x[1] == x[2] && y[2] == y[3] && x[3] == x[0];
    if (!verticalFirst && !horizontalFirst)
        return false;
    const double left = std::min(x[0], x[2]), right = std::max(x[0], x[2]);
    const double top = std::min(y[0], y[2]), bottom = std::max(y[0], y[2]);
    return left <= 0 && top <= 0 && right >= m_PageWidth && bottom >= m_PageHeight;
}

void XCairoDrawingContext::FillPath(
    const XPath* path, int evenOdd, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha)
{
    const DrawingStep step(this);
    if (!XPathIsFinite(path) || !SetMatrix(m))
        return;
    SetPath(path);
    SetCairoFillRule(evenOdd);
    SetSourceColor(colorSpace, colour, alpha);
    LogCall("fill");
    cairo_fill(m_CR);
}

void XCairoDrawingContext::StrokePath(const XPath* path, const XStrokeState* stroke, const XMatrix* m,
    XColorSpace* colorSpace, const double* colour, double alpha)
{
    const DrawingStep step(this);
    if (!XPathIsFinite(path) || !SetMatrix(m))
        return;
    SetPath(path);
    SetStrokeStyle(stroke, m, true);
    SetSourceColor(colorSpace, colour, alpha);
    LogCall("stroke");
    cairo_stroke(m_CR);
}

void XCairoDrawingContext::ClipStrokePath(const XPath* path, const XRect*, const XStrokeState* stroke, const XMatrix* m)
{
    const DrawingStep step(this);
    SaveState();
    if (!SetMatrix(m) || !XPathIsFinite(path)) {
        ClipToNothing();
        return;
    }
    SetStrokeStyle(stroke, m, false);
    SetPath(path);
    cairo_get_matrix(m_CR, &m_StrokeMatrices.back());
    // The clip stays as it is: the brush painter that follows strokes this path (FillShade, EndTile and
    // FillImage with their stroke flag set).
}

cairo_font_face_t* XCairoDrawingContext::FontFace(XFont* font)
{
    auto it = m_FontFaces.find(font);
    if (it != m_FontFaces.end() && it->second)
        return it->second;
    if (!font->fontData || font->fontDataLength <= 0)
        return nullptr;
    std::unique_ptr<FaceHolder> owned(new (std::nothrow) FaceHolder);
    if (!owned)
        return nullptr;
    try {
        owned->bytes = font->ShareFontData();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    owned->face = font->CreateFace(owned->bytes.get());
    if (!owned->face)
        return nullptr;
    owned->library = owned->face->glyph ? owned->face->glyph->library : nullptr;
    if (owned->library)
        FT_Reference_Library(owned->library);
    FaceHolder* holder = owned.release();
    cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(holder->face, 0);
    if (cairo_font_face_status(cairoFace) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(cairoFace, &kFaceKey, holder, DestroyFaceHolder) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(cairoFace);
        DestroyFaceHolder(holder);
        return nullptr;
    }
    try {
        m_FontFaces[font] = cairoFace;
    } catch (const std::bad_alloc&) {
        cairo_font_face_destroy(cairoFace);
        return nullptr;
    }
    return cairoFace;
}

void XCairoDrawingContext::DrawGlyphs(XText* text, const XMatrix* m, GlyphMode mode)
{
    if (!text || !text->font || text->count <= 0 || !text->items)
        return;
    cairo_font_face_t* face = FontFace(text->font);
    if (!face)
        return;
    auto* holder = static_cast<FaceHolder*>(cairo_font_face_get_user_data(face, &kFaceKey));
    bool slant = false;
    if (mode == GlyphMode::Fill) {
        slant = text->font->italic != 0;
    } else {
        slant = (holder && (holder->face->style_flags & FT_STYLE_FLAG_ITALIC)) ||
            std::strstr(text->font->name, "Italic") || std::strstr(text->font->name, "Oblique");
    }
    XMatrix fontMatrix = text->fontMatrix;
    if (slant)
        fontMatrix.c = text->fontSize * -0.342;
    fontMatrix.e = fontMatrix.f = 0;
    if (!IsUsableMatrix(&fontMatrix) || !IsUsableMatrix(m))
        return;
    // A run too large for cairo's glyph geometry is skipped like any unusable element.
    if (!XGlyphRunIsDrawable(fontMatrix, *m))
        return;
    cairo_matrix_t fm = ToCairo(&fontMatrix);
    cairo_matrix_t ctm = ToCairo(m);
    CairoFontOptionsHandle options(cairo_font_options_create());
    cairo_get_font_options(m_CR, options.get());
    CairoScaledFontHandle scaled(cairo_scaled_font_create(face, &fm, &ctm, options.get()));
    if (cairo_scaled_font_status(scaled.get()) != CAIRO_STATUS_SUCCESS)
        return;
    // Glyph ids outside the face and non-finite positions are left out: cairo would fail the context.
    long glyphCount = holder ? holder->face->num_glyphs : 0;
    // Runs up to kKeptRunGlyphs long share one kept array; a longer one has its own for the call.
    std::vector<cairo_glyph_t> own;
    const auto count = static_cast<size_t>(text->count);
    try {
        if (count > kKeptRunGlyphs)
            own.resize(count);
        else if (m_RunGlyphs.size() < count)
            m_RunGlyphs.resize(count);
    } catch (const std::bad_alloc&) {
        return;
    }
    cairo_glyph_t* glyphs = count > kKeptRunGlyphs ? own.data() : m_RunGlyphs.data();
    int n = 0;
    for (int32_t i = 0; i < text->count; ++i) {
        const XTextItem& item = text->items[i];
        if (item.glyph < 0 || item.glyph >= glyphCount || (mode == GlyphMode::Stroke && item.glyph <= 0) ||
            !Finite(item.x) || !Finite(item.y))
            continue;
        glyphs[n].index = static_cast<unsigned long>(item.glyph);
        glyphs[n].x = item.x;
        glyphs[n].y = item.y;
        ++n;
    }
    if (mode == GlyphMode::Fill && n > 0 && HoldGlyphs(scaled.get(), ctm, glyphs, n))
        return;
    OpenDeferredSave();
    cairo_set_scaled_font(m_CR, scaled.get());
    if (n > 0) {
        switch (mode) {
        case GlyphMode::Fill: cairo_show_glyphs(m_CR, glyphs, n); break;
        case GlyphMode::Stroke:
            cairo_glyph_path(m_CR, glyphs, n);
            cairo_stroke(m_CR);
            break;
        case GlyphMode::Clip: cairo_glyph_path(m_CR, glyphs, n); break;
        }
    }
}

bool XCairoDrawingContext::HoldGlyphs(
    cairo_scaled_font_t* font, const cairo_matrix_t& matrix, const cairo_glyph_t* glyphs, int count)
{
    double r = 0, g = 0, b = 0, a = 0;
    if (cairo_pattern_get_rgba(cairo_get_source(m_CR), &r, &g, &b, &a) != CAIRO_STATUS_SUCCESS || a != 1.0) {
        EndTextRun();
        return false;
    }
    const cairo_matrix_t& held = m_Run.matrix;
    const bool same = m_Run.font == font && m_Run.clip == m_Clip && m_Run.rgb[0] == r && m_Run.rgb[1] == g &&
        m_Run.rgb[2] == b && held.xx == matrix.xx && held.yx == matrix.yx && held.xy == matrix.xy &&
        held.yy == matrix.yy && held.x0 == matrix.x0 && held.y0 == matrix.y0;
    if (!same) {
        EndTextRun();
        m_Run.font = cairo_scaled_font_reference(font);
        m_Run.matrix = matrix;
        m_Run.rgb[0] = r, m_Run.rgb[1] = g, m_Run.rgb[2] = b;
        m_Run.clip = m_Clip;
    }
    try {
        m_Run.glyphs.insert(m_Run.glyphs.end(), glyphs, glyphs + count);
    } catch (const std::bad_alloc&) {
        // Drawn at once instead, after what is held.
        EndTextRun();
        return false;
    }
    return true;
}

void XCairoDrawingContext::EndTextRun()
{
    if (!m_Run.font)
        return;
    if (!m_Run.glyphs.empty()) {
        cairo_save(m_CR);
        cairo_set_matrix(m_CR, &m_Run.matrix);
        cairo_set_scaled_font(m_CR, m_Run.font);
        cairo_set_source_rgb(m_CR, m_Run.rgb[0], m_Run.rgb[1], m_Run.rgb[2]);
        cairo_show_glyphs(m_CR, m_Run.glyphs.data(), static_cast<int>(m_Run.glyphs.size()));
        cairo_restore(m_CR);
    }
    cairo_scaled_font_destroy(m_Run.font);
    m_Run.font = nullptr;
    m_Run.glyphs.clear();
}

XCairoDrawingContext::DrawingStep::DrawingStep(XCairoDrawingContext* context) : m_Context(context)
{
    context->EndTextRun();
    if (!context->m_PageSeeded && ++context->m_PageSteps >= kSeedAfterSteps)
        context->SeedPage();
    context->m_Clip = ++context->m_NextClip;
}

XCairoDrawingContext::DrawingStep::~DrawingStep()
{
    m_Context->m_Clip = ++m_Context->m_NextClip;
}

void XCairoDrawingContext::FillText(
    XText* text, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha)
{
    if (!SetMatrix(m))
        return;
    SetSourceColor(colorSpace, colour, alpha);
    DrawGlyphs(text, m, GlyphMode::Fill);
}

void XCairoDrawingContext::StrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m,
    XColorSpace* colorSpace, const double* colour, double alpha)
{
    const DrawingStep step(this);
    if (!SetMatrix(m))
        return;
    SetSourceColor(colorSpace, colour, alpha);
    SetStrokeStyle(stroke, m, false);
    DrawGlyphs(text, m, GlyphMode::Stroke);
}

void XCairoDrawingContext::ClipText(XText* text, const XMatrix* m, int)
{
    const DrawingStep step(this);
    SaveState();
    cairo_new_path(m_CR);
    if (!SetMatrix(m)) {
        ClipToNothing();
        return;
    }
    DrawGlyphs(text, m, GlyphMode::Clip);
    OpenDeferredSave();
    LogCall("clip");
    cairo_clip_preserve(m_CR);
    m_Clipped.back() = true;
}

void XCairoDrawingContext::ClipStrokeText(XText*, const XStrokeState*, const XMatrix*)
{
    const DrawingStep step(this);
    SaveState();
}

void XCairoDrawingContext::IgnoreText(XText*, const XMatrix*) {}

void XCairoDrawingContext::FillShade(XShade* shade, const XMatrix* m, int stroke, double alpha)
{
    const DrawingStep step(this);
    if (!shade || !SetMatrix(m))
        return;
    cairo_pattern_t* pattern = nullptr;
    if (shade->m_Type == kShadeLinear) {
        if (!Finite(shade->m_X0) || !Finite(shade->m_Y0) || !Finite(shade->m_X1) || !Finite(shade->m_Y1))
            return;
        pattern = cairo_pattern_create_linear(shade->m_X0, shade->m_Y0, shade->m_X1, shade->m_Y1);
    } else if (shade->m_Type == kShadeRadial) {
        if (!Finite(shade->m_X0) || !Finite(shade->m_Y0) || !Finite(shade->m_X1) || !Finite(shade->m_Y1) ||
            !Finite(shade->m_R0) || !Finite(shade->m_R1) || shade->m_R0 < 0 || shade->m_R1 < 0)
            return;
        pattern =
            cairo_pattern_create_radial(shade->m_X0, shade->m_Y0, shade->m_R0, shade->m_X1, shade->m_Y1, shade->m_R1);
    } else {
        return;
    }
    XColorSpace* space = shade->m_ColorSpace;
    int32_t components = space ? space->m_Components : 3;
    if (components < 1 || components > 32)
        components = 3;
    bool translucent = false;
    for (int32_t k = 0; k < shade->m_StopCount && shade->m_Stops; ++k) {
        const double* v = shade->m_Stops[k].v;
        double rgb[3] = {0, 0, 0};
        if (!space || space == GetDeviceRGB()) {
            rgb[0] = v[1], rgb[1] = v[2], rgb[2] = v[3];
        } else {
            space->ConvertColor(v + 1, GetDeviceRGB(), rgb);
        }
        double offset = Finite(v[0]) ? v[0] : 0;
        const double stopAlpha = Clamp01(v[components + 1] * alpha);
        translucent = translucent || stopAlpha < 1;
        cairo_pattern_add_color_stop_rgba(
            pattern, offset, Clamp01(rgb[0]), Clamp01(rgb[1]), Clamp01(rgb[2]), stopAlpha);
    }
    switch (shade->m_SpreadMethod) {
    case kSpreadPad: cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD); break;
    case kSpreadRepeat: cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT); break;
    case kSpreadReflect: cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REFLECT); break;
    default: cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE); break;
    }
    if (PatternUsable(pattern)) {
        cairo_matrix_t identity;
        cairo_matrix_init_identity(&identity);
        cairo_pattern_set_matrix(pattern, &identity);
        XRect area;
        double largest = 0, smallest = 0;
        SingularValues(*m, &largest, &smallest);
        // A translucent shading is written with a soft mask of its own; poppler's renderers crash on one whose
        // space is stretched this much more one way than another. A linear one is the same function of the page's
        // points under an identity matrix, so it is written that way; a radial one is painted as an image.
        const bool translucentStretch = translucent && !(largest <= kTranslucentShadeMaxStretch * smallest);
        CairoPatternHandle flat;
        if (translucentStretch && shade->m_Type == kShadeLinear)
            flat.reset(LinearInPageSpace(shade, pattern, *m));
        if (ShadeHazard(*shade, *m, &area)) {
            PaintShadeAsImage(shade, pattern, *m, area, stroke);
        } else if (flat) {
            SetCairoMatrix(identity);
            if (stroke) {
                StrokeKeptPath(flat.get());
            } else {
                SetCairoSource(flat.get());
                LogCall("paint");
                cairo_paint(m_CR);
            }
        } else if (translucentStretch) {
            PaintShadeAsImage(shade, pattern, *m, PaintableArea(), stroke);
        } else if (stroke) {
            StrokeKeptPath(pattern);
        } else {
            SetCairoSource(pattern);
            LogCall("paint");
            cairo_paint(m_CR);
        }
    }
    cairo_pattern_destroy(pattern);
}

XRect XCairoDrawingContext::PaintableArea()
{
    cairo_matrix_t current;
    cairo_get_matrix(m_CR, &current);
    cairo_identity_matrix(m_CR);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(m_CR, &x0, &y0, &x1, &y1);
    cairo_set_matrix(m_CR, &current);
    if (m_PageWidth > 0 && m_PageHeight > 0) {
        x0 = std::max(x0, 0.0), y0 = std::max(y0, 0.0);
        x1 = std::min(x1, m_PageWidth), y1 = std::min(y1, m_PageHeight);
    }
    x0 = std::max(x0, -kShadeMaxExtent), y0 = std::max(y0, -kShadeMaxExtent);
    x1 = std::min(x1, kShadeMaxExtent), y1 = std::min(y1, kShadeMaxExtent);
    return XRect{x0, y0, x1, y1};
}

bool XCairoDrawingContext::ShadeHazard(const XShade& shade, const XMatrix& m, XRect* area)
{
    double largest = 0, smallest = 0;
    SingularValues(m, &largest, &smallest);
    const bool repeats = shade.m_SpreadMethod == kSpreadRepeat || shade.m_SpreadMethod == kSpreadReflect;
    const bool squeezed = !(smallest >= kShadeMinScale) || !(largest <= kShadeMaxStretch * smallest);
    if (!squeezed && !repeats)
        return false;
    *area = PaintableArea();
    const double x0 = area->x1, y0 = area->y1, x1 = area->x2, y1 = area->y2;
    if (squeezed)
        return true;
    XMatrix inverse;
    if (!InvertMatrix(m, &inverse))
        return true;
    XPoint corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (XPoint& p : corners)
        p = XPoint{inverse.a * p.x + inverse.c * p.y + inverse.e, inverse.b * p.x + inverse.d * p.y + inverse.f};
    const double periods = ShadePeriods(shade, corners);
    return !(periods <= static_cast<double>(XLimits::kMaxGradientPeriods));
}

void XCairoDrawingContext::PaintShadeAsImage(
    const XShade* shade, cairo_pattern_t* pattern, const XMatrix& m, const XRect& area, int stroke)
{
    double scale = 0;
    CairoSurfaceHandle image(MakeAreaImage(area, &scale));
    if (!image)
        return; // nothing of the page to paint
    {
        CairoContextHandle raster(cairo_create(image.get()));
        cairo_scale(raster.get(), scale, scale);
        cairo_translate(raster.get(), -area.x1, -area.y1);
        // The rasteriser works in 16.16 fixed point. A linear shading is written in page space, where its
        // parameter is the same linear function of the point (t = g . p + k), so no matrix, however close to
        // singular, reaches it; a radial one is moved to its first centre and scaled to its own size, so that
        // its coordinates stay small.
        CairoPatternHandle flat;
        XMatrix inverse;
        const double dx = shade->m_X1 - shade->m_X0, dy = shade->m_Y1 - shade->m_Y0;
        const double size = std::max({std::hypot(dx, dy), shade->m_R0, shade->m_R1});
        cairo_matrix_t placed = ToCairo(&m);
        if (shade->m_Type == kShadeLinear && InvertMatrix(m, &inverse)) {
            const double length2 = dx * dx + dy * dy;
            // g = inverse^T d / |d|^2; the shading runs from the image of its start along g for 1 / |g|.
            const double gx = (inverse.a * dx + inverse.b * dy) / length2;
            const double gy = (inverse.c * dx + inverse.d * dy) / length2;
            const double g2 = gx * gx + gy * gy;
            const double sx = m.a * shade->m_X0 + m.c * shade->m_Y0 + m.e;
            const double sy = m.b * shade->m_X0 + m.d * shade->m_Y0 + m.f;
            const cairo_extend_t extend = cairo_pattern_get_extend(pattern);
            const bool repeats = extend == CAIRO_EXTEND_REPEAT || extend == CAIRO_EXTEND_REFLECT;
            if (repeats && !(std::sqrt(g2) * 2 < scale)) {
                // A period narrower than two pixels of the image: the rasteriser would alias it (and loses
                // whole periods to its precision); it shows as the average of its colours.
                double rgba[4];
                AverageOfStops(pattern, rgba);
                const double a = rgba[3];
                flat.reset(a > 0 ? cairo_pattern_create_rgba(rgba[0] / a, rgba[1] / a, rgba[2] / a, a)
                                 : cairo_pattern_create_rgba(0, 0, 0, 0));
                cairo_matrix_init_identity(&placed);
            } else if (length2 > 0 && g2 > 0 && std::isfinite(g2) && Finite(sx) && Finite(sy)) {
                flat.reset(cairo_pattern_create_linear(sx, sy, sx + gx / g2, sy + gy / g2));
                cairo_matrix_init_identity(&placed);
            }
        } else if (shade->m_Type == kShadeRadial && size > 0 && Finite(size)) {
            flat.reset(cairo_pattern_create_radial(0, 0, shade->m_R0 / size, dx / size, dy / size, shade->m_R1 / size));
            cairo_matrix_translate(&placed, shade->m_X0, shade->m_Y0);
            cairo_matrix_scale(&placed, size, size);
        }
        if (flat && PatternUsable(flat.get()) && cairo_pattern_get_type(flat.get()) == CAIRO_PATTERN_TYPE_SOLID) {
            cairo_set_source(raster.get(), flat.get());
        } else if (flat && PatternUsable(flat.get())) {
            int count = 0;
            cairo_pattern_get_color_stop_count(pattern, &count);
            for (int i = 0; i < count; ++i) {
                double offset = 0, r = 0, g = 0, b = 0, a = 0;
                cairo_pattern_get_color_stop_rgba(pattern, i, &offset, &r, &g, &b, &a);
                cairo_pattern_add_color_stop_rgba(flat.get(), offset, r, g, b, a);
            }
            cairo_pattern_set_extend(flat.get(), cairo_pattern_get_extend(pattern));
            cairo_transform(raster.get(), &placed);
            cairo_set_source(raster.get(), flat.get());
        } else {
            const cairo_matrix_t cm = ToCairo(&m);
            cairo_transform(raster.get(), &cm);
            cairo_set_source(raster.get(), pattern);
        }
        cairo_paint(raster.get());
        if (cairo_status(raster.get()) != CAIRO_STATUS_SUCCESS)
            return; // not drawable even here: nothing is drawn
    }
    PaintAreaImage(image.get(), area, scale, stroke);
}

cairo_surface_t* XCairoDrawingContext::MakeAreaImage(const XRect& area, double* scale)
{
    const double width = area.x2 - area.x1, height = area.y2 - area.y1;
    if (!(width > 0) || !(height > 0))
        return nullptr;
    *scale = std::min({kShadeImageResolution / 72, kShadeImageMaxSide / width, kShadeImageMaxSide / height});
    const int w = std::max(1, static_cast<int>(std::ceil(width * *scale)));
    const int h = std::max(1, static_cast<int>(std::ceil(height * *scale)));
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    return image;
}

void XCairoDrawingContext::PaintAreaImage(cairo_surface_t* image, const XRect& area, double scale, int stroke)
{
    cairo_surface_flush(image);
    CairoPatternHandle painted(cairo_pattern_create_for_surface(image));
    if (!PatternUsable(painted.get()))
        return;
    cairo_matrix_t toImage;
    cairo_matrix_init_scale(&toImage, scale, scale);
    cairo_matrix_translate(&toImage, -area.x1, -area.y1);
    cairo_pattern_set_matrix(painted.get(), &toImage);
    cairo_pattern_set_extend(painted.get(), CAIRO_EXTEND_NONE);
    const cairo_matrix_t identity{1, 0, 0, 1, 0, 0};
    SetCairoMatrix(identity);
    if (stroke) {
        StrokeKeptPath(painted.get());
    } else {
        SetCairoSource(painted.get());
        LogCall("paint");
        cairo_paint(m_CR);
    }
}

// Strokes the path ClipStrokePath kept with `pattern` as it is placed in the current user space. The stroke
// style was set in ClipStrokePath's user space, and cairo reads line width and dashes in the user space of
// the stroke, so the stroke runs under that matrix, with the pattern matrix carried over to it.
void XCairoDrawingContext::StrokeKeptPath(cairo_pattern_t* pattern)
{
    cairo_matrix_t current;
    cairo_get_matrix(m_CR, &current);
    const cairo_matrix_t strokeMatrix = m_StrokeMatrices.back();
    cairo_matrix_t toCurrent = current;
    if (cairo_matrix_invert(&toCurrent) == CAIRO_STATUS_SUCCESS) {
        cairo_matrix_t patternMatrix;
        cairo_pattern_get_matrix(pattern, &patternMatrix);
        cairo_matrix_t strokeToCurrent;
        cairo_matrix_multiply(&strokeToCurrent, &strokeMatrix, &toCurrent);
        cairo_matrix_t carried;
        cairo_matrix_multiply(&carried, &strokeToCurrent, &patternMatrix);
        cairo_matrix_t check = carried;
        if (cairo_matrix_invert(&check) == CAIRO_STATUS_SUCCESS) {
            cairo_pattern_set_matrix(pattern, &carried);
            SetCairoMatrix(strokeMatrix);
        }
    }
    SetCairoSource(pattern);
    LogCall("stroke");
    cairo_stroke_preserve(m_CR);
    SetCairoMatrix(current);
}

// An image-brush stroke below full opacity: the stroke goes through a group, so that where it overlaps itself
// it is not darkened. The kept path survives.
void XCairoDrawingContext::StrokeKeptPathWithAlpha(cairo_pattern_t* pattern, double alpha)
{
    cairo_path_t* path = cairo_copy_path(m_CR);
    LogCall("push_group");
    cairo_push_group(m_CR);
    cairo_new_path(m_CR);
    cairo_append_path(m_CR, path);
    StrokeKeptPath(pattern);
    KeepSource();
    LogCall("pop_group");
    cairo_pop_group_to_source(m_CR);
    LogCall("paint");
    cairo_paint_with_alpha(m_CR, alpha);
    cairo_new_path(m_CR);
    cairo_append_path(m_CR, path);
    cairo_path_destroy(path);
}

void XCairoDrawingContext::FillImage(XImage* image, const XMatrix* m, int stroke, double alpha)
{
    const DrawingStep step(this);
    if (!image || !m || !Finite(alpha))
        return;
    bool inTile = m_ImageTile != 0 && m_TileTop >= 0;
    if (!inTile && m_BadTransform.back())
        return;
    double w = std::sqrt(m->a * m->a + m->b * m->b), h = std::sqrt(m->c * m->c + m->d * m->d);
    if (!Finite(w) || !Finite(h) || w > 2147483647.0 || h > 2147483647.0)
        return;
    XPixelMap* source = image->GetPixelMap(static_cast<int32_t>(w), static_cast<int32_t>(h));
    if (!source || source->m_Width <= 0 || source->m_Height <= 0)
        return;
    cairo_surface_t* surface = nullptr;
    try {
        // An image's surface serves every drawing of it, tiled or not: a tile's opacity is applied when the
        // tile is painted, so the pixels (and the image object written for them) stay the image's own.
        const std::string& key = image->m_Name;
        const double qualityGate = inTile ? 1.0 : alpha;
        // Pixels in a space other than DeviceRGB and DeviceBGR are converted to DeviceRGB first, unless a
        // surface made under this key is there already (it is used as it is). Then they go into the surface,
        // premultiplied on the way.
        XPixelMap* pixels = source;
        XPixelMapRef copy;
        const bool rgbOrder = source->colorSpace == GetDeviceRGB() || source->colorSpace == GetDeviceBGR();
        if (!m_ImageSurfaces.contains(key) && (!rgbOrder || source->m_Channels != 4)) {
            XIRect bounds{0, 0, source->m_Width, source->m_Height};
            copy.reset(XPixelMap::Create(GetDeviceRGB(), &bounds, nullptr));
            if (!copy)
                return;
            XPixelMap::ConvertPixelMap(source, copy.get());
            pixels = copy.get();
        }
        surface = MakeImageSurface(key, pixels, copy ? &copy : nullptr, qualityGate, !pixels->premultiplied);
    } catch (const XError&) {
        return;
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!surface)
        return;
    if (inTile) {
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
        CairoTileEntry& tile = m_TileStack[static_cast<size_t>(m_TileTop)];
        if (!PatternUsable(pattern) || tile.paintNothing) {
            cairo_pattern_destroy(pattern);
            return;
        }
        cairo_matrix_t pm = ToCairo(&tile.patternMatrix);
        cairo_pattern_set_matrix(pattern, &pm);
        tile.cellWidth = cairo_image_surface_get_width(surface);
        tile.cellHeight = cairo_image_surface_get_height(surface);
        tile.imageCell = true;
        cairo_pattern_t** slot = m_MaskMode && m_MaskTop >= 0 ? &m_MaskStack[static_cast<size_t>(m_MaskTop)].maskPattern
                                                              : &m_PendingImagePattern;
        cairo_pattern_destroy(*slot);
        *slot = pattern;
        tile.imageAlpha = Clamp01(alpha);
        return;
    }
    // The current matrix takes the image's pixels to the page's points: a pixel spans |(xx, yx)| points across
    // and |(xy, yy)| down.
    const cairo_matrix_t ctm = PageMatrix();
    const int iw = cairo_image_surface_get_width(surface), ih = cairo_image_surface_get_height(surface);
    // An image thinner than kMinTileCell points across some direction, inside a tile: cairo's PDF writer aborts on
    // the tile's pattern, so the tile is painted as an image.
    const double imageArea = std::fabs(ctm.xx * ctm.yy - ctm.yx * ctm.xy) * iw * ih;
    if (!(imageArea >= kMinTileCell * std::hypot(ctm.xx, ctm.yx) * iw) ||
        !(imageArea >= kMinTileCell * std::hypot(ctm.xy, ctm.yy) * ih)) {
        for (int32_t i = m_TileTop; i >= 0; --i)
            if (m_TileStack[static_cast<size_t>(i)].group) {
                m_TileStack[static_cast<size_t>(i)].thinContent = true;
                break;
            }
    }
    const double across = std::hypot(ctm.xx, ctm.yx) * iw / 72, down = std::hypot(ctm.xy, ctm.yy) * ih / 72;
    const int rw =
        iw > across * kMaxImageDensity ? std::max(1, static_cast<int>(std::ceil(across * kMaxImageDensity))) : iw;
    const int rh =
        ih > down * kMaxImageDensity ? std::max(1, static_cast<int>(std::ceil(down * kMaxImageDensity))) : ih;
    CairoSurfaceHandle reduced;
    if (rw < iw || rh < ih) {
        reduced.reset(ReduceImageSurface(surface, rw, rh));
        if (!reduced)
            return;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(reduced ? reduced.get() : surface);
    if (!PatternUsable(pattern)) {
        cairo_pattern_destroy(pattern);
        return;
    }
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    if (reduced)
        cairo_matrix_init_scale(&identity, static_cast<double>(rw) / iw, static_cast<double>(rh) / ih);
    cairo_pattern_set_matrix(pattern, &identity);
    if (stroke) {
        StrokeKeptPathWithAlpha(pattern, Clamp01(alpha));
    } else {
        SaveState();
        SetCairoSource(pattern);
        LogCall("paint");
        cairo_paint_with_alpha(m_CR, Clamp01(alpha));
        RestoreState();
    }
    cairo_pattern_destroy(pattern);
}

cairo_surface_t* XCairoDrawingContext::GetImageSurface(const std::string& key, XPixelMap* map, double qualityGate)
{
    return MakeImageSurface(key, map, nullptr, qualityGate);
}

cairo_surface_t* XCairoDrawingContext::MakeImageSurface(
    const std::string& key, XPixelMap* map, XPixelMapRef* owner, double qualityGate, bool premultiply)
{
    auto found = m_ImageSurfaces.find(key);
    if (found != m_ImageSurfaces.end()) {
        if (m_ImageUseCounts)
            m_PageImageKeys.insert(key);
        return found->second;
    }
    if (!map || !map->samples || map->m_Channels != 4 || map->m_Width <= 0 || map->m_Height <= 0 ||
        map->m_Width > kCairoMaxSide || map->m_Height > kCairoMaxSide ||
        static_cast<uint64_t>(map->m_Width) * static_cast<uint64_t>(map->m_Height) > XLimits::kMaxImagePixels)
        throw XError(XErrorCodes::kImageSurface);
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, map->m_Width);
    if (stride <= 0)
        throw XError(XErrorCodes::kImageSurface);
    // cairo's ARGB32 is B, G, R, A in memory on little-endian machines: a DeviceBGR map is in that order
    // already, a DeviceRGB one has R and B trade places. `opaque` gathers every alpha.
    const bool bgr = map->colorSpace == GetDeviceBGR();
    const int32_t width = map->m_Width;
    uint32_t opaque = 0xFF000000u;
    // A premultiplied (or opaque) DeviceBGR map is cairo's own layout (its rows follow each other directly):
    // the surface draws from its samples, holding a reference on the map, instead of from a copy.
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // Every alpha of `count` pixels from `samples`, gathered into `opaque`.
    auto gather = [&opaque](const uint8_t* samples, size_t count) {
        for (size_t i = 0; i < count; ++i)
            opaque &= LoadSamples4(samples + 4 * i);
    };
    bool adopt = bgr && static_cast<size_t>(stride) == rowBytes &&
        reinterpret_cast<uintptr_t>(map->samples) % alignof(uint32_t) == 0;
    if (adopt) {
        gather(map->samples, static_cast<size_t>(width) * static_cast<size_t>(map->m_Height));
        adopt = !premultiply || (opaque >> 24) == 0xFFu;
    }
    unsigned char* buffer = nullptr;
    if (adopt) {
        buffer = map->samples;
    } else {
        buffer = static_cast<unsigned char*>(
            PlatformAllocateBuffer(static_cast<size_t>(stride) * static_cast<size_t>(map->m_Height), false));
        if (!buffer)
            return nullptr;
        opaque = 0xFF000000u;
        const size_t pixels = static_cast<size_t>(width);
        for (int32_t y = 0; y < map->m_Height; ++y) {
            const uint8_t* s = map->Row(y);
            unsigned char* d = buffer + static_cast<size_t>(y) * static_cast<size_t>(stride);
            gather(s, pixels);
            if (premultiply && bgr)
                PremultiplyRow4(s, d, pixels);
            else if (premultiply)
                PremultiplySwapRow4(s, d, pixels);
            else if (bgr)
                std::memcpy(d, s, rowBytes);
            else
                SwapRow4(s, d, pixels);
        }
    }
    const bool translucent = (opaque >> 24) != 0xFFu;
    // An opaque image goes to cairo as RGB24 (the same layout, the alpha byte unread): it draws the same, and
    // cairo's PDF writer then takes its samples as they are, where for ARGB32 it scans every alpha and
    // divides every colour sample by its alpha.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        buffer, translucent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, map->m_Width, map->m_Height, stride);
    cairo_status_t status = cairo_surface_status(surface);
    if (status == CAIRO_STATUS_SUCCESS && adopt) {
        status = cairo_surface_set_user_data(surface, &kBufferKey, map, ReleasePixelMap);
        if (status == CAIRO_STATUS_SUCCESS)
            map->Keep();
    } else if (status == CAIRO_STATUS_SUCCESS) {
        status = cairo_surface_set_user_data(surface, &kBufferKey, buffer, PlatformFreeBuffer);
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        if (!adopt)
            PlatformFreeBuffer(buffer);
        throw XError(XErrorCodes::kImageSurface);
    }
    // The pixels are in the surface now: the caller's copy goes before the encoder needs memory.
    if (owner)
        owner->reset();
    if (!m_MaskMode && qualityGate == 1.0 && !translucent && imageCompression != PDFImageCompressionNone)
        AttachMimeData(surface);
    AttachUniqueID(surface, key);
    try {
        m_ImageSurfaces.emplace(key, surface);
        if (m_ImageUseCounts)
            m_PageImageKeys.insert(key);
    } catch (const std::bad_alloc&) {
        cairo_surface_destroy(surface);
        throw XError(XErrorCodes::kImageSurface);
    }
    return surface;
}

namespace {

// RGB samples of a B, G, R, A surface for the JPEG 2000 encoder, which takes plain samples; opaque pixels,
// whose premultiplied samples are the straight ones.
std::vector<uint8_t> EncodeJPEG2000FromSurface(
    const unsigned char* data, int32_t width, int32_t height, size_t surfaceStride, double quality)
{
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    } catch (const std::bad_alloc&) {
        return {};
    }
    size_t at = 0;
    for (int32_t y = 0; y < height; ++y) {
        const unsigned char* s = data + static_cast<size_t>(y) * surfaceStride;
        for (int32_t x = 0; x < width; ++x, s += 4) {
            rgb[at++] = s[2];
            rgb[at++] = s[1];
            rgb[at++] = s[0];
        }
    }
    return ImageIOEncodeJPEG2000(rgb.data(), width, height, static_cast<size_t>(width) * 3, quality);
}

} // namespace

void XCairoDrawingContext::AttachMimeData(cairo_surface_t* surface)
{
    const char* mime = nullptr;
    if (imageCompression == PDFImageCompressionJPEG)
        mime = CAIRO_MIME_TYPE_JPEG;
    else if (imageCompression == PDFImageCompressionJPEG2000)
        mime = CAIRO_MIME_TYPE_JP2;
    else
        return; // PNG: cairo's PDF writer does not use PNG data, so nothing is encoded
    // The samples are read from the surface in the byte order MakeImageSurface wrote them (B, G, R, A).
    // Opaque pixels: premultiplied samples equal the straight ones.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int32_t width = cairo_image_surface_get_width(surface);
    const int32_t height = cairo_image_surface_get_height(surface);
    const size_t surfaceStride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
    if (!data || width <= 0 || height <= 0)
        return;
    std::vector<uint8_t> encoded;
    if (imageCompression == PDFImageCompressionJPEG) {
        // libjpeg reads the surface's rows as they are.
        ImageIOSamples samples;
        samples.samples = data;
        samples.width = width;
        samples.height = height;
        samples.stride = surfaceStride;
        samples.pixelBytes = 4;
        samples.bgr = true;
        encoded = ImageIOEncodeJPEG(samples, imageQuality).bytes;
    } else {
        encoded = EncodeJPEG2000FromSurface(data, width, height, surfaceStride, imageQuality);
    }
    if (encoded.empty())
        return;
    auto* bytes = static_cast<unsigned char*>(std::malloc(encoded.size()));
    if (!bytes)
        return;
    std::memcpy(bytes, encoded.data(), encoded.size());
    if (cairo_surface_set_mime_data(surface, mime, bytes, encoded.size(), std::free, bytes) != CAIRO_STATUS_SUCCESS)
        std::free(bytes);
}

void XCairoDrawingContext::AttachUniqueID(cairo_surface_t* surface, const std::string& key)
{
    // cairo's PDF writer emits one image object per unique id, so a surface made again under the same key
    // (after DropImageSurfaces) reuses the object written for the first one.
    auto* id = static_cast<unsigned char*>(std::malloc(key.size() + 1));
    if (!id)
        return;
    std::memcpy(id, key.data(), key.size());
    id[key.size()] = 0;
    if (cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_UNIQUE_ID, id, key.size(), std::free, id) !=
        CAIRO_STATUS_SUCCESS)
        std::free(id);
}

void XCairoDrawingContext::DropImageSurfaces()
{
    for (auto& entry : m_ImageSurfaces)
        cairo_surface_destroy(entry.second);
    m_ImageSurfaces.clear();
    m_PageImageKeys.clear();
}

void XCairoDrawingContext::ClipImageMask(XImage*, const XRect*, const XMatrix*)
{
    const DrawingStep step(this);
    SaveState();
}

void XCairoDrawingContext::BeginMask(const XRect*, int, XColorSpace* colorSpace, const double* colour, int brushKind)
{
    const DrawingStep step(this);
    SaveState();
    CairoMaskEntry entry{nullptr, brushKind};
    if (brushKind >= XBrushImage && brushKind <= XBrushRadialGradient) {
        PushGroup();
    } else if (brushKind == XBrushSolidColor) {
        // An opaque solid mask in the brush's colour: only its alpha matters to cairo_mask.
        double rgb[3] = {0, 0, 0};
        if (colour && colorSpace == GetDeviceRGB())
            rgb[0] = colour[0], rgb[1] = colour[1], rgb[2] = colour[2];
        else if (colour && colorSpace)
            colorSpace->ConvertColor(colour, GetDeviceRGB(), rgb);
        entry.maskPattern = cairo_pattern_create_rgba(Clamp01(rgb[0]), Clamp01(rgb[1]), Clamp01(rgb[2]), 1.0);
    }
    m_MaskStack.push_back(entry);
    ++m_MaskTop;
    m_MaskMode = true;
}

void XCairoDrawingContext::PopClip()
{
    const DrawingStep step(this);
    RestoreState();
    if (cairo_status(m_CR) != CAIRO_STATUS_SUCCESS)
        std::fprintf(stderr, "Failed to restore\n");
}

void XCairoDrawingContext::FillImageMask(XImage*, const XMatrix*, XColorSpace*, const double*, double) {}

void XCairoDrawingContext::EndMask()
{
    const DrawingStep step(this);
    if (m_MaskTop >= 0) {
        CairoMaskEntry& entry = m_MaskStack[static_cast<size_t>(m_MaskTop)];
        if (entry.brushKind >= XBrushImage && entry.brushKind <= XBrushRadialGradient) {
            cairo_pattern_t* group = PopGroup();
            if (entry.maskPattern) {
                // An image tile inside the mask already made the mask pattern.
                cairo_pattern_destroy(group);
            } else {
                entry.maskPattern = group;
            }
        }
    }
    RestoreState();
    SaveState();
    PushGroup();
    m_MaskMode = false;
}

void XCairoDrawingContext::EndOpacityMask()
{
    const DrawingStep step(this);
    cairo_pattern_t* content = PopGroup();
    RestoreState();
    cairo_pattern_t* mask = nullptr;
    if (m_MaskTop >= 0) {
        mask = m_MaskStack[static_cast<size_t>(m_MaskTop)].maskPattern;
        m_MaskStack.pop_back();
        --m_MaskTop;
    }
    if (PatternUsable(content)) {
        SetCairoSource(content);
        if (PatternUsable(mask)) {
            LogCall("mask");
            cairo_mask(m_CR, mask);
        } else {
            LogCall("paint");
            cairo_paint(m_CR); // no mask at all: the content unmasked
        }
    }
    cairo_pattern_destroy(content);
    cairo_pattern_destroy(mask);
}

void XCairoDrawingContext::BeginGroup(const XRect*, int, int, int, double)
{
    const DrawingStep step(this);
    PushGroup();
}

void XCairoDrawingContext::EndGroup()
{
    const DrawingStep step(this);
    cairo_pattern_t* group = PopGroup();
    if (!group)
        return;
    SetCairoSource(group);
    cairo_pattern_destroy(group);
    cairo_pattern_t* white = cairo_pattern_create_rgba(1, 1, 1, 1);
    LogCall("mask");
    cairo_mask(m_CR, white);
    cairo_pattern_destroy(white);
    LogCall("fill");
    cairo_fill(m_CR);
}

void XCairoDrawingContext::BeginTile(const XRect*, const XRect* view, const XMatrix* matrix, const XMatrix* inverse,
    int tileMode, double, double, int flag, int stroke)
{
    const DrawingStep step(this);
    SaveState();
    bool matrixOk = SetMatrix(matrix);
    CairoTileEntry entry;
    if (inverse)
        entry.patternMatrix = *inverse;
    entry.repeat = tileMode >= XTileTile && tileMode <= XTileFlipXY ? 1 : 0;
    entry.stroke = stroke;
    bool viewOk = view && Finite(view->x1) && Finite(view->y1) && Finite(view->x2) && Finite(view->y2) &&
        view->x2 > view->x1 && view->y2 > view->y1;
    entry.paintNothing = !matrixOk || !IsUsableMatrix(inverse) || !viewOk;
    if (viewOk) {
        entry.cellX = view->x1;
        entry.cellY = view->y1;
        entry.cellWidth = view->x2 - view->x1;
        entry.cellHeight = view->y2 - view->y1;
    }
    if (flag) {
        m_ImageTile = 1;
    } else {
        // The content is drawn in tile space; the pattern later takes it to the space painted in.
        entry.group = true;
        cairo_matrix_t tileToUser = ToCairo(&entry.patternMatrix);
        if (cairo_matrix_invert(&tileToUser) == CAIRO_STATUS_SUCCESS) {
            const cairo_matrix_t userToPage = PageMatrix();
            cairo_matrix_multiply(&entry.toPage, &tileToUser, &userToPage);
        }
        entry.savedPath = cairo_copy_path(m_CR);
        SaveState();
        OpenDeferredSave();
        LogCall("reset_clip");
        cairo_reset_clip(m_CR);
        cairo_new_path(m_CR);
        if (viewOk)
            cairo_rectangle(m_CR, view->x1, view->y1, view->x2 - view->x1, view->y2 - view->y1);
        else
            cairo_rectangle(m_CR, 0, 0, 0, 0);
        LogCall("clip");
        cairo_clip(m_CR);
        m_Clipped.back() = true;
        PushGroup();
    }
    m_TileStack.push_back(entry);
    ++m_TileTop;
}

void XCairoDrawingContext::PaintTilePattern(cairo_pattern_t* pattern, const CairoTileEntry& entry)
{
    if (PatternUsable(pattern) && !entry.paintNothing) {
        cairo_pattern_set_extend(pattern, entry.repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
        if (TileHazard(pattern, entry)) {
            PaintTileAsImage(pattern, entry);
        } else if (entry.stroke && entry.imageAlpha < 1.0) {
            StrokeKeptPathWithAlpha(pattern, entry.imageAlpha);
        } else if (entry.stroke) {
            StrokeKeptPath(pattern);
        } else {
            SetCairoSource(pattern);
            LogCall("paint");
            cairo_paint_with_alpha(m_CR, entry.imageAlpha);
        }
    }
    cairo_pattern_destroy(pattern);
}

cairo_matrix_t XCairoDrawingContext::PageMatrix() const
{
    cairo_matrix_t ctm;
    cairo_get_matrix(m_CR, &ctm);
    for (int32_t i = m_TileTop; i >= 0; --i) {
        const CairoTileEntry& tile = m_TileStack[static_cast<size_t>(i)];
        if (tile.group) {
            cairo_matrix_t page;
            cairo_matrix_multiply(&page, &ctm, &tile.toPage);
            return page;
        }
    }
    return ctm;
}

bool XCairoDrawingContext::TileHazard(cairo_pattern_t* pattern, const CairoTileEntry& entry)
{
    cairo_matrix_t toPage;
    cairo_pattern_get_matrix(pattern, &toPage);
    if (cairo_matrix_invert(&toPage) != CAIRO_STATUS_SUCCESS)
        return true;
    cairo_matrix_t ctm;
    cairo_get_matrix(m_CR, &ctm);
    cairo_matrix_multiply(&toPage, &toPage, &ctm);
    const XMatrix m{toPage.xx, toPage.yx, toPage.xy, toPage.yy, toPage.x0, toPage.y0};
    double largest = 0, smallest = 0;
    SingularValues(m, &largest, &smallest);
    if (!(smallest > 0) || !std::isfinite(largest) || !(largest <= kShadeMaxStretch * smallest))
        return true;
    // Content drawn in a tile space that shrinks below kShadeMinScale points a unit in some direction reaches
    // cairo's PDF writer as shapes a fraction of its 1/256-unit step thick, on which its replay aborts too.
    if (entry.thinContent || (!entry.imageCell && !(smallest >= kShadeMinScale)))
        return true;
    // The cell's edges on the page, and its height across each pair of edges.
    const double uLength = std::hypot(m.a, m.b) * entry.cellWidth, vLength = std::hypot(m.c, m.d) * entry.cellHeight;
    const double cellArea = std::fabs(m.a * m.d - m.b * m.c) * entry.cellWidth * entry.cellHeight;
    if (entry.repeat && (!(cellArea >= kMinTileCell * uLength) || !(cellArea >= kMinTileCell * vLength)))
        return true;
    // A cell longer than PDF's largest page: poppler's cairo renderer draws a cell into a surface of its own and
    // crashes on one of this size.
    if (!(uLength <= kShadeMaxExtent) || !(vLength <= kShadeMaxExtent))
        return true;
    // An image tile's samples per inch, at their densest.
    return entry.imageCell && !(72 / smallest <= kMaxImageDensity);
}

void XCairoDrawingContext::PaintTileAsImage(cairo_pattern_t* pattern, const CairoTileEntry& entry)
{
    const XRect area = PaintableArea();
    double scale = 0;
    CairoSurfaceHandle image(MakeAreaImage(area, &scale));
    if (!image)
        return;
    {
        CairoContextHandle raster(cairo_create(image.get()));
        cairo_scale(raster.get(), scale, scale);
        cairo_translate(raster.get(), -area.x1, -area.y1);
        cairo_matrix_t ctm;
        cairo_get_matrix(m_CR, &ctm);
        cairo_transform(raster.get(), &ctm);
        CairoPatternHandle cells;
        if (entry.group) {
            // The content is drawn once into an image of one cell (at most kMaxTileCellSide pixels a side, about
            // as many as it covers in the area's image), which then repeats: cairo's own rendering of a
            // recorded pattern at such scales draws nothing.
            cairo_matrix_t patternMatrix;
            cairo_pattern_get_matrix(pattern, &patternMatrix);
            const cairo_matrix_t userToImage = [&] {
                cairo_matrix_t m;
                cairo_get_matrix(raster.get(), &m);
                return m;
            }();
            cairo_matrix_t cellToImage = patternMatrix;
            if (cairo_matrix_invert(&cellToImage) != CAIRO_STATUS_SUCCESS)
                return;
            cairo_matrix_multiply(&cellToImage, &cellToImage, &userToImage);
            const auto side = [](double pixels) {
                return static_cast<int>(std::clamp(std::ceil(pixels), 1.0, static_cast<double>(kMaxTileCellSide)));
            };
            // A cell narrower than a pixel of the area's image in some direction shows its average that way: it is
            // drawn one pixel across, and the pattern is stretched along that direction (where it no longer
            // changes), for the rasteriser cannot address the samples of thousands of cells a pixel.
            const double across = std::hypot(cellToImage.xx, cellToImage.yx) * entry.cellWidth;
            const double down = std::hypot(cellToImage.xy, cellToImage.yy) * entry.cellHeight;
            const int tw = side(across), th = side(down);
            // Drawn at kTileCellSamples pixels a side at least and then averaged down, so that the cell's
            // coverage and colour are not left to one filtered sample.
            const int dw = std::max(tw, std::min(kTileCellSamples, kMaxTileCellSide));
            const int dh = std::max(th, std::min(kTileCellSamples, kMaxTileCellSide));
            CairoSurfaceHandle cell(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dw, dh));
            if (cairo_surface_status(cell.get()) != CAIRO_STATUS_SUCCESS)
                return;
            {
                CairoContextHandle drawing(cairo_create(cell.get()));
                cairo_scale(drawing.get(), dw / entry.cellWidth, dh / entry.cellHeight);
                cairo_translate(drawing.get(), -entry.cellX, -entry.cellY);
                const cairo_extend_t extend = cairo_pattern_get_extend(pattern);
                const cairo_matrix_t identity{1, 0, 0, 1, 0, 0};
                cairo_pattern_set_matrix(pattern, &identity);
                cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
                cairo_set_source(drawing.get(), pattern);
                cairo_paint(drawing.get());
                cairo_pattern_set_matrix(pattern, &patternMatrix);
                cairo_pattern_set_extend(pattern, extend);
                if (cairo_status(drawing.get()) != CAIRO_STATUS_SUCCESS)
                    return;
            }
            if (dw > tw || dh > th) {
                cell.reset(ReduceImageSurface(cell.get(), tw, th));
                if (!cell)
                    return;
            }
            cells.reset(cairo_pattern_create_for_surface(cell.get()));
            cairo_matrix_t toCell;
            cairo_matrix_init_scale(&toCell, tw / entry.cellWidth, th / entry.cellHeight);
            cairo_matrix_translate(&toCell, -entry.cellX, -entry.cellY);
            cairo_matrix_t cellMatrix;
            cairo_matrix_multiply(&cellMatrix, &patternMatrix, &toCell);
            const auto flatten = [](double& a, double& b, double& c) {
                const double k = 1 / (std::hypot(a, b) * kShadeMaxExtent * 4 + 1);
                a *= k, b *= k, c *= k;
            };
            if (across < 1)
                flatten(cellMatrix.xx, cellMatrix.xy, cellMatrix.x0);
            if (down < 1)
                flatten(cellMatrix.yx, cellMatrix.yy, cellMatrix.y0);
            cairo_pattern_set_matrix(cells.get(), &cellMatrix);
            cairo_pattern_set_extend(cells.get(), cairo_pattern_get_extend(pattern));
            // The cell image holds what a cell averages to at the area image's scale already; cairo's smoothing
            // filters draw nothing from a repeated image shrunk this far.
            cairo_pattern_set_filter(cells.get(), CAIRO_FILTER_NEAREST);
            if (!PatternUsable(cells.get()))
                return;
        }
        cairo_set_source(raster.get(), cells ? cells.get() : pattern);
        cairo_paint_with_alpha(raster.get(), entry.imageAlpha);
        if (cairo_status(raster.get()) != CAIRO_STATUS_SUCCESS)
            return; // not drawable even here: nothing is drawn
    }
    PaintAreaImage(image.get(), area, scale, entry.stroke);
}

void XCairoDrawingContext::EndTile()
{
    const DrawingStep step(this);
    if (m_TileTop < 0)
        return;
    CairoTileEntry& entry = m_TileStack[static_cast<size_t>(m_TileTop)];
    if (m_ImageTile && m_MaskMode) {
        cairo_pattern_t* pattern = nullptr;
        if (m_MaskTop >= 0) {
            pattern = m_MaskStack[static_cast<size_t>(m_MaskTop)].maskPattern;
            m_MaskStack[static_cast<size_t>(m_MaskTop)].maskPattern = nullptr;
        }
        if (pattern)
            PaintTilePattern(pattern, entry);
        else
            std::fprintf(stderr, "tiling pattern is not created\n");
        m_ImageTile = 0;
    } else if (m_ImageTile) {
        m_ImageTile = 0;
        if (m_PendingImagePattern) {
            PaintTilePattern(m_PendingImagePattern, entry);
            m_PendingImagePattern = nullptr;
        }
    } else {
        cairo_pattern_t* pattern = PopGroup();
        RestoreState();
        if (!entry.paintNothing) {
            cairo_matrix_t pm = ToCairo(&entry.patternMatrix);
            cairo_pattern_set_matrix(pattern, &pm);
        }
        cairo_new_path(m_CR);
        if (entry.savedPath && entry.savedPath->status == CAIRO_STATUS_SUCCESS)
            cairo_append_path(m_CR, entry.savedPath);
        PaintTilePattern(pattern, entry);
        cairo_path_destroy(entry.savedPath);
        entry.savedPath = nullptr;
    }
    m_TileStack.pop_back();
    --m_TileTop;
    RestoreState();
}

void XCairoDrawingContext::SaveState()
{
    m_SavedClips.push_back(m_Clip);
    m_Kept.emplace_back();
    m_Opened.push_back(Opened::DeferredSave);
    bool immediate = false;
    VELLUMAX_TEST_HOOK(immediate = g_ImmediateCairoStatesForTesting.load());
    if (immediate)
        OpenDeferredSave();
    ++m_SaveDepth;
    m_BadTransform.push_back(m_BadTransform.back());
    m_StrokeMatrices.push_back(m_StrokeMatrices.back());
    m_Clipped.push_back(m_Clipped.back());
}

void XCairoDrawingContext::RestoreState()
{
    if (m_SaveDepth <= 0 || m_Opened.empty() || m_Opened.back() == Opened::Group) {
        std::fprintf(stderr, "Failed to restore\n");
        return;
    }
    // Glyphs held under a clip this restore ends are drawn while it still holds.
    const uint64_t restored = m_SavedClips.empty() ? m_Clip : m_SavedClips.back();
    if (m_Run.font && m_Run.clip != restored)
        EndTextRun();
    if (!m_SavedClips.empty())
        m_SavedClips.pop_back();
    m_Clip = restored;
    if (m_Opened.back() == Opened::Save) {
        LogCall("restore");
        cairo_restore(m_CR);
    }
    m_Opened.pop_back();
    // A deferred save reached cairo as nothing: what it kept is put back by hand. A save opened late kept
    // what changed before it was opened, which cairo_restore does not know.
    if (!m_Kept.empty()) {
        PutBack(m_Kept.back());
        m_Kept.pop_back();
    }
    --m_SaveDepth;
    m_BadTransform.pop_back();
    m_StrokeMatrices.pop_back();
    m_Clipped.pop_back();
    if (cairo_status(m_CR) != CAIRO_STATUS_SUCCESS)
        std::fprintf(stderr, "Failed to restore\n");
}

// A group is a save of cairo's own: a deferred save below it stays deferred.
void XCairoDrawingContext::PushGroup()
{
    LogCall("push_group");
    cairo_push_group(m_CR);
    m_Opened.push_back(Opened::Group);
}

cairo_pattern_t* XCairoDrawingContext::PopGroup()
{
    if (m_Opened.empty() || m_Opened.back() != Opened::Group) {
        std::fprintf(stderr, "Failed to end a group\n");
        return nullptr;
    }
    m_Opened.pop_back();
    LogCall("pop_group");
    return cairo_pop_group(m_CR);
}

void XCairoDrawingContext::AbortPage()
{
    // The glyphs held so far were drawn before the failure: they stay.
    EndTextRun();
    while (!m_Opened.empty()) {
        if (m_Opened.back() == Opened::Group)
            cairo_pattern_destroy(PopGroup()); // an unfinished group's content is dropped
        else
            RestoreState();
    }
    for (CairoMaskEntry& e : m_MaskStack)
        cairo_pattern_destroy(e.maskPattern);
    m_MaskStack.clear();
    m_MaskTop = -1;
    m_MaskMode = false;
    for (CairoTileEntry& e : m_TileStack)
        cairo_path_destroy(e.savedPath);
    m_TileStack.clear();
    m_TileTop = -1;
    m_ImageTile = 0;
    cairo_pattern_destroy(m_PendingImagePattern);
    m_PendingImagePattern = nullptr;
    m_SavedClips.clear();
    for (KeptState& kept : m_Kept)
        cairo_pattern_destroy(kept.source);
    m_Kept.clear();
    m_BadTransform.assign(1, false);
    m_Clipped.assign(1, false);
    m_StrokeMatrices.assign(1, cairo_matrix_t{1, 0, 0, 1, 0, 0});
    // The state a page starts in: no path, no clip, the identity transform.
    cairo_new_path(m_CR);
    LogCall("reset_clip");
    cairo_reset_clip(m_CR);
    cairo_identity_matrix(m_CR);
}

int XCairoDrawingContext::AddNamedDestination(const char* name, size_t length, int pageNumber, const XPoint* position)
{
    double x = position && Finite(position->x) ? position->x : 0;
    double y = position && Finite(position->y) ? position->y : 0;
    return pdf_surface_add_named_dest(m_PDFSurface, name, length, pageNumber, x, y) ? 1 : 0;
}

void XCairoDrawingContext::ConcatTransform(const XMatrix* m)
{
    if (!IsUsableMatrix(m)) {
        m_BadTransform.back() = true;
        return;
    }
    cairo_matrix_t c = ToCairo(m);
    cairo_matrix_t current;
    cairo_get_matrix(m_CR, &current);
    cairo_matrix_t product;
    cairo_matrix_multiply(&product, &c, &current);
    // A product that overflows or degenerates is refused like an unusable argument: cairo would fail the
    // context on it.
    const XMatrix x{product.xx, product.yx, product.xy, product.yy, product.x0, product.y0};
    if (!IsUsableMatrix(&x)) {
        m_BadTransform.back() = true;
        return;
    }
    SetCairoMatrix(product);
}

void XCairoDrawingContext::SetTransform(const XMatrix* m)
{
    if (!IsUsableMatrix(m)) {
        m_BadTransform.back() = true;
        return;
    }
    m_BadTransform.back() = false;
    SetCairoMatrix(ToCairo(m));
}

void XCairoDrawingContext::AddPageLinks(const XPSLink* link)
{
    for (; link; link = link->next.get()) {
        const XDestination* dest = link->destination.get();
        if (!dest)
            continue;
        double x = link->bounds.x1, y = link->bounds.y1;
        double w = link->bounds.x2 - link->bounds.x1, h = link->bounds.y2 - link->bounds.y1;
        if (!Finite(x) || !Finite(y) || !Finite(w) || !Finite(h))
            continue;
        if (dest->kind == XDestinationKindURI) {
            const auto* uri = static_cast<const XURIDestination*>(dest);
            if (uri->uri)
                pdf_surface_add_link(
                    m_PDFSurface, uri->uri.get(), std::strlen(uri->uri.get()), nullptr, 0, PdfLinkURI, x, y, w, h);
        } else if (dest->kind == XDestinationKindNamed) {
            const auto* named = static_cast<const XNamedDestination*>(dest);
            if (named->name)
                pdf_surface_add_link(m_PDFSurface, nullptr, 0, named->name.get(), std::strlen(named->name.get()),
                    PdfLinkGoTo, x, y, w, h);
        }
    }
}

void XCairoDrawingContext::AddDocumentOutline(cairo_surface_t* pdfSurface, XOutlineItem* firstTopLevel)
{
    if (pdfSurface)
        m_PDFSurface = pdfSurface;
    PdfOutlineNode* root = pdf_surface_create_outline_root(m_PDFSurface);
    if (!root)
        return;
    pdf_surface_set_outline_root(m_PDFSurface, root);
    if (firstTopLevel)
        root->firstChild = AddOutlineItems(firstTopLevel);
}

// The recursive rule (an item, then its next sibling, then its first child; an item that cannot be made
// cuts itself, its children and the siblings after it) walked with an explicit stack.
PdfOutlineNode* XCairoDrawingContext::AddOutlineItems(XOutlineItem* first)
{
    PdfOutlineNode* result = nullptr;
    struct Pending {
        XOutlineItem* item;
        PdfOutlineNode** slot;
    };
    std::vector<Pending> stack{{first, &result}};
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        XOutlineItem* item = p.item;
        *p.slot = nullptr;
        if (!item || !item->destination)
            continue;
        XDestination* d = item->destination.get();
        PdfDestination* dest = nullptr;
        if (d->kind == XDestinationKindGoto) {
            auto* g = static_cast<XGotoDestination*>(d);
            dest = pdf_surface_create_dest(m_PDFSurface, g->page, Finite(g->leftTop.x) ? g->leftTop.x : 0,
                Finite(g->leftTop.y) ? g->leftTop.y : 0);
        } else if (d->kind == XDestinationKindNamed && static_cast<XNamedDestination*>(d)->name) {
            auto* n = static_cast<XNamedDestination*>(d);
            dest = pdf_surface_find_named_dest(m_PDFSurface, n->name.get());
            if (dest) {
                n->leftTop.x = dest->x;
                n->leftTop.y = dest->y;
            } else {
                dest = pdf_surface_create_dest(m_PDFSurface, n->page, Finite(n->leftTop.x) ? n->leftTop.x : 0,
                    Finite(n->leftTop.y) ? n->leftTop.y : 0);
            }
        }
        if (!dest) {
            std::fprintf(stderr, "destination is not created");
            continue;
        }
        const char* title = item->title.get();
        PdfOutlineNode* node = pdf_surface_create_outline_item(
            m_PDFSurface, title, title ? std::strlen(title) : static_cast<size_t>(-1), dest);
        if (!node) {
            if (dest->kind == PdfDestinationExplicit)
                pdf_dest_free(dest);
            continue;
        }
        *p.slot = node;
        // The sibling is made before the child, as the recursion does.
        if (item->firstChild)
            stack.push_back({item->firstChild.get(), &node->firstChild});
        if (item->nextSibling)
            stack.push_back({item->nextSibling.get(), &node->nextSibling});
    }
    return result;
}

void XCairoDrawingContext::ReleasePageImages()
{
    if (!m_ImageUseCounts)
        return;
    for (const std::string& key : m_PageImageKeys) {
        auto cached = m_ImageSurfaces.find(key);
        if (cached == m_ImageSurfaces.end())
            continue;
        auto count = m_ImageUseCounts->find(key);
        if (count == m_ImageUseCounts->end() || count->second == 1) {
            cairo_surface_destroy(cached->second);
            m_ImageSurfaces.erase(cached);
            if (count != m_ImageUseCounts->end())
                m_ImageUseCounts->erase(count);
        } else {
            --count->second;
        }
    }
    m_PageImageKeys.clear();
}
