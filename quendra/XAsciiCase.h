#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Case folding of ASCII letters only, independent of the C library's locale. Part names in a package
// directory and font names in the font cache compare with it: a sort and a search that fold alike never lose
// an entry. Bytes outside 'A'-'Z' compare by their unsigned value.

inline constexpr unsigned char AsciiToLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// <0, 0 or >0 as `a` sorts before, with or after `b`, ASCII letters taken without case (as strcasecmp does in
// the "C" locale).
int AsciiCaseCompare(std::string_view a, std::string_view b);

inline bool AsciiCaseEqual(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && AsciiCaseCompare(a, b) == 0;
}

// The text with every ASCII capital letter made small; other bytes unchanged. Equal folded keys mean
// AsciiCaseEqual names (for hash sets of names).
std::string AsciiFold(std::string_view text);
