/*
 * Keeps reference-counted maps of interleaved 8-bit samples, the last channel being alpha (or the
 * only channel when there is no colour space), placed at an integer origin (m_X, m_Y). Init,
 * InitAtRect, Create and FromGlyphBitmap all go through Setup, which checks the size, allocates or
 * adopts the buffer, takes a colour-space reference and resets every field. The other methods then
 * change samples in place or copy between maps: clearing, premultiplying and back, inverting,
 * gamma, decode tables, subsampling, unpacking 1 to 16-bit packed rows, and converting between the
 * device gray, RGB, BGR and CMYK spaces. The `premultiplied` flag records whether colour already
 * carries alpha, and the conversion methods set it on the destination.
 */
#include "XPixelMap.h"

#include "PlatformMemory.h"

#include "XColorSpace.h"
#include "XError.h"
#include "XGeometry.h"
#include "XLimits.h"
#include "XPixelRows.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Code for arguments a map cannot take: negative sizes, packed data that does not fit, mismatched maps.

[[noreturn]] void ThrowTooLarge()
{
    // Reached only after the sign checks pass, for sizes whose bytes per row or pixel total exceed
    // the limits; the note goes to stderr before the XError is thrown.
    std::fputs("\noverly wide image", stderr);
    throw XError(XErrorCodes::kImageTooLarge);
}

uint8_t* AllocateSamples(size_t bytes)
{
    // A zero-byte request becomes one byte, so an empty map still gets a non-null buffer. Failure
    // throws std::bad_alloc rather than an XError.
    void* p = PlatformAllocateBuffer(bytes ? bytes : 1, true);
    if (!p)
        throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}

int32_t ClampInt(int64_t v, int32_t lo, int32_t hi)
{
    // Folds a 64-bit origin-plus-size back into int32; for example, m_X = INT32_MAX - 5 with width
    // 10 gives an edge of INT32_MAX instead of a wrapped negative.
    return static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi));
}

// Straight colour of a premultiplied sample: ((65280 / a) x c) >> 8, 0 when a is 0, at most 255.
inline uint8_t Unpremultiplied(int32_t c, int32_t a)
{
    // Example: c = 64, a = 128 gives 65280 / 128 = 510, 510 x 64 = 32640, >> 8 = 127. With c = a =
    // 255 the result is 256 x 255 >> 8 = 255. A colour above its alpha, such as 200 over 100, is
    // capped at 255.
    if (a == 0)
        return 0;
    int32_t v = ((65280 / a) * c) >> 8;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

bool IsDeviceSpace(const XColorSpace* cs)
{
    // Compares pointers to the four device singletons, so any other space object counts as
    // non-device, even one with the same components.
    return cs == GetDeviceGray() || cs == GetDeviceRGB() || cs == GetDeviceBGR() || cs == GetDeviceCMYK();
}

bool ChannelsMatchSpace(const XPixelMap* map)
{
    // A null space fails. Otherwise the map needs exactly one channel beyond the colour
    // components, the one every method treats as alpha.
    return map->colorSpace && map->m_Channels == map->colorSpace->m_Components + 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Creation and lifetime

XPixelMap::XPixelMap(const XPixelMap& other)
    : mask(other.mask ? new XPixelMap(*other.mask) : nullptr),
      colorSpace(other.colorSpace),
      m_X(other.m_X),
      m_Y(other.m_Y),
      m_Width(other.m_Width),
      m_Height(other.m_Height),
      m_Channels(other.m_Channels),
      interpolate(other.interpolate),
      xResolution(other.xResolution),
      yResolution(other.yResolution),
      premultiplied(other.premultiplied)
{
    // The mask is deep-copied through this same constructor and the colour space is shared by
    // taking a reference. If the sample allocation throws, both references taken so far are
    // dropped before rethrowing.
    if (colorSpace)
        colorSpace->Keep();
    if (other.samples) {
        size_t bytes = other.SampleCount();
        try {
            samples = AllocateSamples(bytes);
        } catch (...) {
            if (mask)
                mask->Release();
            if (colorSpace)
                colorSpace->Release();
            throw;
        }
        std::memcpy(samples, other.samples, bytes);
        // The copy owns its buffer even when `other` only borrowed its samples.
        ownsSamples = 1;
    }
}

XPixelMap::~XPixelMap()
{
    // Drops the mask and colour-space references. The samples are freed only when this map owns
    // them.
    if (mask)
        mask->Release();
    if (colorSpace)
        colorSpace->Release();
    FreeSamples();
}

void XPixelMap::FreeSamples()
{
    // A borrowed buffer is left to its owner. Either way the map ends with no samples, so a second
    // call changes nothing.
    if (ownsSamples && samples)
        PlatformFreeBuffer(samples);
    samples = nullptr;
    ownsSamples = 0;
}

void XPixelMap::Release()
{
    // fetch_sub returns the count before the decrement, so only the holder that takes it from 1 to
    // 0 deletes the map. acq_rel makes the writes of other holders visible before destruction.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

size_t XPixelMap::SampleCount() const
{
    // Any non-positive dimension gives 0, so memsets and loops sized by it do nothing on empty
    // maps. Example: 3 x 2 pixels with 4 channels gives 24.
    if (m_Width <= 0 || m_Height <= 0 || m_Channels <= 0)
        return 0;
    return size_t(m_Width) * size_t(m_Height) * size_t(m_Channels);
}

// Every check and the allocation come before any field changes, so a throw leaves the map as it
// was.
void XPixelMap::Setup(XColorSpace* space, int32_t width, int32_t height, uint8_t* given)
{
    if (width < 0 || height < 0)
        throw XError(XErrorCodes::kBadArgument);
    // A null space gives a one-channel map. Otherwise the colour components get one alpha channel
    // added; the 16-channel cap also bounds the per-channel table in ApplyDecode.
    int32_t channels = space ? space->m_Components + 1 : 1;
    if (channels < 1 || channels > 16)
        throw XError(XErrorCodes::kBadArgument);
    // Keeps width x channels within int32. With 4 channels the largest width accepted is
    // 536870908, since 536870908 + 3 equals INT32_MAX / 4.
    if (int64_t(width) + channels - 1 > INT32_MAX / channels)
        ThrowTooLarge();
    // The whole map, not only a row, must stay within the image pixel limit; checked before any allocation.
    if (uint64_t(width) * uint64_t(height) > XLimits::kMaxImagePixels)
        ThrowTooLarge();
    size_t bytes = size_t(width) * size_t(height) * size_t(channels);
    // A caller's buffer is adopted as is, neither sized nor copied. It must hold width x height x
    // channels bytes and stays the caller's (ownsSamples 0).
    uint8_t* newSamples = given ? given : AllocateSamples(bytes);

    // The new space is kept before the old one is released, so passing the map's current space
    // cannot drop its count to zero.
    if (space)
        space->Keep();
    if (mask)
        mask->Release();
    if (colorSpace)
        colorSpace->Release();
    FreeSamples();
    mask = nullptr;
    colorSpace = space;
    samples = newSamples;
    ownsSamples = given ? 0 : 1;
    m_X = 0;
    m_Y = 0;
    m_Width = width;
    m_Height = height;
    m_Channels = channels;
    interpolate = 1;
    xResolution = 96;
    yResolution = 96;
    // The reference count goes back to 1. The map starts at origin (0, 0), straight (not
    // premultiplied), at 96 dpi, with interpolation on.
    refs.store(1, std::memory_order_relaxed);
    premultiplied = 0;
}

void XPixelMap::Init(XColorSpace* space, int32_t width, int32_t height, uint8_t* given)
{
    if (width < 0 || height < 0)
        throw XError(XErrorCodes::kBadArgument);
    Setup(space, width, height, given);
}

void XPixelMap::InitAtRect(XColorSpace* space, const XIRect* rect, uint8_t* given)
{
    // The edges are subtracted in 64 bits, so x1 = -2000000000 with x2 = 2000000000 gives
    // 4000000000 and is rejected as too large instead of wrapping negative.
    int64_t w = int64_t(rect->x2) - rect->x1;
    int64_t h = int64_t(rect->y2) - rect->y1;
    if (w < 0 || h < 0)
        throw XError(XErrorCodes::kBadArgument);
    if (w > INT32_MAX || h > INT32_MAX)
        ThrowTooLarge();
    Setup(space, int32_t(w), int32_t(h), given);
    // The origin is set only after Setup, because Setup zeroes it.
    m_X = rect->x1;
    m_Y = rect->y1;
}

XPixelMap* XPixelMap::Create(XColorSpace* space, const XIRect* bounds, uint8_t* given)
{
    // On failure the map stays in the XPixelMapRef and only release() on success hands it out. An
    // XError becomes a stderr note and a null return; other exceptions, such as bad_alloc,
    // propagate.
    XPixelMapRef map(new XPixelMap);
    try {
        map->InitAtRect(space, bounds, given);
    } catch (const XError& e) {
        std::fprintf(stderr, "Error Code : %d", e.code);
        return nullptr;
    }
    return map.release();
}

XPixelMap* XPixelMap::FromGlyphBitmap(int32_t left, int32_t top, const XGlyphBitmapView& bitmap)
{
    // For a non-empty bitmap, a missing buffer or a pitch shorter than one row is refused. A mono
    // row needs (width + 7) / 8 bytes, so width 10 needs 2.
    if (bitmap.width < 0 || bitmap.rows < 0)
        return nullptr;
    if (bitmap.width > 0 && bitmap.rows > 0) {
        int64_t rowBytes = bitmap.mono ? (int64_t(bitmap.width) + 7) / 8 : bitmap.width;
        if (!bitmap.bytes || std::abs(int64_t(bitmap.pitch)) < rowBytes)
            return nullptr;
    }
    // The map origin is the glyph's bottom edge (top - rows); below INT32_MIN it would not fit
    // m_Y.
    int64_t y = int64_t(top) - bitmap.rows;
    if (y < INT32_MIN)
        return nullptr;

    XPixelMapRef map(new XPixelMap);
    try {
        map->Init(nullptr, bitmap.width, bitmap.rows, nullptr);
    } catch (const XError&) {
        return nullptr;
    }
    map->m_X = left;
    map->m_Y = int32_t(y);
    // FreeType may hand over rows without columns and without a buffer: an empty map, nothing to copy.
    if (bitmap.width == 0 || bitmap.rows == 0)
        return map.release();
    // The top row: the start of the block, or its last row for an up-flow bitmap.
    const uint8_t* first = bitmap.bytes;
    // For a negative pitch the top row sits at the end of the block. Example: rows 3, pitch -4
    // puts `first` at bytes + 8.
    if (bitmap.pitch < 0 && bitmap.rows > 0)
        first += ptrdiff_t(bitmap.rows - 1) * -ptrdiff_t(bitmap.pitch);
    for (int32_t i = 0; i < bitmap.rows; ++i) {
        // Map row 0 always takes the bitmap's bottom row. Continuing the example, i = 0 reads
        // bytes + 8 - 8 = bytes, and i = 2 reads bytes + 8, the top row.
        const uint8_t* src = first + ptrdiff_t(bitmap.rows - 1 - i) * ptrdiff_t(bitmap.pitch);
        uint8_t* dst = map->Row(i);
        if (bitmap.mono) {
            for (int32_t x = 0; x < bitmap.width; ++x)
                dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        } else {
            std::memcpy(dst, src, size_t(bitmap.width));
        }
    }
    return map.release();
}

// ---------------------------------------------------------------------------------------------------------------
// Whole-map operations

void XPixelMap::GetBounds(XIRect* result) const
{
    *result = XIRect{m_X, m_Y, ClampInt(int64_t(m_X) + m_Width, INT32_MIN, INT32_MAX),
        ClampInt(int64_t(m_Y) + m_Height, INT32_MIN, INT32_MAX)};
}

void XPixelMap::Clear()
{
    // Zeroes colour and alpha alike, which makes every pixel fully transparent.
    if (samples)
        std::memset(samples, 0, SampleCount());
}

void XPixelMap::ClearWithValue(int32_t value)
{
    if (!samples)
        return;
    // The value is clamped to 0..255 and sets every colour channel while alpha becomes 255. A
    // one-channel map is filled with 255 whatever the value.
    uint8_t v = static_cast<uint8_t>(std::clamp(value, 0, 255));
    size_t count = SampleCount();
    if (v == 255 || m_Channels == 1) {
        std::memset(samples, m_Channels == 1 ? 255 : v, count);
        return;
    }
    const int n = m_Channels;
    // Each step covers one whole pixel of n bytes.
    for (size_t i = 0; i < count; i += n) {
        std::memset(samples + i, v, size_t(n - 1));
        samples[i + n - 1] = 255;
    }
}

// `rect` is clipped to the map in place, so the caller gets back the area that was actually
// cleared. It follows the same fill rule as ClearWithValue.
void XPixelMap::ClearRectWithValue(int32_t value, XIRect* rect)
{
    XIRect bounds;
    GetBounds(&bounds);
    XIRect::Intersect(rect, rect, &bounds);
    if (rect->IsEmpty() || rect->IsInfinite() || rect->x2 <= rect->x1 || rect->y2 <= rect->y1 || !samples)
        return;
    uint8_t v = static_cast<uint8_t>(std::clamp(value, 0, 255));
    const int n = m_Channels;
    for (int32_t y = rect->y1; y < rect->y2; ++y) {
        // `rect` is in absolute coordinates; subtracting the origin gives the map's own row and
        // column.
        uint8_t* p = Row(y - m_Y) + size_t(rect->x1 - m_X) * n;
        for (int32_t x = rect->x1; x < rect->x2; ++x, p += n) {
            if (n == 1) {
                p[0] = 255;
                continue;
            }
            std::memset(p, v, size_t(n - 1));
            p[n - 1] = 255;
        }
    }
}

void XPixelMap::CopyRect(const XPixelMap* source, XPixelMap* destination, XIRect* rect)
{
    if (!source || !destination || !rect)
        throw XError(XErrorCodes::kBadArgument);
    const int sn = source->m_Channels, dn = destination->m_Channels;
    // Equal channel counts are copied byte for byte. The only mixed pairs allowed are 2 and 4
    // channels, meaning gray or three colours, each with alpha.
    if (!(sn == dn || (sn == 2 && dn == 4) || (sn == 4 && dn == 2)))
        throw XError(XErrorCodes::kBadArgument);
    XIRect sb, db;
    source->GetBounds(&sb);
    destination->GetBounds(&db);
    // Clipping to both maps in turn leaves `rect` as the area inside both, written back for the
    // caller.
    XIRect::Intersect(rect, rect, &sb);
    XIRect::Intersect(rect, rect, &db);
    if (rect->IsInfinite() || rect->x2 <= rect->x1 || rect->y2 <= rect->y1 || !source->samples || !destination->samples)
        return;
    const int32_t w = rect->x2 - rect->x1;
    for (int32_t y = rect->y1; y < rect->y2; ++y) {
        const uint8_t* s = source->Row(y - source->m_Y) + size_t(rect->x1 - source->m_X) * sn;
        uint8_t* d = destination->Row(y - destination->m_Y) + size_t(rect->x1 - destination->m_X) * dn;
        if (sn == dn) {
            // memmove also allows `source` and `destination` to be the same map.
            std::memmove(d, s, size_t(w) * sn);
        } else if (sn == 2) {
            for (int32_t x = 0; x < w; ++x, s += 2, d += 4) {
                d[0] = d[1] = d[2] = s[0];
                d[3] = s[1];
            }
        } else {
            for (int32_t x = 0; x < w; ++x, s += 4, d += 2) {
                // Three colours become their mean, plus one before the integer division. For
                // example, 10, 20, 31 gives 62 / 3 = 20.
                d[0] = static_cast<uint8_t>((s[0] + s[1] + s[2] + 1) / 3);
                d[1] = s[3];
            }
        }
    }
}

namespace {

// Straight samples of `count` bytes (whole pixels of n channels, alpha last) made premultiplied.
void PremultiplySamples(uint8_t* data, size_t count, int n)
{
    // Four-channel data goes to PremultiplyRow4 as count / 4 pixels. Other counts use the
    // per-pixel loop, which skips opaque pixels because their colour stays as it is.
    if (n == 4) {
        PremultiplyRow4(data, data, count / 4);
        return;
    }
    for (size_t i = 0; i < count; i += n) {
        uint8_t* p = data + i;
        int32_t a = p[n - 1];
        if (a == 255)
            continue;
        for (int k = 0; k < n - 1; ++k)
            p[k] = static_cast<uint8_t>(Div255(p[k] * a));
    }
}

} // namespace

void XPixelMap::Premultiply()
{
    if (premultiplied)
        return;
    // The flag is set even when there is nothing to scale (no alpha or no samples), so later calls
    // return at once.
    premultiplied = 1;
    const int n = m_Channels;
    if (n < 2 || !samples)
        return;
    PremultiplySamples(samples, SampleCount(), n);
}

void XPixelMap::PremultiplyRows(int32_t firstRow, int32_t rowCount)
{
    const int n = m_Channels;
    // Written as firstRow > m_Height - rowCount so the sum cannot overflow; for example, height 10
    // with rows 8 + 3 is refused because 8 > 7. This call leaves the premultiplied flag unchanged.
    if (n < 2 || !samples || premultiplied || firstRow < 0 || rowCount <= 0 || firstRow > m_Height - rowCount)
        return;
    PremultiplySamples(samples + RowOffset(firstRow), RowOffset(rowCount), n);
}

void XPixelMap::PremultiplyWithAlpha(int32_t alpha)
{
    // Example on a straight pixel: colour 200, alpha 255, alpha argument 128 gives a new alpha of
    // Div255(255 x 128) and colour Div255(200 x that alpha).
    const int32_t k = std::clamp(alpha, 0, 255);
    const int n = m_Channels;
    size_t count = samples ? SampleCount() : 0;
    if (premultiplied) {
        // Colour already carries the pixel alpha: only the constant factor is missing, on every sample.
        if (n == 4) {
            for (size_t i = 0; i < count; i += 4)
                StoreSamples4(samples + i, ScaleSamples4(LoadSamples4(samples + i), uint32_t(k)));
            return;
        }
        // Here alpha is scaled too, since it is one of the samples, and so is the single channel
        // of a one-channel map.
        for (size_t i = 0; i < count; ++i)
            samples[i] = static_cast<uint8_t>(Div255(samples[i] * k));
        return;
    }
    if (n == 4) {
        uint8_t* const data = samples;
        for (size_t i = 0; i < count; i += 4)
            StoreSamples4(data + i, PremultiplySamples4WithAlpha(LoadSamples4(data + i), uint32_t(k)));
        premultiplied = 1;
        return;
    }
    // A one-channel map scales only its alpha, because the inner colour loop runs zero times.
    for (size_t i = 0; i < count; i += n) {
        uint8_t* p = samples + i;
        int32_t a = Div255(p[n - 1] * k);
        p[n - 1] = static_cast<uint8_t>(a);
        for (int c = 0; c < n - 1; ++c)
            p[c] = static_cast<uint8_t>(Div255(p[c] * a));
    }
    premultiplied = 1;
}

void XPixelMap::Unpremultiply()
{
    // Runs whatever the current flag says. A pixel with alpha 0 gets colour 0, and the flag is
    // cleared even when there are no samples.
    const int n = m_Channels;
    if (n >= 2 && samples) {
        size_t count = SampleCount();
        for (size_t i = 0; i < count; i += n) {
            uint8_t* p = samples + i;
            int32_t a = p[n - 1];
            for (int k = 0; k < n - 1; ++k)
                p[k] = Unpremultiplied(p[k], a);
        }
    }
    premultiplied = 0;
}

XPixelMap* XPixelMap::AlphaFromGray(int32_t luminosity) const
{
    // Only gray+alpha maps are accepted. Setup may throw before anything is copied.
    if (m_Channels != 2)
        throw XError(XErrorCodes::kBadArgument);
    XPixelMapRef result(new XPixelMap);
    result->Setup(nullptr, m_Width, m_Height, nullptr);
    result->m_X = m_X;
    result->m_Y = m_Y;
    size_t pixels = size_t(m_Width) * size_t(m_Height);
    // A non-zero `luminosity` takes the gray sample of each pixel as the new single channel; zero
    // takes its alpha.
    const int offset = luminosity ? 0 : 1;
    for (size_t i = 0; i < pixels; ++i)
        result->samples[i] = samples[i * 2 + offset];
    return result.release();
}

void XPixelMap::ConvertPixelMap(const XPixelMap* source, XPixelMap* destination)
{
    // Both maps must carry exactly one alpha channel beyond their space's components, have equal
    // sizes, and have a buffer unless they are empty.
    if (!source || !destination || !ChannelsMatchSpace(source) || !ChannelsMatchSpace(destination) ||
        source->m_Width != destination->m_Width || source->m_Height != destination->m_Height ||
        (!source->samples && source->SampleCount()) || (!destination->samples && destination->SampleCount()))
        throw XError(XErrorCodes::kBadArgument);

    // Keep before Release, so a destination that already shares the source's mask keeps it. The
    // mask and interpolation are taken over even when no samples are converted below.
    if (source->mask)
        source->mask->Keep();
    if (destination->mask)
        destination->mask->Release();
    destination->mask = source->mask;
    destination->interpolate = source->interpolate;

    XColorSpace* const gray = GetDeviceGray();
    XColorSpace* const rgb = GetDeviceRGB();
    XColorSpace* const bgr = GetDeviceBGR();
    XColorSpace* const cmyk = GetDeviceCMYK();
    const XColorSpace* from = source->colorSpace;
    const XColorSpace* to = destination->colorSpace;
    // Non-device spaces, and same-space pairs other than RGB, return here with the destination
    // samples untouched.
    if (!IsDeviceSpace(from) || !IsDeviceSpace(to) || (from == to && from != rgb))
        return;

    const size_t pixels = size_t(source->m_Width) * size_t(source->m_Height);
    const uint8_t* s = source->samples;
    uint8_t* d = destination->samples;
    // Conversions into or out of CMYK are not linear in alpha: translucent pixels are unpremultiplied first and
    // the result is straight. The others carry the source's state.
    const bool viaStraight = source->premultiplied && (from == cmyk || to == cmyk);
    destination->premultiplied = (from == cmyk || to == cmyk) ? 0 : source->premultiplied;

    // Leaves the colour as it is unless unpremultiplying is needed and the pixel is not opaque.
    auto straight = [viaStraight](int32_t c, int32_t a) -> int32_t {
        return (viaStraight && a != 255) ? Unpremultiplied(c, a) : c;
    };

    if (from == gray) {
        if (to == cmyk) {
            // Gray becomes pure black ink with no CMY; for example, gray 200 gives K = 55.
            for (size_t i = 0; i < pixels; ++i, s += 2, d += 5) {
                d[0] = d[1] = d[2] = 0;
                d[3] = static_cast<uint8_t>(255 - straight(s[0], s[1]));
                d[4] = s[1];
            }
        } else { // RGB or BGR
            for (size_t i = 0; i < pixels; ++i, s += 2, d += 4) {
                d[0] = d[1] = d[2] = s[0];
                d[3] = s[1];
            }
        }
        return;
    }
    if (from == rgb || from == bgr) {
        // ri is the source's red index: 0 for RGB and 2 for BGR. bi is blue.
        const int ri = from == rgb ? 0 : 2, bi = 2 - ri;
        if (to == gray) {
            for (size_t i = 0; i < pixels; ++i, s += 4, d += 2) {
                // The weights 77 + 150 + 28 add to 255 and the sum is taken in 256ths. White gives
                // 65025 + 255 = 65280, >> 8 = 255.
                d[0] = static_cast<uint8_t>((77 * s[ri] + 150 * s[1] + 28 * s[bi] + 255) >> 8);
                d[1] = s[3];
            }
        } else if (to == rgb && from == rgb) {
            // Only RGB to RGB reaches this copy, since the other same-space pairs returned
            // earlier.
            std::memmove(d, s, pixels * 4);
        } else if (to == rgb || to == bgr) { // the two orders swapped
            for (size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
                // Both red and blue are read before any write, so the swap also works when `s` and
                // `d` point to the same buffer.
                uint8_t r0 = s[0], r2 = s[2];
                d[0] = r2;
                d[1] = s[1];
                d[2] = r0;
                d[3] = s[3];
            }
        } else { // CMYK
            for (size_t i = 0; i < pixels; ++i, s += 4, d += 5) {
                int32_t a = s[3];
                int32_t c = 255 - straight(s[ri], a), m = 255 - straight(s[1], a), y = 255 - straight(s[bi], a);
                // K is the smallest of C, M and Y and is taken out of all three. For example, RGB
                // (100, 150, 200) gives C 155, M 105, Y 55, then 100, 50, 0 and K 55.
                int32_t k = std::min(c, std::min(m, y));
                d[0] = static_cast<uint8_t>(c - k);
                d[1] = static_cast<uint8_t>(m - k);
                d[2] = static_cast<uint8_t>(y - k);
                d[3] = static_cast<uint8_t>(k);
                d[4] = static_cast<uint8_t>(a);
            }
        }
        return;
    }
    // From CMYK.
    std::vector<uint8_t> straightCopy;
    // The unpremultiplied copy leaves the source's samples unchanged. Opaque pixels are copied as
    // they are.
    if (viaStraight) {
        straightCopy.assign(s, s + pixels * 5);
        for (size_t i = 0; i < pixels; ++i) {
            uint8_t* p = straightCopy.data() + i * 5;
            if (p[4] != 255)
                for (int k = 0; k < 4; ++k)
                    p[k] = Unpremultiplied(p[k], p[4]);
        }
        s = straightCopy.data();
    }
    if (to == gray) {
        for (size_t i = 0; i < pixels; ++i, s += 5, d += 2) {
            // Example: C = M = Y = 0 with K = 100 gives v = 100 and gray 155. The sum is capped at
            // 255 before it is inverted.
            int32_t v = Div255(77 * s[0]) + Div255(150 * s[1]) + Div255(28 * s[2]) + s[3];
            d[0] = static_cast<uint8_t>(255 - std::min(255, v));
            d[1] = s[4];
        }
    } else if (to == bgr) {
        for (size_t i = 0; i < pixels; ++i, s += 5, d += 4) {
            // Blue comes from yellow plus K, green from magenta plus K, and red from cyan plus K,
            // each capped at full ink.
            d[0] = static_cast<uint8_t>(255 - std::min(255, s[2] + s[3]));
            d[1] = static_cast<uint8_t>(255 - std::min(255, s[1] + s[3]));
            d[2] = static_cast<uint8_t>(255 - std::min(255, s[0] + s[3]));
            d[3] = s[4];
        }
    } else { // RGB: the colour space converts the whole run
        // ConvertPixels of the source space handles the RGB target.
        source->colorSpace->ConvertPixels(s, destination->colorSpace, d, pixels);
    }
}

namespace {

// Expansion of one byte of one-bit samples into 8 output samples, for scales 1 and 255.
struct BitTables {
    // Entry [b][i] is bit 7 - i of b, so output i is the i-th pixel of the byte counting from its
    // most significant bit.
    uint8_t scale1[256][8];
    uint8_t scale255[256][8];
    BitTables()
    {
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i) {
                bool set = (b >> (7 - i)) & 1;
                scale1[b][i] = set ? 1 : 0;
                scale255[b][i] = set ? 255 : 0;
            }
    }
};

const BitTables& Tables()
{
    static const BitTables tables; // built once, thread-safe
    return tables;
}

} // namespace

void XPixelMap::UnpackSamples(
    XPixelMap* map, const uint8_t* packed, size_t packedLength, int32_t n, int32_t depth, size_t stride, int32_t scale)
{
    // Covers all rows, with the fast paths allowed. UnpackSamplesReference makes the same call
    // with them turned off, so it always takes the generic bit loop.
    UnpackSamplesChecked(map, 0, -1, packed, packedLength, n, depth, stride, scale, true);
}

void XPixelMap::UnpackSampleRows(XPixelMap* map, int32_t firstRow, int32_t rowCount, const uint8_t* packed,
    size_t packedLength, int32_t n, int32_t depth, size_t stride, int32_t scale)
{
    // Negative values must be refused here because UnpackSamplesChecked reads a rowCount of -1 as
    // meaning every row.
    if (firstRow < 0 || rowCount < 0)
        throw XError(XErrorCodes::kBadArgument);
    UnpackSamplesChecked(map, firstRow, rowCount, packed, packedLength, n, depth, stride, scale, true);
}

void XPixelMap::UnpackSamplesReference(
    XPixelMap* map, const uint8_t* packed, size_t packedLength, int32_t n, int32_t depth, size_t stride, int32_t scale)
{
    UnpackSamplesChecked(map, 0, -1, packed, packedLength, n, depth, stride, scale, false);
}

void XPixelMap::UnpackSamplesChecked(XPixelMap* map, int32_t firstRow, int32_t rowCount, const uint8_t* packed,
    size_t packedLength, int32_t n, int32_t depth, size_t stride, int32_t scale, bool fast)
{
    // A map with n channels gets the samples as they are; one with n + 1 also gets an alpha of 255
    // written after each pixel.
    if (!map || n < 1 || !(map->m_Channels == n || map->m_Channels == n + 1))
        throw XError(XErrorCodes::kBadArgument);
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        throw XError(XErrorCodes::kBadArgument);
    // Rows firstRow .. firstRow + rowCount - 1 of the map (all of them when rowCount is -1); packed row 0
    // goes to map row firstRow.
    if (rowCount < 0)
        rowCount = map->m_Height;
    // Summed in 64 bits, so a firstRow near INT32_MAX cannot wrap past the check.
    if (int64_t(firstRow) + rowCount > map->m_Height)
        throw XError(XErrorCodes::kBadArgument);
    const int32_t width = map->m_Width, height = rowCount;
    if (width <= 0 || height <= 0)
        return;
    // Bits per row and the reach of the last row, in checked arithmetic.
    uint64_t rowBits = 0, rowBytes = 0, reach = 0;
    // Example: width 10, n 3, depth 4 gives 120 bits, which is 15 bytes. With stride 16 and 4
    // rows, reach = 48 + 15 = 63, so the last row needs no padding to a full stride.
    if (__builtin_mul_overflow(uint64_t(width), uint64_t(n) * uint64_t(depth), &rowBits))
        throw XError(XErrorCodes::kBadArgument);
    rowBytes = (rowBits + 7) / 8;
    if (__builtin_mul_overflow(uint64_t(stride), uint64_t(height - 1), &reach) ||
        __builtin_add_overflow(reach, rowBytes, &reach) || reach > packedLength || !packed)
        throw XError(XErrorCodes::kBadArgument);

    // The default scale maps the largest raw value to 255: 1 x 255, 3 x 85 and 15 x 17. It is 1
    // for 8 and 16 bits, where it is not used.
    if (scale == 0)
        scale = depth == 1 ? 255 : depth == 2 ? 85 : depth == 4 ? 17 : 1;
    const bool addAlpha = map->m_Channels > n;
    const int outN = map->m_Channels;

    // One-bit, single-channel data with a scale of 1 or 255 expands a whole packed byte per table
    // lookup.
    if (fast && depth == 1 && n == 1 && (scale == 1 || scale == 255)) {
        const uint8_t(*table)[8] = scale == 1 ? Tables().scale1 : Tables().scale255;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* src = packed + size_t(y) * stride;
            uint8_t* dst = map->Row(firstRow + y);
            int32_t x = 0;
            for (; x + 8 <= width; x += 8) {
                const uint8_t* e = table[*src++];
                if (addAlpha) {
                    for (int i = 0; i < 8; ++i) {
                        dst[0] = e[i];
                        dst[1] = 255;
                        dst += 2;
                    }
                } else {
                    std::memcpy(dst, e, 8);
                    dst += 8;
                }
            }
            // Leftover pixels come from the high bits of one more byte. Width 13 takes 8 from the
            // first byte and 5 from the second, which lies within rowBytes = 2.
            if (x < width) {
                const uint8_t* e = table[*src];
                for (int i = 0; x < width; ++x, ++i) {
                    *dst++ = e[i];
                    if (addAlpha)
                        *dst++ = 255;
                }
            }
        }
        return;
    }

    // Whole-byte samples: 8 bits are copied, 16 bits keep their most significant (first) byte; the scale
    // plays no part at these depths.
    if (fast && (depth == 8 || depth == 16)) {
        const size_t step = size_t(depth / 8);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* src = packed + size_t(y) * stride;
            uint8_t* dst = map->Row(firstRow + y);
            if (!addAlpha && step == 1) {
                std::memcpy(dst, src, size_t(width) * size_t(n));
            } else if (!addAlpha) {
                const size_t count = size_t(width) * size_t(n);
                // For 16-bit samples only the first byte of each pair is read.
                for (size_t i = 0; i < count; ++i)
                    dst[i] = src[i * 2];
            } else if (step == 1 && n == 3) {
                for (int32_t x = 0; x < width; ++x, src += 3, dst += 4) {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                    dst[3] = 255;
                }
            } else if (step == 1 && n == 1) {
                for (int32_t x = 0; x < width; ++x, dst += 2) {
                    dst[0] = src[x];
                    dst[1] = 255;
                }
            } else {
                // The general case for alpha, stepping over `step` bytes per sample, so 16-bit
                // data keeps its first byte.
                for (int32_t x = 0; x < width; ++x) {
                    for (int32_t k = 0; k < n; ++k, src += step)
                        *dst++ = *src;
                    *dst++ = 255;
                }
            }
        }
        return;
    }

    // The scale is clamped to 0..255 and each product is capped at 255. For example, depth 2 with
    // raw 3 and scale 100 gives 300, which becomes 255.
    const int32_t clampedScale = std::clamp(scale, 0, 255);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = packed + size_t(y) * stride;
        uint8_t* dst = map->Row(firstRow + y);
        size_t bit = 0;
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t k = 0; k < n; ++k) {
                int32_t v;
                switch (depth) {
                case 8: v = src[bit >> 3]; break;
                case 16:
                    v = src[bit >> 3]; // the most significant byte of the big-endian sample
                    break;
                default: {
                    // Sub-byte samples are read from the most significant bit. With depth 4, bit 0
                    // gives (b >> 4) & 15 and bit 4 gives b & 15.
                    int32_t raw = (src[bit >> 3] >> (8 - depth - int32_t(bit & 7))) & ((1 << depth) - 1);
                    v = std::min(255, clampedScale * raw);
                    break;
                }
                }
                *dst++ = static_cast<uint8_t>(v);
                bit += size_t(depth);
            }
            if (addAlpha)
                *dst++ = 255;
        }
    }
    (void)outN;
}

void XPixelMap::InvertColour()
{
    // Only the colour channels are inverted and alpha is left alone. One-channel maps have no
    // colour, so they return unchanged.
    const int n = m_Channels;
    if (n < 2 || !samples)
        return;
    size_t count = SampleCount();
    for (size_t i = 0; i < count; i += n)
        for (int k = 0; k < n - 1; ++k)
            samples[i + k] = static_cast<uint8_t>(255 - samples[i + k]);
}

void XPixelMap::InvertAlpha()
{
    const int n = m_Channels;
    if (n < 1 || !samples)
        return;
    size_t count = SampleCount();
    // Starts at the last channel and steps a whole pixel at a time, so a one-channel map inverts
    // every sample.
    for (size_t i = n - 1; i < count; i += n)
        samples[i] = static_cast<uint8_t>(255 - samples[i]);
}

void XPixelMap::InvertColourRect(const XIRect* rect)
{
    const int n = m_Channels;
    if (n < 2 || !samples || m_Width <= 0 || m_Height <= 0 || !rect)
        return;
    // Edges clamped to 0 .. width - 1 and 0 .. height - 1: the last column and row are never inside.
    int32_t x1 = ClampInt(int64_t(rect->x1) - m_X, 0, m_Width - 1);
    int32_t x2 = ClampInt(int64_t(rect->x2) - m_X, 0, m_Width - 1);
    int32_t y1 = ClampInt(int64_t(rect->y1) - m_Y, 0, m_Height - 1);
    int32_t y2 = ClampInt(int64_t(rect->y2) - m_Y, 0, m_Height - 1);
    for (int32_t y = y1; y < y2; ++y) {
        uint8_t* p = Row(y) + size_t(x1) * n;
        for (int32_t x = x1; x < x2; ++x, p += n)
            for (int k = 0; k < n - 1; ++k)
                p[k] = static_cast<uint8_t>(255 - p[k]);
    }
}

void XPixelMap::Gamma(float gamma)
{
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        // Truncated toward zero; for example, gamma 2 maps 128 to 0.50196 squared x 255, which is
        // 64.25, giving 64. A non-finite result gives 0. The table is built even when there is
        // nothing to apply.
        float v = powf(float(i) / 255.0f, gamma) * 255.0f;
        table[i] = std::isfinite(v)
            ? static_cast<uint8_t>(std::clamp(static_cast<int>(std::clamp(v, 0.0f, 255.0f)), 0, 255))
            : 0;
    }
    const int n = m_Channels;
    // Alpha is not changed.
    if (n < 2 || !samples)
        return;
    size_t count = SampleCount();
    for (size_t i = 0; i < count; i += n)
        for (int k = 0; k < n - 1; ++k)
            samples[i + k] = table[samples[i + k]];
}

void XPixelMap::ApplyDecode(const double* ranges, int32_t maxValue)
{
    const int n = m_Channels;
    // `ranges` holds one (low, high) pair per colour channel in units of maxValue. Ranges that are
    // all (0, maxValue) leave the samples as they are.
    if (n < 2 || !samples || !ranges)
        return;
    const int colours = n - 1;
    bool identity = true;
    for (int k = 0; k < colours; ++k)
        identity = identity && ranges[2 * k] == 0 && ranges[2 * k + 1] == maxValue;
    if (identity)
        return;
    // A maxValue of 0 or less divides by 1, so there is no division by zero.
    const double top = maxValue > 0 ? double(maxValue) : 1.0;
    uint8_t table[16][256];
    for (int k = 0; k < colours; ++k) {
        // Non-finite ends become 0. The clamp to plus or minus 256 keeps the products below within
        // int32.
        double lo = std::isfinite(ranges[2 * k]) ? std::clamp(ranges[2 * k] / top, -256.0, 256.0) : 0.0;
        double hi = std::isfinite(ranges[2 * k + 1]) ? std::clamp(ranges[2 * k + 1] / top, -256.0, 256.0) : 0.0;
        for (int c = 0; c < 256; ++c) {
            int32_t v;
            if (maxValue <= 1) {
                // 8.8 fixed point: the range start and span in 1/256 of full scale.
                int32_t lo88 = static_cast<int32_t>(lo * 256);
                int32_t span88 = static_cast<int32_t>((hi - lo) * 256);
                // Example of an inverted range (1, 0) with maxValue 1: lo88 = 256 and span88 =
                // -256, so v = (65280 - 256c) >> 8 = 255 - c.
                v = (lo88 * 255 + span88 * c) >> 8;
            } else {
                int32_t lo255 = static_cast<int32_t>(lo * 255);
                int32_t hi255 = static_cast<int32_t>(hi * 255);
                // With maxValue 255 and range (255, 0), lo255 = 255 and hi255 = 0, so v = 255 -
                // 255c / 255 = 255 - c.
                v = lo255 + (hi255 - lo255) * c / 255;
            }
            table[k][c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
    size_t count = SampleCount();
    for (size_t i = 0; i < count; i += n)
        for (int k = 0; k < colours; ++k)
            samples[i + k] = table[k][samples[i + k]];
}

void XPixelMap::Subsample(int32_t factor)
{
    if (factor <= 0 || !samples || m_Width <= 0 || m_Height <= 0)
        return;
    // Capped at 30 so the shift stays well inside int64.
    factor = std::min(factor, 30);
    const int64_t block = int64_t(1) << factor;
    // Rounded up so that partial edge blocks become pixels. For example, 5 x 3 with factor 1 gives
    // 3 x 2, and the right-hand blocks are only 1 column wide.
    const int32_t w = int32_t((m_Width + block - 1) / block);
    const int32_t h = int32_t((m_Height + block - 1) / block);
    const int n = m_Channels;
    // Allocated before any field changes, so a bad_alloc leaves the map as it was. The origin is
    // not changed.
    uint8_t* out = AllocateSamples(size_t(w) * size_t(h) * size_t(n));
    std::vector<uint64_t> sums(static_cast<size_t>(n));
    for (int32_t by = 0; by < h; ++by) {
        int32_t y0 = int32_t(by * block), y1 = int32_t(std::min<int64_t>(m_Height, y0 + block));
        for (int32_t bx = 0; bx < w; ++bx) {
            int32_t x0 = int32_t(bx * block), x1 = int32_t(std::min<int64_t>(m_Width, x0 + block));
            std::fill(sums.begin(), sums.end(), 0);
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* p = Row(y) + size_t(x0) * n;
                for (int32_t x = x0; x < x1; ++x, p += n)
                    for (int k = 0; k < n; ++k)
                        sums[k] += p[k];
            }
            uint64_t count = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            uint8_t* d = out + (size_t(by) * w + bx) * n;
            for (int k = 0; k < n; ++k)
                d[k] = static_cast<uint8_t>(sums[k] / count);
        }
    }
    FreeSamples();
    samples = out;
    ownsSamples = 1;
    m_Width = w;
    m_Height = h;
}

void XPixelMap::SetColorSpace(XColorSpace* space)
{
    // Keep before Release, so passing the current space is allowed. m_Channels is not changed, so
    // the new space must have the same number of components.
    if (space)
        space->Keep();
    if (colorSpace)
        colorSpace->Release();
    colorSpace = space;
}

void XPixelMap::SetSamples(uint8_t* newSamples)
{
    // Any buffer the map owned is freed first. The new buffer stays the caller's and must hold
    // SampleCount() bytes.
    FreeSamples();
    samples = newSamples;
    ownsSamples = 0;
}

size_t XPixelMap::GetMemorySize() const
{
    // Only the sample bytes and the map object itself are counted; the mask and colour space are
    // not.
    return SampleCount() + sizeof(XPixelMap);
}

void XPixelMap::ConvertPixelsBySpace(const XPixelMap* source, XPixelMap* destination)
{
    // Unlike ConvertPixelMap, any pair of spaces is accepted. The mask, interpolation and
    // premultiplied flag are left as they were.
    if (!source || !destination || !ChannelsMatchSpace(source) || !ChannelsMatchSpace(destination) ||
        source->m_Width != destination->m_Width || source->m_Height != destination->m_Height)
        throw XError(XErrorCodes::kBadArgument);
    if (!source->samples || !destination->samples)
        return;
    source->colorSpace->ConvertPixels(source->samples, destination->colorSpace, destination->samples,
        size_t(source->m_Width) * size_t(source->m_Height));
}

void XPixelMap::CopySamples4(const XPixelMap* source, XPixelMap* destination)
{
    if (!source || !destination || source->m_Channels != 4 || destination->m_Channels != 4 ||
        source->m_Width != destination->m_Width || source->m_Height != destination->m_Height)
        throw XError(XErrorCodes::kBadArgument);
    // A plain byte copy with no colour change. The premultiplied flags of both maps are left as
    // they were.
    if (source->samples && destination->samples)
        std::memcpy(destination->samples, source->samples, source->SampleCount());
}
