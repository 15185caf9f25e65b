#pragma once

// The 24-byte header that leads every input of the fuzz_font target; the font's bytes follow it. Shared by
// the target and by the seed maker (tests/tools/make_font_seeds).
#include <cstddef>
#include <cstdint>
#include <limits>

namespace FontFuzzInput {

constexpr size_t kHeaderSize = 24;

// Matrix entries, line widths and miter limits are chosen from this table (low four bits of a byte) and
// scaled by 1 + high four bits / 8, so that ordinary, huge, tiny and non-finite values all occur.
inline double Value(uint8_t selector)
{
    static const double kValues[16] = {0, 1, -1, 12, 0.5, 255.5, 256, 300, 1e6, 1e-6, 32768, 16777216.0, 33554432.0,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()};
    return kValues[selector & 15] * (1.0 + (selector >> 4) / 8.0);
}

// Header layout:
//  0-1  first glyph id (little endian)      2-3  second glyph id
//  4-9  trm a, b, c, d, e, f selectors     10   flags: 1 bold, 2 italic, 4 sideways, 8 monochrome, 16 y-down run
//  11   stroke: bits 0-1 start cap, 2-3 line join, 4 dashed
//  12   line width selector                 13   miter limit selector
//  14   face index (low two bits)           15   reserved
//  16-19 ctm a, b, c, d selectors           20-23 reserved
enum Flag : uint8_t { kBold = 1, kItalic = 2, kSideways = 4, kMono = 8, kYDown = 16 };

} // namespace FontFuzzInput
