#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// The same over a property list held in memory (XML or binary), of at most UINT32_MAX bytes.
std::optional<PlatformPlistDictionary> PlatformParsePropertyList(std::string_view bytes);

// A property list in memory whose root is an array: each item's text, an empty text for an item that is no
// string. std::nullopt when the root is no array (or the bytes are more than UINT32_MAX).
std::optional<std::vector<std::string>> PlatformParsePropertyListStrings(std::string_view bytes);

// For hostile input (a web archive): only the entries `names` of the dictionary that the top-level dictionary
// holds under `key` (the top-level dictionary itself when `key` is empty), each looked up by its name and read
// as above; no other key is ever read (libplist stops the program on a key that holds a NUL when it lists the
// keys). std::nullopt when the bytes hold no dictionary there.
std::optional<PlatformPlistDictionary> PlatformParsePropertyListEntries(
    std::string_view bytes, const std::string& key, const std::vector<std::string>& names);

// Writes `dictionary` as an XML property list through PlatformOutputFile (a hidden file beside it, synced and
// renamed over the destination), mode 0600. False when any step fails; the old file is then left as it was.
bool PlatformWritePropertyList(const std::filesystem::path& path, const PlatformPlistDictionary& dictionary);
