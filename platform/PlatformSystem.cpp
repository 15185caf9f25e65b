/*
 * Parses uname's release into up to three dotted numbers and stops at the first character that
 * breaks the pattern. For example, "5.15-rc2" gives 5, 15, 0: the dash ends the scan after 15, and
 * the third part keeps its 0.
 */
#include "PlatformSystem.h"

#include <sys/utsname.h>

#include <charconv>
#include <cstring>

std::optional<PlatformSystemVersion> PlatformRunningSystemVersion()
{
    struct utsname names {};
    if (uname(&names) != 0) {
        return std::nullopt;
    }
    const char* p = names.release;
    const char* end = p + strnlen(names.release, sizeof names.release);
    int parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const auto [next, error] = std::from_chars(p, end, parts[i]);
        if (error != std::errc()) {
            if (i == 0) {
                return std::nullopt;
            }
            parts[i] = 0;
            break;
        }
        p = next;
        if (p == end || *p != '.') {
            break;
        }
        ++p;
    }
    return PlatformSystemVersion{parts[0], parts[1], parts[2]};
}
