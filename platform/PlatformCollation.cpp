#include "PlatformCollation.h"

#include "PlatformLibrary.h"

#include <unicode/ucol.h>

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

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
};

// The functions, or null when the library cannot be loaded (tried once per process; the one line that says so
// goes to standard error then).
const Icu* LoadIcu()
{
    static const Icu* const loaded = []() -> const Icu* {
        void* library = PlatformOpenLibrary("libicui18n.so." U_ICU_VERSION_SHORT);
        if (!library) {
            std::fprintf(stderr, "sorting falls back to byte order: libicu not found\n");
            return nullptr;
        }
        static Icu icu;
        PlatformFunctionFinder finder(library);
        finder.Find(VELLUMAX_ICU_NAME(ucol_open), icu.open);
        finder.Find(VELLUMAX_ICU_NAME(ucol_close), icu.close);
        finder.Find(VELLUMAX_ICU_NAME(ucol_setAttribute), icu.setAttribute);
        finder.Find(VELLUMAX_ICU_NAME(ucol_setStrength), icu.setStrength);
        finder.Find(VELLUMAX_ICU_NAME(ucol_strcollUTF8), icu.strcollUTF8);
        if (!finder.Complete()) {
            dlclose(library);
            std::fprintf(stderr, "sorting falls back to byte order: libicu not found\n");
            return nullptr;
        }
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

} // namespace

std::optional<int> PlatformCollate(std::string_view a, std::string_view b, const std::string& locale)
{
    if (a.size() > INT32_MAX || b.size() > INT32_MAX) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(g_CollatorLock);
    const Icu* icu = LoadIcu();
    if (icu == nullptr) {
        return std::nullopt;
    }
    UCollator* collator = CollatorFor(*icu, locale);
    if (collator == nullptr) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = icu->strcollUTF8(
        collator, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}
