#pragma once

#include "XpsBuilder.h"

#include <filesystem>
#include <string>
#include <vector>

// XPS documents that the PDF roads (and the raster road) must draw alike: every kind of element, brush and
// transform whose placement a back-end can get wrong, each fixture a small document of its own. Fonts come
// from fonts-dejavu-core.
namespace RoadFixtures {

struct Fixture {
    std::string name; // the file name without ".xps"
    XpsBuilder builder;
};

// Pages of 816 x 1056 and 612 x 792 with fills and strokes; DejaVu Sans glyphs upright, sideways, turned in a
// scaled Canvas and filled by a gradient; image brushes with alpha (TileMode None, Tile, FlipXY under a
// rotation) and an asymmetric image; a visual-brush tile and an untiled visual-brush stroke; linear and radial
// gradients with Pad, Repeat, Reflect and Opacity 0.5, also in a scaled Canvas; a gradient opacity mask away
// from the origin and a half-opaque Canvas; the second face of a font collection.
std::vector<Fixture> All();

// Writes each fixture as <folder>/<name>.xps; returns the paths.
std::vector<std::filesystem::path> WriteAll(const std::filesystem::path& folder);

} // namespace RoadFixtures
