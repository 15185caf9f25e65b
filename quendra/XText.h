#pragma once

#include "XGeometry.h"

#include <cstdint>
#include <memory>

class XFont;

// One positioned glyph of a run.
struct XTextItem {
    double x, y; // glyph origin in the run's user space
    int32_t glyph; // glyph id in the font; negative for a character without a glyph
    int32_t unicode; // the code point the glyph stands for
};
static_assert(sizeof(XTextItem) == 24);

// One run of positioned glyphs in one font: what a Glyphs element becomes. `fontMatrix` maps glyph space
// (em units) to the run's user space: S(fontSize, fontSize) for glyph space with y down (the PDF back-ends
// draw with it as cairo's font matrix) or S(fontSize, -fontSize) for y up (the raster road), followed by a
// -90° rotation for sideways runs; its e and f are not used, each item supplies its own origin.
class XText {
public:
    static constexpr int32_t kGrowth = 50;

    XFont* font = nullptr; // a reference held by the run
    XMatrix fontMatrix = XMatrix::Identity();
    XMatrix secondMatrix = XMatrix::Identity(); // the rotation alone (identity or -90°)
    double fontSize = 0;
    XTextItem* items = nullptr; // owned (malloc/realloc/free)
    int32_t sideways = 0;
    int32_t count = 0;
    int32_t capacity = 0;

    XText() = default;
    // Takes a reference on `runFont` (which may be null).
    XText(XFont* runFont, const XMatrix& matrix, const XMatrix& rotation, double size, int32_t isSideways);
    // Frees the items and releases the font.
    ~XText();
    XText(const XText&) = delete;
    XText& operator=(const XText&) = delete;

    // Appends an item; the array grows by at least 50 items (geometrically, so long runs build in linear
    // time). Throws kOutOfMemory (-122) when it cannot grow; the run is then unchanged.
    void AddGlyph(int32_t glyph, int32_t unicode, double x, double y)
    {
        if (int64_t(count) + 1 >= capacity)
            Grow();
        items[count++] = XTextItem{x, y, glyph, unicode};
    }
    // Device-space box of the run under ctm, widened by 1 on every side; {0, 0, 0, 0} without items. The
    // first item always counts, later ones only with a glyph id that is not negative; items whose box is not
    // finite are left out.
    void GetBounds(XRect* result, const XMatrix* ctm) const;
    // Copy with a new font reference, both matrices, the sideways flag and exactly `count` items; its font
    // size is 0. Throws kOutOfMemory (-122) when the items cannot be allocated.
    std::unique_ptr<XText> Clone() const;
    // One line per item after the first to standard output, each after `indent` blanks.
    void Print(int32_t indent) const;

private:
    // Room for at least one more item (AddGlyph's growth).
    void Grow();
};
