#include "PlatformCollation.h"

#include <unicode/ucol.h>

#include <climits>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};

std::mutex g_CollatorLock;
std::map<std::string, std::unique_ptr<UCollator, CollatorCloser>> g_Collators;

// Opening a collator is costly: one per locale, kept for the life of the process. Called with the lock held.
UCollator* CollatorFor(const std::string& locale)
{
    auto found = g_Collators.find(locale);
    if (found != g_Collators.end()) {
        return found->second.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorCloser> collator(ucol_open(locale.c_str(), &status));
    if (U_FAILURE(status) || !collator) {
        return nullptr;
    }
    ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setStrength(collator.get(), UCOL_SECONDARY); // case and width are tertiary differences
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
    UCollator* collator = CollatorFor(locale);
    if (collator == nullptr) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                     static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}
