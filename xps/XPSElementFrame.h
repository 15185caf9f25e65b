#pragma once

#include "XGeometry.h"

#include <exception>
#include <memory>
#include <string>

class XDrawingContext;
class XMLNode;
class XPSParsedColorSpace;
class XPSRenderState;
struct XPSResourceDictionary;

// What Path, Canvas and Glyphs have in common, read once: the attributes RenderTransform, Clip, Opacity,
// OpacityMask, FixedPage.NavigateUri, Name, Fill, Stroke and Data, the property children "<Kind>.X" of the
// same names (and "<Kind>.Resources"), their static resources resolved in the element's scope, and the
// device state. The frame calls SaveState when it is made and, when it goes, PopClip for a clip it pushed and
// then RestoreState; each handler keeps only its own steps between the two. On the raster road (the state's
// raster flag) there is no SaveState or RestoreState, and an opacity mask is closed with PopClip. A throw ends the whole page and
// leaves the device's stack as it stands, as the page's own clip does: the frame then restores nothing.
class XPSElementFrame {
public:
    // One property: its attribute text or its element (a resolved resource replaces the text), and the base
    // URI its references resolve against (the dictionary's for a resource).
    struct Property {
        const char* text = nullptr;
        const XMLNode* element = nullptr;
        const char* baseURI = nullptr;
        bool present() const { return text || element; }
    };

    // Reads `element` (of kind `kind`: "Path", "Canvas" or "Glyphs") and saves the device state.
    XPSElementFrame(XPSRenderState* state, const XMLNode* element, const char* kind, const char* baseURI);
    ~XPSElementFrame();
    XPSElementFrame(const XPSElementFrame&) = delete;
    XPSElementFrame& operator=(const XPSElementFrame&) = delete;

    // Makes the element's own resource dictionary from "<Kind>.Resources" (the first that gives one) under `dictionary`;
    // the scope is then that dictionary. Canvas only.
    void MakeOwnDictionary(const XPSResourceDictionary* dictionary);
    // Resolves every property's static resource in the scope: `dictionary`, or the element's own.
    void Resolve(const XPSResourceDictionary* dictionary);
    const XPSResourceDictionary* scope() const { return m_Scope; }

    // Puts the element's RenderTransform before `ctm`. A Path takes its attribute before its property element;
    // Canvas and Glyphs take the property element first.
    void ApplyRenderTransform(XMatrix* ctm) const;
    // Clips to the element's Clip (when it has one) under `ctm`; popped when the frame goes.
    void PushClip(const XMatrix& ctm);
    // The element's Opacity and OpacityMask bracket (PushOpacity / PopOpacity of the render state).
    void PushOpacity(const XMatrix& ctm, const XRect& area, int deferMask) const;
    void PopOpacity() const;
    // A SolidColorBrush property element becomes its Color text; its Opacity text is returned (else null).
    static const char* TakeSolidColour(Property& brush);
    // Makes `brush`'s colour text, times the brush opacity `opacityText` when given, the current colour. The
    // current colour's space lives in `space`: keep it until the drawing call that uses the colour is made.
    void SetColour(const Property& brush, const char* opacityText, XPSParsedColorSpace& space) const;
    // Records the element's link (FixedPage.NavigateUri) over `bounds`, and with `named` its Name's destination.
    void MarkLink(const XRect& bounds, bool named) const;
    // Whether MarkLink records anything (else it leaves `bounds` unread).
    bool MarksLink(bool named) const;

    XPSRenderState* state;
    XDrawingContext* context;
    const XMLNode* element;
    const char* baseURI;
    const char* opacity = nullptr;
    const char* navigateUri = nullptr;
    const char* name = nullptr;
    Property renderTransform;
    Property clip;
    Property opacityMask;
    Property fill;
    Property stroke;
    Property data;

private:
    std::string m_Kind;
    bool m_PathOrder;
    bool m_Raster;
    bool m_Clipped = false;
    bool m_Resources = false;
    std::unique_ptr<XPSResourceDictionary> m_OwnDictionary;
    const XPSResourceDictionary* m_Scope = nullptr;
    int m_Exceptions;
};
