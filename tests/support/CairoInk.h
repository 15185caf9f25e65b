#pragma once

#include "XGeometry.h"

class XText;

// An independent witness for glyph-run geometry: draws `run` with cairo's own FreeType font face (font matrix =
// the run's fontMatrix without translation, each glyph at its item's position, user space mapped by `ctm`)
// into a width × height ARGB32 image surface, hinting off, and returns the box of the inked pixels in device
// space ({x1, y1} the first inked pixel's corner, {x2, y2} one past the last), or {0, 0, 0, 0} when nothing
// was inked. The run's font must have its bytes in fontData.
XRect CairoInkBox(const XText& run, const XMatrix& ctm, int width, int height);
