// The layer's context state: the objects' lifetimes, PDF and bitmap contexts, the graphics state stack,
// colours, gradients, transparency layers, and the painting every drawing call goes through.
#include "cg/CGContext.h"

#include "cg/CGInternal.h"

#include "PlatformIO.h"
#include "PlatformPdfSurface.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <unistd.h>
#include <utility>

namespace cg {

namespace {

// Output bound for a descriptor is gathered up to 64 KiB before each write.
constexpr size_t kPdfWriteChunk = 64 * 1024;

// Writes what `c` has gathered; false (and the context's write error set) when the descriptor refuses it.
bool FlushPending(CGContext* c)
{
    // Once a write has failed, nothing more is written; the buffer is cleared either way, so it
    // never grows past one chunk's worth of pieces.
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
    // The buffer is flushed first when the new piece would overflow it: with 60 KiB pending, an 8
    // KiB piece writes out the 60 KiB and then goes into the emptied buffer.
    if (c->pending.size() + length > kPdfWriteChunk && !FlushPending(c))
        return CAIRO_STATUS_WRITE_ERROR;
    // A piece of 64 KiB or more finds the buffer empty at this point, so writing it directly keeps
    // the bytes in order.
    if (length >= kPdfWriteChunk) {
        if (PlatformWriteAll(c->fd, data, length) != PlatformIOResult::kDone) {
            c->writeError = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }
    // The full chunk is reserved once, so later inserts do not reallocate; if even that fails,
    // pieces are written as they come.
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

// In-memory PDFs append to the caller's vector; running out of memory sets the write error, so
// Close reports failure.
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

// The number of fill or stroke calls on a PDF page after which PdfSeedPage paints its seed.
constexpr int32_t kSeedAfterDrawings = 1000;

} // namespace

CGContext* MakeContext(Kind kind, CairoSurfaceHandle surface, double height)
{
    // If cairo refuses to create a context, the half-built context, which already holds the
    // surface, goes to CGContextRelease.
    auto* c = new (std::nothrow) CGContext;
    if (!c)
        return nullptr;
    c->kind = kind;
    c->surface = std::move(surface);
    c->cr.reset(cairo_create(c->surface.get()));
    c->baseHeight = height;
    if (cairo_status(c->cr.get()) != CAIRO_STATUS_SUCCESS) {
        CGContextRelease(c);
        return nullptr;
    }
    c->ApplyCTM();
    return c;
}

// cairo's PDF surface replays a page when it is shown in an analysis pass that adds the extents of every
// operation it writes as vector to a region, at a cost that grows with the rectangles the region holds: a page
// of tens of thousands of small separate fills costs time quadratic in their number. One operation over the
// whole page makes the region one rectangle, which every later addition falls inside at constant cost. Once a
// page of a PDF context has filled or stroked kSeedAfterDrawings paths, this paints one: a fully transparent 1 x 1
// image stretched over the page, outside any clip, and not inside a transparency layer (a later call tries
// again there). It draws nothing in any viewer; pages of fewer drawings never get it.
void PdfSeedPage(CGContext* c)
{
    // pageDrawings counts only while this is an open PDF page that has not been seeded; the seed
    // goes in on the 1000th such call.
    if (c->kind != Kind::Pdf || c->pageSeeded || !c->pageOpen || ++c->pageDrawings < kSeedAfterDrawings)
        return;
    // Inside a transparency layer the paint would land in the group rather than on the page, so
    // the seed waits. The count stays past the threshold, so the next call outside any layer seeds
    // at once.
    if (std::ranges::any_of(c->stack, [](const GState& s) { return s.transparencyLayer; }))
        return;
    if (!(c->pageSize.width > 0) || !(c->pageSize.height > 0))
        return;
    // Marked before the image is made: if the 1 x 1 surface cannot be created, this page is not
    // tried again.
    c->pageSeeded = true;
    // The seed image is made once per context and reused on every later page.
    if (!c->seed) {
        CairoSurfaceHandle seed(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
        if (cairo_surface_status(seed.get()) != CAIRO_STATUS_SUCCESS)
            return;
        // The pixel is written (as transparent) so that cairo does not take the paint for one of a clear
        // surface and drop it before the PDF surface sees it.
        cairo_surface_flush(seed.get());
        std::memset(cairo_image_surface_get_data(seed.get()), 0, 4);
        cairo_surface_mark_dirty(seed.get());
        c->seed = std::move(seed);
    }
    cairo_t* cr = c->cr.get();
    CairoPatternHandle pattern(cairo_pattern_create_for_surface(c->seed.get()));
    cairo_matrix_t toImage;
    // Scaling by 1 / width and 1 / height maps the page onto the single pixel: on a 612 x 792
    // page, the point (306, 396) lands at (0.5, 0.5). NONE extend paints nothing beyond it.
    cairo_matrix_init_scale(&toImage, 1 / c->pageSize.width, 1 / c->pageSize.height);
    cairo_pattern_set_matrix(pattern.get(), &toImage);
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_NONE);
    cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
    cairo_save(cr);
    // Reset clip, identity matrix and the OVER operator, all undone by the restore, so the paint
    // covers the whole page whatever state the drawing left.
    cairo_reset_clip(cr);
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source(cr, pattern.get());
    cairo_paint(cr);
    cairo_restore(cr);
}

// A colour fill sets an RGBA source and answers alpha 1. A pattern fill answers the pattern's
// alpha for the caller's paint, or false when the cell cannot be recorded or a matrix is unusable.
bool SetFillSource(CGContext* c, double* alpha)
{
    GState& s = c->State();
    *alpha = 1;
    if (!s.fillIsPattern) {
        cairo_set_source_rgba(c->cr.get(), s.fill[0], s.fill[1], s.fill[2], s.fill[3]);
        return true;
    }
    CGPattern* pattern = s.fillPattern.get();
    if (!pattern || !RecordCell(c, pattern))
        return false;
    // Cell surface to device: the cell flip, the pattern matrix, the base of this context.
    cairo_matrix_t flip;
    // The cell is y-down with height yStep; this flip turns it into the pattern's y-up space
    // before the pattern matrix and the context's Base matrix carry it to device space.
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, pattern->yStep);
    cairo_matrix_t pm = ToCairo(pattern->matrix);
    cairo_matrix_t base = c->Base();
    cairo_matrix_t toUser, toDevice;
    cairo_matrix_multiply(&toUser, &flip, &pm);
    cairo_matrix_multiply(&toDevice, &toUser, &base);
    // Inverted, the product maps device space back into the cell.
    if (!UsableCairoMatrix(toDevice) || cairo_matrix_invert(&toDevice) != CAIRO_STATUS_SUCCESS)
        return false;
    cairo_matrix_t current, userToCell;
    cairo_get_matrix(c->cr.get(), &current);
    // cairo's pattern matrix maps user space to pattern space, so the current matrix (user to
    // device) followed by device to cell gives it.
    cairo_matrix_multiply(&userToCell, &current, &toDevice);
    if (!UsableCairoMatrix(userToCell))
        return false;
    // The keeper holds the cell surface while the PDF surface may still refer to it; it lets go at
    // the end of the page or on close.
    if (c->keeper)
        c->keeper->Keep(pattern->cell.get());
    CairoPatternHandle source(cairo_pattern_create_for_surface(pattern->cell.get()));
    cairo_pattern_set_extend(source.get(), pattern->repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
    if (!pattern->interpolate)
        cairo_pattern_set_filter(source.get(), CAIRO_FILTER_NEAREST);
    cairo_pattern_set_matrix(source.get(), &userToCell);
    cairo_set_source(c->cr.get(), source.get());
    *alpha = s.patternAlpha;
    return true;
}

void SetStrokeSource(CGContext* c)
{
    const GState& s = c->State();
    cairo_set_source_rgba(c->cr.get(), s.stroke[0], s.stroke[1], s.stroke[2], s.stroke[3]);
}

CGContext::~CGContext()
{
    // In this order: a PDF surface still open writes its last bytes to the descriptor as it goes.
    cr.reset();
    seed.reset();
    surface.reset();
    if (fd >= 0)
        ::close(fd);
}

void CGContext::Unwind(bool paint)
{
    cairo_t* context = cr.get();
    // Every entry above the base is unwound. Transparency layers are popped, painted into what
    // lies below when `paint` is set and dropped otherwise; saved states are restored. Only the
    // base entry remains.
    while (stack.size() > 1) {
        if (stack.back().transparencyLayer) {
            if (paint) {
                // The stack entry is popped before painting, so the group is painted under the
                // state of the entry beneath it.
                cairo_pop_group_to_source(context);
                stack.pop_back();
                Paint(this, 1, [&] { cairo_paint(context); });
                continue;
            }
            CairoPatternHandle dropped(cairo_pop_group(context));
        } else {
            cairo_restore(context);
        }
        stack.pop_back();
    }
    cairo_new_path(context);
    pathStroked = false;
}

// ---- Transforms ----

bool CGAffineTransformEqualToTransform(CGAffineTransform t1, CGAffineTransform t2)
{
    // Exact comparison, so a NaN component makes even identical transforms unequal.
    return t1.a == t2.a && t1.b == t2.b && t1.c == t2.c && t1.d == t2.d && t1.tx == t2.tx && t1.ty == t2.ty;
}

CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2)
{
    // t1 applies first, then t2: with t1 a translation by (5, 0) and t2 a scale by 2, the result
    // maps (0, 0) to (10, 0).
    return CGAffineTransform{t1.a * t2.a + t1.b * t2.c, t1.a * t2.b + t1.b * t2.d, t1.c * t2.a + t1.d * t2.c,
        t1.c * t2.b + t1.d * t2.d, t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

CGAffineTransform CGAffineTransformInvert(CGAffineTransform t)
{
    // A transform that UsableTransform refuses, or one whose inverse is not finite, comes back
    // unchanged.
    if (!UsableTransform(t))
        return t;
    const double det = t.a * t.d - t.b * t.c;
    CGAffineTransform r{t.d / det, -t.b / det, -t.c / det, t.a / det, 0, 0};
    // The inverse's translation is minus the original translation carried through the inverted
    // linear part.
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
    // Only when Drop answers true is the context freed; a PDF context still open is closed first,
    // so its last bytes are written.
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

// ---- PDF contexts ----

namespace {

bool UsableBox(const CGRect* box)
{
    // Both sides must be finite and positive; the origin is not checked.
    return box && Finite(box->size.width) && Finite(box->size.height) && box->size.width > 0 && box->size.height > 0;
}

CGContext* MakePdfContext(const CGRect* mediaBox, int fd, std::vector<uint8_t>* memory)
{
    // The context owns fd from the start: every failure path here closes it, and otherwise Close
    // or the destructor does.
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
    // Only PDF contexts get a keeper.
    c->keeper = std::make_shared<SurfaceKeeper>();
    c->fd = fd;
    c->memory = memory;
    c->defaultBox = *mediaBox;
    c->baseHeight = mediaBox->size.height;
    // Output goes to the caller's vector when one is given, else through the 64 KiB buffer to the
    // descriptor.
    c->surface.reset(PlatformCreatePdfStreamSurface(
        memory ? WriteToMemory : WriteToDescriptor, c, mediaBox->size.width, mediaBox->size.height));
    c->cr.reset(cairo_create(c->surface.get()));
    if (cairo_surface_status(c->surface.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_status(c->cr.get()) != CAIRO_STATUS_SUCCESS) {
        // Marked closed so that the release does not run the PDF close on a surface that has
        // failed.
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
    // A bad box is still reported through Reject, but the page falls back to the box the context
    // was created with.
    const CGRect box = UsableBox(mediaBox) ? *mediaBox : c->defaultBox;
    if (mediaBox && !UsableBox(mediaBox))
        c->Reject();
    // Open layers and saved states from before are thrown away without painting, and the page
    // starts with one fresh state, an identity matrix and no clip.
    c->Unwind(false);
    c->stack.assign(1, GState{});
    cairo_identity_matrix(c->cr.get());
    cairo_reset_clip(c->cr.get());
    cairo_pdf_surface_set_size(c->surface.get(), box.size.width, box.size.height);
    c->baseHeight = box.size.height;
    c->ApplyCTM();
    c->pageOpen = true;
    c->pageSize = box.size;
    // The seed bookkeeping restarts on each page.
    c->pageDrawings = 0;
    c->pageSeeded = false;
}

void CGPDFContextEndPage(CGContextRef c)
{
    if (!Usable(c) || c->kind != Kind::Pdf || !c->pageOpen)
        return;
    // Layers left open are painted into the page before it is shown.
    c->Unwind(true);
    c->runFont.reset();
    c->runFace = nullptr;
    // Swapping with an empty vector frees the glyph buffer's memory, not only its contents.
    std::vector<cairo_glyph_t>().swap(c->runGlyphs);
    cairo_show_page(c->cr.get());
    if (c->keeper)
        c->keeper->ReleasePage();
    c->pageOpen = false;
}

bool CGPDFContextClose(CGContextRef c)
{
    if (!c || c->kind != Kind::Pdf || c->closed || !c->cr)
        return false;
    c->Unwind(true);
    bool ok = cairo_status(c->cr.get()) == CAIRO_STATUS_SUCCESS;
    // Finishing the surface writes the rest of the PDF through the write callback, so the pending
    // buffer is flushed after it and the descriptor is closed last.
    cairo_surface_finish(c->surface.get());
    if (c->keeper)
        c->keeper->ReleaseAll();
    if (c->fd >= 0)
        FlushPending(c);
    // False if cairo had failed before or during finishing, if any write failed, or, below, if
    // close fails.
    ok = ok && cairo_surface_status(c->surface.get()) == CAIRO_STATUS_SUCCESS && !c->writeError;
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
    // Each side must be 1..8192.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return nullptr;
    return MakeContext(
        Kind::Image, CairoSurfaceHandle(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), height);
}

uint32_t CGBitmapContextGetPixel(CGContextRef c, int32_t x, int32_t yFromTop)
{
    if (!c || c->kind != Kind::Image)
        return 0;
    cairo_surface_t* surface = c->surface.get();
    cairo_surface_flush(surface);
    const int32_t w = cairo_image_surface_get_width(surface);
    const int32_t h = cairo_image_surface_get_height(surface);
    if (x < 0 || yFromTop < 0 || x >= w || yFromTop >= h)
        return 0;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    uint32_t pixel;
    // The pixel as cairo stores it: native-endian ARGB32 with premultiplied colour. A point
    // outside the surface, or a null or non-image context, also answers 0, the same as a fully
    // transparent pixel.
    std::memcpy(&pixel, data + static_cast<size_t>(yFromTop) * static_cast<size_t>(stride) + 4 * x, 4);
    return pixel;
}

// ---- Graphics state ----

void CGContextSaveGState(CGContextRef c)
{
    if (!Usable(c))
        return;
    try {
        // The new top is a copy of the current state; its layer flag is cleared so that a later
        // restore treats it as a plain save.
        c->stack.push_back(c->State());
    } catch (const std::bad_alloc&) {
        c->Reject();
        return;
    }
    c->State().transparencyLayer = false;
    cairo_save(c->cr.get());
}

void CGContextRestoreGState(CGContextRef c)
{
    if (!Usable(c))
        return;
    // Restores past the base state, or across an open transparency layer, are refused and counted
    // in ignoredRestores; a layer is left only through CGContextEndTransparencyLayer.
    if (c->stack.size() <= 1 || c->State().transparencyLayer) {
        ++c->counters->ignoredRestores;
        return;
    }
    cairo_restore(c->cr.get());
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
    // t applies before the current CTM.
    const CGAffineTransform ctm = CGAffineTransformConcat(t, c->State().ctm);
    cairo_matrix_t m;
    // Both t and the product are checked, and CairoMatrix must succeed; on any failure the state
    // is kept and the call rejected.
    if (!UsableTransform(ctm) || !c->CairoMatrix(ctm, &m)) {
        c->Reject();
        return;
    }
    c->State().ctm = ctm;
    cairo_set_matrix(c->cr.get(), &m);
}

int32_t CGContextGetSaveDepth(CGContextRef c)
{
    // The depth counts entries above the base, transparency layers included: 0 for a fresh context
    // or for null.
    return c ? static_cast<int32_t>(c->stack.size()) - 1 : 0;
}

CGContextCounters CGContextGetCounters(CGContextRef c)
{
    return c ? *c->counters : CGContextCounters{};
}

bool CGContextStatusIsSuccess(CGContextRef c)
{
    return c && c->cr && cairo_status(c->cr.get()) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_status(c->surface.get()) == CAIRO_STATUS_SUCCESS;
}

CGFloat CGContextGetLineWidth(CGContextRef c)
{
    return c ? c->State().line.width : 0;
}

// ---- Colour ----

CGColorSpaceRef CGColorSpaceCreateDeviceRGB()
{
    return new (std::nothrow) CGColorSpace;
}

CGColorSpaceRef CGColorSpaceCreatePattern(CGColorSpaceRef base)
{
    // A base space would mean an uncoloured pattern.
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
    // Exactly four components are read, each clamped.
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
    // A solid colour also drops any pattern fill.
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
    // A pattern space makes fills wait for a pattern yet to be set; a plain space resets the fill
    // to opaque black.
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
    // The count must be 1..65536, and every component (four per stop) and every given location
    // must be finite.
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
            // Without locations the stops are spread evenly: 3 stops get 0, 0.5 and 1, and a
            // single stop sits at 0. Given locations are clamped to 0..1.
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

void PaintGradient(CGContext* c, CairoPatternHandle pattern, const CGGradient* gradient, uint32_t options)
{
    // cairo places each stop after the first stop of a larger offset, searching from the start: stops in strictly
    // rising order go in from the last, each one at the front, which builds the same list without the search.
    const std::vector<double>& locations = gradient->locations;
    // True only when each location is strictly greater than the one before; equal neighbours keep
    // the given order.
    const bool rising =
        std::adjacent_find(locations.begin(), locations.end(), std::greater_equal<double>()) == locations.end();
    const size_t count = locations.size();
    for (size_t n = 0; n < count; ++n) {
        const size_t i = rising ? count - 1 - n : n;
        const double* rgba = &gradient->components[i * 4];
        cairo_pattern_add_color_stop_rgba(
            pattern.get(), locations[i], Clamp01(rgba[0]), Clamp01(rgba[1]), Clamp01(rgba[2]), Clamp01(rgba[3]));
    }
    cairo_extend_t extend = CAIRO_EXTEND_NONE;
    // Reflect wins over repeat, and either over pad; asking to draw before the start or after the
    // end both give pad, which extends both ends.
    if (options & kCGGradientDrawsReflect)
        extend = CAIRO_EXTEND_REFLECT;
    else if (options & kCGGradientDrawsRepeat)
        extend = CAIRO_EXTEND_REPEAT;
    else if (options & (kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation))
        extend = CAIRO_EXTEND_PAD;
    cairo_pattern_set_extend(pattern.get(), extend);
    if (cairo_pattern_status(pattern.get()) == CAIRO_STATUS_SUCCESS) {
        cairo_new_path(c->cr.get());
        Paint(c, 1, [&] {
            cairo_set_source(c->cr.get(), pattern.get());
            cairo_paint(c->cr.get());
        });
    } else {
        // A pattern that cairo left in an error state is rejected, and nothing is drawn.
        c->Reject();
    }
}

} // namespace

void CGContextDrawLinearGradient(
    CGContextRef c, CGGradientRef gradient, CGPoint startPoint, CGPoint endPoint, uint32_t options)
{
    if (!Usable(c))
        return;
    // Every point must be finite, and a gradient must be given.
    if (!gradient || !Finite(startPoint.x) || !Finite(startPoint.y) || !Finite(endPoint.x) || !Finite(endPoint.y))
        return c->Reject();
    PaintGradient(c,
        CairoPatternHandle(cairo_pattern_create_linear(startPoint.x, startPoint.y, endPoint.x, endPoint.y)), gradient,
        options);
}

void CGContextDrawRadialGradient(CGContextRef c, CGGradientRef gradient, CGPoint startCenter, CGFloat startRadius,
    CGPoint endCenter, CGFloat endRadius, uint32_t options)
{
    if (!Usable(c))
        return;
    // Radii must also be finite and not negative.
    if (!gradient || !Finite(startCenter.x) || !Finite(startCenter.y) || !Finite(endCenter.x) || !Finite(endCenter.y) ||
        !Finite(startRadius) || !Finite(endRadius) || startRadius < 0 || endRadius < 0)
        return c->Reject();
    PaintGradient(c,
        CairoPatternHandle(cairo_pattern_create_radial(
            startCenter.x, startCenter.y, startRadius, endCenter.x, endCenter.y, endRadius)),
        gradient, options);
}

// ---- Transparency layers ----

void CGContextBeginTransparencyLayer(CGContextRef c, const void*)
{
    if (!Usable(c))
        return;
    try {
        // The layer begins as a copy of the current state with the layer flag set, and
        // cairo_push_group sends the drawing that follows into a group.
        c->stack.push_back(c->State());
    } catch (const std::bad_alloc&) {
        c->Reject();
        return;
    }
    GState& s = c->State();
    s.transparencyLayer = true;
    // What the layer holds is painted through the clips when it ends, not twice.
    s.maskClips.clear();
    cairo_push_group(c->cr.get());
}

void CGContextEndTransparencyLayer(CGContextRef c)
{
    if (!Usable(c))
        return;
    // Ending is refused, and counted, unless the top entry is a layer.
    if (c->stack.size() <= 1 || !c->State().transparencyLayer) {
        ++c->counters->ignoredRestores;
        return;
    }
    CairoPatternHandle group(cairo_pop_group(c->cr.get()));
    // The stack is popped first, so the group is painted under the enclosing state.
    c->stack.pop_back();
    cairo_new_path(c->cr.get());
    Paint(c, 1, [&] {
        cairo_set_source(c->cr.get(), group.get());
        cairo_paint(c->cr.get());
    });
}

} // namespace cg
