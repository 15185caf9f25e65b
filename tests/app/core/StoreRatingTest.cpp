/*
 * Exercises MacAppStoreRating: its JSON scanner, which finds only values followed by a comma, the
 * strict UTF-8 conversion that feeds it, the country taken from the locale variables, and the
 * ratings URL built from the store identifier. The lookup tests run a loopback HTTP server. They
 * check that the identifier is set only when the answer names this bundle, and that Shutdown or
 * the timeout ends a transfer that gets no answer.
 */
#include "core/MacAppStoreRating.h"

#include "LoopbackHttpServer.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

std::optional<std::string> Scan(const std::string& key, const std::string& json)
{
    // Malformed JSON never reaches the scanner. A marker string is returned instead so a row can
    // expect it, and it stays distinct from nullopt, which means the key was not found.
    const std::optional<std::u16string> text = UTF8ToUTF16Strict(json);
    if (!text)
        return "<not UTF-8>";
    // The keys in the rows are plain identifiers, so the strict conversion succeeds and is
    // dereferenced without a check.
    const std::optional<std::u16string> k = UTF8ToUTF16Strict(key);
    const std::optional<std::u16string> value = MacAppStoreRating::valueForKey_inJSON(*k, *text);
    if (!value)
        return std::nullopt;
    return UTF16ToUTF8Lenient(*value);
}

struct ScanRow {
    const char* name;
    const char* key;
    std::string json;
    std::optional<std::string> expected;
};

TEST(StoreRating, ScannerReadsValuesFollowedByAComma)
{
    const ScanRow rows[] = {
        {"number", "trackId", R"({"trackId": 123, "x": 1})", "123"},
        {"quoted identifier loses its quotes", "bundleId", R"({"bundleId":"org.vellumax.Vellumax", "a":1})",
            "org.vellumax.Vellumax"},
        {"string holding a comma is returned whole", "name", R"({"name": "a, b", "x": 1})", "a, b"},
        {"string with a comma and no comma after it keeps what was found", "name", R"({"x":1, "name": "a, b"})", "a"},
        {"escaped slash", "url", R"({"url": "http:\/\/x", "z":0})", "http://x"},
        {"escape of U+00E9", "t", R"({"t": "caf\u00e9", "z":0})", "caf\xC3\xA9"},
        {"backspace escape", "t", R"({"t": "a\bc", "z":0})", "a\bc"},
        {"newline, tab and quote escapes", "t", R"({"t": "a\n\t\"q", "z":0})", "a\n\t\"q"},
        {"last member of the text is not found", "last", R"({"a": 1, "last": 2})", std::nullopt},
        {"missing key", "trackId", R"({"a": 1, "b": 2})", std::nullopt},
        {"no colon after the key", "a", R"("a" ,)", std::nullopt},
        {"surrogate pair joined", "t", R"({"t": "\ud83d\ude00", "z":0})", "\xF0\x9F\x98\x80"},
        {"lone surrogate becomes U+FFFD", "t", R"({"t": "x\ud83dy", "z":0})", "x\xEF\xBF\xBDy"},
        // A "\u" with fewer than four hexadecimal digits stops the unescaping: the text stays as it is.
        {"escape cut short at the end", "t", R"({"t": "ab\u12", "z":0})", "ab\\u12"},
        {"escape with non-hex digits", "t", R"({"t": "\uZZZZ", "z":0})", "\\uZZZZ"},
        {"escape with three digits", "t", R"({"t": "\u00e", "z":0})", "\\u00e"},
        {"valid escape before a broken one is replaced", "t", R"({"t": "\u0041\u12", "z":0})", "A\\u12"},
    };
    for (const ScanRow& row : rows)
        EXPECT_EQ(Scan(row.key, row.json), row.expected) << row.name;
}

TEST(StoreRating, StrictUTF8RefusesMalformedBytes)
{
    // Each malformed input must be refused; the streamed size tells the failing row apart.
    for (const std::string bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF"})
        EXPECT_FALSE(UTF8ToUTF16Strict(bad).has_value()) << bad.size();
    // A four-byte sequence becomes two UTF-16 units, a surrogate pair.
    EXPECT_EQ(UTF8ToUTF16Strict("\xF0\x9F\x98\x80")->size(), 2u);
}

TEST(StoreRating, CountryComesFromTheLocaleVariables)
{
    struct Row {
        std::optional<std::string> all, messages, lang;
        std::string country;
    };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG. The region after the underscore is kept,
    // upper-cased and without its encoding or modifier, so "pt_br" gives "BR". "C", or no variable
    // at all, gives an empty country.
    const Row rows[] = {
        {std::nullopt, std::nullopt, "de_DE.UTF-8", "DE"},
        {"fr_CA.UTF-8@euro", std::nullopt, "de_DE.UTF-8", "CA"},
        {std::nullopt, "pt_br", "de_DE", "BR"},
        {"C", std::nullopt, std::nullopt, ""},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Row& row : rows) {
        // Each row gets its own ScopedEnv, so one row's variables cannot leak into the next.
        ScopedEnv env;
        env.Set("LC_ALL", row.all).Set("LC_MESSAGES", row.messages).Set("LANG", row.lang);
        EXPECT_EQ(MacAppStoreRating::CountryFromEnvironment(), row.country);
    }
}

TEST(StoreRating, RatingsURLIsBuiltFromTheIdentifierOnly)
{
    // With no identifier yet, the action opens nothing and there is no ratings URL. Once the
    // identifier is set, the URL is the base followed by "id" and the identifier, and
    // setRatingsURL overrides it.
    MacAppStoreRating rating("", "https://store.example/app/", std::chrono::seconds(1));
    std::vector<std::string> opened;
    auto open = [&](const std::string& url) { opened.push_back(url); };
    rating.RateApplicationAction(open);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(rating.ratingsURL().has_value());
    rating.setAppStoreID(1234567890123ull);
    rating.RateApplicationAction(open);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://store.example/app/id1234567890123");
    rating.setRatingsURL("https://explicit.example/rate");
    EXPECT_EQ(rating.ratingsURL(), "https://explicit.example/rate");
}

TEST(StoreRating, NoLookupAddressStartsNoThread)
{
    // An empty lookup address makes the rating unavailable, so applicationLaunched starts no
    // lookup and the identifier stays 0.
    MacAppStoreRating rating("", "", std::chrono::seconds(1));
    EXPECT_FALSE(rating.IsAvailable());
    rating.applicationLaunched();
    EXPECT_FALSE(rating.LookupStarted());
    EXPECT_EQ(rating.appStoreID(), 0u);
}

// One lookup on the test thread against the loopback server's answer; returns the identifier found.
std::uint64_t LookUp(const LoopbackHttpServer::Reply& reply)
{
    LoopbackHttpServer server([&](const std::string&) { return reply; });
    MacAppStoreRating rating(server.Url("/lookup"), "https://store.example/", std::chrono::seconds(5));
    // Called directly, the lookup runs on this thread and has finished when it returns, so the
    // identifier can be read at once.
    rating.checkForConnectivityInBackground();
    return rating.appStoreID();
}

const char kAnswer[] =
    R"({"resultCount":1, "results": [{"trackId":987654321, "bundleId":"org.vellumax.Vellumax", "x":0}]})";

TEST(StoreRating, LoopbackLookupSetsTheIdentifierOfOurBundleOnly)
{
    LoopbackHttpServer server([](const std::string&) { return LoopbackHttpServer::Ok(kAnswer); });
    MacAppStoreRating rating(server.Url("/lookup"), "https://store.example/", std::chrono::seconds(5));
    rating.setAppStoreCountry("DE");
    rating.applicationLaunched();
    EXPECT_TRUE(rating.LookupStarted());
    // The main thread reads the identifier while the lookup thread writes it.
    for (int i = 0; i < 500 && rating.appStoreID() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rating.Shutdown();
    EXPECT_EQ(rating.appStoreID(), 987654321u);
    ASSERT_EQ(server.Targets().size(), 1u);
    // The request carries the country set above and this bundle's identifier in its query.
    EXPECT_EQ(server.Targets()[0], "/lookup?country=DE&bundleId=org.vellumax.Vellumax");
    EXPECT_EQ(rating.ratingsURL(), "https://store.example/id987654321");
}

TEST(StoreRating, BadAnswersLeaveNoIdentifier)
{
    using Reply = LoopbackHttpServer::Reply;
    struct Row {
        const char* name;
        Reply reply;
    };
    const std::string html = "<html><body>502 Bad Gateway, try later</body></html>";
    // 2 << 20 adds 2,097,152 bytes of padding, so the answer is too large to be taken even though
    // its members would otherwise match.
    std::string huge = R"({"trackId":5, "bundleId":"org.vellumax.Vellumax", "pad":")";
    huge += std::string(2 << 20, 'a') + "\", \"z\":0}";
    const Row rows[] = {
        {"another bundle", LoopbackHttpServer::Ok(R"({"trackId":5, "bundleId":"org.other.App", "x":0})")},
        {"truncated escape in the bundle",
            LoopbackHttpServer::Ok(R"({"trackId":5, "bundleId":"org.vellumax\u12", "x":0})")},
        {"lone surrogate in the bundle", LoopbackHttpServer::Ok(R"({"trackId":5, "bundleId":"\ud800", "x":0})")},
        {"not UTF-8",
            LoopbackHttpServer::Ok("{\"trackId\":5, \"bundleId\":\"org.vellumax.Vellumax\", \"x\":\"\xFF\"}")},
        {"an HTML error page", {"HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n" + html, false}},
        {"two MiB answer", LoopbackHttpServer::Ok(huge)},
        {"redirect to a file", LoopbackHttpServer::Redirect("file:///etc/passwd")},
        {"empty answer", LoopbackHttpServer::Ok("")},
    };
    for (const Row& row : rows) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(LookUp(row.reply), 0u) << row.name;
        const std::string err = testing::internal::GetCapturedStderr();
        // Only the oversized answer writes to stderr, and exactly one line; every other bad answer
        // is dropped silently.
        if (std::string(row.name) == "two MiB answer")
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        else
            EXPECT_EQ(err, "") << row.name;
    }
    // The same answer within the limit is taken.
    EXPECT_EQ(LookUp(LoopbackHttpServer::Ok(kAnswer)), 987654321u);
}

TEST(StoreRating, ShutdownAbortsALookupThatNeverGetsAnAnswer)
{
    // This server's reply never answers the request, so only the abort or the timeout can end the
    // transfer.
    LoopbackHttpServer server([](const std::string&) { return LoopbackHttpServer::Reply{"", true}; });
    MacAppStoreRating rating(server.Url("/lookup"), "https://store.example/", std::chrono::seconds(60));
    rating.applicationLaunched();
    // Waiting until the server has seen the request makes Shutdown interrupt a transfer in
    // progress, not one that has not yet started.
    for (int i = 0; i < 500 && server.Targets().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.Targets().size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    rating.Shutdown();
    // Far below the 60-second timeout: the abort flag ended the transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(rating.appStoreID(), 0u);
}

TEST(StoreRating, TimeoutEndsALookupThatNeverGetsAnAnswer)
{
    LoopbackHttpServer server([](const std::string&) { return LoopbackHttpServer::Reply{"", true}; });
    MacAppStoreRating rating(server.Url("/lookup"), "https://store.example/", std::chrono::milliseconds(300));
    // The 300 ms timeout ends the lookup on this thread and leaves the identifier at 0.
    rating.checkForConnectivityInBackground();
    EXPECT_EQ(rating.appStoreID(), 0u);
}

} // namespace
