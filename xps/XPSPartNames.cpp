#include "XPSPartNames.h"

#include "XNumberReader.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A segment ending at `end` is whole when "/" or the end of the text follows.
bool SegmentEnds(const std::string& text, size_t end)
{
    return end >= text.size() || text[end] == '/';
}

} // namespace

size_t SkipScheme(std::string_view text)
{
    if (text.empty() || !IsAsciiLetter(text[0]))
        return 0;
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':')
            return i + 1;
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

size_t SkipAuthority(std::string_view text)
{
    if (text.size() < 2 || text[0] != '/' || text[1] != '/')
        return 0;
    size_t i = 2;
    while (i < text.size() && text[i] != '\0' && text[i] != '/' && text[i] != '?')
        ++i;
    return i;
}

bool HasSchemeOrAuthority(std::string_view text)
{
    size_t scheme = SkipScheme(text);
    if (scheme != 0)
        return true;
    return text.size() >= 2 && text[0] == '/' && text[1] == '/';
}

void CleanPath(std::string& text)
{
    size_t start = SkipScheme(text);
    if (start + 1 < text.size() && text[start] == '/' && text[start + 1] == '/')
        start += SkipAuthority(std::string_view(text).substr(start));
    bool rooted = start < text.size() && text[start] == '/';
    size_t body = rooted ? start + 1 : start;

    // The result never grows, so it is written over the text it is read from.
    size_t r = body;
    size_t w = body;
    size_t floor = body;
    while (r < text.size()) {
        if (text[r] == '/') {
            ++r;
            continue;
        }
        size_t end = r;
        while (end < text.size() && text[end] != '/')
            ++end;
        size_t length = end - r;
        if (length == 1 && text[r] == '.' && SegmentEnds(text, end)) {
            r = end;
            continue;
        }
        if (length == 2 && text[r] == '.' && text[r + 1] == '.' && SegmentEnds(text, end)) {
            r = end;
            if (w > floor) {
                size_t slash = text.rfind('/', w - 1);
                w = (slash == std::string::npos || slash < floor) ? floor : slash;
            } else if (!rooted) {
                if (w != body)
                    text[w++] = '/';
                text[w++] = '.';
                text[w++] = '.';
                floor = w;
            }
            continue;
        }
        if (w != body)
            text[w++] = '/';
        // memmove: the write position never passes the read position.
        std::memmove(&text[w], &text[r], length);
        w += length;
        r = end;
    }
    text.resize(w);
    if (w == body && !rooted) {
        // Nothing is left of a relative path (also when a segment was written and then backed out).
        text += '.';
    }
}

std::string ResolvePartName(std::string_view base, std::string_view reference)
{
    std::string result;
    if (HasSchemeOrAuthority(reference) || (!reference.empty() && reference[0] == '/')) {
        result.assign(reference);
    } else {
        result.assign(base);
        if (result.empty() || result.back() != '/')
            result += '/';
        result.append(reference);
    }
    CleanPath(result);
    return result;
}

size_t CopyString(char* destination, const char* source, size_t size)
{
    size_t length = std::strlen(source);
    if (size != 0) {
        size_t n = length < size - 1 ? length : size - 1;
        std::memcpy(destination, source, n);
        destination[n] = '\0';
    }
    return length;
}

size_t AppendString(char* destination, const char* source, size_t size)
{
    size_t used = 0;
    while (used < size && destination[used] != '\0')
        ++used;
    if (used == size)
        return size + std::strlen(source);
    return used + CopyString(destination + used, source, size - used);
}

std::string RelationshipsPartName(std::string_view partName)
{
    size_t slash = partName.rfind('/');
    std::string result(slash == std::string_view::npos ? partName : partName.substr(0, slash));
    result += "/_rels/";
    result.append(slash == std::string_view::npos ? partName : partName.substr(slash + 1));
    result += ".rels";
    return result;
}

int HexDigitValue(int character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    return 0;
}

const char* ParseInteger(const char* text, int32_t* value)
{
    int64_t accumulated = 0;
    const char* p = text;
    while (IsAsciiDigit(*p)) {
        // Saturate: cluster counts and indices from markup must never wrap negative.
        if (accumulated <= std::numeric_limits<int32_t>::max())
            accumulated = accumulated * 10 + (*p - '0');
        ++p;
    }
    *value = accumulated > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                               : static_cast<int32_t>(accumulated);
    return p;
}

int32_t ParseDigits(std::string_view text, int* allDigits)
{
    bool digits = true;
    for (char c : text) {
        if (!IsAsciiDigit(c)) {
            digits = false;
            break;
        }
    }
    *allDigits = digits ? 1 : 0;
    return XNumberReader::ReadInt32(text);
}

namespace {

// Powers of ten up to 10^15, all exact doubles.
constexpr double kPowersOfTen[] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

} // namespace

const char* ParseFloatToken(const char* text, double* value)
{
    // The common token (a sign, at most 15 digits with one point among them) is read in the pass that finds
    // its end: its digits make an integer below 2^53 and the power of ten is exact, so the one division gives
    // the correctly rounded value the number reader gives. Any other token goes to the reader.
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    uint64_t mantissa = 0;
    int digits = 0;
    int fraction = 0;
    bool point = false;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + uint64_t(c - '0');
            ++digits;
            fraction += point ? 1 : 0;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits > 0 && digits <= 15 && !IsNumberCharacter(static_cast<unsigned char>(*p))) {
        const double magnitude = double(mantissa) / kPowersOfTen[fraction];
        *value = negative ? -magnitude : magnitude;
        return p;
    }

    const char* end = text;
    while (*end != '\0' && IsNumberCharacter(static_cast<unsigned char>(*end)))
        ++end;
    if (end != text)
        *value = XNumberReader::ReadDouble(std::string_view(text, static_cast<size_t>(end - text)));
    return end;
}
