#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The validated number fields: what each kind does to its text while the user types and when editing ends.
// Numbers are decimal only ("inf", "nan" and hexadecimal are no numbers); leading blanks are skipped and
// trailing ones count as the end of the text; integers saturate; reals are written in their shortest form.
enum class NumberFieldKind {
    WholeNumberField,
    NumberField,
    ZeroCountNumberField,
    StartDigitNumberField,
    PageCountNumberField,
    FileSizeNumberField,
    ResolutionComboBox,
    FontSizeNumberField,
    RotationAngleNumberField,
    ShadowBlurNumberField,
    ShadowXOffsetNumberField,
    ShadowYOffsetNumberField,
    PDFScaleNumberField,
    CharSpaceField,
    ScaleComboBox,
    ScaleFactorNumberField,
    PageRangeNumberField,
};
inline constexpr int kNumberFieldKindCount = 17;

// The text after an edit (textDidChange).
std::string NumberFieldTyping(NumberFieldKind kind, std::string_view text);
// The text when editing ends (textDidEndEditing).
std::string NumberFieldEnd(NumberFieldKind kind, std::string_view text);
// The page-list filter of PageRangeNumberField while typing: characters "1234567890-," only.
std::string PageListFilter(std::string_view text);

// The leading integer of a text (blanks skipped, saturating at the 64-bit limits), 0 when there is none.
int64_t LeadingInteger(std::string_view text);
