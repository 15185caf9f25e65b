#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/WorkerThread.h"

// The store rating prompt. Once per launch a secondary thread asks the store's lookup service for the store
// identifier of this application's bundle identifier in the user's country; the rating action then opens the
// store page of that identifier. The lookup address and the page prefix are build settings
// (VELLUMAX_STORE_LOOKUP_URL, VELLUMAX_STORE_PAGE_URL), empty by default: without a lookup address no thread
// starts and the window hides its rating item (`IsAvailable`).
class MacAppStoreRating {
public:
    // The largest answer read; a longer one is refused whole (no identifier).
    static constexpr std::size_t kMaxAnswerBytes = 1 << 20;

    // With the build settings and a 30-second timeout.
    MacAppStoreRating();
    MacAppStoreRating(std::string lookupURL, std::string pagePrefix, std::chrono::milliseconds timeout);
    // Aborts a running lookup and joins its thread.
    ~MacAppStoreRating();
    MacAppStoreRating(const MacAppStoreRating&) = delete;
    MacAppStoreRating& operator=(const MacAppStoreRating&) = delete;

    // True when a lookup address is set: the rating item is shown.
    bool IsAvailable() const { return !m_LookupURL.empty(); }

    // Starts the lookup on its own thread (once; nothing without a lookup address).
    void applicationLaunched();
    // The lookup itself, on the calling thread.
    void checkForConnectivityInBackground();
    // Aborts a running lookup (its transfer ends within about a second) and joins its thread.
    void Shutdown();
    // True once applicationLaunched has started the lookup thread.
    bool LookupStarted() const { return m_Thread.started(); }

    // The value of `key` in `json` by the store answer's small scanner: the text between the colon after the
    // quoted key and the next comma, unquoted and unescaped. Nothing when the key, the colon or the comma is
    // missing. A "\u" escape with fewer than four hexadecimal digits after it ends the unescaping there and the
    // rest is kept as it stands.
    static std::optional<std::u16string> valueForKey_inJSON(std::u16string_view key, std::u16string_view json);

    // The store page: the explicit `ratingsURL` when set, else the page prefix followed by "id" and the
    // identifier in decimal; nothing while the identifier is 0 or without a page prefix.
    std::optional<std::string> ratingsURL() const;
    // Opens `ratingsURL` through `openURL` when the identifier is known; otherwise nothing happens.
    void RateApplicationAction(const std::function<void(const std::string&)>& openURL) const;

    std::uint64_t appStoreID() const { return m_AppStoreID.load(); }
    void setAppStoreID(std::uint64_t id) { m_AppStoreID.store(id); }
    // Set these before applicationLaunched: the lookup thread reads them.
    const std::string& appStoreCountry() const { return m_AppStoreCountry; }
    void setAppStoreCountry(std::string country) { m_AppStoreCountry = std::move(country); }
    const std::string& applicationBundleID() const { return m_ApplicationBundleID; }
    void setApplicationBundleID(std::string id) { m_ApplicationBundleID = std::move(id); }
    void setRatingsURL(std::optional<std::string> url) { m_RatingsURL = std::move(url); }

    // The request the lookup sends.
    std::string LookupRequestURL() const;

    // The country code of the user's locale: the territory of LC_ALL, else LC_MESSAGES, else LANG
    // ("de_DE.UTF-8" gives "DE"); empty for "C", "POSIX" or none.
    static std::string CountryFromEnvironment();

private:
    std::string m_LookupURL;
    std::string m_PagePrefix;
    std::chrono::milliseconds m_Timeout;
    std::atomic<std::uint64_t> m_AppStoreID{0};
    std::string m_AppStoreCountry;
    std::string m_ApplicationBundleID;
    std::optional<std::string> m_RatingsURL;
    std::atomic<bool> m_Abort{false};
    WorkerThread m_Thread;
};

// Strict UTF-8 to UTF-16: nothing when the bytes are not UTF-8 (stray or missing continuation bytes, over-long
// forms, surrogates, values past U+10FFFF).
std::optional<std::u16string> UTF8ToUTF16Strict(std::string_view bytes);
// UTF-16 to UTF-8 with surrogate pairs joined and lone surrogates written as U+FFFD.
std::string UTF16ToUTF8Lenient(std::u16string_view text);
