#pragma once

#include <cstdint>

#include <zlib.h>

#include "XDecodeFilter.h"

class XBuffer;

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

    z_stream m_Stream{};
};
