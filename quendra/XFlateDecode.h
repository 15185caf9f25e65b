#pragma once

#include <cstdint>
#include <memory>

#include "XDecodeFilter.h"

class XBuffer;
struct z_stream_s; // zlib's stream, kept out of this header

// Decode filter for zlib data (the PDF FlateDecode filter). Data that ends early, without its Adler-32
// trailer, decodes to every byte it holds; damaged data throws -133.
class XFlateDecode : public XDecodeFilter {
public:
    explicit XFlateDecode(XBuffer* data);
    XFlateDecode(const uint8_t* bytes, int64_t length);
    ~XFlateDecode() override;

    int64_t ReadDecodeStream(uint8_t* buffer, int64_t n) override;

private:
    void Start();

    std::unique_ptr<z_stream_s> m_Stream;
};
