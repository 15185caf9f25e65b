#pragma once

#include <cstdint>
#include <vector>

// TrueType collections for tests: whole TrueType (or OpenType) files joined into one "ttcf" file (version 1.0,
// no signature), each face's table offsets rebased to the start of the collection.
namespace TtcWriter {

// Throws std::runtime_error when a file is not an sfnt or its table directory runs past its end.
std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& fonts);

// DejaVuSans.ttf (face 0, 6253 glyphs) and DejaVuSans-Bold.ttf (face 1, 6196 glyphs) of fonts-dejavu-core.
std::vector<uint8_t> DejaVuSansCollection();

} // namespace TtcWriter
