// The JPEG XR client's reply reader on arbitrary bytes (jxrlib itself is fenced off by its helper process).
// A reply is taken only when its header and its length agree; it must never read outside the bytes or
// allocate more than the samples it holds.
#include "jxr/JXRClient.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> copy(data, data + size);
    const auto image = JXRParseReply(copy.data(), copy.size(), 1u << 22);
    if (image && image->samples.size() != size_t(image->width) * image->height * image->channels)
        __builtin_trap();
    return 0;
}
