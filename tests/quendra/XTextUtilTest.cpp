/*
 * Tests the text utilities: UTF-8 decoding and encoding against tables and a round trip over every
 * code point below 0x110000, UTF-16 to UTF-8 conversion against a unit-by-unit reference,
 * extension, file name and stem extraction from paths, and W3C date parsing. ParseW3CDate reports
 * failure by printing to standard error and returning -1, while ParseDateInteger and Fatal print
 * and then throw an XError, so the date tests capture standard error and compare it exactly. The
 * date table runs under two TZ settings to show that results do not depend on the local zone.
 */
#include "XTextUtil.h"
#include "XError.h"

#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// An exactly sized heap copy, so that AddressSanitizer reports any read beyond the terminating NUL.
std::unique_ptr<char[]> Exact(const std::string& bytes)
{
    auto copy = std::make_unique<char[]>(bytes.size() + 1);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    return copy;
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    char piece[4];
    for (unsigned char c : bytes) {
        // Each byte becomes two upper-case hex digits and a space, three characters plus the NUL
        // that exactly fill piece; comparing hex strings makes a failure show the differing bytes.
        std::snprintf(piece, sizeof piece, "%02X ", c);
        out += piece;
    }
    return out;
}

} // namespace

TEST(Utf8, DecodeTable)
{
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t codePoint;
        int length;
    };
    // Every refused form reports length 1, so a caller skips only the bad lead byte and resumes at
    // the next one; surrogates and values up to 0x1FFFFF decode as read, lead bytes from F8 up are
    // refused, and a sequence cut by the terminator is refused at its lead without reading past
    // the NUL, which Exact lets the sanitizer check.
    const Case cases[] = {
        {"ASCII", "A", 0x41, 1},
        {"two bytes", "\xC3\xA9", 0xE9, 2},
        {"over-long NUL", "\xC0\x80", 0xFFFD, 1},
        {"over-long two-byte form", "\xC1\xBF", 0xFFFD, 1},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
        {"over-long three-byte form", "\xE0\x80\xAF", 0xFFFD, 1},
        {"surrogate passes", "\xED\xA0\x80", 0xD800, 3},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
        {"over-long four-byte form", "\xF0\x8F\xBF\xBF", 0xFFFD, 1},
        {"beyond Unicode passes", "\xF4\x90\x80\x80", 0x110000, 4},
        {"largest 21-bit value", "\xF7\xBF\xBF\xBF", 0x1FFFFF, 4},
        {"lead byte from F8", "\xF8\x88\x80\x80\x80", 0xFFFD, 1},
        {"stray continuation byte",
            "\x80"
            "A",
            0xFFFD, 1},
        {"lead byte followed by ASCII",
            "\xE2"
            "AB",
            0xFFFD, 1},
        {"two-byte lead right before the NUL", "\xC3", 0xFFFD, 1},
        {"three-byte sequence cut by the NUL", "\xE2\x82", 0xFFFD, 1},
        {"four-byte sequence cut by the NUL", "\xF0\x9F\x98", 0xFFFD, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = Exact(c.bytes);
        uint32_t codePoint = 0;
        EXPECT_EQ(UTF8Decode(&codePoint, bytes.get()), c.length);
        EXPECT_EQ(codePoint, c.codePoint);
    }
}

TEST(Utf8, EncodeTable)
{
    struct Case {
        uint32_t codePoint;
        std::string bytes;
    };
    // Above 0x10FFFF the encoder writes the three-byte replacement character, while surrogates
    // such as 0xD800 encode like any other three-byte value; no case needs more than the four
    // bytes of buffer.
    const Case cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD800, "\xED\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        char buffer[4];
        const int length = UTF8Encode(buffer, c.codePoint);
        EXPECT_EQ(Hex(std::string(buffer, static_cast<size_t>(length))), Hex(c.bytes)) << std::hex << c.codePoint;
    }
}

TEST(Utf8, EveryCodePointRoundTrips)
{
    // Five bytes hold the longest four-byte form plus the NUL the decoder needs as its terminator.
    char buffer[5];
    for (uint32_t cp = 1; cp < 0x110000; ++cp) {
        const int written = UTF8Encode(buffer, cp);
        buffer[written] = '\0';
        uint32_t decoded = 0;
        ASSERT_EQ(UTF8Decode(&decoded, buffer), written) << cp;
        ASSERT_EQ(decoded, cp);
    }
}

TEST(Utf16, ConvertsEachUnitOnItsOwn)
{
    struct Case {
        const char* what;
        std::string input;
        std::string output;
    };
    // Output starts with the byte order mark re-encoded as UTF-8, EF BB BF, whichever order the
    // input used; a surrogate pair becomes two three-byte sequences because each unit is encoded
    // separately.
    const Case cases[] = {
        {"little-endian 'A'", std::string("\xFF\xFE\x41\x00", 4), "\xEF\xBB\xBF\x41"},
        {"big-endian 'A'", std::string("\xFE\xFF\x00\x41", 4), "\xEF\xBB\xBF\x41"},
        {"a trailing odd byte is dropped", std::string("\xFF\xFE\x41\x00\x42", 5), "\xEF\xBB\xBF\x41"},
        {"the mark alone", std::string("\xFF\xFE", 2), "\xEF\xBB\xBF"},
        {"a surrogate pair stays two sequences", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6),
            "\xEF\xBB\xBF\xED\xA0\xBD\xED\xB8\x80"},
        {"big-endian e-acute and euro", std::string("\xFE\xFF\x00\xE9\x20\xAC", 6), "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto converted = UTF16ToUTF8(c.input.data(), c.input.size());
        ASSERT_TRUE(converted.has_value());
        EXPECT_EQ(Hex(*converted), Hex(c.output));
        // In these cases each two-byte unit yields at most three output bytes, so the output stays
        // within 1.5 times the input, under the 2 times checked here.
        EXPECT_LE(converted->size(), 2 * c.input.size());
    }
}

// Each unit encoded on its own, one at a time: the plain form the converter's eight-unit steps must match.
std::string Utf16Reference(const std::string& input)
{
    // Byte 0 decides the order, so the input must hold at least the mark; the loop starts at 0, so
    // the mark itself, FF FE read as 0xFEFF, encodes to EF BB BF just like the converter's leading
    // mark.
    const bool bigEndian = static_cast<unsigned char>(input[0]) == 0xFE;
    std::string out;
    // The i + 1 bound drops an odd trailing byte, as the converter does.
    for (size_t i = 0; i + 1 < input.size(); i += 2) {
        const auto first = static_cast<unsigned char>(input[i]), second = static_cast<unsigned char>(input[i + 1]);
        char buffer[4];
        out.append(buffer, size_t(UTF8Encode(buffer, bigEndian ? (first << 8 | second) : (second << 8 | first))));
    }
    return out;
}

// Seeded random texts of both byte orders: ASCII runs of every length around the eight-unit steps, broken by
// units of two and three bytes, units whose high byte alone is set, surrogates, and odd trailing bytes.
TEST(Utf16, MatchesTheUnitByUnitReference)
{
    // A fixed seed makes every round reproducible, so a reported round number can be rerun.
    std::mt19937 random(20261215);
    for (int round = 0; round < 4000; ++round) {
        const bool bigEndian = round % 2 != 0;
        std::string input = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
        // Up to 69 units, giving ASCII runs both shorter and longer than eight units.
        const int units = int(random() % 70);
        for (int u = 0; u < units; ++u) {
            uint32_t unit = 0;
            // Half the draws are ASCII so that runs form; case 0 gives two-byte units, case 1
            // three-byte ones including surrogates, case 2 a nonzero high byte over an ASCII-range
            // low byte, and case 3 the highest ASCII value.
            switch (random() % 8) {
            case 0: unit = 0x80 + random() % 0x780; break;
            case 1: unit = 0x800 + random() % 0xF800; break;
            case 2: unit = (random() % 0xFF + 1) << 8 | (random() % 0x80); break;
            case 3: unit = 0x7F; break;
            default: unit = random() % 0x80; break;
            }
            const char hi = char(unit >> 8), lo = char(unit & 0xFF);
            input += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        // One round in four ends with a stray byte that must be dropped.
        if (random() % 4 == 0)
            input += char(random() % 0x80);
        const auto converted = UTF16ToUTF8(input.data(), input.size());
        ASSERT_TRUE(converted.has_value());
        ASSERT_EQ(Hex(*converted), Hex(Utf16Reference(input))) << "round " << round;
    }
}

TEST(Utf16, OtherDataIsNotConverted)
{
    // Data that does not start with FF FE or FE FF, a UTF-8 mark included, is not treated as
    // UTF-16.
    EXPECT_FALSE(UTF16ToUTF8("<a/>", 4).has_value());
    EXPECT_FALSE(UTF16ToUTF8("\xEF\xBB\xBF<a/>", 7).has_value());
    EXPECT_FALSE(UTF16ToUTF8("\xFF", 1).has_value());
    EXPECT_FALSE(UTF16ToUTF8("\xFF\xFE", 1).has_value()); // the length rules, not the terminator
    EXPECT_FALSE(UTF16ToUTF8(nullptr, 4).has_value());
}

TEST(UtfPaths, GetExtensionTable)
{
    struct Case {
        const char* text;
        std::optional<std::string> extension;
    };
    // The extension is the text after the last dot with its case kept; no dot or a final dot gives
    // nullopt, while a leading dot still yields an extension.
    const Case cases[] = {
        {"font.ODTTF", "ODTTF"},
        {"a.b.ttf", "ttf"},
        {"/Documents/1/Resources/Images/x.JPG", "JPG"},
        {"noext", std::nullopt},
        {"dot.", std::nullopt},
        {".hidden", "hidden"},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetExtension(c.text), c.extension) << c.text;
    EXPECT_EQ(GetExtension(nullptr), std::nullopt);
}

TEST(UtfPaths, WideFileNameAndStem)
{
    struct Case {
        std::wstring path;
        std::wstring name;
        std::wstring stem;
    };
    // The name is what follows the last backslash and the stem drops only the name's last dot
    // part, so the dot in Docs.old is ignored and a trailing backslash gives empty strings.
    const Case cases[] = {
        {L"C:\\Docs\\Report.final.xps", L"Report.final.xps", L"Report.final"},
        {L"C:\\Docs\\Readme", L"Readme", L"Readme"},
        {L"C:\\Docs.old\\Readme", L"Readme", L"Readme"},
        {L"C:\\Docs\\", L"", L""},
        {L"Plain.xps", L"Plain.xps", L"Plain.xps"},
        {L"\\\u00C9t\u00E9.xps", L"\u00C9t\u00E9.xps", L"\u00C9t\u00E9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WideFileName(c.path), c.name);
        EXPECT_EQ(WideFileStem(c.path), c.stem);
    }
}

namespace {

struct DateCase {
    const char* text;
    time_t time; // -1 on failure
    const char* message; // what standard error shows, "" on success
};

// Offsets are subtracted to reach UTC, so 15:45 at +02:00 and 13:15 at -00:30 both give 13:45Z and
// fractional seconds are dropped; each failure message is the parser's text followed directly by
// Error  creating date, with no newline between or after.
const DateCase kDateCases[] = {
    {"2009-06-15T13:45:30Z", 1245073530, ""},
    {"2009-06-15T15:45:30+02:00", 1245073530, ""},
    {"2009-06-15T13:15:30-00:30", 1245073530, ""},
    {"2009-06-15T14:15:30+00:30", 1245073530, ""},
    {"2009-06-15T13:45:30.875Z", 1245073530, ""},
    {"2009-06-15T13:45Z", 1245073500, ""},
    {"2009-01-15T12:00:00-05:00", 1232038800, ""}, // winter: no daylight saving in the result
    {"2009", 1230768000, ""},
    {"2009-06", 1243814400, ""},
    {"2009-06-15", 1245024000, ""},
    {"1900", -2208988800, ""},
    {"2009-06-31", 1246406400, ""}, // day 31 of June is accepted and runs on to 1 July
    {"2008-12-31T23:59:60Z", 1230768000, ""}, // a leap second is accepted
    {"2009-13-01", -1, "invalid month numberError  creating date"},
    {"2009-00", -1, "invalid month numberError  creating date"},
    {"2009-06-32", -1, "invalid day numberError  creating date"},
    {"2009-06-00", -1, "invalid day numberError  creating date"},
    {"2009-06-15T24:00Z", -1, "invalid hour numberError  creating date"},
    {"2009-06-15T13Z", -1, "no minutes field foundError  creating date"},
    {"2009-06-15T13:60Z", -1, "invalid minute numberError  creating date"},
    {"2009-06-15T13:45:62Z", -1, "invalid second numberError  creating date"},
    {"2009-06-15T13:45", -1, "invalid timezoneError  creating date"},
    {"2009-06-15T13:45:30 Z", -1, "invalid timezoneError  creating date"},
    {"2009-06-15T13:45:30+02", -1, "no minutes field found in timezoneError  creating date"},
    {"2009-06-15T13:45:30+:00", -1, "no integer foundError  creating date"},
    {"2009-06-15T13:45:30Zjunk", -1, "invalid W3 dateError  creating date"},
    {"2009-06-15 ", -1, "invalid W3 dateError  creating date"},
    {"2009/06/15", -1, "invalid W3 dateError  creating date"},
    {"1899", -1, "year too earlyError  creating date"},
    // The largest date the fields take still converts: timegm cannot fail ("error calling mktime") on a 64-bit
    // time_t for any accepted fields, the leap second and a carry into the next year included.
    {"2147483647-12-31T23:59:61Z", 67767976233532801, ""},
    {"", -1, "no integer foundError  creating date"},
    {"June 2009", -1, "no integer foundError  creating date"},
    {"2009-", -1, "no integer foundError  creating date"},
    {"4294967296", -1, "integer %ld out of rangeError  creating date"},
    {"2009-06-99999999999", -1, "integer %ld out of rangeError  creating date"},
    {"99999999999999999999", -1, "error converting integerError  creating date"},
};

void RunDateTable()
{
    for (const DateCase& c : kDateCases) {
        // Standard error is captured around each call so the exact message, or its absence, can be
        // compared.
        testing::internal::CaptureStderr();
        time_t time = 0;
        // A failing date must not throw: ParseW3CDate prints its message and returns -1, and the
        // macro reports any exception that escapes.
        EXPECT_NO_THROW(time = ParseW3CDate(c.text)) << c.text;
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(time, c.time) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
    }
}

} // namespace

// The dates are UTC whatever the process's zone: these zones move local time by hours and half hours and
// keep daylight saving, so any use of local-time conversion shows.
TEST(W3CDate, TableUnderNewYorkTime)
{
    ScopedEnv env;
    // A POSIX TZ rule five hours behind UTC with daylight saving from March to November, so any
    // local-time conversion shifts results by four or five hours.
    env.Set("TZ", "EST5EDT,M3.2.0,M11.1.0");
    RunDateTable();
}

TEST(W3CDate, TableUnderIndiaTime)
{
    ScopedEnv env;
    // Five and a half hours ahead with no daylight saving, which exposes errors of half an hour.
    env.Set("TZ", "IST-5:30");
    RunDateTable();
}

TEST(W3CDate, ParseDateIntegerFailsThroughFatal)
{
    struct Case {
        const char* text;
        int32_t value; // on success
        size_t consumed; // on success
        const char* error; // null on success
        int32_t code;
    };
    // Leading blanks and a sign are accepted and counted in the consumed length, parsing stops at
    // the first non-digit, and the full int32 range is kept; just outside it the code is 0, while
    // a value too large for the wider conversion gives ERANGE.
    const Case cases[] = {
        {"2009-06", 2009, 4, nullptr, 0},
        {" \t+12x", 12, 5, nullptr, 0},
        {"-7", -7, 2, nullptr, 0},
        {"2147483647", 2147483647, 10, nullptr, 0},
        {"-2147483648", INT32_MIN, 11, nullptr, 0},
        {"2147483648", 0, 0, "integer %ld out of range", 0},
        {"-2147483649", 0, 0, "integer %ld out of range", 0},
        {"9223372036854775808", 0, 0, "error converting integer", ERANGE},
        {"x", 0, 0, "no integer found", 0},
        {"-", 0, 0, "no integer found", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* position = c.text;
        testing::internal::CaptureStderr();
        if (c.error == nullptr) {
            EXPECT_EQ(ParseDateInteger(&position), c.value);
            EXPECT_EQ(position, c.text + c.consumed);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            continue;
        }
        try {
            ParseDateInteger(&position);
            ADD_FAILURE() << "no error";
        } catch (const XError& e) {
            EXPECT_EQ(e.code, c.code);
        }
        // The message is printed before the throw, so the capture holds it even though the call
        // never returned.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    }
}

TEST(W3CDate, FatalPrintsWithoutANewlineAndThrowsItsCode)
{
    testing::internal::CaptureStderr();
    try {
        // The text is printed as given rather than used as a format, so the percent sign survives,
        // and the code comes back as the thrown XError's code.
        Fatal(-42, "100% done");
        ADD_FAILURE() << "no throw";
    } catch (const XError& e) {
        EXPECT_EQ(e.code, -42);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "100% done");
}
