/*
 * Text helpers used while reading documents: single code-point UTF-8 decoding and encoding,
 * whole-buffer UTF-16 (with a byte-order mark) to UTF-8 conversion, a W3C date parser, and file
 * name splitting. UTF16ToUTF8 measures with AsciiUnits8 and the per-unit counts, then writes with
 * AsciiUnits8 and UTF8Encode. The date parser reads each number with ReadDateInteger, which mimics
 * strtol without the locale. ParseDateInteger and ParseW3CDate report its failures in two
 * different ways: Fatal throws an XError, while ParseW3CDate prints the reason and returns -1.
 */
#include "XTextUtil.h"

#include "XError.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

constexpr uint32_t kReplacement = 0xFFFD;

} // namespace

int UTF8Decode(uint32_t* codePoint, const char* bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    // `bytes` must be NUL-terminated; an invalid lead, such as 0x80 to 0xBF or 0xF8 and above,
    // falls through to U+FFFD.
    const unsigned char lead = s[0];
    // Each continuation byte is looked at only after the one before it was a continuation byte, so a
    // sequence cut short by the terminating NUL never reads beyond it.
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    if (lead >= 0xC0 && lead <= 0xDF && IsContinuation(s[1])) {
        // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. C0 80 gives 0, which is below 0x80,
        // so it becomes U+FFFD.
        const uint32_t value = (uint32_t(lead & 0x1F) << 6) | (s[1] & 0x3F);
        if (value >= 0x80) {
            *codePoint = value;
            return 2;
        }
    } else if (lead >= 0xE0 && lead <= 0xEF && IsContinuation(s[1]) && IsContinuation(s[2])) {
        const uint32_t value = (uint32_t(lead & 0x0F) << 12) | (uint32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        if (value >= 0x800) {
            *codePoint = value;
            return 3;
        }
    } else if (lead >= 0xF0 && lead <= 0xF7 && IsContinuation(s[1]) && IsContinuation(s[2]) && IsContinuation(s[3])) {
        const uint32_t value = (uint32_t(lead & 0x07) << 18) | (uint32_t(s[1] & 0x3F) << 12) |
            (uint32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
        if (value > 0xFFFF) {
            *codePoint = value;
            return 4;
        }
    }
    *codePoint = kReplacement;
    // Any rejected sequence consumes one byte, so the caller resynchronises on the next byte.
    return 1;
}

// `buffer` needs room for 4 bytes and is not terminated. For example, 0xE9 is written as C3 A9 and
// returns 2.
int UTF8Encode(char* buffer, uint32_t codePoint)
{
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    if (codePoint < 0x80) {
        out[0] = static_cast<unsigned char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    // Values above U+10FFFF are written as U+FFFD in 3 bytes.
    if (codePoint >= 0x110000)
        codePoint = kReplacement;
    if (codePoint < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    return 4;
}

namespace {

// Eight units from `s` (16 bytes) when every one is below 0x80: their bytes, in order, into `out` (when given)
// and true; false (nothing written) otherwise. Markup is mostly ASCII: its units go eight at a time.
bool AsciiUnits8(const unsigned char* s, bool bigEndian, char* out)
{
#if defined(__SSE2__)
    // For big-endian input the two bytes of each lane are swapped, so every lane holds the unit's
    // value.
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    if (bigEndian)
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    const __m128i high = _mm_and_si128(v, _mm_set1_epi16(int16_t(0xFF80)));
    // Each lane must have no bit at 0x80 or above; the byte mask is 0xFFFF only when all eight
    // lanes are zero there.
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
        return false;
    if (out)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
    return true;
#else
    (void)s;
    (void)bigEndian;
    (void)out;
    // Without SSE2 every block falls back to one unit at a time.
    return false;
#endif
}

} // namespace

std::optional<std::string> UTF16ToUTF8(const char* bytes, size_t length)
{
    if (bytes == nullptr || length < 2)
        return std::nullopt;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    bool bigEndian;
    // Units begin at the mark itself, so U+FEFF is converted too, as EF BB BF. An odd trailing
    // byte is dropped by the halving below.
    if (s[0] == 0xFF && s[1] == 0xFE)
        bigEndian = false;
    else if (s[0] == 0xFE && s[1] == 0xFF)
        bigEndian = true;
    else
        return std::nullopt;

    const size_t units = length / 2;
    const int high = bigEndian ? 0 : 1;
    const auto unitAt = [&](size_t i) { return uint32_t(s[2 * i + high]) << 8 | s[2 * i + (1 - high)]; };
    // Each unit is written on its own, in 1, 2 or 3 bytes: the length is counted first, so that the string
    // is made (and cleared) at its size rather than at three bytes a unit. Blocks of eight ASCII units take
    // one step; a block with any other unit goes a unit at a time.
    size_t size = 0;
    for (size_t i = 0; i < units;) {
        // Both passes make the same block choices on the same bytes, so the counted size matches
        // what is written.
        if (i + 8 <= units && AsciiUnits8(s + 2 * i, bigEndian, nullptr)) {
            size += 8;
            i += 8;
            continue;
        }
        for (const size_t end = std::min(i + 8, units); i < end; ++i) {
            const uint32_t unit = unitAt(i);
            // For example, 0x41 counts 1, 0xE9 counts 2, and 0x20AC counts 3.
            size += 1 + (unit >= 0x80) + (unit >= 0x800);
        }
    }
    std::string result(size, '\0');
    char* out = result.data();
    for (size_t i = 0; i < units;) {
        if (i + 8 <= units && AsciiUnits8(s + 2 * i, bigEndian, out)) {
            out += 8;
            i += 8;
            continue;
        }
        for (const size_t end = std::min(i + 8, units); i < end; ++i) {
            const uint32_t unit = unitAt(i);
            if (unit < 0x80)
                *out++ = static_cast<char>(unit);
            else
                out += UTF8Encode(out, unit);
        }
    }
    return result;
}

void Fatal(int32_t code, const char* message)
{
    // The message is printed as it is, with no newline, before the throw; code is 0 for failures
    // other than range errors.
    std::fprintf(stderr, "%s", message);
    throw XError(code);
}

namespace {

// The date reader's integer: strtol's syntax (leading white space, a sign, decimal digits), read without
// the locale. Returns null and the value, or the failure text with its code.
struct DateInteger {
    const char* error = nullptr;
    int32_t code = 0;
    int32_t value = 0;
};

bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only the pointer is advanced, and only when digits were found; a range failure still moves it
// past them.
DateInteger ReadDateInteger(const char** position)
{
    DateInteger result;
    const char* p = *position;
    while (IsCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const char* digits = p;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (p == digits) {
        // strtol leaves the position where it was when it reads nothing.
        result.error = "no integer found";
        return result;
    }
    unsigned long long magnitude = 0;
    // from_chars reports overflow of unsigned long long through ec, which lands in the same range
    // error.
    const auto [end, ec] = std::from_chars(digits, p, magnitude);
    (void)end;
    *position = p;
    // strtol's range is that of long: LONG_MIN's magnitude is one more than LONG_MAX.
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LONG_MAX) + 1 : LONG_MAX;
    if (ec != std::errc() || magnitude > limit) {
        result.error = "error converting integer";
        result.code = ERANGE;
        return result;
    }
    // The subtraction wraps, so a magnitude of LONG_MAX + 1 becomes LONG_MIN; "-5" gives -5.
    const long value = negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
    // A value that fits in long but not in int32_t fails with code 0.
    if (value < INT32_MIN || value > INT32_MAX) {
        result.error = "integer %ld out of range";
        return result;
    }
    result.value = static_cast<int32_t>(value);
    return result;
}

} // namespace

int32_t ParseDateInteger(const char** position)
{
    const DateInteger read = ReadDateInteger(position);
    if (read.error != nullptr)
        Fatal(read.code, read.error);
    return read.value;
}

namespace {

// The date reader proper: null on success, else the reason.
const char* ReadW3CDate(const char* text, time_t* result)
{
    const char* p = text;
    int32_t year = 0;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int64_t zoneOffset = 0;

    // Every field goes through the same reader, so leading blanks and signs are accepted inside
    // fields too.
    auto integer = [&p](int32_t* value) -> const char* {
        const DateInteger read = ReadDateInteger(&p);
        *value = read.value;
        return read.error;
    };

    if (const char* e = integer(&year))
        return e;
    // tm_year counts from 1900, and earlier years are refused.
    if (year < 1900)
        return "year too early";
    if (*p == '-') {
        ++p;
        if (const char* e = integer(&month))
            return e;
        if (month < 1 || month > 12)
            return "invalid month number";
        if (*p == '-') {
            ++p;
            if (const char* e = integer(&day))
                return e;
            if (day < 1 || day > 31)
                return "invalid day number";
            // A time needs hours and minutes; seconds and a fraction are optional, but a zone (Z
            // or ±hh:mm) is required.
            if (*p == 'T') {
                ++p;
                if (const char* e = integer(&hour))
                    return e;
                if (hour < 0 || hour > 23)
                    return "invalid hour number";
                if (*p != ':')
                    return "no minutes field found";
                ++p;
                if (const char* e = integer(&minute))
                    return e;
                if (minute < 0 || minute > 59)
                    return "invalid minute number";
                if (*p == ':') {
                    ++p;
                    if (const char* e = integer(&second))
                        return e;
                    if (second < 0 || second > 61)
                        return "invalid second number";
                    if (*p == '.') {
                        ++p;
                        // Fraction digits are skipped and add nothing to the result.
                        while (*p >= '0' && *p <= '9')
                            ++p;
                    }
                }
                if (*p == 'Z') {
                    ++p;
                } else if (*p == '+' || *p == '-') {
                    const int64_t sign = *p == '-' ? -1 : 1;
                    ++p;
                    int32_t zoneHours = 0;
                    int32_t zoneMinutes = 0;
                    if (const char* e = integer(&zoneHours))
                        return e;
                    if (*p != ':')
                        return "no minutes field found in timezone";
                    ++p;
                    if (const char* e = integer(&zoneMinutes))
                        return e;
                    // The sign covers hours and minutes: "+02:00" gives 7200, so 10:00+02:00
                    // becomes 08:00 UTC.
                    zoneOffset = sign * (int64_t(zoneHours) * 3600 + int64_t(zoneMinutes) * 60);
                } else {
                    return "invalid timezone";
                }
            }
        }
    }
    // The whole string must be consumed, so trailing text fails.
    if (*p != '\0')
        return "invalid W3 date";

    // The fields are UTC: timegm, which does not read the process's time zone as mktime would.
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    errno = 0;
    // timegm normalises its fields, so 2021-02-31 becomes 3 March and second 60 rolls into the
    // next minute.
    const time_t utc = timegm(&fields);
    // -1 is also a real time (one second before the epoch), so errno separates it from failure.
    if (utc == static_cast<time_t>(-1) && errno != 0)
        return "error calling mktime";
    *result = utc - static_cast<time_t>(zoneOffset);
    return nullptr;
}

} // namespace

time_t ParseW3CDate(const char* text)
{
    // Null is read as empty, which fails with "no integer found" and yields -1.
    if (text == nullptr)
        text = "";
    time_t result = -1;
    if (const char* reason = ReadW3CDate(text, &result)) {
        std::fprintf(stderr, "%s", reason);
        std::fprintf(stderr, "Error  creating date");
        return -1;
    }
    return result;
}

std::optional<std::string> GetExtension(const char* text)
{
    if (text == nullptr)
        return std::nullopt;
    // The last dot wins: "a.tar.gz" gives "gz", while a trailing dot or no dot gives nullopt.
    const char* dot = std::strrchr(text, '.');
    if (dot == nullptr || dot[1] == '\0')
        return std::nullopt;
    return std::string(dot + 1);
}

std::wstring WideFileName(std::wstring_view path)
{
    // Only backslashes separate: "C:\a\b.txt" gives "b.txt".
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring_view::npos)
        return std::wstring(path);
    return std::wstring(path.substr(slash + 1));
}

std::wstring WideFileStem(std::wstring_view path)
{
    const size_t slash = path.rfind(L'\\');
    // Without a backslash the path comes back whole, extension included.
    if (slash == std::wstring_view::npos)
        return std::wstring(path);
    const std::wstring_view name = path.substr(slash + 1);
    // The name is cut at its last dot: "b.tar.gz" gives "b.tar". A name without a dot is kept
    // whole, because npos takes the rest.
    return std::wstring(name.substr(0, name.rfind(L'.')));
}
