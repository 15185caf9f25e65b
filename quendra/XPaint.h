#pragma once

#include <cstdint>

class XPixelMap;

// Anti-aliasing parameters shared by the scan converter and the glyph renderer: `hscale` x `vscale` sub-samples
// per pixel, `scale` = 65280 / (hscale x vscale), `bits` 0 meaning no anti-aliasing.
struct XAntiAlias {
    int32_t bits;
    int32_t scale;
    int32_t hscale;
    int32_t vscale;
};

// The process-wide record, {8, 256, 17, 15} on first use.
XAntiAlias* GetAntiAliasContext();
void SetAntiAliasLevel(XAntiAlias* aa, int32_t level);

// Span painters over premultiplied 8-bit pixels of `n` channels, alpha last. All arithmetic is the library's
// 8-bit fixed point; the specialised 1-, 2- and 4-channel loops give exactly the bytes of the generic loop.
// Source pixels over destination pixels with a constant alpha (0..255; 0 or less paints nothing).
void PaintSpan(uint8_t* dst, const uint8_t* src, int32_t n, int32_t w, int32_t alpha);
// A solid colour (n samples, alpha last) through one coverage byte per pixel.
void PaintSpanWithColor(uint8_t* dst, const uint8_t* coverage, int32_t w, const uint8_t* color, int32_t n);
// A solid colour at full coverage.
void PaintSolidColorSpan(uint8_t* dst, int32_t n, int32_t w, const uint8_t* color);
// A constant value over a one-channel destination.
void PaintSolidCoverageSpan(uint8_t* dst, int32_t w, int32_t value);

// Writes an interpolated run of 16.16 fixed-point values (n colour components, at most 32) into pixels
// x1 .. x2 - 1 of row y, alpha 255. Throws XError -121 when the run leaves the map or n does not fit it.
void PaintScan(XPixelMap* map, int32_t y, int32_t x1, int32_t x2, const int32_t* start, const int32_t* end, int32_t n);

// One straight RGB pixel blended by `mode` (0..15): separable modes per component, 12..15 non-separable.
void BlendPixel(uint8_t* result, const uint8_t* backdrop, const uint8_t* source, int32_t mode);

// The plain per-channel loops the specialised ones must equal (kept for tests and benchmarks).
namespace XPaintGeneric {
void PaintSpan(uint8_t* dst, const uint8_t* src, int32_t n, int32_t w, int32_t alpha);
void PaintSpanWithColor(uint8_t* dst, const uint8_t* coverage, int32_t w, const uint8_t* color, int32_t n);
void PaintSolidColorSpan(uint8_t* dst, int32_t n, int32_t w, const uint8_t* color);
} // namespace XPaintGeneric
