#pragma once

// A luminance unsharp mask: the stand-in for Core Image's "CISharpenLuminance". On straight colour, the
// luminance Y = 0.2126 R + 0.7152 G + 0.0722 B is blurred by a separable Gaussian (sigma 1.7 pixels, edges
// clamped), and sharpness x (Y - blur(Y)) is added to R, G and B alike, clamped to 0..255; alpha is never
// changed. Any size from 1 x 1 up is defined.

#include <cstddef>
#include <cstdint>

enum class SharpenLayout {
    Gray8, // one channel: the gray value is the luminance
    GrayA8, // gray then alpha (straight or opaque): the gray value sharpened, alpha untouched
    BGRA8Premultiplied, // cairo's ARGB32 on little-endian: colour un-premultiplied for the filter, then premultiplied
    RGBA8, // straight colour
};

inline constexpr double kSharpenLuminanceSharpness = 0.25; // the application's sharpness
inline constexpr double kSharpenLuminanceSigma = 1.7;

// Sharpens in place. False (pixels untouched) for bad arguments or when the working memory is not there.
bool SharpenLuminance(uint8_t* pixels, int width, int height, size_t stride, SharpenLayout layout,
    double sharpness = kSharpenLuminanceSharpness);
