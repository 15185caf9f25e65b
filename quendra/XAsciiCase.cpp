#include "XAsciiCase.h"

#include <cstdint>
#include <cstring>

int AsciiCaseCompare(std::string_view a, std::string_view b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t i = 0;
    // Bytes that are equal are equal folded too: skip equal stretches (names share long folder prefixes)
    // eight bytes at a time, and fold only from the first difference.
    while (i + 8 <= n) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y)
            break;
        i += 8;
    }
    for (; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        int ca = AsciiToLower(static_cast<unsigned char>(a[i]));
        int cb = AsciiToLower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca - cb;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string AsciiFold(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded)
        c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
    return folded;
}
