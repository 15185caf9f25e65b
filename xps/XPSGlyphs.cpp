#include "XPSGlyphs.h"

// Glyph runs draw nothing yet: font loading and the glyph run come with the glyph code.
void RenderGlyphs(XPSRenderState*, const XPSResourceDictionary*, const XMLNode*, const char*, XMatrix)
{
}
