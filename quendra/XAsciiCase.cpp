#include "XAsciiCase.h"

int AsciiCaseCompare(std::string_view a, std::string_view b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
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
