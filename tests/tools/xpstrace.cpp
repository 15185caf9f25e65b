// xpstrace FILE PAGE: renders one page (1-based) of an XPS package at resolution 96 on the recording device
// and prints every drawing call, the page's links, then "balanced" (exit 0) or the first complaint (exit 1).
#include "../xps/XpsTrace.h"

#include <charconv>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: xpstrace FILE PAGE\n");
        return 2;
    }
    int page = 0;
    const char* end = argv[2] + std::strlen(argv[2]);
    if (std::from_chars(argv[2], end, page).ptr != end || page < 1) {
        std::fprintf(stderr, "xpstrace: PAGE must be a page number from 1\n");
        return 2;
    }
    const xpstrace::Trace trace = xpstrace::TracePage(argv[1], page, false);
    std::fwrite(trace.text.data(), 1, trace.text.size(), stdout);
    return trace.balanced ? 0 : 1;
}
