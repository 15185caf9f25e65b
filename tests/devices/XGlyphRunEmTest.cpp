/*
 * Checks that XGlyphRunEm gives the largest absolute row sum of the font matrix's linear part
 * composed with the transform. It also checks that XGlyphRunIsDrawable accepts a run only when
 * that size is finite and no more than XLimits::kMaxGlyphEmSize.
 */
#include "XGlyphRunEm.h"

#include "XLimits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

TEST(XGlyphRunEm, IsTheLargestRowSumOfTheFontMatrixUnderTheTransform)
{
    // Each case names a font matrix, a transform and the em they should give; for the slanted
    // case, 40 plus 13.68 gives 53.68.
    struct Row {
        const char* name;
        XMatrix font;
        XMatrix transform;
        double em;
    };
    // A 100 font turned 45 degrees has rows of 100r and 100r, so its em is 200r, about 141.42.
    const double r = std::sqrt(0.5);
    const std::vector<Row> rows{
        {"plain", XMatrix{40, 0, 0, 40, 0, 0}, XMatrix::Identity(), 40},
        {"scaled by the transform", XMatrix{40, 0, 0, 40, 0, 0}, XMatrix{0.75, 0, 0, 2, 0, 0}, 80},
        {"mirrored", XMatrix{-40, 0, 0, 40, 0, 0}, XMatrix{1, 0, 0, -1, 0, 0}, 40},
        {"turned by 45 degrees", XMatrix{100, 0, 0, 100, 0, 0}, XMatrix{r, r, -r, r, 0, 0}, 200 * r},
        {"slanted", XMatrix{40, 0, -13.68, 40, 0, 0}, XMatrix::Identity(), 53.68},
        // Only the linear parts size a glyph.
        {"translations", XMatrix{40, 0, 0, 40, 1e300, 1e300}, XMatrix{1, 0, 0, 1, 1e300, -1e300}, 40},
    };
    // The tolerance absorbs rounding from the product and the square root.
    for (const Row& row : rows)
        EXPECT_NEAR(XGlyphRunEm(row.font, row.transform), row.em, 1e-9) << row.name;
}

TEST(XGlyphRunEm, RunsPastTheLimitOrNotFiniteAreNotDrawable)
{
    const double limit = XLimits::kMaxGlyphEmSize;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const XMatrix identity = XMatrix::Identity();
    EXPECT_TRUE(XGlyphRunIsDrawable(XMatrix{limit, 0, 0, limit, 0, 0}, identity));
    // The limit itself passes but the next double above fails, so the bound is inclusive.
    EXPECT_FALSE(XGlyphRunIsDrawable(XMatrix{std::nextafter(limit, 2 * limit), 0, 0, 1, 0, 0}, identity));
    EXPECT_FALSE(XGlyphRunIsDrawable(XMatrix{1e9, 0, 0, 1e9, 0, 0}, identity));
    // Negative scales count by absolute value.
    EXPECT_FALSE(XGlyphRunIsDrawable(XMatrix{-1e9, 0, 0, -1e9, 0, 0}, identity));
    // Stretching one axis by 2^32 pushes a 40 font past the limit.
    EXPECT_FALSE(XGlyphRunIsDrawable(XMatrix{40, 0, 0, 40, 0, 0}, XMatrix{1, 0, 0, 4294967296.0, 0, 0}));
    EXPECT_FALSE(XGlyphRunIsDrawable(XMatrix{nan, 0, 0, 40, 0, 0}, identity));
    // The product 1e400 overflows to infinity, which is not finite.
    EXPECT_FALSE(XGlyphRunIsDrawable(XMatrix{1e200, 0, 0, 1e200, 0, 0}, XMatrix{1e200, 0, 0, 1e200, 0, 0}));
    // Under a transform that shrinks it, a large font is drawable.
    EXPECT_TRUE(XGlyphRunIsDrawable(XMatrix{1e6, 0, 0, 1e6, 0, 0}, XMatrix{1e-3, 0, 0, 1e-3, 0, 0}));
}
