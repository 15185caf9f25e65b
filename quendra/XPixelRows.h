#pragma once

#include <cstddef>
#include <cstdint>

// Whole rows of 8-bit pixels converted in one pass: `count` pixels read from `in`, written to `out`. The
// per-pixel word functions of XPixelMap.h (PremultiplySamples4, SwapSamples02) are the reference: every row
// function gives their bytes exactly, so a premultiplied colour is Div255(c x a) for every c and a. The
// four-channel forms allow `out` to be `in` itself (each pixel is read before it is written); otherwise the
// two must not overlap.

// R, G, B, A straight -> R, G, B, A premultiplied.
void PremultiplyRow4(const uint8_t* in, uint8_t* out, size_t count);

// R, G, B, A straight -> B, G, R, A premultiplied.
void PremultiplySwapRow4(const uint8_t* in, uint8_t* out, size_t count);

// R, G, B, A -> B, G, R, A (either way round).
void SwapRow4(const uint8_t* in, uint8_t* out, size_t count);

// R, G, B (3 bytes a pixel) -> B, G, R, 255.
void RGBToBGRARow(const uint8_t* in, uint8_t* out, size_t count);
