#include "PlatformNumberFormat.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The stand-in's code as cairo's calls reach it, with the fast path allowed (or not).
int Checked(bool fast, char* s, size_t maxlen, int flag, size_t slen, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int length = PlatformPrintChecked(fast, s, maxlen, flag, slen, format, ap);
    va_end(ap);
    return length;
}

// What glibc writes: vsnprintf is not replaced.
std::string Glibc(int& length, size_t size, const char* format, ...)
{
    std::vector<char> buffer(size + 1, '#');
    va_list ap;
    va_start(ap, format);
    length = std::vsnprintf(size ? buffer.data() : nullptr, size, format, ap);
    va_end(ap);
    return std::string(buffer.data(), size ? std::strlen(buffer.data()) : 0);
}

// What the stand-in writes for cairo, with a buffer of `size` bytes (`fast`: the fast path allowed).
template <typename... Args>
std::string Ours(int& length, size_t size, const char* format, Args... args)
{
    std::vector<char> buffer(size + 1, '#');
    length = Checked(true, size ? buffer.data() : nullptr, size, 1, size, format, args...);
    return std::string(buffer.data(), size ? std::strlen(buffer.data()) : 0);
}

// Doubles of every kind the float formats meet: halves and other exact ties at every precision up to 20
// (k / 2^j), values near each power of ten, the extremes, subnormals, negative zero, and random bit patterns.
std::vector<double> Doubles()
{
    std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 0.0625, 1e-7, 5e-7, 0.1, 1.0 / 3,
        2.0 / 3, 123456.789, -98765.4321, 1e15, 1e22, 1e300, DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 0.9999995,
        0.99999949999999994, 9.5, 10.5, 999999.5, 0.000001, 1e-19, 4503599627370496.5, 9007199254740993.0, 4294967296.0,
        -4294967296.0, std::nextafter(4294967296.0, 0.0), -std::nextafter(4294967296.0, 0.0), 4294967295.5,
        4294967295.9999995, 0.0000005, 0.00000050000000000000001, 1e-18, 5e-19, 0.5e-18};
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 20000; ++i) {
        const int j = static_cast<int>(random() % 21);
        const double tie = static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) / std::ldexp(1.0, j);
        values.push_back(tie);
        const double near = std::pow(10.0, static_cast<int>(random() % 41) - 20);
        values.push_back(near * (1 + (static_cast<double>(random() % 2001) - 1000) * 1e-16));
        values.push_back((static_cast<double>(random() % 2000001) - 1000000) / 997.0);
        // Full 53-bit significands on both sides of 2^32 in magnitude.
        const double wide = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 64) - 53);
        values.push_back(random() % 2 ? wide : -wide);
        uint64_t bits = random();
        double any = 0;
        std::memcpy(&any, &bits, sizeof any);
        if (std::isfinite(any))
            values.push_back(any);
    }
    return values;
}

} // namespace

// Every value in every fast format gives glibc's characters and length, written by the fast path (the count
// grows by one a call); lengths past the buffer are cut as glibc cuts them.
TEST(PlatformNumberFormat, FastFormatsWriteWhatGlibcWrites)
{
    const std::vector<double> doubles = Doubles();
    const int precisions[] = {0, 1, 2, 3, 6, 9, 12, 17, 18, 20, 30, 64, -1};
    size_t calls = 0;
    const size_t before = PlatformFastPrintedNumberCount();
    int ours = 0, glibc = 0;
    for (const double value : doubles) {
        for (const char* format : {"%f", "%.18f"}) {
            ASSERT_EQ(Ours(ours, 512, format, value), Glibc(glibc, 512, format, value)) << format << " " << value;
            ASSERT_EQ(ours, glibc) << format << " " << value;
            ++calls;
        }
        for (const int precision : precisions) {
            ASSERT_EQ(Ours(ours, 512, "%.*f", precision, value), Glibc(glibc, 512, "%.*f", precision, value))
                << precision << " " << value;
            ASSERT_EQ(ours, glibc);
            ++calls;
        }
    }
    std::mt19937 random(7);
    std::vector<int> ints = {0, -1, 1, INT_MIN, INT_MAX, 10, -10, 999999999};
    std::vector<long> longs = {0, -1, LONG_MIN, LONG_MAX, 1234567890123L};
    for (int i = 0; i < 1000; ++i) {
        ints.push_back(static_cast<int>(random()));
        longs.push_back(static_cast<long>(random()) << 20);
    }
    for (const int value : ints) {
        ASSERT_EQ(Ours(ours, 512, "%d", value), Glibc(glibc, 512, "%d", value));
        ASSERT_EQ(ours, glibc);
        ++calls;
    }
    for (const long value : longs) {
        ASSERT_EQ(Ours(ours, 512, "%ld", value), Glibc(glibc, 512, "%ld", value));
        ASSERT_EQ(ours, glibc);
        ++calls;
    }
    // Buffers too small for the text, and one just large enough for any int.
    for (const size_t size : {0, 1, 4, 11, 12}) {
        EXPECT_EQ(Ours(ours, size, "%f", -123.456), Glibc(glibc, size, "%f", -123.456)) << size;
        EXPECT_EQ(ours, glibc) << size;
        EXPECT_EQ(Ours(ours, size, "%d", -2147483647), Glibc(glibc, size, "%d", -2147483647)) << size;
        EXPECT_EQ(ours, glibc) << size;
        EXPECT_EQ(Ours(ours, size, "%d", INT_MIN), Glibc(glibc, size, "%d", INT_MIN)) << size;
        EXPECT_EQ(ours, glibc) << size;
        calls += 3;
    }
    EXPECT_EQ(PlatformFastPrintedNumberCount() - before, calls);
}

// What std::to_chars cannot write as glibc does goes to glibc: other formats, non-finite values, precisions
// past the fast path's, and a decimal comma.
TEST(PlatformNumberFormat, EverythingElseIsGlibcs)
{
    const size_t before = PlatformFastPrintedNumberCount();
    int ours = 0, glibc = 0;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (const double value : {inf, -inf, nan, -nan}) {
        EXPECT_EQ(Ours(ours, 64, "%f", value), Glibc(glibc, 64, "%f", value));
        EXPECT_EQ(Ours(ours, 64, "%.*f", 3, value), Glibc(glibc, 64, "%.*f", 3, value));
    }
    EXPECT_EQ(Ours(ours, 512, "%.*f", 65, 0.1), Glibc(glibc, 512, "%.*f", 65, 0.1));
    EXPECT_EQ(ours, glibc);
    EXPECT_EQ(Ours(ours, 64, "%g %s", 0.25, "x"), Glibc(glibc, 64, "%g %s", 0.25, "x"));
    EXPECT_EQ(Ours(ours, 64, "x%d", 5), "x5");
    EXPECT_EQ(Ours(ours, 64, "%5d", 5), "    5");
    EXPECT_EQ(Ours(ours, 64, "%u", 7u), "7");
    EXPECT_EQ(PlatformFastPrintedNumberCount(), before);

    locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr);
    ASSERT_NE(german, locale_t(nullptr)) << "scripts/setup makes the de_DE.UTF-8 locale";
    locale_t previous = uselocale(german);
    EXPECT_EQ(Ours(ours, 64, "%f", 1.5), "1,500000");
    EXPECT_EQ(Ours(ours, 64, "%d", 1500), "1500"); // no grouping without the ' flag: still the fast path
    uselocale(previous);
    freelocale(german);
    EXPECT_EQ(PlatformFastPrintedNumberCount(), before + 1);
}

// Without the fast path (a caller outside cairo, or the stand-in off) every call is glibc's, the five formats
// too.
TEST(PlatformNumberFormat, WithoutTheFastPathEveryCallIsGlibcs)
{
    const size_t before = PlatformFastPrintedNumberCount();
    char ours[64], glibc[64];
    Checked(false, ours, sizeof ours, 1, sizeof ours, "%f", 0.1);
    std::snprintf(glibc, sizeof glibc, "%f", 0.1);
    EXPECT_STREQ(ours, glibc);
    Checked(false, ours, sizeof ours, 1, sizeof ours, "%.*f", 3, 2.0005);
    std::snprintf(glibc, sizeof glibc, "%.*f", 3, 2.0005);
    EXPECT_STREQ(ours, glibc);
    EXPECT_EQ(Checked(false, ours, 4, 1, 4, "%d", 123456), 6);
    EXPECT_STREQ(ours, "123");
    EXPECT_EQ(PlatformFastPrintedNumberCount(), before);
    Checked(true, ours, sizeof ours, 1, sizeof ours, "%d", 123456);
    EXPECT_EQ(PlatformFastPrintedNumberCount(), before + 1);
}
