// The TIFF decoder on arbitrary bytes. Must never crash, read outside the input, leak, print, or allocate
// beyond the lowered pixel limit: every failure is a null result.
#include "XImage.h"
#include "XPixelMap.h"
#include "XTIFFDecoder.h"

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
    const std::vector<uint8_t> copy(data, data + size);
    XPixelMapRef map(DecodeTIFFImage(copy.data(), copy.size()));
    return 0;
}
