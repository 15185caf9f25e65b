/*
 * Drives the software rasteriser on a single path and compares the coverage buffers it produces.
 * RasterFill and RasterStroke both go through Rasterise. Rasterise resets an edge list to the
 * target rectangle, lets a callback flatten the path into it, sorts the edges and scan-converts
 * the covered area into a fresh one-channel map. The remaining functions compare or print such
 * buffers, which hold width x height bytes row by row.
 */
#include "RasterProbe.h"

#include "PixelMaps.h"
#include "XPath.h"
#include "XPixelMap.h"
#include "raster/XClippingsContext.h"
#include "raster/XFlatten.h"

#include <cstdlib>
#include <sstream>

namespace {

template <class Flatten>
std::vector<uint8_t> Rasterise(int width, int height, int evenOdd, const XAntiAlias* antiAlias, Flatten flatten)
{
    // A null antiAlias falls back to the process-wide record.
    XClippingsContext edges(antiAlias ? antiAlias : GetAntiAliasContext());
    const XIRect clip{0, 0, width, height};
    // The edge list is reset to the clip before flattening and sorted before its bounds are read
    // and scan-converted.
    edges.Reset(&clip);
    flatten(edges);
    edges.Sort();
    XIRect bounds, area;
    edges.GetBounds(&bounds);
    // Scan conversion is limited to the part of the edge bounds inside the map. An empty
    // intersection, such as a path wholly outside the map or no edges at all, skips it and returns
    // all zeros.
    XIRect::Intersect(&area, &bounds, &clip);
    PixelMapPtr map = MakePixelMap(nullptr, width, height);
    if (area.x1 < area.x2 && area.y1 < area.y2)
        edges.ScanConvert(evenOdd, &area, map.get(), nullptr);
    return Samples(*map);
}

} // namespace

std::vector<uint8_t> RasterFill(const XPath& path, const XMatrix& m, int evenOdd, int width, int height,
    double flatness, const XAntiAlias* antiAlias)
{
    return Rasterise(width, height, evenOdd, antiAlias,
        [&](XClippingsContext& edges) { FlattenFillPath(&path, &edges, &m, flatness); });
}

std::vector<uint8_t> RasterStroke(
    const XPath& path, const XMatrix& m, const XStrokeState& stroke, int width, int height, double flatness)
{
    // Strokes always use winding rule 0 and the default anti-aliasing record.
    return Rasterise(width, height, 0, nullptr, [&](XClippingsContext& edges) {
        // A dash count above zero selects the dashed flattener.
        if (stroke.dashCount > 0)
            FlattenDashPath(&path, &edges, &stroke, &m, flatness, stroke.lineWidth);
        else
            FlattenStrokePath(&path, &edges, &stroke, &m, flatness, stroke.lineWidth);
    });
}

uint64_t CoverageSum(const std::vector<uint8_t>& coverage)
{
    uint64_t sum = 0;
    for (uint8_t v : coverage)
        sum += v;
    return sum;
}

uint64_t CoverageDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    uint64_t sum = 0;
    // Only the common prefix is compared; extra bytes in the longer vector are ignored.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += uint64_t(std::abs(int(a[i]) - int(b[i])));
    return sum;
}

std::vector<bool> NearOutline(const std::vector<uint8_t>& coverage, int width, int height, int grow)
{
    std::vector<bool> edge(coverage.size()), near(coverage.size());
    auto at = [&](int x, int y) { return coverage[size_t(y) * size_t(width) + size_t(x)]; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t v = at(x, y);
            // A pixel counts as outline when it is partly covered or differs from any 4-neighbour;
            // a 0 beside a 255 marks both pixels.
            bool e = v != 0 && v != 255;
            e = e || (x > 0 && at(x - 1, y) != v) || (x + 1 < width && at(x + 1, y) != v);
            e = e || (y > 0 && at(x, y - 1) != v) || (y + 1 < height && at(x, y + 1) != v);
            edge[size_t(y) * size_t(width) + size_t(x)] = e;
        }
    }
    // Grows each outline pixel to a square of side 2 * grow + 1, clipped at the map edge; grow 0
    // keeps only the outline pixels.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (edge[size_t(y) * size_t(width) + size_t(x)])
                for (int dy = -grow; dy <= grow; ++dy)
                    for (int dx = -grow; dx <= grow; ++dx)
                        if (x + dx >= 0 && x + dx < width && y + dy >= 0 && y + dy < height)
                            near[size_t(y + dy) * size_t(width) + size_t(x + dx)] = true;
    return near;
}

int CountFarDifferences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::vector<bool>& near)
{
    int count = 0;
    // `near` must be at least as long as the shorter input.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (!near[i] && a[i] != b[i])
            ++count;
    return count;
}

std::string DumpCoverage(const std::vector<uint8_t>& coverage, int width, int x1, int y1, int x2, int y2)
{
    std::ostringstream out;
    for (int y = y1; y < y2; ++y) {
        out << y << ":";
        for (int x = x1; x < x2; ++x)
            out << " " << int(coverage[size_t(y) * size_t(width) + size_t(x)]);
        out << "\n";
    }
    return out.str();
}
