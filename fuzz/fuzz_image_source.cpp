// Arbitrary bytes as an image file: every representation the sources read is decoded and encoded as a PNG in
// memory. Must never crash, hang, leak or allocate beyond the lowered pixel limit; a file that does not read is
// a false, nothing more.
#include "XImage.h"
#include "XPixelMap.h"
#include "engine/images/ImageSources.h"
#include "engine/images/XImageConverter.h"
#include "imageio/ImageBufferEncoder.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string gPath;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    XSetImageDecodePixelLimit(1u << 20);
    char name[] = "/tmp/fuzz-image-source-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        std::abort();
    close(fd);
    gPath = name;
    std::atexit([] { unlink(gPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    FILE* file = std::fopen(gPath.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    XImageConverter converter;
    if (!OpenImageSource(&converter, gPath))
        return 0;
    for (const auto& image : converter.representations) {
        const XPixelMap* map = image->Pixels();
        if (map == nullptr)
            continue;
        ImageIOBuffer buffer;
        buffer.pixels = map->samples;
        buffer.width = map->m_Width;
        buffer.height = map->m_Height;
        buffer.stride = size_t(map->m_Width) * size_t(map->m_Channels);
        buffer.premultiplied = map->premultiplied != 0;
        buffer.layout = map->m_Channels == 2 ? ImageIOLayout::GrayA8
            : map->m_Channels == 5           ? ImageIOLayout::CMYKA8
                                             : ImageIOLayout::RGBA8;
        ImageIOEncode(buffer, map->m_Channels == 5 ? ImageIOFormat::TIFF : ImageIOFormat::PNG, {});
    }
    return 0;
}
