// The attribute readers of the page interpreter on arbitrary text: the input is split at line feeds into
// Data, Clip, colour, matrix, rect and stroke attributes (the stroke line split at ";" into thickness, dash
// array, dash offset, miter limit, caps and join). Whatever the text: geometry is finite, matrices, rectangles
// and colours are finite, and a stroke's dashes are either none or all >= 0 with one > 0 and a phase inside
// one period (else abort). Only a ContextColor may throw, with the part reader's code.
#include "XColorSpace.h"
#include "XError.h"
#include "XMLNode.h"
#include "XMemoryStream.h"
#include "XPSColor.h"
#include "XPSPathGeometry.h"
#include "XPSRenderState.h"
#include "XZipArchive.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxInput = 64 * 1024;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<std::string> Split(const std::string& text, char separator, size_t count)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (pieces.size() + 1 < count) {
        const size_t end = text.find(separator, start);
        if (end == std::string::npos)
            break;
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    pieces.push_back(text.substr(std::min(start, text.size())));
    pieces.resize(count);
    return pieces;
}

void CheckGeometry(const std::string& text)
{
    int rule = 0;
    std::unique_ptr<XPath> path = ParseAbbreviatedGeometry(text.c_str(), &rule);
    Check(path != nullptr && XPSPathIsFinite(*path));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.substr(0, input.find('\0'));
    const std::vector<std::string> parts = Split(text, '\n', 6);

    CheckGeometry(parts[0]);
    CheckGeometry(parts[1]);

    // An empty package: every ContextColor profile is missing.
    static XZipArchive* archive = [] {
        auto* empty = new XZipArchive;
        empty->SetStream(new XMemoryStream());
        empty->ReadDirectory();
        return empty;
    }();
    XPSRenderState state(archive, nullptr, nullptr, nullptr, nullptr, nullptr);
    try {
        XPSParsedColorSpace space;
        XPSColor colour;
        ParseColor(&state, "/", parts[2].c_str(), space.out(), &colour);
        Check(std::isfinite(colour.alpha));
        for (double c : colour.components)
            Check(std::isfinite(c));
    } catch (const XError&) {}

    XMatrix m;
    ParseMatrix(parts[3].c_str(), &m);
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        Check(std::isfinite(v));
    XRect r;
    ParseRect(parts[4].c_str(), &r);
    for (double v : {r.x1, r.y1, r.x2, r.y2})
        Check(std::isfinite(v));

    const std::vector<std::string> stroke = Split(parts[5], ';', 6);
    const char* names[] = {"StrokeThickness", "StrokeDashArray", "StrokeDashOffset", "StrokeMiterLimit",
        "StrokeStartLineCap", "StrokeLineJoin"};
    XMLNode element;
    element.name = "Path";
    for (size_t i = 0; i < stroke.size(); ++i) {
        if (stroke[i].empty())
            continue;
        auto* attribute = new XMLAttribute{names[i], stroke[i], element.attributes};
        element.attributes = attribute;
    }
    XStrokeState s;
    int zero = 0;
    ParseStrokeState(&element, &s, &zero);
    Check(std::isfinite(s.lineWidth) && std::isfinite(s.miterLimit) && std::isfinite(s.dashPhase));
    if (s.dashCount > 0) {
        double period = 0;
        bool positive = false;
        for (int i = 0; i < s.dashCount; ++i) {
            Check(std::isfinite(s.dashes[i]) && s.dashes[i] >= 0);
            positive = positive || s.dashes[i] > 0;
            period += s.dashes[i];
        }
        Check(positive);
        if (s.dashCount % 2)
            period *= 2;
        Check(s.dashPhase >= 0 && s.dashPhase < period);
    } else {
        Check(s.dashPhase == 0);
    }
    return 0;
}
