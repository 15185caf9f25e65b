// pdfextract FILE OUTDIR [--format TAG] [--kind K --first N --last M] [--password P] [--overwrite]
// Runs the engine's PDF image extraction (base name "r") and prints the names of the files it wrote, one a
// line, in page and image order. Exit status 0 when the job reported success, 1 when not (one line on standard
// error for each refusal), 2 for bad usage; --help prints the usage on standard output.
#include "engine/pdf/XPDFImageExtractor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Names compared with their digit runs as numbers ("r_Page1_2" before "r_Page1_10").
bool NaturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i;
            size_t ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            std::string_view na(a.data() + i, ei - i);
            std::string_view nb(b.data() + j, ej - j);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

} // namespace

int main(int argc, char** argv)
{
    static const char* const kUsage =
        "usage: pdfextract FILE OUTDIR [--format TAG] [--kind K --first N --last M] [--password P] [--overwrite]\n";
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc < 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ImageConversion job;
    job.sourceURL = argv[1];
    job.destinationURL = argv[2];
    job.baseName = std::string(1, 'r'); // one character: g++ 12 warns of a false overlap otherwise
    job.options.imageType = 7;
    job.options.quality = 0.9;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pdfextract: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--format")
            job.options.imageType = std::atoi(value());
        else if (arg == "--kind")
            job.options.pageRangeKind = std::atoi(value());
        else if (arg == "--first")
            job.options.startPage = std::atoll(value());
        else if (arg == "--last")
            job.options.endPage = std::atoll(value());
        else if (arg == "--password")
            job.options.password = std::string(value());
        else if (arg == "--overwrite")
            job.overwrite = 1;
        else {
            std::fprintf(stderr, "pdfextract: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    std::error_code error;
    std::set<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(job.destinationURL, error))
        before.insert(entry.path().filename().string());
    bool ok = ExtractPDFImages(&job);
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(job.destinationURL, error)) {
        std::string name = entry.path().filename().string();
        if (before.count(name) == 0)
            written.push_back(name);
    }
    std::sort(written.begin(), written.end(), NaturalLess);
    for (const std::string& name : written)
        std::printf("%s\n", name.c_str());
    return ok ? 0 : 1;
}
