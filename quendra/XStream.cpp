/*
 * Implements XStream's buffered reading on top of the subclass's raw Read. ReadBuffer, FillBuffer
 * and ReadByte advance m_RP toward m_WP, refill the area from m_BP with one raw read once they
 * meet, and add each delivered count to m_Pos. ReadBits keeps the last byte it took in m_BitBuffer
 * with m_BitCount unread low bits, drawing further bytes through ReadByte. ReadAll skips the
 * buffered area and gathers the rest of the source into a growing XBuffer; ExtractStreamData seeks
 * to the end for the length, rewinds and copies ReadAll's result into a malloc'd block. Error
 * paths throw XError codes, with a BufferGuard releasing the buffer on each.
 */
#include "XStream.h"

#include "TestHooks.h"
#include "XError.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Internal invariants of the stream code; a failure is a programming error, never a property of the data.
void CheckInvariant(bool holds, const char* text)
{
    if (!holds) {
        std::fprintf(stderr, "Assertion failed: (%s)\n", text);
        std::abort();
    }
}

// Releases a buffer unless disarmed, so that every road out of ReadAll but success frees it.
struct BufferGuard {
    XBuffer* buffer;
    ~BufferGuard()
    {
        if (buffer)
            buffer->Release();
    }
};

} // namespace

XStream::XStream() : m_BP(m_Bytes), m_RP(m_Bytes), m_WP(m_Bytes), m_EP(m_Bytes + kBufferSize) {}

XStream::~XStream() = default;

int64_t XStream::ReadBuffer(void* buffer, int64_t n)
{
    if (n <= 0)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t buffered = std::min<int64_t>(n, m_WP - m_RP);
    if (buffered > 0) {
        std::memcpy(out, m_RP, static_cast<size_t>(buffered));
        m_RP += buffered;
    }
    if (buffered == n)
        return n;

    int64_t result = buffered;
    if (m_EOF || m_Error)
        return result;
    // Reaching here means every buffered byte was copied out, so the read pointer has met the
    // write pointer.
    CheckInvariant(m_WP == m_RP, "this->m_WP == this->m_RP");
    int64_t rest = n - buffered;
    int64_t room = m_EP - m_BP;
    // A short remainder fills the whole area and keeps the surplus buffered: with a 4096-byte area
    // and 100 bytes still wanted, up to 4096 are read, 100 copied out and the rest left for later
    // reads. A remainder at least the area's size goes straight into the caller's buffer.
    if (rest < room) {
        int64_t count = Read(m_BP, room);
        if (count == 0) {
            m_EOF = 1;
        } else if (count > 0) {
            // Clamps a source that reports more than it was asked for; a negative count changes
            // nothing and only the already buffered bytes are returned.
            count = std::min(count, room);
            m_RP = m_BP;
            m_WP = m_BP + count;
            m_Pos += count;
            int64_t more = std::min(rest, count);
            std::memcpy(out + buffered, m_RP, static_cast<size_t>(more));
            m_RP += more;
            result += more;
        }
    } else {
        // The buffered area is bypassed here and stays empty, so m_Pos alone advances.
        int64_t count = Read(out + buffered, rest);
        if (count == 0) {
            m_EOF = 1;
        } else if (count > 0) {
            count = std::min(count, rest);
            m_Pos += count;
            result += count;
        }
    }
    return result;
}

void XStream::FillBuffer()
{
    CheckInvariant(m_RP == m_WP, "this->m_RP == this->m_WP");
    if (m_EOF || m_Error)
        return;
    int64_t room = m_EP - m_BP;
    int64_t count = Read(m_BP, room);
    if (count == 0) {
        m_EOF = 1;
    } else if (count > 0) {
        count = std::min(count, room);
        m_RP = m_BP;
        m_WP = m_BP + count;
        m_Pos += count;
    }
}

bool XStream::IsAtEnd()
{
    if (m_RP != m_WP)
        return false;
    if (m_EOF)
        return true;
    // May perform a raw read just to learn whether more data follows.
    FillBuffer();
    return m_RP == m_WP;
}

int64_t XStream::ReadBits(int n)
{
    n = std::clamp(n, 0, kMaxReadBits);
    // Unsigned arithmetic: a byte of -1 (end of data) turns every bit on without a shift of a negative value.
    auto mask = [](int64_t bits) { return (uint64_t{1} << bits) - 1; };
    auto bitBuffer = static_cast<uint64_t>(m_BitBuffer);
    // Enough unread bits: take the top n of them. Example: m_BitBuffer 0xB5 (10110101), m_BitCount
    // 8, n 3 gives m_BitCount 5 and (0xB5 >> 5) & 7 = 5.
    if (m_BitCount >= n) {
        m_BitCount -= n;
        return static_cast<int64_t>((bitBuffer >> m_BitCount) & mask(n));
    }
    // Otherwise the leftover bits become the high part and whole bytes are appended while more
    // than 8 bits are wanted. Example: 2 bits left and n 12 leave 10 wanted, one full byte makes
    // it 2, and the final byte gives its top 2 bits, leaving m_BitCount 6.
    uint64_t result = bitBuffer & mask(m_BitCount);
    int64_t wanted = n - m_BitCount;
    while (wanted > 8) {
        auto byte = static_cast<uint64_t>(static_cast<int64_t>(ReadByte()));
        result = (result << 8) | byte;
        wanted -= 8;
    }
    int64_t last = ReadByte();
    auto byte = static_cast<uint64_t>(last);
    // At the end of data every bit of the result is set, so the call returns -1 whatever n was.
    if (last < 0)
        result = ~uint64_t{0};
    else
        result = (result << wanted) | (byte >> (8 - wanted));
    m_BitBuffer = last;
    m_BitCount = 8 - wanted;
    return static_cast<int64_t>(result);
}

int64_t XStream::ReadLine(char* buffer, size_t size)
{
    if (size == 0)
        return 0;
    size_t stored = 0;
    bool any = false;
    while (stored + 1 < size) {
        int c = ReadByte();
        if (c < 0)
            break;
        any = true;
        if (c == '\n')
            break;
        if (c == '\r') {
            // Peeks at the following byte, refilling if needed, so a CR LF pair ends one line
            // rather than two.
            if (m_RP == m_WP)
                FillBuffer();
            if (m_RP != m_WP && *m_RP == '\n')
                ++m_RP;
            break;
        }
        buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    // Only a call that read nothing reports -1; with size 1 no byte is read and 0 comes back.
    if (!any && size > 1)
        return -1;
    return static_cast<int64_t>(stored);
}

XBuffer* XStream::ReadAll(int64_t expectedLength)
{
    // The first block holds at least 1025 bytes.
    int64_t expected = std::max(expectedLength, kReadAllMinExpected);
    BufferGuard guard{new XBuffer};
    XBuffer* buffer = guard.buffer;
    try {
        buffer->Resize(static_cast<uint64_t>(expected) + 1);
    } catch (const XError&) {
        throw XError(XErrorCodes::kNoMemory);
    }

    int64_t total = 0;
    for (;;) {
        if (buffer->length == buffer->capacity) {
            // Without room the next Read would report the end and the cut data would pass for whole.
            try {
                buffer->Grow();
            } catch (const XError&) {
                throw XError(XErrorCodes::kNoMemory);
            }
        }
        // Example: with expected 1,000,000 the read stops only once more than about 200 million
        // bytes are held; for any expected below 524,288 the 104857600-byte floor decides instead.
        if (total >= kReadAllGuardBytes && static_cast<int64_t>(buffer->length) / kReadAllRatio > expected)
            throw XError(XErrorCodes::kStreamTooLong);
        int64_t room = static_cast<int64_t>(buffer->capacity - buffer->length);
        int64_t count = Read(buffer->data + buffer->length, room);
        if (count == 0)
            break;
        // A negative count or one beyond the room offered is refused with -101.
        if (count < 0 || count > room)
            throw XError(XErrorCodes::kCannotOpen);
        buffer->length += static_cast<size_t>(count);
        total += count;
        m_Pos += count;
    }
    if (buffer->capacity > buffer->length + 1) {
        try {
            buffer->Trim();
        } catch (const XError&) {
            // Giving back the spare room failed: the data is whole, the buffer only larger than needed.
        }
    }
    // Disarms the guard: the caller now owns the buffer's reference.
    guard.buffer = nullptr;
    return buffer;
}

#ifdef VELLUMAX_TEST_HOOKS
namespace {
std::atomic<bool> g_FailExtractCopy{false};
} // namespace

void XStreamFailExtractCopyForTesting(bool fail)
{
    g_FailExtractCopy.store(fail);
}
#endif

XMallocBytes ExtractStreamData(XStream* stream, int64_t* length)
{
    stream->Seek(0, 2);
    int64_t fileLen = stream->Tell();
    stream->Seek(0, 0);
    // Left armed, so ReadAll's buffer is released whenever this function exits, success included,
    // once its bytes are copied.
    BufferGuard guard{stream->ReadAll(fileLen)};
    XBuffer* buffer = guard.buffer;
    if (fileLen != static_cast<int64_t>(buffer->GetLength())) {
        // The source changed under us, or its bytes were all buffered already (a memory stream): what was read
        // is not the stream's data.
        std::fprintf(stderr, "Assertion failed: (fileLen == buffer->GetLength())\n");
        throw XError(XErrorCodes::kCannotOpen);
    }
    bool fail = false;
    VELLUMAX_TEST_HOOK(fail = g_FailExtractCopy.load());
    // At least one byte is allocated so an empty stream still yields a non-null block.
    XMallocBytes bytes(fail ? nullptr : static_cast<uint8_t*>(std::malloc(std::max<size_t>(buffer->length, 1))));
    if (!bytes)
        throw XError(XErrorCodes::kExtractNoMemory);
    if (buffer->length > 0)
        std::memcpy(bytes.get(), buffer->data, buffer->length);
    if (length)
        *length = static_cast<int64_t>(buffer->length);
    return bytes;
}
