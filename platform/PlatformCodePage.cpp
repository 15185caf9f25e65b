/*
 * Decodes code-page bytes to UTF-8 through ICU converters loaded at run time from libicuuc.
 * PlatformDecodeCodePage first checks its input. It then opens a converter by trying three name
 * forms for the number and converts to UTF-16 in one call, into a buffer sized for the worst case.
 * Finally it joins surrogate pairs and writes each code point through AppendUTF8.
 */
#include "PlatformCodePage.h"

#include "PlatformLibrary.h"

#include <unicode/ucnv.h>

#include <climits>
#include <cstdio>
#include <vector>

namespace {

// Two levels are needed because the ICU headers define each function name as a macro for its
// versioned symbol. The outer macro expands that name before the inner one turns it into a string.
#define VELLUMAX_ICU_NAME2(name) #name
#define VELLUMAX_ICU_NAME(name) VELLUMAX_ICU_NAME2(name)

struct IcuConverters {
    decltype(&ucnv_open) open = nullptr;
    decltype(&ucnv_close) close = nullptr;
    decltype(&ucnv_toUChars) toUChars = nullptr;
};

// libicuuc is loaded the first time a code page other than 1252 is met (rare: RTF files name one), as the
// collation unit loads libicui18n. Null when it cannot be had.
const IcuConverters* LoadConverters()
{
    // Initialized once, thread-safely, through the lambda; a failed load is cached as null and not
    // retried.
    static const IcuConverters* const loaded = []() -> const IcuConverters* {
        static IcuConverters icu;
        PlatformFunctionFinder finder(PlatformOpenLibrary("libicuuc.so." U_ICU_VERSION_SHORT));
        finder.Find(VELLUMAX_ICU_NAME(ucnv_open), icu.open);
        finder.Find(VELLUMAX_ICU_NAME(ucnv_close), icu.close);
        finder.Find(VELLUMAX_ICU_NAME(ucnv_toUChars), icu.toUChars);
        if (!finder.Loaded("text in code pages other than 1252 is read as Windows-1252: libicu not found\n", nullptr))
            return nullptr;
        return &icu;
    }();
    return loaded;
}

} // namespace

std::optional<std::string> PlatformDecodeCodePage(int codePage, std::string_view bytes)
{
    // The size bound keeps bytes.size() * 2 + 1 within int32: 1073741823 * 2 + 1 is 2147483647,
    // exactly INT32_MAX.
    if (codePage <= 0 || codePage > 65535 || bytes.size() > INT32_MAX / 2)
        return std::nullopt;
    const IcuConverters* icu = LoadConverters();
    if (icu == nullptr)
        return std::nullopt;
    UConverter* converter = nullptr;
    // The first name form that opens wins; for 1251 the tries are windows-1251, cp1251, then
    // ibm-1251. A converter returned with a failing status is closed before the next try.
    for (const char* form : {"windows-%d", "cp%d", "ibm-%d"}) {
        char name[32];
        std::snprintf(name, sizeof name, form, codePage);
        UErrorCode status = U_ZERO_ERROR;
        converter = icu->open(name, &status);
        if (U_SUCCESS(status) && converter != nullptr)
            break;
        if (converter != nullptr)
            icu->close(converter);
        converter = nullptr;
    }
    if (converter == nullptr)
        return std::nullopt;
    // A byte never becomes more than two UTF-16 units in these code pages; one more for the terminator.
    std::vector<UChar> units(bytes.size() * 2 + 1);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = icu->toUChars(converter, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
        static_cast<int32_t>(bytes.size()), &status);
    icu->close(converter);
    // The output is used only when ICU reports success and a length that fits within the buffer.
    if (U_FAILURE(status) || length < 0 || static_cast<size_t>(length) > units.size())
        return std::nullopt;
    std::string out;
    // Each UTF-16 unit gives at most three UTF-8 bytes, and a surrogate pair of two units gives
    // four.
    out.reserve(static_cast<size_t>(length) * 3);
    for (int32_t k = 0; k < length; ++k) {
        uint32_t u = units[static_cast<size_t>(k)];
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < length) {
            const uint32_t low = units[static_cast<size_t>(k) + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. A lone surrogate passes through unchanged and becomes U+FFFD in
                // AppendUTF8.
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++k;
            }
        }
        AppendUTF8(out, u);
    }
    return out;
}

// For example, U+00E9 takes the two-byte branch: 0xC0 | (0xE9 >> 6) gives 0xC3, then 0x80 | 0x29
// gives 0xA9.
void AppendUTF8(std::string& out, uint32_t c)
{
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
