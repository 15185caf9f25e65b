// Image scaling and affine image painting with sizes, fractions, mirrors, clips, matrices and 1-, 2- and
// 4-channel sources up to 64 x 64 from the input. Whatever the input: a map or null (or -133), nothing read or
// written outside the maps, no hang.
#include "XColorSpace.h"
#include "XError.h"
#include "XGeometry.h"
#include "XPaintImage.h"
#include "XPixelMap.h"
#include "XScale.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Returns 1 without consuming anything when fewer than 3 bytes remain. Otherwise a kind byte is
// taken: 255 followed by at least 8 bytes yields that raw bit pattern, so NaN and infinities can
// reach the scaler. Any other kind, including 255 with too few bytes after it, uses the next two
// bytes, e.g. 130 and 128 give (130 - 128) * 1.5 + 0.5 = 3.5.
double ReadDouble(const uint8_t*& p, const uint8_t* end)
{
    if (end - p < 3)
        return 1;
    const uint8_t kind = *p++;
    if (kind == 255 && end - p >= 8) {
        double v;
        std::memcpy(&v, p, 8);
        p += 8;
        return v;
    }
    const double v = (int(p[0]) - 128) * 1.5 + p[1] / 256.0;
    p += 2;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // At least 8 bytes, because the four header bytes and the four clip bytes are read without
    // bounds checks.
    if (size < 8 || size > 32 << 10)
        return 0;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    // Width and height fall in 1..64; index 0 of spaces gives a map with no colour space.
    const int w = 1 + p[0] % 64, h = 1 + p[1] % 64;
    XColorSpace* spaces[3] = {nullptr, GetDeviceGray(), GetDeviceRGB()};
    XColorSpace* space = spaces[p[2] % 3];
    const uint8_t flags = p[3];
    p += 4;
    const XIRect bounds{0, 0, w, h};
    XPixelMapRef source(XPixelMap::Create(space, &bounds, nullptr));
    if (!source)
        return 0;
    for (size_t i = 0; i < source->SampleCount(); ++i)
        source->samples[i] = uint8_t(i * 37 + w);
    source->premultiplied = 1;
    source->interpolate = flags & 1;
    // The origin is a signed byte and the extent an unsigned one, e.g. bytes 250, 10, 20, 5 give
    // {-6, 10, 14, 15}.
    const XIRect clip{
        int32_t(int8_t(p[0])), int32_t(int8_t(p[1])), int32_t(int8_t(p[0])) + p[2], int32_t(int8_t(p[1])) + p[3]};
    p += 4;
    const double x = ReadDouble(p, end), y = ReadDouble(p, end), sw = ReadDouble(p, end), sh = ReadDouble(p, end);
    XScaleCache hc, vc;
    try {
        // Both rounds share hc and vc, so the second call runs against caches the first one
        // filled.
        for (int round = 0; round < 2; ++round) {
            XPixelMapRef scaled(XPixelMap::ScalePixmapCached(
                source.get(), (flags & 2) ? &clip : nullptr, &hc, &vc, x, y, sw * 4, sh * 4));
            if (scaled && (scaled->m_Width > 600 || scaled->m_Height > 600))
                __builtin_trap();
        }
    } catch (const XError& e) {
        if (e.code != -133)
            __builtin_trap();
    }
    // Braced initialisers are evaluated left to right, so the six reads consume the input in a
    // fixed order.
    const XMatrix m{ReadDouble(p, end) * 4, ReadDouble(p, end), ReadDouble(p, end), ReadDouble(p, end) * 4,
        ReadDouble(p, end), ReadDouble(p, end)};
    const XIRect page{0, 0, 64, 64};
    XPixelMapRef dst(XPixelMap::Create(space, &page, nullptr));
    XPixelMapRef shape(XPixelMap::Create(nullptr, &page, nullptr));
    if (!dst || !shape)
        return 0;
    // Flag bit 4 picks the clip, bit 8 adds the shape map, and the high nibble times 17 gives an
    // alpha of 0..255.
    XPaintImage(dst.get(), (flags & 4) ? &clip : &page, (flags & 8) ? shape.get() : nullptr, source.get(), &m,
        (flags >> 4) * 17);
    // A source without a colour space is also painted as a stencil of a fixed RGBA colour into an
    // RGB map.
    if (space == nullptr) {
        const uint8_t colour[4] = {10, 20, 30, 200};
        XPixelMapRef rgb(XPixelMap::Create(GetDeviceRGB(), &page, nullptr));
        XPaintImageWithColor(rgb.get(), &page, shape.get(), source.get(), &m, colour);
    }
    return 0;
}
