#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Text and date utilities: UTF-8 and UTF-16 conversions, the W3C date-time reader of the core properties,
// file extensions and the wide-character path helpers. Inputs are NUL-terminated strings; nothing here reads
// past the terminating NUL.

// Decodes one UTF-8 sequence at `bytes` into `*codePoint` and returns its length in bytes (1 to 4). A stray
// continuation byte, a lead byte without all of its continuation bytes, an over-long form or a lead byte from
// 0xF8 gives U+FFFD and the length 1. Surrogate values and values up to 0x1FFFFF are passed through.
int UTF8Decode(uint32_t* codePoint, const char* bytes);

// Writes the UTF-8 form of `codePoint` to `buffer` (room for 4 bytes, no NUL written) and returns its length.
// Values from 0x110000 up are written as U+FFFD; surrogate values as 3-byte sequences.
int UTF8Encode(char* buffer, uint32_t codePoint);

// Converts UTF-16 data that starts with a byte-order mark (FF FE little-endian, FE FF big-endian) to UTF-8:
// every 16-bit unit is encoded on its own, the mark included (it becomes EF BB BF), surrogate halves are not
// combined, and a trailing odd byte is dropped. Data without a byte-order mark is not converted: the result is
// std::nullopt and the caller goes on with its own bytes. The result's c_str() is NUL-terminated.
std::optional<std::string> UTF16ToUTF8(const char* bytes, size_t length);

// Prints `message` to standard error as it is (no newline added) and throws XError(code).
[[noreturn]] void Fatal(int32_t code, const char* message);

// Reads a W3C date-time ("2009", "2009-06", "2009-06-15", "2009-06-15T13:45Z", "2009-06-15T13:45:30.25+02:00")
// and returns its time in seconds since 1970 UTC, whatever the process's time zone. Text that does not parse
// gives -1 after the reason and "Error  creating date" have been printed to standard error. Never throws.
time_t ParseW3CDate(const char* text);

// Reads a decimal integer at `*position` (leading white space and a sign allowed, as strtol does) and moves
// `*position` behind it. Throws through Fatal: "error converting integer" (code ERANGE) when the number does
// not fit a long, "no integer found" (code 0) when no digit follows, "integer %ld out of range" (code 0,
// printed literally) when it does not fit an int32.
int32_t ParseDateInteger(const char** position);

// The text after the last "."; std::nullopt when there is no "." or nothing follows the last one.
std::optional<std::string> GetExtension(const char* text);

// The part of a Windows path after its last backslash; the whole text when it has none.
std::wstring WideFileName(std::wstring_view path);

// The part of a Windows path after its last backslash, up to the last "." of that part (to its end when it has
// no "."); the whole text when it has no backslash.
std::wstring WideFileStem(std::wstring_view path);
