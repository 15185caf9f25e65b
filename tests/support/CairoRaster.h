#pragma once

#include "XGeometry.h"

#include <cstdint>
#include <vector>

class XPath;
struct XStrokeState;

// An independent oracle for the software rasteriser: cairo draws the same path, mapped by `m`, into a
// width x height A8 image surface with CAIRO_ANTIALIAS_GRAY and tolerance 0.1, as a fill (even-odd or
// non-zero) or as a stroke with the stroke state's width, caps (start cap for both ends), join (0 and 3 as
// miter), miter limit and dashes. Returns one coverage byte per pixel, rows top first.
std::vector<uint8_t> CairoFill(const XPath& path, const XMatrix& m, int evenOdd, int width, int height);
std::vector<uint8_t> CairoStroke(
    const XPath& path, const XMatrix& m, const XStrokeState& stroke, int width, int height);
