/*
 * Unit tests for XBuffer, a growable byte buffer with a reference count, a bit writer and helpers
 * for PDF strings, UTF-8 and formatted text. Bytes and CodeOf turn a buffer into a std::string and
 * a throwing call into its XError code, so each test compares contents and failure codes directly.
 * HookScope installs an allocation hook that refuses any capacity at or above a threshold, and
 * puts the previous hook back when it leaves scope, so failure paths run without real memory
 * exhaustion. Each test builds fresh buffers, drives them through Resize, Grow, append and Trim
 * calls, and checks capacity, length and data after each step.
 */
#include "XBuffer.h"
#include "XError.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Copies exactly length bytes from data, so embedded zero bytes are kept and nothing past length
// is compared.
std::string Bytes(const XBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.data), buffer.length);
}

// Returns the code of the XError the call throws, or 0 when it returns normally; any other
// exception type reaches gtest and fails the test.
int32_t CodeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const XError& e) {
        return e.code;
    }
    return 0;
}

// Fails every allocation from a given capacity up.
uint64_t gFailFrom = 0;
// True for any requested capacity of gFailFrom or more, which the hook treats as a refused
// allocation; smaller requests go ahead.
bool FailLargeAllocations(uint64_t newCapacity)
{
    return newCapacity >= gFailFrom;
}

// Scoped guard: the constructor installs the failing hook and keeps the one SetAllocationHook
// replaced, and the destructor restores it, so later tests allocate normally even when an
// expectation fails midway.
class HookScope {
public:
    explicit HookScope(uint64_t failFrom) : m_Previous(XBuffer::SetAllocationHook(FailLargeAllocations))
    {
        gFailFrom = failFrom;
    }
    ~HookScope() { XBuffer::SetAllocationHook(m_Previous); }

private:
    XBuffer::AllocationHook m_Previous;
};

} // namespace

// Each Grow adds half the current capacity, rounded down: 1025 + 512 = 1537, then 1537 + 768 =
// 2305.
TEST(XBuffer, GrowthFollowsTheThreeHalvesRule)
{
    XBuffer buffer;
    buffer.Resize(1025);
    std::vector<size_t> seen{buffer.capacity};
    buffer.Grow();
    seen.push_back(buffer.capacity);
    buffer.Grow();
    seen.push_back(buffer.capacity);
    EXPECT_EQ(seen, (std::vector<size_t>{1025, 1537, 2305}));
}

// GrowTo repeats the half step until the target is reached: 100, 150, 225, 337, 505, 757, 1135,
// stopping at the first value of at least 1000 rather than landing on 1000 itself.
TEST(XBuffer, GrowToStepsByHalvesAndKeepsTheData)
{
    XBuffer buffer;
    buffer.Resize(100);
    buffer.AppendData("keep me", 7);
    buffer.GrowTo(1000);
    EXPECT_EQ(buffer.capacity, 1135u);
    EXPECT_EQ(Bytes(buffer), "keep me");
}

// Trim shrinks only with at least two spare bytes: capacity 11 with length 10 stays, 12 shrinks to
// exactly 10. Resize sets capacity to the request and cuts length when it falls below it; 0 frees
// the storage.
TEST(XBuffer, ResizeAndTrimTable)
{
    struct Case {
        const char* name;
        size_t capacity;
        size_t length;
        bool trim;
        uint64_t resizeTo;
        size_t wantCapacity;
        size_t wantLength;
    };
    const Case cases[] = {
        {"trim with one spare byte keeps", 11, 10, true, 0, 11, 10},
        {"trim with two spare bytes shrinks", 12, 10, true, 0, 10, 10},
        {"resize below the length cuts it", 64, 40, false, 16, 16, 16},
        {"resize above keeps the length", 64, 40, false, 100, 100, 40},
        {"resize to zero frees", 64, 40, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XBuffer buffer;
        buffer.Resize(c.capacity);
        // A repeating a..z pattern, so the check at the end proves the kept bytes survived
        // reallocation in order.
        for (size_t i = 0; i < c.length; ++i)
            buffer.AppendByte(static_cast<uint8_t>('a' + i % 26));
        if (c.trim)
            buffer.Trim();
        else
            buffer.Resize(c.resizeTo);
        EXPECT_EQ(buffer.capacity, c.wantCapacity);
        EXPECT_EQ(buffer.length, c.wantLength);
        // Data must be null exactly when capacity is 0, in both directions.
        EXPECT_EQ(buffer.data == nullptr, c.wantCapacity == 0);
        for (size_t i = 0; i < buffer.length; ++i)
            ASSERT_EQ(buffer.data[i], 'a' + i % 26);
    }
}

// A trimmed empty buffer has capacity 0; growth by half of 0 used to add nothing, so GrowTo looped forever and
// AppendByte wrote through null.
TEST(XBuffer, GrowthFromAnEmptyBufferAddsRoom)
{
    XBuffer buffer;
    buffer.Resize(8);
    buffer.Trim();
    ASSERT_EQ(buffer.capacity, 0u);
    ASSERT_EQ(buffer.data, nullptr);

    // An append at capacity 0 must still allocate: the result is a kMinGrowth-sized block holding
    // the one byte.
    buffer.AppendByte('x');
    EXPECT_EQ(buffer.capacity, XBuffer::kMinGrowth);
    EXPECT_EQ(Bytes(buffer), "x");

    buffer.GrowTo(1000);
    EXPECT_GE(buffer.capacity, 1000u);
    EXPECT_EQ(Bytes(buffer), "x");

    // Half of capacity 1 is 0; the result equals kMinGrowth, so the minimum applies here as well.
    XBuffer one;
    one.Resize(1);
    one.Grow();
    EXPECT_EQ(one.capacity, XBuffer::kMinGrowth);
}

// A refused size used to be ignored and the copy made anyway: a heap overflow.
TEST(XBuffer, RefusedOrFailedSizesThrowAndLeaveTheBufferAsItWas)
{
    XBuffer buffer;
    buffer.AppendData("0123456789abcdef", 16);
    const uint8_t* data = buffer.data;
    const size_t capacity = buffer.capacity;
    // Checks the same pointer, capacity and bytes, so a refused call may neither reallocate nor
    // write partially.
    auto unchanged = [&] {
        EXPECT_EQ(buffer.data, data);
        EXPECT_EQ(buffer.capacity, capacity);
        EXPECT_EQ(Bytes(buffer), "0123456789abcdef");
    };

    const uint8_t source[16] = {};
    // A 2^32-byte append is refused with -122 before the 16-byte buffer is touched.
    EXPECT_EQ(CodeOf([&] { buffer.AppendData(source, uint64_t{1} << 32); }), -122);
    unchanged();
    EXPECT_EQ(CodeOf([&] { buffer.AppendDataExact(source, uint64_t{1} << 32); }), -122);
    unchanged();
    // kMaxCapacity + 1 is one past the largest capacity Resize and GrowTo accept.
    EXPECT_EQ(CodeOf([&] { buffer.Resize(XBuffer::kMaxCapacity + 1); }), -122);
    unchanged();
    EXPECT_EQ(CodeOf([&] { buffer.GrowTo(XBuffer::kMaxCapacity + 1); }), -122);
    unchanged();

    // From here any allocation of 17 bytes or more is refused, and every call below must grow past
    // the 16 bytes held.
    HookScope failing(17);
    EXPECT_EQ(CodeOf([&] { buffer.AppendByte('!'); }), -122);
    unchanged();
    EXPECT_EQ(CodeOf([&] { buffer.Printf("%s", "more"); }), -122);
    unchanged();
    EXPECT_EQ(CodeOf([&] { buffer.AppendPDFString("more"); }), -122);
    unchanged();
    // Appending the buffer to itself goes through the same refused growth and must leave its own
    // bytes intact.
    EXPECT_EQ(CodeOf([&] { buffer.AppendBuffer(buffer); }), -122);
    unchanged();
}

// The 10 KiB argument far exceeds the 16-byte start, so Printf must grow and reformat; the Z at
// offset 5000 catches output that is dropped or shifted on a retry.
TEST(XBuffer, PrintfFormatsExactlyThroughRepeatedGrowth)
{
    XBuffer buffer;
    buffer.Resize(16);
    buffer.Printf("<%s>", "ab");
    std::string big(10 * 1024, 'q');
    big[5000] = 'Z';
    buffer.Printf("%s|%d", big.c_str(), -42);
    std::string want = "<ab>";
    want.append(big).append("|-42");
    EXPECT_EQ(Bytes(buffer), want);
    // Printf leaves a zero byte after the text, outside length but inside capacity.
    ASSERT_LT(buffer.length, buffer.capacity);
    EXPECT_EQ(buffer.data[buffer.length], '\0');
}

// vsnprintf failing (here a field width beyond int) used to make Printf grow and retry without end.
TEST(XBuffer, PrintfFailureThrows)
{
    XBuffer buffer;
    buffer.Resize(16);
    char overflowing[32]; // built at run time, so that the compiler does not refuse it
    // %% writes a literal percent, so the format becomes %2147483648d, a width that does not fit
    // an int.
    std::snprintf(overflowing, sizeof overflowing, "%%%lldd", 2147483648ll);
    EXPECT_EQ(CodeOf([&] { buffer.Printf(overflowing, 1); }), -122);
    EXPECT_EQ(buffer.length, 0u);
}

// Each case starts at capacity 2, so escaping also runs through growth; bytes such as 0x01, 0x7F
// and 0xFF pass through unescaped.
TEST(XBuffer, AppendPDFStringEscapes)
{
    struct Case {
        const char* text;
        std::string want;
    };
    const Case cases[] = {
        {"a(b)c", "(a\\(b\\)c)"},
        {"", "()"},
        {"\b", "(\\b)"},
        {"\t", "(\\t)"},
        {"\n", "(\\n)"},
        {"\f", "(\\f)"},
        {"\r", "(\\r)"},
        {"(", "(\\()"},
        {")", "(\\))"},
        {"\\", "(\\\\)"},
        {"plain \x01\x7f\xff", "(plain \x01\x7f\xff)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        XBuffer buffer;
        buffer.Resize(2);
        buffer.AppendPDFString(c.text);
        EXPECT_EQ(Bytes(buffer), c.want);
    }
    // a(b)c becomes (a\(b\)c): 5 bytes + 2 escapes + 2 parentheses = 9.
    XBuffer nine;
    nine.Resize(4);
    nine.AppendPDFString("a(b)c");
    EXPECT_EQ(nine.length, 9u);
}

// Each UTF-8 length boundary (0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000) is tested on both sides;
// surrogate 0xD800 is encoded as is, and anything above 0x10FFFF becomes U+FFFD.
TEST(XBuffer, AppendRuneWritesUTF8)
{
    struct Case {
        uint32_t codePoint;
        std::string want;
    };
    const Case cases[] = {
        {0x41, "A"},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0x20AC, "\xe2\x82\xac"},
        {0xD800, "\xed\xa0\x80"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        {0x110000, "\xef\xbf\xbd"},
        {0xFFFFFFFF, "\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePoint);
        XBuffer buffer;
        buffer.AppendRune(c.codePoint);
        EXPECT_EQ(Bytes(buffer), c.want);
    }
}

// AppendDataExact and AppendBuffer grow to exactly the needed size: 3, then 3 + 3 = 6, then 6 + 2
// = 8.
TEST(XBuffer, ExactAppendsAndStorage)
{
    XBuffer buffer;
    buffer.AppendDataExact("abc", 3);
    EXPECT_EQ(buffer.capacity, 3u);
    buffer.AppendBuffer(buffer);
    EXPECT_EQ(buffer.capacity, 6u);
    EXPECT_EQ(Bytes(buffer), "abcabc");

    XBuffer other;
    other.AppendData("de", 2);
    buffer.AppendBuffer(other);
    EXPECT_EQ(buffer.capacity, 8u);
    EXPECT_EQ(Bytes(buffer), "abcabcde");

    uint8_t* data = nullptr;
    // Storage returns the capacity and stores the data pointer only when given somewhere to put
    // it; a null out pointer is accepted.
    EXPECT_EQ(buffer.Storage(&data), 8u);
    EXPECT_EQ(data, buffer.data);
    EXPECT_EQ(buffer.Storage(nullptr), 8u);

    XBuffer empty;
    // An exact append of zero bytes allocates nothing.
    empty.AppendDataExact("", 0);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.length, 0u);
}

// Bits fill each byte from its high end and freeBits counts the bits still open: 101 then 11111
// make 0xBF, 0xABC fills 0xAB and the high half of the next byte, and the low 4 bits of the last
// value (5) complete 0xC5.
TEST(XBuffer, BitWriterFillsFreeLowBitsFirst)
{
    XBuffer buffer;
    buffer.AppendBits(0b101, 3);
    EXPECT_EQ(buffer.freeBits, 5);
    buffer.AppendBits(0b11111, 5);
    EXPECT_EQ(buffer.freeBits, 0);
    buffer.AppendBits(0xABC, 12);
    EXPECT_EQ(buffer.freeBits, 4);
    buffer.AppendBits(0xFFFF'FFFF'FFFF'FFF5, 4); // only the low 4 bits count
    EXPECT_EQ(Bytes(buffer), "\xbf\xab\xc5");

    // A single 1 bit starts 0x80; the byte append closes it with the other seven bits zero, so the
    // next bit opens a new 0x80.
    buffer.AppendBits(1, 1);
    buffer.AppendByte(0x11); // a byte append ends the partial byte
    EXPECT_EQ(buffer.freeBits, 0);
    buffer.AppendBits(1, 1);
    EXPECT_EQ(Bytes(buffer), std::string("\xbf\xab\xc5\x80\x11\x80", 6));
    buffer.ResetBits();
    // After ResetBits, appending zero bits adds no byte.
    buffer.AppendBits(0, 0);
    EXPECT_EQ(buffer.length, 6u);
}

TEST(XBuffer, LastReleaseFreesTheBuffer)
{
    auto* buffer = new XBuffer;
    buffer->AppendData("x", 1);
    // Keep raises refs from 1 to 2; each Release lowers it, and the one that reaches zero frees
    // the record and its data.
    buffer->Keep();
    EXPECT_EQ(buffer->refs, 2);
    buffer->Release();
    EXPECT_EQ(buffer->refs, 1);
    buffer->Release(); // LeakSanitizer reports the record and its data if this does not free them
}
