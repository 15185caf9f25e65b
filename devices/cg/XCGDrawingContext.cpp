/*
 * Implements the drawing interface on a cg context, a page at a time. Each drawing call maps its
 * matrix through the page's or layer's y-flip base and the user matrix into the CTM, builds the
 * path or glyph run, sets the colour and draws. Each clip opens a save that PopClip undoes. Masks
 * and tiles push an entry on m_LayerStack and switch m_Context and m_Base to a layer until
 * EndOpacityMask or EndTile paints it into the parent and switches back. Images are cached per
 * name, size and alpha and dropped after a page that did not draw them; fonts are cached per
 * XFont. Save and restore lines are gathered in a buffer and written to stderr.
 */
#include "cg/XCGDrawingContext.h"

#include "XColorSpace.h"
#include "XError.h"
#include "XFont.h"
#include "XFontLock.h"
#include "XGlyphRunEm.h"
#include "XImage.h"
#include "XLimits.h"
#include "XLockTable.h"
#include "XPath.h"
#include "XPixelMap.h"
#include "XShade.h"
#include "XText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

using namespace cg;

namespace {

// The constructor reserves this many entries, so masks and tiles nested up to 100 deep push
// without reallocating the layer stack.
constexpr int32_t kLayerStackRoom = 100;
// Every gradient is built from this many evenly spaced samples of the shading, four components
// (red, green, blue, alpha) each.
constexpr int32_t kGradientStops = 256;
// AddMessage reserves this once and flushes when fewer than one line's 64 bytes of room are left
// under it.
constexpr size_t kMessageRoom = 8192; // bytes of messages gathered before they are written

bool Finite(double v)
{
    return std::isfinite(v);
}

// Rejects null, any non-finite entry, and a non-finite or near-zero determinant: {1e-7, 0, 0,
// 1e-7, 0, 0} has determinant 1e-14 and is refused. Callers react by setting m_BadTransform or
// skipping.
bool UsableMatrix(const XMatrix* m)
{
    if (!m || !Finite(m->a) || !Finite(m->b) || !Finite(m->c) || !Finite(m->d) || !Finite(m->e) || !Finite(m->f))
        return false;
    const double det = m->a * m->d - m->b * m->c;
    return Finite(det) && std::fabs(det) > 1e-12;
}

CGAffineTransform ToCG(const XMatrix& m)
{
    return CGAffineTransform{m.a, m.b, m.c, m.d, m.e, m.f};
}

XMatrix Then(const XMatrix& first, const XMatrix& second)
{
    XMatrix r;
    XMatrix::Concat(&r, &first, &second);
    return r;
}

// The flip of a context whose device space is y-down: [1 0 0 -1 -x y].
XMatrix Flip(double x, double y)
{
    // Maps (x, y) to (x - x0, y0 - y): with Flip(0, 792), the point (0, 0) goes to (0, 792) and
    // (0, 792) to (0, 0).
    return XMatrix{1, 0, 0, -1, -x, y};
}

// The state of `c` returns to the depth it had (restores and transparency layers of the layer).
void RestoreTo(CGContextRef c, int32_t depth)
{
    // A restore that does not lower the depth means the top is a transparency layer, which is
    // ended instead. If even that leaves the depth unchanged, the loop stops rather than spin
    // forever.
    while (CGContextGetSaveDepth(c) > depth) {
        const int32_t before = CGContextGetSaveDepth(c);
        CGContextRestoreGState(c);
        if (CGContextGetSaveDepth(c) == before)
            CGContextEndTransparencyLayer(c);
        if (CGContextGetSaveDepth(c) == before)
            break;
    }
}

} // namespace

XCGDrawingContext::XCGDrawingContext(CGContextRef context)
    : m_Context(context), m_PageContext(context), m_RGB(CGColorSpaceCreateDeviceRGB())
{
    // Keys are the bytes of an XFont pointer: GetCGFont looks up &font, and the destructor copies
    // the key back into a pointer.
    m_FontCache.Init(10, sizeof(XFont*), nullptr, 0);
    m_LayerStack.reserve(kLayerStackRoom);
    // The layer refuses runs above the engine's glyph limit too, on the page and in every mask and tile.
    CGContextSetGlyphEmLimit(context, XLimits::kMaxGlyphEmSize);
}

XCGDrawingContext::~XCGDrawingContext()
{
    // Layers still open are dropped unpainted before the buffered messages go out.
    CloseLayers();
    FlushMessages();
    // Each cached font gives back both references: the CGFont the cache holds and the XFont
    // reference GetCGFont took for its key.
    for (int32_t i = 0; i < m_FontCache.size; ++i) {
        XHashMapEntry* entry = m_FontCache.GetEntry(i);
        if (!entry || !entry->value)
            continue;
        CGFontRelease(static_cast<CGFontRef>(entry->value));
        XFont* font = nullptr;
        std::memcpy(&font, entry->key, sizeof font);
        if (font)
            font->Release();
    }
    m_FontCache.Destroy();
}

void XCGDrawingContext::CloseLayers()
{
    // Unwinds every open mask and tile without painting any of them, then returns to the page
    // context and base whatever the entries held.
    while (m_LayerTop >= 0) {
        CGLayerEntry& entry = m_LayerStack[static_cast<size_t>(m_LayerTop)];
        m_Context = entry.parentContext;
        m_Base = entry.parentBase;
        m_LayerStack.pop_back();
        --m_LayerTop;
    }
    m_Context = m_PageContext;
    m_Base = m_PageBase;
}

void XCGDrawingContext::FlushMessages()
{
    if (!m_Messages.empty())
        std::fwrite(m_Messages.data(), 1, m_Messages.size(), stderr);
    m_Messages.clear();
}

void XCGDrawingContext::AddMessage(bool save, int32_t count)
{
    // "save count N \n" or "Actual count N \n", N in decimal (written by std::to_chars: a line per save and
    // restore, so the formatting shows on pages of many elements).
    char line[64];
    const std::string_view head = save ? std::string_view("save count ") : std::string_view("Actual count ");
    std::memcpy(line, head.data(), head.size());
    // The limit stops two bytes short of the end, leaving room for the space and newline. The
    // longest head (13 bytes) plus an int32 (at most 11 characters) fits easily in 64 bytes.
    char* end = std::to_chars(line + head.size(), line + sizeof line - 2, count).ptr;
    *end++ = ' ';
    *end++ = '\n';
    const size_t n = static_cast<size_t>(end - line);
    try {
        if (m_Messages.capacity() < kMessageRoom)
            m_Messages.reserve(kMessageRoom);
        m_Messages.append(line, n);
    } catch (const std::bad_alloc&) {
        FlushMessages();
        std::fwrite(line, 1, n, stderr);
        return;
    }
    // Flushing while less than a line's room is left keeps the buffer within the capacity reserved
    // above. Each line is at most 26 bytes.
    if (m_Messages.size() > kMessageRoom - sizeof line)
        FlushMessages();
}

void XCGDrawingContext::AbortPage()
{
    // Layers are closed without painting, and the page context is restored all the way to depth 0,
    // ending any transparency layer on the way. The next page then starts with no refused
    // transform.
    CloseLayers();
    FlushMessages();
    RestoreTo(m_PageContext, 0);
    m_BadTransform = false;
}

void XCGDrawingContext::DropImagesNotDrawn()
{
    // Run before SetPageSize clears the flags. An image therefore survives a page boundary only if
    // the page just ended drew it or found it in the cache.
    std::erase_if(m_ImageCache, [](const auto& entry) { return !entry.second.drawn; });
}

void XCGDrawingContext::DropImagesExcept(const std::function<bool(std::string_view partName)>& keep)
{
    // `keep` sees only the part name, cut at the NUL that GetCGImage puts before "WxH@alpha".
    std::erase_if(m_ImageCache, [&keep](const auto& entry) {
        const std::string& key = entry.first; // the part name, a NUL, then the size and alpha
        return !keep(std::string_view(key).substr(0, key.find('\0')));
    });
}

// The width is not used; only the height sets the flip.
void XCGDrawingContext::SetPageSize(double, double height)
{
    CloseLayers();
    FlushMessages();
    // Order matters: evict the images the finished page did not use, then mark the rest undrawn
    // for the new page.
    DropImagesNotDrawn();
    for (auto& entry : m_ImageCache)
        entry.second.drawn = false;
    m_UncachedImage.reset();
    // Swapping with empty vectors frees the glyph buffers' capacity, not just their contents.
    std::vector<CGGlyph>().swap(m_RunGlyphs);
    std::vector<CGPoint>().swap(m_RunPositions);
    m_PageHeight = height;
    // A height of 792 gives base [1 0 0 -1 0 792], so y-down user coordinates land y-up. A
    // non-finite height falls back to a flip at 0.
    m_PageBase = Flip(0, Finite(height) ? height : 0);
    m_Base = m_PageBase;
    m_BadTransform = false;
}

XMatrix XCGDrawingContext::GetUserMatrix() const
{
    return m_UserMatrix;
}

// Cells hold a kind followed by its coordinates: three cells for a move or line, seven for a
// curve, one for a close. A command cut short at the end stops the walk, keeping what was already
// added. Unknown kinds are skipped one cell at a time.
void XCGDrawingContext::SetPath(const XPath* path)
{
    CGContextBeginPath(m_Context);
    if (!path)
        return;
    const XPathCell* c = path->cells;
    for (int32_t i = 0; i < path->length;) {
        switch (c[i].kind) {
        case XPathMoveTo:
            if (i + 3 > path->length)
                return;
            CGContextMoveToPoint(m_Context, c[i + 1].value, c[i + 2].value);
            i += 3;
            break;
        case XPathLineTo:
            if (i + 3 > path->length)
                return;
            CGContextAddLineToPoint(m_Context, c[i + 1].value, c[i + 2].value);
            i += 3;
            break;
        case XPathCurveTo:
            if (i + 7 > path->length)
                return;
            CGContextAddCurveToPoint(m_Context, c[i + 1].value, c[i + 2].value, c[i + 3].value, c[i + 4].value,
                c[i + 5].value, c[i + 6].value);
            i += 7;
            break;
        case XPathClosePath:
            CGContextClosePath(m_Context);
            i += 1;
            break;
        default: i += 1; break;
        }
    }
}

void XCGDrawingContext::SetColor(XColorSpace* colorSpace, const double* colour, double alpha, int fill)
{
    // A non-finite alpha becomes fully transparent. With no colour or no colour space, the colour
    // stays black at that alpha.
    double rgba[4] = {0, 0, 0, Finite(alpha) ? alpha : 0};
    if (colour && colorSpace == GetDeviceRGB()) {
        rgba[0] = colour[0], rgba[1] = colour[1], rgba[2] = colour[2];
    } else if (colour && colorSpace) {
        colorSpace->ConvertColor(colour, GetDeviceRGB(), rgba);
    }
    // The colour is always made in device RGB; `fill` picks whether it becomes the fill colour or
    // the stroke colour.
    CGHandle<CGColor> c(CGColorCreate(m_RGB.get(), rgba));
    if (fill)
        CGContextSetFillColorWithColor(m_Context, c.get());
    else
        CGContextSetStrokeColorWithColor(m_Context, c.get());
}

void XCGDrawingContext::SetLineStyle(const XStrokeState* stroke, const XMatrix* m)
{
    if (!stroke || !m)
        return;
    // The square root of |det| is the matrix's average scale. For a scale of 2, det is 4 and the
    // expansion is 2.
    const double expansion = std::sqrt(std::fabs(m->a * m->d - m->b * m->c));
    double width = stroke->lineWidth;
    // A width under 0.1 once scaled is widened to one device unit. At expansion 2, a width of 0.04
    // scales to 0.08, so it becomes 0.5. A non-finite width is treated the same way.
    if (!Finite(width) || width * expansion < static_cast<double>(0.1f))
        width = 1 / expansion;
    CGContextSetLineWidth(m_Context, width);
    // A dash is set only with a positive count and an array; otherwise the context keeps whatever
    // dash it had.
    if (stroke->dashCount != 0 && stroke->dashes && stroke->dashCount > 0)
        CGContextSetLineDash(m_Context, stroke->dashPhase, stroke->dashes, static_cast<size_t>(stroke->dashCount));
    switch (stroke->endCap) {
    case XLineCapRound: CGContextSetLineCap(m_Context, kCGLineCapRound); break;
    case XLineCapSquare: CGContextSetLineCap(m_Context, kCGLineCapSquare); break;
    default: CGContextSetLineCap(m_Context, kCGLineCapButt); break;
    }
    switch (stroke->lineJoin) {
    case 1: CGContextSetLineJoin(m_Context, kCGLineJoinRound); break;
    case 2: CGContextSetLineJoin(m_Context, kCGLineJoinBevel); break;
    // Joins 0 and 3 both become miter joins with the miter limit. Other unknown values leave the
    // join unchanged.
    case 0:
    case 3:
        CGContextSetLineJoin(m_Context, kCGLineJoinMiter);
        CGContextSetMiterLimit(m_Context, stroke->miterLimit);
        break;
    default: break;
    }
}

void XCGDrawingContext::ClipToNothing()
{
    // Clipping to an empty rectangle hides everything until the matching PopClip. The caller's
    // save is already open, so the pairing stays balanced. The path is cleared afterwards.
    CGContextBeginPath(m_Context);
    CGContextAddRect(m_Context, CGRect{{0, 0}, {0, 0}});
    CGContextClip(m_Context);
    CGContextBeginPath(m_Context);
}

void XCGDrawingContext::ClipPath(const XPath* path, const XRect*, int evenOdd, const XMatrix* m)
{
    // Every clip opens a save, whether it succeeds or not, for PopClip to undo. The rectangle
    // argument is not used.
    SaveState();
    SetTransform(m);
    if (m_BadTransform || !XPathIsFinite(path))
        return ClipToNothing();
    SetPath(path);
    // Only an evenOdd of exactly 1 selects the even-odd rule.
    if (evenOdd == 1)
        CGContextEOClip(m_Context);
    else
        CGContextClip(m_Context);
}

void XCGDrawingContext::FillPath(
    const XPath* path, int evenOdd, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha)
{
    // Fills open no save. A refused matrix or a non-finite path draws nothing.
    SetTransform(m);
    if (m_BadTransform || !XPathIsFinite(path))
        return;
    SetColor(colorSpace, colour, alpha, 1);
    SetPath(path);
    CGContextDrawPath(m_Context, evenOdd == 1 ? kCGPathEOFill : kCGPathFill);
}

void XCGDrawingContext::StrokePath(const XPath* path, const XStrokeState* stroke, const XMatrix* m,
    XColorSpace* colorSpace, const double* colour, double alpha)
{
    SetTransform(m);
    if (m_BadTransform || !XPathIsFinite(path))
        return;
    SetColor(colorSpace, colour, alpha, 0);
    // The stroke width is judged against `m`'s own scale, not the whole CTM.
    SetLineStyle(stroke, m);
    SetPath(path);
    CGContextDrawPath(m_Context, kCGPathStroke);
}

void XCGDrawingContext::ClipStrokePath(const XPath* path, const XRect*, const XStrokeState* stroke, const XMatrix* m)
{
    SaveState();
    SetTransform(m);
    if (m_BadTransform || !XPathIsFinite(path))
        return ClipToNothing();
    SetPath(path);
    SetLineStyle(stroke, m);
    // The path becomes the outline of its stroke, so the clip is the stroked area.
    CGContextReplacePathWithStrokedPath(m_Context);
    CGContextClip(m_Context);
}

CGFontRef XCGDrawingContext::GetCGFont(XFont* font)
{
    if (!font)
        return nullptr;
    // The cache is searched by the pointer's bytes. A font without a FreeType library or face data
    // gets no CGFont and draws nothing.
    if (void* cached = m_FontCache.Lookup(&font))
        return static_cast<CGFontRef>(cached);
    if (!font->library || !font->library->ftLibrary || !font->fontData || font->fontDataLength <= 0)
        return nullptr;
    // A face of its own on a copy of the bytes, in the document's FreeType library (which the font references):
    // cairo may keep the face in its caches after the document and its fonts are gone.
    CGFontRef cgFont = nullptr;
    {
        // The lock on the face slot is held only while the face is made from the font's bytes.
        FontLock guard(font->lockTable, XLockTable::kFaceSlot);
        cgFont = CGFontCreateWithDataProvider(
            font->library->ftLibrary, font->fontData, static_cast<size_t>(font->fontDataLength), font->faceIndex);
    }
    if (!cgFont)
        return nullptr;
    // If insertion throws, the new CGFont is released and no XFont reference is taken, so nothing
    // leaks.
    try {
        m_FontCache.Insert(&font, cgFont);
    } catch (const XError&) {
        CGFontRelease(cgFont);
        return nullptr;
    }
    // The cache's reference on its key: the address cannot come back as another font while it is cached.
    font->Keep();
    return cgFont;
}

void XCGDrawingContext::DrawGlyphs(XText* text, CGTextDrawingMode mode)
{
    if (!text || !text->font || text->count <= 0 || !text->items)
        return;
    // Glyph space is y-up: S(1, -1), then the run's rotation.
    const XMatrix textMatrix = Then(XMatrix{1, 0, 0, -1, 0, 0}, text->secondMatrix);
    // A run too large for the layer's fonts is skipped, as on the cairo road, before the layer sees it.
    const double size = text->fontSize;
    // The font matrix is the text matrix scaled by the font size, without translation. It is what
    // XGlyphRunIsDrawable checks against the current CTM.
    const XMatrix fontMatrix{size * textMatrix.a, size * textMatrix.b, size * textMatrix.c, size * textMatrix.d, 0, 0};
    const CGAffineTransform ctm = CGContextGetCTM(m_Context);
    if (!XGlyphRunIsDrawable(fontMatrix, XMatrix{ctm.a, ctm.b, ctm.c, ctm.d, ctm.tx, ctm.ty}))
        return;
    CGFontRef font = GetCGFont(text->font);
    if (!font)
        return;
    // The buffers are reused from run to run: cleared here, with their capacity kept until
    // SetPageSize frees it.
    std::vector<CGGlyph>& glyphs = m_RunGlyphs;
    std::vector<CGPoint>& positions = m_RunPositions;
    glyphs.clear();
    positions.clear();
    // If reserving space fails, the whole run is skipped rather than drawn in part.
    try {
        glyphs.reserve(static_cast<size_t>(text->count));
        positions.reserve(static_cast<size_t>(text->count));
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int32_t i = 0; i < text->count; ++i) {
        const XTextItem& item = text->items[i];
        // Glyph ids outside 0..65535 and items with non-finite positions are dropped; the rest
        // keep their order.
        if (item.glyph < 0 || item.glyph > 0xFFFF || !Finite(item.x) || !Finite(item.y))
            continue;
        glyphs.push_back(static_cast<CGGlyph>(item.glyph));
        positions.push_back(CGPoint{item.x, item.y});
    }
    CGContextSetFont(m_Context, font);
    CGContextSetFontSize(m_Context, text->fontSize);
    CGContextSetTextMatrix(m_Context, ToCG(textMatrix));
    CGContextSetTextDrawingMode(m_Context, mode);
    // The glyphs are drawn in the mode the caller chose: fill, stroke, clip, or stroke-and-clip.
    CGContextShowGlyphsAtPositions(m_Context, glyphs.data(), positions.data(), glyphs.size());
}

void XCGDrawingContext::FillText(
    XText* text, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha)
{
    SetTransform(m);
    if (m_BadTransform)
        return;
    SetColor(colorSpace, colour, alpha, 1);
    DrawGlyphs(text, kCGTextFill);
}

void XCGDrawingContext::StrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m, XColorSpace* colorSpace,
    const double* colour, double alpha)
{
    SetTransform(m);
    if (m_BadTransform)
        return;
    SetColor(colorSpace, colour, alpha, 0);
    SetLineStyle(stroke, m);
    DrawGlyphs(text, kCGTextStroke);
}

void XCGDrawingContext::ClipText(XText* text, const XMatrix* m, int)
{
    // Each clip text call opens its own save; the accumulate flag is not used.
    SaveState();
    SetTransform(m);
    if (m_BadTransform)
        return ClipToNothing();
    // Clip only: a fill-and-clip mode would paint the glyphs in whatever fill colour is current under the brush.
    DrawGlyphs(text, kCGTextClip);
}

void XCGDrawingContext::ClipStrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m)
{
    SaveState();
    SetTransform(m);
    if (m_BadTransform)
        return ClipToNothing();
    SetLineStyle(stroke, m);
    DrawGlyphs(text, kCGTextStrokeClip);
}

// Invisible text draws nothing here.
void XCGDrawingContext::IgnoreText(XText*, const XMatrix*) {}

bool XCGDrawingContext::GradientStops(
    XShade* shade, double alpha, std::vector<double>* colours, std::vector<double>* locations)
{
    XColorSpace* space = shade->m_ColorSpace;
    const int32_t components = space ? space->m_Components : 3;
    // A sample holds up to 32 components plus alpha, which is the size of the local array below.
    if (components < 1 || components > 32)
        return false;
    const double a = Finite(alpha) ? alpha : 0;
    try {
        colours->assign(kGradientStops * 4, 0.0);
        locations->assign(kGradientStops, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t i = 0; i < kGradientStops; ++i) {
        double sample[33] = {};
        // A sampled function table supplies row i directly. Otherwise the stops are interpolated
        // at t = i / 255, so stop 0 is t = 0 and stop 255 is t = 1.
        if (shade->m_UseFunction)
            std::memcpy(sample, shade->m_Function[i], sizeof(double) * static_cast<size_t>(components + 1));
        else
            XShade::StopColorAt(
                shade->m_Stops.get(), static_cast<int64_t>(shade->m_StopCount), components, i / 255.0, sample);
        double rgb[3] = {0, 0, 0};
        if (!space || space == GetDeviceRGB()) {
            rgb[0] = sample[0], rgb[1] = sample[1], rgb[2] = sample[2];
        } else {
            space->ConvertColor(sample, GetDeviceRGB(), rgb);
        }
        // Stop i fills four slots: stop 10 takes colours[40..43]. Its alpha is the sample's own
        // alpha times the call's alpha.
        double* stop = &(*colours)[static_cast<size_t>(i) * 4];
        stop[0] = rgb[0], stop[1] = rgb[1], stop[2] = rgb[2];
        stop[3] = sample[components] * a;
        (*locations)[static_cast<size_t>(i)] = i / 256.0;
    }
    return true;
}

void XCGDrawingContext::FillShade(XShade* shade, const XMatrix* m, int, double alpha)
{
    SetTransform(m);
    // Only linear and radial shadings are drawn, under the CTM and clip in force. The stroke flag
    // is not used.
    if (m_BadTransform || !shade || (shade->m_Type != kShadeLinear && shade->m_Type != kShadeRadial))
        return;
    std::vector<CGFloat> colours, locations;
    if (!GradientStops(shade, alpha, &colours, &locations))
        return;
    CGHandle<CGGradient> gradient(
        CGGradientCreateWithColorComponents(m_RGB.get(), colours.data(), locations.data(), kGradientStops));
    if (!gradient)
        return;
    uint32_t options = 0;
    // Repeat and reflect replace the extend flags. A pad spread extends only on the sides whose
    // flag is set.
    if (shade->m_SpreadMethod == kSpreadRepeat) {
        options = kCGGradientDrawsRepeat;
    } else if (shade->m_SpreadMethod == kSpreadReflect) {
        options = kCGGradientDrawsReflect;
    } else {
        if (shade->m_Extend[0])
            options |= kCGGradientDrawsBeforeStartLocation;
        if (shade->m_Extend[1])
            options |= kCGGradientDrawsAfterEndLocation;
    }
    if (shade->m_Type == kShadeLinear) {
        CGContextDrawLinearGradient(
            m_Context, gradient.get(), CGPoint{shade->m_X0, shade->m_Y0}, CGPoint{shade->m_X1, shade->m_Y1}, options);
    } else {
        CGContextDrawRadialGradient(m_Context, gradient.get(), CGPoint{shade->m_X0, shade->m_Y0}, shade->m_R0,
            CGPoint{shade->m_X1, shade->m_Y1}, shade->m_R1, options);
    }
}

CGImageRef XCGDrawingContext::GetCGImage(XImage* image, int32_t width, int32_t height, double alpha)
{
    XPixelMap* source = nullptr;
    try {
        source = image->GetPixelMap(width, height);
    } catch (const XError&) {
        return nullptr;
    }
    if (!source || source->m_Width <= 0 || source->m_Height <= 0)
        return nullptr;
    // Alpha is clamped to 0..1 and truncated to a byte, so 0.5 becomes 127.
    const double clamped = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
    const auto alphaByte = static_cast<int32_t>(clamped * 255);
    std::string key;
    // The key is the part name, a NUL, then "WxH@alpha". An image without a name is never cached
    // and goes into m_UncachedImage instead.
    if (!image->m_Name.empty()) {
        try {
            key = image->m_Name;
            key += '\0';
            key += std::to_string(source->m_Width) + 'x' + std::to_string(source->m_Height) + '@' +
                std::to_string(alphaByte);
            auto found = m_ImageCache.find(key);
            if (found != m_ImageCache.end()) {
                // A cache hit marks the image as drawn, so the coming page boundary keeps it.
                found->second.drawn = true;
                return found->second.image.get();
            }
        } catch (const std::bad_alloc&) {
            key.clear();
        }
    }
    // DeviceBGR pixels that are premultiplied already (or opaque), drawn at alpha 1, are the layer's own
    // layout: the image is made over them, holding a reference on the map, instead of over a copy.
    CGHandle<CGImage> picture;
    if (alphaByte == 255 && source->colorSpace == GetDeviceBGR() && source->m_Channels == 4 && source->samples) {
        bool premultiplied = source->premultiplied != 0;
        if (!premultiplied) {
            // The map counts as opaque only if every pixel's loaded word keeps 0xFF in its high
            // byte, the alpha in the layer's order.
            uint32_t opaque = 0xFF000000u;
            const size_t count = static_cast<size_t>(source->m_Width) * static_cast<size_t>(source->m_Height) * 4;
            for (size_t i = 0; i < count; i += 4)
                opaque &= LoadSamples4(source->samples + i);
            premultiplied = opaque == 0xFF000000u;
        }
        if (premultiplied) {
            // The reference taken here belongs to the image and is dropped by its release
            // callback. If the image cannot be made, it is dropped at once.
            source->Keep();
            picture.reset(CGImageCreateWithPixelsNoCopy(
                static_cast<size_t>(source->m_Width), static_cast<size_t>(source->m_Height),
                static_cast<size_t>(source->m_Width) * 4, reinterpret_cast<const uint32_t*>(source->samples), true,
                [](void* map) { static_cast<XPixelMap*>(map)->Release(); }, source));
            if (!picture)
                source->Release();
        }
    }
    // Otherwise DeviceRGB or DeviceBGR pixels go into the image as they are, premultiplied with the alpha on
    // the way; other spaces are converted to a DeviceRGB copy first.
    XPixelMapRef copy;
    const XPixelMap* pixels = source;
    // Anything other than four-channel DeviceRGB or DeviceBGR samples is converted into a
    // DeviceRGB copy that lives until this call returns.
    if (!picture &&
        !((source->colorSpace == GetDeviceRGB() || source->colorSpace == GetDeviceBGR()) && source->m_Channels == 4 &&
            source->samples)) {
        XIRect bounds{0, 0, source->m_Width, source->m_Height};
        copy.reset(XPixelMap::Create(GetDeviceRGB(), &bounds, nullptr));
        if (!copy || copy->m_Channels != 4 || !copy->samples)
            return nullptr;
        XPixelMap::ConvertPixelMap(source, copy.get());
        pixels = copy.get();
    }
    struct Rows {
        const XPixelMap* map;
        uint32_t k;
    } rows{pixels, static_cast<uint32_t>(alphaByte)};
    // Each pixel as XPixelMap::PremultiplyWithAlpha makes it, then in the layer's order (alpha, red, green,
    // blue from the high byte down): a DeviceRGB pixel's first and third samples change places.
    auto write = [](void* info, size_t y, uint32_t* row, size_t width) {
        const auto* r = static_cast<const Rows*>(info);
        const uint8_t* s = r->map->Row(static_cast<int32_t>(y));
        const uint32_t k = r->k;
        // Already premultiplied at full alpha: BGR rows are copied as they are, and RGB rows only
        // swap their first and third samples.
        if (r->map->premultiplied && k == 255) { // every sample stays as it is
            if (r->map->colorSpace == GetDeviceBGR()) {
                std::memcpy(row, s, width * 4);
            } else {
                for (size_t x = 0; x < width; ++x)
                    row[x] = SwapSamples02(LoadSamples4(s + 4 * x));
            }
        } else if (r->map->colorSpace == GetDeviceBGR()) {
            if (r->map->premultiplied) {
                for (size_t x = 0; x < width; ++x)
                    row[x] = ScaleSamples4(LoadSamples4(s + 4 * x), k);
            } else {
                for (size_t x = 0; x < width; ++x)
                    row[x] = PremultiplySamples4WithAlpha(LoadSamples4(s + 4 * x), k);
            }
        } else if (r->map->premultiplied) {
            for (size_t x = 0; x < width; ++x)
                row[x] = SwapSamples02(ScaleSamples4(LoadSamples4(s + 4 * x), k));
        } else {
            for (size_t x = 0; x < width; ++x)
                row[x] = SwapSamples02(PremultiplySamples4WithAlpha(LoadSamples4(s + 4 * x), k));
        }
    };
    if (!picture)
        picture.reset(CGImageCreateWithRowWriter(
            static_cast<size_t>(pixels->m_Width), static_cast<size_t>(pixels->m_Height), true, write, &rows));
    if (!picture)
        return nullptr;
    // If the cache cannot take the entry, the image lands in m_UncachedImage. That slot holds only
    // the latest such image, so the returned pointer lasts until the next one or the next page.
    if (!key.empty()) {
        try {
            auto placed = m_ImageCache.emplace(std::move(key), CachedImage{std::move(picture), true});
            return placed.first->second.image.get();
        } catch (const std::bad_alloc&) {
            // Drawn all the same, only not kept.
        }
    }
    m_UncachedImage = std::move(picture);
    return m_UncachedImage.get();
}

void XCGDrawingContext::FillImage(XImage* image, const XMatrix* m, int, double alpha)
{
    if (!image || !m || m_BadTransform || !Finite(alpha))
        return;
    // The pixel size asked for is the length of each column of `m`: {200, 0, 0, 100, ...} asks for
    // 200 x 100 pixels. Lengths beyond int32 draw nothing.
    const double w = std::sqrt(m->a * m->a + m->b * m->b), h = std::sqrt(m->c * m->c + m->d * m->d);
    if (!Finite(w) || !Finite(h) || w > 2147483647.0 || h > 2147483647.0)
        return;
    CGImageRef picture = GetCGImage(image, static_cast<int32_t>(w), static_cast<int32_t>(h), alpha);
    if (!picture)
        return;
    const double width = static_cast<double>(CGImageGetWidth(picture));
    const double height = static_cast<double>(CGImageGetHeight(picture));
    // Inside a direct tile whose layer is the current context, the image is not drawn. It is kept
    // on the entry with its placement, for EndTile to build an image pattern from.
    if (m_LayerTop >= 0) {
        CGLayerEntry& top = m_LayerStack[static_cast<size_t>(m_LayerTop)];
        if (!top.isMask && top.direct && m_Context == CGLayerGetContext(top.layer.get())) {
            // The tile's image, placed as below: its pixels (y-up) flipped onto the user space in force, then
            // that space's matrix (the CTM without the layer's base) into the cell.
            const CGAffineTransform ctm = CGContextGetCTM(m_Context);
            XMatrix inForce{ctm.a, ctm.b, ctm.c, ctm.d, ctm.tx, ctm.ty};
            XMatrix unbase, unuser;
            XMatrix::Invert(&unbase, &m_Base);
            XMatrix::Invert(&unuser, &m_UserMatrix);
            // Removing the user matrix and the base from the CTM leaves the matrix the element
            // gave.
            inForce = Then(Then(inForce, unuser), unbase);
            top.imageToCell = Then(Flip(0, static_cast<double>(height)), inForce);
            CGImageRetain(picture);
            top.image.reset(picture);
            return;
        }
    }
    // Row 0 at the top of the y-down space: the image is drawn under [1 0 0 -1 0 height].
    CGContextSaveGState(m_Context);
    CGContextConcatCTM(m_Context, CGAffineTransform{1, 0, 0, -1, 0, static_cast<double>(height)});
    CGContextDrawImage(m_Context, CGRect{{0, 0}, {width, height}}, picture);
    CGContextRestoreGState(m_Context);
}

void XCGDrawingContext::ClipImageMask(XImage*, const XRect*, const XMatrix*)
{
    // No clip is applied: only the save that PopClip will undo.
    SaveState();
}

// For an area from (10, 20) to (110, 70), the layer is 100 x 50 and the base Flip(10, 70) puts the
// area's corner (10, 70) at the layer's origin.
void XCGDrawingContext::BeginMask(const XRect* area, int, XColorSpace*, const double*, int)
{
    CGLayerEntry entry;
    entry.isMask = true;
    entry.parentContext = m_Context;
    entry.parentBase = m_Base;
    const bool usable = area && Finite(area->x1) && Finite(area->y1) && Finite(area->x2) && Finite(area->y2) &&
        area->x2 > area->x1 && area->y2 > area->y1 && Finite(area->x2 - area->x1) && Finite(area->y2 - area->y1);
    if (usable) {
        entry.layer.reset(
            CGLayerCreateWithContext(m_Context, CGSize{area->x2 - area->x1, area->y2 - area->y1}, nullptr));
        entry.base = Flip(area->x1, area->y2);
        entry.areaCorner = XPoint(area->x1, area->y2);
    }
    // An unusable area, or a layer that cannot be made, gives a 1 x 1 layer marked empty. It is
    // drawn into but never painted.
    if (!entry.layer) {
        // Drawn into a layer nobody paints.
        entry.empty = true;
        entry.layer.reset(CGLayerCreateWithContext(m_Context, CGSize{1, 1}, nullptr));
        entry.base = Flip(0, 1);
    }
    // If the push fails, drawing stays in the parent context and no entry is left to end.
    try {
        m_LayerStack.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        return;
    }
    ++m_LayerTop;
    CGLayerEntry& pushed = m_LayerStack.back();
    if (pushed.layer) {
        m_Context = CGLayerGetContext(pushed.layer.get());
        m_Base = pushed.base;
    }
}

void XCGDrawingContext::PopClip()
{
    // Undoes one clip's save directly on the context, without RestoreState's message or count.
    CGContextRestoreGState(m_Context);
}

void XCGDrawingContext::FillImageMask(XImage*, const XMatrix*, XColorSpace*, const double*, double) {}

void XCGDrawingContext::EndMask()
{
    // One state is restored first. Then, only for a mask that has no content layer yet, drawing
    // moves to a content layer of the mask's size created in the parent.
    RestoreState();
    if (m_LayerTop < 0)
        return;
    CGLayerEntry& entry = m_LayerStack[static_cast<size_t>(m_LayerTop)];
    if (!entry.isMask || entry.contentLayer)
        return;
    // The content goes into a layer of its own over the same area, painted through the mask at its end.
    const CGSize size = CGLayerGetSize(entry.layer.get());
    entry.contentLayer.reset(CGLayerCreateWithContext(entry.parentContext, size, nullptr));
    if (entry.contentLayer) {
        m_Context = CGLayerGetContext(entry.contentLayer.get());
        m_Base = entry.base;
    } else {
        // If the content layer cannot be made, the mask is marked empty, so EndOpacityMask paints
        // nothing.
        entry.empty = true;
    }
}

// Groups draw their content straight into the current context.
void XCGDrawingContext::BeginGroup(const XRect*, int, int, int, double) {}

void XCGDrawingContext::EndGroup() {}

void XCGDrawingContext::EndOpacityMask()
{
    if (m_LayerTop < 0 || !m_LayerStack[static_cast<size_t>(m_LayerTop)].isMask)
        return;
    CGLayerEntry& entry = m_LayerStack[static_cast<size_t>(m_LayerTop)];
    // The parent becomes current again in every case. The layers are painted only if both exist
    // and the entry is not empty.
    m_Context = entry.parentContext;
    m_Base = entry.parentBase;
    if (!entry.empty && entry.layer && entry.contentLayer) {
        // In the parent's default space, at the area's corner.
        const XPoint corner = XMatrix::TransformPoint(&entry.parentBase, entry.areaCorner.x, entry.areaCorner.y);
        CGContextSaveGState(m_Context);
        // Concatenating the CTM's inverse cancels it, so the corner is placed in the parent's
        // default space.
        CGContextConcatCTM(m_Context, CGAffineTransformInvert(CGContextGetCTM(m_Context)));
        CGContextDrawLayerThroughAlphaMask(
            m_Context, CGPoint{corner.x, corner.y}, entry.contentLayer.get(), entry.layer.get());
        CGContextRestoreGState(m_Context);
    }
    m_LayerStack.pop_back();
    --m_LayerTop;
}

void XCGDrawingContext::BeginTile(const XRect*, const XRect* view, const XMatrix* matrix, const XMatrix* inverse,
    int tileMode, double xstep, double ystep, int direct, int stroke)
{
    // The parent takes the tile's matrix and a save that EndTile's RestoreState undoes. The area
    // argument is not used.
    SetTransform(matrix);
    SaveState();
    CGLayerEntry entry;
    entry.parentContext = m_Context;
    entry.parentBase = m_Base;
    entry.xStep = xstep;
    entry.yStep = ystep;
    entry.stroke = stroke;
    entry.tileMode = tileMode;
    entry.direct = direct != 0;
    if (inverse)
        entry.patternMatrix = *inverse;
    // A tile is drawn only with an invertible inverse, a finite non-empty view, and positive
    // finite steps. Otherwise it gets a 1 x 1 empty layer that is never painted.
    const bool usable = view && UsableMatrix(inverse) && Finite(view->x1) && Finite(view->y1) && Finite(view->x2) &&
        Finite(view->y2) && view->x2 > view->x1 && view->y2 > view->y1 && Finite(xstep) && Finite(ystep) && xstep > 0 &&
        ystep > 0;
    if (usable) {
        entry.view = *view;
        entry.layer.reset(
            CGLayerCreateWithContext(m_Context, CGSize{view->x2 - view->x1, view->y2 - view->y1}, nullptr));
        entry.base = Flip(0, view->y2 - view->y1);
    }
    if (!entry.layer) {
        entry.empty = true;
        entry.layer.reset(CGLayerCreateWithContext(m_Context, CGSize{1, 1}, nullptr));
        entry.base = Flip(0, 1);
    }
    try {
        m_LayerStack.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        return;
    }
    ++m_LayerTop;
    CGLayerEntry& pushed = m_LayerStack.back();
    if (pushed.layer) {
        m_Context = CGLayerGetContext(pushed.layer.get());
        m_Base = pushed.base;
        // Content inside the layer is drawn under the inverse matrix, the layer's flip, and the
        // user matrix.
        SetTransform(inverse);
    }
}

void XCGDrawingContext::DrawTileCell(void* info, CGContextRef cell)
{
    // The pattern calls this for each cell; it paints the tile's layer at the cell's origin.
    CGContextDrawLayerAtPoint(cell, CGPoint{0, 0}, static_cast<CGLayerRef>(info));
}

void XCGDrawingContext::ReleaseTileLayer(void* info)
{
    // This pairs with the CGLayerRetain in EndTile, so the pattern keeps the layer alive after the
    // entry is popped.
    CGLayerRelease(static_cast<CGLayerRef>(info));
}

void XCGDrawingContext::EndTile()
{
    // A mask on top, or no layer at all, leaves EndTile doing nothing.
    if (m_LayerTop < 0 || m_LayerStack[static_cast<size_t>(m_LayerTop)].isMask)
        return;
    CGLayerEntry& entry = m_LayerStack[static_cast<size_t>(m_LayerTop)];
    m_Context = entry.parentContext;
    m_Base = entry.parentBase;
    // Switching to the parent first makes this restore undo BeginTile's save on the parent.
    RestoreState();
    // A direct tile is painted only if FillImage captured its image. A content tile is painted
    // whenever it is not empty.
    if (!entry.empty && (!entry.direct || entry.image)) {
        XMatrix toDevice;
        XMatrix::Invert(&toDevice, &entry.patternMatrix);
        // XTileNone gives a single cell; any other mode repeats cells at constant spacing.
        const CGPatternTiling tiling =
            entry.tileMode == XTileNone ? kCGPatternTilingNone : kCGPatternTilingConstantSpacing;
        CGHandle<CGPattern> pattern;
        if (entry.direct) {
            // Pattern space (the image's pixels, y-up) to the parent's default space: the image into the cell,
            // the cell to device space, then the parent's base.
            const XMatrix matrix = Then(Then(entry.imageToCell, toDevice), entry.parentBase);
            pattern.reset(CGPatternCreateWithImage(entry.image.get(), ToCG(matrix), tiling));
        } else {
            // Pattern space (the cell, y-up) to the parent's default space: the cell's flip, the cell to device
            // space (the inverse of BeginTile's second matrix), then the parent's base.
            const XMatrix matrix = Then(Then(Flip(0, entry.yStep), toDevice), entry.parentBase);
            CGLayerRetain(entry.layer.get());
            const CGPatternCallbacks callbacks{0, DrawTileCell, ReleaseTileLayer};
            pattern.reset(CGPatternCreate(entry.layer.get(),
                CGRect{{0, 0}, {entry.view.x2 - entry.view.x1, entry.view.y2 - entry.view.y1}}, ToCG(matrix),
                entry.xStep, entry.yStep, tiling, true, &callbacks));
        }
        CGHandle<CGColorSpace> space(CGColorSpaceCreatePattern(nullptr));
        CGContextSetFillColorSpace(m_Context, space.get());
        // The pattern fills the current path at full alpha.
        const CGFloat alpha = 1.0;
        CGContextSetFillPattern(m_Context, pattern.get(), &alpha);
        // With the stroke flag the path is the element's stroke (ClipStrokePath replaced it): filling it paints
        // the stroke's area with the pattern.
        CGContextFillPath(m_Context);
    }
    m_LayerStack.pop_back();
    --m_LayerTop;
}

void XCGDrawingContext::SaveState()
{
    // The count goes up before the line is written, so the first save reports 1.
    ++m_SaveCount;
    AddMessage(true, m_SaveCount);
    CGContextSaveGState(m_Context);
}

void XCGDrawingContext::RestoreState()
{
    // The line carries the count before it goes down, so each restore reports the same number as
    // its save.
    AddMessage(false, m_SaveCount);
    --m_SaveCount;
    CGContextRestoreGState(m_Context);
}

int XCGDrawingContext::AddNamedDestination(const char*, size_t, int, const XPoint*)
{
    // Named destinations are not recorded; the call always returns 0.
    return 0;
}

void XCGDrawingContext::ConcatTransform(const XMatrix* m)
{
    // A refused matrix leaves the CTM as it is. An accepted one concatenates but does not clear
    // m_BadTransform.
    if (!UsableMatrix(m)) {
        m_BadTransform = true;
        return;
    }
    CGContextConcatCTM(m_Context, ToCG(*m));
}

void XCGDrawingContext::SetTransform(const XMatrix* m)
{
    if (!UsableMatrix(m)) {
        m_BadTransform = true;
        return;
    }
    // The target is the element's matrix, then the base, then the user matrix. Both it and `m`
    // must be usable, or the call is refused.
    const XMatrix target = Then(Then(*m, m_Base), m_UserMatrix);
    if (!UsableMatrix(&target)) {
        m_BadTransform = true;
        return;
    }
    m_BadTransform = false;
    const CGAffineTransform wanted = ToCG(target);
    const CGAffineTransform current = CGContextGetCTM(m_Context);
    // If the CTM already equals the target, nothing is concatenated.
    if (CGAffineTransformEqualToTransform(current, wanted))
        return;
    CGContextConcatCTM(m_Context, CGAffineTransformConcat(wanted, CGAffineTransformInvert(current)));
}

void XCGDrawingContext::SetTransformScaled(XMatrix* m)
{
    if (!m)
        return;
    const XMatrix scale{0.75, 0, 0, 0.75, 0, 0};
    *m = Then(*m, scale);
    if (!UsableMatrix(m))
        return;
    const CGAffineTransform current = CGContextGetCTM(m_Context);
    // Unlike SetTransform, no base or user matrix is applied, and m_BadTransform is left
    // untouched.
    CGContextConcatCTM(m_Context, CGAffineTransformConcat(ToCG(*m), CGAffineTransformInvert(current)));
}
