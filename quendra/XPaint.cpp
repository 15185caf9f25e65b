/*
 * Composites pixel rows onto XPixelMaps, whose last sample per pixel is alpha: source-over spans,
 * coverage-and-colour spans, solid fills, masked painting, linear scans and the separable and
 * non-separable blend modes for isolated and non-isolated groups. The public span calls pick a
 * template by channel count, so 1, 2 and 4 channels get fixed-count loops and any other count runs
 * the generic one. The map-level calls first intersect the maps' bounds (Overlap, Contains), then
 * walk the overlap row by row through PixelAt into the span and blend kernels. The anti-alias
 * settings are one static object shared by every caller.
 */
#include "XPaint.h"

#include "XError.h"
#include "XGeometry.h"
#include "XPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline int32_t Clamp255(int32_t v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// 65280 / a, taken as 0 when a is 0.
inline int32_t Inverse(int32_t a)
{
    // Reciprocal in 8.8 fixed point: a 255 gives 256 and a 128 gives 510, so (Inverse(a) * s) >> 8
    // approximates s x 255 / a.
    return a ? 65280 / a : 0;
}

// Unpremultiplied sample without (Straight) and with (StraightRounded) the rounding term, at most 255.
inline int32_t Straight(int32_t s, int32_t a)
{
    // Example: s 64 at a 128 gives (510 x 64) >> 8 = 127; the min keeps samples above their alpha
    // from passing 255.
    return std::min(255, (Inverse(a) * s) >> 8);
}

inline int32_t StraightRounded(int32_t s, int32_t a)
{
    return std::min(255, (Inverse(a) * s + 128) >> 8);
}

// ---- span loops, one body for the generic and the specialised channel counts ----------------------------------

// N > 0: the channel count is a constant of the loop; N == 0: it is `n`.
template <int N>
void PaintSpanT(uint8_t* d, const uint8_t* s, int32_t n, int32_t w, int32_t alpha)
{
    // With N fixed the compiler unrolls the per-channel loop; the value of n is then ignored.
    const int32_t c = N ? N : n;
    // A zero or negative alpha paints nothing, and so does a pixel without channels.
    if (alpha <= 0 || c <= 0)
        return;
    if (alpha >= 255) {
        for (int32_t i = 0; i < w; ++i, d += c, s += c) {
            // Source over: the backdrop is kept in proportion to what the source alpha leaves
            // uncovered, and the premultiplied source is added on top.
            const int32_t t = Expand(255 - s[c - 1]);
            for (int32_t k = 0; k < c; ++k)
                d[k] = static_cast<uint8_t>(s[k] + ((d[k] * t) >> 8));
        }
        return;
    }
    // Source scaled by alpha, then over: an opaque backdrop stays opaque.
    for (int32_t i = 0; i < w; ++i, d += c, s += c) {
        // Alpha scales the source colour and its alpha alike before the over step, so t shrinks
        // with alpha.
        const int32_t t = Expand(255 - Div255(alpha * s[c - 1]));
        for (int32_t k = 0; k < c; ++k)
            d[k] = static_cast<uint8_t>(Div255(alpha * s[k]) + ((d[k] * t) >> 8));
    }
}

template <int N>
inline void ColorOver(uint8_t* d, const uint8_t* color, int32_t c, int32_t ma)
{
    // Each colour sample moves toward the colour's by ma / 256; ma 0 leaves the pixel unchanged.
    for (int32_t k = 0; k < c - 1; ++k)
        d[k] = static_cast<uint8_t>(d[k] + ((ma * (color[k] - d[k])) >> 8));
    // Alpha moves toward 255 rather than toward the colour's alpha byte, which is already folded
    // into ma.
    d[c - 1] = static_cast<uint8_t>(d[c - 1] + ((ma * (255 - d[c - 1])) >> 8));
}

// An opaque colour at full cover (ma 256): ColorOver gives the colour's own bytes exactly, so they are copied.
template <int N>
inline void CopyColor(uint8_t* d, const uint8_t* color, int32_t c)
{
    if constexpr (N == 4) {
        // Four bytes are copied as one unit.
        std::memcpy(d, color, 4);
    } else {
        for (int32_t k = 0; k < c; ++k)
            d[k] = color[k];
    }
}

// `count` pixels of the colour's own bytes.
template <int N>
inline void FillColor(uint8_t* d, const uint8_t* color, int32_t c, int32_t count)
{
    if constexpr (N == 4) {
        // wmemset fills 4-byte units (wchar_t on this platform) with the string functions' fast stores.
        static_assert(sizeof(wchar_t) == 4);
        wchar_t pattern;
        std::memcpy(&pattern, color, 4);
        // wmemset needs a wchar_t-aligned pointer; an unaligned row falls back to one 4-byte copy
        // per pixel.
        if (reinterpret_cast<uintptr_t>(d) % alignof(wchar_t) == 0) {
            std::wmemset(reinterpret_cast<wchar_t*>(d), pattern, size_t(count));
            return;
        }
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(d + size_t(i) * 4, &pattern, 4);
    } else {
        for (int32_t i = 0; i < count; ++i, d += c)
            CopyColor<N>(d, color, c);
    }
}

// ColorOver of four-channel pixels for a colour whose alpha is below 255, two pixels at a time in 16-bit lanes:
// ma x (t - d) is formed as 32 bits from its low and high halves and shifted by 8 (an arithmetic shift, as in
// ColorOver; the result fits 16 bits), so every byte equals ColorOver's.
void ColorOverSpan4(uint8_t* d, const uint8_t* coverage, int32_t w, const uint8_t* color, int32_t ca)
{
    int32_t i = 0;
#if defined(__SSE2__)
    // Two pixels' targets in eight 16-bit lanes; the alpha lanes aim at 255, as in ColorOver.
    const __m128i target = _mm_setr_epi16(color[0], color[1], color[2], 255, color[0], color[1], color[2], 255);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 2 <= w; i += 2, d += 8) {
        // Per-pixel cover, scaled by the colour's alpha; a pair with no cover at all is left as it
        // is.
        const int16_t m0 = int16_t((ca * Expand(coverage[i])) >> 8);
        const int16_t m1 = int16_t((ca * Expand(coverage[i + 1])) >> 8);
        if ((m0 | m1) == 0)
            continue;
        const __m128i ma = _mm_setr_epi16(m0, m0, m0, m0, m1, m1, m1, m1);
        // Eight bytes, two pixels, widened to 16-bit lanes so that the signed difference fits.
        const __m128i pixels = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), zero);
        const __m128i diff = _mm_sub_epi16(target, pixels);
        const __m128i lo = _mm_mullo_epi16(ma, diff), hi = _mm_mulhi_epi16(ma, diff);
        // The low product's top byte and the high product's low byte make bits 8 to 23 of the
        // 32-bit product, which is the product shifted right by 8.
        const __m128i step = _mm_or_si128(_mm_srli_epi16(lo, 8), _mm_slli_epi16(hi, 8));
        const __m128i result = _mm_add_epi16(pixels, step);
        // Packing with unsigned saturation writes the two pixels back as bytes.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(result, zero));
    }
#endif
    // The last odd pixel, or the whole row when SSE2 is not compiled in.
    for (; i < w; ++i, d += 4)
        ColorOver<4>(d, color, 4, (ca * Expand(coverage[i])) >> 8);
}

template <int N>
void PaintSpanWithColorT(uint8_t* d, const uint8_t* coverage, int32_t w, const uint8_t* color, int32_t n)
{
    const int32_t c = N ? N : n;
    if (c <= 0)
        return;
    // The colour's alpha on Expand's scale, where an opaque colour gives 256, as the checks
    // against 256 show.
    const int32_t ca = Expand(color[c - 1]);
    if constexpr (N == 4) {
        // Translucent colours on four channels take the two-pixel path; there full-cover runs
        // never occur, since filling needs ca 256.
        if (ca < 256) {
            ColorOverSpan4(d, coverage, w, color, ca);
            return;
        }
    }
    for (int32_t i = 0; i < w;) {
        if (ca == 256 && coverage[i] == 255) {
            // A run at full cover is the colour's bytes, filled in one loop.
            int32_t j = i + 1;
            while (j < w && coverage[j] == 255)
                ++j;
            FillColor<N>(d, color, c, j - i);
            d += size_t(j - i) * size_t(c);
            i = j;
            continue;
        }
        // Effective weight: colour alpha times cover, both on the 256 scale.
        const int32_t ma = (ca * Expand(coverage[i])) >> 8;
        ColorOver<N>(d, color, c, ma);
        ++i;
        d += c;
    }
}

template <int N>
void PaintSolidColorSpanT(uint8_t* d, int32_t n, int32_t w, const uint8_t* color)
{
    const int32_t c = N ? N : n;
    if (c <= 0)
        return;
    // Every pixel gets the same weight; an opaque colour is simply written over the span.
    const int32_t ma = Expand(color[c - 1]);
    if (ma == 256) {
        FillColor<N>(d, color, c, w);
        return;
    }
    for (int32_t i = 0; i < w; ++i, d += c)
        ColorOver<N>(d, color, c, ma);
}

// ---- blend modes ------------------------------------------------------------------------------------------------

int32_t SoftLightD(int32_t cb)
{
    // Above 64, about a quarter of 255, this is 255 x sqrt(cb / 255) in 0..255 units.
    if (cb >= 64)
        return static_cast<int32_t>(sqrtf(float(cb * 255)));
    // (16cb - 12) cb + 4 with the constants in 0..255 units.
    return Div255(cb * (Div255((16 * cb - 3060) * cb) + 1020));
}

// B(cb, sc) of the separable modes, cb and sc straight in 0..255.
int32_t SeparableB(int32_t mode, int32_t cb, int32_t sc)
{
    // Mode numbers stand for the usual formulas: 1 multiply, 2 screen, 3 overlay, 4 darken, 5
    // lighten, 6 colour dodge, 7 colour burn, 8 hard light, 9 soft light, 10 difference, 11
    // exclusion; 0 and any other value return the source.
    switch (mode) {
    case 1: return Div255(sc * cb);
    case 2: return sc + cb - Div255(sc * cb);
    case 3:
        if (cb >= 128)
            return sc + (2 * cb - 255) - Div255(sc * (2 * cb - 255));
        return Div255(2 * sc * cb);
    case 4: return std::min(sc, cb);
    case 5: return std::max(sc, cb);
    case 6:
        if (cb == 0)
            return 0;
        // Rounded 255 x cb / (255 - sc): cb 50 with sc 155 gives (25500 + 100) / 200 = 128. A cb
        // at or past 255 - sc saturates to 255.
        if (cb < 255 - sc)
            return (510 * cb + (255 - sc)) / (2 * (255 - sc));
        return 255;
    case 7:
        if (cb == 255)
            return 255;
        // Rounded 255 - 255 x (255 - cb) / sc, with 0 once the backdrop's shortfall reaches sc.
        if (255 - cb < sc)
            return 255 - (510 * (255 - cb) + sc) / (2 * sc);
        return 0;
    case 8:
        if (sc >= 128)
            return cb + (2 * sc - 255) - Div255(cb * (2 * sc - 255));
        return Div255(2 * sc * cb);
    case 9:
        if (sc >= 128)
            return cb + Div255((2 * sc - 255) * (SoftLightD(cb) - cb));
        return cb - Div255((255 - cb) * Div255(cb * (255 - 2 * sc)));
    case 10: return std::abs(sc - cb);
    case 11: return sc + cb - 2 * Div255(sc * cb);
    default: return sc;
    }
}

inline int32_t Lum(const int32_t* c)
{
    // The weights add up to 256, so an even grey keeps its value; +128 rounds the shift.
    return (77 * c[0] + 151 * c[1] + 28 * c[2] + 128) >> 8;
}

void SetLum(const int32_t* c, int32_t l, int32_t* out)
{
    // Every channel is moved by the same amount so that the triple takes lum l; a result out of
    // 0..255 is then pulled back toward l.
    const int32_t added = l - Lum(c);
    int32_t v[3] = {c[0] + added, c[1] + added, c[2] + added};
    const int32_t lo = std::min(v[0], std::min(v[1], v[2]));
    const int32_t hi = std::max(v[0], std::max(v[1], v[2]));
    if (lo < 0 || hi > 255) {
        int64_t q = 0;
        // Lum going up scales so that the largest channel lands at 255, and going down so that the
        // smallest lands at 0; the factor is 16.16 fixed point, and Clamp255 catches any
        // remainder.
        if (added > 0) {
            if (hi - l != 0)
                q = int64_t(255 - l) * 65536 / (hi - l);
        } else {
            if (l - lo != 0)
                q = int64_t(l) * 65536 / (l - lo);
        }
        for (int k = 0; k < 3; ++k)
            v[k] = l + static_cast<int32_t>((q * (v[k] - l) + 0x8000) >> 16);
    }
    for (int k = 0; k < 3; ++k)
        out[k] = Clamp255(v[k]);
}

void SetSat(const int32_t* c, const int32_t* t, int32_t* out)
{
    const int32_t cmin = std::min(c[0], std::min(c[1], c[2]));
    const int32_t cmax = std::max(c[0], std::max(c[1], c[2]));
    // A grey input has no saturation to scale and comes back as its own grey.
    if (cmin == cmax) {
        out[0] = out[1] = out[2] = Clamp255(c[0]);
        return;
    }
    const int32_t tmin = std::min(t[0], std::min(t[1], t[2]));
    const int32_t tmax = std::max(t[0], std::max(t[1], t[2]));
    const int32_t l = Lum(c);
    // 16.16 factor for each channel's distance from c's lum: the target's range over c's range.
    const int64_t ratio = (int64_t(tmax - tmin) << 16) / (cmax - cmin);
    int32_t v[3];
    for (int k = 0; k < 3; ++k)
        v[k] = l + static_cast<int32_t>((ratio * (c[k] - l) + 0x8000) >> 16);
    const int32_t lo = std::min(v[0], std::min(v[1], v[2]));
    const int32_t hi = std::max(v[0], std::max(v[1], v[2]));
    if (lo < 0 || hi > 255) {
        // When a channel leaves 0..255, the smaller of the two factors that bring the low and the
        // high channel back is applied to all three.
        int64_t scale = INT64_MAX;
        if (lo < 0 && l - lo != 0)
            scale = std::min(scale, int64_t(l) * 65536 / (l - lo));
        if (hi >= 256 && hi - l != 0)
            scale = std::min(scale, int64_t(255 - l) * 65536 / (hi - l));
        if (scale != INT64_MAX)
            for (int k = 0; k < 3; ++k)
                v[k] = l + static_cast<int32_t>((scale * (v[k] - l) + 0x8000) >> 16);
    }
    for (int k = 0; k < 3; ++k)
        out[k] = Clamp255(v[k]);
}

// B of the non-separable modes 12..15 from straight triples.
void NonSeparableB(int32_t mode, const int32_t* cb, const int32_t* sc, int32_t* out)
{
    int32_t tmp[3];
    switch (mode) {
    case 12: // Hue
        // Hue: the source's colour at the backdrop's lum, then at the backdrop's saturation.
        SetLum(sc, Lum(cb), tmp);
        SetSat(tmp, cb, out);
        break;
    case 13: // Saturation
        SetSat(cb, sc, out);
        break;
    case 14: // Color
        SetLum(sc, Lum(cb), out);
        break;
    case 15: // Luminosity
        SetLum(cb, Lum(sc), out);
        break;
    default:
        for (int k = 0; k < 3; ++k)
            out[k] = sc[k];
        break;
    }
    for (int k = 0; k < 3; ++k)
        out[k] = Clamp255(out[k]);
}

// ---- blend kernels over one row of `w` pixels -----------------------------------------------------------------

// A source pixel with every sample 0: over any backdrop the isolated kernels give the backdrop unchanged
// (Div255(d x 255) = d and every other term is 0).
inline bool IsZeroPixel(const uint8_t* s, int32_t n)
{
    for (int32_t k = 0; k < n; ++k)
        if (s[k] != 0)
            return false;
    return true;
}

// Isolated result: s x (1 - da) + d x (1 - sa) + sa x da x B on premultiplied samples, with B
// taken from straight values and the alpha the union sa + da - sa x da. Blend has already scaled
// the source by the group alpha.
void BlendSeparableIsolated(const uint8_t* s, uint8_t* d, int32_t n, int32_t w, int32_t mode)
{
    for (int32_t i = 0; i < w; ++i, s += n, d += n) {
        const int32_t sa = s[n - 1], da = d[n - 1];
        if (sa == 0 && IsZeroPixel(s, n))
            continue; // every term below gives the backdrop back
        const int32_t ab = Div255(sa * da);
        for (int32_t k = 0; k < n - 1; ++k) {
            const int32_t b = SeparableB(mode, Straight(d[k], da), Straight(s[k], sa));
            d[k] =
                static_cast<uint8_t>(Clamp255(Div255(s[k] * (255 - da)) + Div255(d[k] * (255 - sa)) + Div255(ab * b)));
        }
        d[n - 1] = static_cast<uint8_t>(Clamp255(sa + da - ab));
    }
}

// The same formula with B taken over the whole colour triple, for four-channel pixels only.
void BlendNonSeparableIsolated(const uint8_t* s, uint8_t* d, int32_t w, int32_t mode)
{
    for (int32_t i = 0; i < w; ++i, s += 4, d += 4) {
        const int32_t sa = s[3], da = d[3];
        if (sa == 0 && IsZeroPixel(s, 4))
            continue; // every term below gives the backdrop back
        const int32_t cb[3] = {Straight(d[0], da), Straight(d[1], da), Straight(d[2], da)};
        const int32_t sc[3] = {Straight(s[0], sa), Straight(s[1], sa), Straight(s[2], sa)};
        int32_t b[3];
        NonSeparableB(mode, cb, sc, b);
        const int32_t ab = Div255(sa * da);
        for (int k = 0; k < 3; ++k)
            d[k] = static_cast<uint8_t>(
                Clamp255(Div255(s[k] * (255 - da)) + Div255(d[k] * (255 - sa)) + Div255(ab * b[k])));
        d[3] = static_cast<uint8_t>(Clamp255(sa + da - ab));
    }
}

// h is the shape row: one byte per pixel, which together with alpha weights the source pixel.
void BlendSeparableNonIsolated(
    const uint8_t* s, uint8_t* d, const uint8_t* h, int32_t n, int32_t w, int32_t alpha, int32_t mode)
{
    // Normal mode at full alpha copies the source wherever the shape is non-zero, even at partial
    // shape.
    if (alpha == 255 && mode == 0) {
        for (int32_t i = 0; i < w; ++i, s += n, d += n)
            if (h[i] != 0)
                for (int32_t k = 0; k < n; ++k)
                    d[k] = s[k];
        return;
    }
    for (int32_t i = 0; i < w; ++i, s += n, d += n) {
        const int32_t hv = h[i];
        // The pixel's effective alpha: group alpha times shape. Pixels with none, or with an empty
        // source, stay as they are.
        const int32_t ha = Div255(alpha * hv);
        const int32_t sa = s[n - 1], da = d[n - 1];
        if (ha == 0 || sa == 0)
            continue;
        // Over an empty backdrop the result is the source's straight colour at alpha ha.
        if (da == 0) {
            for (int32_t k = 0; k < n - 1; ++k)
                d[k] = static_cast<uint8_t>(Div255(ha * StraightRounded(s[k], sa)));
            d[n - 1] = static_cast<uint8_t>(ha);
            continue;
        }
        // The union of backdrop alpha and ha; r is ha / ra in 0..255 units, for instance ha 128
        // and ra 191 give (128 x 341 + 128) >> 8 = 171.
        const int32_t ra = da + ha - Div255(ha * da);
        d[n - 1] = static_cast<uint8_t>(Clamp255(ra));
        if (ra == 0)
            continue;
        const int32_t r = std::min(255, (ha * Inverse(ra) + 128) >> 8);
        for (int32_t k = 0; k < n - 1; ++k) {
            const int32_t cb = StraightRounded(d[k], da);
            const int32_t sc = StraightRounded(s[k], sa);
            // Treats the source as a mix of backdrop and colour by weight hv and scales the
            // difference by 255 / hv to recover the colour.
            const int32_t cs = Clamp255(cb + ((Inverse(hv) * (sc - cb) + 128) >> 8));
            const int32_t b = SeparableB(mode, cb, cs);
            const int32_t x = (Div255(da * b) + Div255((255 - da) * cs) - cb) * r;
            // c = cb + r x (da x B + (1 - da) x cs - cb); the added (x + 128) >> 8 makes the shift
            // a rounded division by 255 rather than by 256.
            const int32_t c = Clamp255(cb + ((x + 128 + ((x + 128) >> 8)) >> 8));
            // Premultiplied again by the new alpha.
            d[k] = static_cast<uint8_t>(Div255(ra * c));
        }
    }
}

void BlendNonSeparableNonIsolated(
    const uint8_t* s, uint8_t* d, const uint8_t* h, int32_t w, int32_t alpha, int32_t mode)
{
    for (int32_t i = 0; i < w; ++i, s += 4, d += 4) {
        const int32_t hv = h[i];
        const int32_t ha = Div255(alpha * hv);
        if (ha == 0)
            continue;
        const int32_t sa = s[3], da = d[3];
        // Alpha is written before the colour, but da still holds the backdrop's old alpha for the
        // colour terms.
        const int32_t ra = da + ha - Div255(ha * da);
        d[3] = static_cast<uint8_t>(Clamp255(ra));
        if (ra == 0)
            continue;
        int32_t cb[3], cs[3];
        for (int k = 0; k < 3; ++k) {
            cb[k] = Straight(d[k], da);
            const int32_t sc = Straight(s[k], sa);
            cs[k] = Clamp255(cb[k] + ((Inverse(hv) * (sc - cb[k])) >> 8));
        }
        int32_t b[3];
        NonSeparableB(mode, cb, cs, b);
        const int32_t hda = Div255(ha * da);
        for (int k = 0; k < 3; ++k) {
            // Backdrop kept by 1 - ha, the recovered colour where the backdrop is empty, and B
            // where both are present; the sum is then premultiplied by ra.
            const int32_t v = Div255(d[k] * (255 - ha)) + Div255(ha * Div255(cs[k] * (255 - da))) + Div255(hda * b[k]);
            d[k] = static_cast<uint8_t>(Clamp255(Div255(ra * v)));
        }
    }
}

// The overlap of two maps' bounds, false when empty.
bool Overlap(const XPixelMap* a, const XPixelMap* b, XIRect* r)
{
    XIRect ra, rb;
    a->GetBounds(&ra);
    b->GetBounds(&rb);
    XIRect::Intersect(r, &ra, &rb);
    // An infinite or empty intersection means that there is nothing to paint.
    return !r->IsInfinite() && r->x2 > r->x1 && r->y2 > r->y1;
}

bool Contains(const XPixelMap* map, const XIRect& r)
{
    // The far edges are summed in 64 bits so that x plus width cannot overflow.
    return r.x1 >= map->m_X && r.y1 >= map->m_Y && int64_t(r.x2) <= int64_t(map->m_X) + map->m_Width &&
        int64_t(r.y2) <= int64_t(map->m_Y) + map->m_Height;
}

uint8_t* PixelAt(XPixelMap* map, int32_t x, int32_t y)
{
    // Turns page coordinates into the map's own row and column; the point must lie inside the map.
    return map->Row(y - map->m_Y) + size_t(x - map->m_X) * size_t(map->m_Channels);
}

const uint8_t* PixelAt(const XPixelMap* map, int32_t x, int32_t y)
{
    return map->Row(y - map->m_Y) + size_t(x - map->m_X) * size_t(map->m_Channels);
}

void PaintRect(const XPixelMap* source, XPixelMap* destination, int32_t alpha, const XIRect& r)
{
    // Maps without samples take no paint.
    if (!source->samples || !destination->samples)
        return;
    const int32_t w = r.x2 - r.x1;
    for (int32_t y = r.y1; y < r.y2; ++y)
        PaintSpan(PixelAt(destination, r.x1, y), PixelAt(source, r.x1, y), destination->m_Channels, w, alpha);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

XAntiAlias* GetAntiAliasContext()
{
    // One static context for every caller; SetAntiAliasLevel changes it for all of them.
    static XAntiAlias context{8, 256, 17, 15};
    return &context;
}

void SetAntiAliasLevel(XAntiAlias* aa, int32_t level)
{
    if (!aa)
        return;
    // hscale x vscale samples per pixel, and scale is 65280 over their count: level 7 and up gives
    // 17 x 15 = 255 samples and scale 256, level 5 gives 64 and 1020, level 3 gives 15 and 4352,
    // level 1 gives 4 and 16320, and anything below 1 gives a single sample and 65280.
    if (level >= 7) {
        aa->hscale = 17, aa->vscale = 15, aa->bits = 8;
    } else if (level >= 5) {
        aa->hscale = 8, aa->vscale = 8, aa->bits = 6;
    } else if (level >= 3) {
        aa->hscale = 5, aa->vscale = 3, aa->bits = 4;
    } else if (level >= 1) {
        aa->hscale = 2, aa->vscale = 2, aa->bits = 2;
    } else {
        aa->hscale = 1, aa->vscale = 1, aa->bits = 0;
    }
    aa->scale = 65280 / (aa->hscale * aa->vscale);
}

void PaintSpan(uint8_t* dst, const uint8_t* src, int32_t n, int32_t w, int32_t alpha)
{
    // 1, 2 and 4 channels get fixed-count loops; every other count, 3 included, runs the generic
    // loop.
    switch (n) {
    case 1: return PaintSpanT<1>(dst, src, n, w, alpha);
    case 2: return PaintSpanT<2>(dst, src, n, w, alpha);
    case 4: return PaintSpanT<4>(dst, src, n, w, alpha);
    default: return PaintSpanT<0>(dst, src, n, w, alpha);
    }
}

void PaintSpanWithColor(uint8_t* dst, const uint8_t* coverage, int32_t w, const uint8_t* color, int32_t n)
{
    switch (n) {
    case 1: return PaintSpanWithColorT<1>(dst, coverage, w, color, n);
    case 2: return PaintSpanWithColorT<2>(dst, coverage, w, color, n);
    case 4: return PaintSpanWithColorT<4>(dst, coverage, w, color, n);
    default: return PaintSpanWithColorT<0>(dst, coverage, w, color, n);
    }
}

void PaintSolidColorSpan(uint8_t* dst, int32_t n, int32_t w, const uint8_t* color)
{
    switch (n) {
    case 1: return PaintSolidColorSpanT<1>(dst, n, w, color);
    case 2: return PaintSolidColorSpanT<2>(dst, n, w, color);
    case 4: return PaintSolidColorSpanT<4>(dst, n, w, color);
    default: return PaintSolidColorSpanT<0>(dst, n, w, color);
    }
}

void PaintSolidCoverageSpan(uint8_t* dst, int32_t w, int32_t value)
{
    const int32_t v = Clamp255(value);
    // Coverage over coverage: the new value plus what the old one leaves uncovered.
    const int32_t t = Expand(255 - v);
    for (int32_t i = 0; i < w; ++i)
        dst[i] = static_cast<uint8_t>(v + ((dst[i] * t) >> 8));
}

namespace XPaintGeneric {
void PaintSpan(uint8_t* dst, const uint8_t* src, int32_t n, int32_t w, int32_t alpha)
{
    PaintSpanT<0>(dst, src, n, w, alpha);
}
void PaintSpanWithColor(uint8_t* dst, const uint8_t* coverage, int32_t w, const uint8_t* color, int32_t n)
{
    PaintSpanWithColorT<0>(dst, coverage, w, color, n);
}
void PaintSolidColorSpan(uint8_t* dst, int32_t n, int32_t w, const uint8_t* color)
{
    PaintSolidColorSpanT<0>(dst, n, w, color);
}
} // namespace XPaintGeneric

void XPixelMap::PaintCoverageSpan(int32_t x, int32_t y, const uint8_t* coverage, int32_t w, const uint8_t* color)
{
    // A null colour is only allowed on one-channel maps, where the coverage row itself is painted
    // as a source at full alpha.
    if (!color && m_Channels != 1)
        throw XError(XErrorCodes::kBadArgument);
    if (!samples || w <= 0 || y < m_Y || int64_t(y) >= int64_t(m_Y) + m_Height)
        return;
    // Clip the run to the row.
    int64_t x1 = std::max<int64_t>(x, m_X), x2 = std::min<int64_t>(int64_t(x) + w, int64_t(m_X) + m_Width);
    if (x1 >= x2)
        return;
    coverage += x1 - x;
    uint8_t* d = PixelAt(this, int32_t(x1), y);
    const int32_t n = int32_t(x2 - x1);
    if (color)
        PaintSpanWithColor(d, coverage, n, color, m_Channels);
    else
        PaintSpan(d, coverage, 1, n, 255);
}

void XPixelMap::PaintSolidSpan(int32_t x1, int32_t x2, int32_t y, const uint8_t* color)
{
    if (!color && m_Channels != 1)
        throw XError(XErrorCodes::kBadArgument);
    if (!samples || y < m_Y || int64_t(y) >= int64_t(m_Y) + m_Height)
        return;
    const int64_t left = m_X, right = int64_t(m_X) + m_Width;
    // A half-open run x1..x2, clamped to the row; x2 at or before x1 paints nothing.
    const int64_t a = std::clamp<int64_t>(x1, left, right), b = std::clamp<int64_t>(x2, left, right);
    if (a >= b)
        return;
    uint8_t* d = PixelAt(this, int32_t(a), y);
    if (color)
        PaintSolidColorSpan(d, m_Channels, int32_t(b - a), color);
    else
        PaintSolidCoverageSpan(d, int32_t(b - a), 255);
}

void XPixelMap::Paint(const XPixelMap* source, XPixelMap* destination, int32_t alpha)
{
    // The channel counts must match; only the overlap of the two bounds is painted.
    if (!source || !destination || source->m_Channels != destination->m_Channels)
        throw XError(XErrorCodes::kBadArgument);
    XIRect r;
    if (Overlap(source, destination, &r))
        PaintRect(source, destination, alpha, r);
}

void XPixelMap::PaintWithRect(const XPixelMap* source, XPixelMap* destination, int32_t alpha, XIRect* rect)
{
    if (!source || !destination || !rect || source->m_Channels != destination->m_Channels)
        throw XError(XErrorCodes::kBadArgument);
    XIRect sb, db;
    source->GetBounds(&sb);
    destination->GetBounds(&db);
    // rect is narrowed in place, first to the destination and then to the source, so the caller
    // gets the painted area back, or an empty rectangle.
    XIRect::Intersect(rect, rect, &db);
    XIRect::Intersect(rect, rect, &sb);
    if (rect->IsInfinite() || rect->x2 <= rect->x1 || rect->y2 <= rect->y1)
        return;
    PaintRect(source, destination, alpha, *rect);
}

void XPixelMap::PaintWithMask(const XPixelMap* source, XPixelMap* destination, const XPixelMap* mask)
{
    // The mask must have one channel; the painted area is the overlap of all three bounds.
    if (!source || !destination || !mask || source->m_Channels != destination->m_Channels || mask->m_Channels != 1)
        throw XError(XErrorCodes::kBadArgument);
    XIRect r, m;
    if (!Overlap(source, destination, &r))
        return;
    mask->GetBounds(&m);
    XIRect::Intersect(&r, &r, &m);
    if (r.IsInfinite() || r.x2 <= r.x1 || r.y2 <= r.y1 || !source->samples || !destination->samples || !mask->samples)
        return;
    const int32_t n = destination->m_Channels;
    for (int32_t y = r.y1; y < r.y2; ++y) {
        const uint8_t* s = PixelAt(source, r.x1, y);
        const uint8_t* mk = PixelAt(mask, r.x1, y);
        uint8_t* d = PixelAt(destination, r.x1, y);
        for (int32_t x = r.x1; x < r.x2; ++x, s += n, d += n, ++mk) {
            const int32_t ma = Expand(*mk);
            // The mask scales the source, alpha included, and the backdrop keeps what that scaled
            // alpha leaves.
            const int32_t t = 255 - ((ma * s[n - 1]) >> 8);
            const int32_t et = Expand(t);
            for (int32_t k = 0; k < n; ++k)
                d[k] = static_cast<uint8_t>(((ma * s[k]) >> 8) + ((d[k] * et) >> 8));
        }
    }
}

void PaintScan(XPixelMap* map, int32_t y, int32_t x1, int32_t x2, const int32_t* start, const int32_t* end, int32_t n)
{
    // n colour channels plus one alpha channel, at most 32 for the fixed arrays; the run must lie
    // within the map's row.
    if (!map || n < 0 || n > 32 || map->m_Channels != n + 1 || x2 < x1 || y < map->m_Y ||
        int64_t(y) >= int64_t(map->m_Y) + map->m_Height || x1 < map->m_X ||
        int64_t(x2) > int64_t(map->m_X) + map->m_Width || (n > 0 && (!start || !end)))
        throw XError(XErrorCodes::kBadArgument);
    if (x1 == x2 || !map->samples)
        return;
    const int64_t count = int64_t(x2) - x1;
    int64_t value[32], step[32];
    for (int32_t k = 0; k < n; ++k) {
        value[k] = start[k];
        // start and end are 16.16 values whose integer byte is written; the step is truncated.
        // Example: 0 to 255 << 16 over 256 pixels gives step 65280, and the last pixel gets (255 x
        // 65280) >> 16 = 254.
        step[k] = (int64_t(end[k]) - start[k]) / count;
    }
    uint8_t* d = PixelAt(map, x1, y);
    const int32_t c = n + 1;
    for (int64_t i = 0; i < count; ++i, d += c) {
        for (int32_t k = 0; k < n; ++k) {
            d[k] = static_cast<uint8_t>((value[k] >> 16) & 0xFF);
            value[k] += step[k];
        }
        // Every scanned pixel comes out opaque.
        d[n] = 255;
    }
}

void BlendPixel(uint8_t* result, const uint8_t* backdrop, const uint8_t* source, int32_t mode)
{
    // Only the low four bits choose the mode; the inputs are straight triples and only three
    // colour bytes are written.
    mode &= 15;
    if (mode >= 12) {
        const int32_t cb[3] = {backdrop[0], backdrop[1], backdrop[2]};
        const int32_t sc[3] = {source[0], source[1], source[2]};
        int32_t b[3];
        NonSeparableB(mode, cb, sc, b);
        for (int k = 0; k < 3; ++k)
            result[k] = static_cast<uint8_t>(b[k]);
        return;
    }
    for (int k = 0; k < 3; ++k)
        result[k] = static_cast<uint8_t>(Clamp255(SeparableB(mode, backdrop[k], source[k])));
}

void XPixelMap::Blend(
    XPixelMap* source, XPixelMap* destination, int32_t alpha, int32_t mode, int32_t isolated, const XPixelMap* shape)
{
    if (!source || !destination || source->m_Channels != destination->m_Channels)
        throw XError(XErrorCodes::kBadArgument);
    // Alpha is clamped to 0..255, and modes are taken as 0..15.
    alpha = Clamp255(alpha);
    mode &= 15;
    XIRect r;
    const bool any = Overlap(source, destination, &r);
    // A non-isolated group needs a one-channel shape that covers the whole overlap.
    if (!isolated && (!shape || shape->m_Channels != 1 || (any && !Contains(shape, r))))
        throw XError(XErrorCodes::kBadArgument);

    // Isolated groups fold alpha into every sample of the source map in place, the parts outside
    // the overlap too and even when nothing overlaps, so the source comes back changed.
    if (isolated && alpha < 255 && source->samples) {
        const size_t count = source->SampleCount();
        for (size_t i = 0; i < count; ++i)
            source->samples[i] = static_cast<uint8_t>(Div255(source->samples[i] * alpha));
    }
    if (!any || !source->samples || !destination->samples)
        return;
    const int32_t n = destination->m_Channels;
    // The non-separable modes only work on four channels; for other counts modes 12 to 15 fall
    // back to mode 0, which paints the source.
    const bool nonSeparable = mode >= 12 && n == 4;
    const int32_t w = r.x2 - r.x1;
    for (int32_t y = r.y1; y < r.y2; ++y) {
        const uint8_t* s = PixelAt(source, r.x1, y);
        uint8_t* d = PixelAt(destination, r.x1, y);
        if (isolated) {
            if (nonSeparable)
                BlendNonSeparableIsolated(s, d, w, mode);
            else
                BlendSeparableIsolated(s, d, n, w, mode >= 12 ? 0 : mode);
        } else {
            const uint8_t* h = PixelAt(shape, r.x1, y);
            if (nonSeparable)
                BlendNonSeparableNonIsolated(s, d, h, w, alpha, mode);
            else
                BlendSeparableNonIsolated(s, d, h, n, w, alpha, mode >= 12 ? 0 : mode);
        }
    }
}
