// The resize layout and the keep-the-pixels resolution rule with any sizes: bytes give pw, ph (uint32), tw, th
// (raw doubles: NaN and infinities included), the flags, fit mode, unit and resolution. Whatever the input: a
// canvas within the limits (sides 1..kCairoMaxSide, area within the pixel limit, a finite rectangle within
// +-2^31) or no canvas; a resolution finite and above 0 or none.
#include "XLimits.h"
#include "canvas/Canvas.h"
#include "engine/images/ResizeImage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

template <typename T>
T Take(const uint8_t*& p, const uint8_t* end)
{
    T value{};
    if (static_cast<size_t>(end - p) >= sizeof(T)) {
        std::memcpy(&value, p, sizeof(T));
        p += sizeof(T);
    }
    return value;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    const double pw = Take<uint32_t>(p, end);
    const double ph = Take<uint32_t>(p, end);
    const double width = Take<double>(p, end);
    const double height = Take<double>(p, end);
    const uint8_t flagBits = Take<uint8_t>(p, end);
    const int32_t fitMode = Take<int8_t>(p, end);
    const int32_t unit = Take<int8_t>(p, end);
    const double resolution = static_cast<double>(Take<int64_t>(p, end));
    const std::array<uint8_t, 4> flags{uint8_t(flagBits & 1), uint8_t((flagBits >> 1) & 3),
        uint8_t((flagBits >> 3) & 1), uint8_t((flagBits >> 4) & 1)};

    const EngineSize target = ResizeTargetSize(unit, width, height, pw, ph, resolution, resolution);
    for (const EngineSize& t : {target, EngineSize{width, height}}) {
        if (const std::optional<ResizeLayout> layout = ResizeCanvasLayout(pw, ph, t.width, t.height, flags, fitMode)) {
            Check(layout->canvasWidth >= 1 && layout->canvasWidth <= kCairoMaxSide);
            Check(layout->canvasHeight >= 1 && layout->canvasHeight <= kCairoMaxSide);
            Check(static_cast<uint64_t>(layout->canvasWidth) * static_cast<uint64_t>(layout->canvasHeight) <=
                XLimits::kMaxImagePixels);
            for (double v : {layout->rect.x, layout->rect.y, layout->rect.width, layout->rect.height})
                Check(std::isfinite(v) && std::fabs(v) <= 2147483648.0);
        }
        if (const std::optional<ResizeResolution> r =
                NoResampleResolution(pw, ph, t.width, t.height, resolution, resolution)) {
            Check(std::isfinite(r->x) && std::isfinite(r->y) && r->x > 0 && r->y > 0);
        }
    }
    return 0;
}
