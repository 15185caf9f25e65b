/*
 * Exercises the buffered reading layer of XStream and its memory, decode-filter and file forms
 * through Google Test. Helper stream doubles count, cut short or fail raw reads, so a test can
 * check both what the caller receives and how many raw reads the buffer made, in what sizes and
 * into which memory. XBuffer's allocation hook is swapped for a threshold function to force the
 * out-of-memory paths, and each test that swaps it puts the previous hook back. File tests write
 * into a fixture-owned temporary directory and check descriptor flags, sharing and closing with
 * fcntl; one forks a child so descriptor 0 is free.
 */
#include "StreamDoubles.h"
#include "TempDir.h"
#include "XDecodeFilter.h"
#include "XError.h"
#include "XFileStream.h"
#include "XMemoryStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

// Runs call and returns the code of any XError it throws, or 0 when it returns normally. Other
// exceptions pass through to Google Test.
int32_t CodeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const XError& e) {
        return e.code;
    }
    return 0;
}

// Builds a deterministic byte pattern: byte 0 is 0, byte 1 is 7, and byte 251 is (1757 + 1) & 0xFF
// = 222. The i / 251 term grows by 1 or 2 over any 256 bytes, so two bytes 256 apart always differ
// and a read from a wrong block offset shows up.
std::string Pattern(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Reads up to n bytes in one ReadBuffer call and shrinks the result to what came back. A negative
// result becomes an empty string.
std::string ReadString(XStream& stream, int64_t n)
{
    std::string out(static_cast<size_t>(n), '\0');
    int64_t got = stream.ReadBuffer(out.data(), n);
    out.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    return out;
}

std::string Contents(const XBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.data), buffer.length);
}

// Lets a unique_ptr drop an XBuffer reference with Release instead of delete, so a returned buffer
// is given back on every way out of scope.
struct BufferRelease {
    void operator()(XBuffer* buffer) const { buffer->Release(); }
};
using BufferRef = std::unique_ptr<XBuffer, BufferRelease>;

// Same as BufferRelease for streams. It is used for memory streams and for clones returned as
// plain XStream pointers.
struct StreamRelease {
    void operator()(XStream* stream) const { stream->Release(); }
};
using MemoryRef = std::unique_ptr<XStream, StreamRelease>;

// Threshold for FailLargeAllocations. Each test sets it just before the allocation it means to
// fail.
uint64_t gFailFrom = 0;
// Allocation hook: returning true makes any request of gFailFrom bytes or more fail. With
// gFailFrom = 1, every non-empty allocation fails.
bool FailLargeAllocations(uint64_t newCapacity)
{
    return newCapacity >= gFailFrom;
}

// F_GETFD fails with -1 on a descriptor number that is not open, so this tells a closed descriptor
// from an open one without touching its offset.
bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

// ---- Reading through the buffer ----

TEST(XStream, LargeReadBypassesTheInsideBufferWithOneRawRead)
{
    const std::string source = Pattern(20000);
    CountingStream stream(source);
    std::string out(10000, '\0');
    // 10000 bytes is more than one 4096-byte block, so the stream reads straight into the caller's
    // memory instead of copying through m_Bytes.
    EXPECT_EQ(stream.ReadBuffer(out.data(), 10000), 10000);
    EXPECT_EQ(out, source.substr(0, 10000));
    ASSERT_EQ(stream.ReadCount(), 1u);
    EXPECT_EQ(stream.Calls()[0].destination, reinterpret_cast<const uint8_t*>(out.data()));
    EXPECT_EQ(stream.Calls()[0].requested, 10000);
    // Nothing is left buffered after a direct read, so the next read goes to the source at offset
    // 10000.
    EXPECT_EQ(stream.m_RP, stream.m_WP);
    EXPECT_EQ(stream.Tell(), 10000);
}

TEST(XStream, SmallReadsShareOneBlock)
{
    const std::string source = Pattern(5000);
    CountingStream stream(source);
    // The first small read fills a whole 4096-byte block, and the second is served from that block
    // with no further raw read.
    EXPECT_EQ(ReadString(stream, 10), source.substr(0, 10));
    EXPECT_EQ(ReadString(stream, 100), source.substr(10, 100));
    ASSERT_EQ(stream.ReadCount(), 1u);
    EXPECT_EQ(stream.Calls()[0].requested, 4096);
    EXPECT_EQ(stream.Calls()[0].destination, stream.m_Bytes);
    EXPECT_EQ(stream.Tell(), 110);

    // The rest of the block, then one more raw read for the tail: at most one raw read per call.
    EXPECT_TRUE(ReadString(stream, 3986) == source.substr(110, 3986));
    EXPECT_EQ(stream.ReadCount(), 1u);
    // 4000 bytes are asked for, but only 904 remain in the source (5000 - 4096). The one raw read
    // comes back short and its length is returned as it is.
    EXPECT_TRUE(ReadString(stream, 4000) == source.substr(4096, 904));
    EXPECT_EQ(stream.ReadCount(), 2u);
    // A zero-length read with a null destination returns 0 and must not write anywhere.
    EXPECT_EQ(stream.ReadBuffer(nullptr, 0), 0);
    EXPECT_TRUE(stream.IsAtEnd());
    EXPECT_EQ(stream.m_EOF, 1);
    EXPECT_EQ(stream.ReadByte(), -1);
    const size_t calls = stream.ReadCount();
    EXPECT_EQ(ReadString(stream, 10), "");
    EXPECT_EQ(stream.ReadCount(), calls); // no raw read once the end is known
}

TEST(XStream, ShortRawReadsAreReportedAsShort)
{
    // The two reads each return 7 bytes even though more were asked for. A short raw read is
    // handed back, not topped up by a second raw read in the same call.
    CountingStream stream(Pattern(100), 7);
    EXPECT_EQ(ReadString(stream, 20), Pattern(7));
    EXPECT_EQ(ReadString(stream, 5000).size(), 7u);
}

TEST(XStream, NegativeRawReadChangesNothing)
{
    // The raw read fails with a negative result. The stream must neither advance nor set m_EOF,
    // since a failure is not the end of the data.
    FailingStream stream(0);
    stream.FillBuffer();
    EXPECT_EQ(stream.m_RP, stream.m_WP);
    EXPECT_EQ(stream.m_EOF, 0);
    EXPECT_EQ(stream.ReadByte(), -1);
    EXPECT_EQ(stream.ReadBuffer(nullptr, 0), 0);
    uint8_t big[5000];
    EXPECT_EQ(stream.ReadBuffer(big, 5000), 0);
    EXPECT_EQ(stream.Tell(), 0);
    EXPECT_EQ(stream.m_EOF, 0);
}

TEST(XStream, ReadBitsMostSignificantFirst)
{
    // 0xb5 is 1011 0101. The first 3 bits give 101 = 5. The next 9 take the remaining 10101 and
    // four zeros from 0x00, giving 1 0101 0000 = 0x150. The last 4 zero bits give 0.
    XMemoryStream stream(reinterpret_cast<const uint8_t*>("\xb5\x00"), 2);
    EXPECT_EQ(stream.ReadBits(3), 5);
    EXPECT_EQ(stream.ReadBits(9), 0x150);
    EXPECT_EQ(stream.ReadBits(4), 0);
    EXPECT_EQ(stream.ReadBits(8), -1); // past the end: all one bits
    EXPECT_EQ(stream.ReadBits(0), 0);

    struct Case {
        const char* bytes;
        size_t length;
        int first;
        int64_t want;
        int second;
        int64_t wantSecond;
    };
    // In the "\xff\x01" case, 1 bit gives 1 and the next 15 are 111 1111 0000 0001 = 0x7f01. In
    // the 4-bit "\x80" case, 1000 = 8, then only four bits remain for a request of 8, so the
    // second call gives -1.
    const Case cases[] = {
        {"\x12\x34\x56\x78\x9a", 5, 32, 0x12345678, 8, 0x9a},
        {"\x12\x34\x56\x78\x9a", 5, 40, 0x12345678, 8, 0x9a}, // at most 32 bits per call
        {"\xff\x01", 2, 1, 1, 15, 0x7f01}, {"\x80", 1, 1, 1, 7, 0},
        {"\x80", 1, 4, 8, 8, -1}, // the second call runs off the end
        {"\x80", 1, 12, -1, 2, 3}, // off the end at once; the leftover bits are ones
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        XMemoryStream bits(reinterpret_cast<const uint8_t*>(c.bytes), c.length);
        EXPECT_EQ(bits.ReadBits(c.first), c.want);
        EXPECT_EQ(bits.ReadBits(c.second), c.wantSecond);
    }
}

TEST(XStream, ReadLineTable)
{
    struct Case {
        std::string bytes;
        size_t size;
        std::string first;
        std::string second;
        int64_t secondResult;
    };
    // The size counts the terminating NUL, so size 5 keeps "abcd". CR LF, a lone CR and a lone LF
    // each end one line, but LF followed by CR is two line ends, giving an empty second line with
    // result 0. At the end of the data the result is -1.
    const Case cases[] = {
        {"abcdefgh", 5, "abcd", "efgh", 4}, {"ab\r\ncd", 80, "ab", "cd", 2}, {"ab\rcd", 80, "ab", "cd", 2},
        {"ab\ncd", 80, "ab", "cd", 2}, {"ab\n\ncd", 80, "ab", "", 0}, {"ab\n\rcd", 80, "ab", "", 0},
        {"ab", 80, "ab", "", -1}, {"", 80, "", "", -1},
        {"xyz", 1, "", "", 0}, // room for the NUL only: nothing is consumed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        XMemoryStream stream(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        std::string line(c.size, '#');
        stream.ReadLine(line.data(), c.size);
        EXPECT_EQ(std::string(line.c_str()), c.first);
        std::string next(80, '#');
        EXPECT_EQ(stream.ReadLine(next.data(), c.size), c.secondResult);
        EXPECT_EQ(std::string(next.c_str()), c.second);
    }

    // A CR that ends one block and an LF that starts the next are one line end.
    std::string source = std::string(4095, 'a') + "\r\nb";
    // The CR is the last byte of the first 4096-byte block and the LF is the first byte of the
    // next, so the line-end check must look past the refill.
    CountingStream split(source);
    std::string line(5000, '#');
    EXPECT_EQ(split.ReadLine(line.data(), line.size()), 4095);
    EXPECT_EQ(split.ReadLine(line.data(), line.size()), 1);
    EXPECT_STREQ(line.c_str(), "b");

    char untouched = '#';
    XMemoryStream zero(reinterpret_cast<const uint8_t*>("a"), 1);
    // With no room even for the NUL, ReadLine writes nothing and leaves the byte for the next
    // read.
    EXPECT_EQ(zero.ReadLine(&untouched, 0), 0);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(zero.ReadByte(), 'a');
}

// ---- ReadAll ----

TEST(XStream, ReadAllCollectsTheSourceAndTrims)
{
    const std::string source = Pattern(70000);
    // Each raw read here returns at most 3000 bytes, so ReadAll must keep growing the buffer
    // across many short reads until the source is empty.
    CountingStream stream(source, 3000);
    BufferRef buffer(stream.ReadAll(500));
    EXPECT_TRUE(Contents(*buffer) == source);
    // After collecting, ReadAll trims the spare room down to at most one byte beyond the data.
    EXPECT_LE(buffer->capacity, buffer->length + 1);
    EXPECT_EQ(buffer->refs, 1);
    // First block: the larger of the expected length and 1024, plus 1.
    EXPECT_EQ(stream.Calls()[0].requested, 1025);

    CountingStream empty("");
    // An empty source still yields a buffer, with length 0, rather than a null pointer.
    BufferRef none(empty.ReadAll(0));
    EXPECT_EQ(none->length, 0u);
}

TEST(XStream, ReadAllGuardStopsAnEndlessSource)
{
    // The source never ends. ReadAll must stop with -146 once it has taken at least
    // kReadAllGuardBytes, and before it has taken half as much again.
    ZeroStream endless;
    EXPECT_EQ(CodeOf([&] { BufferRef(endless.ReadAll(0)); }), -146);
    EXPECT_GE(endless.Delivered(), XStream::kReadAllGuardBytes);
    EXPECT_LT(endless.Delivered(), XStream::kReadAllGuardBytes * 3 / 2);
}

// 300 MiB moved and regrown under AddressSanitizer: several seconds, kept because the guard's ratio is only
// shown by data far beyond the 100 MiB threshold.
TEST(XStream, ReadAllTakesLargeDataThatFitsItsExpectedLength)
{
    const int64_t size = 300ll * 1024 * 1024;
    ZeroStream zeros(size);
    BufferRef buffer(zeros.ReadAll(2 * 1024 * 1024));
    EXPECT_EQ(static_cast<int64_t>(buffer->length), size);
}

// A failing Read used to look like the end of the data and cut data passed for whole.
TEST(XStream, ReadAllFailuresReleaseTheBuffer)
{
    FailingStream negative(10);
    // A negative raw read surfaces as -101 instead of ending the data early. The stream's single
    // failure also shows that ReadAll does not retry.
    EXPECT_EQ(CodeOf([&] { BufferRef(negative.ReadAll(0)); }), -101);
    EXPECT_EQ(negative.Failures(), 1);

    FailingStream throwing(5000, -133);
    // An XError thrown by the raw read reaches the caller with its own code, and the buffer taken
    // so far is still released.
    EXPECT_EQ(CodeOf([&] { BufferRef(throwing.ReadAll(0)); }), -133);

    // LeakSanitizer reports the buffer if a failure road forgets it.
}

TEST(XStream, ReadAllAllocationFailureIsOutOfMemory)
{
    auto previous = XBuffer::SetAllocationHook(FailLargeAllocations);
    // Puts back the previous hook on every way out of the test, including an exception that CodeOf
    // does not catch.
    struct Restore {
        XBuffer::AllocationHook hook;
        ~Restore() { XBuffer::SetAllocationHook(hook); }
    } restore{previous};

    gFailFrom = 4000; // the first block (1025) succeeds, a later growth fails
    ZeroStream growing(100000);
    EXPECT_EQ(CodeOf([&] { BufferRef(growing.ReadAll(0)); }), -202);
    // The growth fails before 4000 bytes have been read, so the reading stops at the failed growth
    // rather than after it.
    EXPECT_LT(growing.Delivered(), 4000);

    // Giving back the spare room at the end may fail too: the data is still whole.
    XBuffer::SetAllocationHook([](uint64_t newCapacity) { return newCapacity < 1000; });
    CountingStream small("tiny");
    {
        BufferRef whole(small.ReadAll(0));
        EXPECT_EQ(Contents(*whole), "tiny");
        EXPECT_EQ(whole->capacity, 1025u);
    }
    XBuffer::SetAllocationHook(FailLargeAllocations);

    gFailFrom = 1; // the first block fails
    ZeroStream first(10);
    EXPECT_EQ(CodeOf([&] { BufferRef(first.ReadAll(0)); }), -202);
    // The first block is allocated before any raw read, so nothing is consumed when it fails.
    EXPECT_EQ(first.Delivered(), 0);

    XBuffer::SetAllocationHook(previous);
    ZeroStream absurd(10);
    // An expected length of 2^40 bytes makes the first block allocation fail with -202 even under
    // the restored hook.
    EXPECT_EQ(CodeOf([&] { BufferRef(absurd.ReadAll(int64_t{1} << 40)); }), -202);
}

// ---- Memory streams ----

TEST(XStreamMemory, ThreeFormsAndTheirReadableArea)
{
    // The buffer has room for 100 bytes but holds only 5, and the caller holds its only reference
    // until the stream takes one.
    auto* buffer = new XBuffer;
    buffer->Resize(100);
    buffer->AppendData("hello", 5);
    {
        MemoryRef stream(new XMemoryStream(buffer));
        EXPECT_EQ(buffer->refs, 2);
        EXPECT_EQ(buffer->capacity, 5u); // trimmed: the caller held the only reference
        EXPECT_EQ(stream->m_BP, buffer->data);
        // The whole buffer counts as data already read in: the write pointer sits at the end and
        // m_Pos is already 5, while the read position is still 0.
        EXPECT_EQ(stream->m_WP, stream->m_EP);
        EXPECT_EQ(stream->m_Pos, 5);
        EXPECT_EQ(ReadString(*stream, 10), "hello");
    }
    EXPECT_EQ(buffer->refs, 1);
    // The extra reference makes the buffer shared, so the next stream must leave its capacity as
    // it is.
    buffer->Keep();
    buffer->Resize(50);
    {
        MemoryRef shared(new XMemoryStream(buffer));
        EXPECT_EQ(buffer->capacity, 50u); // shared: not trimmed
        EXPECT_EQ(ReadString(*shared, 10), "hello");
    }
    // These two Releases balance the Keep and the reference taken by new.
    buffer->Release();
    buffer->Release();

    const uint8_t bytes[] = {1, 2, 3};
    // From a raw pointer and length, the stream reads the caller's bytes in place with no XBuffer,
    // so the array must outlive the stream.
    XMemoryStream owned(bytes, 3);
    EXPECT_EQ(owned.m_Buffer, nullptr);
    EXPECT_EQ(owned.m_BP, bytes);
    EXPECT_EQ(owned.ReadByte(), 1);

    XMemoryStream none(static_cast<XBuffer*>(nullptr));
    EXPECT_TRUE(none.IsAtEnd());
    EXPECT_EQ(none.Tell(), 0);

    XMemoryStream empty;
    // A default memory stream still has an inside area of kBufferSize bytes, but none of it counts
    // as data.
    EXPECT_EQ(empty.m_EP - empty.m_BP, static_cast<ptrdiff_t>(XStream::kBufferSize));
    EXPECT_TRUE(empty.IsAtEnd());
    // Seeking must not make the unused inside area readable.
    EXPECT_EQ(empty.Seek(0, 0), 0);
    EXPECT_TRUE(empty.IsAtEnd());
    EXPECT_EQ(empty.ReadByte(), -1);
}

TEST(XStreamMemory, ExhaustedThenSoughtBack)
{
    XMemoryStream stream(reinterpret_cast<const uint8_t*>("abcdef"), 6);
    EXPECT_EQ(ReadString(stream, 6), "abcdef");
    EXPECT_TRUE(stream.IsAtEnd());
    EXPECT_EQ(ReadString(stream, 6), "");
    stream.Seek(0, 0);
    EXPECT_FALSE(stream.IsAtEnd());
    EXPECT_EQ(ReadString(stream, 6), "abcdef");
}

TEST(XStreamMemory, SeekTable)
{
    struct Case {
        int64_t offset;
        int whence;
        int64_t want;
    };
    // Data is 10 bytes and each case starts at position 4. Whence 0, 1 and 2 count from the start,
    // the current position and the end. Results are clamped to 0 through 10, so 4 + INT64_MAX
    // lands on 10 and 4 + INT64_MIN lands on 0. An unknown whence keeps position 4.
    const Case cases[] = {
        {3, 0, 3}, {-5, 0, 0}, {99, 0, 10}, {2, 1, 6}, {-9, 1, 0}, {0, 2, 10}, {-3, 2, 7}, {4, 2, 10},
        {INT64_MAX, 1, 10}, {INT64_MIN, 1, 0}, {1, 7, 4}, // unknown whence: the position stays
    };
    const std::string data = "0123456789";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "," + std::to_string(c.whence));
        XMemoryStream stream(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        ReadString(stream, 4);
        EXPECT_EQ(stream.Seek(c.offset, c.whence), c.want);
        EXPECT_EQ(stream.Tell(), c.want);
        EXPECT_EQ(ReadString(stream, 20), data.substr(static_cast<size_t>(c.want)));
    }
}

TEST(XStreamMemory, CloneCopiesTheDataAtTheSamePosition)
{
    auto* buffer = new XBuffer;
    buffer->AppendData("stream data", 11);
    MemoryRef stream(new XMemoryStream(buffer));
    // From here the stream holds the only reference to the buffer.
    buffer->Release();
    EXPECT_EQ(ReadString(*stream, 7), "stream ");

    MemoryRef clone(stream->Clone());
    auto* copy = static_cast<XMemoryStream*>(clone.get());
    // The clone gets its own buffer of exactly 11 bytes, so each stream reads on without moving
    // the other.
    EXPECT_NE(copy->m_Buffer, buffer);
    EXPECT_EQ(copy->m_Buffer->capacity, 11u);
    EXPECT_EQ(clone->Tell(), 7);
    EXPECT_EQ(ReadString(*clone, 10), "data");
    EXPECT_EQ(ReadString(*stream, 10), "data");

    auto previous = XBuffer::SetAllocationHook(FailLargeAllocations);
    gFailFrom = 1;
    // With every allocation failing, the copy cannot be made and Clone reports -202. The hook is
    // put back right after.
    EXPECT_EQ(CodeOf([&] { MemoryRef(stream->Clone()); }), -202);
    XBuffer::SetAllocationHook(previous);
}

namespace {

// The smallest decode filter: inverts its input bytes.
class InvertFilter : public XDecodeFilter {
public:
    using XDecodeFilter::XDecodeFilter;
    // Pulls encoded bytes one at a time through ReadByte and stores each one inverted. It stops
    // after n bytes or when ReadByte reports the end with a negative value, and returns the count,
    // so 0 means the input is used up.
    int64_t ReadDecodeStream(uint8_t* buffer, int64_t n) override
    {
        int64_t count = 0;
        int c;
        while (count < n && (c = ReadByte()) >= 0)
            buffer[count++] = static_cast<uint8_t>(~c);
        return count;
    }
};

} // namespace

TEST(XStreamMemory, DecodeFilterReadsItsEncodedBytes)
{
    auto* buffer = new XBuffer;
    buffer->AppendData("\x01\x02\x03", 3);
    auto* filter = new InvertFilter(buffer);
    buffer->Release();
    uint8_t raw[4];
    // The raw Read gives nothing: the three encoded bytes are reached only through the filter's
    // ReadByte.
    EXPECT_EQ(filter->Read(raw, 4), 0);
    uint8_t out[8] = {};
    EXPECT_EQ(filter->ReadDecodeStream(out, 8), 3);
    // 0xFE is ~0x01 and 0xFC is ~0x03 within one byte.
    EXPECT_EQ(out[0], 0xFE);
    EXPECT_EQ(out[2], 0xFC);
    EXPECT_EQ(filter->ReadDecodeStream(out, 8), 0);
    filter->Release(); // frees the filter and the buffer (LeakSanitizer)
}

// ---- File streams ----

class XStreamFile : public ::testing::Test {
protected:
    // Writes bytes to a file of that name in the test's temporary directory and returns its path.
    std::filesystem::path Write(const std::string& name, const std::string& bytes)
    {
        return m_Dir.WriteFile(name, bytes);
    }
    TempDir m_Dir;
};

TEST_F(XStreamFile, ReadsTheFileInBlocksAndLargeReadsDirectly)
{
    const std::string source = Pattern(30000);
    XFileStream stream(Write("data.bin", source));
    EXPECT_EQ(stream.Tell(), 0);
    EXPECT_EQ(ReadString(stream, 10), source.substr(0, 10));
    // A 10-byte read fills one whole 4096-byte block from the file.
    EXPECT_EQ(stream.m_WP - stream.m_BP, 4096);
    std::string big(10000, '\0');
    // 10 bytes are still buffered, so these come first, and the remaining 9990 bytes are read from
    // the file without going through the block.
    EXPECT_EQ(stream.ReadBuffer(big.data(), 10000), 10000);
    EXPECT_TRUE(big == source.substr(10, 10000));
    EXPECT_EQ(stream.Tell(), 10010);

    XFileStream fresh(Write("data.bin", source));
    EXPECT_EQ(fresh.ReadBuffer(big.data(), 10000), 10000);
    EXPECT_EQ(fresh.m_RP, fresh.m_WP); // straight into the caller's memory
    EXPECT_EQ(fresh.m_WP, fresh.m_BP);
    EXPECT_TRUE(big == source.substr(0, 10000));
}

// A seek back inside the buffered block moves only the read pointer: the file is rewritten on disk, and the
// old bytes still come back.
TEST_F(XStreamFile, SeekBackInsideTheBlockNeedsNoSystemCall)
{
    const auto path = Write("data.bin", Pattern(8000));
    XFileStream stream(path);
    EXPECT_EQ(ReadString(stream, 100), Pattern(100));
    {
        // Opening with in and out together does not truncate, so the file keeps its 8000-byte
        // length with new contents.
        std::ofstream rewrite(path, std::ios::binary | std::ios::in | std::ios::out);
        rewrite << std::string(8000, 'N');
    }
    EXPECT_EQ(stream.Seek(10, 0), 10);
    EXPECT_EQ(stream.Tell(), 10);
    EXPECT_EQ(ReadString(stream, 20), Pattern(30).substr(10));
    // From position 30, moving back 25 lands on 5, which is still inside the first block.
    EXPECT_EQ(stream.Seek(-25, 1), 5);
    EXPECT_EQ(ReadString(stream, 3), Pattern(8).substr(5));

    // Outside the block the file is read again, and shows its new bytes.
    EXPECT_EQ(stream.Seek(5000, 0), 5000);
    EXPECT_EQ(stream.m_RP, stream.m_WP);
    EXPECT_EQ(ReadString(stream, 4), "NNNN");
    EXPECT_EQ(stream.Seek(-8, 2), 7992);
    EXPECT_EQ(ReadString(stream, 100), "NNNNNNNN");
    EXPECT_TRUE(stream.IsAtEnd());
    // A negative absolute target is refused with -1 and the position stays at the end, 8000.
    EXPECT_EQ(stream.Seek(-1, 0), -1); // refused: the stream stays where it was
    EXPECT_EQ(stream.Tell(), 8000);
    EXPECT_EQ(stream.Seek(0, 0), 0);
    // Seeking back from the end clears m_EOF, so the data can be read again.
    EXPECT_EQ(stream.m_EOF, 0);
    EXPECT_EQ(ReadString(stream, 2), "NN");
}

TEST_F(XStreamFile, CloneMidStreamReadsIndependently)
{
    const std::string source = Pattern(12000);
    XFileStream stream(Write("data.bin", source));
    EXPECT_TRUE(ReadString(stream, 5000) == source.substr(0, 5000));
    std::unique_ptr<XStream> clone(stream.Clone());
    EXPECT_EQ(clone->Tell(), 5000);
    // The clone holds its own descriptor, opened close-on-exec like the original.
    EXPECT_NE(static_cast<XFileStream*>(clone.get())->m_FD, stream.m_FD);
    EXPECT_TRUE(::fcntl(static_cast<XFileStream*>(clone.get())->m_FD, F_GETFD) & FD_CLOEXEC);
    // The duplicate shares the descriptor's offset: reading the clone to the end must not move the original.
    EXPECT_TRUE(ReadString(*clone, 20000) == source.substr(5000));
    EXPECT_TRUE(ReadString(stream, 20000) == source.substr(5000));
}

TEST_F(XStreamFile, OpenRefusesWhatIsNotARegularFile)
{
    const auto fifo = m_Dir / "a.xps";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(m_Dir / "folder.xps");
    const std::filesystem::path paths[] = {fifo, m_Dir / "folder.xps", "/dev/null", m_Dir / "missing.xps"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        // A FIFO, a directory, a character device and a missing file each fail with -101. A
        // blocking open(2) of a FIFO with no writer would wait, so finishing at all shows the FIFO
        // is refused without waiting for one.
        EXPECT_EQ(CodeOf([&] { XFileStream stream(path); }), -101);
    }

    XFileStream stream;
    EXPECT_EQ(CodeOf([&] { stream.Open(fifo); }), -101);
    // A failed Open leaves no descriptor, and reading then reports the end instead of failing.
    EXPECT_EQ(stream.m_FD, -1);
    EXPECT_EQ(stream.ReadByte(), -1);
}

TEST_F(XStreamFile, DescriptorIsCloseOnExecAndBlocking)
{
    XFileStream stream(Write("data.bin", "x"));
    ASSERT_NE(stream.m_FD, -1);
    EXPECT_TRUE(::fcntl(stream.m_FD, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(::fcntl(stream.m_FD, F_GETFL) & O_NONBLOCK);
}

TEST_F(XStreamFile, ReleaseAndDeleteCloseTheDescriptorOnce)
{
    auto* stream = new XFileStream(Write("data.bin", "abc"));
    const int fd = stream->m_FD;
    stream->Keep();
    // With the Keep, this Release only drops the count, so the descriptor stays open.
    stream->Release();
    EXPECT_TRUE(IsOpen(fd));
    // The last Release closes the descriptor and marks it -1, but the object is still deleted
    // separately below.
    stream->Release();
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_EQ(stream->m_FD, -1);
    // Another file may now get the same number; deleting the stream must not close it.
    XFileStream other(Write("other.bin", "def"));
    delete stream;
    EXPECT_TRUE(IsOpen(other.m_FD));
    EXPECT_EQ(ReadString(other, 3), "def");

    XFileStream closing(Write("data.bin", "abc"));
    const int closingFd = closing.m_FD;
    closing.Close();
    EXPECT_FALSE(IsOpen(closingFd));
    EXPECT_EQ(closing.m_FD, -1);
}

// A process without standard input gets descriptor 0 from open(2); it used to be treated as "none" and never
// closed.
TEST_F(XStreamFile, DescriptorZeroIsAnOrdinaryDescriptor)
{
    const auto path = Write("data.bin", "zero");
    // The child closes descriptor 0 so the next open(2) returns 0. Each failed check sets its own
    // bit in the exit status, and _exit skips the test framework's exit handlers in the child.
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(0);
        int status = 0;
        {
            auto* stream = new XFileStream(path);
            if (stream->m_FD != 0)
                status |= 1;
            char bytes[4] = {};
            if (stream->ReadBuffer(bytes, 4) != 4 || std::memcmp(bytes, "zero", 4) != 0)
                status |= 2;
            stream->Release();
            if (IsOpen(0))
                status |= 4;
            delete stream;
        }
        {
            XFileStream again(path);
            if (again.m_FD != 0)
                status |= 8;
        }
        if (IsOpen(0))
            status |= 16;
        ::_exit(status);
    }
    int status = 0;
    // A status of 0 means every check in the child held.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(XStreamFile, SeekDescriptorEmptiesTheBuffer)
{
    const std::string source = Pattern(100);
    XFileStream stream(Write("data.bin", source));
    ReadString(stream, 10);
    // SeekDescriptor moves the file offset directly and drops the buffered block, so the next read
    // comes from offset 50.
    EXPECT_EQ(stream.SeekDescriptor(50, SEEK_SET), 50);
    EXPECT_EQ(stream.m_RP, stream.m_WP);
    EXPECT_EQ(stream.Tell(), 50);
    EXPECT_EQ(ReadString(stream, 5), source.substr(50, 5));
    // A refused descriptor seek keeps the position at 55, where the previous read left it.
    EXPECT_EQ(stream.SeekDescriptor(-1, SEEK_SET), -1);
    EXPECT_EQ(stream.Tell(), 55);
}

TEST_F(XStreamFile, ReadAllAndExtractStreamData)
{
    const std::string source = Pattern(50000);
    const auto path = Write("data.bin", source);

    XFileStream stream(path);
    stream.Seek(0, 2);
    const int64_t size = stream.Tell();
    stream.Seek(0, 0);
    BufferRef buffer(stream.ReadAll(size));
    EXPECT_TRUE(Contents(*buffer) == source);
    // The expected length is 50000, so the first block is max(50000, 1024) + 1 = 50001 bytes.
    // Nothing needs to grow or trim.
    EXPECT_EQ(buffer->capacity, source.size() + 1); // the first block was exactly big enough
    EXPECT_EQ(stream.Tell(), size);
    EXPECT_TRUE(stream.IsAtEnd());

    XFileStream again(path);
    ReadString(again, 7);
    int64_t length = -1;
    // The stream sits at position 7, yet the result is all 50000 bytes from the start.
    XMallocBytes bytes = ExtractStreamData(&again, &length);
    ASSERT_EQ(length, 50000);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(bytes.get()), 50000) == source);
    XFileStream empty(Write("empty.bin", ""));
    // An empty file still gives a non-null allocation.
    EXPECT_NE(ExtractStreamData(&empty, nullptr), nullptr);
    // The copy cannot be allocated: -147 (the buffer read is released; LeakSanitizer checks at exit).
    {
        struct FailScope {
            // Turns on the forced failure of the copy, and the destructor turns it off again even
            // if the check throws.
            FailScope() { XStreamFailExtractCopyForTesting(true); }
            ~FailScope() { XStreamFailExtractCopyForTesting(false); }
        } fail;
        XFileStream third(path);
        EXPECT_EQ(CodeOf([&] { ExtractStreamData(&third, &length); }), -147);
    }

    // A memory stream's bytes are all buffered already, so ReadAll cannot see them: refused, not cut short.
    XMemoryStream memory(reinterpret_cast<const uint8_t*>(source.data()), 10);
    EXPECT_EQ(CodeOf([&] { ExtractStreamData(&memory, &length); }), -101);
}
