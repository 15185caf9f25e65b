/*
 * Implements the recording drawing device. Each XDrawingContext override creates a CallBuilder,
 * which asks Begin for a new RecordedCall. The builder then copies every argument into the record,
 * appends it to the call's text line, and reports null or non-finite values as violations. Clip,
 * mask, group, tile and state calls then push or pop the scope stack through Open and Close, which
 * read the call just begun as the last entry of m_Calls. Keep can hold shadings, images and colour
 * spaces until Clear or destruction, Identity numbers opaque objects per kind, and Finish reports
 * scopes left open.
 */
#include "RecordingDrawingContext.h"

#include "XColorSpace.h"
#include "XImage.h"
#include "XShade.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

// Builds one RecordedCall: each argument is copied into the record, appended to the text line as
// " label=value", and checked.
class RecordingDrawingContext::CallBuilder {
public:
    // Begin appends the record before any argument is handled, so the index and op used in
    // violation messages are already set; m_Call refers into m_Calls, so no other call may be
    // begun while this builder lives.
    CallBuilder(RecordingDrawingContext& recorder, const char* op) : m_Recorder(recorder), m_Call(recorder.Begin(op)) {}

    RecordedCall& call() { return m_Call; }

    void Path(const char* label, const XPath* path)
    {
        // A null path is written as null and reported; nothing is copied, so the record's path
        // stays null.
        if (!path) {
            Append(label, "null");
            Violation(std::string("null ") + label);
            return;
        }
        // Clone gives the record a path of its own, owned by the shared_ptr.
        m_Call.path = std::shared_ptr<const XPath>(path->Clone());
        Append(label, FormatPath(*path));
        // Only a non-empty path is checked for a leading MoveTo; an empty path passes without a
        // violation.
        if (path->length > 0 && path->cells[0].kind != XPathMoveTo)
            Violation(std::string(label) + " does not start with a MoveTo");
        // Walks element by element, stepping by each element's cell count; cells after an
        // element's first hold its coordinates. The i + k bound keeps a truncated last element
        // inside the path, and the first non-finite value ends the scan, so one path yields at
        // most one non-finite violation.
        for (int32_t i = 0; i < path->length; i += XPathElementCells(path->cells[i].kind)) {
            const int32_t cells = XPathElementCells(path->cells[i].kind);
            for (int32_t k = 1; k < cells && i + k < path->length; ++k) {
                if (!std::isfinite(path->cells[i + k].value)) {
                    NonFinite(label, path->cells[i + k].value);
                    return;
                }
            }
        }
    }

    void Stroke(const char* label, const XStrokeState* stroke)
    {
        if (!stroke) {
            Append(label, "null");
            Violation(std::string("null ") + label);
            return;
        }
        m_Call.stroke = *stroke;
        std::string text = "{width=" + FormatNumber(stroke->lineWidth) + " join=" + std::to_string(stroke->lineJoin) +
            " limit=" + FormatNumber(stroke->miterLimit) + " caps=" + std::to_string(stroke->startCap) + "," +
            std::to_string(stroke->endCap) + "," + std::to_string(stroke->dashCap) + " dashes=[";
        // Dash values are read only when dashes is set; a null dashes with a non-zero dashCount
        // prints an empty list. Example: dashCount 2 with dashes 3 and 1.5 prints dashes=[3,1.5].
        for (int32_t i = 0; i < stroke->dashCount && stroke->dashes; ++i)
            text += (i ? "," : "") + FormatNumber(stroke->dashes[i]);
        text += "] phase=" + FormatNumber(stroke->dashPhase) + "}";
        Append(label, text);
        // Only the floating-point fields are checked for finiteness; join and the caps are ints
        // and accepted as they are.
        Check(label, stroke->lineWidth);
        Check(label, stroke->miterLimit);
        Check(label, stroke->dashPhase);
        for (int32_t i = 0; i < stroke->dashCount && stroke->dashes; ++i)
            Check(label, stroke->dashes[i]);
    }

    void Matrix(const char* label, const XMatrix* m)
    {
        if (!m) {
            Append(label, "null");
            Violation(std::string("null ") + label);
            return;
        }
        // Only non-null matrices are stored, so matrices can hold fewer entries than the call has
        // matrix arguments, while the line still shows each null one.
        m_Call.matrices.push_back(*m);
        Append(label, FormatMatrix(*m));
        for (double v : {m->a, m->b, m->c, m->d, m->e, m->f})
            Check(label, v);
        // Example: for [2,0,0,0,1,5] det is 2·0 − 0·0 = 0, which is reported when
        // checkSingularMatrices is on. A non-finite det is skipped because its non-finite entries
        // were already reported above.
        const double det = m->a * m->d - m->b * m->c;
        if (m_Recorder.checkSingularMatrices && std::isfinite(det) && std::fabs(det) <= kXGeometryEpsilon)
            Violation(std::string("singular ") + label + " " + FormatMatrix(*m));
    }

    void Rect(const char* label, const XRect* rect)
    {
        // Unlike a path or matrix, a null rectangle is allowed: it is stored as nullopt and
        // written null with no violation.
        m_Call.rects.push_back(rect ? std::optional<XRect>(*rect) : std::nullopt);
        Append(label, FormatRect(rect));
        if (rect) {
            for (double v : {rect->x1, rect->y1, rect->x2, rect->y2})
                Check(label, v);
        }
    }

    void Number(const char* label, double v)
    {
        // The value is stored even when non-finite; the check only adds a violation.
        m_Call.numbers.push_back(v);
        Append(label, FormatNumber(v));
        Check(label, v);
    }

    // Ints are recorded without any check.
    void Int(const char* label, int v)
    {
        m_Call.ints.push_back(v);
        Append(label, std::to_string(v));
    }

    void Object(const char* label, const char* kind, const void* object, const std::string& described)
    {
        // The pointer is stored before the null test, so a null object leaves the record's object
        // null. A non-empty description from a hook replaces the identity name, and an empty one
        // falls back to it.
        m_Call.object = object;
        if (!object) {
            Append(label, "null");
            Violation(std::string("null ") + label);
            return;
        }
        Append(label, described.empty() ? m_Recorder.Identity(kind, object) : described);
    }

    void Colour(XColorSpace* colorSpace, const double* colour)
    {
        // The colour space is kept and named even when colour is null; a null colour space is
        // written null without a violation. Components are copied and checked only when
        // colourComponents is set and returns n >= 0; otherwise a given colour prints as given.
        // Example: a space the hook counts as 3 with colour 1, 0.5, 0 prints colour=[1,0.5,0].
        m_Call.colorSpace = colorSpace;
        m_Call.hasColour = colour != nullptr;
        m_Recorder.Keep(colorSpace);
        Append("cs", colorSpace ? m_Recorder.Identity("cs", colorSpace) : "null");
        if (!colour) {
            Append("colour", "null");
            return;
        }
        const int n = colorSpace && m_Recorder.colourComponents ? m_Recorder.colourComponents(colorSpace) : -1;
        if (n < 0) {
            Append("colour", "given");
            return;
        }
        m_Call.colour.assign(colour, colour + n);
        std::string text = "[";
        for (int i = 0; i < n; ++i)
            text += (i ? "," : "") + FormatNumber(colour[i]);
        Append("colour", text + "]");
        for (int i = 0; i < n; ++i)
            Check("colour", colour[i]);
    }

    void Point(const char* label, const XPoint* point)
    {
        if (!point) {
            Append(label, "null");
            Violation(std::string("null ") + label);
            return;
        }
        m_Call.point = *point;
        Append(label, "(" + FormatNumber(point->x) + "," + FormatNumber(point->y) + ")");
        Check(label, point->x);
        Check(label, point->y);
    }

    void Name(const char* label, const char* bytes, size_t length)
    {
        // A null pointer is an error only with a positive length; null with length 0 records an
        // empty name.
        if (!bytes && length > 0) {
            Append(label, "null");
            Violation(std::string("null ") + label);
            return;
        }
        m_Call.name.assign(bytes ? bytes : "", length);
        std::string text = "\"";
        // Printable ASCII other than quote and backslash is written as it is. Every other byte,
        // including quote and backslash, becomes \xNN, so the quoted text stays on one line and
        // reads back unambiguously. Example: the bytes a and newline give "a\x0a".
        for (unsigned char ch : m_Call.name) {
            if (ch >= 0x20 && ch < 0x7f && ch != '"' && ch != '\\') {
                text += static_cast<char>(ch);
            } else {
                char escape[8];
                // The escape needs five bytes, including the terminating NUL, so eight is enough.
                std::snprintf(escape, sizeof escape, "\\x%02x", ch);
                text += escape;
            }
        }
        Append(label, text + "\"");
    }

private:
    void Append(const char* label, const std::string& value)
    {
        // Each argument adds " label=value" to the line that Begin started with the op name,
        // giving for example FillPath path=[M0,0 L10,0 Z] evenOdd=0 ....
        m_Call.line += ' ';
        m_Call.line += label;
        m_Call.line += '=';
        m_Call.line += value;
    }

    void Check(const char* label, double v)
    {
        if (!std::isfinite(v))
            NonFinite(label, v);
    }

    void NonFinite(const char* label, double v) { Violation("non-finite number " + FormatNumber(v) + " in " + label); }

    void Violation(const std::string& text)
    {
        // Messages carry the call's 1-based index and op, e.g. "call #3 FillPath: null m".
        m_Recorder.AddViolation("call #" + std::to_string(m_Call.index) + " " + m_Call.op + ": " + text);
    }

    RecordingDrawingContext& m_Recorder;
    RecordedCall& m_Call;
};

// Drops the references Keep took, so a device that ends without Clear still gives them back.
RecordingDrawingContext::~RecordingDrawingContext()
{
    ReleaseKept();
}

void RecordingDrawingContext::Keep(XShade* shade)
{
    // try_emplace inserts the key only at the first meeting, so each object gains one reference
    // however often it is drawn. Shadings and images are counted by raising m_Refs directly and
    // are let go through Release.
    if (keepObjects && shade && m_Kept.try_emplace(shade).second) {
        ++shade->m_Refs;
        m_Kept[shade] = [shade] { shade->Release(); };
    }
}

void RecordingDrawingContext::Keep(XImage* image)
{
    if (keepObjects && image && m_Kept.try_emplace(image).second) {
        ++image->m_Refs;
        m_Kept[image] = [image] { image->Release(); };
    }
}

void RecordingDrawingContext::Keep(XColorSpace* colorSpace)
{
    if (keepObjects && colorSpace && m_Kept.try_emplace(colorSpace).second) {
        colorSpace->Keep();
        m_Kept[colorSpace] = [colorSpace] { colorSpace->Release(); };
    }
}

void RecordingDrawingContext::ReleaseKept()
{
    // The map is swapped out first, so m_Kept is already empty while the release functions run.
    std::map<const void*, std::function<void()>> kept;
    kept.swap(m_Kept);
    for (auto& [object, release] : kept)
        release();
}

std::string RecordingDrawingContext::FormatNumber(double v)
{
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    // Fixed notation with 4 decimals, then trimming. Example: 0.5 gives "0.5000" and then "0.5",
    // and -0.00001 gives "-0.0000", "-0." and "-0", written "0". The point that fixed format
    // always writes here stops the trim, so 100 keeps its zeros. The 400 bytes leave room for any
    // finite double in fixed form.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 4);
    std::string text(buffer, result.ptr);
    // Drop trailing zeros and a trailing point; "-0" is written "0".
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (text == "-0")
        text = "0";
    return text;
}

std::string RecordingDrawingContext::FormatMatrix(const XMatrix& m)
{
    return "[" + FormatNumber(m.a) + "," + FormatNumber(m.b) + "," + FormatNumber(m.c) + "," + FormatNumber(m.d) + "," +
        FormatNumber(m.e) + "," + FormatNumber(m.f) + "]";
}

std::string RecordingDrawingContext::FormatRect(const XRect* r)
{
    if (!r)
        return "null";
    return "{" + FormatNumber(r->x1) + "," + FormatNumber(r->y1) + "," + FormatNumber(r->x2) + "," +
        FormatNumber(r->y2) + "}";
}

std::string RecordingDrawingContext::FormatPath(const XPath& path)
{
    // Each element is written as a letter followed by its coordinate pairs. An element whose cells
    // would run past length is written <truncated> and ends the walk. An unknown kind prints ? and
    // its number and is stepped over by its cell count. Example: MoveTo 0,0, LineTo 10,0 and
    // ClosePath give [M0,0 L10,0 Z].
    std::string text = "[";
    const auto pair = [&](int32_t cell) {
        text += FormatNumber(path.cells[cell].value) + "," + FormatNumber(path.cells[cell + 1].value);
    };
    for (int32_t i = 0; i < path.length; i += XPathElementCells(path.cells[i].kind)) {
        if (i > 0)
            text += ' ';
        const int32_t kind = path.cells[i].kind;
        if (i + XPathElementCells(kind) > path.length) {
            text += "<truncated>";
            break;
        }
        switch (kind) {
        case XPathMoveTo:
            text += 'M';
            pair(i + 1);
            break;
        case XPathLineTo:
            text += 'L';
            pair(i + 1);
            break;
        case XPathCurveTo:
            text += 'C';
            pair(i + 1);
            text += ' ';
            pair(i + 3);
            text += ' ';
            pair(i + 5);
            break;
        case XPathClosePath: text += 'Z'; break;
        default: text += "?" + std::to_string(kind);
        }
    }
    return text + "]";
}

std::vector<std::string> RecordingDrawingContext::Lines() const
{
    std::vector<std::string> lines;
    lines.reserve(m_Calls.size());
    for (const RecordedCall& call : m_Calls)
        lines.push_back(call.line);
    return lines;
}

std::string RecordingDrawingContext::Text() const
{
    // Every line, the last one included, ends in a newline, so an empty recorder gives an empty
    // string.
    std::string text;
    for (const RecordedCall& call : m_Calls)
        text += call.line + "\n";
    return text;
}

std::string RecordingDrawingContext::ViolationText() const
{
    std::string text;
    for (const std::string& violation : m_Violations)
        text += violation + "\n";
    return text;
}

void RecordingDrawingContext::AddViolation(const std::string& text)
{
    m_Violations.push_back(text);
}

void RecordingDrawingContext::Clear()
{
    // Kept objects are released too, and identity numbers restart at 1 for each kind; the options
    // and hooks stay as they were.
    m_Calls.clear();
    m_Open.clear();
    m_Violations.clear();
    m_Identities.clear();
    m_IdentityCounts.clear();
    ReleaseKept();
    m_Finished = false;
}

bool RecordingDrawingContext::Finish()
{
    // Open scopes are reported only on the first call and then cleared. Later calls just return
    // whether any violation exists, including those Begin added for calls made after Finish.
    if (!m_Finished) {
        m_Finished = true;
        for (const OpenScope& scope : m_Open) {
            AddViolation("Finish: " + std::string(ScopeName(scope.kind)) + " opened by call #" +
                std::to_string(scope.openedBy) + " " + scope.op + " is still open");
        }
        m_Open.clear();
    }
    return m_Violations.empty();
}

const char* RecordingDrawingContext::ScopeName(Scope kind)
{
    switch (kind) {
    case Scope::State: return "state";
    case Scope::Clip: return "clip";
    case Scope::MaskDefinition: return "mask definition";
    case Scope::MaskedContent: return "masked content";
    case Scope::Tile: return "tile";
    case Scope::Group: return "group";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::string RecordingDrawingContext::Identity(const char* kind, const void* object)
{
    // Numbers objects per kind in the order they are first met. The first shade seen is shade#1
    // and a second address is shade#2, while the first address stays shade#1. The key pairs the
    // kind with the address, so the same address under two kinds gets one number for each kind.
    auto [it, added] = m_Identities.try_emplace({kind, object}, 0);
    if (added)
        it->second = ++m_IdentityCounts[kind];
    return std::string(kind) + "#" + std::to_string(it->second);
}

RecordedCall& RecordingDrawingContext::Begin(const char* op)
{
    // A call after Finish is still recorded but reported, under the number size()+1 that it is
    // about to take.
    if (m_Finished)
        AddViolation(std::string("call #") + std::to_string(m_Calls.size() + 1) + " " + op + ": after Finish");
    RecordedCall& call = m_Calls.emplace_back();
    call.index = static_cast<int>(m_Calls.size());
    call.op = op;
    call.line = op;
    return call;
}

void RecordingDrawingContext::Open(Scope kind)
{
    // The call just begun, the last record, becomes the opener named in later messages.
    const RecordedCall& call = m_Calls.back();
    m_Open.push_back(OpenScope{kind, call.index, call.op});
}

void RecordingDrawingContext::Close(std::initializer_list<Scope> accepted)
{
    // Example of recovery: with State and then Clip open, RestoreState finds Clip innermost and
    // reports it. It then finds State below and erases it together with the Clip above, leaving
    // nothing open. When no open scope matches, the stack is left as it was.
    const RecordedCall& call = m_Calls.back();
    const std::string where = "call #" + std::to_string(call.index) + " " + call.op + ": ";
    const auto matches = [&](const OpenScope& scope) {
        return std::find(accepted.begin(), accepted.end(), scope.kind) != accepted.end();
    };
    if (m_Open.empty()) {
        AddViolation(where + "nothing is open");
        return;
    }
    if (matches(m_Open.back())) {
        m_Open.pop_back();
        return;
    }
    const OpenScope& top = m_Open.back();
    AddViolation(where + "the innermost open scope is the " + ScopeName(top.kind) + " opened by call #" +
        std::to_string(top.openedBy) + " " + top.op);
    // Recover so that one slip is reported once: close down to a matching scope when there is one.
    const auto match = std::find_if(m_Open.rbegin(), m_Open.rend(), matches);
    if (match != m_Open.rend())
        m_Open.erase(std::prev(match.base()), m_Open.end());
}

void RecordingDrawingContext::ClipPath(const XPath* path, const XRect* rect, int evenOdd, const XMatrix* m)
{
    CallBuilder b(*this, "ClipPath");
    b.Path("path", path);
    b.Rect("rect", rect);
    b.Int("evenOdd", evenOdd);
    b.Matrix("m", m);
    // Each clip call pushes a Clip scope that a later PopClip must close.
    Open(Scope::Clip);
}

void RecordingDrawingContext::FillPath(
    const XPath* path, int evenOdd, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha)
{
    CallBuilder b(*this, "FillPath");
    b.Path("path", path);
    b.Int("evenOdd", evenOdd);
    b.Matrix("m", m);
    b.Colour(colorSpace, colour);
    b.Number("alpha", alpha);
}

void RecordingDrawingContext::StrokePath(const XPath* path, const XStrokeState* stroke, const XMatrix* m,
    XColorSpace* colorSpace, const double* colour, double alpha)
{
    CallBuilder b(*this, "StrokePath");
    b.Path("path", path);
    b.Stroke("stroke", stroke);
    b.Matrix("m", m);
    b.Colour(colorSpace, colour);
    b.Number("alpha", alpha);
}

void RecordingDrawingContext::ClipStrokePath(
    const XPath* path, const XRect* rect, const XStrokeState* stroke, const XMatrix* m)
{
    CallBuilder b(*this, "ClipStrokePath");
    b.Path("path", path);
    b.Rect("rect", rect);
    b.Stroke("stroke", stroke);
    b.Matrix("m", m);
    Open(Scope::Clip);
}

void RecordingDrawingContext::FillText(
    XText* text, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha)
{
    CallBuilder b(*this, "FillText");
    // The hook runs only for a non-null text; for null, the empty description makes Object write
    // null and report it.
    b.Object("text", "text", text, text && describeText ? describeText(text) : "");
    b.Matrix("m", m);
    b.Colour(colorSpace, colour);
    b.Number("alpha", alpha);
}

void RecordingDrawingContext::StrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m,
    XColorSpace* colorSpace, const double* colour, double alpha)
{
    CallBuilder b(*this, "StrokeText");
    b.Object("text", "text", text, text && describeText ? describeText(text) : "");
    b.Stroke("stroke", stroke);
    b.Matrix("m", m);
    b.Colour(colorSpace, colour);
    b.Number("alpha", alpha);
}

void RecordingDrawingContext::ClipText(XText* text, const XMatrix* m, int accumulate)
{
    CallBuilder b(*this, "ClipText");
    b.Object("text", "text", text, text && describeText ? describeText(text) : "");
    b.Matrix("m", m);
    b.Int("accumulate", accumulate);
    Open(Scope::Clip);
}

void RecordingDrawingContext::ClipStrokeText(XText* text, const XStrokeState* stroke, const XMatrix* m)
{
    CallBuilder b(*this, "ClipStrokeText");
    b.Object("text", "text", text, text && describeText ? describeText(text) : "");
    b.Stroke("stroke", stroke);
    b.Matrix("m", m);
    Open(Scope::Clip);
}

void RecordingDrawingContext::IgnoreText(XText* text, const XMatrix* m)
{
    CallBuilder b(*this, "IgnoreText");
    b.Object("text", "text", text, text && describeText ? describeText(text) : "");
    b.Matrix("m", m);
}

void RecordingDrawingContext::FillShade(XShade* shade, const XMatrix* m, int stroke, double alpha)
{
    CallBuilder b(*this, "FillShade");
    // With keepObjects, a reference is taken before the object is named, so its address stays
    // reserved for the rest of the recording.
    Keep(shade);
    b.Object("shade", "shade", shade, shade && describeShade ? describeShade(shade) : "");
    b.Matrix("m", m);
    b.Int("stroke", stroke);
    b.Number("alpha", alpha);
}

void RecordingDrawingContext::FillImage(XImage* image, const XMatrix* m, int stroke, double alpha)
{
    CallBuilder b(*this, "FillImage");
    Keep(image);
    b.Object("image", "image", image, image && describeImage ? describeImage(image) : "");
    b.Matrix("m", m);
    b.Int("stroke", stroke);
    b.Number("alpha", alpha);
}

void RecordingDrawingContext::ClipImageMask(XImage* image, const XRect* rect, const XMatrix* m)
{
    CallBuilder b(*this, "ClipImageMask");
    Keep(image);
    b.Object("image", "image", image, image && describeImage ? describeImage(image) : "");
    b.Rect("rect", rect);
    b.Matrix("m", m);
    Open(Scope::Clip);
}

void RecordingDrawingContext::BeginMask(
    const XRect* area, int luminosity, XColorSpace* colorSpace, const double* colour, int brushKind)
{
    CallBuilder b(*this, "BeginMask");
    b.Rect("area", area);
    b.Int("luminosity", luminosity);
    b.Colour(colorSpace, colour);
    b.Int("brushKind", brushKind);
    // The definition scope is turned into masked content by EndMask.
    Open(Scope::MaskDefinition);
}

void RecordingDrawingContext::PopClip()
{
    CallBuilder b(*this, "PopClip");
    // Outside raster mode only Clip is accepted, so a PopClip that meets masked content first is
    // reported. Close's recovery then removes that scope together with the nearest Clip beneath
    // it.
    if (rasterMode)
        Close({Scope::Clip, Scope::MaskedContent});
    else
        Close({Scope::Clip});
}

void RecordingDrawingContext::FillImageMask(
    XImage* image, const XMatrix* m, XColorSpace* colorSpace, const double* colour, double alpha)
{
    CallBuilder b(*this, "FillImageMask");
    Keep(image);
    b.Object("image", "image", image, image && describeImage ? describeImage(image) : "");
    b.Matrix("m", m);
    b.Colour(colorSpace, colour);
    b.Number("alpha", alpha);
}

void RecordingDrawingContext::EndMask()
{
    CallBuilder b(*this, "EndMask");
    // defining is read before Close pops the scope. MaskedContent is opened only when the mask
    // definition was innermost, so a misplaced EndMask leaves nothing for EndOpacityMask to close.
    const bool defining = !m_Open.empty() && m_Open.back().kind == Scope::MaskDefinition;
    Close({Scope::MaskDefinition});
    if (defining)
        Open(Scope::MaskedContent);
}

void RecordingDrawingContext::BeginGroup(const XRect* area, int isolated, int knockout, int blendMode, double alpha)
{
    CallBuilder b(*this, "BeginGroup");
    b.Rect("area", area);
    b.Int("isolated", isolated);
    b.Int("knockout", knockout);
    b.Int("blendMode", blendMode);
    b.Number("alpha", alpha);
    Open(Scope::Group);
}

void RecordingDrawingContext::EndGroup()
{
    CallBuilder b(*this, "EndGroup");
    Close({Scope::Group});
}

void RecordingDrawingContext::BeginTile(const XRect* area, const XRect* view, const XMatrix* matrix,
    const XMatrix* inverse, int tileMode, double xstep, double ystep, int flag, int stroke)
{
    CallBuilder b(*this, "BeginTile");
    b.Rect("area", area);
    b.Rect("view", view);
    b.Matrix("matrix", matrix);
    b.Matrix("inverse", inverse);
    b.Int("tileMode", tileMode);
    b.Number("xstep", xstep);
    b.Number("ystep", ystep);
    b.Int("flag", flag);
    b.Int("stroke", stroke);
    Open(Scope::Tile);
}

void RecordingDrawingContext::EndTile()
{
    CallBuilder b(*this, "EndTile");
    Close({Scope::Tile});
}

void RecordingDrawingContext::SaveState()
{
    CallBuilder b(*this, "SaveState");
    Open(Scope::State);
}

void RecordingDrawingContext::RestoreState()
{
    CallBuilder b(*this, "RestoreState");
    Close({Scope::State});
}

void RecordingDrawingContext::EndOpacityMask()
{
    CallBuilder b(*this, "EndOpacityMask");
    Close({Scope::MaskedContent});
}

int RecordingDrawingContext::AddNamedDestination(
    const char* name, size_t length, int pageNumber, const XPoint* position)
{
    CallBuilder b(*this, "AddNamedDestination");
    b.Name("name", name, length);
    b.Int("page", pageNumber);
    b.Point("at", position);
    // Returns namedDestinationResult whatever the arguments, even when they raised a violation.
    return namedDestinationResult;
}

void RecordingDrawingContext::ConcatTransform(const XMatrix* m)
{
    CallBuilder b(*this, "ConcatTransform");
    // Transform calls only record the matrix and neither open nor close a scope.
    b.Matrix("m", m);
}

void RecordingDrawingContext::SetTransform(const XMatrix* m)
{
    CallBuilder b(*this, "SetTransform");
    b.Matrix("m", m);
}
