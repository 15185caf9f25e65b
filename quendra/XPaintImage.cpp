/*
 * Paints an image through an affine matrix onto a pixel map. PaintImage rejects unusable input,
 * grid-fits the matrix, picks nearest or bilinear sampling, clips the transformed unit square to
 * the clip, destination and shape bounds, and turns the inverse device-to-image matrix into 16.16
 * fixed-point steps. PaintArea then walks that area row by row, stepping the image coordinates,
 * and Painter samples and composites each pixel, with C fixing the channel count at compile time
 * (0 reads it at run time). The TransformPixelMap pair handle axis-aligned and quarter-turn
 * matrices by scaling, writing the integer placement of the result back into the matrix.
 */
#include "XPaintImage.h"

#include "XGeometry.h"
#include "XPixelMap.h"
#include "XScale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Limit on the fixed-point start coordinates, keeping them far inside the int64 range so their
// conversion to integers is defined.
constexpr double kTooLarge = 0x1p62;

// Composites one premultiplied sample s (n samples, alpha last; already scaled by the drawing alpha) into d.
inline void Over(uint8_t* d, const int32_t* s, int32_t n, uint8_t* h)
{
    // t is the share of the destination that shows through: at source alpha 255 it is 0 and d is
    // replaced by s. The shape byte, when present, accumulates the alpha the same way.
    const int32_t sa = s[n - 1];
    const int32_t t = 255 - sa;
    for (int32_t k = 0; k < n; ++k)
        d[k] = uint8_t(s[k] + Div255(d[k] * t));
    if (h)
        *h = uint8_t(sa + Div255(*h * t));
}

// C is the compile-time channel count of the image being sampled; 0 means the run-time n is used
// instead.
template <int C>
struct Painter {
    const XPixelMap* image;
    int32_t n; // image channels
    int32_t dn; // destination channels
    // Chosen once per call by PaintImage; false takes the pixel under the sample point.
    bool bilinear;
    // Non-null switches Pixel to coverage mode, where the image's single sample scales this
    // colour's alpha.
    const uint8_t* color;
    int32_t alpha;

    // Sample k of the image at (u, v) (16.16), nearest or bilinear.
    inline void Sample(int64_t u, int64_t v, int32_t* s) const
    {
        const int32_t w = image->m_Width, hgt = image->m_Height;
        // The integer parts pick the pixel; PaintArea has already checked that they fall inside
        // the image.
        const int32_t x0 = int32_t(u >> 16), y0 = int32_t(v >> 16);
        const int32_t cn = C ? C : n;
        if (!bilinear) {
            const uint8_t* p = image->samples + (size_t(y0) * size_t(w) + size_t(x0)) * size_t(cn);
            for (int32_t k = 0; k < cn; ++k)
                s[k] = p[k];
            return;
        }
        // The right and bottom neighbours are clamped to the last column and row, so edge pixels
        // blend with themselves.
        const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, hgt - 1);
        const int32_t fx = int32_t(u & 0xFFFF), fy = int32_t(v & 0xFFFF);
        const uint8_t* p00 = image->samples + (size_t(y0) * size_t(w) + size_t(x0)) * size_t(cn);
        const uint8_t* p10 = image->samples + (size_t(y0) * size_t(w) + size_t(x1)) * size_t(cn);
        const uint8_t* p01 = image->samples + (size_t(y1) * size_t(w) + size_t(x0)) * size_t(cn);
        const uint8_t* p11 = image->samples + (size_t(y1) * size_t(w) + size_t(x1)) * size_t(cn);
        for (int32_t k = 0; k < cn; ++k) {
            // Fractions run 0..65535. Example: p00 = 0, p10 = 255, fx = 32768 gives top = 0 +
            // (32768 x 255) >> 16 = 127.
            const int32_t top = p00[k] + ((fx * (p10[k] - p00[k])) >> 16);
            const int32_t bottom = p01[k] + ((fx * (p11[k] - p01[k])) >> 16);
            s[k] = top + (((bottom - top) * fy) >> 16);
        }
    }

    inline void Pixel(uint8_t* d, uint8_t* h, int64_t u, int64_t v) const
    {
        int32_t s[8];
        int32_t raw[8];
        const int32_t cn = C ? C : n;
        Sample(u, v, raw);
        if (color) {
            // c is the colour's alpha scaled by the expanded coverage; each colour channel moves
            // from d toward color by c / 256, and alpha and the shape byte move toward 255 by the
            // same share.
            const int32_t c = (color[dn - 1] * Expand(raw[0])) >> 8;
            for (int32_t k = 0; k < dn - 1; ++k)
                d[k] = uint8_t(d[k] + ((c * (color[k] - d[k])) >> 8));
            d[dn - 1] = uint8_t(d[dn - 1] + ((c * (255 - d[dn - 1])) >> 8));
            if (h)
                *h = uint8_t(*h + ((c * (255 - *h)) >> 8));
            return;
        }
        // Every sample including alpha is scaled, which keeps premultiplied samples consistent; at
        // 255 the loop is skipped.
        if (alpha < 255)
            for (int32_t k = 0; k < cn; ++k)
                raw[k] = Div255(alpha * raw[k]);
        // A gray-and-alpha image onto RGB and alpha repeats the gray into all three colour
        // channels.
        if (cn == 2 && dn == 4) {
            s[0] = s[1] = s[2] = raw[0];
            s[3] = raw[1];
            Over(d, s, 4, h);
            return;
        }
        Over(d, raw, cn, h);
    }
};

template <int C>
void PaintArea(XPixelMap* dst, XPixelMap* shape, const XPixelMap* image, const XIRect& area, int64_t u0, int64_t v0,
    int64_t fa, int64_t fb, int64_t fc, int64_t fd, bool bilinear, const uint8_t* color, int32_t alpha)
{
    const Painter<C> painter{image, image->m_Channels, dst->m_Channels, bilinear, color, alpha};
    const int64_t w = image->m_Width, h = image->m_Height;
    const int32_t dn = dst->m_Channels;
    // ur and vr hold the image position of the row's first pixel; each row adds (fc, fd) and each
    // pixel adds (fa, fb).
    int64_t ur = u0, vr = v0;
    for (int32_t y = area.y1; y < area.y2; ++y, ur += fc, vr += fd) {
        int64_t u = ur, v = vr;
        uint8_t* d = dst->Row(y - dst->m_Y) + size_t(area.x1 - dst->m_X) * size_t(dn);
        uint8_t* hp = shape ? shape->Row(y - shape->m_Y) + size_t(area.x1 - shape->m_X) : nullptr;
        for (int32_t x = area.x1; x < area.x2; ++x, u += fa, v += fb, d += dn) {
            // Pixels whose centre maps outside the image are left untouched, but the shape pointer
            // still advances to stay aligned with d.
            if (u >= 0 && (u >> 16) < w && v >= 0 && (v >> 16) < h)
                painter.Pixel(d, hp, u, v);
            if (hp)
                ++hp;
        }
    }
}

// Rounds a matrix entry to single precision, then to 16.16; the negated test also rejects NaN, and
// magnitudes of 2^40 or more fail. Example: 0.5 becomes 32768.
bool FixedEntry(double value, int64_t* result)
{
    const double f = double(float(value)) * 65536;
    if (!(std::fabs(f) < 0x1p40))
        return false;
    *result = int64_t(f);
    return true;
}

} // namespace

void PaintImage(XPixelMap* destination, const XIRect* clip, XPixelMap* shape, const XPixelMap* image,
    const XMatrix* matrix, const uint8_t* color, int32_t alpha)
{
    // Any missing map, matrix or clip, or an empty image, paints nothing.
    if (!destination || !image || !matrix || !clip || !destination->samples || !image->samples || image->m_Width <= 0 ||
        image->m_Height <= 0)
        return;
    if (!color && alpha <= 0)
        return;
    const int32_t n = image->m_Channels, dn = destination->m_Channels;
    // With a colour the image must have one channel; otherwise the channel counts must match,
    // except 2 onto 4.
    if (color ? n != 1 : !(n == dn || (n == 2 && dn == 4)))
        return;
    if (shape && shape->m_Channels != 1)
        return;
    XMatrix m = *matrix;
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!std::isfinite(v))
            return;
    const double W = image->m_Width, H = image->m_Height;
    // The determinant divided by W x H is the device area of one image pixel; a tiny or NaN area
    // is rejected before the matrix is inverted.
    if (!(std::fabs((m.a * m.d - m.b * m.c) / (W * H)) >= 0x1p-23))
        return;
    XMatrix::GridFit(&m, 0.001);

    // Interpolation choice.
    const bool axis = std::fabs(m.b) < kXGeometryEpsilon && std::fabs(m.c) < kXGeometryEpsilon;
    const bool quarter = std::fabs(m.a) < kXGeometryEpsilon && std::fabs(m.d) < kXGeometryEpsilon;
    const double sx = std::sqrt(m.a * m.a + m.b * m.b), sy = std::sqrt(m.c * m.c + m.d * m.d);
    // Bilinear for rotated or skewed matrices, or when either axis magnifies the image. Example: W
    // = 100, sx = 150 turns it on; with interpolate 0, sx = 250 (beyond 2W) turns it back off.
    bool bilinear = !(axis || quarter) || sx > W || sy > H;
    if (image->interpolate == 0 && (sx > 2 * W || sy > 2 * H))
        bilinear = false;

    // Area.
    const XRect unit{0, 0, 1, 1};
    XRect box;
    // The device box of the image is the transformed unit square, reduced to whole pixels and to
    // every bound that applies.
    XRect::Transform(&box, &m, &unit);
    XIRect area, bounds;
    XRect::ToIRect(&area, &box);
    XIRect::Intersect(&area, &area, clip);
    destination->GetBounds(&bounds);
    XIRect::Intersect(&area, &area, &bounds);
    if (shape) {
        shape->GetBounds(&bounds);
        XIRect::Intersect(&area, &area, &bounds);
    }
    // An empty or unbounded area paints nothing.
    if (area.x2 <= area.x1 || area.y2 <= area.y1 || area.IsInfinite())
        return;

    // Device to image pixels, 16.16 fixed point from single-precision entries, 64-bit accumulators.
    const XMatrix scale{1 / W, 0, 0, 1 / H, 0, 0};
    XMatrix t, inv;
    XMatrix::Concat(&t, &scale, &m);
    XMatrix::Invert(&inv, &t);
    int64_t fa, fb, fc, fd;
    if (!FixedEntry(inv.a, &fa) || !FixedEntry(inv.b, &fb) || !FixedEntry(inv.c, &fc) || !FixedEntry(inv.d, &fd))
        return;
    // Starts at the centre of the area's first pixel: x1 and y1 whole steps plus half a step on
    // each axis. Example: fa = 65536, fc = 0, inv.e = 0, x1 = 3 gives u0 = 3 x 65536 + 32768,
    // column 3.5, which samples column 3.
    const double u0 = inv.e * 65536 + double(area.x1 * fa + area.y1 * fc) + double((fa + fc) >> 1);
    const double v0 = inv.f * 65536 + double(area.x1 * fb + area.y1 * fd) + double((fb + fd) >> 1);
    if (!(std::fabs(u0) < kTooLarge) || !(std::fabs(v0) < kTooLarge))
        return;
    const int64_t u = int64_t(u0), v = int64_t(v0);
    // Coverage painting always takes the one-channel loop; image channel counts other than 1, 2
    // and 4 take the generic C = 0 loop.
    switch (color ? 1 : n) {
    case 1: return PaintArea<1>(destination, shape, image, area, u, v, fa, fb, fc, fd, bilinear, color, alpha);
    case 2: return PaintArea<2>(destination, shape, image, area, u, v, fa, fb, fc, fd, bilinear, color, alpha);
    case 4: return PaintArea<4>(destination, shape, image, area, u, v, fa, fb, fc, fd, bilinear, color, alpha);
    default: return PaintArea<0>(destination, shape, image, area, u, v, fa, fb, fc, fd, bilinear, color, alpha);
    }
}

void XPaintImage(XPixelMap* destination, const XIRect* clip, XPixelMap* shape, const XPixelMap* image, const XMatrix* m,
    int32_t alpha)
{
    // Clamping lets Painter skip the alpha scaling at full opacity.
    PaintImage(destination, clip, shape, image, m, nullptr, std::min(alpha, 255));
}

void XPaintImageWithColor(XPixelMap* destination, const XIRect* clip, XPixelMap* shape, const XPixelMap* image,
    const XMatrix* m, const uint8_t* color)
{
    PaintImage(destination, clip, shape, image, m, color, 255);
}

XPixelMap* XPixelMap::ScalePixmap(
    const XPixelMap* source, const XIRect* clip, double x, double y, double width, double height)
{
    // Scales to an axis-aligned destination rectangle at (x, y) of the given size, passing no
    // cache arguments.
    return ScalePixmapCached(source, clip, nullptr, nullptr, x, y, width, height);
}

XPixelMap* XPixelMap::TransformPixelMap(
    const XPixelMap* source, XMatrix* m, int32_t targetWidth, int32_t targetHeight, int gridFit, const XIRect* clip)
{
    XMatrix copy = *m;
    // Only a pure scale and offset, with b and c exactly zero, goes through the scaler; afterwards
    // m describes the returned map's integer size and origin.
    if (copy.a != 0 && copy.b == 0 && copy.c == 0 && copy.d != 0) {
        if (gridFit)
            XMatrix::GridFit(&copy, 0.01);
        XPixelMap* map = ScalePixmapCached(source, clip, nullptr, nullptr, copy.e, copy.f, copy.a, copy.d);
        if (map) {
            m->a = map->m_Width;
            m->d = map->m_Height;
            m->e = map->m_X;
            m->f = map->m_Y;
        }
        return map;
    }
    // A quarter turn: x and y swap roles, so the clip, origin and sizes are passed swapped and the
    // result is written back into b, c, f and e.
    if (copy.a == 0 && copy.b != 0 && copy.c != 0 && copy.d == 0) {
        if (gridFit)
            XMatrix::GridFit(&copy, 0.01);
        XIRect swapped;
        if (clip)
            swapped = XIRect{clip->y1, clip->x1, clip->y2, clip->x2};
        XPixelMap* map =
            ScalePixmapCached(source, clip ? &swapped : nullptr, nullptr, nullptr, copy.f, copy.e, copy.b, copy.c);
        if (map) {
            m->b = map->m_Width;
            m->c = map->m_Height;
            m->f = map->m_X;
            m->e = map->m_Y;
        }
        return map;
    }
    // Any other matrix is scaled to the target size at the origin, unclipped, and m is left
    // unchanged; without a target size nothing is made.
    if (targetWidth >= 1 && targetHeight >= 1)
        return ScalePixmapCached(source, nullptr, nullptr, nullptr, 0, 0, targetWidth, targetHeight);
    return nullptr;
}

bool XPixelMap::TransformPixelMapBounds(
    XMatrix* m, int32_t targetWidth, int32_t targetHeight, int gridFit, const XIRect* clip, XRect* result)
{
    // Follows TransformPixelMap's three cases but only computes the destination rectangle,
    // updating m the same way; it returns false when XScaleDestination fails or no case applies.
    XMatrix copy = *m;
    XIRect r;
    if (copy.a != 0 && copy.b == 0 && copy.c == 0 && copy.d != 0) {
        if (gridFit)
            XMatrix::GridFit(&copy, 0.01);
        if (!XScaleDestination(clip, copy.e, copy.f, copy.a, copy.d, &r))
            return false;
        m->a = r.x2 - r.x1;
        m->d = r.y2 - r.y1;
        m->e = r.x1;
        m->f = r.y1;
    } else if (copy.a == 0 && copy.b != 0 && copy.c != 0 && copy.d == 0) {
        if (gridFit)
            XMatrix::GridFit(&copy, 0.01);
        XIRect swapped;
        if (clip)
            swapped = XIRect{clip->y1, clip->x1, clip->y2, clip->x2};
        if (!XScaleDestination(clip ? &swapped : nullptr, copy.f, copy.e, copy.b, copy.c, &r))
            return false;
        m->b = r.x2 - r.x1;
        m->c = r.y2 - r.y1;
        m->f = r.x1;
        m->e = r.y1;
    } else if (targetWidth >= 1 && targetHeight >= 1) {
        r = XIRect{0, 0, targetWidth, targetHeight};
    } else {
        return false;
    }
    XIRect::ToXRect(result, &r);
    return true;
}
