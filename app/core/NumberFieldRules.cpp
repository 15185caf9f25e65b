/*
 * Implements the number-field rules. Each field kind maps to a number type (32-bit int, 64-bit
 * integer, float or double), and ScanNumber reads the leading number of a text in that type.
 * NumberFieldTyping keeps a text that is exactly one number plus blanks. Any other text is
 * rewritten from its leading value (0 when there is none), clamped by the kind's typing rule.
 * NumberFieldEnd replaces only out-of-range values, each with a fixed text. PageRangeNumberField
 * uses the character filter while typing and is left unchanged at the end.
 */
#include "core/NumberFieldRules.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>

namespace {

enum class NumberType { Int, Integer, Float, Double };

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

struct Scan {
    bool read = false; // a number was read
    bool atEnd = false; // only blanks follow it
    double real = 0;
    int64_t integer = 0;
};

// The leading number of `text` in the kind's type.
Scan ScanNumber(NumberType type, std::string_view text)
{
    Scan scan;
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    const size_t start = i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t digitsStart = i;
    if (type == NumberType::Int || type == NumberType::Integer) {
        // Int saturates at the 32-bit limits even though the value is held in 64 bits.
        const int64_t limit = type == NumberType::Int ? INT32_MAX : INT64_MAX;
        const int64_t lowest = type == NumberType::Int ? INT32_MIN : INT64_MIN;
        int64_t value = 0;
        bool saturated = false;
        while (i < text.size() && IsDigit(text[i])) {
            const int digit = text[i] - '0';
            if (!saturated) {
                if (negative) {
                    // Negative numbers are built downward, so the lowest value can be reached
                    // without negating a positive that would overflow. For Int and "-2147483648",
                    // the last step has value -214748364 and (INT32_MIN + 8) / 10 = -214748364, so
                    // it gives exactly INT32_MIN.
                    if (value < (lowest + digit) / 10) {
                        saturated = true;
                        value = lowest;
                    } else {
                        value = value * 10 - digit;
                    }
                } else if (value > (limit - digit) / 10) {
                    saturated = true;
                    value = limit;
                } else {
                    value = value * 10 + digit;
                }
            }
            ++i;
        }
        // A sign with no digits after it ("-", "+x") is not a number.
        if (i == digitsStart) {
            return scan;
        }
        scan.read = true;
        scan.integer = value;
        scan.real = static_cast<double>(value);
    } else {
        size_t digits = 0;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++digits;
        }
        if (i < text.size() && text[i] == '.') {
            ++i;
            while (i < text.size() && IsDigit(text[i])) {
                ++i;
                ++digits;
            }
        }
        // Digits on either side of the point count, so "5." and ".5" are numbers and "." alone is
        // not.
        if (digits == 0) {
            return scan;
        }
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            size_t k = i + 1;
            if (k < text.size() && (text[k] == '+' || text[k] == '-')) {
                negativeExponent = text[k] == '-';
                ++k;
            }
            // The exponent is taken only when a digit follows. In "1e" the number is 1, and the
            // 'e' left over makes atEnd false.
            if (k < text.size() && IsDigit(text[k])) {
                while (k < text.size() && IsDigit(text[k])) {
                    ++k;
                }
                i = k;
            }
        }
        std::string_view number = text.substr(start, i - start);
        // std::from_chars does not accept a leading '+', so it is dropped here.
        if (!number.empty() && number[0] == '+') {
            number.remove_prefix(1);
        }
        double value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        (void)end;
        if (error == std::errc::result_out_of_range) {
            // An out-of-range result becomes 0 for a negative exponent and ±DBL_MAX otherwise:
            // "1e999" gives DBL_MAX and "1e-999" gives 0.
            value = negativeExponent ? 0.0 : (negative ? -DBL_MAX : DBL_MAX);
        }
        if (type == NumberType::Float) {
            // The value is clamped before narrowing, because converting a double outside the float
            // range is undefined. The round trip through float makes the value equal what a float
            // field holds.
            value = value > FLT_MAX ? FLT_MAX : (value < -FLT_MAX ? -FLT_MAX : value);
            value = static_cast<double>(static_cast<float>(value));
        }
        scan.read = true;
        scan.real = value;
        scan.integer = 0;
    }
    size_t rest = i;
    while (rest < text.size() && IsBlank(text[rest])) {
        ++rest;
    }
    scan.atEnd = rest == text.size();
    return scan;
}

NumberType TypeOf(NumberFieldKind kind)
{
    switch (kind) {
    case NumberFieldKind::WholeNumberField: return NumberType::Int;
    case NumberFieldKind::NumberField:
    case NumberFieldKind::CharSpaceField: return NumberType::Double;
    case NumberFieldKind::StartDigitNumberField:
    case NumberFieldKind::FileSizeNumberField: return NumberType::Float;
    // This covers every remaining kind, including PageRangeNumberField, which callers handle apart
    // from the scan.
    default: return NumberType::Integer;
    }
}

std::string WriteInteger(int64_t value)
{
    return std::to_string(value);
}

std::string WriteReal(NumberType type, double value)
{
    char buffer[64];
    std::to_chars_result result;
    if (type == NumberType::Float) {
        // to_chars with no format writes the shortest text that reads back to the same value. The
        // float overload writes 0.1f as "0.1", where the double overload would give more digits.
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    return std::string(buffer, result.ptr);
}

// The typing rule of an integer kind on the leading value.
int64_t TypingInteger(NumberFieldKind kind, int64_t v)
{
    switch (kind) {
    case NumberFieldKind::WholeNumberField: return v > 0 ? v : 0;
    case NumberFieldKind::ZeroCountNumberField:
    case NumberFieldKind::RotationAngleNumberField:
    case NumberFieldKind::ShadowBlurNumberField: return v >= 0 ? v : 0;
    case NumberFieldKind::PageCountNumberField:
    case NumberFieldKind::ResolutionComboBox:
    case NumberFieldKind::FontSizeNumberField:
    case NumberFieldKind::PDFScaleNumberField: return v > 0 ? v : 1;
    case NumberFieldKind::ShadowXOffsetNumberField:
    case NumberFieldKind::ShadowYOffsetNumberField: return v >= -5000 ? v : -5000;
    // 0 or a negative gives 1, and anything from 6401 up gives 6400.
    case NumberFieldKind::ScaleComboBox: {
        const int64_t scale = v > 0 ? v : 1;
        return scale >= 6401 ? 6400 : scale;
    }
    case NumberFieldKind::ScaleFactorNumberField: return v >= 10 ? v : 10;
    default: return v;
    }
}

} // namespace

int64_t LeadingInteger(std::string_view text)
{
    const Scan scan = ScanNumber(NumberType::Integer, text);
    return scan.read ? scan.integer : 0;
}

std::string PageListFilter(std::string_view text)
{
    constexpr std::string_view allowed = "1234567890-,";
    size_t run = 0;
    // Keeps only the leading run of allowed characters: "12a3" gives "12".
    while (run < text.size() && allowed.find(text[run]) != std::string_view::npos) {
        ++run;
    }
    std::string result(text.substr(0, run));
    if (result.size() == 1 && (result == "-" || result == ",")) {
        return std::string();
    }
    // When the last two characters are both separators, the last one is dropped: "1-," gives "1-".
    if (result.size() >= 2) {
        const char a = result[result.size() - 2];
        const char b = result[result.size() - 1];
        const bool separatorA = a == '-' || a == ',';
        const bool separatorB = b == '-' || b == ',';
        if (separatorA && separatorB) {
            result.pop_back();
        }
    }
    return result;
}

std::string NumberFieldTyping(NumberFieldKind kind, std::string_view text)
{
    if (kind == NumberFieldKind::PageRangeNumberField) {
        return PageListFilter(text);
    }
    const NumberType type = TypeOf(kind);
    const Scan scan = ScanNumber(type, text);
    // A text that is already a clean number is kept even when it is out of range: "-3" stays while
    // typing in WholeNumberField and becomes "0" only at NumberFieldEnd.
    if (scan.read && scan.atEnd) {
        return std::string(text);
    }
    if (text.empty()) {
        return std::string();
    }
    // A lone "-" is kept in the offset fields so that a negative offset can be typed.
    if ((kind == NumberFieldKind::ShadowXOffsetNumberField || kind == NumberFieldKind::ShadowYOffsetNumberField) &&
        text == "-") {
        return std::string(text);
    }
    // Example: "0.2x" in FileSizeNumberField has the leading value 0.2, below 0.5, so it becomes
    // "0.5". "12a" in WholeNumberField becomes "12".
    const double v = scan.read ? scan.real : 0;
    switch (kind) {
    case NumberFieldKind::NumberField:
    case NumberFieldKind::CharSpaceField: return WriteReal(type, v > 0 ? v : 0);
    case NumberFieldKind::StartDigitNumberField: return WriteReal(type, v >= 0 ? v : 0);
    case NumberFieldKind::FileSizeNumberField: return WriteReal(type, v >= 0.5 ? v : 0.5);
    default: return WriteInteger(TypingInteger(kind, scan.read ? scan.integer : 0));
    }
}

std::string NumberFieldEnd(NumberFieldKind kind, std::string_view text)
{
    const NumberType type = TypeOf(kind);
    const Scan scan = ScanNumber(type, text);
    // A text with no number counts as 0: "abc" is kept in WholeNumberField, since 0 is not below
    // 0, but becomes "1" in PageCountNumberField.
    const double real = scan.read ? scan.real : 0;
    const int64_t v = scan.read ? scan.integer : 0;
    std::optional<std::string> corrected;
    switch (kind) {
    case NumberFieldKind::WholeNumberField:
    case NumberFieldKind::ZeroCountNumberField:
    case NumberFieldKind::RotationAngleNumberField:
    case NumberFieldKind::ShadowBlurNumberField:
        if (v < 0) {
            corrected = "0";
        }
        break;
    case NumberFieldKind::NumberField:
    case NumberFieldKind::CharSpaceField:
    case NumberFieldKind::StartDigitNumberField:
        if (real < 0) {
            corrected = "0";
        }
        break;
    case NumberFieldKind::FileSizeNumberField:
        if (real < 0.5) {
            corrected = "0";
        }
        break;
    case NumberFieldKind::PageCountNumberField:
    case NumberFieldKind::ResolutionComboBox:
    case NumberFieldKind::FontSizeNumberField:
        if (v <= 0) {
            corrected = "1";
        }
        break;
    case NumberFieldKind::ShadowXOffsetNumberField:
    case NumberFieldKind::ShadowYOffsetNumberField:
        // The replacement depends only on the value: "-7000" gives "-5000", and "-5000" itself is
        // rewritten as "-5000".
        if (v <= -5000) {
            corrected = "-5000";
        }
        break;
    case NumberFieldKind::PDFScaleNumberField:
        if (v <= 1) {
            corrected = "1";
        }
        break;
    case NumberFieldKind::ScaleFactorNumberField:
        if (v <= 9) {
            corrected = "10";
        }
        break;
    case NumberFieldKind::ScaleComboBox:
    case NumberFieldKind::PageRangeNumberField: break;
    }
    return corrected ? *corrected : std::string(text);
}
