#pragma once

#include <cstdint>

class XPixelMap;
struct XIRect;
struct XMatrix;

// Affine image painting: the unit square mapped by `m` onto the device, each device pixel inside `clip` mapped
// back into the image with a 16.16 fixed-point inverse and sampled (nearest or bilinear) from premultiplied
// samples. `shape`, when given, accumulates the painted alpha. The image's channel count must equal the
// destination's, or be 2 (gray and alpha) onto 4 (RGB and alpha). Nothing is painted for a matrix that is not
// finite or whose determinant in image pixels is below 2^-23.
void XPaintImage(XPixelMap* destination, const XIRect* clip, XPixelMap* shape, const XPixelMap* image, const XMatrix* m,
    int32_t alpha);
// A one-channel image as coverage of `color` (destination channel count samples, alpha last).
void XPaintImageWithColor(XPixelMap* destination, const XIRect* clip, XPixelMap* shape, const XPixelMap* image,
    const XMatrix* m, const uint8_t* color);
// The common body: `color` null paints the image's samples with `alpha`.
void PaintImage(XPixelMap* destination, const XIRect* clip, XPixelMap* shape, const XPixelMap* image, const XMatrix* m,
    const uint8_t* color, int32_t alpha);
