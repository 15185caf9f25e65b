#pragma once

#include "XGeometry.h"

class XMLNode;
class XPSRenderState;
struct XPSResourceDictionary;

// The Glyphs handler: a glyph run of an embedded font, filled with a colour or clipped for a brush.
void RenderGlyphs(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMLNode* element,
                  const char* baseURI, XMatrix ctm);
