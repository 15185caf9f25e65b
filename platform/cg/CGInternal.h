#pragma once

// The layer's own objects and the plumbing its units share (context state, paths and clips, images, layers
// and patterns, text and fonts). Nothing outside platform/cg/ includes this header.

#include "CairoHandles.h"
#include "cg/CGContext.h"

#include <cairo.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cg {

inline bool Finite(double v)
{
    return std::isfinite(v);
}

inline bool FiniteTransform(const CGAffineTransform& t)
{
    return Finite(t.a) && Finite(t.b) && Finite(t.c) && Finite(t.d) && Finite(t.tx) && Finite(t.ty);
}

inline bool UsableTransform(const CGAffineTransform& t)
{
    if (!FiniteTransform(t))
        return false;
    const double det = t.a * t.d - t.b * t.c;
    return Finite(det) && std::fabs(det) > 1e-12;
}

inline cairo_matrix_t ToCairo(const CGAffineTransform& t)
{
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

inline bool UsableCairoMatrix(const cairo_matrix_t& m)
{
    return UsableTransform(CGAffineTransform{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0});
}

inline double Clamp01(double v)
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

// Shares the reference `surface` carries.
inline SurfacePtr ShareSurface(cairo_surface_t* surface)
{
    return SurfacePtr(surface, CairoDestroy{});
}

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

struct CGFont : Counted {
    CairoFontFaceHandle face; // owns the FreeType face and its bytes through its user data
    long glyphCount = 0;
};

struct CGImage : Counted {
    CairoSurfaceHandle surface; // null for an image over the side limit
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
inline Ref<CGFont>::~Ref()
{
    CGFontRelease(m_Object);
}
template <>
inline Ref<CGPattern>::~Ref()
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

// The image surfaces a PDF context and its layers have drawn on the open page, each held until the page is
// shown. cairo's PDF writer keeps a snapshot of every source it is given until it has written it, and a source
// destroyed before then is first copied whole into that snapshot: an image the layer lets go of before the page
// is shown would be copied pixel for pixel, only to be written and freed. Once the page is shown its images are
// in the file, and holding them on would keep every image of the document in memory to its end. Shared by the
// PDF context, its layers and pattern cells (a layer may be released after the context).
struct SurfaceKeeper {
    std::unordered_map<cairo_surface_t*, CairoSurfaceHandle> surfaces;
    bool open = true;
    void Keep(cairo_surface_t* surface)
    {
        if (!open || !surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
            return;
        try {
            auto [kept, added] = surfaces.try_emplace(surface);
            if (added)
                kept->second.reset(cairo_surface_reference(surface));
        } catch (const std::bad_alloc&) {
            // Not held: cairo copies it should it go first.
        }
    }
    // The page is shown: its images are written.
    void ReleasePage() { surfaces.clear(); }
    void ReleaseAll()
    {
        open = false;
        surfaces.clear();
    }
};

struct CGContext : Counted {
    Kind kind = Kind::Recording;
    CairoSurfaceHandle surface;
    CairoContextHandle cr;
    double baseHeight = 0; // the base [1 0 0 -1 0 baseHeight]
    std::vector<GState> stack{GState{}};
    std::shared_ptr<CGContextCounters> counters = std::make_shared<CGContextCounters>();
    std::shared_ptr<SurfaceKeeper> keeper; // PDF contexts and their layers and cells
    CGAffineTransform textMatrix = CGAffineTransformIdentity;
    double glyphEmLimit = kCGMaxGlyphEm; // layers and pattern cells take their parent's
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
    CairoSurfaceHandle seed; // the seed's transparent pixel (PdfSeedPage)
    // The last glyph run's scaled font and what it was made for: the next run under the same face, font matrix
    // and matrix takes it again instead of asking cairo's font cache. Let go when a page ends.
    CairoScaledFontHandle runFont;
    cairo_font_face_t* runFace = nullptr;
    cairo_matrix_t runFontMatrix{1, 0, 0, 1, 0, 0};
    cairo_matrix_t runMatrix{1, 0, 0, 1, 0, 0};
    // A run's cairo glyphs, kept for the next run; freed when a page ends.
    std::vector<cairo_glyph_t> runGlyphs;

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
            cairo_set_matrix(cr.get(), &m);
    }
    // Closes every open state and transparency layer (painting the layers when `paint`).
    void Unwind(bool paint);
};

struct CGLayer : Counted {
    CGContext* context = nullptr; // owned
    CGSize size{};
    ~CGLayer() { CGContextRelease(context); }
};

// A drawable context: made, with its cairo context, and not yet closed.
inline bool Usable(CGContext* c)
{
    return c && c->cr && !c->closed;
}

// A context over `surface` (whose reference it takes), with the base of `height`. Null when cairo fails.
CGContext* MakeContext(Kind kind, CairoSurfaceHandle surface, double height);

// Once a page of a PDF context has drawn many paths, paints the one operation that keeps cairo's analysis of
// the page cheap (see the definition).
void PdfSeedPage(CGContext* c);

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
    cairo_t* cr = c->cr.get();
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_push_group(cr);
    cairo_set_matrix(cr, &matrix);
    draw();
    CairoPatternHandle content(cairo_pop_group(cr));
    if (masks.empty()) {
        cairo_set_source(cr, content.get());
        cairo_paint_with_alpha(cr, Clamp01(alpha));
    }
    for (size_t i = 0; i < masks.size(); ++i) {
        const bool last = i + 1 == masks.size();
        if (!last)
            cairo_push_group(cr);
        cairo_set_source(cr, content.get());
        if (last && alpha < 1) {
            cairo_push_group(cr);
            cairo_set_source(cr, content.get());
            cairo_mask_surface(cr, masks[i].get(), 0, 0);
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, Clamp01(alpha));
        } else {
            cairo_mask_surface(cr, masks[i].get(), 0, 0);
        }
        content.reset();
        if (!last)
            content.reset(cairo_pop_group(cr));
    }
    content.reset();
    cairo_restore(cr);
}

// Sets the fill source of the state on cairo: its colour, or its pattern placed for the current matrix.
// False when nothing can be painted (a pattern whose cell or matrix cannot be made).
bool SetFillSource(CGContext* c, double* alpha);
void SetStrokeSource(CGContext* c);

// Records the pattern's cell once: a recording of (0, 0, xStep, yStep) whose context is y-up over the cell.
bool RecordCell(CGContext* parent, CGPattern* pattern);

// Paths and clips: the current path filled, stroked or made the clip (the stroked-path marks included).
void FillCurrentPath(CGContext* c, cairo_fill_rule_t rule);
void StrokeCurrentPath(CGContext* c);
void ClipCurrentPath(CGContext* c, cairo_fill_rule_t rule);

} // namespace cg
