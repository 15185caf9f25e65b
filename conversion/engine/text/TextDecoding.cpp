/*
 * Turns raw bytes into UTF-8 text. DetectTextEncoding chooses an encoding from a byte-order mark,
 * or from whether the bytes are well-formed UTF-8, and DecodeText converts with that choice.
 * SequenceLength is the one validator behind checking, detection and cleaning, so all three agree
 * on what counts as ill-formed. Windows-1252 decoding, splitting plain text into single-run
 * paragraphs and reading a whole regular file under a size cap complete the set.
 */
#include "engine/text/TextDecoding.h"

#include "PlatformIO.h"
#include "XLimits.h"
#include "textprint/PlainTextLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Windows-1252's 0x80..0x9F; the five undefined bytes keep their C1 value.
constexpr uint16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6,
    0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013,
    0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The length of the well-formed UTF-8 sequence at `i` (1..4), or 0 when it is ill-formed or NUL (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF).
size_t SequenceLength(std::string_view s, size_t i, uint32_t* code)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    // NUL is treated as ill-formed, so cleaning replaces it and IsCleanUTF8 rejects it.
    if (b0 == 0)
        return 0;
    if (b0 < 0x80) {
        *code = b0;
        return 1;
    }
    size_t n = 0;
    uint32_t c = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Written as a subtraction so the check cannot overflow.
    if (s.size() - i < n)
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // Example: "\xC0\x80" decodes to 0, below the two-byte minimum 0x80, so it is rejected as
    // overlong.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return n;
}

bool IsValidUTF8(std::string_view s)
{
    // Empty input is valid.
    for (size_t i = 0; i < s.size();) {
        uint32_t c = 0;
        const size_t n = SequenceLength(s, i, &c);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// UTF-8 with every ill-formed sequence (one byte at a time) and NUL as U+FFFD.
std::string CleanUTF8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        uint32_t c = 0;
        const size_t n = SequenceLength(s, i, &c);
        // Ill-formed input is replaced one byte at a time: "\xE2\x82A" gives U+FFFD, U+FFFD, 'A'.
        if (n == 0) {
            AppendUTF8(out, kReplacement);
            ++i;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
    return out;
}

std::string DecodeUTF16(std::string_view s, bool bigEndian)
{
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    const size_t units = s.size() / 2;
    const auto unit = [&](size_t k) {
        const uint8_t a = static_cast<uint8_t>(s[2 * k]), b = static_cast<uint8_t>(s[2 * k + 1]);
        // Each unit is two bytes, ordered by bigEndian.
        return static_cast<uint32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    for (size_t k = 0; k < units; ++k) {
        const uint32_t u = unit(k);
        // A high half followed by a low half joins into one code point and consumes both units.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const uint32_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        AppendUTF8(out, u); // a lone surrogate or NUL becomes U+FFFD there
    }
    // An odd trailing byte cannot form a unit and becomes one U+FFFD.
    if (s.size() % 2 != 0)
        AppendUTF8(out, kReplacement);
    return out;
}

bool StartsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

} // namespace

bool IsCleanUTF8(std::string_view text)
{
    return IsValidUTF8(text);
}

TextEncoding DetectTextEncoding(std::string_view bytes)
{
    // A byte-order mark decides first.
    if (StartsWith(bytes, "\xEF\xBB\xBF"))
        return TextEncoding::UTF8WithBOM;
    if (StartsWith(bytes, "\xFF\xFE"))
        return TextEncoding::UTF16LE;
    if (StartsWith(bytes, "\xFE\xFF"))
        return TextEncoding::UTF16BE;
    // A NUL is valid UTF-8 but no text: it becomes U+FFFD in either reading, so it does not decide.
    for (size_t i = 0; i < bytes.size();) {
        uint32_t c = 0;
        size_t n = SequenceLength(bytes, i, &c);
        // NUL is stepped over as one byte instead of counting as ill-formed.
        if (n == 0 && bytes[i] == '\0')
            n = 1;
        // One ill-formed sequence anywhere makes the whole input Windows-1252; empty input counts
        // as UTF-8.
        if (n == 0)
            return TextEncoding::Windows1252;
        i += n;
    }
    return TextEncoding::UTF8;
}

std::string DecodeText(std::string_view bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::UTF8WithBOM:
        // The mark is removed only when present, so a caller may name the encoding of unmarked
        // bytes.
        if (StartsWith(bytes, "\xEF\xBB\xBF"))
            bytes.remove_prefix(3);
        return CleanUTF8(bytes);
    case TextEncoding::UTF16LE:
        if (StartsWith(bytes, "\xFF\xFE"))
            bytes.remove_prefix(2);
        return DecodeUTF16(bytes, false);
    case TextEncoding::UTF16BE:
        if (StartsWith(bytes, "\xFE\xFF"))
            bytes.remove_prefix(2);
        return DecodeUTF16(bytes, true);
    case TextEncoding::Windows1252: return DecodeWindows1252(bytes);
    case TextEncoding::UTF8: break;
    }
    return CleanUTF8(bytes);
}

std::string DecodePlainText(std::string_view bytes)
{
    return DecodeText(bytes, DetectTextEncoding(bytes));
}

std::string DecodeWindows1252(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) {
        const uint8_t b = static_cast<uint8_t>(ch);
        if (b < 0x80) {
            // NUL becomes U+FFFD, as in the UTF-8 readings.
            if (b == 0)
                AppendUTF8(out, kReplacement);
            else
                out += ch;
        } else {
            // Bytes from 0xA0 keep their own value as code point: 0xE9 becomes U+00E9.
            AppendUTF8(out, b < 0xA0 ? kWindows1252High[b - 0x80] : b);
        }
    }
    return out;
}

StyledText PlainTextParagraphs(std::string_view text, const TextStyle& style)
{
    StyledText styled;
    // Each paragraph range reported by ForEachPlainTextParagraph becomes one paragraph holding one
    // run in the given style.
    ForEachPlainTextParagraph(text, [&](size_t begin, size_t end) {
        StyledParagraph paragraph;
        paragraph.runs.push_back(StyledRun{std::string(text.substr(begin, end - begin)), style});
        styled.paragraphs.push_back(std::move(paragraph));
    });
    return styled;
}

bool ReadWholeTextFile(const std::filesystem::path& file, std::string* bytes, std::string* why)
{
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer, so fstat can reject it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = "the file cannot be opened";
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > XLimits::kMaxTextFileBytes) {
        *why = "the file is larger than 64 MiB";
    } else {
        bytes->resize(static_cast<size_t>(st.st_size));
        // Shrinks to the count PlatformReadUpTo returns, so a file that shrank after fstat leaves
        // no trailing zero bytes.
        bytes->resize(PlatformReadUpTo(fd, bytes->data(), bytes->size()));
        ok = true;
    }
    ::close(fd);
    return ok;
}
