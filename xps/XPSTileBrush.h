#pragma once

#include "XGeometry.h"
#include "XPSGradientBrush.h"

class XMLNode;
class XPSRenderState;
struct XPSResourceDictionary;

// Brushes other than solid colours, painted inside a clip the element handler has set. `area` is the
// element's device-space bounds (or a Canvas's area); `stroke` is 1 for stroke brushes.

// By element name: ImageBrush, VisualBrush, LinearGradientBrush (kind 0), RadialGradientBrush (kind 1); any
// other element draws nothing.
void DrawBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm, const XRect& area,
               const char* baseURI, const XMLNode* brushElement, int stroke);
void DrawImageBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
                    const XRect& area, const char* baseURI, const XMLNode* element, int stroke);
void DrawVisualBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm,
                     const XRect& area, const char* baseURI, const XMLNode* element, int stroke);
