#pragma once

// Hand-made sfnt (TrueType) fonts for tests and seed tools: big-endian table bytes, the common 'head' and
// 'hhea' tables, and the font file around a set of tables.

#include <cstdint>
#include <utility>
#include <vector>

struct SfntBytes {
    std::vector<uint8_t> data;
    void U16(int v);
    void U32(uint32_t v);
};

// 'head': version 1.0, 1000 units per em, the given font box, short 'loca' offsets.
SfntBytes SfntHead(int xMin, int yMin, int xMax, int yMax);
// 'hhea': ascender 800, descender -200, no line gap, upright caret, the given widest advance and metric count.
SfntBytes SfntHhea(int advanceWidthMax, int numberOfHMetrics);
// The font file: the table directory (checksums left 0; the readers that matter here do not check them), then
// each table padded to four bytes. `tables` are (tag, bytes) in tag order.
std::vector<uint8_t> SfntFont(const std::vector<std::pair<const char*, const SfntBytes*>>& tables);
