#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Part references and numbers in XPS markup: resolving a reference (Source, Target, FontUri, ImageSource,
// NavigateUri) against the folder of the part that holds it, cleaning "." and ".." out of paths (RFC 3986
// style, with ".." floored at the root), telling absolute URIs from part references, naming a part's
// relationships part (OPC), and reading the numbers of markup. Names are whole std::strings: a long
// reference is never cut into the name of another part.

// Offset just after "scheme:" when `text` starts with a URI scheme (a letter, then letters, digits, "+",
// "-" or "."), else 0.
size_t SkipScheme(std::string_view text);

// When `text` starts with "//": the offset of the first "/" or "?" after it (or the end of the text, or a
// NUL byte); else 0.
size_t SkipAuthority(std::string_view text);

// True for an absolute URI or a network-path reference ("//server/x").
bool HasSchemeOrAuthority(std::string_view text);

// Removes "." and empty segments and applies ".." in place; a rooted path never backs up above its root and
// a relative one keeps its leading "..". 'a/b/../c' -> "a/c", '/a/../../b' -> "/b", 'a/..' -> ".".
void CleanPath(std::string& text);

// The name `reference` stands for inside the folder `base`: an absolute URI, a network path or a rooted name
// is taken as it is; anything else is appended to `base` (with "/" between). The result is cleaned.
std::string ResolvePartName(std::string_view base, std::string_view reference);

// Bounded copies for fixed buffers: at most `size` - 1 bytes are written and the destination is always
// terminated when `size` is not 0. CopyString returns the length of `source`, AppendString the length the
// whole result would have had.
size_t CopyString(char* destination, const char* source, size_t size);
size_t AppendString(char* destination, const char* source, size_t size);

// The OPC relationships part of `partName`: '/Documents/1/FixedDocument.fdoc' ->
// '/Documents/1/_rels/FixedDocument.fdoc.rels'.
std::string RelationshipsPartName(std::string_view partName);

// 0 to 15 for a hexadecimal digit, 0 for any other character.
int HexDigitValue(int character);

// Reads the ASCII decimal digits at `text` into `value` (saturating at INT32_MAX, every digit consumed) and
// returns the position after them; no digit gives 0 and `text` itself.
const char* ParseInteger(const char* text, int32_t* value);

// True for the characters of a number token: ASCII digits, "+", "-", ".", "E" and "e".
inline bool IsNumberCharacter(int character)
{
    return (character >= '0' && character <= '9') || character == '+' || character == '-' || character == '.' ||
        character == 'E' || character == 'e';
}

// The decimal value of `text` as atoi reads it (saturating at the int32 range); `allDigits` receives 1 when
// the text is empty or only ASCII digits, else 0.
int32_t ParseDigits(std::string_view text, int* allDigits);

// Reads the number token at `text` (the longest run of IsNumberCharacter, of any length) into `value` and
// returns the position after the token. An empty token leaves `value` unchanged; a token that is not a
// number, or lies beyond double's range, gives 0.
const char* ParseFloatToken(const char* text, double* value);
