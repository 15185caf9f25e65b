#include "cg/CGContext.h"

#include "PlatformIO.h"
#include "PlatformPdfSurface.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include FT_MODULE_H

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace cg {

namespace {

bool Finite(double v)
{
    return std::isfinite(v);
}

bool FiniteTransform(const CGAffineTransform& t)
{
    return Finite(t.a) && Finite(t.b) && Finite(t.c) && Finite(t.d) && Finite(t.tx) && Finite(t.ty);
}

bool UsableTransform(const CGAffineTransform& t)
{
    if (!FiniteTransform(t))
        return false;
    const double det = t.a * t.d - t.b * t.c;
    return Finite(det) && std::fabs(det) > 1e-12;
}

cairo_matrix_t ToCairo(const CGAffineTransform& t)
{
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

bool UsableCairoMatrix(const cairo_matrix_t& m)
{
    return UsableTransform(CGAffineTransform{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0});
}

double Clamp01(double v)
{
    if (!Finite(v))
        return 0;
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// Reference counting shared by every object of the layer.
struct Counted {
    std::atomic<int32_t> refs{1};
    void Retain() { refs.fetch_add(1, std::memory_order_relaxed); }
    bool Drop() { return refs.fetch_sub(1, std::memory_order_acq_rel) == 1; }
};

using SurfacePtr = std::shared_ptr<cairo_surface_t>;

SurfacePtr ShareSurface(cairo_surface_t* surface)
{
    return SurfacePtr(surface, cairo_surface_destroy);
}

} // namespace

struct CGColorSpace : Counted {
    bool pattern = false;
};

struct CGColor : Counted {
    double rgba[4] = {0, 0, 0, 1};
};

struct CGGradient : Counted {
    std::vector<double> components; // four per stop
    std::vector<double> locations;
};

struct FontHolder {
    FT_Face face = nullptr;
    FT_Library library = nullptr; // a reference of ours, or null
    std::vector<uint8_t> bytes; // the face's bytes
};

struct CGFont : Counted {
    cairo_font_face_t* face = nullptr; // owns a FontHolder through its user data
    long glyphCount = 0;
};

struct CGImage : Counted {
    cairo_surface_t* surface = nullptr; // null for an image over the side limit
    int32_t width = 0, height = 0;
    bool interpolate = true;
};

struct CGPattern : Counted {
    void* info = nullptr;
    CGPatternCallbacks callbacks{};
    CGRect bounds{};
    CGAffineTransform matrix{};
    double xStep = 0, yStep = 0;
    bool repeat = true;
    bool interpolate = true;
    SurfacePtr cell; // recorded on first use (an image pattern's: the image's own surface)
    ~CGPattern()
    {
        if (callbacks.releaseInfo)
            callbacks.releaseInfo(info);
    }
};

namespace {

// A copyable holder of one reference on a font or pattern.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* object) : m_Object(object)
    {
        if (m_Object)
            m_Object->Retain();
    }
    Ref(const Ref& other) : Ref(other.m_Object) {}
    Ref& operator=(const Ref& other)
    {
        Ref copy(other);
        std::swap(m_Object, copy.m_Object);
        return *this;
    }
    ~Ref();
    T* get() const { return m_Object; }

private:
    T* m_Object = nullptr;
};

template <>
Ref<CGFont>::~Ref()
{
    CGFontRelease(m_Object);
}
template <>
Ref<CGPattern>::~Ref()
{
    CGPatternRelease(m_Object);
}

struct LineStyle {
    double width = 1;
    cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
    cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
    double miterLimit = 10;
    std::vector<double> dashes;
    double dashPhase = 0;
};

struct GState {
    CGAffineTransform ctm = CGAffineTransformIdentity;
    double fill[4] = {0, 0, 0, 1};
    double stroke[4] = {0, 0, 0, 1};
    bool fillIsPattern = false;
    Ref<CGPattern> fillPattern;
    double patternAlpha = 1;
    LineStyle line;
    Ref<CGFont> font;
    double fontSize = 0;
    CGTextDrawingMode textMode = kCGTextFill;
    // Stroke-area clips: recordings (in the cairo context's untransformed space) painted through by every
    // drawing of this state.
    std::vector<SurfacePtr> maskClips;
    bool transparencyLayer = false; // opened by BeginTransparencyLayer (closed only by its end)
};

enum class Kind { Pdf, Image, Recording };

} // namespace

// The image surfaces a PDF context and its layers have drawn, each held until the document is finished.
// cairo's PDF writer keeps a snapshot of every source it is given until the end of the document, and a source
// destroyed before then is first copied whole into that snapshot: an image the layer lets go of after its
// page (or a few pages later) would be copied pixel for pixel, only to be written and freed at the end.
// Holding the surface instead costs no more memory than the copy and no time. Shared by the PDF context, its
// layers and pattern cells (a layer may be released after the context).
struct SurfaceKeeper {
    std::unordered_set<cairo_surface_t*> surfaces;
    bool open = true;
    void Keep(cairo_surface_t* surface)
    {
        if (!open || !surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
            return;
        try {
            if (surfaces.insert(surface).second)
                cairo_surface_reference(surface);
        } catch (const std::bad_alloc&) {
            // Not held: cairo copies it should it go first.
        }
    }
    void ReleaseAll()
    {
        open = false;
        for (cairo_surface_t* surface : surfaces)
            cairo_surface_destroy(surface);
        surfaces.clear();
    }
    ~SurfaceKeeper() { ReleaseAll(); }
};

struct CGContext : Counted {
    Kind kind = Kind::Recording;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    double baseHeight = 0; // the base [1 0 0 -1 0 baseHeight]
    std::vector<GState> stack{GState{}};
    std::shared_ptr<CGContextCounters> counters = std::make_shared<CGContextCounters>();
    std::shared_ptr<SurfaceKeeper> keeper; // PDF contexts and their layers and cells
    CGAffineTransform textMatrix = CGAffineTransformIdentity;
    // The path replaced by its stroke: the style and the cairo matrix it was stroked under.
    bool pathStroked = false;
    LineStyle strokedStyle;
    cairo_matrix_t strokedMatrix{1, 0, 0, 1, 0, 0};
    // PDF contexts.
    int fd = -1;
    bool writeError = false;
    // cairo hands its output over in pieces of a few bytes to a few kilobytes: they gather here and reach the
    // descriptor kPdfWriteChunk bytes at a time (and at the close).
    std::vector<uint8_t> pending;
    std::vector<uint8_t>* memory = nullptr;
    bool closed = false;
    CGRect defaultBox{};
    bool pageOpen = false;
    CGSize pageSize{0, 0};
    int32_t pageDrawings = 0; // drawing calls the open page has made, up to its seed
    bool pageSeeded = false;
    cairo_surface_t* seed = nullptr; // the seed's transparent pixel (PdfSeedPage)

    ~CGContext();
    GState& State() { return stack.back(); }
    void Reject() { ++counters->rejectedValues; }
    cairo_matrix_t Base() const
    {
        cairo_matrix_t m;
        cairo_matrix_init(&m, 1, 0, 0, -1, 0, baseHeight);
        return m;
    }
    // cairo's matrix for `ctm`: ctm, then the base. False when it is not usable.
    bool CairoMatrix(const CGAffineTransform& ctm, cairo_matrix_t* out) const
    {
        cairo_matrix_t c = ToCairo(ctm);
        cairo_matrix_t base = Base();
        cairo_matrix_multiply(out, &c, &base);
        return UsableCairoMatrix(*out);
    }
    void ApplyCTM()
    {
        cairo_matrix_t m;
        if (CairoMatrix(State().ctm, &m))
            cairo_set_matrix(cr, &m);
    }
    // Closes every open state and transparency layer (painting the layers when `paint`).
    void Unwind(bool paint);
};

struct CGLayer : Counted {
    CGContext* context = nullptr; // owned
    CGSize size{};
    ~CGLayer() { CGContextRelease(context); }
};

namespace {

// ---- cairo plumbing ----

constexpr size_t kPdfWriteChunk = 64 * 1024;

// Writes what `c` has gathered; false (and the context's write error set) when the descriptor refuses it.
bool FlushPending(CGContext* c)
{
    if (!c->writeError && !c->pending.empty() &&
        PlatformWriteAll(c->fd, c->pending.data(), c->pending.size()) != PlatformIOResult::kDone)
        c->writeError = true;
    c->pending.clear();
    return !c->writeError;
}

cairo_status_t WriteToDescriptor(void* closure, const unsigned char* data, unsigned int length)
{
    auto* c = static_cast<CGContext*>(closure);
    if (c->writeError)
        return CAIRO_STATUS_WRITE_ERROR;
    if (c->pending.size() + length > kPdfWriteChunk && !FlushPending(c))
        return CAIRO_STATUS_WRITE_ERROR;
    if (length >= kPdfWriteChunk) {
        if (PlatformWriteAll(c->fd, data, length) != PlatformIOResult::kDone) {
            c->writeError = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }
    if (c->pending.capacity() < kPdfWriteChunk) {
        try {
            c->pending.reserve(kPdfWriteChunk);
        } catch (const std::bad_alloc&) {
            // Unbuffered: each piece goes straight to the descriptor.
            if (PlatformWriteAll(c->fd, data, length) != PlatformIOResult::kDone) {
                c->writeError = true;
                return CAIRO_STATUS_WRITE_ERROR;
            }
            return CAIRO_STATUS_SUCCESS;
        }
    }
    c->pending.insert(c->pending.end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t WriteToMemory(void* closure, const unsigned char* data, unsigned int length)
{
    auto* c = static_cast<CGContext*>(closure);
    try {
        c->memory->insert(c->memory->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        c->writeError = true;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

// A context over `surface` (whose reference it takes), with the base of `height`.
CGContext* MakeContext(Kind kind, cairo_surface_t* surface, double height)
{
    auto* c = new (std::nothrow) CGContext;
    if (!c) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    c->kind = kind;
    c->surface = surface;
    c->cr = cairo_create(surface);
    c->baseHeight = height;
    if (cairo_status(c->cr) != CAIRO_STATUS_SUCCESS) {
        CGContextRelease(c);
        return nullptr;
    }
    c->ApplyCTM();
    return c;
}

void ApplyLineStyle(cairo_t* cr, const LineStyle& line)
{
    cairo_set_line_width(cr, line.width);
    cairo_set_line_cap(cr, line.cap);
    cairo_set_line_join(cr, line.join);
    cairo_set_miter_limit(cr, line.miterLimit);
    if (line.dashes.empty())
        cairo_set_dash(cr, nullptr, 0, 0);
    else
        cairo_set_dash(cr, line.dashes.data(), static_cast<int>(line.dashes.size()), line.dashPhase);
}

constexpr int32_t kSeedAfterDrawings = 1000;

// cairo's PDF surface replays a page when it is shown in an analysis pass that adds the extents of every
// operation it writes as vector to a region, at a cost that grows with the rectangles the region holds: a page
// of tens of thousands of small separate fills costs time quadratic in their number. One operation over the
// whole page makes the region one rectangle, which every later addition falls inside at constant cost. Once a
// page of a PDF context has filled or stroked kSeedAfterDrawings paths, this paints one: a fully transparent 1 x 1
// image stretched over the page, outside any clip, and not inside a transparency layer (a later call tries
// again there). It draws nothing in any viewer; pages of fewer drawings never get it.
void PdfSeedPage(CGContext* c)
{
    if (c->kind != Kind::Pdf || c->pageSeeded || !c->pageOpen || ++c->pageDrawings < kSeedAfterDrawings)
        return;
    if (std::ranges::any_of(c->stack, [](const GState& s) { return s.transparencyLayer; }))
        return;
    if (!(c->pageSize.width > 0) || !(c->pageSize.height > 0))
        return;
    c->pageSeeded = true;
    if (!c->seed) {
        cairo_surface_t* seed = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        if (cairo_surface_status(seed) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(seed);
            return;
        }
        // The pixel is written (as transparent) so that cairo does not take the paint for one of a clear
        // surface and drop it before the PDF surface sees it.
        cairo_surface_flush(seed);
        std::memset(cairo_image_surface_get_data(seed), 0, 4);
        cairo_surface_mark_dirty(seed);
        c->seed = seed;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(c->seed);
    cairo_matrix_t toImage;
    cairo_matrix_init_scale(&toImage, 1 / c->pageSize.width, 1 / c->pageSize.height);
    cairo_pattern_set_matrix(pattern, &toImage);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
    cairo_save(c->cr);
    cairo_reset_clip(c->cr);
    cairo_identity_matrix(c->cr);
    cairo_set_operator(c->cr, CAIRO_OPERATOR_OVER);
    cairo_set_source(c->cr, pattern);
    cairo_paint(c->cr);
    cairo_restore(c->cr);
    cairo_pattern_destroy(pattern);
}

// Runs `draw` (which sets its own source and paints) through the stroke-area clips of the state, and with
// `alpha` below 1 through a group painted at that alpha.
template <class Draw>
void Paint(CGContext* c, double alpha, Draw draw)
{
    const std::vector<SurfacePtr>& masks = c->State().maskClips;
    if (masks.empty() && alpha >= 1) {
        draw();
        return;
    }
    cairo_t* cr = c->cr;
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_push_group(cr);
    cairo_set_matrix(cr, &matrix);
    draw();
    cairo_pattern_t* content = cairo_pop_group(cr);
    if (masks.empty()) {
        cairo_set_source(cr, content);
        cairo_paint_with_alpha(cr, Clamp01(alpha));
    }
    for (size_t i = 0; i < masks.size(); ++i) {
        const bool last = i + 1 == masks.size();
        if (!last)
            cairo_push_group(cr);
        cairo_set_source(cr, content);
        if (last && alpha < 1) {
            cairo_push_group(cr);
            cairo_set_source(cr, content);
            cairo_mask_surface(cr, masks[i].get(), 0, 0);
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, Clamp01(alpha));
        } else {
            cairo_mask_surface(cr, masks[i].get(), 0, 0);
        }
        cairo_pattern_destroy(content);
        content = nullptr;
        if (!last)
            content = cairo_pop_group(cr);
    }
    cairo_pattern_destroy(content);
    cairo_restore(cr);
}

// Records the pattern's cell once: a recording of (0, 0, xStep, yStep) whose context is y-up over the cell.
bool RecordCell(CGContext* parent, CGPattern* pattern)
{
    if (pattern->cell)
        return true;
    cairo_rectangle_t extents{0, 0, pattern->xStep, pattern->yStep};
    cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_surface_reference(surface);
    CGContext* cell = MakeContext(Kind::Recording, surface, pattern->yStep);
    if (!cell) {
        cairo_surface_destroy(surface);
        return false;
    }
    cell->counters = parent->counters;
    cell->keeper = parent->keeper;
    // The cell is clipped to the pattern's bounds.
    cairo_rectangle(cell->cr, pattern->bounds.origin.x, pattern->bounds.origin.y, pattern->bounds.size.width,
        pattern->bounds.size.height);
    cairo_clip(cell->cr);
    if (pattern->callbacks.drawPattern)
        pattern->callbacks.drawPattern(pattern->info, cell);
    cell->Unwind(true);
    CGContextRelease(cell);
    cairo_surface_flush(surface);
    pattern->cell = ShareSurface(surface);
    return true;
}

// Sets the fill source of the state on cairo: its colour, or its pattern placed for the current matrix.
// False when nothing can be painted (a pattern whose cell or matrix cannot be made).
bool SetFillSource(CGContext* c, double* alpha)
{
    GState& s = c->State();
    *alpha = 1;
    if (!s.fillIsPattern) {
        cairo_set_source_rgba(c->cr, s.fill[0], s.fill[1], s.fill[2], s.fill[3]);
        return true;
    }
    CGPattern* pattern = s.fillPattern.get();
    if (!pattern || !RecordCell(c, pattern))
        return false;
    // Cell surface to device: the cell flip, the pattern matrix, the base of this context.
    cairo_matrix_t flip;
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, pattern->yStep);
    cairo_matrix_t pm = ToCairo(pattern->matrix);
    cairo_matrix_t base = c->Base();
    cairo_matrix_t toUser, toDevice;
    cairo_matrix_multiply(&toUser, &flip, &pm);
    cairo_matrix_multiply(&toDevice, &toUser, &base);
    if (!UsableCairoMatrix(toDevice) || cairo_matrix_invert(&toDevice) != CAIRO_STATUS_SUCCESS)
        return false;
    cairo_matrix_t current, userToCell;
    cairo_get_matrix(c->cr, &current);
    cairo_matrix_multiply(&userToCell, &current, &toDevice);
    if (!UsableCairoMatrix(userToCell))
        return false;
    if (c->keeper)
        c->keeper->Keep(pattern->cell.get());
    cairo_pattern_t* source = cairo_pattern_create_for_surface(pattern->cell.get());
    cairo_pattern_set_extend(source, pattern->repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
    if (!pattern->interpolate)
        cairo_pattern_set_filter(source, CAIRO_FILTER_NEAREST);
    cairo_pattern_set_matrix(source, &userToCell);
    cairo_set_source(c->cr, source);
    cairo_pattern_destroy(source);
    *alpha = s.patternAlpha;
    return true;
}

void SetStrokeSource(CGContext* c)
{
    const GState& s = c->State();
    cairo_set_source_rgba(c->cr, s.stroke[0], s.stroke[1], s.stroke[2], s.stroke[3]);
}

// Strokes the current path (kept) with `style` under `matrix`, then returns to the state's matrix.
void StrokeUnder(cairo_t* cr, const LineStyle& style, const cairo_matrix_t& matrix)
{
    cairo_matrix_t current;
    cairo_get_matrix(cr, &current);
    cairo_set_matrix(cr, &matrix);
    ApplyLineStyle(cr, style);
    cairo_stroke_preserve(cr);
    cairo_set_matrix(cr, &current);
}

// A recording (in the untransformed space of the cairo context) holding the stroke of the current path, opaque.
SurfacePtr RecordStrokeArea(CGContext* c, const LineStyle& style, const cairo_matrix_t& matrix)
{
    cairo_path_t* path = cairo_copy_path(c->cr);
    if (!path || path->status != CAIRO_STATUS_SUCCESS) {
        cairo_path_destroy(path);
        return nullptr;
    }
    // The stroke's extents in the untransformed space bound the recording (cairo's PDF writer keeps unbounded
    // recordings used as masks alive).
    cairo_matrix_t current;
    cairo_get_matrix(c->cr, &current);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    {
        cairo_surface_t* scratch = cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr);
        cairo_t* measure = cairo_create(scratch);
        cairo_set_matrix(measure, &current);
        cairo_append_path(measure, path);
        cairo_set_matrix(measure, &matrix);
        ApplyLineStyle(measure, style);
        cairo_stroke_extents(measure, &x1, &y1, &x2, &y2);
        double xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
        for (int i = 0; i < 4; ++i)
            cairo_user_to_device(measure, &xs[i], &ys[i]);
        x1 = *std::min_element(xs, xs + 4) - 1, x2 = *std::max_element(xs, xs + 4) + 1;
        y1 = *std::min_element(ys, ys + 4) - 1, y2 = *std::max_element(ys, ys + 4) + 1;
        cairo_destroy(measure);
        cairo_surface_destroy(scratch);
    }
    if (!Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2) || x2 <= x1 || y2 <= y1) {
        cairo_path_destroy(path);
        return nullptr;
    }
    cairo_rectangle_t extents{x1, y1, x2 - x1, y2 - y1};
    cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, &extents);
    SurfacePtr shared = ShareSurface(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_path_destroy(path);
        return nullptr;
    }
    cairo_t* rec = cairo_create(surface);
    // The path was copied in user space: put it back under the same matrix, then stroke under the style's.
    cairo_set_matrix(rec, &current);
    cairo_append_path(rec, path);
    cairo_set_matrix(rec, &matrix);
    ApplyLineStyle(rec, style);
    cairo_set_source_rgba(rec, 0, 0, 0, 1);
    cairo_stroke(rec);
    const bool ok = cairo_status(rec) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(rec);
    cairo_path_destroy(path);
    if (!ok)
        return nullptr;
    return shared;
}

void FillCurrentPath(CGContext* c, cairo_fill_rule_t rule)
{
    PdfSeedPage(c);
    double alpha = 1;
    if (!SetFillSource(c, &alpha)) {
        cairo_new_path(c->cr);
        return;
    }
    if (c->pathStroked) {
        const LineStyle style = c->strokedStyle;
        const cairo_matrix_t matrix = c->strokedMatrix;
        Paint(c, alpha, [&] { StrokeUnder(c->cr, style, matrix); });
    } else {
        cairo_set_fill_rule(c->cr, rule);
        Paint(c, alpha, [&] { cairo_fill_preserve(c->cr); });
    }
    cairo_new_path(c->cr);
    c->pathStroked = false;
}

void StrokeCurrentPath(CGContext* c)
{
    PdfSeedPage(c);
    SetStrokeSource(c);
    LineStyle style = c->State().line;
    cairo_matrix_t matrix;
    cairo_get_matrix(c->cr, &matrix);
    if (c->pathStroked) {
        style = c->strokedStyle;
        matrix = c->strokedMatrix;
    }
    Paint(c, 1, [&] { StrokeUnder(c->cr, style, matrix); });
    cairo_new_path(c->cr);
    c->pathStroked = false;
}

void ClipCurrentPath(CGContext* c, cairo_fill_rule_t rule)
{
    if (c->pathStroked) {
        SurfacePtr area = RecordStrokeArea(c, c->strokedStyle, c->strokedMatrix);
        bool clipped = false;
        if (area) {
            try {
                c->State().maskClips.push_back(area);
                clipped = true;
            } catch (const std::bad_alloc&) {
                c->Reject();
            }
        }
        if (!clipped) {
            // A stroke without area (or without memory for it) clips everything away; the path stays.
            cairo_path_t* path = cairo_copy_path(c->cr);
            cairo_new_path(c->cr);
            cairo_rectangle(c->cr, 0, 0, 0, 0);
            cairo_clip(c->cr);
            if (path && path->status == CAIRO_STATUS_SUCCESS)
                cairo_append_path(c->cr, path);
            cairo_path_destroy(path);
        }
        return; // the path stays, as after a clip
    }
    cairo_set_fill_rule(c->cr, rule);
    cairo_clip_preserve(c->cr);
}

bool Usable(CGContext* c)
{
    return c && c->cr && !c->closed;
}

} // namespace

CGContext::~CGContext()
{
    if (cr)
        cairo_destroy(cr);
    if (seed)
        cairo_surface_destroy(seed);
    if (surface)
        cairo_surface_destroy(surface);
    if (fd >= 0)
        ::close(fd);
}

void CGContext::Unwind(bool paint)
{
    while (stack.size() > 1) {
        if (stack.back().transparencyLayer) {
            if (paint) {
                cairo_pop_group_to_source(cr);
                stack.pop_back();
                Paint(this, 1, [&] { cairo_paint(cr); });
                continue;
            }
            cairo_pattern_destroy(cairo_pop_group(cr));
        } else {
            cairo_restore(cr);
        }
        stack.pop_back();
    }
    cairo_new_path(cr);
    pathStroked = false;
}

// ---- Transforms ----

bool CGAffineTransformEqualToTransform(CGAffineTransform t1, CGAffineTransform t2)
{
    return t1.a == t2.a && t1.b == t2.b && t1.c == t2.c && t1.d == t2.d && t1.tx == t2.tx && t1.ty == t2.ty;
}

CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2)
{
    return CGAffineTransform{t1.a * t2.a + t1.b * t2.c, t1.a * t2.b + t1.b * t2.d, t1.c * t2.a + t1.d * t2.c,
        t1.c * t2.b + t1.d * t2.d, t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

CGAffineTransform CGAffineTransformInvert(CGAffineTransform t)
{
    if (!UsableTransform(t))
        return t;
    const double det = t.a * t.d - t.b * t.c;
    CGAffineTransform r{t.d / det, -t.b / det, -t.c / det, t.a / det, 0, 0};
    r.tx = -(t.tx * r.a + t.ty * r.c);
    r.ty = -(t.tx * r.b + t.ty * r.d);
    return FiniteTransform(r) ? r : t;
}

// ---- Reference counting ----

void CGContextRetain(CGContextRef c)
{
    if (c)
        c->Retain();
}

void CGContextRelease(CGContextRef c)
{
    if (!c || !c->Drop())
        return;
    if (c->kind == Kind::Pdf && !c->closed && c->cr)
        CGPDFContextClose(c);
    delete c;
}

void CGColorSpaceRelease(CGColorSpaceRef space)
{
    if (space && space->Drop())
        delete space;
}

void CGColorRelease(CGColorRef colour)
{
    if (colour && colour->Drop())
        delete colour;
}

void CGGradientRelease(CGGradientRef gradient)
{
    if (gradient && gradient->Drop())
        delete gradient;
}

void CGFontRetain(CGFontRef font)
{
    if (font)
        font->Retain();
}

void CGFontRelease(CGFontRef font)
{
    if (font && font->Drop()) {
        cairo_font_face_destroy(font->face);
        delete font;
    }
}

void CGImageRetain(CGImageRef image)
{
    if (image)
        image->Retain();
}

void CGImageRelease(CGImageRef image)
{
    if (image && image->Drop()) {
        if (image->surface)
            cairo_surface_destroy(image->surface);
        delete image;
    }
}

void CGLayerRetain(CGLayerRef layer)
{
    if (layer)
        layer->Retain();
}

void CGLayerRelease(CGLayerRef layer)
{
    if (layer && layer->Drop())
        delete layer;
}

void CGPatternRelease(CGPatternRef pattern)
{
    if (pattern && pattern->Drop())
        delete pattern;
}

// ---- PDF contexts ----

namespace {

bool UsableBox(const CGRect* box)
{
    return box && Finite(box->size.width) && Finite(box->size.height) && box->size.width > 0 && box->size.height > 0;
}

CGContext* MakePdfContext(const CGRect* mediaBox, int fd, std::vector<uint8_t>* memory)
{
    if (!UsableBox(mediaBox) || (fd < 0 && !memory)) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    auto* c = new (std::nothrow) CGContext;
    if (!c) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    c->kind = Kind::Pdf;
    c->keeper = std::make_shared<SurfaceKeeper>();
    c->fd = fd;
    c->memory = memory;
    c->defaultBox = *mediaBox;
    c->baseHeight = mediaBox->size.height;
    c->surface = PlatformCreatePdfStreamSurface(
        memory ? WriteToMemory : WriteToDescriptor, c, mediaBox->size.width, mediaBox->size.height);
    c->cr = cairo_create(c->surface);
    if (cairo_surface_status(c->surface) != CAIRO_STATUS_SUCCESS || cairo_status(c->cr) != CAIRO_STATUS_SUCCESS) {
        c->closed = true;
        CGContextRelease(c);
        return nullptr;
    }
    c->ApplyCTM();
    return c;
}

} // namespace

CGContextRef CGPDFContextCreateWithURL(int fd, const CGRect* mediaBox, const void*)
{
    if (fd < 0)
        return nullptr;
    return MakePdfContext(mediaBox, fd, nullptr);
}

CGContextRef CGPDFContextCreateInMemory(const CGRect* mediaBox, std::vector<uint8_t>* out)
{
    if (!out)
        return nullptr;
    return MakePdfContext(mediaBox, -1, out);
}

void CGPDFContextBeginPage(CGContextRef c, const CGRect* mediaBox)
{
    if (!Usable(c) || c->kind != Kind::Pdf)
        return;
    const CGRect box = UsableBox(mediaBox) ? *mediaBox : c->defaultBox;
    if (mediaBox && !UsableBox(mediaBox))
        c->Reject();
    c->Unwind(false);
    c->stack.assign(1, GState{});
    cairo_identity_matrix(c->cr);
    cairo_reset_clip(c->cr);
    cairo_pdf_surface_set_size(c->surface, box.size.width, box.size.height);
    c->baseHeight = box.size.height;
    c->ApplyCTM();
    c->pageOpen = true;
    c->pageSize = box.size;
    c->pageDrawings = 0;
    c->pageSeeded = false;
}

void CGPDFContextEndPage(CGContextRef c)
{
    if (!Usable(c) || c->kind != Kind::Pdf || !c->pageOpen)
        return;
    c->Unwind(true);
    cairo_show_page(c->cr);
    c->pageOpen = false;
}

bool CGPDFContextClose(CGContextRef c)
{
    if (!c || c->kind != Kind::Pdf || c->closed || !c->cr)
        return false;
    c->Unwind(true);
    bool ok = cairo_status(c->cr) == CAIRO_STATUS_SUCCESS;
    cairo_surface_finish(c->surface);
    if (c->keeper)
        c->keeper->ReleaseAll();
    if (c->fd >= 0)
        FlushPending(c);
    ok = ok && cairo_surface_status(c->surface) == CAIRO_STATUS_SUCCESS && !c->writeError;
    if (c->fd >= 0) {
        if (::close(c->fd) != 0)
            ok = false;
        c->fd = -1;
    }
    c->closed = true;
    return ok;
}

CGContextRef CGBitmapContextCreateForTest(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    return MakeContext(Kind::Image, surface, height);
}

uint32_t CGBitmapContextGetPixel(CGContextRef c, int32_t x, int32_t yFromTop)
{
    if (!c || c->kind != Kind::Image)
        return 0;
    cairo_surface_flush(c->surface);
    const int32_t w = cairo_image_surface_get_width(c->surface);
    const int32_t h = cairo_image_surface_get_height(c->surface);
    if (x < 0 || yFromTop < 0 || x >= w || yFromTop >= h)
        return 0;
    const unsigned char* data = cairo_image_surface_get_data(c->surface);
    const int stride = cairo_image_surface_get_stride(c->surface);
    uint32_t pixel;
    std::memcpy(&pixel, data + static_cast<size_t>(yFromTop) * static_cast<size_t>(stride) + 4 * x, 4);
    return pixel;
}

// ---- Graphics state ----

void CGContextSaveGState(CGContextRef c)
{
    if (!Usable(c))
        return;
    try {
        c->stack.push_back(c->State());
    } catch (const std::bad_alloc&) {
        c->Reject();
        return;
    }
    c->State().transparencyLayer = false;
    cairo_save(c->cr);
}

void CGContextRestoreGState(CGContextRef c)
{
    if (!Usable(c))
        return;
    if (c->stack.size() <= 1 || c->State().transparencyLayer) {
        ++c->counters->ignoredRestores;
        return;
    }
    cairo_restore(c->cr);
    c->stack.pop_back();
}

CGAffineTransform CGContextGetCTM(CGContextRef c)
{
    return c ? c->State().ctm : CGAffineTransformIdentity;
}

void CGContextConcatCTM(CGContextRef c, CGAffineTransform t)
{
    if (!Usable(c))
        return;
    ++c->counters->concatCalls;
    if (!UsableTransform(t)) {
        c->Reject();
        return;
    }
    const CGAffineTransform ctm = CGAffineTransformConcat(t, c->State().ctm);
    cairo_matrix_t m;
    if (!UsableTransform(ctm) || !c->CairoMatrix(ctm, &m)) {
        c->Reject();
        return;
    }
    c->State().ctm = ctm;
    cairo_set_matrix(c->cr, &m);
}

int32_t CGContextGetSaveDepth(CGContextRef c)
{
    return c ? static_cast<int32_t>(c->stack.size()) - 1 : 0;
}

CGContextCounters CGContextGetCounters(CGContextRef c)
{
    return c ? *c->counters : CGContextCounters{};
}

bool CGContextStatusIsSuccess(CGContextRef c)
{
    return c && c->cr && cairo_status(c->cr) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_status(c->surface) == CAIRO_STATUS_SUCCESS;
}

CGFloat CGContextGetLineWidth(CGContextRef c)
{
    return c ? c->State().line.width : 0;
}

// ---- Paths ----

void CGContextBeginPath(CGContextRef c)
{
    if (!Usable(c))
        return;
    cairo_new_path(c->cr);
    c->pathStroked = false;
}

void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y)
{
    if (!Usable(c))
        return;
    if (!Finite(x) || !Finite(y))
        return c->Reject();
    cairo_move_to(c->cr, x, y);
}

void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y)
{
    if (!Usable(c))
        return;
    if (!Finite(x) || !Finite(y))
        return c->Reject();
    cairo_line_to(c->cr, x, y);
}

void CGContextAddCurveToPoint(
    CGContextRef c, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y)
{
    if (!Usable(c))
        return;
    if (!Finite(cp1x) || !Finite(cp1y) || !Finite(cp2x) || !Finite(cp2y) || !Finite(x) || !Finite(y))
        return c->Reject();
    cairo_curve_to(c->cr, cp1x, cp1y, cp2x, cp2y, x, y);
}

void CGContextAddRect(CGContextRef c, CGRect r)
{
    if (!Usable(c))
        return;
    if (!Finite(r.origin.x) || !Finite(r.origin.y) || !Finite(r.size.width) || !Finite(r.size.height))
        return c->Reject();
    cairo_rectangle(c->cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
}

void CGContextClosePath(CGContextRef c)
{
    if (Usable(c))
        cairo_close_path(c->cr);
}

void CGContextDrawPath(CGContextRef c, CGPathDrawingMode mode)
{
    if (!Usable(c))
        return;
    switch (mode) {
    case kCGPathFill: FillCurrentPath(c, CAIRO_FILL_RULE_WINDING); break;
    case kCGPathEOFill: FillCurrentPath(c, CAIRO_FILL_RULE_EVEN_ODD); break;
    case kCGPathStroke: StrokeCurrentPath(c); break;
    default: c->Reject(); break;
    }
}

void CGContextFillPath(CGContextRef c)
{
    CGContextDrawPath(c, kCGPathFill);
}

void CGContextEOFillPath(CGContextRef c)
{
    CGContextDrawPath(c, kCGPathEOFill);
}

void CGContextStrokePath(CGContextRef c)
{
    CGContextDrawPath(c, kCGPathStroke);
}

void CGContextClip(CGContextRef c)
{
    if (Usable(c))
        ClipCurrentPath(c, CAIRO_FILL_RULE_WINDING);
}

void CGContextEOClip(CGContextRef c)
{
    if (Usable(c))
        ClipCurrentPath(c, CAIRO_FILL_RULE_EVEN_ODD);
}

void CGContextReplacePathWithStrokedPath(CGContextRef c)
{
    if (!Usable(c))
        return;
    c->pathStroked = true;
    c->strokedStyle = c->State().line;
    cairo_get_matrix(c->cr, &c->strokedMatrix);
}

// ---- Line style ----

void CGContextSetLineWidth(CGContextRef c, CGFloat width)
{
    if (!Usable(c))
        return;
    if (!Finite(width) || width < 0)
        return c->Reject();
    c->State().line.width = width;
}

void CGContextSetLineCap(CGContextRef c, CGLineCap cap)
{
    if (!Usable(c))
        return;
    switch (cap) {
    case kCGLineCapRound: c->State().line.cap = CAIRO_LINE_CAP_ROUND; break;
    case kCGLineCapSquare: c->State().line.cap = CAIRO_LINE_CAP_SQUARE; break;
    default: c->State().line.cap = CAIRO_LINE_CAP_BUTT; break;
    }
}

void CGContextSetLineJoin(CGContextRef c, CGLineJoin join)
{
    if (!Usable(c))
        return;
    switch (join) {
    case kCGLineJoinRound: c->State().line.join = CAIRO_LINE_JOIN_ROUND; break;
    case kCGLineJoinBevel: c->State().line.join = CAIRO_LINE_JOIN_BEVEL; break;
    default: c->State().line.join = CAIRO_LINE_JOIN_MITER; break;
    }
}

void CGContextSetMiterLimit(CGContextRef c, CGFloat limit)
{
    if (!Usable(c))
        return;
    if (!Finite(limit))
        return c->Reject();
    c->State().line.miterLimit = limit;
}

void CGContextSetLineDash(CGContextRef c, CGFloat phase, const CGFloat* lengths, size_t count)
{
    if (!Usable(c))
        return;
    LineStyle& line = c->State().line;
    line.dashes.clear();
    line.dashPhase = 0;
    if (count == 0 || !lengths)
        return;
    // cairo refuses (with its sticky error) negative or non-finite lengths and an all-zero pattern.
    bool ok = Finite(phase) && count <= 1u << 16;
    bool positive = false;
    for (size_t i = 0; ok && i < count; ++i) {
        if (!Finite(lengths[i]) || lengths[i] < 0)
            ok = false;
        else if (lengths[i] > 0)
            positive = true;
    }
    if (!ok || !positive) {
        ++c->counters->solidDashes;
        return;
    }
    try {
        line.dashes.assign(lengths, lengths + count);
        line.dashPhase = phase;
    } catch (const std::bad_alloc&) {
        line.dashes.clear();
        ++c->counters->solidDashes;
    }
}

// ---- Colour ----

CGColorSpaceRef CGColorSpaceCreateDeviceRGB()
{
    return new (std::nothrow) CGColorSpace;
}

CGColorSpaceRef CGColorSpaceCreatePattern(CGColorSpaceRef base)
{
    if (base)
        return nullptr; // uncoloured patterns are not offered
    auto* space = new (std::nothrow) CGColorSpace;
    if (space)
        space->pattern = true;
    return space;
}

CGColorRef CGColorCreate(CGColorSpaceRef space, const CGFloat* components)
{
    if (!space || space->pattern || !components)
        return nullptr;
    auto* colour = new (std::nothrow) CGColor;
    if (!colour)
        return nullptr;
    for (int i = 0; i < 4; ++i)
        colour->rgba[i] = Clamp01(components[i]);
    return colour;
}

void CGContextSetFillColorWithColor(CGContextRef c, CGColorRef colour)
{
    if (!Usable(c))
        return;
    if (!colour)
        return c->Reject();
    GState& s = c->State();
    std::copy(colour->rgba, colour->rgba + 4, s.fill);
    s.fillIsPattern = false;
    s.fillPattern = Ref<CGPattern>();
}

void CGContextSetStrokeColorWithColor(CGContextRef c, CGColorRef colour)
{
    if (!Usable(c))
        return;
    if (!colour)
        return c->Reject();
    std::copy(colour->rgba, colour->rgba + 4, c->State().stroke);
}

void CGContextSetFillColorSpace(CGContextRef c, CGColorSpaceRef space)
{
    if (!Usable(c))
        return;
    if (!space)
        return c->Reject();
    GState& s = c->State();
    if (space->pattern) {
        s.fillIsPattern = true;
        s.fillPattern = Ref<CGPattern>();
    } else {
        s.fillIsPattern = false;
        s.fillPattern = Ref<CGPattern>();
        std::fill(s.fill, s.fill + 3, 0.0);
        s.fill[3] = 1;
    }
}

// ---- Gradients ----

CGGradientRef CGGradientCreateWithColorComponents(
    CGColorSpaceRef space, const CGFloat* components, const CGFloat* locations, size_t count)
{
    if (!space || space->pattern || !components || count == 0 || count > 1u << 16)
        return nullptr;
    for (size_t i = 0; i < count * 4; ++i) {
        if (!Finite(components[i]))
            return nullptr;
    }
    for (size_t i = 0; locations && i < count; ++i) {
        if (!Finite(locations[i]))
            return nullptr;
    }
    auto* gradient = new (std::nothrow) CGGradient;
    if (!gradient)
        return nullptr;
    try {
        gradient->components.assign(components, components + count * 4);
        gradient->locations.resize(count);
        for (size_t i = 0; i < count; ++i) {
            gradient->locations[i] =
                locations ? Clamp01(locations[i]) : (count == 1 ? 0.0 : static_cast<double>(i) / (count - 1));
        }
    } catch (const std::bad_alloc&) {
        delete gradient;
        return nullptr;
    }
    return gradient;
}

namespace {

void PaintGradient(CGContext* c, cairo_pattern_t* pattern, const CGGradient* gradient, uint32_t options)
{
    for (size_t i = 0; i < gradient->locations.size(); ++i) {
        const double* rgba = &gradient->components[i * 4];
        cairo_pattern_add_color_stop_rgba(
            pattern, gradient->locations[i], Clamp01(rgba[0]), Clamp01(rgba[1]), Clamp01(rgba[2]), Clamp01(rgba[3]));
    }
    cairo_extend_t extend = CAIRO_EXTEND_NONE;
    if (options & kCGGradientDrawsReflect)
        extend = CAIRO_EXTEND_REFLECT;
    else if (options & kCGGradientDrawsRepeat)
        extend = CAIRO_EXTEND_REPEAT;
    else if (options & (kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation))
        extend = CAIRO_EXTEND_PAD;
    cairo_pattern_set_extend(pattern, extend);
    if (cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS) {
        cairo_new_path(c->cr);
        Paint(c, 1, [&] {
            cairo_set_source(c->cr, pattern);
            cairo_paint(c->cr);
        });
    } else {
        c->Reject();
    }
    cairo_pattern_destroy(pattern);
}

} // namespace

void CGContextDrawLinearGradient(
    CGContextRef c, CGGradientRef gradient, CGPoint startPoint, CGPoint endPoint, uint32_t options)
{
    if (!Usable(c))
        return;
    if (!gradient || !Finite(startPoint.x) || !Finite(startPoint.y) || !Finite(endPoint.x) || !Finite(endPoint.y))
        return c->Reject();
    PaintGradient(
        c, cairo_pattern_create_linear(startPoint.x, startPoint.y, endPoint.x, endPoint.y), gradient, options);
}

void CGContextDrawRadialGradient(CGContextRef c, CGGradientRef gradient, CGPoint startCenter, CGFloat startRadius,
    CGPoint endCenter, CGFloat endRadius, uint32_t options)
{
    if (!Usable(c))
        return;
    if (!gradient || !Finite(startCenter.x) || !Finite(startCenter.y) || !Finite(endCenter.x) || !Finite(endCenter.y) ||
        !Finite(startRadius) || !Finite(endRadius) || startRadius < 0 || endRadius < 0)
        return c->Reject();
    PaintGradient(c,
        cairo_pattern_create_radial(startCenter.x, startCenter.y, startRadius, endCenter.x, endCenter.y, endRadius),
        gradient, options);
}

// ---- Fonts ----

namespace {

const cairo_user_data_key_t kFontHolderKey{};

void DestroyFontHolder(void* data)
{
    auto* holder = static_cast<FontHolder*>(data);
    if (holder->face)
        FT_Done_Face(holder->face);
    if (holder->library)
        FT_Done_Library(holder->library);
    delete holder;
}

// A font over the holder's face; the holder goes with the cairo face (or at once on failure).
CGFontRef MakeFont(FontHolder* holder)
{
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(holder->face, 0);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(face, &kFontHolderKey, holder, DestroyFontHolder) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        DestroyFontHolder(holder);
        return nullptr;
    }
    auto* font = new (std::nothrow) CGFont;
    if (!font) {
        cairo_font_face_destroy(face);
        return nullptr;
    }
    font->face = face;
    font->glyphCount = holder->face->num_glyphs;
    return font;
}

} // namespace

CGFontRef CGFontCreateWithDataProvider(FT_Library library, const uint8_t* data, size_t length, long faceIndex)
{
    if (!library || !data || length == 0 || faceIndex < 0 || length > static_cast<size_t>(INT32_MAX))
        return nullptr;
    auto* holder = new (std::nothrow) FontHolder;
    if (!holder)
        return nullptr;
    try {
        holder->bytes.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        delete holder;
        return nullptr;
    }
    if (FT_New_Memory_Face(library, holder->bytes.data(), static_cast<FT_Long>(length), faceIndex, &holder->face) !=
        0) {
        holder->face = nullptr;
        delete holder;
        return nullptr;
    }
    FT_Reference_Library(library);
    holder->library = library;
    return MakeFont(holder);
}

long CGFontGetGlyphCount(CGFontRef font)
{
    return font ? font->glyphCount : 0;
}

void CGContextSetFont(CGContextRef c, CGFontRef font)
{
    if (!Usable(c))
        return;
    if (!font)
        return c->Reject();
    c->State().font = Ref<CGFont>(font);
}

void CGContextSetFontSize(CGContextRef c, CGFloat size)
{
    if (!Usable(c))
        return;
    if (!Finite(size))
        return c->Reject();
    c->State().fontSize = size;
}

void CGContextSetTextMatrix(CGContextRef c, CGAffineTransform t)
{
    if (!Usable(c))
        return;
    if (!FiniteTransform(t))
        return c->Reject();
    c->textMatrix = t;
}

void CGContextSetTextDrawingMode(CGContextRef c, CGTextDrawingMode mode)
{
    if (!Usable(c))
        return;
    if (mode < kCGTextFill || mode > kCGTextClip)
        return c->Reject();
    c->State().textMode = mode;
}

void CGContextShowGlyphsAtPositions(CGContextRef c, const CGGlyph* glyphs, const CGPoint* positions, size_t count)
{
    if (!Usable(c))
        return;
    GState& s = c->State();
    CGFont* font = s.font.get();
    if (!font || !glyphs || !positions) {
        c->Reject();
        return;
    }
    if (count == 0 || s.textMode == kCGTextInvisible)
        return;
    const double size = s.fontSize;
    const CGAffineTransform& t = c->textMatrix;
    // Glyph space is y-up; cairo's is y-down.
    cairo_matrix_t fontMatrix;
    cairo_matrix_init(&fontMatrix, size * t.a, size * t.b, -size * t.c, -size * t.d, 0, 0);
    if (!UsableCairoMatrix(fontMatrix) || count > static_cast<size_t>(INT32_MAX)) {
        c->Reject();
        return;
    }
    cairo_matrix_t ctm;
    cairo_get_matrix(c->cr, &ctm);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_scaled_font_t* scaled = cairo_scaled_font_create(font->face, &fontMatrix, &ctm, options);
    cairo_font_options_destroy(options);
    if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(scaled);
        c->Reject();
        return;
    }
    std::vector<cairo_glyph_t> run;
    try {
        run.reserve(count);
    } catch (const std::bad_alloc&) {
        cairo_scaled_font_destroy(scaled);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        // Glyphs outside the face and non-finite positions are left out: cairo would fail the context.
        if (glyphs[i] >= font->glyphCount || !Finite(positions[i].x) || !Finite(positions[i].y)) {
            c->Reject();
            continue;
        }
        run.push_back(cairo_glyph_t{glyphs[i], positions[i].x, positions[i].y});
    }
    cairo_t* cr = c->cr;
    cairo_set_scaled_font(cr, scaled);
    const int n = static_cast<int>(run.size());
    const CGTextDrawingMode mode = s.textMode;
    const bool fill =
        mode == kCGTextFill || mode == kCGTextFillStroke || mode == kCGTextFillClip || mode == kCGTextFillStrokeClip;
    const bool stroke = mode == kCGTextStroke || mode == kCGTextFillStroke || mode == kCGTextStrokeClip ||
        mode == kCGTextFillStrokeClip;
    const bool clip = mode >= kCGTextFillClip;
    cairo_new_path(cr);
    c->pathStroked = false;
    if (n > 0 && fill) {
        double alpha = 1;
        if (SetFillSource(c, &alpha))
            Paint(c, alpha, [&] { cairo_show_glyphs(cr, run.data(), n); });
    }
    if (n > 0 && stroke) {
        cairo_glyph_path(cr, run.data(), n);
        StrokeCurrentPath(c);
    }
    if (clip) {
        cairo_new_path(cr);
        if (n > 0)
            cairo_glyph_path(cr, run.data(), n);
        if (mode == kCGTextStrokeClip) {
            CGContextReplacePathWithStrokedPath(c);
            ClipCurrentPath(c, CAIRO_FILL_RULE_WINDING);
        } else {
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_clip(cr);
        }
        cairo_new_path(cr);
        c->pathStroked = false;
    }
    cairo_scaled_font_destroy(scaled);
}

// ---- Images ----

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
    CGColorSpaceRef space, uint32_t bitmapInfo, const uint8_t* data, size_t dataLength, const CGFloat*,
    bool shouldInterpolate, int32_t)
{
    if (!space || space->pattern || bitsPerComponent != 8 || bitsPerPixel != 32 ||
        bitmapInfo != kCGImageAlphaPremultipliedLast || width == 0 || height == 0 || !data)
        return nullptr;
    if (width > SIZE_MAX / 4 || bytesPerRow < width * 4 || height > SIZE_MAX / bytesPerRow ||
        dataLength < bytesPerRow * (height - 1) + width * 4)
        return nullptr;
    // R, G, B, A into cairo's native 32-bit A R G B (B, G, R, A in memory on little-endian machines).
    auto write = [](void* info, size_t y, uint32_t* d, size_t width) {
        const auto* source = static_cast<const std::pair<const uint8_t*, size_t>*>(info);
        const uint8_t* s = source->first + y * source->second;
        for (size_t x = 0; x < width; ++x, s += 4)
            d[x] = uint32_t{s[3]} << 24 | uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
    };
    std::pair<const uint8_t*, size_t> source{data, bytesPerRow};
    return CGImageCreateWithRowWriter(width, height, shouldInterpolate, write, &source);
}

namespace {

const cairo_user_data_key_t kViewedSurfaceKey{};

void DestroySurface(void* surface)
{
    cairo_surface_destroy(static_cast<cairo_surface_t*>(surface));
}

// An opaque ARGB32 surface as an RGB24 surface over the same pixels (the same layout, the alpha byte unread),
// which holds the ARGB32 one: it draws the same, and cairo's PDF writer takes its samples as they are instead
// of scanning every alpha and dividing every colour sample by it. The surface itself when that fails.
cairo_surface_t* OpaqueView(cairo_surface_t* surface)
{
    cairo_surface_t* view = cairo_image_surface_create_for_data(cairo_image_surface_get_data(surface),
        CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface),
        cairo_image_surface_get_stride(surface));
    if (cairo_surface_status(view) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(view, &kViewedSurfaceKey, surface, DestroySurface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(view);
        return surface;
    }
    return view;
}

} // namespace

CGImageRef CGImageCreateWithRowWriter(
    size_t width, size_t height, bool shouldInterpolate, CGImageRowWriter write, void* info)
{
    if (width == 0 || height == 0 || !write)
        return nullptr;
    auto* image = new (std::nothrow) CGImage;
    if (!image)
        return nullptr;
    image->interpolate = shouldInterpolate;
    if (width > static_cast<size_t>(kCGMaxImageSide) || height > static_cast<size_t>(kCGMaxImageSide))
        return image; // empty: drawing it draws nothing
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image->width, image->height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        delete image;
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
    uint32_t opaque = 0xFF000000u;
    for (size_t y = 0; y < height; ++y) {
        auto* d = reinterpret_cast<uint32_t*>(pixels + y * stride);
        write(info, y, d, width);
        // A colour above its alpha is not premultiplied: it is held at the alpha (branch-free per byte).
        for (size_t x = 0; x < width; ++x) {
            const uint32_t p = d[x];
            const uint32_t a = p >> 24;
            opaque &= p;
            d[x] = (p & 0xFF000000u) | std::min((p >> 16) & 0xFFu, a) << 16 | std::min((p >> 8) & 0xFFu, a) << 8 |
                std::min(p & 0xFFu, a);
        }
    }
    cairo_surface_mark_dirty(surface);
    image->surface = (opaque >> 24) == 0xFFu ? OpaqueView(surface) : surface;
    return image;
}

namespace {

struct PixelOwner {
    CGImageReleasePixels release;
    void* info;
};

const cairo_user_data_key_t kPixelOwnerKey{};

void ReleasePixelOwner(void* data)
{
    auto* owner = static_cast<PixelOwner*>(data);
    owner->release(owner->info);
    delete owner;
}

} // namespace

CGImageRef CGImageCreateWithPixelsNoCopy(size_t width, size_t height, size_t bytesPerRow, const uint32_t* pixels,
    bool shouldInterpolate, CGImageReleasePixels release, void* info)
{
    if (width == 0 || height == 0 || !pixels || !release || width > static_cast<size_t>(kCGMaxImageSide) ||
        height > static_cast<size_t>(kCGMaxImageSide) || bytesPerRow / 4 < width || bytesPerRow % 4 != 0 ||
        bytesPerRow > static_cast<size_t>(INT32_MAX) || reinterpret_cast<uintptr_t>(pixels) % alignof(uint32_t) != 0)
        return nullptr;
    // Premultiplied pixels have no colour above their alpha: anything else would reach the PDF wrapped round.
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
    uint32_t above = 0;
    uint32_t opaque = 0xFF000000u;
    for (size_t y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(bytes + y * bytesPerRow);
        for (size_t x = 0; x < width; ++x) {
            const uint32_t p = row[x];
            const uint32_t a = p >> 24;
            opaque &= p;
            above |= static_cast<uint32_t>(((p >> 16) & 0xFFu) > a) | static_cast<uint32_t>(((p >> 8) & 0xFFu) > a) |
                static_cast<uint32_t>((p & 0xFFu) > a);
        }
    }
    if (above)
        return nullptr;
    auto* owner = new (std::nothrow) PixelOwner{release, info};
    auto* image = new (std::nothrow) CGImage;
    if (!owner || !image) {
        delete owner;
        delete image;
        return nullptr;
    }
    // cairo only reads the pixels (the image is a source, never a target).
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels)),
            (opaque >> 24) == 0xFFu ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, static_cast<int>(width),
            static_cast<int>(height), static_cast<int>(bytesPerRow));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &kPixelOwnerKey, owner, ReleasePixelOwner) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        delete owner;
        delete image;
        return nullptr;
    }
    image->interpolate = shouldInterpolate;
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->surface = surface;
    return image;
}

size_t CGImageGetWidth(CGImageRef image)
{
    return image ? static_cast<size_t>(image->width) : 0;
}

size_t CGImageGetHeight(CGImageRef image)
{
    return image ? static_cast<size_t>(image->height) : 0;
}

void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image)
{
    if (!Usable(c))
        return;
    if (!image || !Finite(rect.origin.x) || !Finite(rect.origin.y) || !Finite(rect.size.width) ||
        !Finite(rect.size.height))
        return c->Reject();
    if (!image->surface) {
        ++c->counters->oversizeImages;
        return;
    }
    // Image pixels to user space: row 0 at the top of the rectangle.
    cairo_matrix_t toUser;
    cairo_matrix_init(&toUser, rect.size.width / image->width, 0, 0, -rect.size.height / image->height, rect.origin.x,
        rect.origin.y + rect.size.height);
    if (!UsableCairoMatrix(toUser) || cairo_matrix_invert(&toUser) != CAIRO_STATUS_SUCCESS)
        return c->Reject();
    if (c->keeper)
        c->keeper->Keep(image->surface);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image->surface);
    cairo_pattern_set_matrix(pattern, &toUser);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    if (!image->interpolate)
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
    cairo_new_path(c->cr);
    Paint(c, 1, [&] {
        cairo_set_source(c->cr, pattern);
        cairo_paint(c->cr);
    });
    cairo_pattern_destroy(pattern);
}

// ---- Layers ----

CGLayerRef CGLayerCreateWithContext(CGContextRef c, CGSize size, const void*)
{
    if (!Usable(c))
        return nullptr;
    if (!Finite(size.width) || !Finite(size.height) || size.width <= 0 || size.height <= 0) {
        c->Reject();
        return nullptr;
    }
    cairo_rectangle_t extents{0, 0, size.width, size.height};
    cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    CGContext* context = MakeContext(Kind::Recording, surface, size.height);
    if (!context)
        return nullptr;
    context->counters = c->counters;
    context->keeper = c->keeper;
    auto* layer = new (std::nothrow) CGLayer;
    if (!layer) {
        CGContextRelease(context);
        return nullptr;
    }
    layer->context = context;
    layer->size = size;
    return layer;
}

CGContextRef CGLayerGetContext(CGLayerRef layer)
{
    return layer ? layer->context : nullptr;
}

CGSize CGLayerGetSize(CGLayerRef layer)
{
    return layer ? layer->size : CGSize{0, 0};
}

namespace {

// A pattern drawing `layer`'s surface with its bottom-left corner at `point` of the current user space.
cairo_pattern_t* LayerPattern(CGLayer* layer, CGPoint point)
{
    cairo_surface_flush(layer->context->surface);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(layer->context->surface);
    cairo_matrix_t toLayer;
    cairo_matrix_init(&toLayer, 1, 0, 0, -1, -point.x, point.y + layer->size.height);
    cairo_pattern_set_matrix(pattern, &toLayer);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    return pattern;
}

bool UsableLayerFor(CGContext* c, CGLayer* layer)
{
    return layer && layer->context && layer->context != c && layer->context->cr;
}

} // namespace

void CGContextDrawLayerAtPoint(CGContextRef c, CGPoint point, CGLayerRef layer)
{
    if (!Usable(c))
        return;
    if (!UsableLayerFor(c, layer) || !Finite(point.x) || !Finite(point.y))
        return c->Reject();
    cairo_pattern_t* pattern = LayerPattern(layer, point);
    cairo_new_path(c->cr);
    Paint(c, 1, [&] {
        cairo_set_source(c->cr, pattern);
        cairo_paint(c->cr);
    });
    cairo_pattern_destroy(pattern);
}

void CGContextDrawLayerThroughAlphaMask(CGContextRef c, CGPoint point, CGLayerRef content, CGLayerRef mask)
{
    if (!Usable(c))
        return;
    if (!UsableLayerFor(c, content) || !UsableLayerFor(c, mask) || !Finite(point.x) || !Finite(point.y))
        return c->Reject();
    cairo_pattern_t* source = LayerPattern(content, point);
    cairo_pattern_t* alpha = LayerPattern(mask, point);
    cairo_new_path(c->cr);
    Paint(c, 1, [&] {
        cairo_set_source(c->cr, source);
        cairo_mask(c->cr, alpha);
    });
    cairo_pattern_destroy(source);
    cairo_pattern_destroy(alpha);
}

void CGContextBeginTransparencyLayer(CGContextRef c, const void*)
{
    if (!Usable(c))
        return;
    try {
        c->stack.push_back(c->State());
    } catch (const std::bad_alloc&) {
        c->Reject();
        return;
    }
    GState& s = c->State();
    s.transparencyLayer = true;
    // What the layer holds is painted through the clips when it ends, not twice.
    s.maskClips.clear();
    cairo_push_group(c->cr);
}

void CGContextEndTransparencyLayer(CGContextRef c)
{
    if (!Usable(c))
        return;
    if (c->stack.size() <= 1 || !c->State().transparencyLayer) {
        ++c->counters->ignoredRestores;
        return;
    }
    cairo_pattern_t* group = cairo_pop_group(c->cr);
    c->stack.pop_back();
    cairo_new_path(c->cr);
    Paint(c, 1, [&] {
        cairo_set_source(c->cr, group);
        cairo_paint(c->cr);
    });
    cairo_pattern_destroy(group);
}

// ---- Patterns ----

CGPatternRef CGPatternCreate(void* info, CGRect bounds, CGAffineTransform matrix, CGFloat xStep, CGFloat yStep,
    CGPatternTiling tiling, bool isColored, const CGPatternCallbacks* callbacks)
{
    const bool ok = isColored && Finite(xStep) && Finite(yStep) && xStep > 0 && yStep > 0 && UsableTransform(matrix) &&
        Finite(bounds.origin.x) && Finite(bounds.origin.y) && Finite(bounds.size.width) && Finite(bounds.size.height);
    auto* pattern = ok ? new (std::nothrow) CGPattern : nullptr;
    if (!pattern) {
        if (callbacks && callbacks->releaseInfo)
            callbacks->releaseInfo(info);
        return nullptr;
    }
    pattern->info = info;
    if (callbacks)
        pattern->callbacks = *callbacks;
    pattern->bounds = bounds;
    pattern->matrix = matrix;
    pattern->xStep = xStep;
    pattern->yStep = yStep;
    pattern->repeat = tiling != kCGPatternTilingNone;
    return pattern;
}

CGPatternRef CGPatternCreateWithImage(CGImageRef image, CGAffineTransform matrix, CGPatternTiling tiling)
{
    if (!image || !image->surface || !UsableTransform(matrix))
        return nullptr;
    auto* pattern = new (std::nothrow) CGPattern;
    if (!pattern)
        return nullptr;
    pattern->bounds = CGRect{{0, 0}, {static_cast<double>(image->width), static_cast<double>(image->height)}};
    pattern->matrix = matrix;
    pattern->xStep = image->width;
    pattern->yStep = image->height;
    pattern->repeat = tiling != kCGPatternTilingNone;
    pattern->interpolate = image->interpolate;
    try {
        pattern->cell = ShareSurface(cairo_surface_reference(image->surface));
    } catch (const std::bad_alloc&) {
        CGPatternRelease(pattern);
        return nullptr;
    }
    return pattern;
}

void CGContextSetFillPattern(CGContextRef c, CGPatternRef pattern, const CGFloat* components)
{
    if (!Usable(c))
        return;
    if (!pattern || !components || !Finite(components[0]))
        return c->Reject();
    GState& s = c->State();
    s.fillIsPattern = true;
    s.fillPattern = Ref<CGPattern>(pattern);
    s.patternAlpha = Clamp01(components[0]);
}

} // namespace cg
