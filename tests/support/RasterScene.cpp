/*
 * Draws a fixed test scene through the device-independent drawing context, so that different
 * devices can be compared on the same input. Shapes are laid out in 400 x 300 page units and
 * mapped by a uniform scale matrix. The mask and group areas are given in device units and so are
 * multiplied by scale directly. The Fill helper fills a path in DeviceRGB with a three-component
 * colour.
 */
#include "RasterScene.h"

#include "XColorSpace.h"
#include "XDrawingContext.h"
#include "XImage.h"
#include "XPath.h"
#include "XPixelMap.h"
#include "XText.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include "XFont.h"

#include <cmath>
#include <numbers>

namespace RasterScene {

namespace {

// A closed axis-aligned rectangle with corners (x1, y1) and (x2, y2).
XPath Rect(double x1, double y1, double x2, double y2)
{
    XPath p;
    p.MoveTo(x1, y1);
    p.LineTo(x2, y1);
    p.LineTo(x2, y2);
    p.LineTo(x1, y2);
    p.ClosePath();
    return p;
}

void Fill(XDrawingContext* dc, const XPath& path, const XMatrix& m, double r, double g, double b, int evenOdd = 0,
    double alpha = 1)
{
    const double colour[3] = {r, g, b};
    dc->FillPath(&path, evenOdd, &m, GetDeviceRGB(), colour, alpha);
}

} // namespace

void Draw(XDrawingContext* dc, double scale, XFont* font)
{
    const XMatrix m{scale, 0, 0, scale, 0, 0};
    const double black[3] = {0, 0, 0};
    // Covers the page in white first, so later shapes draw over a known backdrop.
    Fill(dc, Rect(0, 0, kWidth, kHeight), m, 1, 1, 1);

    // Joins (miter, round, bevel, XPS miter) and caps (flat, round, square, triangle).
    for (int k = 0; k < 4; ++k) {
        XPath v;
        // Each pass sits 50 units to the right of the last; k = 2 gives a V from (120, 60) through
        // (135, 20) to (150, 60).
        v.MoveTo(20 + 50 * k, 60);
        v.LineTo(35 + 50 * k, 20);
        v.LineTo(50 + 50 * k, 60);
        XStrokeState pen;
        pen.lineWidth = 8;
        pen.lineJoin = k;
        // At the V's apex the miter length is about 2.85 line widths, above this limit of 2.
        pen.miterLimit = 2;
        dc->StrokePath(&v, &pen, &m, GetDeviceRGB(), black, 1);
        XPath line;
        line.MoveTo(25 + 50 * k, 85);
        line.LineTo(45 + 50 * k, 85);
        // The caps are set only after the V is stroked, so they affect only the short line; that
        // line still carries join k.
        pen.startCap = pen.endCap = k;
        dc->StrokePath(&line, &pen, &m, GetDeviceRGB(), black, 1);
    }
    // Dashes with round dash caps.
    {
        XPath line;
        line.MoveTo(20, 110);
        line.LineTo(220, 110);
        XStrokeState pen;
        pen.lineWidth = 3;
        pen.dashCap = XLineCapRound;
        const double dashes[] = {6, 3};
        // A pattern of 6 on and 3 off along a 200-unit line.
        pen.SetDashes(dashes, 2);
        const double blue[3] = {0, 0, 0.8};
        dc->StrokePath(&line, &pen, &m, GetDeviceRGB(), blue, 1);
    }
    // An even-odd pentagram around (300, 60): its centre is a hole.
    {
        XPath star;
        for (int i = 0; i < 5; ++i) {
            // Stepping 144 degrees per vertex from the top joins every second point of a pentagon
            // into a self-intersecting star; the even-odd fill then leaves the inner pentagon
            // empty.
            const double t = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5;
            const double x = 300 + 45 * std::cos(t), y = 60 + 45 * std::sin(t);
            i == 0 ? star.MoveTo(x, y) : star.LineTo(x, y);
        }
        star.ClosePath();
        Fill(dc, star, m, 0.1, 0.1, 0.1, 1);
    }
    // A 16 x 16 gradient image turned by 20 degrees.
    {
        XPixelMap* map = new XPixelMap;
        map->Init(GetDeviceRGB(), 16, 16, nullptr);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // Four bytes per pixel: red rises with x and green with y (15 * 16 = 240 at the
                // far edge), blue is fixed at 128 and alpha is opaque.
                uint8_t* p = map->Row(y) + x * 4;
                p[0] = uint8_t(x * 16);
                p[1] = uint8_t(y * 16);
                p[2] = 128;
                p[3] = 255;
            }
        map->premultiplied = 1;
        map->interpolate = 1;
        XXPSImage image(map);
        image.m_Width = image.m_Height = 16;
        const double t = 20 * std::numbers::pi / 180;
        // Rotates the image by 20 degrees, scales it to 60 units and places it at (290, 120),
        // before the page scale is applied.
        XMatrix place{60 * std::cos(t), 60 * std::sin(t), -60 * std::sin(t), 60 * std::cos(t), 290, 120};
        XMatrix::Concat(&place, &place, &m);
        dc->FillImage(&image, &place, 0, 1);
    }
    // A luminosity mask: black backdrop, white left half; the blue content shows on the left only.
    {
        const XRect area{20 * scale, 140 * scale, 120 * scale, 200 * scale};
        dc->SaveState();
        // The mask content is white only over 20..70 of the 20..120 span, so the blue fill that
        // follows shows on the left half only.
        dc->BeginMask(&area, 1, GetDeviceRGB(), black, XBrushVisual);
        Fill(dc, Rect(20, 140, 70, 200), m, 1, 1, 1);
        dc->EndMask();
        Fill(dc, Rect(20, 140, 120, 200), m, 0, 0, 1);
        dc->PopClip();
        dc->RestoreState();
    }
    // A Multiply group: cyan over yellow gives green.
    {
        Fill(dc, Rect(150, 210, 210, 270), m, 1, 1, 0);
        const XRect area{0, 0, kWidth * scale, kHeight * scale};
        // Multiply gives cyan (0, 1, 1) times yellow (1, 1, 0) = green (0, 1, 0) where the squares
        // overlap, over 180..210 x 220..270.
        dc->BeginGroup(&area, 1, 0, XBlendMultiply, 1);
        Fill(dc, Rect(180, 220, 240, 280), m, 0, 1, 1);
        dc->EndGroup();
    }
    // A tile: a red 5 x 5 square in each 10 x 10 cell over (260, 220, 380, 290).
    {
        const XRect area{0, 0, 120, 70};
        const XRect view{0, 0, 10, 10};
        // The tile matrix moves the origin to (260, 220) before the page scale; each cell repeats
        // every 10 x 10 units across the 120 x 70 area.
        XMatrix tile{1, 0, 0, 1, 260, 220};
        XMatrix::Concat(&tile, &tile, &m);
        XMatrix inverse;
        XMatrix::Invert(&inverse, &tile);
        dc->BeginTile(&area, &view, &tile, &inverse, XTileTile, 10, 10, 0, 0);
        dc->SetTransform(&tile);
        // The content is drawn in tile space, so the 0..5 square lands in the corner of each cell.
        Fill(dc, Rect(0, 0, 5, 5), tile, 0.9, 0, 0);
        dc->EndTile();
    }
    // Glyphs at fractional positions.
    if (font) {
        // Size 18 with the y axis flipped by the negative fourth term.
        XText run(font, XMatrix{18, 0, 0, -18, 0, 0}, XMatrix::Identity(), 18, 0);
        const char* text = "Vellumax";
        double x = 20.37;
        for (const char* c = text; *c; ++c) {
            // Glyph indices come from the FreeType face. The fixed 11.3 advance keeps x fractional
            // (20.37, 31.67, ...) on a baseline at 285.6.
            run.AddGlyph(int32_t(FT_Get_Char_Index(font->face, FT_ULong(*c))), *c, x, 285.6);
            x += 11.3;
        }
        dc->FillText(&run, &m, GetDeviceRGB(), black, 1);
    }
}

} // namespace RasterScene
