/*
 * Reads the main resource of a web archive, a property list, as clean UTF-8 and turns it into
 * styled paragraphs. WebArchiveMainText checks the size, parses the property list and takes the
 * main resource's data, text encoding name and MIME type. DecodeByName turns the data into UTF-8
 * using that name. ReadWebArchive then makes plain paragraphs when the MIME type starts with
 * "text/plain", else hands the text to the HTML reader. Running out of memory becomes an error
 * message instead of an exception.
 */
#include "engine/text/WebArchiveReader.h"

#include "engine/text/TextDecoding.h"

#include "HtmlTextReading.h"
#include "PlatformCodePage.h"
#include "PlatformPropertyList.h"
#include "XLimits.h"

#include <algorithm>
#include <cctype>
#include <new>

namespace {

std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Names match without regard to case. An empty or unknown name falls back to DecodePlainText's
// rule: byte-order mark, else valid UTF-8, else Windows-1252. UTF-8 is decoded as UTF8WithBOM, so
// a leading mark is dropped.
std::string DecodeByName(std::string_view data, const std::string& name)
{
    const std::string lower = Lower(name);
    if (lower == "utf-8" || lower == "utf8")
        return DecodeText(data, TextEncoding::UTF8WithBOM);
    if (lower == "utf-16le")
        return DecodeText(data, TextEncoding::UTF16LE);
    if (lower == "utf-16be")
        return DecodeText(data, TextEncoding::UTF16BE);
    if (lower == "utf-16") {
        // Its byte-order mark, else little-endian as the platform writes it.
        const bool big = data.size() >= 2 && data[0] == '\xFE' && data[1] == '\xFF';
        return DecodeText(data, big ? TextEncoding::UTF16BE : TextEncoding::UTF16LE);
    }
    if (lower == "iso-8859-1" || lower == "latin1" || lower == "us-ascii" || lower == "windows-1252" ||
        lower == "cp1252")
        return DecodeWindows1252(data);
    constexpr std::string_view kWindows = "windows-";
    // At most five characters after "windows-" are read, and any non-digit among them resets the
    // page to 0. "windows-1251" gives 1251, "windows-12x" gives 0, and "windows-125123" gives
    // 12512.
    if (lower.rfind(kWindows, 0) == 0) {
        int page = 0;
        for (size_t i = kWindows.size(); i < lower.size() && i < kWindows.size() + 5; ++i) {
            if (lower[i] < '0' || lower[i] > '9') {
                page = 0;
                break;
            }
            page = page * 10 + (lower[i] - '0');
        }
        if (page > 0)
            if (std::optional<std::string> decoded = PlatformDecodeCodePage(page, data))
                return DecodeText(*decoded, TextEncoding::UTF8);
    }
    return DecodePlainText(data);
}

} // namespace

bool WebArchiveMainText(std::string_view bytes, std::string* utf8, bool* html, std::string* error)
{
    if (bytes.size() > XLimits::kMaxTextFileBytes) {
        *error = "the web archive is larger than 64 MiB";
        return false;
    }
    // The first parse only tests that the bytes are a property list, so that case gets its own
    // message apart from a missing main resource.
    if (!PlatformParsePropertyListEntries(bytes, std::string(), {})) {
        *error = "not a web archive (no property list)";
        return false;
    }
    const std::optional<PlatformPlistDictionary> main = PlatformParsePropertyListEntries(
        bytes, "WebMainResource", {"WebResourceData", "WebResourceTextEncodingName", "WebResourceMIMEType"});
    if (!main) {
        *error = "the web archive has no main resource";
        return false;
    }
    const auto data = main->find("WebResourceData");
    // The data counts as missing unless it is a byte array.
    const std::vector<uint8_t>* raw = data != main->end() ? std::get_if<std::vector<uint8_t>>(&data->second) : nullptr;
    if (raw == nullptr) {
        *error = "the web archive's main resource has no data";
        return false;
    }
    std::string encoding;
    if (const auto found = main->find("WebResourceTextEncodingName"); found != main->end())
        if (const std::string* name = std::get_if<std::string>(&found->second))
            encoding = *name;
    std::string mime;
    if (const auto found = main->find("WebResourceMIMEType"); found != main->end())
        if (const std::string* name = std::get_if<std::string>(&found->second))
            mime = Lower(*name);
    const std::string_view view(reinterpret_cast<const char*>(raw->data()), raw->size());
    *utf8 = DecodeByName(view, encoding);
    *html = mime.rfind("text/plain", 0) != 0;
    return true;
}

bool ReadWebArchive(std::string_view bytes, StyledText* text, std::string* error)
{
    try {
        std::string utf8;
        bool html = true;
        if (!WebArchiveMainText(bytes, &utf8, &html, error))
            return false;
        // Plain text takes the default TextStyle and is split at line breaks by
        // PlainTextParagraphs.
        if (!html) {
            *text = PlainTextParagraphs(utf8, TextStyle());
            return true;
        }
        // A byte-order mark makes the HTML reader take the text as the UTF-8 it now is, whatever charset a
        // <meta> element names.
        return ReadHtmlText("\xEF\xBB\xBF" + utf8, text, error);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to read the web archive";
        return false;
    }
}
