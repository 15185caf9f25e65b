// The layer's paths and clips: path construction, the line style, filling and stroking the current path,
// clips to it, and clips to its stroke's area.
#include "cg/CGContext.h"

#include "cg/CGInternal.h"

#include <cairo.h>

#include <algorithm>
#include <new>

namespace cg {

namespace {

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
    // Copies the current path in user space; if the copy fails, there is no area to record and the
    // caller gets null.
    CairoPathHandle path(cairo_copy_path(c->cr.get()));
    if (!path || path->status != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // The stroke's extents in the untransformed space bound the recording (cairo's PDF writer keeps unbounded
    // recordings used as masks alive).
    cairo_matrix_t current;
    cairo_get_matrix(c->cr.get(), &current);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    {
        // An unbounded scratch recording exists only to measure the stroke. The path is laid down
        // under the current matrix and stroked under the saved one, so the extents come out in the
        // saved matrix's user space.
        CairoSurfaceHandle scratch(cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr));
        CairoContextHandle measure(cairo_create(scratch.get()));
        cairo_set_matrix(measure.get(), &current);
        cairo_append_path(measure.get(), path.get());
        cairo_set_matrix(measure.get(), &matrix);
        ApplyLineStyle(measure.get(), style);
        cairo_stroke_extents(measure.get(), &x1, &y1, &x2, &y2);
        // Stroke extents are an axis-aligned box in user space, so all four corners are mapped to
        // device space and the box is rebuilt from their minimum and maximum. With one unit of
        // padding, extents (0,0)-(10,5) under the identity become (-1,-1)-(11,6).
        double xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
        for (int i = 0; i < 4; ++i)
            cairo_user_to_device(measure.get(), &xs[i], &ys[i]);
        x1 = *std::min_element(xs, xs + 4) - 1, x2 = *std::max_element(xs, xs + 4) + 1;
        y1 = *std::min_element(ys, ys + 4) - 1, y2 = *std::max_element(ys, ys + 4) + 1;
    }
    // A stroke that is empty or not finite gets no recording, and the caller then treats it as
    // clipping everything.
    if (!Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2) || x2 <= x1 || y2 <= y1)
        return nullptr;
    cairo_rectangle_t extents{x1, y1, x2 - x1, y2 - y1};
    cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, &extents);
    // The shared pointer takes cairo's reference at once, so the early returns below still destroy
    // the surface.
    SurfacePtr shared = ShareSurface(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // The recording is only handed out when the stroke itself succeeded, because cairo's context
    // errors are sticky and would leave a partial mask.
    bool ok = false;
    {
        CairoContextHandle rec(cairo_create(surface));
        // The path was copied in user space: put it back under the same matrix, then stroke under the style's.
        cairo_set_matrix(rec.get(), &current);
        cairo_append_path(rec.get(), path.get());
        cairo_set_matrix(rec.get(), &matrix);
        ApplyLineStyle(rec.get(), style);
        cairo_set_source_rgba(rec.get(), 0, 0, 0, 1);
        cairo_stroke(rec.get());
        ok = cairo_status(rec.get()) == CAIRO_STATUS_SUCCESS;
    }
    if (!ok)
        return nullptr;
    return shared;
}

} // namespace

void FillCurrentPath(CGContext* c, cairo_fill_rule_t rule)
{
    // PdfSeedPage is called before any painting, so each fill counts toward the open page's seed.
    PdfSeedPage(c);
    double alpha = 1;
    // With no paintable fill source, the path is still consumed, as a successful fill would
    // consume it.
    if (!SetFillSource(c, &alpha)) {
        cairo_new_path(c->cr.get());
        return;
    }
    // Filling a path replaced by its stroke paints that stroke, using the style and matrix
    // captured at replacement, so the fill rule is not used. The copies keep the lambda
    // independent of later changes to the context.
    if (c->pathStroked) {
        const LineStyle style = c->strokedStyle;
        const cairo_matrix_t matrix = c->strokedMatrix;
        Paint(c, alpha, [&] { StrokeUnder(c->cr.get(), style, matrix); });
    } else {
        cairo_set_fill_rule(c->cr.get(), rule);
        Paint(c, alpha, [&] { cairo_fill_preserve(c->cr.get()); });
    }
    // Every fill ends with an empty path and clears the stroked mark.
    cairo_new_path(c->cr.get());
    c->pathStroked = false;
}

void StrokeCurrentPath(CGContext* c)
{
    PdfSeedPage(c);
    SetStrokeSource(c);
    // By default the state's current style and matrix are used. A path replaced by its stroke is
    // stroked again with the style captured at replacement instead.
    LineStyle style = c->State().line;
    cairo_matrix_t matrix;
    cairo_get_matrix(c->cr.get(), &matrix);
    if (c->pathStroked) {
        style = c->strokedStyle;
        matrix = c->strokedMatrix;
    }
    // Alpha 1 is passed, so Paint adds a group only when the state has stroke-area clips.
    Paint(c, 1, [&] { StrokeUnder(c->cr.get(), style, matrix); });
    cairo_new_path(c->cr.get());
    c->pathStroked = false;
}

void ClipCurrentPath(CGContext* c, cairo_fill_rule_t rule)
{
    cairo_t* cr = c->cr.get();
    // A stroked path cannot become a cairo clip directly. Its stroke area is recorded instead and
    // stacked on the state's mask clips, which then apply to every later drawing in that state.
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
        // Clipping to an empty rectangle empties the clip. cairo_clip consumes the path, so the
        // path is copied first and appended again afterwards.
        if (!clipped) {
            // A stroke without area (or without memory for it) clips everything away; the path stays.
            CairoPathHandle path(cairo_copy_path(cr));
            cairo_new_path(cr);
            cairo_rectangle(cr, 0, 0, 0, 0);
            cairo_clip(cr);
            if (path && path->status == CAIRO_STATUS_SUCCESS)
                cairo_append_path(cr, path.get());
        }
        // The stroked mark is also left set, so a later fill or stroke still uses the captured
        // stroke.
        return; // the path stays, as after a clip
    }
    cairo_set_fill_rule(cr, rule);
    // The preserving clip keeps the path, matching the stroked branch.
    cairo_clip_preserve(cr);
}

// ---- Paths ----

void CGContextBeginPath(CGContextRef c)
{
    if (!Usable(c))
        return;
    // A new path also drops any stroked mark left from the previous one.
    cairo_new_path(c->cr.get());
    c->pathStroked = false;
}

void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y)
{
    if (!Usable(c))
        return;
    // Non-finite coordinates are counted as rejected values and leave the path unchanged, which
    // keeps them out of cairo, where they could set its sticky error.
    if (!Finite(x) || !Finite(y))
        return c->Reject();
    cairo_move_to(c->cr.get(), x, y);
}

void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y)
{
    if (!Usable(c))
        return;
    if (!Finite(x) || !Finite(y))
        return c->Reject();
    cairo_line_to(c->cr.get(), x, y);
}

void CGContextAddCurveToPoint(
    CGContextRef c, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y)
{
    if (!Usable(c))
        return;
    if (!Finite(cp1x) || !Finite(cp1y) || !Finite(cp2x) || !Finite(cp2y) || !Finite(x) || !Finite(y))
        return c->Reject();
    cairo_curve_to(c->cr.get(), cp1x, cp1y, cp2x, cp2y, x, y);
}

void CGContextAddRect(CGContextRef c, CGRect r)
{
    if (!Usable(c))
        return;
    // The width and height are not checked for sign, so cairo receives any finite rectangle.
    if (!Finite(r.origin.x) || !Finite(r.origin.y) || !Finite(r.size.width) || !Finite(r.size.height))
        return c->Reject();
    cairo_rectangle(c->cr.get(), r.origin.x, r.origin.y, r.size.width, r.size.height);
}

void CGContextClosePath(CGContextRef c)
{
    if (Usable(c))
        cairo_close_path(c->cr.get());
}

void CGContextDrawPath(CGContextRef c, CGPathDrawingMode mode)
{
    if (!Usable(c))
        return;
    switch (mode) {
    case kCGPathFill: FillCurrentPath(c, CAIRO_FILL_RULE_WINDING); break;
    case kCGPathEOFill: FillCurrentPath(c, CAIRO_FILL_RULE_EVEN_ODD); break;
    case kCGPathStroke: StrokeCurrentPath(c); break;
    // An unsupported drawing mode draws nothing, keeps the path and is counted as rejected.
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
    // The path is not converted here. Only the line style and the cairo matrix in force are
    // captured, so changing the line width afterwards does not alter this stroke.
    c->pathStroked = true;
    c->strokedStyle = c->State().line;
    cairo_get_matrix(c->cr.get(), &c->strokedMatrix);
}

// ---- Line style ----

void CGContextSetLineWidth(CGContextRef c, CGFloat width)
{
    if (!Usable(c))
        return;
    // A negative width is rejected, but zero is accepted.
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
    // Any value other than round or square falls back to butt; joins below fall back to miter in
    // the same way.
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
    // Only finiteness is checked here; the range of the value is left to cairo.
    if (!Finite(limit))
        return c->Reject();
    c->State().line.miterLimit = limit;
}

void CGContextSetLineDash(CGContextRef c, CGFloat phase, const CGFloat* lengths, size_t count)
{
    if (!Usable(c))
        return;
    LineStyle& line = c->State().line;
    // The dash pattern is reset first, so a null or empty array, or any refused pattern, leaves
    // the line solid.
    line.dashes.clear();
    line.dashPhase = 0;
    if (count == 0 || !lengths)
        return;
    // cairo refuses (with its sticky error) negative or non-finite lengths and an all-zero pattern.
    bool ok = Finite(phase) && count <= 1u << 16;
    bool positive = false;
    // For example, {3, -1} fails on the negative length, while {0, 0} passes the check but never
    // sets positive.
    for (size_t i = 0; ok && i < count; ++i) {
        if (!Finite(lengths[i]) || lengths[i] < 0)
            ok = false;
        else if (lengths[i] > 0)
            positive = true;
    }
    // Patterns that are refused make the line solid and are counted, rather than being passed on
    // to cairo.
    if (!ok || !positive) {
        ++c->counters->solidDashes;
        return;
    }
    // If copying the lengths runs out of memory, the line also falls back to solid and the
    // fallback is counted.
    try {
        line.dashes.assign(lengths, lengths + count);
        line.dashPhase = phase;
    } catch (const std::bad_alloc&) {
        line.dashes.clear();
        ++c->counters->solidDashes;
    }
}

} // namespace cg
