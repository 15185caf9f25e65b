// The engine's JPEG and JPEG 2000 memory decoders on arbitrary bytes. Must never crash, read outside the input,
// leak, or allocate beyond the lowered pixel limit: every failure is a return code.
#include "XImage.h"
#include "XJPEGMemoryDecode.h"
#include "imageio/MemoryCodecs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    int32_t kind = 0;
    uint8_t* samples = nullptr;
    size_t count = 0;
    int32_t width = 0, height = 0;
    double x = 0, y = 0;
    if (DecodeJPEGFromMemory(copy.data(), copy.size(), &kind, &samples, &count, &width, &height, &x, &y) == 0)
        std::free(samples);
    JPEG2000Decoded decoded;
    int32_t colorKind = 0;
    DecodeJPEG2000Data(copy, &decoded, &colorKind, 1u << 22);
    return 0;
}
