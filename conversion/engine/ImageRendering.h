#pragma once

// Rendering, sharpening and watermarks: the geometry of the rendering step of the image jobs. Matrices and
// watermark places are in a y-up space (origin bottom left), as the canvas (platform/canvas) draws.

#include "XGeometry.h"

#include <cstdint>

// The matrix that draws an image of W x H with the converter's flips (1 mirror horizontally, 2 vertically,
// 3 both) and rotation (degrees; both flips become a half turn first):
//   M0 (1, 0, 0, 1, 0, 0)     M1 (-1, 0, 0, 1, W, 0)     M2 (-1, 0, 0, -1, W, H)    M3 (1, 0, 0, -1, 0, H)
//   M4 (0, -1, -1, 0, H, W)   M5 (0, -1, 1, 0, 0, W)     M6 (0, 1, 1, 0, 0, 0)      M7 (0, 1, -1, 0, H, 0)
// 180/-180: M2, M3, M1; 90/-270: M7, M6, M4; 270/-90: M5, M4, M6; any other angle: M0, M1, M3 (for flips
// 0, 1, 2). Rotation 90 turns a quarter counter-clockwise: the image's top-left corner lands bottom left.
XMatrix OrientationTransform(double width, double height, int32_t flips, int64_t rotation);

// Where a watermark placed on a reference canvas of g x h goes on a canvas of e x f, keeping the kind of
// place: nearest the left (bottom) edge, the centre or the right (top) edge, each distance compared in single
// precision; a tie gives 0. (x0, y0) is the near corner, (x1, y1) the far corner, (kx, ky) the watermark's
// scale on the canvas. A reference side that is not above 0 or not finite counts as the canvas's.
XPoint PlaceWatermark(double x0, double y0, double x1, double y1, double canvasWidth, double canvasHeight,
    double referenceWidth, double referenceHeight, double scaleX, double scaleY);
