// Writes the path-heavy benchmark fixture: make_path_heavy FOLDER [--pages N] [--rows N] [--marks N] [--markup 1]
// writes FOLDER/path-heavy.xps (by default 100 pages of 40 rows of 300 marks each); with --markup 1, instead,
// FOLDER/path-heavy-page.xml, the FixedPage markup of the smallest of those pages (a page-markup fuzz seed).
#include "PathHeavyFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    // Every option takes a value, so the folder plus option pairs makes argc even:
    // "make_path_heavy out --pages 5" gives 4, and an odd count means a value is missing.
    if (argc < 2 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: make_path_heavy FOLDER [--pages N] [--rows N] [--marks N]\n");
        return 2;
    }
    PathHeavyOptions options;
    bool markup = false;
    for (int i = 2; i + 1 < argc; i += 2) {
        // atoi gives 0 for text that is not a number, so such text fails the range check. The
        // value is checked before the option name, and --markup also needs a count; any count from
        // 1 to 100000 turns it on.
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0 || value > 100000) {
            std::fprintf(stderr, "make_path_heavy: %s needs a count from 1 to 100000\n", argv[i]);
            return 2;
        }
        if (std::strcmp(argv[i], "--pages") == 0)
            options.pages = value;
        else if (std::strcmp(argv[i], "--rows") == 0)
            options.rows = value;
        else if (std::strcmp(argv[i], "--marks") == 0)
            options.marksPerRow = value;
        else if (std::strcmp(argv[i], "--markup") == 0)
            markup = true;
        else {
            std::fprintf(stderr, "make_path_heavy: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Filesystem and builder errors end with status 1, while the usage errors above end with 2.
    try {
        const std::filesystem::path folder(argv[1]);
        std::filesystem::create_directories(folder);
        if (markup) {
            const XpsBuilder page = PathHeavySinglePage(-1, options);
            // Only parts whose names end in ".fpage" are written, each to the same file. The size
            // check keeps compare within the name.
            for (const auto& [name, text] : page.Parts()) {
                if (name.size() > 6 && name.compare(name.size() - 6, 6, ".fpage") == 0)
                    std::ofstream(folder / "path-heavy-page.xml", std::ios::binary) << text;
            }
            std::printf("%s\n", (folder / "path-heavy-page.xml").c_str());
            return 0;
        }
        PathHeavyDocument(options).writeTo(folder / "path-heavy.xps");
        std::printf("%s\n", (folder / "path-heavy.xps").c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_path_heavy: %s\n", e.what());
        return 1;
    }
    return 0;
}
