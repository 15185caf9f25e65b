#pragma once

#include "XMemoryStream.h"

// A memory stream whose bytes are encoded data. Decoded output comes only from ReadDecodeStream; Read, as for
// every memory stream, yields nothing. Subclasses keep their decoder state after this base and read their input
// with ReadByte/ReadBuffer. Disposed of through Release.
class XDecodeFilter : public XMemoryStream {
public:
    using XMemoryStream::XMemoryStream;
    ~XDecodeFilter() override;

    // Decodes up to n bytes into buffer: the count, 0 when the decoded data has ended.
    virtual int64_t ReadDecodeStream(uint8_t* buffer, int64_t n) = 0;
};
