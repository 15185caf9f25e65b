/*
 * Turns an image's flips and rotation into one of eight fixed matrices, and maps a watermark's
 * place on a reference canvas onto a canvas of another size, one axis at a time through PlaceAxis.
 */
#include "engine/ImageRendering.h"

#include <cmath>

XMatrix OrientationTransform(double width, double height, int32_t flips, int64_t rotation)
{
    const double W = width;
    const double H = height;
    int64_t r = rotation;
    int32_t f = flips;
    // Both flips together equal a half turn, so they fold into the angle: rotation 90 with flips 3
    // becomes 270 with no flips, and 200 becomes 20.
    if (f == 3) {
        r = r + 180 <= 359 ? r + 180 : r - 180;
        f = 0;
    }
    const XMatrix m[8] = {
        {1, 0, 0, 1, 0, 0},
        {-1, 0, 0, 1, W, 0},
        {-1, 0, 0, -1, W, H},
        {1, 0, 0, -1, 0, H},
        {0, -1, -1, 0, H, W},
        {0, -1, 1, 0, 0, W},
        {0, 1, 1, 0, 0, 0},
        {0, 1, -1, 0, H, 0},
    };
    // Rows: angle 180, 90, 270, other; columns: flips 0, 1 (horizontal), 2 (vertical).
    static constexpr int kTable[4][3] = {{2, 3, 1}, {7, 6, 4}, {5, 4, 6}, {0, 1, 3}};
    int row = 3;
    if (r == 180 || r == -180)
        row = 0;
    else if (r == 90 || r == -270)
        row = 1;
    else if (r == 270 || r == -90)
        row = 2;
    // Only flips 1 and 2 have columns of their own; after the fold, any other value draws
    // unflipped.
    const int column = (f == 1 || f == 2) ? f : 0;
    return m[kTable[row][column]];
}

namespace {

double PlaceAxis(double x0, double x1, double canvas, double reference, double scale)
{
    const double g = (std::isfinite(reference) && reference > 0) ? reference : canvas;
    const double e = canvas;
    const double half = (x1 - x0) / 2;
    // offset is how far the watermark's middle sits from the reference's middle. With canvas 200,
    // reference 100, x0 10 and x1 30, half is 10 and offset is -30, so the near edge (10) is
    // closest and the place is 10 * 200 / 100 = 20.
    const double offset = x0 + half - g / 2;
    const float centre = std::fabs(static_cast<float>(offset));
    const float nearEdge = std::fabs(static_cast<float>(x0));
    const float farEdge = std::fabs(static_cast<float>(g - x1));
    if (nearEdge < centre && nearEdge < farEdge)
        return x0 * e / g;
    if (centre < nearEdge && centre < farEdge)
        return e / 2 + offset * e / g - half * scale;
    if (farEdge < nearEdge && farEdge < centre)
        return e - (g - x1) * e / g - (x1 - x0) * scale;
    return 0;
}

} // namespace

XPoint PlaceWatermark(double x0, double y0, double x1, double y1, double canvasWidth, double canvasHeight,
    double referenceWidth, double referenceHeight, double scaleX, double scaleY)
{
    return XPoint(PlaceAxis(x0, x1, canvasWidth, referenceWidth, scaleX),
        PlaceAxis(y0, y1, canvasHeight, referenceHeight, scaleY));
}
