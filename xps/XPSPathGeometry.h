#pragma once

#include "XLimits.h"

#include "XPath.h"

#include <cstdint>
#include <memory>

class XMLNode;
class XPSRenderState;
struct XPSResourceDictionary;

// XPS geometry to XPath. Fill mode (strokeMode 0, for fills and clips) drops figures whose IsFilled is false
// and ignores IsStroked; stroke mode keeps every figure and turns unstroked segments into gaps (MoveTo).
// Every parser reports the fill rule through `fillRule`, which the caller initialises to 0: 0 even-odd,
// 1 non-zero. A geometry with a non-finite coordinate (relative steps or a transform can overflow) is
// returned empty: it never reaches a back-end.

// The abbreviated syntax of Data, Clip and Figures. Never null. One pass over the text; linear in its length.
std::unique_ptr<XPath> ParseAbbreviatedGeometry(const char* text, int* fillRule);
// A PathGeometry element with its Figures, FillRule, Transform and PathFigure children. Never null.
std::unique_ptr<XPath> ParsePathGeometry(XPSRenderState* state, const XPSResourceDictionary* dictionary,
    const XMLNode* element, int strokeMode, int* fillRule);
// Appends one PathFigure.
void AddPathFigure(XPSRenderState* state, XPath* path, const XMLNode* element, int strokeMode);
// Append one segment; `hasGaps` becomes 1 when the segment's IsStroked is "false".
void AddArcSegment(XPath* path, const XMLNode* element, int strokeMode, int* hasGaps);
void AddPolyBezierSegment(XPath* path, const XMLNode* element, int strokeMode, int* hasGaps);
void AddPolyQuadraticBezierSegment(XPath* path, const XMLNode* element, int strokeMode, int* hasGaps);
void AddPolyLineSegment(XPath* path, const XMLNode* element, int strokeMode, int* hasGaps);

// True when every coordinate of the path is finite.
bool XPSPathIsFinite(const XPath& path);
