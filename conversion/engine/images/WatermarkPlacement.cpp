#include "engine/images/ImageRendering.h"

// PlaceWatermark on its own: the programs that only place a watermark (the PDF image extraction) link none of
// the canvas, font and sharpening code of the rest of ImageRendering.

#include <cmath>

namespace {

double PlaceAxis(double x0, double x1, double canvas, double reference, double scale)
{
    const double g = (std::isfinite(reference) && reference > 0) ? reference : canvas;
    const double e = canvas;
    const double half = (x1 - x0) / 2;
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
