#pragma once

#include <cstddef>
#include <cstdint>

// The structure of an sfnt font file (OpenType, TrueType, a TrueType collection), checked before the bytes
// reach FreeType and cairo. FreeType reads a damaged font with care, but cairo's font subsetter trusts the
// tables it loads through FreeType when the PDF is finished: a table directory that points outside the data,
// a 'loca' offset past the end of 'glyf' or a character map longer than its table makes it read past the
// font's bytes. The check takes what those readers take on trust:
// - the table directory (and a collection's header) lies within the data, with at least one table and no
//   tag twice;
// - each table's offset and length lie within the data and no table overlaps the directory;
// - 'head' (54 bytes or more, indexToLocFormat 0 or 1) and 'maxp' (numGlyphs at least 1) are present;
// - TrueType outlines: 'loca' holds numGlyphs + 1 offsets of the size indexToLocFormat gives, ascending and
//   within 'glyf'; CFF outlines: the header and the four leading INDEXes are sound and the CharStrings
//   INDEX holds numGlyphs glyphs;
// - 'hhea' and 'hmtx' hold the metrics numberOfHMetrics and numGlyphs call for;
// - every subtable of 'cmap' lies within the table, with the length its format states; a format 4 subtable's
//   segments ascend, each starts at or before its end, the last ends at 0xFFFF, and its idRangeOffsets point
//   within the subtable.
// Returns null for a sound font, else a short reason ("table 'glyf' lies outside the data"). `faceIndex`
// selects a collection's font; a single font accepts only 0.
const char* XSfntStructureFault(const uint8_t* data, size_t length, int32_t faceIndex);
