#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class XPixelMap;

// Decodes a TIFF with libtiff's RGBA interface into a new DeviceRGB pixel map (one reference), premultiplied
// and flagged so, every colour sample at most its alpha. Resolution from XResolution and YResolution (unit 3
// scaled by 2.54), 96 where absent or not above 0. Never throws: every failure gives null, silently. Uses
// only per-handle message handlers, so it may run beside other libtiff users on other threads.
XPixelMap* DecodeTIFFImage(const uint8_t* bytes, size_t length);

// What the image sources ask of a TIFF beyond the XPS road's pixels: one directory of several, its colour
// model, and its metadata. Filled by the decoder where marked "out".
struct XTIFFDecodeOptions {
    uint16_t directory = 0; // the directory decoded (0-based)
    bool headerOnly = false; // fill the "out" fields, decode nothing (the result is null)
    uint32_t directoryCount = 0; // out: directories in the file (counted up to maxDirectories + 1)
    uint32_t maxDirectories = 1024;
    // When set (from directoryOffsets of an earlier call on the same bytes), the directory at this file offset is
    // read directly, and `directory` and the counting are skipped: reading every image of a file is then linear
    // in the number of images, not quadratic.
    uint64_t directoryOffset = 0;
    std::vector<uint64_t> directoryOffsets; // out: each counted directory's file offset, in order
    uint32_t width = 0, height = 0; // out
    double xDPI = 0, yDPI = 0; // out: 0 where the file states none (no 96 here)
    uint16_t bitsPerSample = 0; // out
    bool cmyk = false; // out: 8-bit separated (InkSet CMYK) image, decoded as DeviceCMYK + alpha, straight
    bool hasAlpha = false; // out
    bool associatedAlpha = false; // out: ExtraSamples 1
    std::vector<uint8_t> icc; // out: tag 34675
    std::vector<uint8_t> xmp; // out: tag 700
};

// The same decoder over one directory: DeviceRGB premultiplied (as above), or DeviceCMYK for 8-bit separated
// images; resolution as the file states it (0 for none). Null on any failure, silently.
XPixelMap* DecodeTIFFImage(const uint8_t* bytes, size_t length, XTIFFDecodeOptions* options);

// The seek procedure of the in-memory source libtiff reads through: moves `*position` within `length` bytes as
// lseek(2) would (SEEK_SET to at most the end, SEEK_CUR to before the end, with libtiff's negative offsets
// passed as wrapped unsigned values, SEEK_END by a negative or zero offset) and returns the new position, or
// (uint64_t)-1 with the position unchanged when the target is outside or `whence` unknown.
uint64_t XTIFFSeekInMemory(uint64_t* position, uint64_t length, uint64_t offset, int whence);
