#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// One value of a property-list dictionary: a boolean, an integer, a real, a text or raw data.
using PlatformPlistValue = std::variant<bool, int64_t, double, std::string, std::vector<uint8_t>>;
using PlatformPlistDictionary = std::map<std::string, PlatformPlistValue>;

// Reads the top-level dictionary of a property-list file (XML or binary). Entries of other types (arrays,
// nested dictionaries, dates) are left out. std::nullopt when the file cannot be read, is larger than
// `maxBytes`, or holds no dictionary.
std::optional<PlatformPlistDictionary> PlatformReadPropertyList(
    const std::filesystem::path& path, uintmax_t maxBytes = UINT32_MAX);

// Writes `dictionary` as an XML property list through PlatformOutputFile (a hidden file beside it, synced and
// renamed over the destination), mode 0600. False when any step fails; the old file is then left as it was.
bool PlatformWritePropertyList(const std::filesystem::path& path, const PlatformPlistDictionary& dictionary);
