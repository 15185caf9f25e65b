#pragma once

class XDrawingContext;
class XFont;

// The fixed test scene of the software rasteriser, drawn through the drawing interface so that any device can
// draw it: a join and cap table, dashes, an even-odd star, a rotated image, a luminosity mask, a Multiply
// group, a tile and DejaVuSans glyphs at fractional positions, on a white page. Laid out on a 400 x 300 page
// and scaled by `scale`; `font` (DejaVuSans) may be null to leave the glyphs out.
namespace RasterScene {
inline constexpr int kWidth = 400;
inline constexpr int kHeight = 300;
void Draw(XDrawingContext* dc, double scale, XFont* font);
} // namespace RasterScene
