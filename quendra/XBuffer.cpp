/*
 * Manages the buffer's storage and its appenders. Each append first checks that the new length
 * stays within kMaxCapacity, then makes room, and only then writes, so a throw leaves the length
 * and bytes unchanged. Room comes either from 3/2 growth steps (Grow, GrowTo) or from an exact
 * Resize. Every reallocation goes through Resize, which asks the optional allocation hook before
 * calling realloc. Byte appends clear freeBits so that the bit writer starts a fresh byte;
 * AppendBits itself appends through AppendByte and then ORs bits into the last byte.
 */
#include "XBuffer.h"

#include "XError.h"
#include "XTextUtil.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Shared by every buffer and atomic, so SetAllocationHook may swap it while Resize loads it; null
// means no hook.
std::atomic<XBuffer::AllocationHook> gAllocationHook{nullptr};

// The room a buffer of capacity c grows to by one step.
uint64_t NextCapacity(uint64_t c)
{
    // Example: 0 or 1 grows to 16, 16 to 24, 24 to 36, 3 to 4. Below 2, c / 2 is 0, so the 3/2
    // rule alone would add no room.
    return c < 2 ? XBuffer::kMinGrowth : c + c / 2;
}

} // namespace

XBuffer::~XBuffer()
{
    std::free(data);
}

void XBuffer::Release()
{
    if (--refs == 0)
        delete this;
}

XBuffer::AllocationHook XBuffer::SetAllocationHook(AllocationHook hook)
{
    return gAllocationHook.exchange(hook);
}

void XBuffer::Resize(uint64_t n)
{
    // Checked before anything changes, so a failure leaves the buffer as it was.
    if (n > kMaxCapacity)
        throw XError(XErrorCodes::kOutOfMemory);
    if (n == capacity)
        return;
    // Zero frees instead of calling realloc with size 0, whose result is implementation-defined;
    // this keeps data null exactly when capacity is 0.
    if (n == 0) {
        std::free(data);
        data = nullptr;
        capacity = 0;
        length = 0;
        return;
    }
    // The hook sees the new capacity before realloc; answering true fails exactly as a failed
    // realloc would, with data untouched.
    if (AllocationHook hook = gAllocationHook.load(); hook && hook(n))
        throw XError(XErrorCodes::kOutOfMemory);
    void* grown = std::realloc(data, static_cast<size_t>(n));
    // A failed realloc leaves the old block valid, so throwing here keeps the buffer intact.
    if (!grown)
        throw XError(XErrorCodes::kOutOfMemory);
    data = static_cast<uint8_t*>(grown);
    capacity = static_cast<size_t>(n);
    // Shrinking below the length cuts the content to the new capacity.
    length = std::min(length, capacity);
}

void XBuffer::Grow()
{
    if (capacity >= kMaxCapacity)
        throw XError(XErrorCodes::kOutOfMemory);
    Resize(std::min<uint64_t>(NextCapacity(capacity), kMaxCapacity));
}

void XBuffer::GrowTo(uint64_t n)
{
    if (n > kMaxCapacity)
        throw XError(XErrorCodes::kOutOfMemory);
    uint64_t c = capacity;
    // Example: capacity 0 and n 40 step 16, 24, 36, 54, so the buffer resizes to 54. When n is
    // already within capacity the loop does nothing and Resize returns at once.
    while (c < n)
        c = NextCapacity(c);
    // The last step may overshoot the largest capacity although n itself fits.
    Resize(std::min<uint64_t>(c, kMaxCapacity));
}

void XBuffer::Trim()
{
    // Leaves at most one spare byte: length 10 keeps capacity 11 but cuts capacity 12 down to 10.
    if (length + 1 < capacity)
        Resize(length);
}

size_t XBuffer::Storage(uint8_t** out) const
{
    if (out)
        *out = data;
    return length;
}

void XBuffer::AppendData(const void* bytes, uint64_t n)
{
    // Written as a subtraction so that length + n cannot overflow.
    if (n > kMaxCapacity - length)
        throw XError(XErrorCodes::kOutOfMemory);
    if (length + n > capacity)
        GrowTo(length + n);
    if (n > 0)
        std::memcpy(data + length, bytes, static_cast<size_t>(n));
    length += static_cast<size_t>(n);
    freeBits = 0;
}

void XBuffer::AppendRune(uint32_t codePoint)
{
    uint8_t bytes[4];
    AppendData(bytes, static_cast<size_t>(UTF8Encode(reinterpret_cast<char*>(bytes), codePoint)));
}

void XBuffer::AppendByte(uint8_t byte)
{
    // One step is enough: capacities 0 and 1 become 16, and larger ones grow by at least one byte.
    if (length == capacity)
        Grow();
    data[length++] = byte;
    freeBits = 0;
}

void XBuffer::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // va_end must run on both paths, because VPrintf may throw from Grow.
    try {
        VPrintf(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void XBuffer::VPrintf(const char* format, va_list args)
{
    for (;;) {
        size_t room = capacity - length;
        va_list copy;
        va_copy(copy, args);
        // vsnprintf returns the length the full text needs; with no room it gets null and size 0
        // and only measures.
        int n = std::vsnprintf(room ? reinterpret_cast<char*>(data + length) : nullptr, room, format, copy);
        va_end(copy);
        if (n < 0)
            throw XError(XErrorCodes::kOutOfMemory);
        // The + 1 is the NUL that vsnprintf writes; the length leaves it out, so the next append
        // overwrites it.
        if (static_cast<uint64_t>(n) + 1 <= room) {
            length += static_cast<size_t>(n);
            return;
        }
        // One 3/2 step, then formatting starts over with a fresh va_copy, since a list consumed by
        // vsnprintf cannot be used again.
        Grow();
    }
}

void XBuffer::AppendPDFString(const char* text)
{
    size_t textLength = std::strlen(text);
    // A first pass counts escapes so that the whole output size is reserved before any byte is
    // written. Example: a(b has one escape, so needed is 2 + 3 + 1 = 6 bytes.
    uint64_t escapes = 0;
    for (size_t i = 0; i < textLength; ++i)
        if (std::strchr("\b\t\n\f\r()\\", text[i]))
            ++escapes;
    uint64_t needed = 2 + textLength + escapes;
    if (needed > kMaxCapacity - length)
        throw XError(XErrorCodes::kOutOfMemory);
    while (capacity - length < needed)
        Grow();

    uint8_t* out = data + length;
    *out++ = '(';
    for (size_t i = 0; i < textLength; ++i) {
        char c = text[i];
        char escaped = 0;
        switch (c) {
        case '\b': escaped = 'b'; break;
        case '\t': escaped = 't'; break;
        case '\n': escaped = 'n'; break;
        case '\f': escaped = 'f'; break;
        case '\r': escaped = 'r'; break;
        case '(':
        case ')':
        case '\\': escaped = c; break;
        default: break;
        }
        if (escaped) {
            *out++ = '\\';
            *out++ = static_cast<uint8_t>(escaped);
        } else {
            *out++ = static_cast<uint8_t>(c);
        }
    }
    *out++ = ')';
    length += static_cast<size_t>(needed);
    freeBits = 0;
}

void XBuffer::AppendBuffer(const XBuffer& other)
{
    // The other buffer may be this one: its length is taken before the storage moves.
    size_t n = other.length;
    if (n > kMaxCapacity - length)
        throw XError(XErrorCodes::kOutOfMemory);
    size_t old = length;
    // Exact size, without the growth slack that AppendData leaves.
    Resize(length + n);
    if (n > 0)
        std::memcpy(data + old, other.data, n);
    length = old + n;
    freeBits = 0;
}

void XBuffer::AppendDataExact(const void* bytes, uint64_t n)
{
    if (n > kMaxCapacity - length)
        throw XError(XErrorCodes::kOutOfMemory);
    size_t old = length;
    Resize(length + n);
    // Data stays null only when the result is empty (n and length both 0), and then there is
    // nothing to copy.
    if (!data)
        return;
    if (n > 0)
        std::memcpy(data + old, bytes, static_cast<size_t>(n));
    length = old + static_cast<size_t>(n);
    freeBits = 0;
}

void XBuffer::AppendBits(uint64_t value, int n)
{
    // Clamped so that the shifts below stay within 0..64.
    n = std::clamp(n, 0, 64);
    // An empty buffer has no last byte to fill, so leftover free bits are dropped.
    if (length == 0)
        freeBits = 0;
    while (n > 0) {
        if (freeBits == 0) {
            AppendByte(0);
            // AppendByte clears freeBits, so the fresh byte's 8 free bits are set after it.
            freeBits = 8;
        }
        int take = std::min(freeBits, n);
        // Takes the highest remaining bits first. Example: value 0b101 and n 3 on a fresh byte
        // take all 3; 0b101 shifted left by 5 ORs 0xA0 into the byte and leaves 5 free bits.
        uint64_t bits = (value >> (n - take)) & ((uint64_t{1} << take) - 1);
        data[length - 1] = static_cast<uint8_t>(data[length - 1] | (bits << (freeBits - take)));
        freeBits -= take;
        n -= take;
    }
}
