// The PNG decoder on arbitrary bytes. Must never crash, read outside the input, leak, or allocate beyond the
// lowered pixel limit: every failure is a thrown XError.
#include "XError.h"
#include "XImage.h"
#include "XPNGDecoder.h"
#include "XPixelMap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    XSetImageDecodePixelLimit(1u << 22);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::vector<uint8_t> copy(data, data + size); // exact length, so reads past it are caught
    try {
        XPNGDecoder decoder;
        XPixelMapRef map(decoder.Decode(copy.data(), copy.size()));
    } catch (const XError&) {}
    return 0;
}
