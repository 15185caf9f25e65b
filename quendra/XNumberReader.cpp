#include "XNumberReader.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Position of the first byte of the number proper (after white space and one sign) and whether it is
// negative. `ok` is false when no digit (or "." digit) follows, e.g. "+-1", "-x", "inf".
struct Start {
    size_t pos;
    bool negative;
    bool ok;
};

Start FindStart(std::string_view text, bool allowPoint)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool ok = false;
    if (i < text.size()) {
        if (IsDigit(text[i]))
            ok = true;
        else if (allowPoint && text[i] == '.' && i + 1 < text.size() && IsDigit(text[i + 1]))
            ok = true;
    }
    return {i, negative, ok};
}

// Powers of ten that double holds exactly (10^22 is the largest).
constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14,
    1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common plain decimal ("12", "0.375", "5.") read without from_chars: when its digits make an integer
// below 2^53 and it has at most 22 fraction digits, both that integer and the power of ten are exact
// doubles, so the one correctly rounded division gives the correctly rounded value, as from_chars does.
// False (nothing set) for anything else: more digits, an exponent part.
bool ReadPlainDecimal(const char* first, const char* last, double* value, const char** end)
{
    const char* p = first;
    uint64_t mantissa = 0;
    int digits = 0;
    int fraction = 0;
    while (p < last && IsDigit(*p) && digits < 19) {
        mantissa = mantissa * 10 + uint64_t(*p - '0');
        ++digits;
        ++p;
    }
    if (p < last && *p == '.') {
        ++p;
        while (p < last && IsDigit(*p) && digits < 19) {
            mantissa = mantissa * 10 + uint64_t(*p - '0');
            ++digits;
            ++fraction;
            ++p;
        }
    }
    if (p < last && (IsDigit(*p) || *p == '.' || *p == 'e' || *p == 'E'))
        return false;
    if (mantissa > (uint64_t(1) << 53) || fraction > 22)
        return false;
    *value = double(mantissa) / kExactPowersOfTen[fraction];
    *end = p;
    return true;
}

} // namespace

namespace XNumberReader {

double ReadDouble(std::string_view text, size_t* consumed)
{
    if (consumed)
        *consumed = 0;
    Start start = FindStart(text, true);
    if (!start.ok)
        return 0.0;
    const char* first = text.data() + start.pos;
    const char* last = text.data() + text.size();
    double value = 0.0;
    const char* end = nullptr;
    if (ReadPlainDecimal(first, last, &value, &end)) {
        if (consumed)
            *consumed = static_cast<size_t>(end - text.data());
        return start.negative ? -value : value;
    }
    // The sign was taken above, so from_chars sees only the unsigned number (it refuses a "+" of its own).
    auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return 0.0;
    if (consumed)
        *consumed = static_cast<size_t>(result.ptr - text.data());
    if (result.ec == std::errc::result_out_of_range || !std::isfinite(value))
        return 0.0;
    return start.negative ? -value : value;
}

int32_t ReadInt32(std::string_view text, size_t* consumed)
{
    if (consumed)
        *consumed = 0;
    Start start = FindStart(text, false);
    if (!start.ok)
        return 0;
    size_t i = start.pos;
    // Accumulate in 64 bits and stop growing once past the int32 range; every digit is still consumed.
    int64_t magnitude = 0;
    const int64_t cap = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    while (i < text.size() && IsDigit(text[i])) {
        if (magnitude <= cap)
            magnitude = magnitude * 10 + (text[i] - '0');
        ++i;
    }
    if (consumed)
        *consumed = i;
    if (start.negative)
        return magnitude >= cap ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(-magnitude);
    return magnitude >= cap ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

} // namespace XNumberReader
