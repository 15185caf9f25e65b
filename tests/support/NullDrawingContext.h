/*
 * Implements every call of XDrawingContext it overrides as an empty body, so a benchmark driving
 * it measures the interpreter's own work. Only FillText and FillImage leave a trace, each adding
 * one to its public counter. Stroked, clipped or ignored text, image masks and shadings are not
 * counted. The counters start at zero, and the class never resets them, so a caller reads or
 * clears them between runs itself.
 */
#pragma once

// A drawing context that accepts every call and draws nothing, counting only the images and text runs it is
// given: the device of benchmarks that time the interpreter alone.

#include "XDrawingContext.h"

#include <cstddef>
#include <cstdint>

class NullDrawingContext final : public XDrawingContext {
public:
    void ClipPath(const XPath*, const XRect*, int, const XMatrix*) override {}
    void FillPath(const XPath*, int, const XMatrix*, XColorSpace*, const double*, double) override {}
    void StrokePath(const XPath*, const XStrokeState*, const XMatrix*, XColorSpace*, const double*, double) override {}
    void ClipStrokePath(const XPath*, const XRect*, const XStrokeState*, const XMatrix*) override {}
    void FillText(XText*, const XMatrix*, XColorSpace*, const double*, double) override { ++texts; }
    void StrokeText(XText*, const XStrokeState*, const XMatrix*, XColorSpace*, const double*, double) override {}
    void ClipText(XText*, const XMatrix*, int) override {}
    void ClipStrokeText(XText*, const XStrokeState*, const XMatrix*) override {}
    void IgnoreText(XText*, const XMatrix*) override {}
    void FillShade(XShade*, const XMatrix*, int, double) override {}
    void FillImage(XImage*, const XMatrix*, int, double) override { ++images; }
    void ClipImageMask(XImage*, const XRect*, const XMatrix*) override {}
    void BeginMask(const XRect*, int, XColorSpace*, const double*, int) override {}
    void PopClip() override {}
    void FillImageMask(XImage*, const XMatrix*, XColorSpace*, const double*, double) override {}
    void EndMask() override {}
    void BeginGroup(const XRect*, int, int, int, double) override {}
    void EndGroup() override {}
    void BeginTile(const XRect*, const XRect*, const XMatrix*, const XMatrix*, int, double, double, int, int) override
    {}
    void EndTile() override {}
    void SaveState() override {}
    void RestoreState() override {}
    void EndOpacityMask() override {}
    // Reports 1 for every named destination without storing it.
    int AddNamedDestination(const char*, size_t, int, const XPoint*) override { return 1; }
    void ConcatTransform(const XMatrix*) override {}
    void SetTransform(const XMatrix*) override {}

    // Public counters, read by the caller once the interpreter has run.
    int64_t images = 0;
    int64_t texts = 0;
};
