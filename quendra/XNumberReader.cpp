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
