/*
 * Reads the attributes and "<Kind>.X" property children shared by Path, Canvas and Glyphs into one
 * frame, and brackets the element's drawing with device state. The constructor saves state off the
 * raster road and collects attribute text and property elements. MakeOwnDictionary (Canvas) and
 * then Resolve fix the scope and replace static resource references. The other methods work from
 * those resolved properties. The destructor pops a clip it pushed and restores state, unless an
 * exception began unwinding during the frame's life.
 */
#include "XPSElementFrame.h"

#include "XDrawingContext.h"
#include "XMLNode.h"
#include "XPSColor.h"
#include "XPSDocument.h"
#include "XPSPathGeometry.h"
#include "XPSRenderState.h"
#include "XPSResourceDictionary.h"

#include <cstring>
#include <string>

// Attribute text and a property child of the same name can both be set; which one a property uses
// is chosen later, as in ApplyRenderTransform.
XPSElementFrame::XPSElementFrame(XPSRenderState* renderState, const XMLNode* node, const char* kind, const char* base)
    : state(renderState),
      context(renderState->drawingContext),
      element(node),
      baseURI(base),
      m_Kind(kind),
      m_PathOrder(std::strcmp(kind, "Path") == 0),
      m_Raster(renderState->raster),
      m_Exceptions(std::uncaught_exceptions())
{
    if (!m_Raster)
        context->SaveState();
    renderTransform.text = XMLNode::GetAttribute(element, "RenderTransform");
    clip.text = XMLNode::GetAttribute(element, "Clip");
    opacity = XMLNode::GetAttribute(element, "Opacity");
    opacityMask.text = XMLNode::GetAttribute(element, "OpacityMask");
    navigateUri = XMLNode::GetAttribute(element, "FixedPage.NavigateUri");
    name = XMLNode::GetAttribute(element, "Name");
    fill.text = XMLNode::GetAttribute(element, "Fill");
    stroke.text = XMLNode::GetAttribute(element, "Stroke");
    data.text = XMLNode::GetAttribute(element, "Data");

    // Property children "<Kind>.X": the last of a name counts; empty ones are skipped.
    const size_t prefix = std::strlen(kind);
    for (const XMLNode* child = element->firstChild; child; child = child->nextSibling) {
        if (!child->firstChild)
            continue;
        const std::string& n = child->name;
        // For kind "Path" the prefix is 4, so "Path.Fill" yields the property "Fill". "Path."
        // (size 5) and "PathX.Fill" are both skipped.
        if (n.size() <= prefix + 1 || n.compare(0, prefix, kind) != 0 || n[prefix] != '.')
            continue;
        const char* property = n.c_str() + prefix + 1;
        if (std::strcmp(property, "RenderTransform") == 0)
            renderTransform.element = child->firstChild;
        else if (std::strcmp(property, "OpacityMask") == 0)
            opacityMask.element = child->firstChild;
        else if (std::strcmp(property, "Clip") == 0)
            clip.element = child->firstChild;
        else if (std::strcmp(property, "Fill") == 0)
            fill.element = child->firstChild;
        else if (std::strcmp(property, "Stroke") == 0)
            stroke.element = child->firstChild;
        else if (std::strcmp(property, "Data") == 0)
            data.element = child->firstChild;
        else if (std::strcmp(property, "Resources") == 0)
            m_Resources = true;
    }
}

XPSElementFrame::~XPSElementFrame()
{
    // Counting rather than testing for any exception lets a frame built inside a catch handler
    // still restore when it goes out of scope normally.
    if (std::uncaught_exceptions() > m_Exceptions)
        return;
    // The clip is popped before RestoreState, the reverse of the order in which they were pushed.
    if (m_Clipped)
        context->PopClip();
    if (!m_Raster)
        context->RestoreState();
}

void XPSElementFrame::MakeOwnDictionary(const XPSResourceDictionary* dictionary)
{
    // The scope stays on `dictionary` when the element gives no dictionary of its own.
    m_Scope = dictionary;
    if (!m_Resources)
        return;
    // The first "<Kind>.Resources" that gives a dictionary.
    const std::string resources = m_Kind + ".Resources";
    for (const XMLNode* child = element->firstChild; child && !m_OwnDictionary; child = child->nextSibling) {
        if (child->firstChild && child->name == resources)
            m_OwnDictionary = CreateResourceDictionary(state, baseURI, child->firstChild);
    }
    if (m_OwnDictionary) {
        // Chains the own dictionary under the incoming one.
        m_OwnDictionary->parent = dictionary;
        m_Scope = m_OwnDictionary.get();
    }
}

void XPSElementFrame::Resolve(const XPSResourceDictionary* dictionary)
{
    // Once MakeOwnDictionary has made a dictionary, the argument is ignored, so a Canvas must call
    // MakeOwnDictionary before Resolve.
    if (!m_OwnDictionary)
        m_Scope = dictionary;
    for (Property* property : {&data, &clip, &renderTransform, &fill, &stroke, &opacityMask}) {
        // The element's base URI is reset on each pass; ResolveStaticResource may replace it with
        // the dictionary's when a resource is used.
        property->baseURI = baseURI;
        ResolveStaticResource(state, m_Scope, &property->text, &property->element, &property->baseURI);
    }
}

void XPSElementFrame::ApplyRenderTransform(XMatrix* ctm) const
{
    if (!renderTransform.present())
        return;
    XMatrix matrix;
    // A Path that has both the attribute and a Path.RenderTransform child parses the attribute
    // text; a Canvas with both parses the child element.
    if (m_PathOrder ? renderTransform.text == nullptr : renderTransform.element != nullptr)
        ParseMatrixTransform(renderTransform.element, &matrix);
    else
        ParseMatrix(renderTransform.text, &matrix);
    // The element matrix first, then the incoming ctm.
    XMatrix::Concat(ctm, &matrix, ctm);
}

void XPSElementFrame::PushClip(const XMatrix& ctm)
{
    if (!clip.present())
        return;
    PushElementClip(state, m_Scope, ctm, clip.text, clip.element);
    // The flag makes the destructor pop exactly the one clip pushed here.
    m_Clipped = true;
}

void XPSElementFrame::PushOpacity(const XMatrix& ctm, const XRect& area, int deferMask) const
{
    ::PushOpacity(state, m_Scope, ctm, area, opacityMask.baseURI, opacity, opacityMask.element, deferMask);
}

void XPSElementFrame::PopOpacity() const
{
    ::PopOpacity(state, opacity, opacityMask.element);
}

void XPSElementFrame::MarkLink(const XRect& bounds, bool named) const
{
    // A null base URI is passed on as an empty string.
    if (navigateUri && state->document)
        MarkLinkTargetPage(state->document, bounds, baseURI ? baseURI : "", navigateUri);
    if (named)
        AddElementDestination(state, name, bounds);
}

bool XPSElementFrame::MarksLink(bool named) const
{
    // Callers use this to skip measuring bounds that MarkLink would not read.
    return (navigateUri && state->document) || (named && name && state->linkTargetCursor);
}

const char* XPSElementFrame::TakeSolidColour(Property& brush)
{
    if (!brush.element || brush.element->name != "SolidColorBrush")
        return nullptr;
    brush.text = XMLNode::GetAttribute(brush.element, "Color");
    const char* opacityText = XMLNode::GetAttribute(brush.element, "Opacity");
    // Afterwards fill.text holds the Color and fill.element is null, so RenderGlyphs takes its
    // FillText branch rather than the brush branch.
    brush.element = nullptr;
    return opacityText;
}

void XPSElementFrame::SetColour(const Property& brush, const char* opacityText, XPSParsedColorSpace& space) const
{
    XPSColor colour;
    // The parsed colour space is written into `space`, which the caller keeps alive until the
    // drawing call.
    ParseColor(state, brush.baseURI, brush.text, space.out(), &colour);
    // The brush opacity scales the colour's own alpha: an alpha of 0.8 with Opacity "0.5" gives
    // 0.4.
    if (opacityText)
        colour.alpha *= XPSAttributeDouble(opacityText);
    SetCurrentColor(state, colour.colorSpace, &colour);
}
