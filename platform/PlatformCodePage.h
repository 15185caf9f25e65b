#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Bytes in a Windows or DOS code page (1251, 932, 437, ...) decoded into UTF-8 through ICU's converters, loaded
// on first use. Bytes the code page does not map become U+FFFD. std::nullopt when ICU cannot be loaded or
// knows no converter for the code page (the caller picks its fallback).
std::optional<std::string> PlatformDecodeCodePage(int codePage, std::string_view bytes);

// Appends code point `c` as UTF-8; NUL, surrogates and values past U+10FFFF append U+FFFD.
void AppendUTF8(std::string& out, uint32_t c);
