#include "text/XTextExtractionContext.h"

#include "TestFonts.h"
#include "TextPageTestSupport.h"
#include "XFont.h"
#include "XText.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr XMatrix kIdentity{1, 0, 0, 1, 0, 0};

struct Glyph {
    int32_t glyph;
    int32_t unicode;
    double x, y;
};

std::unique_ptr<XText> MakeRun(XFont* font, std::vector<Glyph> glyphs, double size = 10, int32_t sideways = 0)
{
    auto text = std::make_unique<XText>(font, XMatrix{size, 0, 0, size, 0, 0}, kIdentity, size, sideways);
    for (const Glyph& g : glyphs)
        text->AddGlyph(g.glyph, g.unicode, g.x, g.y);
    return text;
}

std::string Utf8(const XTextPage& page)
{
    XBuffer* buffer = page.CopyText(false);
    return buffer == nullptr ? "" : BufferBytes(buffer);
}

// A face-less font: zero advances, so every glyph is judged by its own position.
XFont* FacelessFont() { return XFont::Create("Plain", 0, 0, nullptr); }

TEST(XTextExtractionContext, SpacingAndLineTable)
{
    struct Case {
        const char* name;
        double x2, y2;
        const char* expected;
        int blocks;
    };
    const Case cases[] = {
        {"half an em after the pen", 5, 100, "a b\r\n", 1},
        {"at the pen", 0, 100, "ab\r\n", 1},
        {"20 em to the right", 200, 100, "a\r\nb\r\n", 2},
        {"one line lower", 0, 112, "a\r\nb\r\n", 2},
    };
    XFont* font = FacelessFont();
    for (const Case& c : cases) {
        XTextStyleList styles;
        XTextPage page(XRect{0, 0, 100, 100});
        {
            XTextExtractionContext context(&styles, &page, nullptr);
            auto first = MakeRun(font, {{1, 'a', 0, 100}});
            auto second = MakeRun(font, {{2, 'b', c.x2, c.y2}});
            context.FillText(first.get(), &kIdentity, nullptr, nullptr, 1);
            context.IgnoreText(second.get(), &kIdentity);
        }
        EXPECT_EQ(Utf8(page), c.expected) << c.name;
        EXPECT_EQ(page.blockCount, c.blocks) << c.name;
        for (int32_t b = 0; b < page.blockCount; ++b) {
            EXPECT_EQ(page.blocks[b].count, 1);
            EXPECT_EQ(page.blocks[b].lines[0].box, XRect::Empty());
        }
    }
    font->Release();
}

TEST(XTextExtractionContext, ClustersLigaturesAndDejaVuBoxes)
{
    TestFonts::LoadedFonts fonts;
    XFont* font = fonts.Load(TestFonts::ReadFile(TestFonts::DejaVuSans()));
    const FT_UInt gid = FT_Get_Char_Index(font->face, 'f');
    XTextStyleList styles;
    XTextPage page(XRect{0, 0, 100, 100});
    {
        XTextExtractionContext context(&styles, &page, nullptr);
        auto cluster = MakeRun(font, {{static_cast<int32_t>(gid), 'x', 0, 100}, {-1, 'f', 0, 100}, {-1, 'i', 0, 100}});
        context.ClipText(cluster.get(), &kIdentity, 0);
        auto ligature = MakeRun(font, {{static_cast<int32_t>(gid), 0xFB01, 0, 200}});
        context.FillText(ligature.get(), &kIdentity, nullptr, nullptr, 1);
        EXPECT_EQ(context.lastChar, 0xFB01);
    }
    ASSERT_EQ(page.blockCount, 2);
    const XTextSpan& three = page.blocks[0].lines[0].spans[0];
    ASSERT_EQ(three.count, 3);
    const double width = three.chars[2].box.x2 - three.chars[0].box.x1;
    EXPECT_GT(width, 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(three.chars[k].box.x2 - three.chars[k].box.x1, width / 3, 1e-9);
        // Ascender and descender of DejaVu Sans (1901 and -483 of 2048) at size 10, y flipped.
        EXPECT_NEAR(three.chars[k].box.y1, 100 - 10 * 1901.0 / 2048, 1e-9);
        EXPECT_NEAR(three.chars[k].box.y2, 100 + 10 * 483.0 / 2048, 1e-9);
    }
    const XTextSpan& two = page.blocks[1].lines[0].spans[0];
    ASSERT_EQ(two.count, 2);
    EXPECT_EQ(two.chars[0].value, 'f');
    EXPECT_EQ(two.chars[1].value, 'i');
    EXPECT_NEAR(two.chars[0].box.x2 - two.chars[0].box.x1, two.chars[1].box.x2 - two.chars[1].box.x1, 1e-9);
    EXPECT_EQ(two.chars[0].box.x2, two.chars[1].box.x1);
    EXPECT_EQ(Utf8(page), "xfi\r\nfi\r\n");
}

TEST(XTextExtractionContext, FontsWithoutEmSquareGiveFiniteBoxes)
{
    TestFonts::LoadedFonts fonts;
    const std::string bdf = TestFonts::kBitmapFont;
    XFont* bitmap = fonts.Load(std::vector<uint8_t>(bdf.begin(), bdf.end()));
    ASSERT_NE(bitmap->face, nullptr);
    ASSERT_EQ(bitmap->face->units_per_EM, 0);
    XFont* faceless = FacelessFont();
    for (XFont* font : {bitmap, faceless}) {
        XTextStyleList styles;
        XTextPage page(XRect{0, 0, 100, 100});
        {
            XTextExtractionContext context(&styles, &page, nullptr);
            auto text = MakeRun(font, {{0, 'a', 20, 50}});
            context.FillText(text.get(), &kIdentity, nullptr, nullptr, 1);
            EXPECT_EQ(context.pen.x, 20);
            EXPECT_EQ(context.pen.y, 50);
        }
        ASSERT_EQ(page.blockCount, 1);
        EXPECT_EQ(page.blocks[0].lines[0].spans[0].chars[0].box, (XRect{20, 40, 20, 50}));
    }
    faceless->Release();
}

TEST(XTextExtractionContext, SidewaysRunAdvancesDownTheTransformedAxis)
{
    TestFonts::LoadedFonts fonts;
    XFont* font = fonts.Load(TestFonts::ReadFile(TestFonts::DejaVuSans()));
    const FT_UInt gid = FT_Get_Char_Index(font->face, 'A');
    XTextStyleList styles;
    XTextPage page(XRect{0, 0, 100, 100});
    XTextExtractionContext context(&styles, &page, nullptr);
    auto text = MakeRun(font, {{static_cast<int32_t>(gid), 'A', 10, 50}}, 10, 1);
    context.FillText(text.get(), &kIdentity, nullptr, nullptr, 1);
    EXPECT_EQ(context.pen.x, 10);
    EXPECT_LT(context.pen.y, 50 - 5); // (0, 1) under [10 0 0 -10] points up the page
    EXPECT_EQ(styles.head->wmode, 1);
}

TEST(XTextExtractionContext, NoCharacterAndUnusedConstructor)
{
    XTextExtractionContext empty;
    EXPECT_EQ(empty.page, nullptr);
    EXPECT_EQ(empty.AddNamedDestination("a", 1, 1, nullptr), 0);
    XFont* font = FacelessFont();
    XTextStyleList styles;
    XTextPage page(XRect{0, 0, 100, 100});
    {
        XTextExtractionContext context(&styles, &page, nullptr);
        auto text = MakeRun(font, {{1, 'a', 0, 10}, {2, -1, 0, 10}});
        context.StrokeText(text.get(), nullptr, &kIdentity, nullptr, nullptr, 1);
        XTextStyle* other = styles.Find(font, 99, 0, 0);
        context.BeginStyle(other);
        EXPECT_EQ(page.blockCount, 1);
    }
    EXPECT_EQ(Utf8(page), "a\r\n");
    font->Release();
}

} // namespace
