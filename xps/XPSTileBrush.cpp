#include "XPSTileBrush.h"

#include "XMLNode.h"

void DrawBrush(XPSRenderState* state, const XPSResourceDictionary* dictionary, const XMatrix& ctm, const XRect& area,
               const char* baseURI, const XMLNode* brushElement, int stroke)
{
    if (!brushElement)
        return;
    const std::string& name = brushElement->name;
    if (name == "ImageBrush")
        DrawImageBrush(state, dictionary, ctm, area, baseURI, brushElement, stroke);
    else if (name == "VisualBrush")
        DrawVisualBrush(state, dictionary, ctm, area, baseURI, brushElement, stroke);
    else if (name == "LinearGradientBrush")
        DrawGradientBrush(state, dictionary, ctm, area, baseURI, brushElement, 0, stroke);
    else if (name == "RadialGradientBrush")
        DrawGradientBrush(state, dictionary, ctm, area, baseURI, brushElement, 1, stroke);
}

// The painters draw nothing yet: images and visuals come with the tile code.
void DrawImageBrush(XPSRenderState*, const XPSResourceDictionary*, const XMatrix&, const XRect&, const char*,
                    const XMLNode*, int)
{
}

void DrawVisualBrush(XPSRenderState*, const XPSResourceDictionary*, const XMatrix&, const XRect&, const char*,
                     const XMLNode*, int)
{
}
