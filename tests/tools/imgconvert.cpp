// imgconvert [--format TAG|jpeg|jpeg2000|png|gif|tiff|tiff-cmyk|bmp|pdf|webp] [--resolution R] [--quality Q]
//            [--imageio-only] [resize, turn and watermark options] INPUT OUTPUT
// Converts one image file with ConvertImageFormat. Any of the options below selects ConvertImageWithOptions:
//   --width W --height H --unit percent|px|cm|mm|pt|in --fit fit|crop|fill|fill-crop|other --keep-aspect
//   --resample --enlarge --sharpen --resize-resolution R --rotate DEG --flip h|v|hv
//   text watermark: --text T --font FAMILY --font-size N --position X Y --anchor X Y --reference W H --alpha A
//                   --text-rotation DEG --stroke W --shadow DX DY BLUR --color RRGGBB
//   image watermark: --watermark FILE --image-position X Y --image-anchor X Y --image-scale S --image-alpha A
//   --return-image: prints "WxH xdpi ydpi" of the result image and writes nothing (OUTPUT is still required).
// Without --format the output's extension chooses (JPEG when it names nothing known). Exit status 0 converted,
// 1 failed or refused (one line on standard error says why), 2 bad arguments; --help prints the usage on
// standard output.
#include "engine/images/EngineImage.h"
#include "engine/images/ImageConversion.h"
#include "engine/images/ImageSavers.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Printed to standard error by Usage on bad arguments and to standard output for --help.
constexpr const char* kUsage =
    "usage: imgconvert [--format TAG|jpeg|jpeg2000|png|gif|tiff|tiff-cmyk|bmp|pdf|webp] [--resolution R]\n"
    "                  [--quality Q] [--imageio-only] [--width W] [--height H]\n"
    "                  [--unit percent|px|cm|mm|pt|in] [--fit fit|crop|fill|fill-crop|other] [--keep-aspect]\n"
    "                  [--resample] [--enlarge] [--sharpen] [--resize-resolution R] [--rotate DEG]\n"
    "                  [--flip h|v|hv] [--text T] [--font FAMILY] [--font-size N] [--position X Y]\n"
    "                  [--anchor X Y] [--reference W H] [--alpha A] [--text-rotation DEG] [--stroke W]\n"
    "                  [--shadow DX DY BLUR] [--color RRGGBB] [--watermark FILE] [--image-position X Y]\n"
    "                  [--image-anchor X Y] [--image-scale S] [--image-alpha A] [--return-image]\n"
    "                  INPUT OUTPUT\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// Linear search of a small name table that returns the value of the first matching name, or -1
// when none matches, which every caller reads as a rejected value.
int32_t Lookup(std::string_view name, std::initializer_list<std::pair<std::string_view, int32_t>> rows)
{
    for (const auto& [key, value] : rows)
        if (name == key)
            return value;
    return -1;
}

// Maps a format name or file extension to a numeric image type; aliases such as jpg and jpeg give
// the same number, and anything else gives -1.
int32_t TagOfName(std::string_view name)
{
    return Lookup(name,
        {{"jpeg", 4}, {"jpg", 4}, {"jpeg2000", 3}, {"jp2", 3}, {"png", 7}, {"gif", 2}, {"tiff", 10}, {"tif", 10},
            {"tiff-cmyk", 13}, {"bmp", 11}, {"pdf", 8}, {"webp", 24}});
}

template <typename T>
bool Parse(const char* text, T* value)
{
    // The whole argument must be the number: from_chars stops at the first character it cannot
    // use, so "12x" leaves ptr short of end and fails, and a leading '+' or space fails too.
    const char* end = text + std::strlen(text);
    const auto [ptr, error] = std::from_chars(text, end, *value);
    return error == std::errc() && ptr == end;
}

// Accepts exactly six hex digits and turns each byte pair into a 0..1 channel with full alpha;
// "FF8000" gives red 1, green 128 / 255 ≈ 0.502 and blue 0.
bool ParseColor(std::string_view text, EngineColor* color)
{
    uint32_t rgb = 0;
    if (text.size() != 6)
        return false;
    // Base 16 from_chars takes no "0x" prefix and, into an unsigned target, no sign, so such
    // inputs fail the error or end-pointer test.
    const auto [ptr, error] = std::from_chars(text.data(), text.data() + 6, rgb, 16);
    if (error != std::errc() || ptr != text.data() + 6)
        return false;
    *color = {((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0, 1};
    return true;
}

// A missing or unreadable file yields an empty vector rather than an error; the caller finds out
// when decoding returns nothing.
std::vector<uint8_t> ReadWholeFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    // --help is looked for before any parsing, so it wins wherever it appears, even beside
    // arguments that would be rejected.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    ImageConversion conversion;
    // Defaults are set before parsing so that any option can override them.
    conversion.options.quality = 0.8;
    conversion.watermark.alpha = 1;
    conversion.watermark.imageAlpha = 1;
    conversion.watermark.imageScale = 1;
    conversion.watermark.fontSize = 24;
    conversion.watermark.referenceSize = {550, 550};
    conversion.watermark.color = EngineColor{0, 0, 0, 1};
    ImageResizeOptions& resize = conversion.resizeOptions;
    resize.unit = ResizeUnitPixels;
    // Set by every option except --format, --resolution, --quality, --imageio-only and paths, and
    // it decides which conversion call runs.
    bool withOptions = false;
    int32_t tag = -1;
    const char* paths[2] = {nullptr, nullptr};
    int pathCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The values of an option taking `count` of them; null when they are missing.
        const auto values = [&](int count) -> char** {
            // For count 1 at the last argument, i + 1 equals argc, so the option counts as missing
            // its value.
            if (i + count >= argc)
                return nullptr;
            char** first = argv + i + 1;
            // Advancing i here makes the outer loop skip the values just consumed.
            i += count;
            return first;
        };
        const auto number = [&](double* out) {
            char** v = values(1);
            return v != nullptr && Parse(v[0], out);
        };
        const auto integer = [&](int64_t* out) {
            char** v = values(1);
            return v != nullptr && Parse(v[0], out);
        };
        const auto text = [&](std::optional<std::string>* out) {
            char** v = values(1);
            if (v != nullptr)
                *out = v[0];
            return v != nullptr;
        };
        const auto point = [&](EnginePoint* out) {
            char** v = values(2);
            return v != nullptr && Parse(v[0], &out->x) && Parse(v[1], &out->y);
        };
        bool ok = true;
        if (arg == "--format") {
            char** v = values(1);
            ok = v != nullptr;
            if (ok) {
                tag = TagOfName(v[0]);
                // A known name wins; otherwise a plain non-negative integer is used as the image
                // type directly, so "--format 24" and "--format webp" pick the same type.
                ok = tag >= 0 || (Parse(v[0], &tag) && tag >= 0);
            }
        } else if (arg == "--resolution") {
            // The resolution must be a whole non-negative number and the quality a real number
            // from 0 to 1 inclusive.
            ok = integer(&conversion.options.resolution) && conversion.options.resolution >= 0;
        } else if (arg == "--quality") {
            ok = number(&conversion.options.quality) && conversion.options.quality >= 0 &&
                conversion.options.quality <= 1;
        } else if (arg == "--imageio-only") {
            conversion.options.useImageIOOnly = 1;
        } else if (arg.empty() || arg[0] != '-' || arg == "-") {
            if (pathCount >= 2)
                return Usage();
            paths[pathCount++] = argv[i];
        } else {
            // Unknown options also land here, setting withOptions before they fail in the final
            // else.
            withOptions = true;
            if (arg == "--width") {
                ok = number(&resize.width);
            } else if (arg == "--height") {
                ok = number(&resize.height);
            } else if (arg == "--unit") {
                char** v = values(1);
                resize.unit =
                    v ? Lookup(v[0], {{"percent", 1}, {"px", 2}, {"in", 3}, {"cm", 4}, {"mm", 5}, {"pt", 6}}) : -1;
                ok = resize.unit >= 0;
            } else if (arg == "--fit") {
                char** v = values(1);
                resize.fitMode =
                    v ? Lookup(v[0], {{"fit", 2}, {"crop", 3}, {"fill", 5}, {"fill-crop", 6}, {"other", 0}}) : -1;
                ok = resize.fitMode >= 0;
            } else if (arg == "--keep-aspect") {
                // Each of these four switches sets one entry of resize.flags and takes no value.
                resize.flags[0] = 1;
            } else if (arg == "--resample") {
                resize.flags[1] = 1;
            } else if (arg == "--enlarge") {
                resize.flags[2] = 1;
            } else if (arg == "--sharpen") {
                resize.flags[3] = 1;
            } else if (arg == "--resize-resolution") {
                ok = integer(&resize.resolution);
            } else if (arg == "--rotate") {
                ok = integer(&conversion.imageOption1);
            } else if (arg == "--flip") {
                char** v = values(1);
                conversion.imageOption2 = v ? Lookup(v[0], {{"h", 1}, {"v", 2}, {"hv", 3}}) : -1;
                ok = conversion.imageOption2 >= 0;
            } else if (arg == "--return-image") {
                conversion.returnImage = 1;
            } else if (arg == "--text") {
                ok = text(&conversion.watermark.text);
                // The text watermark is switched on even when the value is missing, but a missing
                // value has already made ok false and ends the run.
                conversion.textWatermark = 1;
            } else if (arg == "--font") {
                ok = text(&conversion.watermark.font);
            } else if (arg == "--font-size") {
                ok = integer(&conversion.watermark.fontSize);
            } else if (arg == "--position") {
                ok = point(&conversion.watermark.textPosition);
            } else if (arg == "--anchor") {
                ok = point(&conversion.watermark.textAnchor);
            } else if (arg == "--reference") {
                char** v = values(2);
                ok = v != nullptr && Parse(v[0], &conversion.watermark.referenceSize.width) &&
                    Parse(v[1], &conversion.watermark.referenceSize.height);
            } else if (arg == "--alpha") {
                ok = number(&conversion.watermark.alpha);
            } else if (arg == "--text-rotation") {
                ok = integer(&conversion.watermark.rotation);
            } else if (arg == "--stroke") {
                ok = integer(&conversion.watermark.strokeWidth);
                // Giving a stroke width also sets the drawing mode to 1.
                conversion.watermark.drawingMode = 1;
            } else if (arg == "--shadow") {
                char** v = values(3);
                ok = v != nullptr && Parse(v[0], &conversion.watermark.shadowOffsetX) &&
                    Parse(v[1], &conversion.watermark.shadowOffsetY) && Parse(v[2], &conversion.watermark.shadowBlur);
                // Asking for a shadow turns it on with a black shadow colour; only the offsets and
                // the blur come from the arguments.
                conversion.watermark.shadow = 1;
                conversion.watermark.shadowColor = EngineColor{0, 0, 0, 1};
            } else if (arg == "--color") {
                char** v = values(1);
                EngineColor color;
                ok = v != nullptr && ParseColor(v[0], &color);
                conversion.watermark.color = color;
            } else if (arg == "--watermark") {
                std::optional<std::string> file;
                ok = text(&file);
                if (ok) {
                    // The watermark file is read and decoded while parsing, so an unreadable one
                    // exits with status 1, not 2, before later arguments are checked.
                    conversion.watermark.image = ImageFromData(ReadWholeFile(file->c_str()));
                    if (!conversion.watermark.image) {
                        std::fprintf(stderr, "imgconvert: the watermark image %s cannot be read\n", file->c_str());
                        return 1;
                    }
                }
                conversion.imageWatermark = 1;
            } else if (arg == "--image-position") {
                ok = point(&conversion.watermark.imagePosition);
            } else if (arg == "--image-anchor") {
                ok = point(&conversion.watermark.imageAnchor);
            } else if (arg == "--image-scale") {
                ok = number(&conversion.watermark.imageScale);
            } else if (arg == "--image-alpha") {
                ok = number(&conversion.watermark.imageAlpha);
            } else {
                ok = false;
            }
        }
        // Any rejected option ends the run with the usage text and status 2.
        if (!ok)
            return Usage();
    }
    if (pathCount != 2)
        return Usage();
    conversion.sourceURL = paths[0];
    conversion.destinationURL = paths[1];
    if (tag < 0) {
        // The extension is lowercased byte by byte, ASCII only; "out.PNG" gives ".png", its dot is
        // dropped, and TagOfName("png") returns 7.
        std::string extension = conversion.destinationURL.extension().string();
        for (char& c : extension)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        // A missing extension or a lone dot has size 0 or 1 and, like an unknown extension, falls
        // back to type 4.
        tag = extension.size() > 1 ? TagOfName(extension.substr(1)) : -1;
        if (tag < 0)
            tag = 4;
    }
    conversion.options.imageType = tag;
    // Without resize, turn or watermark options the plain format conversion runs, and its result
    // alone sets the exit status.
    if (!withOptions)
        return ConvertImageFormat(&conversion) ? 0 : 1;
    // An empty destination goes with --return-image, which the usage says writes nothing, even
    // though OUTPUT had to be given.
    if (conversion.returnImage)
        conversion.destinationURL.clear();
    if (!ConvertImageWithOptions(&conversion))
        return 1;
    if (conversion.returnImage) {
        // A successful conversion can still leave resultImage empty, and that counts as a failure.
        if (!conversion.resultImage) {
            std::fprintf(stderr, "\"%s\": no image was made\n", conversion.sourceURL.c_str());
            return 1;
        }
        const EngineImageInfo& info = conversion.resultImage->Info();
        std::printf("%dx%d %g %g\n", info.pixelWidth, info.pixelHeight, info.xDPI, info.yDPI);
    }
    return 0;
}
