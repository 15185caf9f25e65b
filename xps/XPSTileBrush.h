#pragma once

#include "XGeometry.h"
#include "XPSGradientBrush.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class XMLNode;
class XXPSImage;
struct XPSPart;
class XPSRasterRenderState;
class XPSRenderState;
struct XPSResourceDictionary;

// Brushes other than solid colours, painted inside a clip the element handler has set. `area` is the
// element's device-space bounds (or a Canvas's area); `stroke` is 1 for stroke brushes.

// By element name: ImageBrush, VisualBrush, LinearGradientBrush (kind 0), RadialGradientBrush (kind 1); any
// other element draws nothing.
void DrawBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm, const XRect& area,
    const char* baseURI, const XMLNode* brushElement, int stroke);
void DrawImageBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const XRect& area, const char* baseURI, const XMLNode* element, int stroke);
void DrawVisualBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const XRect& area, const char* baseURI, const XMLNode* element, int stroke);

// What a tile brush paints in its cell: a decoded image or a visual's element.
struct XPSTileContent {
    const char* baseURI = nullptr; // base for part references of a visual
    const XMLNode* brush = nullptr; // the brush element
    XXPSImage* image = nullptr; // isImage 1
    const XMLNode* element = nullptr; // isImage 0
    int32_t isImage = 0;
    int32_t stroke = 0; // 0 whenever content is painted
};

// The part name an ImageBrush's ImageSource refers to, resolved against `baseURI`: -126 without ImageSource,
// -127 for a "{ColorConvertedBitmap" value without a blank.
std::string ImageSourceName(const char* baseURI, const XMLNode* element);
// The ImageBrush's ImageSource part: -126 without ImageSource, -127 for a "{ColorConvertedBitmap" value
// without a blank; the part reader's codes pass through.
std::unique_ptr<XPSPart> LoadImageSource(XPSRenderState* state, const char* baseURI, const XMLNode* element);
// Decodes by signature: JPEG, PNG, JPEG XR ("II" 0xBC), TIFF ("II", "MM"). -127 below 8 bytes, -129 for an
// unknown kind, the decoders' codes otherwise. A decoder that returns no pixels gives an image of size 0.
// `blueFirst` asks the PNG and JPEG decoders for DeviceBGR colour images (see XPSDocument::imagesBlueFirst).
XXPSImage* CreateXPSImage(const uint8_t* bytes, size_t length, bool blueFirst = false);
// Viewbox, Viewport, Transform, Opacity and TileMode of an image or visual brush around its content.
void DrawTileBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const XRect& area, const char* baseURI, const XMLNode* brushElement, XPSTileContent* content, int stroke);
// Shrinks an image viewbox (in image pixels) larger than the page so its tile stays near the page's size;
// `factor` is the reduction (1 when nothing changes).
void LimitTileResolution(XPSRenderState* state, XRect* viewbox, double* factor);
void DrawTileContent(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& matrix,
    const XRect& viewbox, int tileMode, XPSTileContent* content);
void DrawBrushContent(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& matrix,
    const XRect& viewbox, const XPSTileContent* content);
void DrawTileImage(XPSRenderState* state, const XMatrix& matrix, XXPSImage* image, int stroke);
// A visual's element drawn as brush content with `viewbox` as its area; an element already being drawn as
// brush content (a cycle) draws nothing.
void DrawVisual(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& matrix,
    const XRect& viewbox, const char* baseURI, const XMLNode* element);

// --- the raster road (a state with the raster flag; DrawBrush and DrawTileBrush take these branches) ---
// CreateXPSImage without JPEG XR: bytes "II" 0xBC throw -128 (caught like the other image codes); the other
// kinds decode in DeviceRGB order.
XXPSImage* CreateXPSImageRaster(const uint8_t* bytes, size_t length);
// DrawTileBrush on a raster state: the viewbox stays in page units; TileMode None paints the content once,
// other modes paint the cells the area covers inside the target one by one when there are fewer than 2, or
// at most XLimits::kMaxDirectTileCells under a scale of 50 or more, and through one BeginTile otherwise.
void DrawTileBrushRaster(XPSRasterRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
    const XRect& area, const char* baseURI, const XMLNode* brushElement, XPSTileContent* content, int stroke);
// The content under `matrix`, and for the flip modes its mirror images about 2 vb.x2 and 2 vb.y2.
void DrawTileContentRaster(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& matrix,
    const XRect& viewbox, int tileMode, XPSTileContent* content);
// The content clipped to the viewbox rectangle (non-zero rule) under `matrix`.
void DrawBrushContentRaster(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& matrix,
    const XRect& viewbox, const XPSTileContent* content);
// FillImage spanning the image's size in page units: S(w x 96 / xr, h x 96 / yr) then `matrix`.
void DrawTileImageRaster(XPSRenderState* state, const XMatrix& matrix, XXPSImage* image, int stroke);

// Decodes counted in this process (for tests).
uint64_t XPSImageDecodeCount();
