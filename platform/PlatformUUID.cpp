#include "PlatformUUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <random>

namespace {

// 16 random bytes from the kernel's generator (as libuuid takes them), else from std::random_device.
void RandomBytes(uint8_t (&bytes)[16])
{
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0) {
            filled += size_t(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    if (filled == sizeof bytes)
        return;
    std::random_device device;
    for (uint8_t& byte : bytes)
        byte = uint8_t(device());
}

} // namespace

std::string PlatformNewUUIDString()
{
    uint8_t uuid[16];
    RandomBytes(uuid);
    // RFC 4122: version 4 (random) in the high nibble of byte 6, the variant 10 in the top bits of byte 8.
    uuid[6] = uint8_t((uuid[6] & 0x0F) | 0x40);
    uuid[8] = uint8_t((uuid[8] & 0x3F) | 0x80);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < sizeof uuid; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kDigits[uuid[i] >> 4];
        text += kDigits[uuid[i] & 0x0F];
    }
    return text;
}
