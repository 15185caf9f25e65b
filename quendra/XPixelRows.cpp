#include "XPixelRows.h"

#include "XPixelMap.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)

__m128i Load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void Store16(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Bytes 0 and 2 of every 32-bit pixel traded.
__m128i Swap02(__m128i v)
{
    const __m128i rb = _mm_and_si128(v, _mm_set1_epi32(0x00FF00FF));
    const __m128i ga = _mm_and_si128(v, _mm_set1_epi32(int32_t(0xFF00FF00u)));
    return _mm_or_si128(ga, _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16)));
}

// Div255 of every 16-bit lane (each at most 255 x 255). With t = x + 128, (t + (t >> 8)) >> 8 equals
// (t x 257) >> 16, the high half of the product: t + (t >> 8) is a whole number and the fraction that
// t / 256 adds to it cannot reach the next multiple of 256.
__m128i Div255Lanes(__m128i x)
{
    return _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(0x80)), _mm_set1_epi16(0x0101));
}

// Four pixels premultiplied (and swapped), as Div255Pair does a pixel: red and blue in the two 16-bit lanes
// of one word, green and alpha in those of another, each times [a, a] and [a, 255] (Div255(a x 255) is a).
// Pixels that are all opaque only move.
template <bool kSwap>
__m128i Premultiply4Pixels(__m128i v)
{
    const __m128i alphaMask = _mm_set1_epi32(int32_t(0xFF000000u));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alphaMask), alphaMask)) == 0xFFFF)
        return kSwap ? Swap02(v) : v;
    const __m128i a = _mm_srli_epi32(v, 24);
    const __m128i redBlue = Div255Lanes(
        _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x00FF00FF)), _mm_or_si128(a, _mm_slli_epi32(a, 16))));
    const __m128i greenAlpha =
        Div255Lanes(_mm_mullo_epi16(_mm_srli_epi16(v, 8), _mm_or_si128(a, _mm_set1_epi32(0x00FF0000))));
    const __m128i rb = kSwap ? _mm_or_si128(_mm_slli_epi32(redBlue, 16), _mm_srli_epi32(redBlue, 16)) : redBlue;
    return _mm_or_si128(rb, _mm_slli_epi16(greenAlpha, 8));
}

template <bool kSwap>
size_t PremultiplyBody(const uint8_t* in, uint8_t* out, size_t count)
{
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        Store16(out + 4 * i, Premultiply4Pixels<kSwap>(Load16(in + 4 * i)));
    return i;
}

size_t SwapBody(const uint8_t* in, uint8_t* out, size_t count)
{
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        Store16(out + 4 * i, Swap02(Load16(in + 4 * i)));
    return i;
}

// Four pixels at a time from 16 bytes read (12 used), so only where 16 bytes are there.
size_t RGBToBGRABody(const uint8_t* in, uint8_t* out, size_t count)
{
    const __m128i green = _mm_set1_epi32(0x0000FF00);
    const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
    size_t i = 0;
    for (; count >= 6 && i <= count - 6; i += 4) {
        const __m128i v = Load16(in + 3 * i);
        // Pixel k's three bytes at the bottom of lane k; the top byte of each lane is dropped below.
        const __m128i first = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
        const __m128i second = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
        const __m128i pixels = _mm_unpacklo_epi64(first, second);
        const __m128i rb = _mm_and_si128(pixels, _mm_set1_epi32(0x00FF00FF));
        const __m128i swapped = _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16));
        Store16(out + 4 * i, _mm_or_si128(swapped, _mm_or_si128(_mm_and_si128(pixels, green), opaque)));
    }
    return i;
}

#else

template <bool kSwap>
size_t PremultiplyBody(const uint8_t*, uint8_t*, size_t)
{
    return 0;
}

size_t SwapBody(const uint8_t*, uint8_t*, size_t)
{
    return 0;
}

size_t RGBToBGRABody(const uint8_t*, uint8_t*, size_t)
{
    return 0;
}

#endif

} // namespace

// Each function runs its vector body, then finishes the pixels it left (all of them without SSE2) a pixel
// at a time by the reference word functions.

void PremultiplyRow4(const uint8_t* in, uint8_t* out, size_t count)
{
    for (size_t i = PremultiplyBody<false>(in, out, count); i < count; ++i)
        StoreSamples4(out + 4 * i, PremultiplySamples4(LoadSamples4(in + 4 * i)));
}

void PremultiplySwapRow4(const uint8_t* in, uint8_t* out, size_t count)
{
    for (size_t i = PremultiplyBody<true>(in, out, count); i < count; ++i)
        StoreSamples4(out + 4 * i, SwapSamples02(PremultiplySamples4(LoadSamples4(in + 4 * i))));
}

void SwapRow4(const uint8_t* in, uint8_t* out, size_t count)
{
    for (size_t i = SwapBody(in, out, count); i < count; ++i)
        StoreSamples4(out + 4 * i, SwapSamples02(LoadSamples4(in + 4 * i)));
}

void RGBToBGRARow(const uint8_t* in, uint8_t* out, size_t count)
{
    for (size_t i = RGBToBGRABody(in, out, count); i < count; ++i) {
        const uint8_t* p = in + 3 * i;
        StoreSamples4(out + 4 * i, 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
}
