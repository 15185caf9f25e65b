#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One argument of a localised format: an int for "%d", a long for "%ld", a text for "%@".
class FormatArg {
public:
    FormatArg(int value) : m_Value(value) {}
    FormatArg(long value) : m_Value(value) {}
    FormatArg(std::string value) : m_Value(std::move(value)) {}
    FormatArg(const char* value) : m_Value(std::string(value)) {}
    FormatArg(std::string_view value) : m_Value(std::string(value)) {}

    const std::variant<int, long, std::string>& value() const { return m_Value; }

private:
    std::variant<int, long, std::string> m_Value;
};

// The kinds of argument a format asks for, in the order of its specifiers (positions resolved).
enum class FormatArgKind { Int, Long, String };
std::vector<FormatArgKind> FormatSpecifiers(std::string_view format);

// Fills `format` with `args`, typed: "%d" takes an int, "%ld" a long, "%@" a text, "%%" is a percent sign,
// "%n$d", "%n$ld" and "%n$@" take the n-th argument. A specifier whose argument is missing or of another kind
// is kept as it stands, and one line on standard error says so; any other "%" sequence is kept as text.
// Texts are shown as valid UTF-8: bytes that are not become U+FFFD.
std::string FormatText(std::string_view format, const std::vector<FormatArg>& args);

// FormatText over the string table's text for `key` (LocalizedString).
std::string FormatLocalized(std::string_view key, const std::vector<FormatArg>& args = {});

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, for display.
std::string DisplayText(std::string_view text);
