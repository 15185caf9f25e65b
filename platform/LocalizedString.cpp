/*
 * Looks up localized text in a table read lazily from the Localizable plist resource. One
 * process-wide StringTable holds it, and its mutex guards both the first read and every lookup.
 */
#include "LocalizedString.h"

#include "PlatformPropertyList.h"
#include "ResourcePath.h"

#include <map>
#include <mutex>
#include <optional>

namespace {

// A string table is a few kilobytes; anything far larger is not ours.
constexpr uintmax_t kMaxTableBytes = 4u << 20;

struct StringTable {
    std::mutex mutex;
    // Stays empty until the first lookup. A missing or unreadable resource leaves an empty map
    // rather than nullopt, so the file is tried once only.
    std::optional<std::map<std::string, std::string, std::less<>>> entries;
};

StringTable& Table()
{
    static StringTable table;
    return table;
}

// Keeps only entries whose values are strings; every other plist value is dropped.
std::map<std::string, std::string, std::less<>> ReadTable()
{
    std::map<std::string, std::string, std::less<>> entries;
    const std::optional<std::filesystem::path> path = ResourcePath("Localizable", "plist");
    if (!path) {
        return entries;
    }
    const std::optional<PlatformPlistDictionary> dictionary = PlatformReadPropertyList(*path, kMaxTableBytes);
    if (!dictionary) {
        return entries;
    }
    for (const auto& [key, value] : *dictionary) {
        if (const std::string* text = std::get_if<std::string>(&value)) {
            entries.emplace(key, *text);
        }
    }
    return entries;
}

} // namespace

std::string LocalizedString(std::string_view key, std::string_view value)
{
    StringTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (!table.entries) {
        table.entries = ReadTable();
    }
    const auto found = table.entries->find(key);
    if (found != table.entries->end()) {
        return found->second;
    }
    // For example, an absent key "Save" with an empty value gives "Save".
    return std::string(value.empty() ? key : value);
}

#ifdef VELLUMAX_TEST_HOOKS
void ResetLocalizedStringsForTesting()
{
    StringTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.entries.reset();
}
#endif
