// The JPEG decoder, and the EXIF reader it uses, on arbitrary bytes. Must never crash, read outside the
// input, leak, or allocate beyond the lowered pixel limit: every failure is a thrown XError.
#include "XError.h"
#include "XImage.h"
#include "XJPEGDecoder.h"
#include "XPixelMap.h"
#include "imageio/ExifResolution.h"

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
    // The EXIF reader on the raw bytes as if they were an APP1 payload.
    const ExifResolution r = ImageResolutionFromExif(copy.data(), copy.size());
    if (r.x < 0 || r.y < 0)
        __builtin_trap();
    try {
        XPixelMapRef map(DecodeJPEGImage(copy.data(), copy.size()));
    } catch (const XError&) {}
    return 0;
}
