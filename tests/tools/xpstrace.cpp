// xpstrace [--raster] FILE PAGE: renders one page (1-based) of an XPS package at resolution 96 on the recording
// device and prints every drawing call, the page's links, then "balanced" (exit 0) or the first complaint
// (exit 1). --raster traces the raster road (the software rasteriser's variant of the interpreter).
#include "../xps/XpsTrace.h"

#include <charconv>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool raster = argc == 4 && std::strcmp(argv[1], "--raster") == 0;
    if (argc != 3 && !raster) {
        std::fprintf(stderr, "usage: xpstrace [--raster] FILE PAGE\n");
        return 2;
    }
    const char* file = argv[raster ? 2 : 1];
    const char* pageText = argv[raster ? 3 : 2];
    int page = 0;
    const char* end = pageText + std::strlen(pageText);
    if (std::from_chars(pageText, end, page).ptr != end || page < 1) {
        std::fprintf(stderr, "xpstrace: PAGE must be a page number from 1\n");
        return 2;
    }
    const xpstrace::Trace trace = xpstrace::TracePage(file, page, false, raster);
    std::fwrite(trace.text.data(), 1, trace.text.size(), stdout);
    return trace.balanced ? 0 : 1;
}
