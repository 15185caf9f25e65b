/*
 * Runs the store lookup and the rating action. applicationLaunched starts one worker thread that
 * builds the request from the lookup address, the country and either the known identifier or the
 * bundle identifier, and fetches at most kMaxAnswerBytes. The answer is decoded strictly from
 * UTF-8, and bundleId and trackId are read with a small key scanner. The identifier is stored only
 * when the answer's bundleId matches and no identifier is set yet; the atomic lets ratingsURL and
 * RateApplicationAction read it from another thread. Shutdown, also run by the destructor, raises
 * the abort flag and joins the thread before the object goes away.
 */
#include "MacAppStoreRating.h"

#include "core/Preferences.h"

#include "HttpGet.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool IsWhiteSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
        (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Strips the white space IsWhiteSpace lists from both ends of a view, without copying; an
// all-blank text gives an empty view.
std::u16string_view Trim(std::u16string_view text)
{
    while (!text.empty() && IsWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to)
{
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // scanned again.
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The store's identifiers are decimal; leading white space and a plus sign are read as strtoll reads them, a
// value past 2^63 - 1 saturates there, and a negative or missing number gives 0 (no identifier).
std::uint64_t IdentifierValue(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    std::uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - '0');
        // This test keeps value * 10 + digit within INT64_MAX: for "9223372036854775807" the last
        // digit 7 still fits, but a last digit 8 saturates.
        if (value > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10)
            return static_cast<std::uint64_t>(INT64_MAX);
        value = value * 10 + digit;
    }
    return value;
}

// Keeps only the unreserved characters and writes every other byte as '%' and two upper-case hex
// digits: a space gives "%20", and the UTF-8 byte 0xC3 gives "%C3".
std::string PercentEncode(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::optional<std::u16string> UTF8ToUTF16Strict(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = s[i];
        uint32_t value = 0;
        size_t length = 0;
        uint32_t minimum = 0;
        // Lead bytes 0xC0 and 0xC1 could only start over-long two-byte forms, and leads from 0xF5
        // up could only give values past U+10FFFF, so the ranges below leave them out.
        if (lead < 0x80) {
            value = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            value = lead & 0x1F;
            length = 2;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            value = lead & 0x0F;
            length = 3;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            value = lead & 0x07;
            length = 4;
            minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        // The whole sequence must fit in the remaining bytes, so a truncated sequence at the end
        // fails instead of being read past the buffer.
        if (length > n - i)
            return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return std::nullopt;
            value = (value << 6) | (s[i + k] & 0x3F);
        }
        // `minimum` rejects over-long forms: E0 80 80 decodes to 0, which is below 0x800.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return std::nullopt;
        // Characters above U+FFFF become a surrogate pair. For U+1F600, 0x1F600 - 0x10000 = 0xF600
        // gives the high unit 0xD800 + 0x3D = 0xD83D and the low unit 0xDC00 + 0x200 = 0xDE00.
        if (value >= 0x10000) {
            value -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (value >> 10));
            out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        } else {
            out += static_cast<char16_t>(value);
        }
        i += length;
    }
    return out;
}

std::string UTF16ToUTF8Lenient(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t value = text[i];
        // A pair is joined only when a low surrogate follows directly: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. A high surrogate alone, or a low one first, becomes
        // U+FFFD.
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (value >= 0xD800 && value <= 0xDFFF) {
            value = 0xFFFD;
        }
        if (value < 0x80) {
            out += static_cast<char>(value);
        } else if (value < 0x800) {
            out += static_cast<char>(0xC0 | (value >> 6));
            out += static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            out += static_cast<char>(0xE0 | (value >> 12));
            out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (value & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (value >> 18));
            out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    return out;
}

MacAppStoreRating::MacAppStoreRating()
    : MacAppStoreRating(VELLUMAX_STORE_LOOKUP_URL, VELLUMAX_STORE_PAGE_URL, std::chrono::seconds(30))
{}

// The country is read from the environment once, here. Later changes go through setAppStoreCountry
// before applicationLaunched.
MacAppStoreRating::MacAppStoreRating(std::string lookupURL, std::string pagePrefix, std::chrono::milliseconds timeout)
    : m_LookupURL(std::move(lookupURL)),
      m_PagePrefix(std::move(pagePrefix)),
      m_Timeout(timeout),
      m_AppStoreCountry(CountryFromEnvironment()),
      m_ApplicationBundleID(kBundleIdentifier)
{}

MacAppStoreRating::~MacAppStoreRating()
{
    Shutdown();
}

void MacAppStoreRating::applicationLaunched()
{
    if (m_LookupURL.empty() || m_Thread.started())
        return;
    // The thread captures `this`. The destructor calls Shutdown, which joins it, so the thread
    // ends before the members it reads.
    m_Thread.Start([this] { checkForConnectivityInBackground(); });
}

void MacAppStoreRating::Shutdown()
{
    m_Abort.store(true);
    m_Thread.Join();
}

std::string MacAppStoreRating::LookupRequestURL() const
{
    std::string url = m_LookupURL;
    // Parameters are appended with '?' or '&' depending on whether the lookup address already has
    // a query. Example result: "...?country=DE&bundleId=..." while the identifier is 0, or
    // "...&id=123" once it is known.
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "country=" + PercentEncode(m_AppStoreCountry);
    if (const std::uint64_t id = m_AppStoreID.load(); id != 0)
        url += "&id=" + std::to_string(id);
    else
        url += "&bundleId=" + PercentEncode(m_ApplicationBundleID);
    return url;
}

void MacAppStoreRating::checkForConnectivityInBackground()
{
    if (m_LookupURL.empty())
        return;
    // The abort flag that Shutdown raises is passed along. A failed, aborted or timed-out transfer
    // gives a status other than Ok, and the lookup then ends without an identifier.
    const HttpGetResult answer = HttpGet(LookupRequestURL(), kMaxAnswerBytes, m_Timeout, &m_Abort);
    if (answer.status == HttpGetResult::Status::TooLarge) {
        std::fprintf(stderr, "The store's answer is larger than %zu bytes and is ignored.\n", kMaxAnswerBytes);
        return;
    }
    if (answer.status != HttpGetResult::Status::Ok)
        return;
    const std::optional<std::u16string> text = UTF8ToUTF16Strict(answer.body);
    if (!text)
        return;
    const std::optional<std::u16string> bundle = valueForKey_inJSON(u"bundleId", *text);
    // Stops when the answer describes another bundle, or when an identifier was already set, for
    // example by setAppStoreID.
    if (!bundle || UTF16ToUTF8Lenient(*bundle) != m_ApplicationBundleID || m_AppStoreID.load() != 0)
        return;
    const std::optional<std::u16string> track = valueForKey_inJSON(u"trackId", *text);
    std::uint64_t expected = 0;
    // compare_exchange only replaces a 0, so an identifier set on another thread since the check
    // above is kept. A missing trackId exchanges 0 for 0.
    m_AppStoreID.compare_exchange_strong(expected, track ? IdentifierValue(UTF16ToUTF8Lenient(*track)) : 0);
}

std::optional<std::u16string> MacAppStoreRating::valueForKey_inJSON(std::u16string_view key, std::u16string_view json)
{
    std::u16string quoted = u"\"";
    quoted += key;
    quoted += u'"';
    // Takes the first occurrence of the quoted key anywhere in the text, with no regard to
    // nesting.
    const size_t keyAt = json.find(quoted);
    if (keyAt == std::u16string_view::npos)
        return std::nullopt;
    const size_t colon = json.find(u':', keyAt + quoted.size());
    if (colon == std::u16string_view::npos)
        return std::nullopt;
    const size_t start = colon + 1;
    size_t comma = json.find(u',', start);
    if (comma == std::u16string_view::npos)
        return std::nullopt;
    // Example: in `"bundleId":"a,b","x":1` the first candidate is `"a`, which opens a quote it
    // does not close, so the loop below extends it to `"a,b"`.
    std::u16string_view candidate = Trim(json.substr(start, comma - start));
    // A quoted string with commas inside: extend to the next comma until the closing quote is reached.
    while (!candidate.empty() && candidate.front() == u'"' && (candidate.size() < 2 || candidate.back() != u'"')) {
        const size_t next = json.find(u',', comma + 1);
        if (next == std::u16string_view::npos)
            break;
        comma = next;
        candidate = Trim(json.substr(start, comma - start));
    }
    // Every leading and trailing quote is stripped, not only one pair.
    while (!candidate.empty() && candidate.front() == u'"')
        candidate.remove_prefix(1);
    while (!candidate.empty() && candidate.back() == u'"')
        candidate.remove_suffix(1);

    std::u16string value(candidate);
    ReplaceAll(value, u"\\\\", u"\\");
    ReplaceAll(value, u"\\/", u"/");
    ReplaceAll(value, u"\\\"", u"\"");
    ReplaceAll(value, u"\\n", u"\n");
    ReplaceAll(value, u"\\r", u"\r");
    ReplaceAll(value, u"\\t", u"\t");
    ReplaceAll(value, u"\\f", u"\f");
    ReplaceAll(value, u"\\b", u"\b");
    for (size_t at = value.find(u"\\u"); at != std::u16string::npos; at = value.find(u"\\u")) {
        if (value.size() - at < 6)
            break;
        int unit = 0;
        bool hex = true;
        for (size_t k = 2; k < 6 && hex; ++k) {
            const int digit = HexValue(value[at + k]);
            hex = digit >= 0;
            unit = unit * 16 + digit;
        }
        if (!hex)
            break;
        value.replace(at, 6, 1, static_cast<char16_t>(unit));
    }
    return value;
}

std::optional<std::string> MacAppStoreRating::ratingsURL() const
{
    if (m_RatingsURL)
        return m_RatingsURL;
    const std::uint64_t id = m_AppStoreID.load();
    if (id == 0 || m_PagePrefix.empty())
        return std::nullopt;
    // With prefix P and identifier 123 the page is P + "id123".
    return m_PagePrefix + "id" + std::to_string(id);
}

void MacAppStoreRating::RateApplicationAction(const std::function<void(const std::string&)>& openURL) const
{
    // An explicit ratingsURL is opened only once an identifier is known, because this check comes
    // first.
    if (m_AppStoreID.load() == 0)
        return;
    if (const std::optional<std::string> url = ratingsURL())
        openURL(*url);
}

std::string MacAppStoreRating::CountryFromEnvironment()
{
    const char* locale = nullptr;
    // The first variable that is set and non-empty decides alone. "C" in LC_ALL gives no country
    // even when LANG has one.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (!locale)
        return {};
    std::string_view text(locale);
    const size_t underscore = text.find('_');
    if (underscore == std::string_view::npos)
        return {};
    std::string_view territory = text.substr(underscore + 1);
    // The territory ends at an encoding ('.') or a modifier ('@'): "sr_RS@latin" gives "RS" and
    // "de_de" gives "DE". Any character other than a letter or digit makes the whole result empty.
    territory = territory.substr(0, territory.find_first_of(".@"));
    std::string country;
    for (char c : territory) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return {};
        country += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return country;
}
