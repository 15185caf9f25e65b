#include "XPSColor.h"

#include "XColorSpace.h"
#include "XMLNode.h"
#include "XNumberReader.h"
#include "XPSPartNames.h"
#include "XPSRenderState.h"
#include "XZipArchive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// White space as the C library's isspace sees it in the "C" locale.
bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Blanks, tabs and line ends: the separators of number lists.
bool IsListBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// End of the longest decimal number at `p` (sign, digits, point, exponent), or `p` when there is none.
const char* ScanDecimal(const char* p)
{
    const char* q = p;
    if (*q == '+' || *q == '-')
        ++q;
    int digits = 0;
    while (IsDigit(*q)) {
        ++q;
        ++digits;
    }
    if (*q == '.') {
        ++q;
        while (IsDigit(*q)) {
            ++q;
            ++digits;
        }
    }
    if (digits == 0)
        return p;
    if (*q == 'e' || *q == 'E') {
        const char* r = q + 1;
        if (*r == '+' || *r == '-')
            ++r;
        if (IsDigit(*r)) {
            while (IsDigit(*r))
                ++r;
            q = r;
        }
    }
    return q;
}

const char* SkipCSpace(const char* p)
{
    while (IsCSpace(*p))
        ++p;
    return p;
}

// sscanf's "%lf": white space, then a number; false (nothing consumed) when no number follows.
bool ScanDouble(const char*& p, double* value)
{
    const char* start = SkipCSpace(p);
    const char* end = nullptr;
    const double v = XPSReadDouble(start, &end);
    if (end == start)
        return false;
    *value = v;
    p = end;
    return true;
}

// Reads the numbers of a "sc#" colour (the text after "sc#") with the format "%lf,%lf,..." into `values`,
// stopping at the first item the format cannot match.
void ScanCommaList(const char* p, int count, double* values)
{
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (*p != ',')
                return;
            ++p;
        }
        if (!ScanDouble(p, &values[i]))
            return;
    }
}

double Finite(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

void XPSParsedColorSpace::Reset()
{
    if (m_Space && m_Space->m_Kind == XColorSpaceKindICCBased)
        m_Space->Release();
    m_Space = nullptr;
}

double XPSReadDouble(const char* text, const char** end)
{
    if (!text) {
        if (end)
            *end = text;
        return 0.0;
    }
    const char* stop = ScanDecimal(text);
    size_t consumed = 0;
    const double value = XNumberReader::ReadDouble(std::string_view(text, static_cast<size_t>(stop - text)), &consumed);
    if (end)
        *end = text + consumed;
    return value;
}

int32_t XPSReadInt(const char* text, const char** end)
{
    if (!text) {
        if (end)
            *end = text;
        return 0;
    }
    const char* q = text;
    if (*q == '+' || *q == '-')
        ++q;
    while (IsDigit(*q))
        ++q;
    size_t consumed = 0;
    const int32_t value = XNumberReader::ReadInt32(std::string_view(text, static_cast<size_t>(q - text)), &consumed);
    if (end)
        *end = text + consumed;
    return value;
}

double XPSAttributeDouble(const char* text)
{
    if (!text)
        return 0.0;
    return XPSReadDouble(SkipCSpace(text));
}

const char* ParseNumbers(const char* text, int count, double* values)
{
    if (!text || !*text)
        return nullptr;
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        if (!*p)
            break;
        while (IsListBlank(*p))
            ++p;
        const char* start = SkipCSpace(p);
        const char* end = nullptr;
        const double v = XPSReadDouble(start, &end);
        values[i] = v; // no number reads as 0 and does not move
        if (end != start)
            p = end;
        while (IsListBlank(*p))
            ++p;
        if (*p == ',')
            ++p;
    }
    return p;
}

const char* ParsePoint(const char* text, double* x, double* y)
{
    double values[2] = {*x, *y};
    const char* p = ParseNumbers(text, 2, values);
    *x = values[0];
    *y = values[1];
    return p;
}

int CountCommas(const char* text)
{
    int count = 0;
    for (const char* p = text; p && *p; ++p)
        count += *p == ',';
    return count;
}

namespace {

// Up to `count` comma-separated numbers (atof at each position, then past the next comma) into `values`.
void ReadCommaSeparated(const char* text, int count, double* values)
{
    const char* p = text;
    for (int i = 0; i < count && p; ++i) {
        values[i] = XPSAttributeDouble(p);
        p = std::strchr(p, ',');
        if (!p)
            break;
        ++p;
    }
}

} // namespace

void ParseMatrix(const char* text, XMatrix* matrix)
{
    double v[6] = {1, 0, 0, 1, 0, 0};
    if (text)
        ReadCommaSeparated(text, 6, v);
    *matrix = XMatrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

void ParseMatrixTransform(const XMLNode* element, XMatrix* matrix)
{
    *matrix = XMatrix::Identity();
    if (!element || element->name != "MatrixTransform")
        return;
    if (const char* text = XMLNode::GetAttribute(element, "Matrix"))
        ParseMatrix(text, matrix);
}

void ParseRect(const char* text, XRect* rect)
{
    double v[4] = {0, 0, 1, 1};
    if (text)
        ReadCommaSeparated(text, 4, v);
    *rect = XRect{v[0], v[1], v[0] + v[2], v[1] + v[3]};
    // Sums of two finite values can overflow; such a rectangle is taken as empty.
    if (!std::isfinite(rect->x2) || !std::isfinite(rect->y2))
        *rect = XRect::Empty();
}

namespace {

// "sc#R,G,B" or "sc#A,R,G,B": scRGB numbers; another count of commas leaves the colour as it is.
void ParseScRGBColor(const char* text, XPSColor* colour)
{
    const int commas = CountCommas(text);
    if (commas == 2) {
        double v[3] = {0, 0, 0};
        ScanCommaList(text + 3, 3, v);
        for (int i = 0; i < 3; ++i)
            colour->components[i] = v[i];
    } else if (commas == 3) {
        double v[4] = {1, 0, 0, 0};
        ScanCommaList(text + 3, 4, v);
        colour->alpha = v[0];
        for (int i = 0; i < 3; ++i)
            colour->components[i] = v[i + 1];
    }
}

// "#RRGGBB" or "#AARRGGBB": sRGB bytes.
void ParseHexColor(std::string_view t, XPSColor* colour)
{
    // Digits past the end of a short text count 0.
    const auto digit = [&](size_t i) { return i < t.size() ? HexDigitValue(static_cast<unsigned char>(t[i])) : 0; };
    const auto pair = [&](size_t i) { return digit(i) * 16 + digit(i + 1); };
    int a = 255;
    size_t first = 1;
    if (t.size() == 9) {
        a = pair(1);
        first = 3;
    }
    colour->alpha = a / 255.0;
    for (int i = 0; i < 3; ++i)
        colour->components[i] = pair(first + 2 * static_cast<size_t>(i)) / 255.0;
}

// "ContextColor PROFILE A,C1,C2,...": the numbers in the ICC profile part, resolved against `baseURI`.
void ParseContextColor(
    XPSRenderState* state, const char* baseURI, std::string_view t, XColorSpace** colorSpace, XPSColor* colour)
{
    // The text as the fixed 1024-byte buffer held it: profile between the next two blanks, numbers after.
    const std::string_view buffer = t.substr(0, 1023);
    const size_t profileStart = 13;
    const size_t second = buffer.find(' ', profileStart);
    if (second == std::string_view::npos)
        return;
    const std::string profile(buffer.substr(profileStart, second - profileStart));
    const std::string numbers(buffer.substr(second + 1));

    // k commas give k + 1 numbers; at most alpha and eight components are read.
    double values[1 + kXPSMaxColorComponents] = {};
    const int wanted = std::min(CountCommas(numbers.c_str()) + 1, 1 + kXPSMaxColorComponents);
    const char* p = numbers.c_str();
    for (int i = 0; i < wanted; ++i) {
        values[i] = XPSAttributeDouble(p);
        const char* comma = std::strchr(p, ',');
        if (!comma)
            break;
        p = comma + 1;
        if (*p == ' ')
            ++p;
    }

    const std::string partName = ResolvePartName(baseURI ? baseURI : "", profile);
    if (!state || !state->partArchive)
        return;
    std::unique_ptr<XPSPart> part = state->partArchive->ReadPart(partName);
    auto* space = new XICCBasedColorspace(part->name.c_str(), part->data.get(), static_cast<size_t>(part->size));
    if (space->m_Components > kXPSMaxColorComponents) {
        // More channels than a colour record holds: opaque black in DeviceRGB.
        space->Release();
        return;
    }
    colour->alpha = values[0];
    for (int i = 0; i < kXPSMaxColorComponents; ++i)
        colour->components[i] = values[i + 1];
    colour->colorSpace = space;
    *colorSpace = space;
}

} // namespace

void ParseColor(
    XPSRenderState* state, const char* baseURI, const char* text, XColorSpace** colorSpace, XPSColor* colour)
{
    *colour = XPSColor();
    colour->colorSpace = GetDeviceRGB();
    *colorSpace = colour->colorSpace;
    if (!text)
        return;
    const std::string_view t(text);
    if (t.starts_with("sc#"))
        ParseScRGBColor(text, colour);
    else if (t.starts_with("#"))
        ParseHexColor(t, colour);
    else if (t.starts_with("ContextColor "))
        ParseContextColor(state, baseURI, t, colorSpace, colour);
    // Anything else (named colours among it) stays opaque black.
}

void SetCurrentColor(XPSRenderState* state, XColorSpace* colorSpace, const XPSColor* colour)
{
    state->currentColorSpace = colorSpace;
    const int n = colorSpace ? std::clamp<int32_t>(colorSpace->m_Components, 0, kXPSMaxColorComponents) : 0;
    for (int i = 0; i < n; ++i)
        state->currentColor[i] = Finite(colour->components[i]);
    state->currentAlpha = Finite(colour->alpha * state->opacityStack[state->opacityDepth]);
}

XLineCap ParseLineCap(const char* text)
{
    if (!text)
        return XLineCapFlat;
    const std::string_view t(text);
    if (t == "Round")
        return XLineCapRound;
    if (t == "Square")
        return XLineCapSquare;
    if (t == "Triangle")
        return XLineCapTriangle;
    return XLineCapFlat;
}

XLineJoin ParseLineJoin(const char* text)
{
    if (!text)
        return XLineJoinXPSMiter;
    const std::string_view t(text);
    if (t == "Round")
        return XLineJoinRound;
    if (t == "Bevel")
        return XLineJoinBevel;
    return XLineJoinXPSMiter;
}

void ParseStrokeState(const XMLNode* element, XStrokeState* stroke, int* zeroThickness)
{
    const char* startCap = XMLNode::GetAttribute(element, "StrokeStartLineCap");
    const char* endCap = XMLNode::GetAttribute(element, "StrokeEndLineCap");
    const char* dashCap = XMLNode::GetAttribute(element, "StrokeDashCap");
    const char* join = XMLNode::GetAttribute(element, "StrokeLineJoin");
    const char* miterLimit = XMLNode::GetAttribute(element, "StrokeMiterLimit");
    const char* thickness = XMLNode::GetAttribute(element, "StrokeThickness");
    const char* dashArray = XMLNode::GetAttribute(element, "StrokeDashArray");
    const char* dashOffset = XMLNode::GetAttribute(element, "StrokeDashOffset");

    *zeroThickness = 0;
    stroke->startCap = ParseLineCap(startCap);
    stroke->endCap = ParseLineCap(endCap);
    stroke->dashCap = ParseLineCap(dashCap);
    stroke->lineJoin = ParseLineJoin(join);
    stroke->miterLimit = miterLimit ? XPSAttributeDouble(miterLimit) : 10.0;
    stroke->lineWidth = 1.0;
    if (thickness) {
        stroke->lineWidth = XPSAttributeDouble(thickness);
        if (stroke->lineWidth == 0)
            *zeroThickness = 1;
    }
    stroke->dashPhase = 0;
    stroke->SetDashes(nullptr, 0);
    if (!dashArray)
        return;

    // Items are separated by blanks only: '1,2' is one item of value 1.
    const double width = stroke->lineWidth;
    std::vector<double> dashes;
    bool valid = true;
    bool positive = false;
    for (const char* p = dashArray; *p;) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        const double item = XPSAttributeDouble(p) * width;
        if (!std::isfinite(item) || item < 0)
            valid = false;
        if (item > 0)
            positive = true;
        dashes.push_back(item);
        while (*p && *p != ' ')
            ++p;
    }
    // All-zero or negative dashes would put a back-end into an error or loop its dasher: solid instead.
    if (!valid || !positive || dashes.empty())
        return;
    double period = 0;
    for (double d : dashes)
        period += d;
    if (dashes.size() % 2 == 1)
        period *= 2;
    if (!std::isfinite(period) || period <= 0)
        return;
    double phase = dashOffset ? XPSAttributeDouble(dashOffset) * width : 0.0;
    phase = std::isfinite(phase) ? std::fmod(phase, period) : 0.0;
    if (phase < 0)
        phase += period;
    if (!(phase >= 0 && phase < period))
        phase = 0;
    stroke->SetDashes(dashes.data(), static_cast<int32_t>(dashes.size()));
    stroke->dashPhase = phase;
}
