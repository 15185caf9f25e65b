#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The one reader of numbers written in text (markup attributes, PDF tokens, calculator programs). It follows
// the prefix rules of the C library's atof and atoi but never consults the locale (std::from_chars inside):
// leading white space (space, \t, \n, \v, \f, \r) is skipped, then one optional sign, then the longest
// decimal number; what follows is left unread. Text without a number reads as 0 with nothing consumed.
// Results are always finite: hexadecimal forms, "inf" and "nan" are not numbers here, and a value beyond
// double's range reads as 0.
namespace XNumberReader {

// Reads a decimal floating-point number ("-1.5e3", ".5", "5.") from the start of `text`. When `consumed` is
// given it receives the count of bytes that formed the number (0 when there was none).
double ReadDouble(std::string_view text, size_t* consumed = nullptr);

// Reads a decimal integer (optional sign and digits). Values beyond the int32 range saturate at INT32_MAX or
// INT32_MIN, and every digit is still consumed.
int32_t ReadInt32(std::string_view text, size_t* consumed = nullptr);

} // namespace XNumberReader
