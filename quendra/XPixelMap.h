#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "XRef.h"

class XColorSpace;
struct XIRect;
struct XRect;
struct XMatrix;
struct XScaleCache;

// A plain view of a rendered glyph bitmap, filled by the font unit from FreeType's bitmap so that FreeType stays
// there. `bytes` and `pitch` follow FT_Bitmap: `bytes` is the start of the block and the pitch is added to go down
// one row; a negative pitch (up-flow) stores the bottom row first, so the top row starts at
// bytes + (rows - 1) x |pitch|. Mono bitmaps hold 1 bit per pixel, most significant bit first.
struct XGlyphBitmapView {
    int32_t width = 0;
    int32_t rows = 0;
    int32_t pitch = 0;
    bool mono = false;
    const uint8_t* bytes = nullptr;
};

// The library's raster: a reference-counted rectangle of 8-bit samples at an integer position. Rows follow each
// other directly (stride m_Width x m_Channels); within a pixel the colour components come first in the colour
// space's order, then one alpha byte; a one-channel map holds alpha or coverage only. `premultiplied` says
// whether the colour samples are premultiplied by alpha (painting expects them so); one-channel maps ignore it.
// Every size is checked: a map never holds more than XLimits::kMaxImagePixels pixels.
class XPixelMap {
public:
    XPixelMap() = default;
    // Deep copy: a new reference on the colour space, the mask chain copied, the samples copied (always owned).
    XPixelMap(const XPixelMap& other);
    XPixelMap& operator=(const XPixelMap&) = delete;
    ~XPixelMap();

    // Creation. `Create` returns null (after printing "Error Code : %d") when `Setup` refuses the size.
    static XPixelMap* Create(XColorSpace* colorSpace, const XIRect* bounds, uint8_t* samples);
    // Throws XError -121 for a negative size, -114 (after "\noverly wide image") for a row or a whole map too
    // large; given samples are used as they are and not owned, else zeroed samples are allocated and owned.
    void Setup(XColorSpace* colorSpace, int32_t width, int32_t height, uint8_t* samples);
    void Init(XColorSpace* colorSpace, int32_t width, int32_t height, uint8_t* samples);
    void InitAtRect(XColorSpace* colorSpace, const XIRect* rect, uint8_t* samples);
    // One-channel coverage map of a glyph at (left, top - rows), bitmap rows stored bottom row first (y up).
    static XPixelMap* FromGlyphBitmap(int32_t left, int32_t top, const XGlyphBitmapView& bitmap);

    void Keep() { refs.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    // Whole-map operations.
    void GetBounds(XIRect* result) const;
    void Clear();
    void ClearWithValue(int32_t value);
    void ClearRectWithValue(int32_t value, XIRect* rect);
    static void CopyRect(const XPixelMap* source, XPixelMap* destination, XIRect* rect);
    void Premultiply();
    // Premultiplies those rows only (nothing when the map already is): for a decoder that fills the map row
    // by row and sets `premultiplied` once every row is done.
    void PremultiplyRows(int32_t firstRow, int32_t rowCount);
    void PremultiplyWithAlpha(int32_t alpha);
    void Unpremultiply();
    XPixelMap* AlphaFromGray(int32_t luminosity) const;
    static void ConvertPixelMap(const XPixelMap* source, XPixelMap* destination);
    // Fills `map` from packed rows of `n` components of `depth` bits (1, 2, 4, 8, 16); `packedLength` bytes are
    // available at `packed`. Throws -121 when the rows reach past them or the arguments do not fit the map.
    static void UnpackSamples(XPixelMap* map, const uint8_t* packed, size_t packedLength, int32_t n, int32_t depth,
        size_t stride, int32_t scale);
    // The same for `rowCount` packed rows stored into map rows `firstRow` onwards (decoders that stream rows).
    static void UnpackSampleRows(XPixelMap* map, int32_t firstRow, int32_t rowCount, const uint8_t* packed,
        size_t packedLength, int32_t n, int32_t depth, size_t stride, int32_t scale);
    // The same result by the plain per-sample loop, without the whole-byte fast paths (kept to test them).
    static void UnpackSamplesReference(XPixelMap* map, const uint8_t* packed, size_t packedLength, int32_t n,
        int32_t depth, size_t stride, int32_t scale);
    void InvertColour();
    void InvertAlpha();
    void InvertColourRect(const XIRect* rect);
    void Gamma(float gamma);
    // `ranges` holds two values per colour channel (the decode pair, 0..maxValue); `maxValue` 1 takes the 8.8
    // fixed-point form, any other the 0..255 form.
    void ApplyDecode(const double* ranges, int32_t maxValue);
    void Subsample(int32_t factor);
    void SetColorSpace(XColorSpace* colorSpace);
    void SetSamples(uint8_t* newSamples);
    size_t GetMemorySize() const;
    static void ConvertPixelsBySpace(const XPixelMap* source, XPixelMap* destination);
    static void CopySamples4(const XPixelMap* source, XPixelMap* destination);

    // Painting (XPaint.cpp).
    void PaintCoverageSpan(int32_t x, int32_t y, const uint8_t* coverage, int32_t w, const uint8_t* color);
    void PaintSolidSpan(int32_t x1, int32_t x2, int32_t y, const uint8_t* color);
    static void Paint(const XPixelMap* source, XPixelMap* destination, int32_t alpha);
    static void PaintWithRect(const XPixelMap* source, XPixelMap* destination, int32_t alpha, XIRect* rect);
    static void PaintWithMask(const XPixelMap* source, XPixelMap* destination, const XPixelMap* mask);
    static void Blend(XPixelMap* source, XPixelMap* destination, int32_t alpha, int32_t mode, int32_t isolated,
        const XPixelMap* shape);

    // Scaling (XScale.cpp): `source` resampled onto the device rectangle at (x, y) of size width x height (a
    // negative size mirrors that direction), limited to `clip` when given; caches (one per direction, may be
    // null) keep the weight tables for the next call with equal parameters. A new map (refs 1, the source's
    // colour space and premultiplied flag) at the clipped integer rectangle, or null when nothing is visible or
    // a size is beyond +-2^24. Throws XError -133 when a weight table or the row buffer cannot be allocated.
    static XPixelMap* ScalePixmapCached(const XPixelMap* source, const XIRect* clip, XScaleCache* horizontal,
        XScaleCache* vertical, double x, double y, double width, double height);
    // Image transform (XPaintImage.cpp).
    static XPixelMap* ScalePixmap(
        const XPixelMap* source, const XIRect* clip, double x, double y, double width, double height);
    static XPixelMap* TransformPixelMap(const XPixelMap* source, XMatrix* m, int32_t targetWidth, int32_t targetHeight,
        int gridFit, const XIRect* clip);
    static bool TransformPixelMapBounds(
        XMatrix* m, int32_t targetWidth, int32_t targetHeight, int gridFit, const XIRect* clip, XRect* result);

    // Writers (XPixelMapWriters.cpp). Failures print a message and throw XError -115 or -117.
    void WritePNM(const char* path) const;
    void WritePAM(const char* path, int32_t saveAlpha) const;
    void WritePNG(const char* path, int32_t saveAlpha) const;
    // The same into a file the caller opened (and closes): true when every write and the flush succeeded.
    // Throws -115 and -117 (compression) as the other form does.
    bool WritePNG(FILE* file, int32_t saveAlpha) const;

    // Number of sample bytes (m_Width x m_Height x m_Channels), checked at creation.
    size_t SampleCount() const;
    uint8_t* Row(int32_t y) { return samples + RowOffset(y); }
    const uint8_t* Row(int32_t y) const { return samples + RowOffset(y); }

    XPixelMap* mask = nullptr;
    XColorSpace* colorSpace = nullptr;
    uint8_t* samples = nullptr;
    int32_t m_X = 0;
    int32_t m_Y = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Channels = 0;
    int32_t interpolate = 0;
    double xResolution = 0;
    double yResolution = 0;
    int32_t ownsSamples = 0;
    std::atomic<int32_t> refs{1};
    // 1 when the colour samples are premultiplied by alpha, 0 when straight.
    int32_t premultiplied = 0;

private:
    size_t RowOffset(int32_t y) const { return size_t(y) * size_t(m_Width) * size_t(m_Channels); }
    void FreeSamples();
    static void UnpackSamplesChecked(XPixelMap* map, int32_t firstRow, int32_t rowCount, const uint8_t* packed,
        size_t packedLength, int32_t n, int32_t depth, size_t stride, int32_t scale, bool fast);
};

// Owns one reference on a pixel map.
using XPixelMapRef = XRef<XPixelMap>;

// Writes one PNG chunk (4-byte type, data, length) to `file`; throws XError -117 when a write fails.
void WritePNGChunk(const char* type, const uint8_t* data, uint32_t length, FILE* file);

// div255(x) = the integer nearest to x / 255 for 0 <= x <= 255 x 255.
inline int32_t Div255(int32_t x)
{
    return (x + 128 + ((x + 128) >> 8)) >> 8;
}

// expand(a) = a + (a >> 7) maps 0..255 onto 0..256.
inline int32_t Expand(int32_t a)
{
    return a + (a >> 7);
}

// Div255(v x a) in the two 16-bit lanes of `pair` (bytes 0 and 2 of a word, others zero) at once: no lane
// carries into the next, as v x a + 128 + 255 < 65536. Branch-free, so that pixel loops vectorise.
inline uint32_t Div255Pair(uint32_t pair, uint32_t a)
{
    uint32_t t = pair * a + 0x00800080u;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Four 8-bit samples as a word, the first in the low byte, whatever the machine's byte order.
inline uint32_t LoadSamples4(const uint8_t* s)
{
    return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
}

inline void StoreSamples4(uint8_t* d, uint32_t v)
{
    d[0] = uint8_t(v);
    d[1] = uint8_t(v >> 8);
    d[2] = uint8_t(v >> 16);
    d[3] = uint8_t(v >> 24);
}

// Samples c0, c1, c2, a (as LoadSamples4 gives them) with each colour made Div255(c x a); a stays.
inline uint32_t PremultiplySamples4(uint32_t p)
{
    const uint32_t a = p >> 24;
    return Div255Pair(p & 0x00FF00FFu, a) | Div255Pair((p >> 8) & 0xFFu, a) << 8 | (p & 0xFF000000u);
}

// As XPixelMap::PremultiplyWithAlpha does a pixel by the factor k (0..255). Straight samples: the alpha
// becomes Div255(a x k), then each colour Div255(c x that alpha).
inline uint32_t PremultiplySamples4WithAlpha(uint32_t p, uint32_t k)
{
    return PremultiplySamples4((p & 0x00FFFFFFu) | Div255Pair(p >> 24, k) << 24);
}

// Premultiplied samples: every sample, alpha included, becomes Div255(s x k).
inline uint32_t ScaleSamples4(uint32_t p, uint32_t k)
{
    return Div255Pair(p & 0x00FF00FFu, k) | Div255Pair((p >> 8) & 0x00FF00FFu, k) << 8;
}

// Samples c0, c1, c2, a as c2, c1, c0, a (RGBA to BGRA and back).
inline uint32_t SwapSamples02(uint32_t p)
{
    return (p & 0xFF00FF00u) | (p & 0xFFu) << 16 | ((p >> 16) & 0xFFu);
}
