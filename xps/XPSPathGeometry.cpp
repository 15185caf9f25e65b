/*
 * Turns XPS geometry markup into XPath commands: abbreviated path strings, and PathGeometry
 * elements with their PathFigure and segment children. ParseAbbreviatedGeometry pulls tokens from
 * Tokens with a short lookahead and hands each command with its arguments to ApplyCommand, which
 * returns the reflection vector the next smooth cubic needs. ParsePathGeometry resolves resources,
 * reads the fill rule and transform, and passes figures to AddPathFigure, which calls the
 * Add*Segment functions for each segment child. Every quadratic curve becomes a cubic. All
 * builders stop appending once Full reports the cell limit, and both top-level parsers empty a
 * path that ends up with a non-finite coordinate.
 */
#include "XPSPathGeometry.h"

#include "XMLNode.h"
#include "XPSColor.h"
#include "XPSResourceDictionary.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace {

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsNumberStart(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool IsNumberChar(char c)
{
    return IsNumberStart(c) || c == 'E' || c == 'e';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Checked before each command, point or child is appended, never part way through one.
bool Full(const XPath* path)
{
    return path->length >= XLimits::kMaxGeometryCells;
}

// Tokens of the abbreviated syntax, found lazily with a lookahead of up to seven (the longest command).
class Tokens {
public:
    // `pos` points into the source text at the token's first character. A letter token is that one
    // character; a number token is the run of IsNumberChar after it. Only the start is kept, so
    // readers parse from `pos` themselves.
    struct Token {
        const char* pos;
        bool letter;
    };

    // Keeps pointers into `text`, so the text must outlive the tokenizer and every Token taken
    // from it.
    explicit Tokens(const char* text) : m_P(text) {}

    // The k-th token ahead (0 = next), or null past the end.
    const Token* Peek(int k)
    {
        // Scans forward until k + 1 tokens are buffered. The eight-slot ring holds the seven an
        // arc needs, so k must stay below kSize. A failed scan returns null but keeps the tokens
        // already buffered for later Peek calls.
        while (m_Count <= k) {
            Token t;
            if (!Scan(&t))
                return nullptr;
            m_Buffer[(m_Head + m_Count) % kSize] = t;
            ++m_Count;
        }
        return &m_Buffer[(m_Head + k) % kSize];
    }
    // Precondition: at least one token is buffered, that is, a Peek that returned non-null came
    // first.
    void Pop()
    {
        m_Head = (m_Head + 1) % kSize;
        --m_Count;
    }

private:
    static constexpr int kSize = 8;

    bool Scan(Token* t)
    {
        // Anything that is neither a letter nor a number start is a separator, including blanks,
        // commas and any other punctuation.
        while (*m_P && !IsLetter(*m_P) && !IsNumberStart(*m_P))
            ++m_P;
        if (!*m_P)
            return false;
        t->pos = m_P;
        t->letter = IsLetter(*m_P);
        if (t->letter) {
            ++m_P;
        } else {
            // '+', '-' and '.' count as number characters, so "1-2" scans as one token and the
            // next token starts after the "2".
            while (IsNumberChar(*m_P))
                ++m_P;
        }
        return true;
    }

    const char* m_P;
    Token m_Buffer[kSize];
    int m_Head = 0;
    int m_Count = 0;
};

// Argument counts per command. The largest, 7 for an arc, sets the lookahead. Only uppercase 'F'
// has a meaning; lowercase 'f' returns -1.
int ArgumentCount(char command)
{
    switch (command) {
    case 'M':
    case 'm':
    case 'L':
    case 'l': return 2;
    case 'H':
    case 'h':
    case 'V':
    case 'v':
    case 'F': return 1;
    case 'C':
    case 'c': return 6;
    case 'S':
    case 's':
    case 'Q':
    case 'q': return 4;
    case 'A':
    case 'a': return 7;
    case 'Z':
    case 'z': return 0;
    default: return -1; // no meaning: its numbers are skipped
    }
}

// A letter token reads as 0, as atof reads a letter.
double TokenValue(const Tokens::Token& t)
{
    return t.letter ? 0.0 : XPSReadDouble(t.pos);
}

int TokenInt(const Tokens::Token& t)
{
    return t.letter ? 0 : XPSReadInt(t.pos);
}

bool IsStrokedFalse(const XMLNode* element)
{
    const char* v = XMLNode::GetAttribute(element, "IsStroked");
    return v && std::strcmp(v, "false") == 0;
}

} // namespace

bool XPSPathIsFinite(const XPath& path)
{
    // Each element is a kind cell followed by value cells, and XPathElementCells gives the span.
    // Only the value cells, k from 1, are checked.
    for (int32_t i = 0; i < path.length; i += XPathElementCells(path.cells[i].kind)) {
        const int32_t n = XPathElementCells(path.cells[i].kind);
        for (int32_t k = 1; k < n; ++k) {
            if (!std::isfinite(path.cells[i + k].value))
                return false;
        }
    }
    return true;
}

namespace {

// Draws one command of the abbreviated syntax with its arguments (`a` as numbers, `args` as tokens) from the
// path's current point; `r` is the reflection vector of the last cubic command. Returns the next one.
XPoint ApplyCommand(XPath* path, char command, const double* a, const Tokens::Token* args, XPoint r, int* fillRule)
{
    // Relative commands add their arguments to this point, taken before the command is drawn.
    const XPoint cp = path->GetCurrentPoint();
    const double x = cp.x;
    const double y = cp.y;
    XPoint nextR(0, 0);
    switch (command) {
    case 'M': path->MoveTo(a[0], a[1]); break;
    case 'm': path->MoveTo(x + a[0], y + a[1]); break;
    case 'L': path->LineTo(a[0], a[1]); break;
    case 'l': path->LineTo(x + a[0], y + a[1]); break;
    case 'H': path->LineTo(a[0], y); break;
    case 'h': path->LineTo(x + a[0], y); break;
    case 'V': path->LineTo(x, a[0]); break;
    case 'v': path->LineTo(x, y + a[0]); break;
    case 'C':
        path->CurveTo(a[0], a[1], a[2], a[3], a[4], a[5]);
        // Stored as the end point minus the second control. For 'c' both are offsets from the same
        // point, so the difference is the same as for absolute values. For example, C 0,0 10,0
        // 20,10 gives r = (10,10).
        nextR = XPoint(a[4] - a[2], a[5] - a[3]);
        break;
    case 'c':
        path->CurveTo(x + a[0], y + a[1], x + a[2], y + a[3], x + a[4], y + a[5]);
        nextR = XPoint(a[4] - a[2], a[5] - a[3]);
        break;
    case 'S':
        // The first control is the current point plus r, which mirrors the last second control.
        // After C 0,0 10,0 20,10 it is (30,20). After any command other than C, c, S or s, r is
        // (0,0) and this control sits on the current point.
        path->CurveTo(x + r.x, y + r.y, a[0], a[1], a[2], a[3]);
        nextR = XPoint(a[2] - a[0], a[3] - a[1]);
        break;
    case 's':
        path->CurveTo(x + r.x, y + r.y, x + a[0], y + a[1], x + a[2], y + a[3]);
        nextR = XPoint(a[2] - a[0], a[3] - a[1]);
        break;
    case 'Q':
    case 'q': {
        const double x1 = command == 'q' ? x + a[0] : a[0];
        const double y1 = command == 'q' ? y + a[1] : a[1];
        const double x2 = command == 'q' ? x + a[2] : a[2];
        const double y2 = command == 'q' ? y + a[3] : a[3];
        // Degree elevation of a quadratic to a cubic. From (0,0), Q 3,3 6,0 gives controls (2,2)
        // and (4,2), ending at (6,0).
        path->CurveTo((x + 2 * x1) / 3, (y + 2 * y1) / 3, (2 * x1 + x2) / 3, (2 * y1 + y2) / 3, x2, y2);
        break;
    }
    case 'A':
    case 'a': {
        // Both flags are read as integers from their tokens. a[2] is the rotation angle, and a[3]
        // and a[4] are not used as numbers.
        const int largeArc = TokenInt(args[3]);
        const int sweep = TokenInt(args[4]);
        const double x2 = command == 'a' ? x + a[5] : a[5];
        const double y2 = command == 'a' ? y + a[6] : a[6];
        path->ArcTo(largeArc, sweep, a[0], a[1], a[2], x2, y2);
        break;
    }
    // The token's integer becomes the fill rule as it stands: 0 even-odd, 1 non-zero.
    case 'F': *fillRule = TokenInt(args[0]); break;
    default: break;
    }
    return nextR;
}

} // namespace

std::unique_ptr<XPath> ParseAbbreviatedGeometry(const char* text, int* fillRule)
{
    auto path = std::make_unique<XPath>();
    if (!text)
        return path;
    Tokens tokens(text);
    char command = 0;
    XPoint r(0, 0); // reflection vector of the last cubic command
    double a[7];
    while (const Tokens::Token* t = tokens.Peek(0)) {
        if (Full(path.get()))
            break;
        // The command persists for the numbers that follow, so "L 1 2 3 4" draws two lines with
        // one letter.
        if (t->letter) {
            command = *t->pos;
            tokens.Pop();
            if (command == 'Z' || command == 'z') {
                path->ClosePath();
                r = XPoint(0, 0);
                continue;
            }
        } else if (command == 0 || command == 'Z' || command == 'z' || ArgumentCount(command) < 0) {
            // A number before any command, after a close or after a letter without meaning: skipped.
            tokens.Pop();
            continue;
        }
        const int n = ArgumentCount(command);
        // The unknown letter was popped above. Its numbers are then skipped one by one by the
        // branch before.
        if (n < 0) {
            r = XPoint(0, 0);
            continue;
        }
        // Short of arguments: the parse ends, keeping the path built so far.
        if (n > 0 && !tokens.Peek(n - 1))
            break;
        Tokens::Token args[7];
        // Arguments are the next n tokens of any kind, so a letter inside the list is consumed and
        // reads as 0. "M 1 L 2 3" gives MoveTo(1,0), then "2 3" repeats M as MoveTo(2,3).
        for (int i = 0; i < n; ++i) {
            args[i] = *tokens.Peek(0);
            tokens.Pop();
            a[i] = TokenValue(args[i]);
        }
        r = ApplyCommand(path.get(), command, a, args, r, fillRule);
    }
    // Relative steps can overflow to infinity. An empty path is returned instead of a partial one.
    if (!XPSPathIsFinite(*path))
        path->Reset();
    return path;
}

std::unique_ptr<XPath> ParsePathGeometry(XPSRenderState* state, const XPSResourceDictionary* dictionary,
    const XMLNode* element, int strokeMode, int* fillRule)
{
    const char* figures = XMLNode::GetAttribute(element, "Figures");
    const char* rule = XMLNode::GetAttribute(element, "FillRule");
    const char* transform = XMLNode::GetAttribute(element, "Transform");
    const XMLNode* transformElement = nullptr;
    // When several PathGeometry.Transform children exist, the last one with a child is used.
    for (const XMLNode* child = element->firstChild; child; child = child->nextSibling) {
        if (child->name == "PathGeometry.Transform" && child->firstChild)
            transformElement = child->firstChild;
    }

    const XMLNode* figuresElement = nullptr;
    // A StaticResource reference may swap the attribute text for an element. Only this call can
    // set figuresElement.
    ResolveStaticResource(state, dictionary, &transform, &transformElement, nullptr);
    ResolveStaticResource(state, dictionary, &figures, &figuresElement, nullptr);

    // Values other than these two leave the caller's fillRule unchanged.
    if (rule) {
        if (std::strcmp(rule, "NonZero") == 0)
            *fillRule = 1;
        else if (std::strcmp(rule, "EvenOdd") == 0)
            *fillRule = 0;
    }

    XMatrix matrix = XMatrix::Identity();
    if (transform)
        ParseMatrix(transform, &matrix);
    if (transformElement)
        ParseMatrixTransform(transformElement, &matrix);

    // An F command in the Figures text is read after the FillRule attribute, so it overrides that
    // attribute.
    std::unique_ptr<XPath> path = figures ? ParseAbbreviatedGeometry(figures, fillRule) : std::make_unique<XPath>();
    if (figuresElement)
        AddPathFigure(state, path.get(), figuresElement, strokeMode);
    for (const XMLNode* child = element->firstChild; child && !Full(path.get()); child = child->nextSibling) {
        if (child->name == "PathFigure")
            AddPathFigure(state, path.get(), child, strokeMode);
    }
    // The transform is applied once, after the text, resource and child figures have all been
    // appended.
    if (transform || transformElement)
        path->Transform(&matrix);
    // Checked after the transform, which can overflow finite coordinates.
    if (!XPSPathIsFinite(*path))
        path->Reset();
    return path;
}

void AddPathFigure(XPSRenderState* /*state*/, XPath* path, const XMLNode* element, int strokeMode)
{
    const char* closed = XMLNode::GetAttribute(element, "IsClosed");
    const char* filled = XMLNode::GetAttribute(element, "IsFilled");
    // IsClosed must be exactly "true". A missing IsFilled means filled, while any value other than
    // "true" means not filled.
    const bool isClosed = closed && std::strcmp(closed, "true") == 0;
    const bool isFilled = !filled || std::strcmp(filled, "true") == 0;
    // In fill mode an unfilled figure adds nothing, not even its start point.
    if (!strokeMode && !isFilled)
        return;
    double start[2] = {0, 0};
    ParseNumbers(XMLNode::GetAttribute(element, "StartPoint"), 2, start);
    path->MoveTo(start[0], start[1]);
    int hasGaps = 0;
    for (const XMLNode* child = element->firstChild; child && !Full(path); child = child->nextSibling) {
        if (child->name == "ArcSegment")
            AddArcSegment(path, child, strokeMode, &hasGaps);
        else if (child->name == "PolyBezierSegment")
            AddPolyBezierSegment(path, child, strokeMode, &hasGaps);
        else if (child->name == "PolyLineSegment")
            AddPolyLineSegment(path, child, strokeMode, &hasGaps);
        else if (child->name == "PolyQuadraticBezierSegment")
            AddPolyQuadraticBezierSegment(path, child, strokeMode, &hasGaps);
    }
    if (isClosed) {
        // In stroke mode each unstroked segment adds a MoveTo, which starts a new subpath.
        // ClosePath would then close to the last gap rather than to StartPoint, so an explicit
        // line back is drawn instead.
        if (strokeMode && hasGaps)
            path->LineTo(start[0], start[1]);
        else
            path->ClosePath();
    }
}

void AddArcSegment(XPath* path, const XMLNode* element, int strokeMode, int* hasGaps)
{
    const char* point = XMLNode::GetAttribute(element, "Point");
    const char* size = XMLNode::GetAttribute(element, "Size");
    const char* angle = XMLNode::GetAttribute(element, "RotationAngle");
    const char* largeArc = XMLNode::GetAttribute(element, "IsLargeArc");
    const char* sweep = XMLNode::GetAttribute(element, "SweepDirection");
    // The gap is recorded before the attribute check, so an unstroked arc that lacks attributes
    // still marks the figure as having gaps.
    const bool gap = IsStrokedFalse(element);
    if (gap)
        *hasGaps = 1;
    // All five attributes are required. Without any one of them the arc adds nothing.
    if (!point || !size || !angle || !largeArc || !sweep)
        return;
    double p[2] = {0, 0};
    double s[2] = {0, 0};
    ParseNumbers(point, 2, p);
    ParseNumbers(size, 2, s);
    // The pen moves to the arc's end point, so later segments continue from where a stroked arc
    // would have ended.
    if (strokeMode && gap) {
        path->MoveTo(p[0], p[1]);
        return;
    }
    path->ArcTo(std::strcmp(largeArc, "true") == 0, std::strcmp(sweep, "Clockwise") == 0, s[0], s[1],
        XPSAttributeDouble(angle), p[0], p[1]);
}

namespace {

// Reads the next point of a Points list into `pt`; false at the end of the text or at a character that is
// neither part of a number nor a separator (which ends the segment).
bool NextPoint(const char*& p, XPoint* pt)
{
    while (IsBlank(*p))
        ++p;
    // A comma may begin a point. Any other character ends the list.
    if (!*p || !(IsNumberStart(*p) || *p == ','))
        return false;
    double v[2] = {0, 0};
    const char* q = ParseNumbers(p, 2, v);
    // The no-progress check keeps the callers' loops from spinning forever at a position
    // ParseNumbers cannot advance past.
    if (!q || q == p)
        return false;
    p = q;
    *pt = XPoint(v[0], v[1]);
    return true;
}

} // namespace

void AddPolyBezierSegment(XPath* path, const XMLNode* element, int strokeMode, int* hasGaps)
{
    const bool gap = IsStrokedFalse(element);
    if (gap)
        *hasGaps = 1;
    const char* p = XMLNode::GetAttribute(element, "Points");
    if (!p)
        return;
    XPoint pts[3];
    while (!Full(path)) {
        // The points of an incomplete trailing group are read but never drawn.
        if (!NextPoint(p, &pts[0]) || !NextPoint(p, &pts[1]) || !NextPoint(p, &pts[2]))
            return; // a group cut short is dropped
        if (strokeMode && gap)
            path->MoveTo(pts[2].x, pts[2].y);
        else
            path->CurveTo(pts[0].x, pts[0].y, pts[1].x, pts[1].y, pts[2].x, pts[2].y);
    }
}

void AddPolyQuadraticBezierSegment(XPath* path, const XMLNode* element, int strokeMode, int* hasGaps)
{
    const bool gap = IsStrokedFalse(element);
    if (gap)
        *hasGaps = 1;
    const char* p = XMLNode::GetAttribute(element, "Points");
    if (!p)
        return;
    XPoint c;
    XPoint e;
    while (!Full(path)) {
        if (!NextPoint(p, &c) || !NextPoint(p, &e))
            return;
        if (strokeMode && gap) {
            path->MoveTo(e.x, e.y);
            continue;
        }
        // The current point is read on every pass, so each curve in the list starts where the
        // previous one ended.
        const XPoint cp = path->GetCurrentPoint();
        path->CurveTo((cp.x + 2 * c.x) / 3, (cp.y + 2 * c.y) / 3, (2 * c.x + e.x) / 3, (2 * c.y + e.y) / 3, e.x, e.y);
    }
}

void AddPolyLineSegment(XPath* path, const XMLNode* element, int strokeMode, int* hasGaps)
{
    const bool gap = IsStrokedFalse(element);
    if (gap)
        *hasGaps = 1;
    const char* p = XMLNode::GetAttribute(element, "Points");
    if (!p)
        return;
    // Each blank-separated item is read as "%lf,%lf"; a value the format cannot read keeps the previous one.
    double x = 0;
    double y = 0;
    while (*p && !Full(path)) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        const char* q = p;
        while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\v' || *q == '\f' || *q == '\r')
            ++q;
        const char* end = nullptr;
        // Only the x value is required. Without a comma after it, y keeps its previous value:
        // "10,20 30" gives (10,20) then (30,20).
        double v = XPSReadDouble(q, &end);
        if (end != q) {
            x = v;
            if (*end == ',') {
                q = end + 1;
                while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\v' || *q == '\f' || *q == '\r')
                    ++q;
                v = XPSReadDouble(q, &end);
                if (end != q)
                    y = v;
            }
        }
        if (strokeMode && gap)
            path->MoveTo(x, y);
        else
            path->LineTo(x, y);
        // The next item starts at the next space, whatever the reads consumed. In "10, 20" the
        // "20" is read as y and then again as a new item's x, adding (10,20) then (20,20).
        while (*p && *p != ' ')
            ++p;
    }
}
