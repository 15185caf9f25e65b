#pragma once

#include "XStream.h"

// A stream over bytes already in memory: all of them are buffered from the start, so Read yields nothing and
// reading never copies into the inside buffer. The data is either an XBuffer (the stream holds a reference) or
// bytes owned by the caller, which must outlive the stream.
//
// The last Release deletes the stream (which must have been made with new).
class XMemoryStream : public XStream {
public:
    // No data: an empty stream.
    XMemoryStream();
    // Over a buffer, taking a reference; a buffer held by the caller alone is first trimmed to its length.
    // A null buffer gives an empty stream.
    explicit XMemoryStream(XBuffer* buffer);
    // Over caller-owned bytes, not copied and never written.
    XMemoryStream(const uint8_t* bytes, size_t length);
    ~XMemoryStream() override;

    int64_t Read(uint8_t* buffer, int64_t n) override;
    // whence 0 from the start, 1 from the current position, 2 from the end (offset added to the end, as lseek
    // does); the position is clamped to the data, and all the data becomes readable again.
    int64_t Seek(int64_t offset, int whence) override;
    void Release() override;
    // A memory stream over a copy of the data at the same position; throws -202 when the copy cannot be made.
    XStream* Clone() override;

    // Length of the data.
    int64_t GetLength() const { return m_Pos; }

    XBuffer* m_Buffer = nullptr;

private:
    void SetData(uint8_t* bytes, size_t length);
};
