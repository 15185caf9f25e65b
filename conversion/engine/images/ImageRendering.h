#pragma once

// Rendering, sharpening and watermarks: the rendering step of the image jobs. A source image is redrawn into a
// new bitmap of a chosen size and colour model with the converter's rotation and flips, its watermarks, an
// optional luminance sharpening and the resolution rules, and handed to the savers. Drawing happens on a
// platform canvas (cairo image surfaces) in a y-up space (origin bottom left), so the matrices and watermark
// places below apply as they stand.

#include "XGeometry.h"
#include "canvas/Canvas.h"
#include "engine/images/ImageConversion.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class EngineImage;
class XImageConverter;

// A rectangle of the canvas's y-up user space: its bottom-left corner and its size.
struct EngineRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The matrix that draws an image of W x H with the converter's flips (1 mirror horizontally, 2 vertically,
// 3 both) and rotation (degrees; both flips become a half turn first):
//   M0 (1, 0, 0, 1, 0, 0)     M1 (-1, 0, 0, 1, W, 0)     M2 (-1, 0, 0, -1, W, H)    M3 (1, 0, 0, -1, 0, H)
//   M4 (0, -1, -1, 0, H, W)   M5 (0, -1, 1, 0, 0, W)     M6 (0, 1, 1, 0, 0, 0)      M7 (0, 1, -1, 0, H, 0)
// 180/-180: M2, M3, M1; 90/-270: M7, M6, M4; 270/-90: M5, M4, M6; any other angle: M0, M1, M3 (for flips
// 0, 1, 2). Rotation 90 turns a quarter counter-clockwise: the image's top-left corner lands bottom left.
XMatrix OrientationTransform(double width, double height, int32_t flips, int64_t rotation);

// Redraws `image` into a new bitmap and saves it with SaveImageToFile to the converter's destination; the
// result is the saver's. The canvas is width x height before the rotation; an odd number of quarter turns
// makes the bitmap height x width and swaps the converter's resolutions. `rect` is where the image is drawn
// on the unturned canvas (y up). The bitmap's colour model: CMYK for tag 13, else by colorModel (1 RGB,
// 2 CMYK, 3 gray, other values the source's own, an indexed source RGB); a source with alpha is drawn in RGB
// for CMYK unless the tag is 10 or 13, where its alpha goes with the CMYK bitmap as a mask. An RGB bitmap
// starts transparent (the source's alpha is kept), gray and CMYK ones white. Then the image watermark, the
// text watermark, the resolution rules (outputResolution, else the fit box) and, when `sharpen` is set, the
// luminance sharpening (gray on its one channel, CMYK in RGB before its conversion). CMYK JPEG (tag 4) goes
// through EncodeCMYKJPEG and is delivered as the savers deliver bytes. False, with one line on standard
// error, when the bitmap cannot be made (a side below 1 or beyond kCairoMaxSide, more than the pixel limit)
// or the image cannot be drawn; nothing is saved then.
bool RenderImage(XImageConverter* converter, const std::shared_ptr<const EngineImage>& image, int64_t width,
    int64_t height, bool sharpen, const EngineRect& rect);

// An image as the canvas draws it: cairo's premultiplied B, G, R, A words. A premultiplied (or opaque)
// DeviceBGR map is drawn from its own samples; any other is converted once into a buffer of this record.
class CanvasSource {
public:
    // Null for an image without pixels or with a side beyond kCairoMaxSide.
    static std::unique_ptr<CanvasSource> FromImage(const EngineImage& image);
    ~CanvasSource();
    CanvasSource(const CanvasSource&) = delete;
    CanvasSource& operator=(const CanvasSource&) = delete;
    const CanvasImage& Image() const { return m_Image; }

private:
    CanvasSource() = default;
    CanvasImage m_Image;
    uint8_t* m_Buffer = nullptr; // owned (PlatformAllocateBuffer) when the image was converted
};

// An 8-bit image mask: alpha samples, rows `stride` bytes apart (a multiple of 16).
struct AlphaMask {
    std::vector<uint8_t> alpha;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
};

// The alpha of `image` drawn into `rect` through `matrix` on a width x height plane (y up), as the image
// itself is drawn; nullopt when the plane cannot be made or the image cannot be drawn.
std::optional<AlphaMask> CreateAlphaMask(
    const CanvasImage& image, int32_t width, int32_t height, const XMatrix& matrix, const EngineRect& rect);

// The canvas colour of a colour object: its straight components; nullopt for no object or components that
// are not finite numbers (clamped to 0..1 otherwise).
std::optional<CanvasColor> CreateCGColorFromColor(const std::optional<EngineColor>& color);

// The image watermark of the converter on a canvas of width x height: placed by PlaceWatermark with the scale
// s = max(width, height) / 550 (the place stored back into imagePosition), the image fitted into 550 x 550
// (only shrunk), drawn at imageScale x s with imageAlpha. False when nothing was drawn (no image, a place or
// size not finite or absurd).
bool DrawImageWatermark(XImageConverter* converter, Canvas* canvas, double width, double height);

// A text watermark (`copy`, the converter's text part) on a canvas of width x height: placed as the image one
// (the place stored back into textPosition; the shadow offsets scaled, truncated and stored back), the font
// of the copy's family (fontconfig) or else the default font, at fontSize x s; rotation reduced modulo 360.
// False when nothing was drawn (no text, no font, a size not above 0, numbers not finite or absurd).
bool DrawTextWatermark(XImageConverter* converter, Canvas* canvas, WatermarkOptions* copy, double width, double height);
// The same with the converter's own copy (used by nothing).
bool DrawTextWatermark(XImageConverter* converter, Canvas* canvas, double width, double height);

// Where a watermark placed on a reference canvas of g x h goes on a canvas of e x f, keeping the kind of
// place: nearest the left (bottom) edge, the centre or the right (top) edge, each distance compared in single
// precision; a tie gives 0. (x0, y0) is the near corner, (x1, y1) the far corner, (kx, ky) the watermark's
// scale on the canvas. A reference side that is not above 0 or not finite counts as the canvas's.
XPoint PlaceWatermark(double x0, double y0, double x1, double y1, double canvasWidth, double canvasHeight,
    double referenceWidth, double referenceHeight, double scaleX, double scaleY);
