/*
 * Sizes a glyph run in device space and decides from that size whether it can be drawn.
 */
#include "XGlyphRunEm.h"

#include "XLimits.h"

#include <algorithm>
#include <cmath>

double XGlyphRunEm(const XMatrix& fontMatrix, const XMatrix& transform)
{
    XMatrix device;
    XMatrix::Concat(&device, &fontMatrix, &transform);
    // For example, a font matrix scaling by 12 under a transform scaling by 2 gives a = d = 24 and
    // an em of 24.
    return std::max(std::fabs(device.a) + std::fabs(device.c), std::fabs(device.b) + std::fabs(device.d));
}

bool XGlyphRunIsDrawable(const XMatrix& fontMatrix, const XMatrix& transform)
{
    const double em = XGlyphRunEm(fontMatrix, transform);
    return std::isfinite(em) && em <= XLimits::kMaxGlyphEmSize;
}
