#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

// A CoreGraphics-shaped drawing layer over cairo (PDF, recording and image surfaces), cairo-ft and FreeType.
// The functions carry CoreGraphics' names and argument orders; their behaviour is what a CoreGraphics PDF
// context does for the calls the CoreGraphics drawing back-end makes.
//
// Coordinates: a context's default user space is y-up from the bottom-left corner of its page, layer or
// pattern cell (a cairo base matrix [1 0 0 -1 0 height]); the current transformation (CTM) is relative to it.
//
// Guarantees: every value is checked before it reaches cairo. Non-finite numbers, singular matrices and null
// objects make the call do nothing; dash patterns cairo would refuse stroke solid; a restore with nothing saved
// is ignored. Each of these is counted (CGContextGetCounters), and cairo never enters its sticky error state
// through this layer.
//
// Objects are reference-counted handles: Create gives one reference, Retain adds one, Release drops one and
// frees the object at zero (a null handle is accepted). CGHandle holds one in RAII form.
namespace cg {

using CGFloat = double;
using CGGlyph = uint16_t;

struct CGPoint {
    CGFloat x, y;
};
struct CGSize {
    CGFloat width, height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
// x' = a x + c y + tx, y' = b x + d y + ty.
struct CGAffineTransform {
    CGFloat a, b, c, d, tx, ty;
};

inline constexpr CGAffineTransform CGAffineTransformIdentity{1, 0, 0, 1, 0, 0};

bool CGAffineTransformEqualToTransform(CGAffineTransform t1, CGAffineTransform t2);
// t1, then t2.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2);
// The inverse; `t` itself when it is singular or not finite.
CGAffineTransform CGAffineTransformInvert(CGAffineTransform t);

struct CGContext;
struct CGColorSpace;
struct CGColor;
struct CGGradient;
struct CGFont;
struct CGImage;
struct CGLayer;
struct CGPattern;
using CGContextRef = CGContext*;
using CGColorSpaceRef = CGColorSpace*;
using CGColorRef = CGColor*;
using CGGradientRef = CGGradient*;
using CGFontRef = CGFont*;
using CGImageRef = CGImage*;
using CGLayerRef = CGLayer*;
using CGPatternRef = CGPattern*;

void CGContextRetain(CGContextRef c);
void CGContextRelease(CGContextRef c);
void CGColorSpaceRelease(CGColorSpaceRef space);
void CGLayerRetain(CGLayerRef layer);
void CGColorRelease(CGColorRef colour);
void CGGradientRelease(CGGradientRef gradient);
void CGFontRetain(CGFontRef font);
void CGFontRelease(CGFontRef font);
void CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);
void CGLayerRelease(CGLayerRef layer);
void CGPatternRelease(CGPatternRef pattern);
// The same, by overload (CGHandle's release).
inline void CGRelease(CGContextRef c)
{
    CGContextRelease(c);
}
inline void CGRelease(CGColorSpaceRef space)
{
    CGColorSpaceRelease(space);
}
inline void CGRelease(CGColorRef colour)
{
    CGColorRelease(colour);
}
inline void CGRelease(CGGradientRef gradient)
{
    CGGradientRelease(gradient);
}
inline void CGRelease(CGFontRef font)
{
    CGFontRelease(font);
}
inline void CGRelease(CGImageRef image)
{
    CGImageRelease(image);
}
inline void CGRelease(CGLayerRef layer)
{
    CGLayerRelease(layer);
}
inline void CGRelease(CGPatternRef pattern)
{
    CGPatternRelease(pattern);
}

// One reference on a layer object, released on destruction.
template <class T>
class CGHandle {
public:
    CGHandle() = default;
    explicit CGHandle(T* object) : m_Object(object) {}
    ~CGHandle() { CGRelease(m_Object); }
    CGHandle(CGHandle&& other) noexcept : m_Object(other.release()) {}
    CGHandle& operator=(CGHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    CGHandle(const CGHandle&) = delete;
    CGHandle& operator=(const CGHandle&) = delete;
    T* get() const { return m_Object; }
    explicit operator bool() const { return m_Object != nullptr; }
    T* release()
    {
        T* object = m_Object;
        m_Object = nullptr;
        return object;
    }
    void reset(T* object = nullptr)
    {
        T* old = m_Object;
        m_Object = object;
        CGRelease(old);
    }

private:
    T* m_Object = nullptr;
};

// What the layer refused or ignored on a context (and on the layers and pattern cells made from it).
struct CGContextCounters {
    uint64_t rejectedValues = 0; // non-finite numbers, singular matrices, null objects: calls that did nothing
    uint64_t solidDashes = 0; // dash patterns cairo would refuse, stroked solid
    uint64_t ignoredRestores = 0; // restores (and transparency-layer ends) with nothing open
    uint64_t concatCalls = 0; // CGContextConcatCTM calls that changed the CTM
    uint64_t oversizeImages = 0; // images over kCGMaxImageSide a side, drawn as nothing
};

// cairo's largest image side.
inline constexpr int32_t kCGMaxImageSide = 32767;

// ---- PDF contexts ----
// A PDF context writing to `fd` (owned from here on: closed by CGPDFContextClose or the last release), with
// `mediaBox` as the size of pages begun without one. Null when the box is not finite and positive or cairo
// cannot make the surface (the descriptor is closed then). Write errors are noted and reported by Close.
CGContextRef CGPDFContextCreateWithURL(int fd, const CGRect* mediaBox, const void* auxiliaryInfo);
// Test and fuzz use: a PDF context whose bytes are appended to `*out` (which must outlive the context).
CGContextRef CGPDFContextCreateInMemory(const CGRect* mediaBox, std::vector<uint8_t>* out);
// Starts a page of the box's size (the context's box when null) in a fresh graphics state.
void CGPDFContextBeginPage(CGContextRef c, const CGRect* mediaBox);
// Ends the page: open transparency layers and saved states are closed first.
void CGPDFContextEndPage(CGContextRef c);
// Finishes the document. True when cairo ended in success and every byte was written (ours: the result).
bool CGPDFContextClose(CGContextRef c);

// Test use: a context over a cairo ARGB32 image surface of `width` x `height` pixels (transparent), whose
// pixels CGBitmapContextGetPixel reads back (premultiplied A, R, G, B in a 32-bit value). Null for absurd sizes.
CGContextRef CGBitmapContextCreateForTest(int32_t width, int32_t height);
uint32_t CGBitmapContextGetPixel(CGContextRef c, int32_t x, int32_t yFromTop);

// ---- Graphics state ----
void CGContextSaveGState(CGContextRef c);
void CGContextRestoreGState(CGContextRef c);
CGAffineTransform CGContextGetCTM(CGContextRef c);
void CGContextConcatCTM(CGContextRef c, CGAffineTransform t);
// Ours: saved states and open transparency layers (0 on a fresh page).
int32_t CGContextGetSaveDepth(CGContextRef c);
CGContextCounters CGContextGetCounters(CGContextRef c);
// Ours: cairo's status of the context's own cairo context and surface (success unless cairo failed).
bool CGContextStatusIsSuccess(CGContextRef c);
// Ours: the line width in force (as recorded, in user units).
CGFloat CGContextGetLineWidth(CGContextRef c);

// ---- Paths ----
enum CGPathDrawingMode : int32_t {
    kCGPathFill = 0,
    kCGPathEOFill = 1,
    kCGPathStroke = 2,
};
void CGContextBeginPath(CGContextRef c);
void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextAddCurveToPoint(
    CGContextRef c, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y);
void CGContextAddRect(CGContextRef c, CGRect rect);
void CGContextClosePath(CGContextRef c);
void CGContextDrawPath(CGContextRef c, CGPathDrawingMode mode);
void CGContextFillPath(CGContextRef c);
void CGContextEOFillPath(CGContextRef c);
void CGContextStrokePath(CGContextRef c);
// The path survives the clip (cairo_clip_preserve).
void CGContextClip(CGContextRef c);
void CGContextEOClip(CGContextRef c);
// Marks the path as its stroke under the line style and CTM in force: filling or stroking it strokes it, and
// clipping to it clips to the stroke's area (each later drawing of that graphics state is painted through it).
void CGContextReplacePathWithStrokedPath(CGContextRef c);

// ---- Line style ----
enum CGLineCap : int32_t { kCGLineCapButt = 0, kCGLineCapRound = 1, kCGLineCapSquare = 2 };
enum CGLineJoin : int32_t { kCGLineJoinMiter = 0, kCGLineJoinRound = 1, kCGLineJoinBevel = 2 };
void CGContextSetLineWidth(CGContextRef c, CGFloat width);
void CGContextSetLineCap(CGContextRef c, CGLineCap cap);
void CGContextSetLineJoin(CGContextRef c, CGLineJoin join);
void CGContextSetMiterLimit(CGContextRef c, CGFloat limit);
void CGContextSetLineDash(CGContextRef c, CGFloat phase, const CGFloat* lengths, size_t count);

// ---- Colour ----
CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
// A pattern colour space; `base` must be null (coloured patterns only).
CGColorSpaceRef CGColorSpaceCreatePattern(CGColorSpaceRef base);
// Device RGB: `components` holds red, green, blue and alpha (0..1; clamped).
CGColorRef CGColorCreate(CGColorSpaceRef space, const CGFloat* components);
void CGContextSetFillColorWithColor(CGContextRef c, CGColorRef colour);
void CGContextSetStrokeColorWithColor(CGContextRef c, CGColorRef colour);
void CGContextSetFillColorSpace(CGContextRef c, CGColorSpaceRef space);

// ---- Gradients ----
enum CGGradientDrawingOptions : uint32_t {
    kCGGradientDrawsBeforeStartLocation = 1u << 0,
    kCGGradientDrawsAfterEndLocation = 1u << 1,
    // Ours: beyond the end points the gradient repeats, or repeats mirrored (cairo's REPEAT and REFLECT).
    kCGGradientDrawsRepeat = 1u << 8,
    kCGGradientDrawsReflect = 1u << 9,
};
// Device RGB: four components per location. Null when a value is not finite or count is 0.
CGGradientRef CGGradientCreateWithColorComponents(
    CGColorSpaceRef space, const CGFloat* components, const CGFloat* locations, size_t count);
void CGContextDrawLinearGradient(
    CGContextRef c, CGGradientRef gradient, CGPoint startPoint, CGPoint endPoint, uint32_t options);
void CGContextDrawRadialGradient(CGContextRef c, CGGradientRef gradient, CGPoint startCenter, CGFloat startRadius,
    CGPoint endCenter, CGFloat endRadius, uint32_t options);

// ---- Fonts and glyphs ----
// Ours, with the face index CoreGraphics' data provider lacks: a FreeType memory face on a copy of the bytes
// in `library` (which the font keeps a reference on). Null when FreeType refuses the face.
CGFontRef CGFontCreateWithDataProvider(FT_Library library, const uint8_t* data, size_t length, long faceIndex);
// Ours: glyphs in the font's face.
long CGFontGetGlyphCount(CGFontRef font);

enum CGTextDrawingMode : int32_t {
    kCGTextFill = 0,
    kCGTextStroke = 1,
    kCGTextFillStroke = 2,
    kCGTextInvisible = 3,
    kCGTextFillClip = 4,
    kCGTextStrokeClip = 5,
    kCGTextFillStrokeClip = 6,
    kCGTextClip = 7,
};
void CGContextSetFont(CGContextRef c, CGFontRef font);
void CGContextSetFontSize(CGContextRef c, CGFloat size);
// Only a, b, c and d are used (positions come from ShowGlyphsAtPositions).
void CGContextSetTextMatrix(CGContextRef c, CGAffineTransform t);
void CGContextSetTextDrawingMode(CGContextRef c, CGTextDrawingMode mode);
// The largest em the layer hands to cairo, in device units: the largest row sum of the glyph run's font matrix
// (the font size times the text matrix) times the CTM. cairo's FreeType fonts refuse a size of 65536 or more
// along either axis, which may reach sqrt(2) times that sum, and such a refusal leaves cairo's font caches
// unable to reset; this keeps every axis below it.
inline constexpr CGFloat kCGMaxGlyphEm = 46340;
// Ours: glyph runs whose em (as above) exceeds `limit` draw nothing on `c` and on the layers and pattern cells
// made from it afterwards, and are counted as rejected values. The limit starts at kCGMaxGlyphEm and is never
// above it; a limit that is not finite and positive is refused (counted) and changes nothing.
void CGContextSetGlyphEmLimit(CGContextRef c, CGFloat limit);
// Positions are in user space; the font size and the text matrix shape the outlines only (glyph space y-up).
void CGContextShowGlyphsAtPositions(CGContextRef c, const CGGlyph* glyphs, const CGPoint* positions, size_t count);

// ---- Images ----
enum CGBitmapInfo : uint32_t { kCGImageAlphaPremultipliedLast = 1 };
// width x height pixels of R, G, B, A (alpha premultiplied, last) from `data` (bytesPerRow apart). Null for
// anything else; an image over kCGMaxImageSide a side is made empty and draws nothing (counted on drawing).
CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
    CGColorSpaceRef space, uint32_t bitmapInfo, const uint8_t* data, size_t dataLength, const CGFloat* decode,
    bool shouldInterpolate, int32_t intent);
// Ours: the same image written in place, row by row, so that pixels already in hand take one pass: `write`
// fills row `y` (`width` words) in cairo's native 32-bit layout, alpha in the high byte, then red, green and
// blue premultiplied by it. Each colour is then held at most its alpha, as CGImageCreate holds it. Null for a
// zero size or a null writer; an image over kCGMaxImageSide a side is made empty (the writer is not called).
using CGImageRowWriter = void (*)(void* info, size_t y, uint32_t* row, size_t width);
CGImageRef CGImageCreateWithRowWriter(
    size_t width, size_t height, bool shouldInterpolate, CGImageRowWriter write, void* info);
// Ours, as CGImageCreate over a data provider that does not copy (CGDataProviderCreateWithData): an image
// over `pixels` as they are, width x height words `bytesPerRow` apart in cairo's native 32-bit layout (as a
// row writer gives them), the rows ending on word boundaries. `release` (with `info`) is called once when
// the image and every drawing that still reads it are gone; the caller keeps the pixels unchanged until
// then. Null, with `release` not called, for a zero size, null pixels, rows shorter than width words or not
// word-aligned, a side over kCGMaxImageSide, or a colour above its pixel's alpha anywhere (the pixels are
// read once to see it): the caller then makes the image by copying, with CGImageCreateWithRowWriter.
using CGImageReleasePixels = void (*)(void* info);
CGImageRef CGImageCreateWithPixelsNoCopy(size_t width, size_t height, size_t bytesPerRow, const uint32_t* pixels,
    bool shouldInterpolate, CGImageReleasePixels release, void* info);
// Row 0 at the top of `rect` (in the y-up user space).
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);
// The image's size in pixels (0 for a null image).
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);

// ---- Layers ----
// A layer of `size` (a recording surface: no pixels) with its own context, whose default space is y-up over
// the layer. Null for a size that is not finite and positive.
CGLayerRef CGLayerCreateWithContext(CGContextRef c, CGSize size, const void* auxiliaryInfo);
CGContextRef CGLayerGetContext(CGLayerRef layer);
CGSize CGLayerGetSize(CGLayerRef layer);
// The layer's bottom-left corner at `point` of the user space.
void CGContextDrawLayerAtPoint(CGContextRef c, CGPoint point, CGLayerRef layer);
// Ours: `content` drawn at `point` as CGContextDrawLayerAtPoint does, through the alpha of `mask` placed there too.
void CGContextDrawLayerThroughAlphaMask(CGContextRef c, CGPoint point, CGLayerRef content, CGLayerRef mask);
void CGContextBeginTransparencyLayer(CGContextRef c, const void* auxiliaryInfo);
void CGContextEndTransparencyLayer(CGContextRef c);

// ---- Patterns ----
enum CGPatternTiling : int32_t {
    kCGPatternTilingNoDistortion = 0,
    kCGPatternTilingConstantSpacingMinimalDistortion = 1,
    kCGPatternTilingConstantSpacing = 2,
    // Ours: the cell is painted once, without repeat.
    kCGPatternTilingNone = 100,
};
struct CGPatternCallbacks {
    uint32_t version;
    void (*drawPattern)(void* info, CGContextRef cell);
    void (*releaseInfo)(void* info);
};
// A coloured pattern whose cell (pattern space y-up, bounds at its origin) is drawn by `drawPattern` into a
// recording of the cell when the pattern is first used; `matrix` maps pattern space to the default user space
// of the context it fills. `releaseInfo(info)` runs once, when the pattern goes. Null (releaseInfo run) for
// non-finite or non-positive steps or a singular matrix.
CGPatternRef CGPatternCreate(void* info, CGRect bounds, CGAffineTransform matrix, CGFloat xStep, CGFloat yStep,
    CGPatternTiling tiling, bool isColored, const CGPatternCallbacks* callbacks);
// Ours: a coloured pattern whose cell is `image` itself (its pixels, not a recording of them drawn), one cell
// of width x height pattern units with row 0 at the top (pattern space y-up); `matrix` maps pattern space to
// the default user space of the context it fills. Tiled edge to edge without a seam; kCGPatternTilingNone
// paints the cell once. Null for a null or empty image or a singular or non-finite matrix.
CGPatternRef CGPatternCreateWithImage(CGImageRef image, CGAffineTransform matrix, CGPatternTiling tiling);
// The fill becomes `pattern` painted with `components[0]` as alpha (coloured patterns).
void CGContextSetFillPattern(CGContextRef c, CGPatternRef pattern, const CGFloat* components);

} // namespace cg
