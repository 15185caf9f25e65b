#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// A libjpeg source manager over bytes that are all in memory from the start. When libjpeg asks for more
// than there is, it gets an end-of-image marker (FF D9) instead of an error, so a truncated stream decodes
// up to where its data ends. Skips beyond the end leave nothing remaining. The record lives in libjpeg's
// permanent pool and goes with jpeg_destroy_decompress; the bytes must outlive the decompressor.
struct XJPEGMemorySource {
    jpeg_source_mgr pub;
    const JOCTET* data;
    size_t length;

    // Installs the source on `cinfo` (replacing any earlier one of this kind). May take libjpeg's error
    // exit when the pool cannot allocate.
    static void Install(j_decompress_ptr cinfo, const uint8_t* bytes, size_t length);
};
