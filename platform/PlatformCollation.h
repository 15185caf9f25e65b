#pragma once

#include <optional>
#include <string>
#include <string_view>

// Compares two UTF-8 texts for sorting in the named ICU locale ("" is the root locale): digit runs compare by
// their value, case and width do not count. Returns a negative, zero or positive value, or std::nullopt when
// the collator cannot be had. Collators are opened once per locale and shared; safe from any thread.
std::optional<int> PlatformCollate(std::string_view a, std::string_view b, const std::string& locale);

// The collation key of a UTF-8 text in the named ICU locale, under the same rules: comparing two keys' bytes
// (std::string::compare) orders their texts as PlatformCollate does, so a list sorted many times over needs
// one key a row instead of a collation a comparison. Ill-formed UTF-8 counts as U+FFFD. std::nullopt when the
// collator cannot be had.
std::optional<std::string> PlatformCollationKey(std::string_view text, const std::string& locale);
