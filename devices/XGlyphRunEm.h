#pragma once

#include "XGeometry.h"

// The size test every PDF back-end makes before it hands a glyph run to its drawing library.
//
// A run's em in device units: the largest row sum of the font matrix times the transform (their linear parts
// only; the translations do not size a glyph). cairo keeps glyph geometry in fixed point and its FreeType
// fonts refuse sizes beyond FreeType's own, so a run above XLimits::kMaxGlyphEmSize is skipped like any
// unusable element.
double XGlyphRunEm(const XMatrix& fontMatrix, const XMatrix& transform);

// True when the run's em is finite and at most XLimits::kMaxGlyphEmSize.
bool XGlyphRunIsDrawable(const XMatrix& fontMatrix, const XMatrix& transform);
