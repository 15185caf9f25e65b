#pragma once

#include <cstdint>

// The blend modes of ISO 32000-1 §11.3.5 and the compositing of §11.3.6 in double precision, as the yardstick
// for the 8-bit kernels. Colours are straight values in 0..1 unless said otherwise.
namespace BlendReference {

// B(cb, cs) of the separable modes 0..11 (0 Normal). ColorDodge of a black backdrop is 0 (PDF 2.0).
double Separable(int mode, double cb, double cs);
// B of the non-separable modes 12..15 (Hue, Saturation, Color, Luminosity) on RGB triples.
void NonSeparable(int mode, const double* cb, const double* cs, double* out);

// Isolated compositing of one premultiplied 8-bit pixel (n channels, alpha last) over another: the result in
// 0..255 doubles, premultiplied, alpha last. Modes 12..15 need n == 4.
void CompositeIsolated(const uint8_t* s, const uint8_t* d, int n, int mode, double* out);

// Compositing through a shape value h (0..255) and a group alpha (0..255): the source colour, with the backdrop
// removed through the shape (cs = cb + (sc - cb) / h) unless the backdrop is transparent, is composited with
// source alpha alpha x h; the result alpha is the union of that and the backdrop's.
void CompositeWithShape(const uint8_t* s, const uint8_t* d, int n, int mode, int alpha, int h, double* out);

} // namespace BlendReference
