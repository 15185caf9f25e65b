#include "PlatformNumberFormat.h"

#include "PlatformPdfSurface.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <langinfo.h>

// glibc's checked printf entry points, as its headers declare them under _FORTIFY_SOURCE.
extern "C" {
int __snprintf_chk(char* s, size_t maxlen, int flag, size_t slen, const char* format, ...) noexcept;
int __vsnprintf_chk(char* s, size_t maxlen, int flag, size_t slen, const char* format, va_list ap) noexcept;
[[noreturn]] void __chk_fail() noexcept;
}

namespace {

std::atomic<bool> gOn{false};
thread_local size_t tFastCount = 0;

// The longest text written here: a sign, the 309 integer digits of the largest double, the point and
// kMaxPrecision digits.
constexpr int kMaxPrecision = 64;
constexpr size_t kTextSize = 1 + 309 + 1 + kMaxPrecision + 1;

enum class Kind { None, Int, Long, Fixed6, Fixed18, FixedStar };

Kind KindOf(const char* format)
{
    if (format[0] != '%')
        return Kind::None;
    const char* f = format + 1;
    if (std::strcmp(f, "d") == 0)
        return Kind::Int;
    if (std::strcmp(f, "ld") == 0)
        return Kind::Long;
    if (std::strcmp(f, "f") == 0)
        return Kind::Fixed6;
    if (std::strcmp(f, ".18f") == 0)
        return Kind::Fixed18;
    if (std::strcmp(f, ".*f") == 0)
        return Kind::FixedStar;
    return Kind::None;
}

// glibc's float conversions follow the locale's decimal point and the rounding mode; std::to_chars has
// neither.
bool FloatsAsCharconv()
{
    const char* point = nl_langinfo(RADIXCHAR);
    return point[0] == '.' && point[1] == '\0' && std::fegetround() == FE_TONEAREST;
}

// The text of the one argument in `ap` under `kind` into `text`: its length, or -1 when glibc must write it.
int Format(Kind kind, char* text, va_list ap)
{
    std::to_chars_result result{};
    switch (kind) {
    case Kind::Int: result = std::to_chars(text, text + kTextSize, va_arg(ap, int)); break;
    case Kind::Long: result = std::to_chars(text, text + kTextSize, va_arg(ap, long)); break;
    default: {
        int precision = kind == Kind::Fixed6 ? 6 : kind == Kind::Fixed18 ? 18 : va_arg(ap, int);
        if (precision < 0)
            precision = 6; // printf takes a negative precision as none given
        const double value = va_arg(ap, double);
        if (precision > kMaxPrecision || !std::isfinite(value) || !FloatsAsCharconv())
            return -1;
        result = std::to_chars(text, text + kTextSize, value, std::chars_format::fixed, precision);
        break;
    }
    }
    if (result.ec != std::errc{})
        return -1;
    return static_cast<int>(result.ptr - text);
}

} // namespace

void PlatformSwitchOnNumberStandIn()
{
    gOn.store(true, std::memory_order_release);
}

bool PlatformNumberStandInIsOn()
{
    return gOn.load(std::memory_order_acquire);
}

int PlatformPrintChecked(bool fast, char* s, size_t maxlen, int flag, size_t slen, const char* format, va_list ap)
{
    if (slen < maxlen)
        __chk_fail();
    const Kind kind = fast && format ? KindOf(format) : Kind::None;
    if (kind != Kind::None) {
        char text[kTextSize];
        va_list copy;
        va_copy(copy, ap);
        const int length = Format(kind, text, copy);
        va_end(copy);
        if (length >= 0) {
            if (maxlen > 0) {
                const size_t kept = std::min(static_cast<size_t>(length), maxlen - 1);
                std::memcpy(s, text, kept);
                s[kept] = '\0';
            }
            ++tFastCount;
            return length;
        }
    }
    return __vsnprintf_chk(s, maxlen, flag, slen, format, ap);
}

size_t PlatformFastPrintedNumberCount()
{
    return tFastCount;
}

#if VELLUMAX_STANDIN_SYMBOLS

extern "C" int __snprintf_chk(char* s, size_t maxlen, int flag, size_t slen, const char* format, ...) noexcept
{
    // Only cairo's calls, once the number stand-in is on, may take the fast path; every other goes to glibc.
    const bool fast = PlatformNumberStandInIsOn() && PlatformInsideCairo(__builtin_return_address(0));
    va_list ap;
    va_start(ap, format);
    const int result = PlatformPrintChecked(fast, s, maxlen, flag, slen, format, ap);
    va_end(ap);
    return result;
}

#endif
