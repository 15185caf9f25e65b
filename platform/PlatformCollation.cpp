#include "PlatformCollation.h"

#include "PlatformLibrary.h"

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// ICU is loaded the first time something is collated: it is large, and a conversion never needs it, so a
// process that never sorts does not pay for mapping and relocating it. The header gives the types, the
// library's version and the versioned names of its functions ("ucol_open" is "ucol_open_72").
#define VELLUMAX_ICU_NAME2(name) #name
#define VELLUMAX_ICU_NAME(name) VELLUMAX_ICU_NAME2(name)

struct Icu {
    decltype(&ucol_open) open = nullptr;
    decltype(&ucol_close) close = nullptr;
    decltype(&ucol_setAttribute) setAttribute = nullptr;
    decltype(&ucol_setStrength) setStrength = nullptr;
    decltype(&ucol_strcollUTF8) strcollUTF8 = nullptr;
    decltype(&ucol_getSortKey) getSortKey = nullptr;
    decltype(&u_strFromUTF8WithSub) fromUTF8 = nullptr; // libicuuc's, found through libicui18n's handle
};

// The functions, or null when the library cannot be loaded (tried once per process; the one line that says so
// goes to standard error then).
const Icu* LoadIcu()
{
    static const Icu* const loaded = []() -> const Icu* {
        static Icu icu;
        PlatformFunctionFinder finder(PlatformOpenLibrary("libicui18n.so." U_ICU_VERSION_SHORT));
        finder.Find(VELLUMAX_ICU_NAME(ucol_open), icu.open);
        finder.Find(VELLUMAX_ICU_NAME(ucol_close), icu.close);
        finder.Find(VELLUMAX_ICU_NAME(ucol_setAttribute), icu.setAttribute);
        finder.Find(VELLUMAX_ICU_NAME(ucol_setStrength), icu.setStrength);
        finder.Find(VELLUMAX_ICU_NAME(ucol_strcollUTF8), icu.strcollUTF8);
        finder.Find(VELLUMAX_ICU_NAME(ucol_getSortKey), icu.getSortKey);
        finder.Find(VELLUMAX_ICU_NAME(u_strFromUTF8WithSub), icu.fromUTF8);
        if (!finder.Loaded("sorting falls back to byte order: libicu not found\n"))
            return nullptr;
        return &icu; // the library stays loaded for the life of the process
    }();
    return loaded;
}

struct CollatorCloser {
    void (*close)(UCollator*) = nullptr;
    void operator()(UCollator* collator) const { close(collator); }
};

std::mutex g_CollatorLock;
std::map<std::string, std::unique_ptr<UCollator, CollatorCloser>> g_Collators;

// Opening a collator is costly: one per locale, kept for the life of the process. Called with the lock held.
UCollator* CollatorFor(const Icu& icu, const std::string& locale)
{
    auto found = g_Collators.find(locale);
    if (found != g_Collators.end()) {
        return found->second.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorCloser> collator(icu.open(locale.c_str(), &status), CollatorCloser{icu.close});
    if (U_FAILURE(status) || !collator) {
        return nullptr;
    }
    icu.setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    icu.setStrength(collator.get(), UCOL_SECONDARY); // case and width are tertiary differences
    if (U_FAILURE(status)) {
        return nullptr;
    }
    UCollator* result = collator.get();
    g_Collators.emplace(locale, std::move(collator));
    return result;
}

// Runs `use` with the loaded library and the locale's collator under the collators' lock; nullopt when either
// is missing.
template <typename Use>
auto WithCollator(const std::string& locale, Use use) -> decltype(use(nullptr, nullptr))
{
    std::lock_guard<std::mutex> lock(g_CollatorLock);
    const Icu* icu = LoadIcu();
    if (icu == nullptr) {
        return std::nullopt;
    }
    UCollator* collator = CollatorFor(*icu, locale);
    if (collator == nullptr) {
        return std::nullopt;
    }
    return use(icu, collator);
}

} // namespace

std::optional<int> PlatformCollate(std::string_view a, std::string_view b, const std::string& locale)
{
    if (a.size() > INT32_MAX || b.size() > INT32_MAX) {
        return std::nullopt;
    }
    return WithCollator(locale, [&](const Icu* icu, UCollator* collator) -> std::optional<int> {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = icu->strcollUTF8(
            collator, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), &status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
    });
}

std::optional<std::string> PlatformCollationKey(std::string_view text, const std::string& locale)
{
    // UTF-16 is never longer in code units than UTF-8 in bytes.
    if (text.size() > INT32_MAX / 4) {
        return std::nullopt;
    }
    return WithCollator(locale, [&](const Icu* icu, UCollator* collator) -> std::optional<std::string> {
        std::vector<UChar> units(text.size() + 1);
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        icu->fromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
            static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
        if (U_FAILURE(status) || length < 0 || length > static_cast<int32_t>(text.size())) {
            return std::nullopt;
        }
        // The key's length, its closing zero byte included; a second call when the first guess was short.
        std::string key(static_cast<size_t>(length) * 4 + 16, '\0');
        int32_t needed = icu->getSortKey(
            collator, units.data(), length, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
        if (needed > static_cast<int32_t>(key.size())) {
            key.resize(static_cast<size_t>(needed));
            needed = icu->getSortKey(collator, units.data(), length, reinterpret_cast<uint8_t*>(key.data()),
                static_cast<int32_t>(key.size()));
        }
        if (needed <= 0 || needed > static_cast<int32_t>(key.size())) {
            return std::nullopt;
        }
        key.resize(static_cast<size_t>(needed) - 1);
        return key;
    });
}
