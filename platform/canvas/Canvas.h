#pragma once

#include <cstdint>

// The largest side, in pixels, of any cairo image surface (cairo's own limit for image surfaces).
inline constexpr int32_t kCairoMaxSide = 32767;
