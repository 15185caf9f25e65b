#include "ScopedEnv.h"

#include <cstdlib>
#include <ctime>

ScopedEnv& ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value)
{
    const char* old = std::getenv(name.c_str());
    m_Saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
    tzset();
    return *this;
}

ScopedEnv::~ScopedEnv()
{
    // Restore in reverse, so a name set twice gets its first saved value back.
    for (auto it = m_Saved.rbegin(); it != m_Saved.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    tzset();
}
