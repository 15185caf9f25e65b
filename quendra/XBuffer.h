#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// A growable, reference-counted byte buffer. Memory streams read from it, whole-stream reads and decode
// filters fill it, the text serialiser returns its text in one.
//
// Guarantees:
// - 0 <= length <= capacity; `data` is null exactly when `capacity` is 0.
// - capacity never exceeds 4294967295 bytes.
// - every operation that cannot get its memory throws kOutOfMemory (-122) and leaves the buffer as it was.
// - capacities follow the growth rule below exactly (callers and tests observe them): growing multiplies the
//   capacity by 3/2 (integer); a buffer below capacity 2 grows to 16 first, so that growth always adds room.
//
// A buffer is made with `new XBuffer` (refs 1, no storage); whoever keeps a pointer beyond a call takes a
// reference with Keep, and the last Release deletes it.
class XBuffer {
public:
    // Largest capacity a buffer may have.
    static constexpr uint64_t kMaxCapacity = 4294967295u;
    // Capacity that growth starts from when the buffer holds less than 2 bytes of room.
    static constexpr size_t kMinGrowth = 16;

    int32_t refs = 1;
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    // For the bit writer: bits still free at the low end of the last byte; every byte append resets it.
    int32_t freeBits = 0;

    XBuffer() = default;
    ~XBuffer();
    XBuffer(const XBuffer&) = delete;
    XBuffer& operator=(const XBuffer&) = delete;

    void Keep() { ++refs; }
    // Drops one reference; the last one deletes the buffer (which must have been made with new).
    void Release();

    size_t GetLength() const { return length; }

    // Storage reallocated to exactly n bytes; n = 0 frees it. The length is cut to n when larger.
    void Resize(uint64_t n);
    // Resize to 3/2 of the capacity (16 below capacity 2; never beyond kMaxCapacity).
    void Grow();
    // Grows by 3/2 steps until the capacity is at least n, then resizes to it.
    void GrowTo(uint64_t n);
    // Resize to the length when more than one byte is spare.
    void Trim();
    // The length, and the data pointer through `out` when given.
    size_t Storage(uint8_t** out) const;

    void AppendData(const void* bytes, uint64_t n);
    // Appends the UTF-8 encoding of a code point (U+FFFD from 0x110000 up; surrogates as 3-byte sequences).
    void AppendRune(uint32_t codePoint);
    void AppendByte(uint8_t byte);
    // printf-style formatting appended to the buffer; the terminating NUL is written but not counted.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // Appends a PDF literal string: ( text ) with \b \t \n \f \r \( \) \\ escaped.
    void AppendPDFString(const char* text);
    // Appends the other buffer's bytes, reallocating to exactly the needed size.
    void AppendBuffer(const XBuffer& other);
    // Appends, reallocating to exactly the needed size.
    void AppendDataExact(const void* bytes, uint64_t n);
    void ResetBits() { freeBits = 0; }
    // Bit writer: appends the low n bits of value (n at most 64), most significant first, filling the free low
    // bits of the last byte first.
    void AppendBits(uint64_t value, int n);

    // Test hook: when set, every allocation or reallocation of storage first asks the hook with the new
    // capacity, and fails as out of memory when it answers true. Returns the previous hook.
    using AllocationHook = bool (*)(uint64_t newCapacity);
    static AllocationHook SetAllocationHook(AllocationHook hook);
};
