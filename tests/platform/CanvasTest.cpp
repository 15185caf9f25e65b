// The canvas over cairo image surfaces: y-up drawing of images and text, the shadow blur, font matching.
#include "canvas/Canvas.h"
#include "TestFonts.h"
#include "fonts/FontMatch.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Bitmap {
    int width, height;
    std::vector<uint8_t> pixels; // BGRA premultiplied, white
    Bitmap(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 255) {}
    const uint8_t* At(int x, int yFromTop) const { return &pixels[(static_cast<size_t>(yFromTop) * width + x) * 4]; }
    std::unique_ptr<Canvas> Wrap()
    {
        return Canvas::Wrap(pixels.data(), CanvasPixelFormat::BGRA8Premultiplied, width, height, width * 4);
    }
};

// Ink bounds (pixels not white) and count.
struct Ink {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    long count = 0;
    int Width() const { return right - left + 1; }
    int Height() const { return bottom - top + 1; }
};
Ink InkOf(const Bitmap& b)
{
    Ink ink;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const uint8_t* p = b.At(x, y);
            if (p[0] != 255 || p[1] != 255 || p[2] != 255) {
                ++ink.count;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
        }
    return ink;
}

std::atomic<int> g_Released{0};

// A DejaVu Sans face that lives as long as the process: cairo may hold on to a face past the draw (its font
// caches), which is why the canvas hands the face back through `release` only when cairo lets go.
struct TestFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    TestFace()
    {
        FT_Init_FreeType(&library);
        FT_New_Face(library, TestFonts::DejaVuSans().c_str(), 0, &face);
    }
};

TestFace& Face()
{
    static TestFace* face = new TestFace;
    return *face;
}

CanvasText Text(TestFace& f, const std::u16string& units)
{
    CanvasText t;
    t.face = f.face;
    t.owner = nullptr;
    t.release = [](void*) { g_Released.fetch_add(1); };
    t.units = units.data();
    t.count = units.size();
    t.size = 40;
    t.x = 20;
    t.y = 60;
    t.color = {0, 0, 0, 1};
    return t;
}

} // namespace

TEST(Canvas, ImageLandsUprightInItsRectangle)
{
    // A red 2000 x 1000 image drawn 1100 x 550 at the bottom of a 1100 x 800 canvas: red exactly over
    // columns 0..1099 and rows 250..799 (from the top).
    std::vector<uint8_t> red(2000 * 1000 * 4);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = 0;
        red[i + 1] = 0;
        red[i + 2] = 255;
        red[i + 3] = 255;
    }
    Bitmap b(1100, 800);
    {
        auto canvas = b.Wrap();
        ASSERT_TRUE(canvas);
        ASSERT_TRUE(
            canvas->DrawImage({red.data(), CanvasPixelFormat::BGRA8Premultiplied, 2000, 1000, 8000}, 0, 0, 1100, 550));
    }
    const Ink ink = InkOf(b);
    EXPECT_EQ(ink.left, 0);
    EXPECT_EQ(ink.right, 1099);
    EXPECT_EQ(ink.top, 250);
    EXPECT_EQ(ink.bottom, 799);
    EXPECT_EQ(ink.count, 1100L * 550);
    const uint8_t* p = b.At(500, 400);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[1], 0);

    // First row at the top: a 1 x 2 image, top black, bottom white, drawn over the whole 2 x 4 canvas.
    const uint8_t column[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    Bitmap small(2, 4);
    {
        auto canvas = small.Wrap();
        canvas->SetAlpha(0.5);
        ASSERT_TRUE(canvas->DrawImage({column, CanvasPixelFormat::BGRA8Premultiplied, 1, 2, 4}, 0, 0, 2, 4));
    }
    EXPECT_NEAR(small.At(0, 0)[0], 128, 1); // half black over white
    EXPECT_EQ(small.At(1, 3)[0], 255);

    // Bad rectangles and images draw nothing.
    auto canvas = small.Wrap();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(canvas->DrawImage({column, CanvasPixelFormat::BGRA8Premultiplied, 1, 2, 4}, nan, 0, 2, 4));
    EXPECT_FALSE(canvas->DrawImage({column, CanvasPixelFormat::BGRA8Premultiplied, 1, 2, 4}, 0, 0, 1e300, 4));
    EXPECT_FALSE(canvas->DrawImage({column, CanvasPixelFormat::BGRA8Premultiplied, 1, 2, 4}, 0, 0, 0, 4));
    EXPECT_FALSE(canvas->DrawImage({column, CanvasPixelFormat::BGRA8Premultiplied, 1, 2, 2}, 0, 0, 2, 4));
    EXPECT_FALSE(canvas->Concat({1, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(canvas->Concat({nan, 0, 0, 1, 0, 0}));
    EXPECT_TRUE(canvas->Ok());
    EXPECT_FALSE(Canvas::Wrap(b.pixels.data(), CanvasPixelFormat::BGRA8Premultiplied, 40000, 1, 160000));
}

TEST(Canvas, TextFillStrokeRotationShadowAndAlpha)
{
    TestFace& face = Face();
    ASSERT_TRUE(face.face);
    const std::u16string hello = u"Hello";
    const int releasedBefore = g_Released.load();

    Bitmap plain(400, 200);
    ASSERT_TRUE(plain.Wrap()->DrawText(Text(face, hello)));
    const Ink ink = InkOf(plain);
    ASSERT_GT(ink.count, 200);
    EXPECT_GT(ink.Width(), ink.Height()); // a line of text is wider than tall
    EXPECT_LT(ink.bottom, 200 - 60 + 2); // upright: the glyphs stand on the baseline 60 up from the bottom
    EXPECT_GT(ink.top, 200 - 60 - 40);

    // Turned by 90 degrees about the pen: taller than wide, going up from the pen.
    Bitmap turned(200, 400);
    CanvasText t = Text(face, hello);
    t.x = 100;
    t.y = 20;
    t.rotationDegrees = 90 + 720; // reduced modulo 360
    ASSERT_TRUE(turned.Wrap()->DrawText(t));
    const Ink turnedInk = InkOf(turned);
    EXPECT_GT(turnedInk.Height(), turnedInk.Width());
    EXPECT_GT(turnedInk.bottom, 400 - 40);

    // Stroked outlines leave the inside of a heavy glyph unpainted.
    const std::u16string block = u"\u25A0"; // a filled square
    Bitmap filled(200, 200), stroked(200, 200);
    CanvasText square = Text(face, block);
    square.size = 150;
    square.x = 20;
    square.y = 20;
    ASSERT_TRUE(filled.Wrap()->DrawText(square));
    square.mode = 2;
    square.strokeWidth = 2;
    ASSERT_TRUE(stroked.Wrap()->DrawText(square));
    const Ink filledInk = InkOf(filled);
    const int cx = (filledInk.left + filledInk.right) / 2, cy = (filledInk.top + filledInk.bottom) / 2;
    EXPECT_LT(filled.At(cx, cy)[0], 10);
    EXPECT_EQ(stroked.At(cx, cy)[0], 255);
    EXPECT_GT(InkOf(stroked).count, 100);

    // A shadow adds ink at the offset, y up; a non-finite blur draws no shadow.
    Bitmap shadowed(400, 200);
    t = Text(face, hello);
    t.shadow = true;
    t.shadowColor = {0, 0, 1, 1};
    t.shadowOffsetX = 0;
    t.shadowOffsetY = -50;
    t.shadowBlur = 4;
    ASSERT_TRUE(shadowed.Wrap()->DrawText(t));
    const Ink shadowInk = InkOf(shadowed);
    EXPECT_GT(shadowInk.bottom, ink.bottom + 40);
    Bitmap noShadow(400, 200);
    t.shadowBlur = std::numeric_limits<double>::infinity();
    ASSERT_TRUE(noShadow.Wrap()->DrawText(t));
    EXPECT_EQ(noShadow.pixels, plain.pixels);
    t.shadowBlur = 1e300; // any finite blur costs at most a canvas of work
    Bitmap wide(400, 200);
    ASSERT_TRUE(wide.Wrap()->DrawText(t));

    // Alpha 0.5: the heaviest ink is a half tone.
    Bitmap half(200, 200);
    square.mode = 0;
    square.alpha = 0.5;
    ASSERT_TRUE(half.Wrap()->DrawText(square));
    EXPECT_NEAR(half.At(cx, cy)[0], 128, 2);

    // A size of 0 or a missing face draws nothing, and hands the owner back at once; drawn faces go back
    // when cairo lets go of them, never more often than they were given.
    const int released = g_Released.load();
    t = Text(face, hello);
    t.size = 0;
    Bitmap none(50, 50);
    EXPECT_FALSE(none.Wrap()->DrawText(t));
    t.size = 10;
    t.face = nullptr;
    EXPECT_FALSE(none.Wrap()->DrawText(t));
    EXPECT_EQ(InkOf(none).count, 0);
    EXPECT_EQ(g_Released.load() - released, 2);
    EXPECT_LE(g_Released.load() - releasedBefore, 10);
}

TEST(Canvas, LongTextAndSurrogatePairs)
{
    TestFace& face = Face();
    std::u16string longText(100000, u'W');
    Bitmap b(300, 100);
    ASSERT_TRUE(b.Wrap()->DrawText(Text(face, longText)));
    EXPECT_GT(InkOf(b).count, 100);
    // A surrogate pair is one character: one glyph (U+10FFFD is in no font, so one .notdef box, as U+FFFF).
    Bitmap pair(200, 100), single(200, 100);
    ASSERT_TRUE(pair.Wrap()->DrawText(Text(face, u"\U0010FFFD")));
    ASSERT_TRUE(single.Wrap()->DrawText(Text(face, u"\uFFFF")));
    EXPECT_EQ(InkOf(pair).Width(), InkOf(single).Width());
}

TEST(Canvas, BlurSpreadsAndKeepsFlatAreas)
{
    std::vector<uint8_t> plane(64 * 16, 0);
    for (int y = 0; y < 16; ++y)
        plane[y * 64 + 32] = 255;
    ASSERT_TRUE(BlurAlphaPlane(plane.data(), 64, 16, 64, 3));
    EXPECT_LT(plane[8 * 64 + 32], 255);
    EXPECT_GT(plane[8 * 64 + 35], 0);
    EXPECT_EQ(plane[8 * 64 + 35], plane[8 * 64 + 29]); // symmetric
    EXPECT_EQ(plane[8 * 64 + 2], 0);
    std::vector<uint8_t> flat(10 * 10, 77);
    ASSERT_TRUE(BlurAlphaPlane(flat.data(), 10, 10, 10, 1e9));
    EXPECT_EQ(flat, std::vector<uint8_t>(100, 77));
    EXPECT_FALSE(BlurAlphaPlane(flat.data(), 10, 10, 10, std::numeric_limits<double>::quiet_NaN()));
}

TEST(FontMatch, FamiliesFoundIgnoringCaseAndDefault)
{
    const auto dejavu = FindFontByFamily("dejavu sans");
    ASSERT_TRUE(dejavu);
    EXPECT_EQ(dejavu->family, "DejaVu Sans");
    EXPECT_NE(dejavu->path.find(".ttf"), std::string::npos);
    EXPECT_FALSE(FindFontByFamily("No Such Family Anywhere"));
    EXPECT_FALSE(FindFontByFamily("DejaVu Sans-12:bold")); // the name is a family, not a pattern
    EXPECT_FALSE(FindFontByFamily(""));
    const auto fallback = DefaultFont();
    ASSERT_TRUE(fallback);
    EXPECT_FALSE(fallback->path.empty());
}
