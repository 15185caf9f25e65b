// The layer's images, layers and patterns: cairo image surfaces made from pixels, recording surfaces drawn
// as layers, and pattern cells.
#include "cg/CGContext.h"

#include "cg/CGInternal.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cg {

namespace {

#if defined(__SSE2__)
// Each pixel's alpha (the high byte of its word) in all four of its bytes.
inline __m128i SpreadAlpha(__m128i pixels)
{
    // Shifting each 32-bit lane right by 24 leaves the alpha in the low byte, and OR-ing it
    // shifted by 0, 8, 16 and 24 copies it into every byte. For example, 0x80FF2010 becomes
    // 0x80808080, ready for a bytewise min or compare against the pixel itself.
    const __m128i a = _mm_srli_epi32(pixels, 24);
    return _mm_or_si128(
        _mm_or_si128(a, _mm_slli_epi32(a, 8)), _mm_or_si128(_mm_slli_epi32(a, 16), _mm_slli_epi32(a, 24)));
}
#endif

// Holds every colour of `row` at its pixel's alpha (so that the pixels are premultiplied) and returns the AND
// of the pixels as they came.
uint32_t HoldColoursAtAlpha(uint32_t* row, size_t width)
{
    // Starts at all ones so that the AND stays neutral when there are no pixels; callers look only
    // at the high byte of the result.
    uint32_t opaque = 0xFFFFFFFFu;
    size_t x = 0;
#if defined(__SSE2__)
    // Four pixels per step. `all` ANDs the pixels as they came, and the bytewise min against the
    // spread alpha clamps red, green and blue at alpha while the alpha byte stays as it is, since
    // min(a, a) is a: 0x80FF2010 is stored as 0x80802010.
    __m128i all = _mm_set1_epi32(-1);
    for (; x + 4 <= width; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        all = _mm_and_si128(all, p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_min_epu8(p, SpreadAlpha(p)));
    }
    // Folds the four lanes into one word; the scalar loop below goes on ANDing the 0 to 3 leftover
    // pixels, or every pixel when SSE2 is absent.
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
    opaque = lanes[0] & lanes[1] & lanes[2] & lanes[3];
#endif
    // The same clamp one channel at a time. For p = 0x40FF4010 and a = 0x40, red 0xFF drops to
    // 0x40 while green 0x40 and blue 0x10 stay, giving 0x40404010.
    for (; x < width; ++x) {
        const uint32_t p = row[x];
        const uint32_t a = p >> 24;
        opaque &= p;
        row[x] = (p & 0xFF000000u) | std::min((p >> 16) & 0xFFu, a) << 16 | std::min((p >> 8) & 0xFFu, a) << 8 |
            std::min(p & 0xFFu, a);
    }
    // The high byte is 0xFF only when every pixel's alpha was 0xFF.
    return opaque;
}

// Whether some colour of `row` is above its pixel's alpha; `opaque` takes the AND of the pixels.
bool ColourAboveAlpha(const uint32_t* row, size_t width, uint32_t* opaque)
{
    // Read-only check: unlike HoldColoursAtAlpha, the row is left as it is. `opaque` is ANDed into
    // the caller's value so that it covers every row.
    size_t x = 0;
    uint32_t above = 0;
#if defined(__SSE2__)
    __m128i all = _mm_set1_epi32(-1);
    // A byte lane of `within` stays 0xFF while max(pixel byte, alpha) equals alpha, that is, while
    // the byte is at most alpha. The alpha byte always passes, because it is compared with itself.
    __m128i within = _mm_set1_epi32(-1);
    for (; x + 4 <= width; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i a = SpreadAlpha(p);
        all = _mm_and_si128(all, p);
        within = _mm_and_si128(within, _mm_cmpeq_epi8(_mm_max_epu8(p, a), a));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
    *opaque &= lanes[0] & lanes[1] & lanes[2] & lanes[3];
    // The 16-bit movemask is 0xFFFF only when every byte of every vector stayed within its alpha.
    above = _mm_movemask_epi8(within) != 0xFFFF;
#endif
    for (; x < width; ++x) {
        const uint32_t p = row[x];
        const uint32_t a = p >> 24;
        *opaque &= p;
        // Each channel compared with alpha is OR-ed in, so one colour over its alpha anywhere in
        // the tail is enough to set the flag.
        above |= static_cast<uint32_t>(((p >> 16) & 0xFFu) > a) | static_cast<uint32_t>(((p >> 8) & 0xFFu) > a) |
            static_cast<uint32_t>((p & 0xFFu) > a);
    }
    return above != 0;
}

} // namespace

// ---- Images ----

void CGImageRetain(CGImageRef image)
{
    // A null handle is accepted and ignored.
    if (image)
        image->Retain();
}

void CGImageRelease(CGImageRef image)
{
    // The image is deleted when Drop returns true.
    if (image && image->Drop())
        delete image;
}

// The decode array and the rendering intent are unnamed and never read.
CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
    CGColorSpaceRef space, uint32_t bitmapInfo, const uint8_t* data, size_t dataLength, const CGFloat*,
    bool shouldInterpolate, int32_t)
{
    // Only 8-bit RGBA with premultiplied alpha last, in a colour space that is not a pattern
    // space, is accepted; any other combination gives null.
    if (!space || space->pattern || bitsPerComponent != 8 || bitsPerPixel != 32 ||
        bitmapInfo != kCGImageAlphaPremultipliedLast || width == 0 || height == 0 || !data)
        return nullptr;
    // These are overflow guards: width * 4 must fit, and bytesPerRow * height must fit.
    // bytesPerRow is at least 4 here, so the division is never by zero. The last row needs only
    // width * 4 bytes, not a full stride: width 3, height 2 and bytesPerRow 16 need 16 + 12 = 28
    // bytes.
    if (width > SIZE_MAX / 4 || bytesPerRow < width * 4 || height > SIZE_MAX / bytesPerRow ||
        dataLength < bytesPerRow * (height - 1) + width * 4)
        return nullptr;
    // R, G, B, A into cairo's native 32-bit A R G B (B, G, R, A in memory on little-endian machines).
    auto write = [](void* info, size_t y, uint32_t* d, size_t width) {
        // `info` points at the (data, bytesPerRow) pair on this caller's stack. That is valid
        // because CGImageCreateWithRowWriter calls the writer for each row before it returns.
        const auto* source = static_cast<const std::pair<const uint8_t*, size_t>*>(info);
        const uint8_t* s = source->first + y * source->second;
        for (size_t x = 0; x < width; ++x, s += 4)
            d[x] = uint32_t{s[3]} << 24 | uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
    };
    std::pair<const uint8_t*, size_t> source{data, bytesPerRow};
    // The lambda captures nothing, so it converts to a plain CGImageRowWriter. RGBA bytes 10, 20,
    // 30, 40 become the word 0x280A141E. Colours above alpha are clamped by the row writer path.
    return CGImageCreateWithRowWriter(width, height, shouldInterpolate, write, &source);
}

namespace {

// Only the key's address identifies the user data.
const cairo_user_data_key_t kViewedSurfaceKey{};

void DestroySurface(void* surface)
{
    // cairo calls this when the RGB24 view is destroyed, handing it the ARGB32 surface that was
    // attached as user data.
    CairoDestroy{}(static_cast<cairo_surface_t*>(surface));
}

// An opaque ARGB32 surface as an RGB24 surface over the same pixels (the same layout, the alpha byte unread),
// which holds the ARGB32 one: it draws the same, and cairo's PDF writer takes its samples as they are instead
// of scanning every alpha and dividing every colour sample by it. The surface itself when that fails.
CairoSurfaceHandle OpaqueView(CairoSurfaceHandle surface)
{
    // The view shares the ARGB32 pixel buffer with the same width, height and stride, so both
    // surfaces read the same words.
    CairoSurfaceHandle view(cairo_image_surface_create_for_data(cairo_image_surface_get_data(surface.get()),
        CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(surface.get()), cairo_image_surface_get_height(surface.get()),
        cairo_image_surface_get_stride(surface.get())));
    // If the user data is not attached, DestroySurface is never registered, so `surface` keeps its
    // reference and the failed view is destroyed by its handle.
    if (cairo_surface_status(view.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(view.get(), &kViewedSurfaceKey, surface.get(), DestroySurface) !=
            CAIRO_STATUS_SUCCESS)
        return surface;
    // The release happens only after the user data is attached; destroying the view now runs
    // DestroySurface on the ARGB32 surface.
    surface.release(); // the view holds it now
    return view;
}

} // namespace

CGImageRef CGImageCreateWithRowWriter(
    size_t width, size_t height, bool shouldInterpolate, CGImageRowWriter write, void* info)
{
    // A zero size or a missing writer gives null, whereas an oversize side gives an empty image
    // below.
    if (width == 0 || height == 0 || !write)
        return nullptr;
    auto* image = new (std::nothrow) CGImage;
    if (!image)
        return nullptr;
    image->interpolate = shouldInterpolate;
    // The image is returned without a surface, so CGContextDrawImage counts it as oversize and
    // draws nothing. The writer is never called.
    if (width > static_cast<size_t>(kCGMaxImageSide) || height > static_cast<size_t>(kCGMaxImageSide))
        return image; // empty: drawing it draws nothing
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    CairoSurfaceHandle surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image->width, image->height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        delete image;
        return nullptr;
    }
    // cairo requires a flush before its pixel data is written directly, and the mark_dirty call
    // after the rows are written.
    cairo_surface_flush(surface.get());
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface.get()));
    // Only the high byte matters: ANDing each row's result keeps it at 0xFF only if every pixel of
    // every row is fully opaque.
    uint32_t opaque = 0xFF000000u;
    for (size_t y = 0; y < height; ++y) {
        // Rows are addressed by cairo's stride, which may exceed width * 4.
        auto* d = reinterpret_cast<uint32_t*>(pixels + y * stride);
        write(info, y, d, width);
        // A colour above its alpha is not premultiplied: it is held at the alpha.
        opaque &= HoldColoursAtAlpha(d, width);
    }
    cairo_surface_mark_dirty(surface.get());
    // A fully opaque image gets the RGB24 view; any other image keeps the ARGB32 surface.
    image->surface = (opaque >> 24) == 0xFFu ? OpaqueView(std::move(surface)) : std::move(surface);
    return image;
}

namespace {

// Carries the caller's release callback and its info on the cairo surface. It runs when cairo
// destroys the surface, which can be after the CGImage is gone if a drawing still holds a
// reference.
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
    // bytesPerRow / 4 < width tests the row length without computing width * 4. The stride must be
    // whole words and fit cairo's int, and the pointer must be word-aligned. On every one of these
    // refusals `release` is not called.
    if (width == 0 || height == 0 || !pixels || !release || width > static_cast<size_t>(kCGMaxImageSide) ||
        height > static_cast<size_t>(kCGMaxImageSide) || bytesPerRow / 4 < width || bytesPerRow % 4 != 0 ||
        bytesPerRow > static_cast<size_t>(INT32_MAX) || reinterpret_cast<uintptr_t>(pixels) % alignof(uint32_t) != 0)
        return nullptr;
    // Premultiplied pixels have no colour above their alpha: anything else would reach the PDF wrapped round.
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
    // The whole image is scanned before anything is allocated: one colour above its alpha returns
    // null, and then the caller copies the image through CGImageCreateWithRowWriter.
    uint32_t opaque = 0xFF000000u;
    for (size_t y = 0; y < height; ++y) {
        // Rows are addressed by the caller's byte stride.
        if (ColourAboveAlpha(reinterpret_cast<const uint32_t*>(bytes + y * bytesPerRow), width, &opaque))
            return nullptr;
    }
    auto* owner = new (std::nothrow) PixelOwner{release, info};
    auto* image = new (std::nothrow) CGImage;
    // If either allocation fails, both are freed; deleting a null pointer does nothing.
    if (!owner || !image) {
        delete owner;
        delete image;
        return nullptr;
    }
    // cairo only reads the pixels (the image is a source, never a target).
    CairoSurfaceHandle surface(
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels)),
            (opaque >> 24) == 0xFFu ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, static_cast<int>(width),
            static_cast<int>(height), static_cast<int>(bytesPerRow)));
    // A failed set_user_data leaves ReleasePixelOwner unregistered, so the owner is deleted here
    // without calling `release`, as promised for null results.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface.get(), &kPixelOwnerKey, owner, ReleasePixelOwner) != CAIRO_STATUS_SUCCESS) {
        surface.reset();
        delete owner;
        delete image;
        return nullptr;
    }
    image->interpolate = shouldInterpolate;
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    // From here on, the surface's user data owns the PixelOwner.
    image->surface = std::move(surface);
    return image;
}

size_t CGImageGetWidth(CGImageRef image)
{
    // A null image reads as 0 by 0.
    return image ? static_cast<size_t>(image->width) : 0;
}

size_t CGImageGetHeight(CGImageRef image)
{
    return image ? static_cast<size_t>(image->height) : 0;
}

void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image)
{
    // An unusable context returns quietly and uncounted; bad arguments below are counted through
    // Reject.
    if (!Usable(c))
        return;
    if (!image || !Finite(rect.origin.x) || !Finite(rect.origin.y) || !Finite(rect.size.width) ||
        !Finite(rect.size.height))
        return c->Reject();
    // A missing surface marks an image made over kCGMaxImageSide.
    if (!image->surface) {
        ++c->counters->oversizeImages;
        return;
    }
    // Image pixels to user space: row 0 at the top of the rectangle.
    cairo_matrix_t toUser;
    // This maps pixel (px, py) to user (ox + px * w / W, oy + h - py * h / H). For rect {10, 20,
    // 100, 50} and a 200 x 100 image, pixel (0, 0) lands at (10, 70) and pixel (200, 100) at (110,
    // 20).
    cairo_matrix_init(&toUser, rect.size.width / image->width, 0, 0, -rect.size.height / image->height, rect.origin.x,
        rect.origin.y + rect.size.height);
    // cairo pattern matrices map user space to pattern space, hence the invert. A zero-width or
    // zero-height rect makes the matrix singular, and the call is rejected.
    if (!UsableCairoMatrix(toUser) || cairo_matrix_invert(&toUser) != CAIRO_STATUS_SUCCESS)
        return c->Reject();
    if (c->keeper)
        c->keeper->Keep(image->surface.get());
    CairoPatternHandle pattern(cairo_pattern_create_for_surface(image->surface.get()));
    cairo_pattern_set_matrix(pattern.get(), &toUser);
    // EXTEND_NONE paints nothing outside the image. NEAREST is used when interpolation is off.
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_NONE);
    if (!image->interpolate)
        cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
    // A path built before the draw is dropped, so a later fill or stroke does not pick it up.
    cairo_new_path(c->cr.get());
    Paint(c, 1, [&] {
        cairo_set_source(c->cr.get(), pattern.get());
        cairo_paint(c->cr.get());
    });
}

// ---- Layers ----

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

CGLayerRef CGLayerCreateWithContext(CGContextRef c, CGSize size, const void*)
{
    if (!Usable(c))
        return nullptr;
    // A size that is not finite or not positive is counted on the parent and gives null.
    if (!Finite(size.width) || !Finite(size.height) || size.width <= 0 || size.height <= 0) {
        c->Reject();
        return nullptr;
    }
    cairo_rectangle_t extents{0, 0, size.width, size.height};
    CairoSurfaceHandle surface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // The surface height gives the layer context its y-up default space over the layer.
    CGContext* context = MakeContext(Kind::Recording, std::move(surface), size.height);
    if (!context)
        return nullptr;
    // The counters and keeper are taken from the parent, so rejections inside the layer appear on
    // it. The em limit is copied now, so later changes to the parent's limit do not reach this
    // layer.
    context->counters = c->counters;
    context->keeper = c->keeper;
    context->glyphEmLimit = c->glyphEmLimit;
    auto* layer = new (std::nothrow) CGLayer;
    if (!layer) {
        // This was the only reference, so releasing it frees the context and its surface.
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
CairoPatternHandle LayerPattern(CGLayer* layer, CGPoint point)
{
    // The flush makes drawing recorded so far visible to the pattern.
    cairo_surface_flush(layer->context->surface.get());
    CairoPatternHandle pattern(cairo_pattern_create_for_surface(layer->context->surface.get()));
    cairo_matrix_t toLayer;
    // User (x, y) maps to layer surface (x - px, py + H - y). For a point of (10, 20) and height
    // 50, user (10, 20) reaches (0, 50), the bottom-left corner of the y-down surface, and user
    // (10, 70) reaches its top.
    cairo_matrix_init(&toLayer, 1, 0, 0, -1, -point.x, point.y + layer->size.height);
    cairo_pattern_set_matrix(pattern.get(), &toLayer);
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_NONE);
    return pattern;
}

bool UsableLayerFor(CGContext* c, CGLayer* layer)
{
    // Drawing a layer into its own context is refused, and the layer's context must still have a
    // cairo context.
    return layer && layer->context && layer->context != c && layer->context->cr;
}

} // namespace

void CGContextDrawLayerAtPoint(CGContextRef c, CGPoint point, CGLayerRef layer)
{
    if (!Usable(c))
        return;
    if (!UsableLayerFor(c, layer) || !Finite(point.x) || !Finite(point.y))
        return c->Reject();
    CairoPatternHandle pattern = LayerPattern(layer, point);
    cairo_new_path(c->cr.get());
    Paint(c, 1, [&] {
        cairo_set_source(c->cr.get(), pattern.get());
        cairo_paint(c->cr.get());
    });
}

void CGContextDrawLayerThroughAlphaMask(CGContextRef c, CGPoint point, CGLayerRef content, CGLayerRef mask)
{
    if (!Usable(c))
        return;
    if (!UsableLayerFor(c, content) || !UsableLayerFor(c, mask) || !Finite(point.x) || !Finite(point.y))
        return c->Reject();
    // Both patterns are placed at the same point, so the mask's alpha lines up with the content
    // pixel for pixel.
    CairoPatternHandle source = LayerPattern(content, point);
    CairoPatternHandle alpha = LayerPattern(mask, point);
    cairo_new_path(c->cr.get());
    Paint(c, 1, [&] {
        cairo_set_source(c->cr.get(), source.get());
        cairo_mask(c->cr.get(), alpha.get());
    });
}

// ---- Patterns ----

void CGPatternRelease(CGPatternRef pattern)
{
    if (pattern && pattern->Drop())
        delete pattern;
}

// The cell is recorded once, on first use; later calls reuse it. `cell` is set only on success, so
// after a failure the next use tries again.
bool RecordCell(CGContext* parent, CGPattern* pattern)
{
    if (pattern->cell)
        return true;
    // The recording is xStep by yStep, not the size of the bounds.
    cairo_rectangle_t extents{0, 0, pattern->xStep, pattern->yStep};
    CairoSurfaceHandle surface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    // The context is given its own reference, so the local handle keeps the surface alive after
    // CGContextRelease.
    CGContext* cell =
        MakeContext(Kind::Recording, CairoSurfaceHandle(cairo_surface_reference(surface.get())), pattern->yStep);
    if (!cell)
        return false;
    cell->counters = parent->counters;
    cell->keeper = parent->keeper;
    cell->glyphEmLimit = parent->glyphEmLimit;
    // The cell is clipped to the pattern's bounds.
    cairo_rectangle(cell->cr.get(), pattern->bounds.origin.x, pattern->bounds.origin.y, pattern->bounds.size.width,
        pattern->bounds.size.height);
    // The clip is set in the cell's y-up default space before the callback runs, so the callback
    // cannot draw outside the bounds.
    cairo_clip(cell->cr.get());
    if (pattern->callbacks.drawPattern)
        pattern->callbacks.drawPattern(pattern->info, cell);
    // States and layers that the callback left open are closed before the context goes.
    cell->Unwind(true);
    CGContextRelease(cell);
    cairo_surface_flush(surface.get());
    pattern->cell = ShareSurface(surface.release());
    return true;
}

CGPatternRef CGPatternCreate(void* info, CGRect bounds, CGAffineTransform matrix, CGFloat xStep, CGFloat yStep,
    CGPatternTiling tiling, bool isColored, const CGPatternCallbacks* callbacks)
{
    // Only coloured patterns are accepted, and the bounds need only be finite.
    const bool ok = isColored && Finite(xStep) && Finite(yStep) && xStep > 0 && yStep > 0 && UsableTransform(matrix) &&
        Finite(bounds.origin.x) && Finite(bounds.origin.y) && Finite(bounds.size.width) && Finite(bounds.size.height);
    // A refusal or a failed allocation still runs releaseInfo, so `info` is handed back on every
    // null result.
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
    // Every tiling other than kCGPatternTilingNone repeats.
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
    // The steps equal the image's pixel size, so tiles meet edge to edge.
    pattern->bounds = CGRect{{0, 0}, {static_cast<double>(image->width), static_cast<double>(image->height)}};
    pattern->matrix = matrix;
    pattern->xStep = image->width;
    pattern->yStep = image->height;
    pattern->repeat = tiling != kCGPatternTilingNone;
    pattern->interpolate = image->interpolate;
    // If ShareSurface throws bad_alloc, the partly built pattern is freed through CGPatternRelease
    // and null is returned.
    try {
        pattern->cell = ShareSurface(cairo_surface_reference(image->surface.get()));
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
    // Only components[0] is read; it is taken as the pattern's alpha and clamped to 0..1.
    if (!pattern || !components || !Finite(components[0]))
        return c->Reject();
    GState& s = c->State();
    s.fillIsPattern = true;
    s.fillPattern = Ref<CGPattern>(pattern);
    s.patternAlpha = Clamp01(components[0]);
}

} // namespace cg
