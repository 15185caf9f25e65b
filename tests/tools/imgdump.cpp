// imgdump FILE...: decodes each file with the decoder its first bytes choose (PNG, JPEG, JPEG XR, TIFF) and
// prints one line per file:
//   FILE: WxH SPACE XDPI YDPI PREMULTIPLIED HASH     (HASH: 64-bit FNV-1a of the samples, hex)
//   FILE: failed (REASON)
// Exit status 0 when every file decoded.
#include "XColorSpace.h"
#include "XError.h"
#include "XImage.h"
#include "XJPEGDecoder.h"
#include "XJPEGXRDecoder.h"
#include "XPNGDecoder.h"
#include "XPixelMap.h"
#include "XTIFFDecoder.h"

#include "ImageWriters.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

uint64_t Fnv1a(const uint8_t* data, size_t length)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Chooses the decoder by signature, as the page interpreter does.
XPixelMap* DecodeBySignature(const std::string& bytes, std::string& reason)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t length = bytes.size();
    if (length < 8) {
        reason = "shorter than 8 bytes";
        return nullptr;
    }
    if (std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
        XPNGDecoder decoder;
        return decoder.Decode(data, length);
    }
    if (data[0] == 0xFF && data[1] == 0xD8)
        return DecodeJPEGImage(data, length);
    if (data[0] == 'I' && data[1] == 'I' && data[2] == 0xBC)
        return DecodeJPEGXRImage(data, length);
    if ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))
        return DecodeTIFFImage(data, length);
    reason = "no known signature";
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: imgdump FILE...\n");
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string bytes = ReadFileBytes(argv[i]);
        std::string reason = "no image";
        XPixelMapRef map;
        try {
            map.reset(DecodeBySignature(bytes, reason));
        } catch (const XError& e) {
            reason = "code " + std::to_string(e.code);
        } catch (const std::bad_alloc&) {
            reason = "out of memory";
        }
        if (!map) {
            std::printf("%s: failed (%s)\n", argv[i], reason.c_str());
            ++failures;
            continue;
        }
        const char* space = map->colorSpace && map->colorSpace->m_Name ? map->colorSpace->m_Name : "none";
        std::printf("%s: %dx%d %s %g %g %d %016" PRIx64 "\n", argv[i], map->m_Width, map->m_Height, space,
            map->xResolution, map->yResolution, map->premultiplied, Fnv1a(map->samples, map->SampleCount()));
    }
    return failures == 0 ? 0 : 1;
}
