#pragma once

// Helpers of the page-interpreter tests: packages in memory, markup snippets parsed into trees, a render
// state over them and the recording device set up the way interpreter tests use it.

#include "RecordingDrawingContext.h"
#include "XColorSpace.h"
#include "XMLNode.h"
#include "XMemoryStream.h"
#include "XPSRenderState.h"
#include "XZipArchive.h"
#include "ZipWriter.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace interptest {

// A package in memory holding `parts` (names with their leading "/"), deflated (method 8) or stored (0: fonts
// are large, and deflating one per case is slow).
struct Package {
    std::string bytes;
    XZipArchive archive;

    explicit Package(const std::map<std::string, std::string>& parts = {}, uint16_t method = 8)
    {
        ZipWriter writer;
        for (const auto& [name, data] : parts)
            writer.Add(name.substr(name.starts_with('/') ? 1 : 0), data, method);
        bytes = writer.Build();
        archive.SetStream(new XMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        archive.ReadDirectory();
    }
};

// The parse container of `markup`; its first child is the snippet's root element.
inline std::unique_ptr<XMLNode> ParseMarkup(const std::string& markup)
{
    auto tree = std::make_unique<XMLNode>();
    XMLNode::Parse(tree.get(), markup.c_str(), markup.size());
    return tree;
}

// Records colours with their components and treats singular matrices as violations.
inline void PrepareRecorder(RecordingDrawingContext& recorder)
{
    recorder.checkSingularMatrices = true;
    recorder.colourComponents = [](XColorSpace* space) { return space ? space->m_Components : -1; };
}

// One element drawn onto a recorder through RunPageElement, with a render state over `package` and no
// document (no links, no LinkTargets).
struct ElementRun {
    Package package;
    RecordingDrawingContext recorder;
    XPSRenderState state;

    explicit ElementRun(const std::map<std::string, std::string>& parts = {})
        : package(parts), state(&package.archive, nullptr, nullptr, nullptr, nullptr, nullptr)
    {
        PrepareRecorder(recorder);
        state.SetDrawingContext(&recorder);
    }

    // Draws the root element of `markup` (page area 100 x 100, identity ctm, base "/Documents/1/Pages/").
    void Run(const std::string& markup, const XPSResourceDictionary* dictionary = nullptr)
    {
        trees.push_back(ParseMarkup(markup));
        RunPageElement(&state, dictionary, trees.back()->firstChild, XRect{0, 0, 100, 100}, "/Documents/1/Pages/",
            XMatrix::Identity());
    }

    std::vector<std::unique_ptr<XMLNode>> trees;
};

} // namespace interptest

namespace interptest {

// A device that draws nothing and only counts: for tests and runs too large to record call by call.
class CountingDrawingContext : public XDrawingContext {
public:
    int calls = 0;
    int fills = 0;
    int depth = 0; // open SaveState levels
    int maxDepth = 0;
    double lastAlpha = -1;
    std::vector<double> lastColour;

    void ClipPath(const XPath*, const XRect*, int, const XMatrix*) override { ++calls; }
    void FillPath(const XPath*, int, const XMatrix*, XColorSpace* space, const double* colour, double alpha) override
    {
        ++calls;
        ++fills;
        lastAlpha = alpha;
        lastColour.assign(colour, colour + (space ? space->m_Components : 0));
    }
    void StrokePath(const XPath*, const XStrokeState*, const XMatrix*, XColorSpace*, const double*, double) override
    {
        ++calls;
    }
    void ClipStrokePath(const XPath*, const XRect*, const XStrokeState*, const XMatrix*) override { ++calls; }
    void FillText(XText*, const XMatrix*, XColorSpace*, const double*, double) override { ++calls; }
    void StrokeText(XText*, const XStrokeState*, const XMatrix*, XColorSpace*, const double*, double) override
    {
        ++calls;
    }
    void ClipText(XText*, const XMatrix*, int) override { ++calls; }
    void ClipStrokeText(XText*, const XStrokeState*, const XMatrix*) override { ++calls; }
    void IgnoreText(XText*, const XMatrix*) override { ++calls; }
    void FillShade(XShade*, const XMatrix*, int, double) override { ++calls; }
    void FillImage(XImage*, const XMatrix*, int, double) override { ++calls; }
    void ClipImageMask(XImage*, const XRect*, const XMatrix*) override { ++calls; }
    void BeginMask(const XRect*, int, XColorSpace*, const double*, int) override { ++calls; }
    void PopClip() override { ++calls; }
    void FillImageMask(XImage*, const XMatrix*, XColorSpace*, const double*, double) override { ++calls; }
    void EndMask() override { ++calls; }
    void BeginGroup(const XRect*, int, int, int, double) override { ++calls; }
    void EndGroup() override { ++calls; }
    void BeginTile(const XRect*, const XRect*, const XMatrix*, const XMatrix*, int, double, double, int, int) override
    {
        ++calls;
    }
    void EndTile() override { ++calls; }
    void SaveState() override
    {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
    }
    void RestoreState() override
    {
        ++calls;
        --depth;
    }
    void EndOpacityMask() override { ++calls; }
    int AddNamedDestination(const char*, size_t, int, const XPoint*) override { return ++calls, 1; }
    void ConcatTransform(const XMatrix*) override { ++calls; }
    void SetTransform(const XMatrix*) override { ++calls; }
};

} // namespace interptest
