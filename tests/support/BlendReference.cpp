/*
 * Double-precision reference formulas for blending and compositing, against which pixel results
 * can be compared. Separable takes one channel pair and a mode from 1 to 11, any other mode
 * returning the source; NonSeparable handles modes 12 to 15 on three channels through the
 * luminosity and saturation helpers. BlendAll chooses between them for a pixel, and the two
 * Composite functions mix source, backdrop and blend result into colour and alpha scaled to 0 to
 * 255, the colour premultiplied by the result alpha.
 */
#include "BlendReference.h"

#include <algorithm>
#include <cmath>

namespace BlendReference {

namespace {

double Clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

double Lum(const double* c)
{
    return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
}

// Moves every channel along the line towards the luminosity until the lowest reaches 0 or the
// highest reaches 1, keeping the luminosity: {1.2, 0.5, 0.5} has luminosity 0.71, and scaling by
// 0.29 / 0.49 gives {1.0, 0.586, 0.586}, still 0.71.
void ClipColor(double* c)
{
    double l = Lum(c);
    double n = std::min({c[0], c[1], c[2]});
    double x = std::max({c[0], c[1], c[2]});
    if (n < 0)
        for (int k = 0; k < 3; ++k)
            c[k] = l + (c[k] - l) * l / (l - n);
    if (x > 1)
        for (int k = 0; k < 3; ++k)
            c[k] = l + (c[k] - l) * (1 - l) / (x - l);
}

void SetLum(const double* c, double l, double* out)
{
    double d = l - Lum(c);
    for (int k = 0; k < 3; ++k)
        out[k] = c[k] + d;
    ClipColor(out);
}

double Sat(const double* c)
{
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

void SetSat(const double* c, double s, double* out)
{
    // Sorting indices rather than values tells which channel is min, mid and max; the max becomes
    // s, the mid keeps its relative place, and equal extremes give 0 on all three.
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [c](int a, int b) { return c[a] < c[b]; });
    int mn = order[0], md = order[1], mx = order[2];
    if (c[mx] > c[mn]) {
        out[md] = (c[md] - c[mn]) * s / (c[mx] - c[mn]);
        out[mx] = s;
    } else {
        out[md] = out[mx] = 0;
    }
    out[mn] = 0;
}

} // namespace

double Separable(int mode, double cb, double cs)
{
    switch (mode) {
    case 1: return cb * cs;
    case 2: return cb + cs - cb * cs;
    // Evaluates case 8 with backdrop and source swapped.
    case 3: return Separable(8, cs, cb);
    case 4: return std::min(cb, cs);
    case 5: return std::max(cb, cs);
    case 6:
        // Zero backdrop stays 0 and a source of 1 gives 1, so the division never uses 1 - cs of
        // zero.
        if (cb == 0)
            return 0;
        return cs < 1 ? std::min(1.0, cb / (1 - cs)) : 1;
    case 7:
        if (cb == 1)
            return 1;
        return cs > 0 ? 1 - std::min(1.0, (1 - cb) / cs) : 0;
    // Up to one half the backdrop is multiplied by 2cs; above it, case 2 is applied with 2cs - 1.
    case 8: return cs <= 0.5 ? cb * 2 * cs : Separable(2, cb, 2 * cs - 1);
    case 9: {
        if (cs <= 0.5)
            return cb - (1 - 2 * cs) * cb * (1 - cb);
        // The cubic serves backdrops up to 0.25 and the square root brighter ones.
        double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
        return cb + (2 * cs - 1) * (d - cb);
    }
    case 10: return std::fabs(cb - cs);
    case 11: return cb + cs - 2 * cb * cs;
    default: return cs;
    }
}

void NonSeparable(int mode, const double* cb, const double* cs, double* out)
{
    double tmp[3];
    switch (mode) {
    case 12:
        SetSat(cs, Sat(cb), tmp);
        SetLum(tmp, Lum(cb), out);
        break;
    case 13:
        SetSat(cb, Sat(cs), tmp);
        SetLum(tmp, Lum(cb), out);
        break;
    case 14: SetLum(cs, Lum(cb), out); break;
    case 15: SetLum(cb, Lum(cs), out); break;
    default:
        for (int k = 0; k < 3; ++k)
            out[k] = cs[k];
        break;
    }
}

namespace {

// B for every colour channel of a pixel.
void BlendAll(int colours, int mode, const double* cb, const double* cs, double* b)
{
    // Non-separable modes need three channels; with any other count they reach Separable as mode
    // 0, which returns the source.
    if (mode >= 12 && colours == 3) {
        NonSeparable(mode, cb, cs, b);
        return;
    }
    for (int k = 0; k < colours; ++k)
        b[k] = Separable(mode >= 12 ? 0 : mode, cb[k], cs[k]);
}

} // namespace

void CompositeIsolated(const double* cs, double as, const double* cb, double ab, int colours, int mode, double* out)
{
    double b[16] = {};
    BlendAll(colours, mode, cb, cs, b);
    for (int k = 0; k < colours; ++k)
        out[k] = 255.0 * (as * (1 - ab) * cs[k] + ab * (1 - as) * cb[k] + as * ab * b[k]);
    out[colours] = 255.0 * (as + ab - as * ab);
}

void CompositeWithShape(const double* sc, double as, const double* cb, double ab, int colours, int mode, double alpha,
    double h, double* out)
{
    const double ha = alpha * h;
    for (int k = 0; k < colours; ++k)
        out[k] = 255.0 * ab * cb[k];
    out[colours] = 255.0 * ab;
    // So far the output is the backdrop alone, which is what returns when the source adds no
    // coverage.
    if (ha <= 0 || as <= 0)
        return;
    double cs[16] = {}, b[16] = {};
    // The source colour is recovered from its shape-weighted form: cb 0.2, sc 0.5 and h 0.5 give
    // 0.2 + 0.3 / 0.5 = 0.8, clamped to 0 to 1; over an empty backdrop sc is used as it is.
    for (int k = 0; k < colours; ++k)
        cs[k] = ab > 0 ? Clamp01(cb[k] + (sc[k] - cb[k]) / h) : sc[k];
    BlendAll(colours, mode, cb, cs, b);
    // Result alpha is the union of backdrop and weighted source coverage, and both colour and
    // alpha outputs are scaled by it.
    const double ar = ab + ha - ab * ha;
    for (int k = 0; k < colours; ++k) {
        double c = cb[k] + (ha / ar) * ((1 - ab) * cs[k] + ab * b[k] - cb[k]);
        out[k] = 255.0 * ar * Clamp01(c);
    }
    out[colours] = 255.0 * ar;
}

} // namespace BlendReference
