#pragma once

#include "XGeometry.h"
#include "XPaint.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class XPath;
class XPixelMap;
struct XStrokeState;

// Probes of rasterised coverage for the software rasteriser's tests.

// The path filled (or stroked, with `stroke`) by the edge list into a zeroed width x height one-channel map at
// (0, 0): one coverage byte per pixel, rows top first. `flatness` in user units; `antiAlias` null takes the
// process-wide record.
std::vector<uint8_t> RasterFill(const XPath& path, const XMatrix& m, int evenOdd, int width, int height,
    double flatness = 0.3, const XAntiAlias* antiAlias = nullptr);
std::vector<uint8_t> RasterStroke(
    const XPath& path, const XMatrix& m, const XStrokeState& stroke, int width, int height, double flatness = 0.3);

// Σ coverage.
uint64_t CoverageSum(const std::vector<uint8_t>& coverage);
// Σ |a - b|.
uint64_t CoverageDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// Pixels near the outline of an image: partly covered pixels and pixels beside a change of value, grown by
// `grow` pixels in every direction.
std::vector<bool> NearOutline(const std::vector<uint8_t>& coverage, int width, int height, int grow);
// Count of pixels outside `near` where a and b differ.
int CountFarDifferences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::vector<bool>& near);
// Rows y1 .. y2 - 1, columns x1 .. x2 - 1 as text (failure messages).
std::string DumpCoverage(const std::vector<uint8_t>& coverage, int width, int x1, int y1, int x2, int y2);

// Sets a countdown fault hook (an `...TestHooks::failAllocationAfter`) for the length of a scope; -1 at its end.
class ScopedFailAfter {
public:
    ScopedFailAfter(std::atomic<int32_t>& hook, int32_t count) : m_Hook(hook) { m_Hook = count; }
    ~ScopedFailAfter() { m_Hook = -1; }
    ScopedFailAfter(const ScopedFailAfter&) = delete;
    ScopedFailAfter& operator=(const ScopedFailAfter&) = delete;

private:
    std::atomic<int32_t>& m_Hook;
};
