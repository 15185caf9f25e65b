#pragma once

#include <cstddef>
#include <cstdint>

// The limits on what outside input may ask of the converter. Input beyond a limit takes the failure path
// of the element or file that asked for it; nothing is silently clamped to fit.
namespace XLimits {

// Largest part (ZIP entry, joined interleaved part) read into memory.
inline constexpr uint64_t kMaxPartSize = 512ull * 1024 * 1024;

// Largest pixel map or decoded image, in pixels (width x height).
inline constexpr uint64_t kMaxImagePixels = 1ull << 28;

// Deepest nesting of page elements (Canvas in Canvas, brushes in brushes) that the interpreter follows.
inline constexpr int kMaxNestingDepth = 256;

} // namespace XLimits
