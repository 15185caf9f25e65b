/*
 * Table-driven checks of the text filters for numeric fields. NumberFieldTyping gives what a field
 * keeps while the user types, and NumberFieldEnd gives what it keeps once editing ends; both
 * depend on the NumberFieldKind. Each row pairs one input with both expected outputs. The loop
 * also requires typing to be idempotent. A separate test pins LeadingInteger: it expects leading
 * blanks to be skipped and the result to saturate rather than overflow.
 */
#include "core/NumberFieldRules.h"

#include <gtest/gtest.h>

namespace {

using K = NumberFieldKind;

// One case: the field kind, the raw text, and the expected results of NumberFieldTyping and
// NumberFieldEnd on that text.
struct Row {
    K kind;
    const char* text;
    const char* typing;
    const char* end;
};

// The typing result is clamped into a kind's range, while the end result may instead fall back to
// a default. For example, ScaleComboBox "9000%" types to "6400" but ends unchanged, and
// PageCountNumberField "0" types as "0" but ends as "1". Text that is not all number is cut back
// to its numeric start while typing, as "12a" gives "12" in the page list.
const Row kRows[] = {
    // The fields' own cases.
    {K::PageCountNumberField, "0", "0", "1"},
    {K::PageCountNumberField, "0x", "1", "1"},
    {K::WholeNumberField, "-3", "-3", "0"},
    {K::WholeNumberField, "-3q", "0", "0"},
    {K::FileSizeNumberField, "0.2k", "0.5", "0"},
    {K::FileSizeNumberField, "0.2", "0.2", "0"},
    {K::ScaleComboBox, "9000%", "6400", "9000%"},
    {K::ScaleComboBox, "0%", "1", "0%"},
    {K::ScaleComboBox, "9000", "9000", "9000"},
    {K::ShadowXOffsetNumberField, "-", "-", "-"},
    {K::ShadowXOffsetNumberField, "-9999z", "-5000", "-5000"},
    {K::ShadowYOffsetNumberField, "-6000", "-6000", "-5000"},
    {K::WholeNumberField, "", "", ""},
    {K::PageCountNumberField, "", "", "1"},
    {K::FileSizeNumberField, "", "", "0"},
    // Blanks, exponents, huge numbers and what is no decimal number.
    {K::WholeNumberField, " 12", " 12", " 12"},
    {K::WholeNumberField, "12 ", "12 ", "12 "},
    {K::WholeNumberField, "1e3", "1", "1e3"},
    {K::NumberField, "1e3", "1e3", "1e3"},
    {K::PageCountNumberField, "1e3", "1", "1e3"},
    {K::WholeNumberField, "99999999999", "99999999999", "99999999999"},
    {K::WholeNumberField, "99999999999x", "2147483647", "99999999999x"},
    {K::PageCountNumberField, "99999999999999999999x", "9223372036854775807", "99999999999999999999x"},
    {K::ShadowXOffsetNumberField, "-99999999999999999999", "-99999999999999999999", "-5000"},
    {K::NumberField, "inf", "0", "inf"},
    {K::PageCountNumberField, "inf", "1", "1"},
    {K::FileSizeNumberField, "nan", "0.5", "0"},
    {K::NumberField, "0x10", "0", "0x10"},
    {K::WholeNumberField, "0x10", "0", "0x10"},
    {K::PageCountNumberField, "0x10", "1", "1"},
    {K::NumberField, "1e400x", "1.7976931348623157e+308", "1e400x"},
    {K::FileSizeNumberField, "1e300x", "3.4028235e+38", "1e300x"},
    {K::NumberField, "2.5x", "2.5", "2.5x"},
    {K::CharSpaceField, "-1", "-1", "0"},
    {K::CharSpaceField, "-1x", "0", "0"},
    {K::StartDigitNumberField, "-1.5x", "0", "0"},
    {K::StartDigitNumberField, "0.1x", "0.1", "0.1x"},
    {K::ZeroCountNumberField, "-1", "-1", "0"},
    {K::ZeroCountNumberField, "-1 2", "0", "0"},
    {K::ResolutionComboBox, "-5", "-5", "1"},
    {K::ResolutionComboBox, "-5-", "1", "1"},
    {K::ResolutionComboBox, "300dpi", "300", "300dpi"},
    {K::FontSizeNumberField, "0", "0", "1"},
    {K::RotationAngleNumberField, "-90", "-90", "0"},
    {K::RotationAngleNumberField, "-90deg", "0", "0"},
    {K::ShadowBlurNumberField, "3a", "3", "3a"},
    {K::PDFScaleNumberField, "1", "1", "1"},
    {K::PDFScaleNumberField, "0x", "1", "1"},
    {K::ScaleFactorNumberField, "5", "5", "10"},
    {K::ScaleFactorNumberField, "5x", "10", "10"},
    // The page list.
    {K::PageRangeNumberField, "1-3,5", "1-3,5", "1-3,5"},
    {K::PageRangeNumberField, "1--", "1-", "1--"},
    {K::PageRangeNumberField, "12a", "12", "12a"},
    {K::PageRangeNumberField, ",5", ",5", ",5"},
    {K::PageRangeNumberField, "-", "", "-"},
    {K::PageRangeNumberField, ",", "", ","},
    {K::PageRangeNumberField, "a1", "", "a1"},
    {K::PageRangeNumberField, "1,-", "1,", "1,-"},
    {K::PageRangeNumberField, "", "", ""},
};

TEST(NumberFieldRules, TypingAndEndRules)
{
    // Each failure is labelled with the kind's integer value and the input, so the failing row can
    // be found in this long table.
    for (const Row& row : kRows) {
        const std::string typed = NumberFieldTyping(row.kind, row.text);
        EXPECT_EQ(typed, row.typing) << static_cast<int>(row.kind) << " \"" << row.text << "\"";
        EXPECT_EQ(NumberFieldEnd(row.kind, row.text), row.end)
            << static_cast<int>(row.kind) << " \"" << row.text << "\"";
        // What typing leaves is stable under typing.
        EXPECT_EQ(NumberFieldTyping(row.kind, typed), typed) << static_cast<int>(row.kind) << " \"" << row.text << "\"";
    }
}

// Expected results: 0 for empty text or a non-digit start ("x1"), and INT64_MAX rather than
// wraparound for 23 nines, which exceed the int64 range.
TEST(NumberFieldRules, LeadingInteger)
{
    EXPECT_EQ(LeadingInteger(""), 0);
    EXPECT_EQ(LeadingInteger("  42abc"), 42);
    EXPECT_EQ(LeadingInteger("-7"), -7);
    EXPECT_EQ(LeadingInteger("x1"), 0);
    EXPECT_EQ(LeadingInteger("99999999999999999999999"), INT64_MAX);
}

} // namespace
