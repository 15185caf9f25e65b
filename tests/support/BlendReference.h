#pragma once

#include <cstdint>

// The blend modes of ISO 32000-1 §11.3.5 and the compositing of §11.3.6 in double precision, as the yardstick
// for the 8-bit kernels. Colours are straight values in 0..1 unless said otherwise.
namespace BlendReference {

// B(cb, cs) of the separable modes 0..11 (0 Normal). ColorDodge of a black backdrop is 0 (PDF 2.0).
double Separable(int mode, double cb, double cs);
// B of the non-separable modes 12..15 (Hue, Saturation, Color, Luminosity) on RGB triples.
void NonSeparable(int mode, const double* cb, const double* cs, double* out);

// Isolated compositing of one pixel: straight colours `cs` (source) and `cb` (backdrop) in 0..1 with their
// alphas, `colours` components (modes 12..15 need 3). The result is premultiplied in 0..255, alpha last.
void CompositeIsolated(const double* cs, double as, const double* cb, double ab, int colours, int mode, double* out);

// Compositing through a shape value h and a group alpha (both 0..1): the source colour, with the backdrop removed
// through the shape (cs = cb + (sc - cb) / h, clamped) unless the backdrop is transparent, is composited with
// source alpha alpha x h; the result alpha is the union of that and the backdrop's. Nothing changes where
// alpha x h or the source alpha is 0 (`out` then holds the backdrop, premultiplied).
void CompositeWithShape(const double* sc, double as, const double* cb, double ab, int colours, int mode, double alpha,
    double h, double* out);

} // namespace BlendReference
