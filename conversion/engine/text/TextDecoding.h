#pragma once

// Plain-text files into clean UTF-8 and styled paragraphs. The bytes are read by their byte-order mark (UTF-8,
// UTF-16LE, UTF-16BE), else as UTF-8 when they are valid UTF-8, else as Windows-1252. Whatever comes out is
// valid UTF-8 without NUL: NUL, an odd last UTF-16 byte, lone surrogates and ill-formed UTF-8 sequences become
// U+FFFD, so the text can go to a text layout engine as it is.

#include "PlatformCodePage.h" // AppendUTF8
#include "textprint/StyledText.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

enum class TextEncoding { UTF8, UTF8WithBOM, UTF16LE, UTF16BE, Windows1252 };

// The encoding the bytes are read in (the rule above).
TextEncoding DetectTextEncoding(std::string_view bytes);

// The bytes decoded by that rule (the byte-order mark dropped).
std::string DecodePlainText(std::string_view bytes);

// Decoding in one given encoding (with a BOM for UTF8WithBOM and the UTF-16 forms, when present, dropped).
std::string DecodeText(std::string_view bytes, TextEncoding encoding);

// Windows-1252 into UTF-8: every byte maps to one character (the five bytes the code page leaves undefined
// to the C1 controls of the same value), NUL to U+FFFD.
std::string DecodeWindows1252(std::string_view bytes);

// Whether `text` is valid UTF-8 without NUL (what the layout engine accepts).
bool IsCleanUTF8(std::string_view text);

// Clean UTF-8 into paragraphs of one run each in `style`: CR LF, CR, LF, U+2028 and U+2029 end a paragraph; the
// break that ends the text ends its last paragraph and starts none. An empty text is one empty paragraph.
StyledText PlainTextParagraphs(std::string_view text, const TextStyle& style);

// The whole file, when it is a regular file of at most XLimits::kMaxTextFileBytes; else false with the reason
// ("the file cannot be opened", "not a regular file", "the file is larger than 64 MiB"). A file that grows
// meanwhile is read as far as its size was; one that shrinks, as far as it goes.
bool ReadWholeTextFile(const std::filesystem::path& file, std::string* bytes, std::string* why);
