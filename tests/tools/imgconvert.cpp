// imgconvert [--format TAG|jpeg|jpeg2000|png|gif|tiff|tiff-cmyk|bmp|pdf|webp] [--resolution R] [--quality Q]
//            [--imageio-only] INPUT OUTPUT
// Converts one image file with ConvertImageFormat. Without --format the output's extension chooses (JPEG when
// it names nothing known). Exit status 0 converted, 1 failed, 2 bad arguments.
#include "engine/ImageConversion.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int Usage()
{
    std::fprintf(stderr,
        "usage: imgconvert [--format TAG|jpeg|jpeg2000|png|gif|tiff|tiff-cmyk|bmp|pdf|webp] [--resolution R]\n"
        "                  [--quality Q] [--imageio-only] INPUT OUTPUT\n");
    return 2;
}

int32_t TagOfName(std::string_view name)
{
    const struct {
        const char* name;
        int32_t tag;
    } names[] = {{"jpeg", 4}, {"jpg", 4}, {"jpeg2000", 3}, {"jp2", 3}, {"png", 7}, {"gif", 2}, {"tiff", 10},
        {"tif", 10}, {"tiff-cmyk", 13}, {"bmp", 11}, {"pdf", 8}, {"webp", 24}};
    for (const auto& row : names)
        if (name == row.name)
            return row.tag;
    return -1;
}

template <typename T>
bool Parse(const char* text, T* value)
{
    const char* end = text + std::strlen(text);
    const auto [ptr, error] = std::from_chars(text, end, *value);
    return error == std::errc() && ptr == end;
}

} // namespace

int main(int argc, char** argv)
{
    ImageConversion conversion;
    conversion.options.quality = 0.8;
    int32_t tag = -1;
    const char* paths[2] = {nullptr, nullptr};
    int pathCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--format" || arg == "--resolution" || arg == "--quality") {
            if (i + 1 >= argc)
                return Usage();
            const char* value = argv[++i];
            if (arg == "--format") {
                tag = TagOfName(value);
                if (tag < 0 && (!Parse(value, &tag) || tag < 0))
                    return Usage();
            } else if (arg == "--resolution") {
                if (!Parse(value, &conversion.options.resolution) || conversion.options.resolution < 0)
                    return Usage();
            } else if (!Parse(value, &conversion.options.quality) || !(conversion.options.quality >= 0) ||
                conversion.options.quality > 1) {
                return Usage();
            }
        } else if (arg == "--imageio-only") {
            conversion.options.useImageIOOnly = 1;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Usage();
        } else if (pathCount < 2) {
            paths[pathCount++] = argv[i];
        } else {
            return Usage();
        }
    }
    if (pathCount != 2)
        return Usage();
    conversion.sourceURL = paths[0];
    conversion.destinationURL = paths[1];
    if (tag < 0) {
        std::string extension = conversion.destinationURL.extension().string();
        for (char& c : extension)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        tag = extension.size() > 1 ? TagOfName(extension.substr(1)) : -1;
        if (tag < 0)
            tag = 4;
    }
    conversion.options.imageType = tag;
    return ConvertImageFormat(&conversion) ? 0 : 1;
}
