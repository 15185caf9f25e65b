/*
 * Tests the part-name and number helpers: resolving a reference against a base path, cleaning dot
 * segments, spotting schemes and authorities, naming relationships parts, bounded string copies,
 * hex digits, and the integer and float token readers. Most checks are tables of input and
 * expected output. The number cases run once in the starting locale and again in de_DE.UTF-8,
 * whose decimal separator is ",", to show that parsing does not follow the locale.
 */
#include "XPSPartNames.h"
#include "XNumberReader.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct ResolveCase {
    const char* base;
    const char* reference;
    const char* expected;
};

// A relative reference joins the base with one "/", an empty base means the root, a reference with
// a scheme or authority is kept as given apart from cleaning its dot segments, and text after "?"
// is not treated as path.
const ResolveCase kResolveCases[] = {
    {"/Documents/1", "Pages/1.fpage", "/Documents/1/Pages/1.fpage"},
    {"/Documents/1/", "Pages/1.fpage", "/Documents/1/Pages/1.fpage"},
    {"", "Pages/1.fpage", "/Pages/1.fpage"},
    {"", "", "/"},
    {"/Documents/1/Pages", "../Resources/Font.odttf", "/Documents/1/Resources/Font.odttf"},
    {"/Documents/1/Pages", "mailto:a", "mailto:a"},
    {"/Documents/1/Pages", "//server/x", "//server/x"},
    {"/Documents/1/Pages", "1.fpage#Target", "/Documents/1/Pages/1.fpage#Target"},
    {"/Documents/1/Pages", "/Resources/./a.png", "/Resources/a.png"},
    {"/Documents", "../../../../x", "/x"}, // ".." floors at the root
    {"/Documents/1/Pages", "a?q=../b", "/Documents/1/Pages/a?q=../b"}, // query stays in the last segment
    {"/Docs", "http://host/a/../b", "http://host/b"},
};

TEST(PartNames, ResolveTable)
{
    for (const auto& c : kResolveCases)
        EXPECT_EQ(ResolvePartName(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
}

TEST(PartNames, LongReferenceResolvesWhole)
{
    // A fixed 1024-byte buffer cut this name and so could name another part.
    std::string reference(1500, 'a');
    reference += ".png";
    std::string resolved = ResolvePartName("/Documents/1/Pages", reference);
    EXPECT_EQ(resolved, "/Documents/1/Pages/" + reference);
    // 19 is the length of "/Documents/1/Pages/" and 1504 that of the reference, so nothing is cut.
    EXPECT_EQ(resolved.size(), 19u + 1504u);
}

TEST(PartNames, CleanPathExamples)
{
    // "//" collapses, "." drops and ".." removes the segment before it; a leading ".." survives in
    // a relative path but not above the root, an empty result becomes ".", "..." and "..a" are
    // ordinary names, and a leading "//srv" is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/../c", "a/c"},
        {"../a", "../a"},
        {"/a/../../b", "/b"},
        {"a/..", "."},
        {"", "."},
        {"/", "/"},
        {"file:a/./b", "file:a/b"},
        {"a//b", "a/b"},
        {"../../a/../b", "../../b"},
        {"./", "."},
        {"/a/b/..", "/a"},
        {"//srv/a/../b", "//srv/b"},
        {"a/b/../../..", ".."},
        {"x/.../y", "x/.../y"},
        {"/..a/b", "/..a/b"},
    };
    for (const auto& [in, out] : cases) {
        std::string text = in;
        CleanPath(text);
        EXPECT_EQ(text, out) << "'" << in << "'";
    }
}

TEST(PartNames, SchemesAndAuthorities)
{
    // SkipScheme counts the scheme with its colon ("http:" is 5) and gives 0 unless a letter
    // starts it and the colon comes before any "/". SkipAuthority counts "//" and the host up to
    // "/", "?" or the end.
    EXPECT_EQ(SkipScheme("http://x"), 5u);
    EXPECT_EQ(SkipScheme("a+b-c.d:x"), 8u);
    EXPECT_EQ(SkipScheme("1a:x"), 0u);
    EXPECT_EQ(SkipScheme("a/b:c"), 0u);
    EXPECT_EQ(SkipScheme("abc"), 0u);
    EXPECT_EQ(SkipAuthority("//server/x"), 8u);
    EXPECT_EQ(SkipAuthority("//server?q"), 8u);
    EXPECT_EQ(SkipAuthority("//server"), 8u);
    EXPECT_EQ(SkipAuthority("/a"), 0u);
    EXPECT_TRUE(HasSchemeOrAuthority("mailto:a"));
    EXPECT_TRUE(HasSchemeOrAuthority("//s/x"));
    EXPECT_FALSE(HasSchemeOrAuthority("/a:b"));
    EXPECT_FALSE(HasSchemeOrAuthority("Pages/1.fpage"));
}

TEST(PartNames, RelationshipsPartName)
{
    // "_rels/" goes before the last segment and ".rels" after it; with no slash the whole name is
    // that segment, so "x" gives "x/_rels/x.rels".
    EXPECT_EQ(RelationshipsPartName("/Documents/1/FixedDocument.fdoc"), "/Documents/1/_rels/FixedDocument.fdoc.rels");
    EXPECT_EQ(RelationshipsPartName("x"), "x/_rels/x.rels");
    EXPECT_EQ(RelationshipsPartName("/a"), "/_rels/a.rels");
}

TEST(PartNames, BoundedCopies)
{
    // The return is the length the full result needs, 10 here, while at most size minus 1 bytes
    // are written and then a terminator; size 0 writes nothing and size 1 writes only the
    // terminator.
    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(CopyString(buffer, "abcdefghij", sizeof buffer), 10u);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(CopyString(buffer, "ab", sizeof buffer), 2u);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(AppendString(buffer, "cdefghij", sizeof buffer), 10u);
    EXPECT_STREQ(buffer, "abcdefg");
    char untouched = 'q';
    EXPECT_EQ(CopyString(&untouched, "abc", 0), 3u);
    EXPECT_EQ(untouched, 'q');
    char one[1] = {'q'};
    EXPECT_EQ(CopyString(one, "abc", 1), 3u);
    EXPECT_EQ(one[0], '\0');
}

TEST(PartNames, HexDigitsAndNumberCharacters)
{
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('A'), 10);
    EXPECT_EQ(HexDigitValue('f'), 15);
    // A non-hex character gives 0, the same as '0', so callers must check the digit first.
    EXPECT_EQ(HexDigitValue('g'), 0);
    EXPECT_EQ(HexDigitValue(-1), 0);
    // All 256 byte values are checked, so exactly digits, signs, the point and e or E count.
    for (int c = 0; c < 256; ++c) {
        bool expected = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
        EXPECT_EQ(IsNumberCharacter(c), expected) << c;
    }
}

// Every number case, run once in the "C" locale and once in a locale whose decimal separator is ",".
class PartNamesNumbers : public ::testing::Test {
protected:
    void RunNumberCases()
    {
        // The -7 seed shows that ParseInteger writes 0 when no digit is read, and it returns the
        // pointer it was given.
        int32_t value = -7;
        const char* text = "123,4";
        EXPECT_EQ(ParseInteger(text, &value), text + 3);
        EXPECT_EQ(value, 123);
        text = "x";
        EXPECT_EQ(ParseInteger(text, &value), text);
        EXPECT_EQ(value, 0);
        text = "99999999999;";
        EXPECT_EQ(ParseInteger(text, &value), text + 11);
        EXPECT_EQ(value, 2147483647);

        struct DigitsCase {
            const char* text;
            int allDigits;
            int32_t value;
        };
        // allDigits is 1 only when every character is a digit, an empty string included; a sign or
        // a blank makes it 0 but the number is still read, saturating in both directions.
        const DigitsCase digits[] = {
            {"12", 1, 12},
            {"", 1, 0},
            {"12a", 0, 12},
            {"99999999999", 1, 2147483647},
            {"-5", 0, -5},
            {" 7", 0, 7},
            {"-99999999999", 0, -2147483647 - 1},
        };
        for (const auto& c : digits) {
            int all = -1;
            EXPECT_EQ(ParseDigits(c.text, &all), c.value) << c.text;
            EXPECT_EQ(all, c.allDigits) << c.text;
        }

        struct FloatCase {
            const char* text;
            double value;
            size_t length;
        };
        // A token is the run of number characters and is always consumed whole, even when it does
        // not form a number: "+-1" and "e5" give 0, and "1-2" gives 1 but ends after 3 characters.
        // An empty token leaves the value at its seed of 42, an overflowing exponent gives 0, and
        // "0x10" stops at the x.
        const FloatCase floats[] = {
            {"1.5e3,2", 1500, 5},
            {",2", 42, 0},
            {"+-1", 0, 3},
            {"-.5", -0.5, 3},
            {"5.", 5, 2},
            {"1e", 1, 2},
            {"1e999", 0, 5},
            {"-1e999", 0, 6},
            {"+2.5 ", 2.5, 4},
            {"1-2", 1, 3},
            {"0x10", 0, 1},
            {"e5", 0, 2},
            {"1.5E-2", 0.015, 6},
        };
        for (const auto& c : floats) {
            double value = 42;
            const char* end = ParseFloatToken(c.text, &value);
            EXPECT_EQ(end, c.text + c.length) << c.text;
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }

        // Plain tokens (a sign, digits, one point) read to the bit what the number reader reads, up to where
        // the token ends: 15 digits and more, 2^53 and beyond, a second point or an exponent after them.
        const char* plain[] = {"0", "-0", "17.8027", "-24.16", "+3.5", "-.75", "5.", "0.1", "0.3", "2.675",
            "123456789012345", "1234567890123456", "9007199254740993", "0.000000000000001", "1.2.3", "1.5e2", "12-3",
            "4.35;", "1.05,2"};
        for (const char* text : plain) {
            double value = 42;
            const char* end = ParseFloatToken(text, &value);
            size_t length = 0;
            // The end is worked out from IsNumberCharacter, so both readers see the same span of
            // text.
            while (text[length] && IsNumberCharacter(static_cast<unsigned char>(text[length])))
                ++length;
            EXPECT_EQ(end, text + length) << text;
            const double expected = XNumberReader::ReadDouble(std::string_view(text, length));
            // Comparing bits rather than values tells -0 from 0 and catches a last-bit rounding
            // difference.
            EXPECT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(expected)) << text;
        }

        // A token longer than 63 characters is read whole.
        std::string longToken = std::string(70, '0') + "1.25";
        // 70 zeros then "1.25" make a 74-character token.
        double value64 = 0;
        EXPECT_EQ(ParseFloatToken(longToken.c_str(), &value64), longToken.c_str() + longToken.size());
        EXPECT_DOUBLE_EQ(value64, 1.25);
    }
};

TEST_F(PartNamesNumbers, SameInCAndGermanLocale)
{
    RunNumberCases();
    // The locale's name is saved as a string before switching, and restored afterwards so later
    // tests run in the locale they started with.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 missing: run scripts/setup";
    RunNumberCases();
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
