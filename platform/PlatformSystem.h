#pragma once

#include <optional>

// The running kernel's release as three numbers ("6.1.0-18-amd64" gives 6, 1, 0; missing parts are 0).
struct PlatformSystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// std::nullopt when uname(2) fails or the release does not start with a number.
std::optional<PlatformSystemVersion> PlatformRunningSystemVersion();
