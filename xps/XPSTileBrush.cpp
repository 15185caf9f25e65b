/*
 * Paints ImageBrush and VisualBrush fills, and hands gradient brushes on by element name. An image
 * brush gets its image from AcquireBrushImage, which resolves the ImageSource part name, checks
 * the document's decoded-image cache and otherwise decodes the part by its signature. The image,
 * or a visual's element, goes into an XPSTileContent that DrawTileBrush places: the brush
 * transform, Viewport and Viewbox are composed into matrices, and the content is either painted
 * once or placed in a tile the drawing context repeats. A state with the raster flag branches to
 * DrawTileBrushCells, which keeps the viewbox in page units and draws covered cells one by one or
 * through one tile, mirroring them in DrawTileContentRaster. Both roads push the brush opacity
 * before painting and pop it on every exit through a scope guard.
 */
#include "XPSTileBrush.h"

#include "XDrawingContext.h"
#include "XError.h"
#include "XImage.h"
#include "XJPEGDecoder.h"
#include "XJPEGXRDecoder.h"
#include "XMLNode.h"
#include "XPNGDecoder.h"
#include "XPSColor.h"
#include "XPSDecodedImageCache.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XPSPartNames.h"
#include "XPSRenderState.h"
#include "XPSResourceDictionary.h"
#include "XPath.h"
#include "XPixelMap.h"
#include "XRef.h"
#include "XTIFFDecoder.h"
#include "XZipArchive.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace {

// 0.01 and 0.1 in single precision.
constexpr double kMinimumSide = 0.009999999776482582;
constexpr double kFitTolerance = 0.10000000149011612;

// Raised once for each decoder call that returns in CreateXPSImage and read by
// XPSImageDecodeCount; it is atomic, so decodes on several threads are counted without a lock.
std::atomic<uint64_t> g_Decodes{0};

XMatrix Translate(double x, double y)
{
    return XMatrix{1, 0, 0, 1, x, y};
}
XMatrix Scale(double x, double y)
{
    return XMatrix{x, 0, 0, y, 0, 0};
}
// Callers use it as "first, then second": for example, Then(Scale(w, h), matrix) sizes the image
// before matrix places it.
XMatrix Then(const XMatrix& first, const XMatrix& second)
{
    XMatrix result;
    XMatrix::Concat(&result, &first, &second);
    return result;
}

// Matches property elements such as "VisualBrush.Visual" or "ImageBrush.Transform": the text after
// the prefix must equal property exactly. Either prefix is accepted whatever the parent brush is,
// and a name that is only the prefix never matches.
bool IsBrushProperty(const XMLNode* child, const char* property)
{
    for (const char* brush : {"ImageBrush.", "VisualBrush."}) {
        const size_t length = std::strlen(brush);
        const std::string& name = child->name;
        if (name.size() > length && name.compare(0, length, brush) == 0 &&
            name.compare(length, std::string::npos, property) == 0)
            return true;
    }
    return false;
}

// Steps 6 on of the raster road's tile brush (DrawTileBrushRaster): the viewbox in page units, cells drawn
// directly where that is cheaper, else one tile.
void DrawTileBrushCells(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm1,
    const XRect& area, const char* baseURI, const char* opacity, int mode, const XRect& vb, const XRect& vp,
    XPSTileContent* content, int stroke);

} // namespace

// Loads the counter that CreateXPSImage raises.
uint64_t XPSImageDecodeCount()
{
    return g_Decodes.load();
}

void DrawBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm, const XRect& area,
    const char* baseURI, const XMLNode* brushElement, int stroke)
{
    // A missing brush draws nothing, so callers can pass whatever child they found.
    if (!brushElement)
        return;
    const std::string& name = brushElement->name;
    // Gradient brushes take kind 0 for linear and 1 for radial; any other name falls through and
    // draws nothing.
    if (name == "ImageBrush")
        DrawImageBrush(state, dictionary, ctm, area, baseURI, brushElement, stroke);
    else if (name == "VisualBrush")
        DrawVisualBrush(state, dictionary, ctm, area, baseURI, brushElement, stroke);
    else if (name == "LinearGradientBrush")
        DrawGradientBrush(state, dictionary, ctm, area, baseURI, brushElement, 0, stroke);
    else if (name == "RadialGradientBrush")
        DrawGradientBrush(state, dictionary, ctm, area, baseURI, brushElement, 1, stroke);
}

std::string ImageSourceName(const char* baseURI, const XMLNode* element)
{
    const char* source = XMLNode::GetAttribute(element, "ImageSource");
    if (!source)
        throw XError(XErrorCodes::kNoImageSource);
    std::string reference = source;
    // For a ColorConvertedBitmap value, the reference is the token between the first and second
    // blanks. For example, "{ColorConvertedBitmap /a.tif /b.icc}" yields "/a.tif". The value is
    // cut to 1023 characters first.
    if (reference.starts_with("{ColorConvertedBitmap")) {
        reference = reference.substr(0, 1023);
        const size_t blank = reference.find(' ');
        if (blank == std::string::npos)
            throw XError(XErrorCodes::kBadImageReference);
        const size_t next = reference.find(' ', blank + 1);
        reference = reference.substr(blank + 1, next == std::string::npos ? std::string::npos : next - blank - 1);
    }
    // A null base resolves as an empty string, so the reference is taken as it stands.
    return ResolvePartName(baseURI ? baseURI : "", reference);
}

std::unique_ptr<XPSPart> LoadImageSource(XPSRenderState* state, const char* baseURI, const XMLNode* element)
{
    const std::string name = ImageSourceName(baseURI, element);
    // A part archive set on the state takes precedence over the document's archive.
    XZipArchive* archive = state->partArchive ? state->partArchive : state->archive;
    if (!archive)
        throw XError(XErrorCodes::kNoImageSource);
    return archive->ReadPart(name);
}

XXPSImage* CreateXPSImageRaster(const uint8_t* bytes, size_t length)
{
    // The raster road refuses this signature with its own code before any decoding.
    // AcquireBrushImage does not mark that code as failed, so the other road can still decode the
    // same part.
    if (length >= 3 && bytes[0] == 0x49 && bytes[1] == 0x49 && bytes[2] == 0xBC)
        throw XError(XErrorCodes::kJPEGXRNotDecoded);
    return CreateXPSImage(bytes, length, false);
}

XXPSImage* CreateXPSImage(const uint8_t* bytes, size_t length, bool blueFirst)
{
    // Eight bytes are enough for the longest signature compared below, so no test reads past the
    // buffer.
    if (length < 8)
        throw XError(XErrorCodes::kBadImageReference);
    static const uint8_t kPNG[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    XPixelMap* map = nullptr;
    if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
        map = DecodeJPEGImage(bytes, length, blueFirst);
    } else if (std::memcmp(bytes, kPNG, 8) == 0) {
        XPNGDecoder decoder;
        decoder.m_BlueFirst = blueFirst;
        map = decoder.Decode(bytes, length);
    } else if (bytes[0] == 0x49 && bytes[1] == 0x49 && bytes[2] == 0xBC) {
        map = DecodeJPEGXRImage(bytes, length);
    } else if ((bytes[0] == 0x4D && bytes[1] == 0x4D) || (bytes[0] == 0x49 && bytes[1] == 0x49)) {
        map = DecodeTIFFImage(bytes, length);
    } else {
        throw XError(XErrorCodes::kUnknownImageKind);
    }
    // Counted only when the decoder returns, even if it gave no pixel map; a decoder that throws
    // is not counted.
    g_Decodes.fetch_add(1);
    // The caller owns the one reference of the new image.
    return new XXPSImage(map);
}

namespace {

// The image of an ImageBrush with one reference for the caller, decoded once per document when the state
// has one (later brushes on the same part share it), or null when the part cannot be read or decoded.
XXPSImage* AcquireBrushImage(
    XPSRenderState* state, const char* baseURI, const XMLNode* element, XPSDecodedImageCache* cache)
{
    std::string name;
    // A brush whose name cannot be resolved is simply not drawn. Nothing is marked failed, because
    // the cache is keyed by that name.
    try {
        name = ImageSourceName(baseURI, element);
    } catch (const XError&) {
        return nullptr;
    }
    if (cache) {
        if (XXPSImage* cached = cache->Find(name))
            return cached;
        // A part that failed before is neither read nor decoded again for this document.
        if (cache->HasFailed(name))
            return nullptr;
    }
    // The XRef owns the new image until the end, so a throw after decoding (for example, while
    // copying the part name) releases it.
    XRef<XXPSImage> image;
    try {
        std::unique_ptr<XPSPart> part = LoadImageSource(state, baseURI, element);
        // The raster road decodes through CreateXPSImageRaster, which never asks for blue-first
        // order; the other road follows the document's imagesBlueFirst.
        if (state->raster)
            image.reset(CreateXPSImageRaster(part->data.get(), static_cast<size_t>(part->size)));
        else
            image.reset(CreateXPSImage(part->data.get(), static_cast<size_t>(part->size),
                state->document != nullptr && state->document->imagesBlueFirst));
        image->m_Name = part->name;
    } catch (const XError& e) {
        // Reading and decoding give the same code every time: remember the part. A JPEG XR part refused by
        // the raster road is not remembered: the other road decodes it.
        if (cache && e.code != XErrorCodes::kJPEGXRNotDecoded)
            cache->MarkFailed(name);
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr; // not remembered: memory may be there next time
    }
    // Insertion happens after the name is set, so later brushes that find the image see its part
    // name.
    if (cache) {
        try {
            cache->Insert(name, image.get());
        } catch (const std::bad_alloc&) {
            // Drawn all the same, only not kept for later brushes.
        }
    }
    // Hands the reference to the caller; the cache took its own in Insert.
    return image.release();
}

} // namespace

void DrawImageBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const XRect& area, const char* baseURI, const XMLNode* element, int stroke)
{
    // Without a document there is no cache, and each brush decodes its own image.
    XPSDecodedImageCache* cache = state->document ? state->document->imageCache.get() : nullptr;
    XXPSImage* image = AcquireBrushImage(state, baseURI, element, cache);
    if (!image)
        return;
    // The brush's reference goes back when the brush is done (the cache keeps its own).
    struct Releaser {
        XPSDecodedImageCache* cache;
        XXPSImage* image;
        // Runs on every exit, including the early return below and any exception from
        // DrawTileBrush. A cached image goes back through the cache, and an uncached one drops its
        // only reference.
        ~Releaser()
        {
            if (cache)
                cache->Release(image);
            else
                image->Release();
        }
    } releaser{cache, image};
    // An image the decoder could not give pixels to is not drawn: its sizes would make every tile matrix
    // infinite or NaN.
    if (!image->m_PixelMap || image->m_Width <= 0 || image->m_Height <= 0 || !(image->m_XResolution > 0) ||
        !(image->m_YResolution > 0))
        return;
    // The tile content borrows the image, and the Releaser keeps it alive until DrawTileBrush
    // returns.
    XPSTileContent content;
    content.baseURI = baseURI;
    content.brush = element;
    content.image = image;
    content.isImage = 1;
    DrawTileBrush(state, dictionary, ctm, area, baseURI, element, &content, stroke);
}

void DrawVisualBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const XRect& area, const char* baseURI, const XMLNode* element, int stroke)
{
    const char* visualText = XMLNode::GetAttribute(element, "Visual");
    const XMLNode* visual = nullptr;
    const char* visualBase = baseURI;
    // When several VisualBrush.Visual property elements are present, the last one wins.
    for (const XMLNode* child = element->firstChild; child; child = child->nextSibling) {
        if (IsBrushProperty(child, "Visual"))
            visual = child->firstChild;
    }
    // A Visual attribute that resolves as a static resource to an element overrides the property
    // element and uses the base URI the resource came with. An unresolved attribute keeps any
    // property element and the brush's own base.
    if (visualText) {
        const XMLNode* resolved = nullptr;
        if (ResolveStaticResource(state, dictionary, &visualText, &resolved, &visualBase) && resolved)
            visual = resolved;
        else
            visualBase = baseURI;
    }
    if (!visual)
        return;
    XPSTileContent content;
    content.baseURI = visualBase;
    content.brush = element;
    content.element = visual;
    content.isImage = 0;
    DrawTileBrush(state, dictionary, ctm, area, baseURI, element, &content, stroke);
}

// Worked case: page width 800 and viewbox width 1600 give a = 0.5, and page height 1000 over
// viewbox height 1000 gives b = 1. Then f = 1 × 6 = 6, and the 1600 × 1000 viewbox becomes about
// 266.7 × 166.7.
void LimitTileResolution(XPSRenderState* state, XRect* viewbox, double* factor)
{
    *factor = 1;
    // Without a current page there is no size to compare with, so the factor stays 1.
    const XPSPage* page = state->document ? state->document->currentPage : nullptr;
    if (!page)
        return;
    const double a = page->width / (viewbox->x2 - viewbox->x1);
    const double b = page->height / (viewbox->y2 - viewbox->y1);
    // Both ratios at 1 or above (the viewbox fits on the page) leave the viewbox alone. A NaN
    // ratio also fails both tests and returns here.
    if (!(a < 1 || b < 1))
        return;
    const double f = std::max(a, b) * 6;
    // A factor below 1 would enlarge the tile it is meant to reduce.
    if (!(f >= 1) || !std::isfinite(f))
        return;
    *factor = f;
    const XMatrix reduce = Scale(1 / f, 1 / f);
    XRect reduced;
    // The scale is applied to the whole rectangle, so its origin shrinks by the same factor as its
    // sides.
    XRect::Transform(&reduced, &reduce, viewbox);
    *viewbox = reduced;
}

namespace {

// The brush's TileMode attribute; None for a missing or unknown value.
int ParseTileMode(const char* tileText)
{
    if (!tileText)
        return XTileNone;
    if (std::strcmp(tileText, "Tile") == 0)
        return XTileTile;
    if (std::strcmp(tileText, "FlipX") == 0)
        return XTileFlipX;
    if (std::strcmp(tileText, "FlipY") == 0)
        return XTileFlipY;
    if (std::strcmp(tileText, "FlipXY") == 0)
        return XTileFlipXY;
    return XTileNone;
}

// The brush's own transform: its Transform attribute or property element, a static resource resolved.
XMatrix BrushTransform(
    XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* brushElement, const char* transform)
{
    const XMLNode* transformElement = nullptr;
    // When several Transform property elements are present, the last one wins.
    for (const XMLNode* child = brushElement->firstChild; child; child = child->nextSibling) {
        if (IsBrushProperty(child, "Transform"))
            transformElement = child->firstChild;
    }
    // A resource may replace the attribute text or the element. Text, when present, is parsed in
    // preference to an element.
    ResolveStaticResource(state, dictionary, &transform, &transformElement, nullptr);
    XMatrix brush = XMatrix::Identity();
    if (transform)
        ParseMatrix(transform, &brush);
    else if (transformElement)
        ParseMatrixTransform(transformElement, &brush);
    return brush;
}

bool DegenerateRect(const XRect& r)
{
    // Sides are compared by magnitude, so a reversed rectangle still counts. A NaN side fails the
    // comparison and counts as degenerate. For example, a width of 0.005 is degenerate.
    return !(std::fabs(r.x2 - r.x1) >= kMinimumSide) || !(std::fabs(r.y2 - r.y1) >= kMinimumSide);
}

// An image's viewbox in its pixels (from 96 dpi units), kept in `origin`, then reduced when a tile of it would
// be too large; returns whether the image is painted directly as its own tile (no reduction).
bool PlaceImageViewbox(
    XPSRenderState* state, const XXPSImage* image, int mode, XRect* vb, XRect* origin, double* factor)
{
    const double w = image->m_Width;
    const double h = image->m_Height;
    const double xr = image->m_XResolution;
    const double yr = image->m_YResolution;
    // TileMode None always fits. Otherwise the viewbox must start at 0,0, and in one axis the
    // image's size in 96 dpi units may exceed the viewbox side by at most the tolerance. For
    // example, 300 px at 300 dpi is 96 units, so a 96-wide viewbox fits.
    const bool fits = mode == XTileNone ||
        (vb->x1 == 0 && vb->y1 == 0 &&
            (h / yr * 96 - (vb->y2 - vb->y1) <= kFitTolerance || w / xr * 96 - (vb->x2 - vb->x1) <= kFitTolerance));
    // Converts 96 dpi units to image pixels: at 300 dpi, the viewbox 0,0,96,96 becomes
    // 0,0,300,300. At 96 dpi the viewbox is already in pixels.
    if (xr != 96 || yr != 96) {
        const XMatrix toPixels = Scale(xr / 96, yr / 96);
        XRect pixels;
        XRect::Transform(&pixels, &toPixels, vb);
        *vb = pixels;
    }
    *origin = *vb;
    // Flip modes and images that do not fit are drawn through a tile, which may be reduced. Only
    // the remaining images are painted directly.
    if (mode == XTileFlipX || mode == XTileFlipY || mode == XTileFlipXY || !fits) {
        LimitTileResolution(state, vb, factor);
        return false;
    }
    return true;
}

} // namespace

void DrawTileBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const XRect& area, const char* baseURI, const XMLNode* brushElement, XPSTileContent* content, int stroke)
{
    const char* opacity = XMLNode::GetAttribute(brushElement, "Opacity");
    const char* transform = XMLNode::GetAttribute(brushElement, "Transform");
    const int mode = ParseTileMode(XMLNode::GetAttribute(brushElement, "TileMode"));
    const XMatrix brush = BrushTransform(state, dictionary, brushElement, transform);
    // The brush's own transform is applied first, then the element's matrix.
    const XMatrix ctm1 = Then(brush, ctm);

    // Both start as the unit square before ParseRect reads the attributes.
    XRect vb{0, 0, 1, 1};
    XRect vp{0, 0, 1, 1};
    ParseRect(XMLNode::GetAttribute(brushElement, "Viewbox"), &vb);
    ParseRect(XMLNode::GetAttribute(brushElement, "Viewport"), &vp);
    // Degenerate rectangles are rejected here, which also keeps the viewport-over-viewbox scale
    // below from dividing by zero.
    if (DegenerateRect(vb) || DegenerateRect(vp))
        return;
    if (state->raster) {
        DrawTileBrushCells(state, dictionary, ctm1, area, baseURI, opacity, mode, vb, vp, content, stroke);
        return;
    }

    double factor = 1;
    XRect origin = vb; // the viewbox before any reduction, in the units of the content
    // Visuals are never direct, and their viewbox is neither converted nor reduced.
    const int direct = content->isImage && PlaceImageViewbox(state, content->image, mode, &vb, &origin, &factor);
    // Checked again because the pixel conversion and the reduction change the viewbox.
    if (DegenerateRect(vb))
        return;

    const XMatrix ctm2 = Then(Translate(vp.x1, vp.y1), ctm1);
    // Example: a viewbox of 0,0,300,300 pixels and a viewport of 10,10,110,110 give a scale of
    // 1/3, so 300 pixels span 100 units starting at 10,10.
    const XMatrix ctm3 = Then(Scale((vp.x2 - vp.x1) / (vb.x2 - vb.x1), (vp.y2 - vp.y1) / (vb.y2 - vb.y1)), ctm2);
    // Translating by the unreduced origin before the reduction keeps the content where the cell expects it.
    const XMatrix reduce = Scale(1 / factor, 1 / factor);
    // For a reduced tile, the content is moved by the unreduced origin and then shrunk by the
    // factor, so it lands in the reduced viewbox. A direct image needs no extra matrix.
    const XMatrix tile = direct ? XMatrix::Identity() : Then(Translate(-origin.x1, -origin.y1), reduce);
    const XMatrix ctm4 = Then(Translate(-vb.x1, -vb.y1), ctm3);
    // Any unusable matrix in the chain draws nothing, before opacity is pushed.
    if (!XPSUsableMatrix(brush) || !XPSUsableMatrix(ctm1) || !XPSUsableMatrix(ctm3) || !XPSUsableMatrix(tile) ||
        !XPSUsableMatrix(ctm4))
        return;

    XDrawingContext* context = state->drawingContext;
    // From here on, the Popper pops the opacity on every return.
    PushOpacity(state, dictionary, ctm1, area, baseURI, opacity, nullptr, 0);
    struct Popper {
        XPSRenderState* state;
        const char* opacity;
        ~Popper() { PopOpacity(state, opacity, nullptr); }
    } popper{state, opacity};

    // Without a tile, an image is stroked along the kept path by the device itself. A visual has no such
    // path of its own: painted directly it would cover the whole clip, so a stroke visual goes into a tile
    // of one cell (mode None, no repeat) that the device strokes.
    if (mode == XTileNone && (content->isImage || !stroke)) {
        // Only an image keeps the stroke flag here; a visual painted directly is filled.
        content->stroke = content->isImage ? stroke : 0;
        context->SetTransform(&ctm4);
        DrawTileContent(state, dictionary, ctm4, vb, XTileNone, content);
        return;
    }
    // A flip cell holds the content and its mirror copies, so its step doubles. For example, a
    // viewbox 300 wide in FlipX steps by 600.
    double xstep = vb.x2 - vb.x1;
    double ystep = vb.y2 - vb.y1;
    if (mode == XTileFlipX || mode == XTileFlipXY)
        xstep *= 2;
    if (mode == XTileFlipY || mode == XTileFlipXY)
        ystep *= 2;
    const XRect view{0, 0, xstep, ystep};
    const XMatrix identity = XMatrix::Identity();
    XMatrix inverse;
    XMatrix::Invert(&inverse, &ctm3);
    // A stop request returns before BeginTile, so no tile is left open.
    if (state->ShouldStop())
        return;
    ++state->workDone;
    // The tile's view is one step from 0,0 in tile space, and ctm3's inverse is passed along with
    // it.
    context->BeginTile(&area, &view, &identity, &inverse, mode, xstep, ystep, direct, stroke);
    if (content->isImage)
        context->SetTransform(&tile);
    DrawTileContent(state, dictionary, tile, vb, mode, content);
    context->EndTile();
}

void DrawTileContent(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& matrix,
    const XRect& viewbox, int tileMode, XPSTileContent* content)
{
    // Tiles stroke the kept path themselves, so what they hold is painted; a stroke brush without a tile keeps
    // its flag for the image.
    if (tileMode != XTileNone)
        content->stroke = 0;
    XDrawingContext* context = state->drawingContext;
    const double w = viewbox.x2 - viewbox.x1;
    const double h = viewbox.y2 - viewbox.y1;
    // Moves the viewbox's corner to 0,0 for the clip paths below.
    const XMatrix cell = Translate(-viewbox.x1, -viewbox.y1);
    const bool mirrored = tileMode == XTileFlipX || tileMode == XTileFlipY || tileMode == XTileFlipXY;
    XPath rectangle;
    // In flip modes, each copy is clipped to its own quarter of the cell so the copies do not
    // spill into one another.
    if (mirrored) {
        rectangle.MoveTo(viewbox.x1, viewbox.y1);
        rectangle.LineTo(viewbox.x1, viewbox.y2);
        rectangle.LineTo(viewbox.x2, viewbox.y2);
        rectangle.LineTo(viewbox.x2, viewbox.y1);
        rectangle.ClosePath();
        context->ClipPath(&rectangle, &viewbox, 1, &cell);
    }
    context->SetTransform(&matrix);
    DrawBrushContent(state, dictionary, matrix, viewbox, content);
    if (!mirrored)
        return;
    context->PopClip();

    const auto mirror = [&](double dx, double dy, double sx, double sy) {
        const XMatrix clip = Then(cell, Translate(dx, dy));
        // For FlipX with w = 300, the content mapped to 0..300 is scaled by -1 and moved by 600.
        // It then covers 300..600, the second half of the 600-wide cell.
        const XMatrix flipped = Then(Then(matrix, Scale(sx, sy)), Translate(2 * dx, 2 * dy));
        context->ClipPath(&rectangle, nullptr, 1, &clip);
        context->SetTransform(&flipped);
        DrawBrushContent(state, dictionary, flipped, viewbox, content);
        context->PopClip();
    };
    if (tileMode == XTileFlipX || tileMode == XTileFlipXY)
        mirror(w, 0, -1, 1);
    if (tileMode == XTileFlipY || tileMode == XTileFlipXY)
        mirror(0, h, 1, -1);
    if (tileMode == XTileFlipXY)
        mirror(w, h, -1, -1);
}

void DrawBrushContent(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& matrix,
    const XRect& viewbox, const XPSTileContent* content)
{
    if (content->isImage)
        DrawTileImage(state, matrix, content->image, content->stroke);
    else
        DrawVisual(state, dictionary, matrix, viewbox, content->baseURI, content->element);
}

void DrawTileImage(XPSRenderState* state, const XMatrix& matrix, XXPSImage* image, int stroke)
{
    if (!image || image->m_XResolution == 0 || image->m_YResolution == 0)
        return;
    // Sized by the image's pixel dimensions, which matches a viewbox that PlaceImageViewbox
    // expressed in pixels.
    const XMatrix m = Then(Scale(image->m_Width, image->m_Height), matrix);
    // Uses the opacity on top of the stack that PushOpacity filled.
    state->drawingContext->FillImage(image, &m, stroke, state->opacityStack[state->opacityDepth]);
}

void DrawVisual(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& matrix,
    const XRect& viewbox, const char* baseURI, const XMLNode* element)
{
    // The guard lets an element be entered only once at a time, so a visual that refers back to
    // itself ends here.
    XPSActiveVisualGuard guard(state, element);
    if (!guard.entered())
        return;
    state->ChargeVisualContent();
    RunPageElement(state, dictionary, element, viewbox, baseURI, matrix);
}

// --- the raster road ---

namespace {

void DrawTileBrushCells(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm1,
    const XRect& area, const char* baseURI, const char* opacity, int mode, const XRect& vb, const XRect& vp,
    XPSTileContent* content, int stroke)
{
    // The steps are in page units here: the raster road never converts the viewbox to pixels.
    double xstep = vb.x2 - vb.x1;
    double ystep = vb.y2 - vb.y1;
    if (mode == XTileFlipX || mode == XTileFlipXY)
        xstep *= 2;
    if (mode == XTileFlipY || mode == XTileFlipXY)
        ystep *= 2;
    // The same chain as ctm4 in DrawTileBrush: viewbox corner to 0,0, viewport scale, viewport
    // origin, then ctm1.
    XMatrix ctm = Then(Translate(vp.x1, vp.y1), ctm1);
    ctm = Then(Scale((vp.x2 - vp.x1) / (vb.x2 - vb.x1), (vp.y2 - vp.y1) / (vb.y2 - vb.y1)), ctm);
    ctm = Then(Translate(-vb.x1, -vb.y1), ctm);
    if (!XPSUsableMatrix(ctm1) || !XPSUsableMatrix(ctm))
        return;

    PushOpacity(state, dictionary, ctm1, area, baseURI, opacity, nullptr, 0);
    struct Popper {
        XPSRenderState* state;
        const char* opacity;
        ~Popper() { PopOpacity(state, opacity, nullptr); }
    } popper{state, opacity};

    // Cells paint what they hold; a stroke brush without a tile keeps its flag for the image.
    content->stroke = mode == XTileNone && content->isImage ? stroke : 0;
    if (mode == XTileNone) {
        DrawTileContentRaster(state, dictionary, ctm, vb, XTileNone, content);
        return;
    }

    // The cells the element's area covers inside the target, counted in tile space and in double: an area far
    // beyond the target, or a cell of a billionth of a pixel, must not make an integer overflow or a loop of
    // that many cells.
    XRect visible;
    if (!XPSVisibleArea(state, area, &visible))
        return;
    XMatrix inverse;
    // The inverse carries the visible device rectangle back into tile space, where cells are whole
    // multiples of the steps.
    XMatrix::Invert(&inverse, &ctm);
    XRect cellArea;
    XRect::Transform(&cellArea, &inverse, &visible);
    // Example: a cell area x from 250 to 1250 with xstep 200 gives columns 1 through 6. With 3
    // rows, that is 18 cells.
    const double x0 = std::floor(cellArea.x1 / xstep);
    const double y0 = std::floor(cellArea.y1 / ystep);
    const double x1 = std::ceil(cellArea.x2 / xstep);
    const double y1 = std::ceil(cellArea.y2 / ystep);
    const double cells = (x1 - x0) * (y1 - y0);
    if (!std::isfinite(cells))
        return;
    // The square root of the absolute determinant is the matrix's average linear scale. A scale of
    // 60 with 18 cells, for instance, is drawn cell by cell if 18 is within kMaxDirectTileCells.
    const double scale = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c));
    if (cells < 2 || (scale >= 50 && cells <= double(XLimits::kMaxDirectTileCells))) {
        // The loop counters are doubles, so far-off cell indices cannot overflow.
        for (double row = y0; row < y1; ++row) {
            for (double column = x0; column < x1; ++column) {
                if (state->ShouldStop())
                    return;
                // Each cell is charged before it is drawn, and a stop request ends the loop
                // between cells.
                state->ChargeTileCell();
                const XMatrix cell = Then(Translate(column * xstep, row * ystep), ctm);
                DrawTileContentRaster(state, dictionary, cell, vb, mode, content);
            }
        }
        return;
    }
    if (state->ShouldStop())
        return;
    ++state->workDone;
    // The tile's view spans one step from the viewbox corner, so a flip cell holds all its mirror
    // copies.
    const XRect view{vb.x1, vb.y1, vb.x1 + xstep, vb.y1 + ystep};
    XDrawingContext* context = state->drawingContext;
    // The cell area passed here is in tile space, and the tile matrix is given as both matrices.
    context->BeginTile(&cellArea, &view, &ctm, &ctm, mode, xstep, ystep, content->isImage ? 1 : 0, stroke);
    DrawTileContentRaster(state, dictionary, ctm, vb, mode, content);
    context->EndTile();
}

} // namespace

void DrawTileBrushRaster(XPSRasterRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const XRect& area, const char* baseURI, const XMLNode* brushElement, XPSTileContent* content, int stroke)
{
    // DrawTileBrush itself branches on state->raster to reach DrawTileBrushCells.
    DrawTileBrush(state, dictionary, ctm, area, baseURI, brushElement, content, stroke);
}

void DrawTileContentRaster(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& matrix,
    const XRect& viewbox, int tileMode, XPSTileContent* content)
{
    DrawBrushContentRaster(state, dictionary, matrix, viewbox, content);
    // Mirroring about x2 maps x to 2·x2 − x. For example, a viewbox of 50..150 gets a copy on
    // 150..250, so the 200-wide cell 50..250 is filled.
    if (tileMode == XTileFlipX || tileMode == XTileFlipXY)
        DrawBrushContentRaster(
            state, dictionary, Then(Then(Scale(-1, 1), Translate(2 * viewbox.x2, 0)), matrix), viewbox, content);
    if (tileMode == XTileFlipY || tileMode == XTileFlipXY)
        DrawBrushContentRaster(
            state, dictionary, Then(Then(Scale(1, -1), Translate(0, 2 * viewbox.y2)), matrix), viewbox, content);
    if (tileMode == XTileFlipXY)
        DrawBrushContentRaster(state, dictionary,
            Then(Then(Scale(-1, -1), Translate(2 * viewbox.x2, 2 * viewbox.y2)), matrix), viewbox, content);
}

void DrawBrushContentRaster(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& matrix,
    const XRect& viewbox, const XPSTileContent* content)
{
    XPath rectangle;
    rectangle.MoveTo(viewbox.x1, viewbox.y1);
    rectangle.LineTo(viewbox.x1, viewbox.y2);
    rectangle.LineTo(viewbox.x2, viewbox.y2);
    rectangle.LineTo(viewbox.x2, viewbox.y1);
    rectangle.ClosePath();
    XDrawingContext* context = state->drawingContext;
    // The clip keeps content outside the viewbox out of neighbouring cells and mirror copies. It
    // is popped after painting.
    context->ClipPath(&rectangle, nullptr, 0, &matrix);
    if (content->isImage)
        DrawTileImageRaster(state, matrix, content->image, content->stroke);
    else
        DrawVisual(state, dictionary, matrix, viewbox, content->baseURI, content->element);
    context->PopClip();
}

void DrawTileImageRaster(XPSRenderState* state, const XMatrix& matrix, XXPSImage* image, int stroke)
{
    if (!image || image->m_XResolution == 0 || image->m_YResolution == 0)
        return;
    // The image spans its size in page units; w x 96 and h x 96 in single precision.
    const double w = double(float(image->m_Width) * 96.0f) / image->m_XResolution;
    // Example: 300 pixels at 300 dpi span 96 page units, which matches the raster road's viewbox
    // in page units.
    const double h = double(float(image->m_Height) * 96.0f) / image->m_YResolution;
    const XMatrix m = Then(Scale(w, h), matrix);
    state->drawingContext->FillImage(image, &m, stroke, state->opacityStack[state->opacityDepth]);
}
