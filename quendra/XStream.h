#pragma once

#include "XBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// A buffered, readable, reference-counted byte stream.
//
// The readable area runs from m_BP to m_EP; the bytes from m_RP to m_WP are buffered and not yet read. A file
// stream reads its descriptor into the 4096-byte area inside the object; a memory stream points the area at its
// data, all of which is buffered from the start. m_Pos is the source offset of the byte at m_WP, so Tell is
// m_Pos minus the buffered bytes.
//
// Failures are thrown as XError codes: -101 (cannot open or read), -146 (data far beyond its expected length),
// -147 and -202 (out of memory).
class XStream {
public:
    static constexpr size_t kBufferSize = 4096;
    // ReadAll gives up once this much has been read while the data exceeds kReadAllRatio times its expected
    // length: an endless or absurd source cannot take all memory.
    static constexpr int64_t kReadAllGuardBytes = 104857600;
    static constexpr int64_t kReadAllRatio = 200;
    static constexpr int64_t kReadAllMinExpected = 1024;
    // ReadBits serves at most this many bits per call.
    static constexpr int kMaxReadBits = 32;

    XStream();
    virtual ~XStream();
    XStream(const XStream&) = delete;
    XStream& operator=(const XStream&) = delete;

    // Raw read from the source into buffer, at most n bytes: the count, 0 at the end of the source, negative on
    // a read error.
    virtual int64_t Read(uint8_t* buffer, int64_t n) = 0;
    // whence 0 from the start, 1 from the current position, 2 from the end. Returns the new position (Tell),
    // or -1 when the position could not be changed (the stream is then as it was).
    virtual int64_t Seek(int64_t offset, int whence) = 0;
    // Drops one reference (see the concrete streams for what the last one does).
    virtual void Release() = 0;
    // A new stream on the same data at the same position, holding one reference.
    virtual XStream* Clone() = 0;

    void Keep() { ++m_Refs; }

    // Reads up to n bytes into buffer: buffered bytes first, then at most one raw read. Fewer bytes than asked
    // mean the source delivered fewer.
    int64_t ReadBuffer(void* buffer, int64_t n);
    // Refills the empty buffered area with one raw read of its full capacity.
    void FillBuffer();
    // The next byte, or -1 at the end of the data.
    int ReadByte()
    {
        if (m_RP == m_WP) {
            FillBuffer();
            if (m_RP == m_WP)
                return -1;
        }
        return *m_RP++;
    }
    int64_t Tell() const { return m_Pos - (m_WP - m_RP); }
    bool IsAtEnd();
    // The next n bits (0 to 32), most significant first. Past the end of the data the result is all one bits.
    int64_t ReadBits(int n);
    // Copies one line into buffer (at most size - 1 bytes, NUL-terminated when size is not 0). A line ends at
    // LF, CR or CR LF; the line end is consumed, not stored. Returns the bytes stored, or -1 when the data had
    // already ended.
    int64_t ReadLine(char* buffer, size_t size);
    // Reads the rest of the source through Read into a new buffer holding one reference. Bytes already
    // buffered in the stream are not included. expectedLength sizes the first block and bounds the read.
    XBuffer* ReadAll(int64_t expectedLength);

    uint8_t m_Bytes[kBufferSize];
    uint8_t* m_BP;
    uint8_t* m_RP;
    uint8_t* m_WP;
    uint8_t* m_EP;
    int64_t m_Pos = 0;
    int64_t m_EOF = 0;
    int64_t m_Error = 0;
    int64_t m_BitCount = 0;
    int64_t m_BitBuffer = 0;
    int64_t m_Refs = 1;
};

struct XFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using XMallocBytes = std::unique_ptr<uint8_t[], XFreeDeleter>;

// The whole data of a stream from its start, in a malloc'd block; its length through `length` when given.
XMallocBytes ExtractStreamData(XStream* stream, int64_t* length);
#ifdef VELLUMAX_TEST_HOOKS
// Test hook: ExtractStreamData's copy fails as if memory were short while `fail` holds (false: off).
void XStreamFailExtractCopyForTesting(bool fail);
#endif
