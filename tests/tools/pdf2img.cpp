// pdf2img [--format TAG|jpeg|jpeg2000|png|gif|tiff|tiff-cmyk|multitiff|bmp|pdf|webp] [--resolution R |
//   --resolution-xy X Y] [--quality Q] [--colour rgb|cmyk|gray] [--first N] [--last M] [--page N] [--base NAME]
//   [--number-from-start] [--start-number N] [--overwrite] [--workers] [--password P] [--resize W H UNIT]
//   [--progress] INPUT OUTDIR
// Renders the pages of a PDF into image files through ConvertPDFToImage, with the application's record by
// default (JPEG, quality 0.8 as a float, RGB, no workers, resolution 0 = 72 dpi). --first/--last choose a
// range (kind 2), --page one page (kind 1); --start-number N makes the record of the application's image step
// (all pages, numbered from N). --progress prints "page N" for each progress call. Exit status 0 when the job
// succeeded, 1 when it failed or refused (one line on standard error for each refusal), 2 for bad arguments;
// --help prints the usage on standard output.
#include "engine/images/ImageConversion.h"
#include "engine/images/XImageConverter.h"
#include "engine/pdf/PdfPages.h"
#include "pdfrender/PdfRenderDocument.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: pdf2img [--format TAG|jpeg|jpeg2000|png|gif|tiff|tiff-cmyk|multitiff|bmp|pdf|webp] "
    "[--resolution R | --resolution-xy X Y] [--quality Q] [--colour rgb|cmyk|gray] [--first N] [--last M] "
    "[--page N] [--base NAME] [--number-from-start] [--start-number N] [--overwrite] [--workers] "
    "[--password P] [--resize W H UNIT] [--progress] INPUT OUTDIR\n";

int Usage(const char* why)
{
    std::fprintf(stderr, "pdf2img: %s\n%s", why, kUsage);
    return 2;
}

bool ParseInt64(std::string_view text, int64_t& value)
{
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool ParseDouble(std::string_view text, double& value)
{
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

int32_t FormatTag(std::string_view name)
{
    static const std::pair<std::string_view, int32_t> kNames[] = {{"jpeg", 4}, {"jpeg2000", 3}, {"png", 7}, {"gif", 2},
        {"tiff", 10}, {"tiff-cmyk", 13}, {"multitiff", 23}, {"bmp", 11}, {"pdf", 8}, {"webp", 24}};
    for (const auto& [text, tag] : kNames)
        if (name == text)
            return tag;
    int64_t tag = 0;
    if (ParseInt64(name, tag) && tag >= std::numeric_limits<int32_t>::min() &&
        tag <= std::numeric_limits<int32_t>::max())
        return static_cast<int32_t>(tag);
    return std::numeric_limits<int32_t>::min();
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    ImageConversion conversion;
    conversion.options.imageType = 4;
    conversion.options.quality = static_cast<double>(0.8f);
    conversion.options.option = 1;
    conversion.options.pageRangeKind = 0;
    std::optional<std::pair<double, double>> resolutionXY;
    std::optional<int64_t> first, last, page, startNumber;
    bool progress = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--number-from-start") {
            conversion.numberFromStartPage = 1;
        } else if (a == "--overwrite") {
            conversion.overwrite = 1;
        } else if (a == "--workers") {
            conversion.useWorkerThreads = 1;
        } else if (a == "--progress") {
            progress = true;
        } else if (a == "--format") {
            const char* v = value();
            if (!v || (conversion.options.imageType = FormatTag(v)) == std::numeric_limits<int32_t>::min())
                return Usage("unknown format");
        } else if (a == "--resolution") {
            const char* v = value();
            if (!v || !ParseInt64(v, conversion.options.resolution))
                return Usage("the resolution is a whole number");
        } else if (a == "--resolution-xy") {
            const char* x = value();
            const char* y = value();
            double rx = 0, ry = 0;
            if (!x || !y || !ParseDouble(x, rx) || !ParseDouble(y, ry))
                return Usage("--resolution-xy takes two numbers");
            resolutionXY = {rx, ry};
        } else if (a == "--quality") {
            const char* v = value();
            if (!v || !ParseDouble(v, conversion.options.quality))
                return Usage("the quality is a number");
        } else if (a == "--colour") {
            const char* v = value();
            const std::string_view c = v ? v : "";
            if (c == "rgb")
                conversion.options.option = 1;
            else if (c == "cmyk")
                conversion.options.option = 2;
            else if (c == "gray")
                conversion.options.option = 3;
            else
                return Usage("the colour is rgb, cmyk or gray");
        } else if (a == "--first" || a == "--last" || a == "--page" || a == "--start-number") {
            const char* v = value();
            int64_t n = 0;
            if (!v || !ParseInt64(v, n))
                return Usage("page numbers are whole numbers");
            (a == "--first" ? first : a == "--last" ? last : a == "--page" ? page : startNumber) = n;
        } else if (a == "--base") {
            const char* v = value();
            if (!v)
                return Usage("--base takes a name");
            conversion.baseName = std::string(v);
        } else if (a == "--password") {
            const char* v = value();
            if (!v)
                return Usage("--password takes a password");
            conversion.options.password = std::string(v);
        } else if (a == "--resize") {
            const char* w = value();
            const char* h = value();
            const char* u = value();
            int64_t unit = 0;
            if (!w || !h || !u || !ParseDouble(w, conversion.resizeOptions.width) ||
                !ParseDouble(h, conversion.resizeOptions.height) || !ParseInt64(u, unit))
                return Usage("--resize takes a width, a height and a unit");
            conversion.resize = 1;
            conversion.resizeOptions.unit = static_cast<int32_t>(unit);
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage("unknown option");
        } else {
            operands.emplace_back(a);
        }
    }
    if (operands.size() != 2)
        return Usage("INPUT and OUTDIR are needed");
    conversion.sourceURL = operands[0];
    conversion.destinationURL = operands[1];
    if (page) {
        conversion.options.pageRangeKind = 1;
        conversion.options.startPage = *page;
    } else if (first || last) {
        conversion.options.pageRangeKind = 2;
        conversion.options.startPage = first.value_or(1);
        conversion.options.endPage = last.value_or(std::numeric_limits<int64_t>::max());
    }
    if (startNumber) {
        // The application's image step: all pages of a PDF that holds only the chosen range, numbered from N.
        PdfOpenStatus status;
        const auto document = PdfRenderDocument::Open(conversion.sourceURL.string(), &status);
        const int64_t count = document ? document->PageCount() : 0;
        conversion.options.pageRangeKind = 0;
        conversion.numberFromStartPage = 1;
        conversion.options.startPage = *startNumber;
        conversion.options.endPage = *startNumber + count - 1;
    }
    if (progress)
        conversion.progress.onPage = [](long n) {
            std::printf("page %ld\n", n);
            std::fflush(stdout);
        };
    if (!resolutionXY)
        return ConvertPDFToImage(&conversion) ? 0 : 1;
    // Two resolutions: the record has one, so the converter is filled here as the entry fills it.
    return ConvertPDFToImageAt(&conversion, resolutionXY->first, resolutionXY->second) ? 0 : 1;
}
