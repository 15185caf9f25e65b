#include "text/XTextExtractionContext.h"

#include "XTextBuilder.h"

#include "XFont.h"
#include "XLockTable.h"
#include "XText.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using XTextBuilder::Glyph;

constexpr XMatrix kIdentity{1, 0, 0, 1, 0, 0};

std::string Utf8(const XTextPage& page)
{
    XBuffer* buffer = page.CopyText(false);
    return buffer == nullptr ? "" : XTextBuilder::BufferBytes(buffer);
}

// DejaVu Sans's advance of `glyph` in em as the context reads it: 16.16 at 1 pt, single precision.
double DejaVuAdvance(XFont* font, int32_t glyph)
{
    FT_Set_Char_Size(font->face, 64, 64, 72, 72);
    FT_Fixed advance = 0;
    EXPECT_EQ(FT_Get_Advance(font->face, static_cast<FT_UInt>(glyph),
                  FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM, &advance),
        0);
    return static_cast<double>(static_cast<float>(advance) * (1.0f / 65536.0f));
}

TEST(XTextExtractionContext, SpacingAndLineTable)
{
    // Runs of a face-less font at size 10 (1 em = 10 units): the pen stays at each glyph's origin, so the
    // second run is judged by its distance to the first glyph, 'a' at (0, 10) em.
    struct Case {
        const char* name;
        double x2, y2; // the second run's origin in em
        const char* expected;
        int blocks;
    };
    const Case cases[] = {
        {"half an em after the pen", 0.5, 10, "a b\r\n", 1},
        {"at the pen", 0, 10, "ab\r\n", 1},
        {"a tenth of an em: no space", 0.1, 10, "ab\r\n", 1},
        {"ten em back along the baseline", -10, 10, "a b\r\n", 1},
        {"20 em to the right", 20, 10, "a\r\nb\r\n", 2},
        {"one line lower", 0, 11.2, "a\r\nb\r\n", 2},
        {"slanted jump: 0.8 right, 0.5 down", 0.8, 10.5, "a\r\nb\r\n", 2},
        {"raised by 0.4 em", 0.1, 9.6, "ab\r\n", 1},
    };
    XTextBuilder::Fonts fonts;
    for (const Case& c : cases) {
        XTextStyleList styles;
        XTextPage page(XRect{0, 0, 100, 100});
        {
            XTextExtractionContext context(&styles, &page, nullptr);
            auto first = XTextBuilder::Run(fonts.Faceless(), {{1, 'a', 0, 10}});
            auto second = XTextBuilder::Run(fonts.Faceless(), {{2, 'b', c.x2, c.y2}});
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
}

TEST(XTextExtractionContext, InsertedSpaceSitsLeftOfTheNextGlyph)
{
    XTextBuilder::Fonts fonts;
    XFont* font = fonts.DejaVuSans();
    const int32_t h = XTextBuilder::Fonts::GlyphIndex(font, 'h');
    const double w = DejaVuAdvance(font, h);
    XTextStyleList styles;
    XTextPage page(XRect{0, 0, 100, 100});
    {
        XTextExtractionContext context(&styles, &page, nullptr);
        auto first = XTextBuilder::Run(font, {{h, 'h', 0, 10}});
        auto second = XTextBuilder::Run(font, {{h, 'h', w + 0.5, 10}}); // half an em after the pen
        context.FillText(first.get(), &kIdentity, nullptr, nullptr, 1);
        context.FillText(second.get(), &kIdentity, nullptr, nullptr, 1);
        EXPECT_EQ(context.lastChar, 'h');
    }
    ASSERT_EQ(page.blockCount, 1);
    const XTextSpan& span = page.blocks[0].lines[0].spans[0];
    ASSERT_EQ(span.count, 3);
    EXPECT_EQ(span.chars[1].value, 32);
    // (-0.2, d, 0, a) under [10 0 0 -10 x y]: 0.2 em wide, ending at the next glyph's origin.
    const double x = (w + 0.5) * 10;
    EXPECT_NEAR(span.chars[1].box.x1, x - 10 * static_cast<double>(0.2f), 1e-9);
    EXPECT_NEAR(span.chars[1].box.x2, x, 1e-9);
    EXPECT_NEAR(span.chars[1].box.y1, 100 - 10 * 1901.0 / 2048, 1e-9);
    EXPECT_NEAR(span.chars[1].box.y2, 100 + 10 * 483.0 / 2048, 1e-9);
    EXPECT_EQ(span.box.x1, span.chars[0].box.x1);
    EXPECT_EQ(span.box.x2, span.chars[2].box.x2);
}

TEST(XTextExtractionContext, ClustersLigaturesAndDejaVuBoxes)
{
    XTextBuilder::Fonts fonts;
    XFont* font = fonts.DejaVuSans();
    const int32_t gid = XTextBuilder::Fonts::GlyphIndex(font, 'f');
    const double w = DejaVuAdvance(font, gid);
    XTextStyleList styles;
    XTextPage page(XRect{0, 0, 100, 100});
    {
        XTextExtractionContext context(&styles, &page, nullptr);
        auto cluster = XTextBuilder::Run(font, {{gid, 'x', 0, 10}, {-1, 'f', 0, 10}, {-1, 'i', 0, 10}});
        context.ClipText(cluster.get(), &kIdentity, 0);
        EXPECT_EQ(context.lastChar, 'i');
        EXPECT_NEAR(context.pen.x, 10 * w, 1e-9);
        auto ligature = XTextBuilder::Run(font, {{gid, 0xFB01, 0, 20}});
        context.FillText(ligature.get(), &kIdentity, nullptr, nullptr, 1);
        EXPECT_EQ(context.lastChar, 0xFB01);
    }
    ASSERT_EQ(page.blockCount, 2);
    const XTextSpan& three = page.blocks[0].lines[0].spans[0];
    ASSERT_EQ(three.count, 3);
    EXPECT_NEAR(three.chars[0].box.x1, 0, 1e-9);
    EXPECT_NEAR(three.chars[2].box.x2, 10 * w, 1e-9);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(three.chars[k].box.x2 - three.chars[k].box.x1, 10 * w / 3, 1e-9);
        // Ascender and descender of DejaVu Sans (1901 and -483 of 2048) at size 10, y flipped.
        EXPECT_NEAR(three.chars[k].box.y1, 100 - 10 * 1901.0 / 2048, 1e-9);
        EXPECT_NEAR(three.chars[k].box.y2, 100 + 10 * 483.0 / 2048, 1e-9);
    }
    const XTextSpan& two = page.blocks[1].lines[0].spans[0];
    ASSERT_EQ(two.count, 2);
    EXPECT_EQ(two.chars[0].value, 'f');
    EXPECT_EQ(two.chars[1].value, 'i');
    EXPECT_NEAR(two.chars[0].box.x2 - two.chars[0].box.x1, 10 * w / 2, 1e-9);
    EXPECT_NEAR(two.chars[0].box.x2, two.chars[1].box.x1, 1e-9);
    EXPECT_EQ(Utf8(page), "xfi\r\nfi\r\n");
}

TEST(XTextExtractionContext, FontsWithoutEmSquareGiveFiniteBoxes)
{
    XTextBuilder::Fonts fonts;
    XFont* bitmap = fonts.BitmapFont();
    ASSERT_NE(bitmap->face, nullptr);
    ASSERT_EQ(bitmap->face->units_per_EM, 0);
    for (XFont* font : {bitmap, fonts.Faceless()}) {
        XTextStyleList styles;
        XTextPage page(XRect{0, 0, 100, 100});
        {
            XTextExtractionContext context(&styles, &page, nullptr);
            auto text = XTextBuilder::Run(font, {{0, 'a', 2, 5}, {1, 'b', 2.5, 5}});
            context.FillText(text.get(), &kIdentity, nullptr, nullptr, 1);
            EXPECT_EQ(context.pen.x, 25);
            EXPECT_EQ(context.pen.y, 50);
        }
        ASSERT_EQ(page.blockCount, 1);
        const XTextSpan& span = page.blocks[0].lines[0].spans[0];
        ASSERT_EQ(span.count, 3); // 'a', the space half an em later, 'b'
        // Zero width, from the descender 0 to the ascender 1 em (y flipped).
        EXPECT_EQ(span.chars[0].box, (XRect{20, 40, 20, 50}));
        EXPECT_EQ(span.chars[2].box, (XRect{25, 40, 25, 50}));
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(std::isfinite(
                span.chars[k].box.x1 + span.chars[k].box.y1 + span.chars[k].box.x2 + span.chars[k].box.y2));
    }
}

TEST(XTextExtractionContext, SidewaysRunAdvancesAlongTheTransformedAxis)
{
    XTextBuilder::Fonts fonts;
    XFont* font = fonts.DejaVuSans();
    const int32_t gid = XTextBuilder::Fonts::GlyphIndex(font, 'A');
    const double w = DejaVuAdvance(font, gid);
    const XMatrix shifted{1, 0, 0, 1, 3, 4};
    XTextStyleList styles;
    XTextPage page(XRect{0, 0, 100, 100});
    XTextExtractionContext context(&styles, &page, nullptr);
    auto text = XTextBuilder::Run(font, {{gid, 'A', 1, 5}}, 10, 1);
    context.FillText(text.get(), &shifted, nullptr, nullptr, 1);
    // (0, 1) under [10 0 0 -10] × the transform is (0, -10): the pen moves up the page by the advance.
    EXPECT_NEAR(context.pen.x, 13, 1e-9);
    EXPECT_NEAR(context.pen.y, 54 - 10 * w, 1e-9);
    EXPECT_EQ(styles.head->wmode, 1);
    EXPECT_NEAR(styles.head->size, 10, 1e-9);
}

TEST(XTextExtractionContext, LockTableAndStyleSize)
{
    // With a lock table the metrics are read under its slot 1 (which must be free again afterwards); the
    // style size is the square root of the determinant of run and transform together.
    XTextBuilder::Fonts fonts;
    XFont* font = fonts.DejaVuSans();
    XLockTable table;
    XTextStyleList styles;
    XTextPage page(XRect{0, 0, 100, 100});
    {
        XTextExtractionContext context(&styles, &page, &table);
        const XMatrix scaled{2, 0, 0, 3, 0, 0};
        auto text = XTextBuilder::Run(font, XTextBuilder::Layout(font, U"ok", 0, 10));
        context.FillText(text.get(), &scaled, nullptr, nullptr, 1);
        ASSERT_TRUE(table.Lock(XLockTable::kLibrarySlot).try_lock());
        table.Lock(XLockTable::kLibrarySlot).unlock();
    }
    EXPECT_EQ(Utf8(page), "ok\r\n");
    EXPECT_NEAR(styles.head->size, 10 * std::sqrt(6.0), 1e-9);
}

TEST(XTextExtractionContext, NoCharacterAndUnusedConstructor)
{
    XTextExtractionContext empty;
    EXPECT_EQ(empty.page, nullptr);
    EXPECT_EQ(empty.styleList, nullptr);
    EXPECT_EQ(empty.AddNamedDestination("a", 1, 1, nullptr), 0);
    XTextBuilder::Fonts fonts;
    XFont* font = fonts.Faceless();
    XTextStyleList styles;
    XTextPage page(XRect{0, 0, 100, 100});
    {
        XTextExtractionContext context(&styles, &page, nullptr);
        auto text = XTextBuilder::Run(font, {{1, 'a', 0, 1}, {2, -1, 0, 1}});
        context.StrokeText(text.get(), nullptr, &kIdentity, nullptr, nullptr, 1);
        EXPECT_EQ(context.lastChar, -1);
        // Ends the span and line and makes the style current: the next glyph starts a block of its own.
        XTextStyle* other = styles.Find(font, 99, 0, 0);
        context.BeginStyle(other);
        EXPECT_EQ(page.blockCount, 1);
        EXPECT_EQ(context.lastChar, 32);
        EXPECT_EQ(context.span.style, other);
    }
    EXPECT_EQ(Utf8(page), "a\r\n");
}

} // namespace

// Text turned by any angle comes out along its own baseline: once per line, in reading order, without a space
// between its letters, whether the glyphs of a run are listed in reading order or backwards (as a right-to-left
// run of a string in visual order draws them). Text that runs left to right keeps the pen's rule.
TEST(XTextExtractionContext, TurnedTextReadsAlongItsBaseline)
{
    XTextBuilder::Fonts fonts;
    XFont* font = fonts.DejaVuSans();
    const std::vector<XTextBuilder::Glyph> forwards = XTextBuilder::Layout(font, U"Ticket Test", 0, 0);
    const std::vector<XTextBuilder::Glyph> backwards(forwards.rbegin(), forwards.rend());
    struct Case {
        const char* name;
        double degrees;
        bool reversed;
        const char* expected;
    };
    const Case cases[] = {
        {"level", 0, false, "Ticket Test\r\n"},
        {"a quarter turn", 90, false, "Ticket Test\r\n"},
        {"a quarter turn, drawn backwards", 90, true, "Ticket Test\r\n"},
        {"upside down", 180, false, "Ticket Test\r\n"},
        {"upside down, drawn backwards", 180, true, "Ticket Test\r\n"},
        {"three quarters", 270, false, "Ticket Test\r\n"},
        {"three quarters, drawn backwards", 270, true, "Ticket Test\r\n"},
        {"30 degrees", 30, false, "Ticket Test\r\n"},
        {"30 degrees, drawn backwards", 30, true, "Ticket Test\r\n"},
        {"-45 degrees, drawn backwards", -45, true, "Ticket Test\r\n"},
    };
    for (const Case& c : cases) {
        const double r = c.degrees * M_PI / 180;
        // The run's space (y up, as the interpreter's font matrix leaves it) turned about (300, 300).
        const XMatrix turn{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 300, 300};
        XTextStyleList styles;
        XTextPage page(XRect{0, 0, 600, 600});
        {
            XTextExtractionContext context(&styles, &page, nullptr);
            auto text = XTextBuilder::Run(font, c.reversed ? backwards : forwards, 12);
            context.FillText(text.get(), &turn, nullptr, nullptr, 1);
        }
        EXPECT_EQ(Utf8(page), c.expected) << c.name;
    }
}

// Lines of turned text: two runs on one turned baseline join (a space between them), a run on the next turned
// line starts a line of its own, and so does a run at another angle; level text after them is judged against
// the pen as before.
TEST(XTextExtractionContext, TurnedRunsJoinTheirOwnLine)
{
    XTextBuilder::Fonts fonts;
    XFont* font = fonts.DejaVuSans();
    const double size = 10;
    const XMatrix up{0, -1, 1, 0, 100, 500}; // a quarter turn: the baseline runs up the page
    XTextStyleList styles;
    XTextPage page(XRect{0, 0, 600, 600});
    {
        XTextExtractionContext context(&styles, &page, nullptr);
        const auto one = XTextBuilder::Layout(font, U"one", 0, 0);
        const double after = one.back().x + 1; // an em past the start of the last glyph of "one"
        const auto two = XTextBuilder::Layout(font, U"two", after, 0);
        const auto below = XTextBuilder::Layout(font, U"next", 0, -1.5);
        // Drawn out of order: the second word first.
        auto runTwo = XTextBuilder::Run(font, two, size);
        auto runOne = XTextBuilder::Run(font, one, size);
        auto runBelow = XTextBuilder::Run(font, below, size);
        context.FillText(runTwo.get(), &up, nullptr, nullptr, 1);
        context.FillText(runOne.get(), &up, nullptr, nullptr, 1);
        context.FillText(runBelow.get(), &up, nullptr, nullptr, 1);
        const XMatrix level{1, 0, 0, -1, 200, 100};
        auto runLevel = XTextBuilder::Run(font, XTextBuilder::Layout(font, U"flat", 0, 0), size);
        context.FillText(runLevel.get(), &level, nullptr, nullptr, 1);
    }
    EXPECT_EQ(Utf8(page), "one two\r\nnext\r\nflat\r\n");
    EXPECT_EQ(page.blockCount, 3);
}
