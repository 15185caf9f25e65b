/*
 * Checks XNumberReader against the C library. In the C locale, ReadDouble must return the same
 * value and consumed length as strtod for decimal input, both for fixed cases and for 20000
 * generated decimals. It returns 0.0 for anything that would be infinite, NaN or hexadecimal, and
 * behaves the same under a German locale. ReadInt32 saturates at the int32 limits. The ASCII case
 * helpers are tested as well.
 */
#include "XNumberReader.h"
#include "XAsciiCase.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void ExpectLikeAtof(const char* text)
{
    // The 99 is not a length any case gives, so a reader that never sets consumed is caught.
    size_t consumed = 99;
    double value = XNumberReader::ReadDouble(text, &consumed);
    char* end = nullptr;
    double expected = std::strtod(text, &end);
    EXPECT_DOUBLE_EQ(value, expected) << "'" << text << "'";
    EXPECT_EQ(consumed, static_cast<size_t>(end - text)) << "'" << text << "'";
}

TEST(NumberReader, FollowsAtofPrefixRules)
{
    // The C locale makes strtod use '.' as the decimal point, so it can serve as the reference.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const char* cases[] = {"1.5", "  -2.25e2x", "+3", ".5", "-.5e1", "5.", "1e", "1e+", "1e+2", "abc", "", "+", "-",
        ".", "+.", "\t\n 7", "007", "1.2.3", "+-1", "-+1", "12e-3,4"};
    for (const char* text : cases)
        ExpectLikeAtof(text);
}

// Plain decimals, the commonest numbers in markup, are read to the very bit strtod gives (glibc's is correctly
// rounded): around 2^53, at 19 digits, with 22 and 23 fraction digits, and a run of made-up decimals.
TEST(NumberReader, PlainDecimalsAreCorrectlyRounded)
{
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    std::vector<std::string> cases = {"0", "-0", "0.1", "0.3", "-0.7", "5.", "0.000", "1.2.3", "2.5e1", "3,4",
        "9007199254740992", "9007199254740993", "0.9007199254740993", "900719925474099.3", "1234567890123456789",
        "12345678901234567890", "0.0000000000000000000001", "0.00000000000000000000001", "4.35", "1.05", "2.675",
        "123.456", "0.1234567890123456789", "99999999999999999999.5", ".000123", "17.8027;", "-24.16,5"};
    uint64_t seed = 0x9e3779b97f4a7c15;
    // A 64-bit xorshift step from a fixed seed gives the same 20000 decimals on every run.
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 20000; ++i) {
        // Builds an integer part below 100000 followed by 0 to 11 fraction digits.
        std::string text = std::to_string(next() % 100000);
        const int fraction = int(next() % 12);
        if (fraction > 0) {
            text += '.';
            for (int d = 0; d < fraction; ++d)
                text += char('0' + next() % 10);
        }
        cases.push_back(text);
    }
    for (const std::string& text : cases) {
        size_t consumed = 99;
        const double value = XNumberReader::ReadDouble(text, &consumed);
        char* end = nullptr;
        const double expected = std::strtod(text.c_str(), &end);
        // Comparing bit patterns, rather than values, also catches a last-bit rounding difference
        // and a sign difference such as -0 against 0.
        EXPECT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(expected)) << "'" << text << "'";
        EXPECT_EQ(consumed, static_cast<size_t>(end - text.c_str())) << "'" << text << "'";
    }
}

TEST(NumberReader, NeverReturnsNonFinite)
{
    const char* cases[] = {"1e999", "-1e999", "inf", "-infinity", "nan", "NAN(1)", "0x1p3"};
    for (const char* text : cases) {
        size_t consumed = 0;
        double value = XNumberReader::ReadDouble(text, &consumed);
        EXPECT_EQ(value, 0.0) << text;
    }
    size_t consumed = 0;
    XNumberReader::ReadDouble("1e999,", &consumed);
    // The value is 0.0, but all five characters of "1e999" are still consumed.
    EXPECT_EQ(consumed, 5u);
    // "0x10" is read as the 0 before the "x", never as hexadecimal.
    EXPECT_EQ(XNumberReader::ReadDouble("0x10", &consumed), 0.0);
    EXPECT_EQ(consumed, 1u);
}

TEST(NumberReader, IntegersSaturate)
{
    struct Case {
        const char* text;
        int32_t value;
        size_t consumed;
    };
    const Case cases[] = {
        {"42", 42, 2},
        {"  -17x", -17, 5},
        {"+8", 8, 2},
        {"2147483647", 2147483647, 10},
        {"2147483648", 2147483647, 10},
        {"99999999999999999999", 2147483647, 20},
        {"-2147483648", -2147483647 - 1, 11},
        {"-99999999999", -2147483647 - 1, 12},
        {"x1", 0, 0},
        {"-", 0, 0},
        {"1.9", 1, 1},
    };
    for (const auto& c : cases) {
        size_t consumed = 99;
        EXPECT_EQ(XNumberReader::ReadInt32(c.text, &consumed), c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
}

TEST(NumberReader, SameUnderGermanLocale)
{
    std::string saved = std::setlocale(LC_ALL, nullptr);
    // The locale is changed for the whole process. saved holds the previous name so it can be
    // restored at the end.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 missing: run scripts/setup";
    size_t consumed = 0;
    EXPECT_DOUBLE_EQ(XNumberReader::ReadDouble("1.5,25", &consumed), 1.5);
    EXPECT_EQ(consumed, 3u);
    // Under this locale ',' is still not a decimal point, so only the "1" is read.
    EXPECT_DOUBLE_EQ(XNumberReader::ReadDouble("1,5", &consumed), 1.0);
    EXPECT_EQ(consumed, 1u);
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(AsciiCase, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ(AsciiCaseCompare("A.XML", "a.xml"), 0);
    EXPECT_TRUE(AsciiCaseEqual("Documents/1/Pages", "DOCUMENTS/1/pages"));
    EXPECT_FALSE(AsciiCaseEqual("a", "ab"));
    EXPECT_LT(AsciiCaseCompare("a", "ab"), 0);
    // The comparison is ordered as well as equal-or-not, so it can be used for sorting.
    EXPECT_GT(AsciiCaseCompare("b", "A"), 0);
    // "_" (0x5F) lies between the capitals and the small letters: letters fold to small ones, as strcasecmp
    // folds them, so "_" sorts before every letter.
    EXPECT_LT(AsciiCaseCompare("_", "Z"), 0);
    EXPECT_LT(AsciiCaseCompare("_", "a"), 0);
    // Bytes above 0x7F are not folded and sort after ASCII.
    EXPECT_NE(AsciiCaseCompare("\xC3\x84", "\xC3\xA4"), 0);
    EXPECT_GT(AsciiCaseCompare("\xC3", "z"), 0);
    EXPECT_EQ(AsciiFold("Fonts/ARIAL.ODTTF\xC3\x84"), "fonts/arial.odttf\xC3\x84");
}

} // namespace
