/*
 * Fills printf-style templates whose specifiers are %d, %ld, %@ and %%, each optionally with a
 * 1-based position as in %2$@, and cleans text for display. FormatSpecifiers lists the argument
 * kinds a template expects, in position order; FormatText substitutes arguments, and
 * FormatLocalized looks the template up by key first. Both share ParseSpecifier, so they agree on
 * what counts as a specifier. DisplayText passes well-formed UTF-8 through and replaces each bad
 * byte with U+FFFD; FormatText runs string arguments, and the template in its warnings, through
 * it.
 */
#include "core/FormatLocalized.h"

#include "LocalizedString.h"

#include <algorithm>
#include <cstdio>

namespace {

struct Specifier {
    size_t length = 0; // bytes of the specifier, from the "%"
    int position = 0; // 1-based explicit position, 0 when none
    FormatArgKind kind = FormatArgKind::Int;
    bool percent = false; // "%%"
};

// The specifier at format[at] (a "%"), or a length of 0 when the sequence is not one we format.
Specifier ParseSpecifier(std::string_view format, size_t at)
{
    Specifier spec;
    size_t i = at + 1;
    if (i < format.size() && format[i] == '%') {
        spec.length = 2;
        spec.percent = true;
        return spec;
    }
    size_t digits = i;
    // At most four digits are read; a digit run not ended by "$" leaves i at the digits, which
    // then match no kind and give an empty Specifier, so "%5d" is not formatted.
    while (digits < format.size() && format[digits] >= '0' && format[digits] <= '9' && digits - i < 4) {
        ++digits;
    }
    if (digits > i && digits < format.size() && format[digits] == '$') {
        int position = 0;
        for (size_t k = i; k < digits; ++k) {
            position = position * 10 + (format[k] - '0');
        }
        // "%0$d" is refused, since positions count from 1.
        if (position == 0) {
            return spec;
        }
        spec.position = position;
        i = digits + 1;
    }
    std::string_view rest = format.substr(std::min(i, format.size()));
    if (rest.starts_with("ld")) {
        spec.kind = FormatArgKind::Long;
        i += 2;
    } else if (rest.starts_with("d")) {
        spec.kind = FormatArgKind::Int;
        i += 1;
    } else if (rest.starts_with("@")) {
        spec.kind = FormatArgKind::String;
        i += 1;
    } else {
        return Specifier{};
    }
    // Example: "%2$@" gives position 2, kind String, length 4; "%ld" gives position 0, kind Long,
    // length 3.
    spec.length = i - at;
    return spec;
}

bool Matches(const FormatArg& arg, FormatArgKind kind)
{
    switch (kind) {
    case FormatArgKind::Int: return std::holds_alternative<int>(arg.value());
    case FormatArgKind::Long: return std::holds_alternative<long>(arg.value());
    case FormatArgKind::String: return std::holds_alternative<std::string>(arg.value());
    }
    return false;
}

void AppendCodePoint(std::string& out, uint32_t c)
{
    // Always writes three bytes, which covers code points up to 0xFFFF such as the 0xFFFD used
    // below.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

} // namespace

std::vector<FormatArgKind> FormatSpecifiers(std::string_view format)
{
    std::vector<std::pair<int, FormatArgKind>> found;
    int next = 1;
    for (size_t at = 0; at < format.size(); ++at) {
        if (format[at] != '%') {
            continue;
        }
        const Specifier spec = ParseSpecifier(format, at);
        if (spec.length == 0) {
            continue;
        }
        at += spec.length - 1;
        if (spec.percent) {
            continue;
        }
        // Unpositioned specifiers take the next sequential number, which positioned ones do not
        // advance; "%@ %1$d %@" gives positions 1, 1, 2, and the stable sort keeps the duplicates
        // in template order: String, Int, String.
        found.emplace_back(spec.position != 0 ? spec.position : next++, spec.kind);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FormatArgKind> kinds;
    for (const auto& entry : found) {
        kinds.push_back(entry.second);
    }
    return kinds;
}

std::string FormatText(std::string_view format, const std::vector<FormatArg>& args)
{
    std::string out;
    out.reserve(format.size() + 16);
    size_t next = 0;
    for (size_t at = 0; at < format.size(); ++at) {
        if (format[at] != '%') {
            out += format[at];
            continue;
        }
        const Specifier spec = ParseSpecifier(format, at);
        if (spec.length == 0) {
            // A lone "%" is copied and scanning resumes at the next byte, so "100%x" stays
            // "100%x".
            out += '%';
            continue;
        }
        const std::string_view text = format.substr(at, spec.length);
        at += spec.length - 1;
        if (spec.percent) {
            out += '%';
            continue;
        }
        const size_t index = spec.position != 0 ? static_cast<size_t>(spec.position - 1) : next++;
        // A missing argument or one of another kind (an int for %ld counts as a mismatch) leaves
        // the specifier text in the output and is reported on stderr instead of failing.
        if (index >= args.size() || !Matches(args[index], spec.kind)) {
            std::fprintf(stderr, "The text \"%s\" has no matching argument for %.*s; it is shown as it stands.\n",
                DisplayText(format).c_str(), static_cast<int>(text.size()), text.data());
            out += text;
            continue;
        }
        const auto& value = args[index].value();
        if (const int* i = std::get_if<int>(&value)) {
            out += std::to_string(*i);
        } else if (const long* l = std::get_if<long>(&value)) {
            out += std::to_string(*l);
        } else {
            // String arguments are cleaned through DisplayText; numbers print in decimal.
            out += DisplayText(std::get<std::string>(value));
        }
    }
    return out;
}

std::string FormatLocalized(std::string_view key, const std::vector<FormatArg>& args)
{
    return FormatText(LocalizedString(key), args);
}

std::string DisplayText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char c = byte(i);
        size_t length = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            min = 0x10000;
        }
        bool valid = length != 0 && i + length <= text.size();
        // The lead byte keeps its low 7 minus length bits: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        uint32_t code = valid ? (c & (0x7F >> length)) : 0;
        for (size_t k = 1; valid && k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                valid = false;
            } else {
                code = (code << 6) | (byte(i + k) & 0x3F);
            }
        }
        // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past 0x10FFFF and
        // surrogates.
        if (valid && (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
            valid = false;
        }
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            AppendCodePoint(out, 0xFFFD);
            // Only one byte is consumed, so each byte of a broken sequence gets its own
            // replacement: C3 followed by "A" gives U+FFFD then "A".
            ++i;
        }
    }
    return out;
}
