#pragma once

#include <optional>
#include <string>
#include <string_view>

// Compares two UTF-8 texts for sorting in the named ICU locale ("" is the root locale): digit runs compare by
// their value, case and width do not count. Returns a negative, zero or positive value, or std::nullopt when
// the collator cannot be had. Collators are opened once per locale and shared; safe from any thread.
std::optional<int> PlatformCollate(std::string_view a, std::string_view b, const std::string& locale);
