// pagecompare [--block B] [--diff OUT.png] A.png B.png: compares two page images and prints
//   psnr P block B maxdiff D size WxH
// P is the PSNR over R, G and B of the common area ("inf" when equal), over the means of B x B blocks with
// --block; D the largest channel difference; --diff writes A in gray with pixels differing by more than 8 in
// red. Exit status 0 compared, 1 could not compare (unreadable, sizes more than 1 px apart), 2 bad arguments.
#include "PageCompare.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: pagecompare [--block B] [--diff OUT.png] A.png B.png\n");
    return 2;
}

bool ReadFile(const char* path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int block = 1;
    const char* diffPath = nullptr;
    const char* files[2] = {nullptr, nullptr};
    int fileCount = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--block") == 0 && i + 1 < argc) {
            const char* text = argv[++i];
            const char* end = text + std::strlen(text);
            const auto [ptr, ec] = std::from_chars(text, end, block);
            if (ec != std::errc() || ptr != end || block < 1 || block > 4096)
                return Usage();
        } else if (std::strcmp(argv[i], "--diff") == 0 && i + 1 < argc) {
            diffPath = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return Usage();
        } else if (fileCount < 2) {
            files[fileCount++] = argv[i];
        } else {
            return Usage();
        }
    }
    if (fileCount != 2)
        return Usage();
    std::string a, b;
    if (!ReadFile(files[0], a) || !ReadFile(files[1], b)) {
        std::fprintf(stderr, "pagecompare: cannot read %s\n", ReadFile(files[0], a) ? files[1] : files[0]);
        return 1;
    }
    std::string diff;
    PageCompareOptions options;
    options.block = block;
    if (diffPath)
        options.diffPng = &diff;
    const PageComparison result = ComparePngPages(a, b, options);
    if (!result.ok) {
        std::fprintf(stderr, "pagecompare: %s\n", result.error.c_str());
        return 1;
    }
    if (diffPath) {
        std::ofstream out(diffPath, std::ios::binary | std::ios::trunc);
        out.write(diff.data(), static_cast<std::streamsize>(diff.size()));
        if (!out) {
            std::fprintf(stderr, "pagecompare: cannot write %s\n", diffPath);
            return 1;
        }
    }
    std::printf("%s\n", FormatPageComparison(result).c_str());
    return 0;
}
