#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Sets or unsets environment variables (TZ, TMPDIR, HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, ...) for the length
// of one scope and restores them afterwards. Calls tzset() on both ends so that a changed TZ takes effect.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets `name` to `value`; std::nullopt unsets it.
    ScopedEnv& Set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
};
