#include "HtmlTextReading.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <vector>

namespace {

std::atomic<HtmlTextReader> g_Reader{nullptr};

bool IsNameByte(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == ':';
}

std::string Lower(std::string_view name)
{
    std::string lower(name);
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Elements that never hold others, or that the parser closes by itself when a sibling starts: they add no depth.
bool AddsNoDepth(const std::string& name)
{
    static const char* const kNames[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
        "param", "source", "track", "wbr", "p", "li", "dt", "dd", "tr", "td", "th", "option", "thead", "tbody", "tfoot",
        "colgroup"};
    return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; });
}

// The parser's work grows with the number of elements and with their depth (each element looks at its
// ancestors): both are bounded before it runs. Depth is estimated from start and end tags, the elements above
// left out; a stray end tag closes up to its element when it is open and is ignored otherwise.
bool WithinHtmlLimits(std::string_view html, std::string* error)
{
    size_t tags = 0;
    std::vector<std::string> open;
    for (size_t i = 0; i + 1 < html.size(); ++i) {
        if (html[i] != '<')
            continue;
        const bool closing = html[i + 1] == '/';
        size_t start = i + (closing ? 2 : 1);
        size_t end = start;
        while (end < html.size() && IsNameByte(html[end]))
            ++end;
        if (end == start || !std::isalpha(static_cast<unsigned char>(html[start])))
            continue;
        if (++tags > kMaxHtmlTextTags) {
            *error = "the HTML has more than 100000 elements";
            return false;
        }
        const std::string name = Lower(html.substr(start, end - start));
        if (AddsNoDepth(name))
            continue;
        if (closing) {
            const auto found = std::find(open.rbegin(), open.rend(), name);
            if (found != open.rend())
                open.erase(std::next(found).base(), open.end());
            continue;
        }
        // "<x ... />" opens nothing.
        const size_t close = html.find('>', end);
        if (close != std::string_view::npos && close > end && html[close - 1] == '/')
            continue;
        open.push_back(name);
        if (open.size() > kMaxHtmlTextDepth) {
            *error = "HTML elements are nested too deeply";
            return false;
        }
    }
    return true;
}

} // namespace

void InstallHtmlTextReader(HtmlTextReader reader)
{
    g_Reader.store(reader);
}

bool HasHtmlTextReader()
{
    return g_Reader.load() != nullptr;
}

bool ReadHtmlText(std::string_view html, StyledText* text, std::string* error)
{
    const HtmlTextReader reader = g_Reader.load();
    if (reader == nullptr) {
        *error = "HTML text cannot be read by this program";
        return false;
    }
    if (!WithinHtmlLimits(html, error))
        return false;
    return reader(html, text, error);
}
