// Glyph advances measured once per font are FreeType's to the bit.
#include "LoadedFonts.h"
#include "XFont.h"
#include "XPSGlyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr FT_Int32 kHorizontal = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;

// The metrics straight from FreeType on a face of its own: advances at one unit per em in 16.16, rounded to
// single precision; 0 for a glyph FreeType refuses.
XPSGlyphMetrics ReferenceMetrics(FT_Face face, int32_t glyph)
{
    FT_Set_Char_Size(face, 64, 64, 72, 72);
    FT_Fixed horizontal = 0, vertical = 0;
    if (glyph < 0 || FT_Get_Advance(face, FT_UInt(glyph), kHorizontal, &horizontal) != 0)
        horizontal = 0;
    if (glyph < 0 || FT_Get_Advance(face, FT_UInt(glyph), kHorizontal | FT_LOAD_VERTICAL_LAYOUT, &vertical) != 0)
        vertical = 0;
    XPSGlyphMetrics m;
    m.horizontalAdvance = double(float(horizontal)) / 65536.0;
    m.verticalAdvance = double(float(vertical)) / 65536.0;
    m.ascent = double(face->ascender) / double(face->units_per_EM);
    return m;
}

// Measured (a miss) and again (from the cache), from one thread and from several at once: the same values as
// FreeType's to the bit; glyphs outside the face give zero advances and are never stored.
TEST(XpsFontLoading, CachedAdvancesEqualFreeType)
{
    const std::vector<uint8_t> bytes = TestFonts::ReadFile(TestFonts::DejaVuSans());
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
    const int32_t count = int32_t(face->num_glyphs);

    TestFonts::LoadedFonts fonts;
    XFont* font = fonts.Load(bytes);
    const std::vector<int32_t> glyphs = {0, 1, 36, 68, 3000, count - 1, count, count + 7, 65535, 65536, 1 << 30, -1};
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t glyph : glyphs) {
            const XPSGlyphMetrics expected = ReferenceMetrics(face, glyph);
            XPSGlyphMetrics m;
            GetGlyphMetrics(nullptr, font, glyph, &m);
            EXPECT_EQ(m.horizontalAdvance, expected.horizontalAdvance) << "glyph " << glyph << " pass " << pass;
            EXPECT_EQ(m.verticalAdvance, expected.verticalAdvance) << "glyph " << glyph << " pass " << pass;
            EXPECT_EQ(m.ascent, expected.ascent) << "glyph " << glyph;
            float h = 0, v = 0;
            EXPECT_EQ(font->CachedAdvances(glyph, &h, &v), glyph >= 0 && glyph < count) << "glyph " << glyph;
        }
    }
    EXPECT_GT(ReferenceMetrics(face, 36).horizontalAdvance, 0.0);
    EXPECT_GT(ReferenceMetrics(face, 36).verticalAdvance, 0.0);

    // Every glyph of a fresh font from four threads at once: each first store races the others.
    std::vector<XPSGlyphMetrics> expected(size_t(count) + 1);
    for (int32_t glyph = 0; glyph <= count; ++glyph)
        expected[size_t(glyph)] = ReferenceMetrics(face, glyph);
    XFont* fresh = fonts.Load(bytes);
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int32_t glyph = 0; glyph <= count; ++glyph) {
                XPSGlyphMetrics m;
                GetGlyphMetrics(nullptr, fresh, glyph, &m);
                const XPSGlyphMetrics& e = expected[size_t(glyph)];
                if (m.horizontalAdvance != e.horizontalAdvance || m.verticalAdvance != e.verticalAdvance)
                    ++mismatches[size_t(t)];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));

    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

} // namespace
