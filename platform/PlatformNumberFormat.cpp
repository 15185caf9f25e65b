#include "PlatformNumberFormat.h"

#include "PlatformPdfSurface.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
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
    // The bytes looked at one by one (each test stops at the first that differs, so none reads past the NUL).
    const char* f = format + 1;
    if (f[0] == 'd' && f[1] == '\0')
        return Kind::Int;
    if (f[0] == 'l' && f[1] == 'd' && f[2] == '\0')
        return Kind::Long;
    if (f[0] == 'f' && f[1] == '\0')
        return Kind::Fixed6;
    if (f[0] == '.' && f[1] == '1' && f[2] == '8' && f[3] == 'f' && f[4] == '\0')
        return Kind::Fixed18;
    if (f[0] == '.' && f[1] == '*' && f[2] == 'f' && f[3] == '\0')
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

constexpr uint64_t kPowersOfTen[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
    100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
    100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull, 1000000000000000000ull};

// A finite `value` below 2^32 in magnitude at a `precision` up to 18, as printf's %.*f writes it: the value
// times 10^precision, exactly (a 53-bit significand times at most 10^18 fits in 128 bits), rounded to the
// nearest integer with ties to even as glibc rounds in the default mode, then its integer and fraction
// digits. The numbers cairo writes into a PDF are nearly all of this kind, and this costs a fraction of
// std::to_chars's general conversion. The length written, or -1 for a value outside that range.
int FormatFixedBelow2To32(double value, int precision, char* text)
{
    if (precision < 0 || precision > 18)
        return -1;
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased >= 1023 + 32)
        return -1;
    uint64_t significand = bits & ((uint64_t(1) << 52) - 1);
    int shift = 1074; // value = significand / 2^shift
    if (biased != 0) {
        significand |= uint64_t(1) << 52;
        shift = 1075 - biased;
    }
    using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(significand) * kPowersOfTen[precision]; // below 2^113
    Wide scaled = 0; // below 2^32 * 10^18
    if (shift <= 113) {
        scaled = product >> shift;
        const Wide rest = product & ((Wide(1) << shift) - 1);
        const Wide half = Wide(1) << (shift - 1);
        if (rest > half || (rest == half && (scaled & 1) != 0))
            ++scaled;
    } // else the product is below half of 2^shift: it rounds to 0
    uint64_t whole = 0, fraction = 0;
    if (scaled >> 64 == 0) {
        whole = static_cast<uint64_t>(scaled) / kPowersOfTen[precision];
        fraction = static_cast<uint64_t>(scaled) % kPowersOfTen[precision];
    } else {
        whole = static_cast<uint64_t>(scaled / kPowersOfTen[precision]);
        fraction = static_cast<uint64_t>(scaled % kPowersOfTen[precision]);
    }
    char* out = text;
    if (bits >> 63)
        *out++ = '-'; // negative zero and values that round to zero keep their sign, as with printf
    out = std::to_chars(out, out + 20, whole).ptr;
    if (precision > 0) {
        *out++ = '.';
        for (int i = precision - 1; i >= 0; --i) {
            out[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        out += precision;
    }
    return static_cast<int>(out - text);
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
        const int length = FormatFixedBelow2To32(value, precision, text);
        if (length >= 0)
            return length;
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
    // "%d", most of cairo's calls (glyph positions, object numbers): written in place when any int fits.
    constexpr size_t kIntText = 12; // a sign, ten digits and the NUL
    if (fast && format && format[0] == '%' && format[1] == 'd' && format[2] == '\0' && maxlen >= kIntText) {
        char* end = std::to_chars(s, s + kIntText - 1, va_arg(ap, int)).ptr;
        *end = '\0';
        ++tFastCount;
        return static_cast<int>(end - s);
    }
    const Kind kind = fast && format ? KindOf(format) : Kind::None;
    if (kind != Kind::None) {
        // Written in place when any text fits (cairo's buffers do), else through a buffer of our own.
        char own[kTextSize];
        const bool inPlace = maxlen >= kTextSize;
        char* text = inPlace ? s : own;
        va_list copy;
        va_copy(copy, ap);
        const int length = Format(kind, text, copy);
        va_end(copy);
        if (length >= 0) {
            if (inPlace) {
                s[length] = '\0';
            } else if (maxlen > 0) {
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
