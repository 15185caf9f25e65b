#include "KVLUtil.h"

// The preferences file (libplist) on its own: the programs that only claim files link no property lists.

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::mutex g_DefaultsLock;

} // namespace

fs::path ConfigFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return config;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return fs::path(home) / ".config";
    }
    return {};
}

fs::path DefaultsFilePath()
{
    const fs::path folder = ConfigFolder();
    return folder.empty() ? fs::path() : folder / "org.vellumax.Vellumax.plist";
}

std::optional<PlatformPlistValue> DefaultsValue(const std::string& key)
{
    std::lock_guard<std::mutex> lock(g_DefaultsLock);
    const fs::path path = DefaultsFilePath();
    if (path.empty()) {
        return std::nullopt;
    }
    const auto dictionary = PlatformReadPropertyList(path);
    if (!dictionary) {
        return std::nullopt;
    }
    const auto found = dictionary->find(key);
    if (found == dictionary->end()) {
        return std::nullopt;
    }
    return found->second;
}

namespace {

// Reads the defaults, applies `change` and writes them back. A file that exists but cannot be read is left
// alone rather than replaced by a dictionary that lost its other keys.
template <typename Change>
bool ChangeDefaults(Change change)
{
    std::lock_guard<std::mutex> lock(g_DefaultsLock);
    const fs::path path = DefaultsFilePath();
    if (path.empty()) {
        return false;
    }
    std::error_code error;
    PlatformPlistDictionary dictionary;
    if (fs::exists(fs::symlink_status(path, error))) {
        auto existing = PlatformReadPropertyList(path);
        if (!existing) {
            return false;
        }
        dictionary = std::move(*existing);
    } else {
        fs::create_directories(path.parent_path(), error);
    }
    change(dictionary);
    return PlatformWritePropertyList(path, dictionary);
}

} // namespace

bool SetDefaultsValue(const PlatformPlistValue& value, const std::string& key)
{
    return ChangeDefaults([&](PlatformPlistDictionary& dictionary) { dictionary.insert_or_assign(key, value); });
}

bool RemoveDefaultsValue(const std::string& key)
{
    return ChangeDefaults([&](PlatformPlistDictionary& dictionary) { dictionary.erase(key); });
}
