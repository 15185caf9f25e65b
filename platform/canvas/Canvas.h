#pragma once

// A small drawing surface over cairo image surfaces: the stand-in for CoreGraphics bitmap contexts in the
// engine's rendering step (the engine reaches cairo only through here). User space is y-up with its origin at
// the bottom left, so that matrices and places written for a bitmap context apply as they stand. Non-finite
// or absurd numbers never reach cairo: such a call draws nothing and answers false.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The largest side, in pixels, of any cairo image surface (cairo's own limit for image surfaces).
inline constexpr int32_t kCairoMaxSide = 32767;

enum class CanvasPixelFormat {
    BGRA8Premultiplied, // cairo's ARGB32 on little-endian: B, G, R, A in memory, colour premultiplied
    A8, // coverage or alpha only; rows a multiple of 4 bytes
};

// Caller memory, not owned. The stride is what cairo wants for the width (4 x width for BGRA, the width
// rounded up to 4 for A8) or larger by whole multiples of 4.
struct CanvasImage {
    const uint8_t* pixels = nullptr;
    CanvasPixelFormat format = CanvasPixelFormat::BGRA8Premultiplied;
    int width = 0;
    int height = 0;
    int stride = 0;
};

struct CanvasColor {
    double r = 0, g = 0, b = 0, a = 1; // 0..1
};

struct CanvasMatrix {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0; // x' = a x + c y + tx, y' = b x + d y + ty
};

// A run of text drawn with a FreeType face. The canvas maps UTF-16 units to glyphs (a surrogate pair is one
// character), advances the pen by each glyph's advance plus the character spacing, and draws from the pen
// position, turned about it by `rotationDegrees` (counter-clockwise in y-up space).
struct CanvasText {
    void* face = nullptr; // FT_Face, kept alive by the caller until `release` is called
    void* owner = nullptr; // handed to `release` once cairo no longer needs the face (also on failure)
    void (*release)(void* owner) = nullptr;
    const char16_t* units = nullptr;
    size_t count = 0;
    double size = 0; // user-space units per em; not above 0: nothing drawn
    double x = 0, y = 0; // pen start (baseline)
    double rotationDegrees = 0;
    int mode = 0; // 0 fill, any other value stroke the outlines
    double strokeWidth = 1;
    CanvasColor color;
    double alpha = 1;
    double characterSpacing = 0;
    bool shadow = false;
    CanvasColor shadowColor{0, 0, 0, 1.0 / 3};
    double shadowBlur = 0;
    double shadowOffsetX = 0, shadowOffsetY = 0; // y up
};

class Canvas {
public:
    // Wraps `pixels` (not owned) of width x height, 1..kCairoMaxSide each. nullptr when cairo refuses.
    static std::unique_ptr<Canvas> Wrap(uint8_t* pixels, CanvasPixelFormat format, int width, int height, int stride);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    // False once cairo has failed (its error state is sticky).
    bool Ok() const;

    void Save();
    void Restore();
    // Concatenates `m` to the current matrix (applied to what is drawn first). False (nothing changed) for
    // a non-finite or singular matrix.
    bool Concat(const CanvasMatrix& m);
    // The opacity of the images drawn next, clamped to 0..1 (NaN counts as 1). Saved and restored.
    void SetAlpha(double alpha);

    // Draws `image` upright into the rectangle (x, y) to (x + w, y + h) of user space, its first row at the
    // top, clipped to the rectangle, edges padded, with good filtering. False for a bad image or rectangle.
    bool DrawImage(const CanvasImage& image, double x, double y, double width, double height);

    // Draws the text, its shadow first when asked (the glyphs' coverage blurred by three box passes, a
    // Gaussian of the blur radius at constant cost per pixel, over at most the canvas). False when nothing
    // could be drawn; `release` is called in every case.
    bool DrawText(const CanvasText& text);

    // Makes every drawing visible in the pixels.
    void Flush();

private:
    Canvas() = default;
    void* m_Surface = nullptr; // cairo_surface_t*
    void* m_Context = nullptr; // cairo_t*
    int m_Width = 0;
    int m_Height = 0;
    double m_Alpha = 1;
    std::vector<double> m_SavedAlpha;
};

// Blurs an A8 plane in place by three box passes along rows and along columns that approximate a Gaussian
// of standard deviation `sigma` pixels (constant cost per pixel whatever sigma). False for bad arguments.
bool BlurAlphaPlane(uint8_t* pixels, int width, int height, int stride, double sigma);
