// pdf2text FILE FOLDER [--kind N] [--per-page]
// Writes the text of a PDF's pages into FOLDER through ConvertPDFToText: kind 1 UTF-8 (the default), 2 UTF-16,
// 3 RTF, 4 RTFD, 6 Office Open XML, 7 OpenDocument text (5, Word, is refused); one file for all pages, or one
// per page with --per-page. The files are named after FILE with the kind's usual extension. Exit status 0
// when text was written, 1 when the job failed or refused the PDF (one line on standard error), 2 for bad
// arguments; --help prints the usage on standard output.
#include "engine/text/PDFToText.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kRestarted = "VELLUMAX_PDF2TEXT_HEAP_CACHE";

// glibc's heap keeps at most 7 freed blocks of each size in a thread's cache; poppler frees and makes again tens
// of thousands of text objects of a few sizes on every page, and past the cache they take the heap's slower
// lists (a tenth of the time on a page dense with text). The cache's size is read only when a process starts
// (GLIBC_TUNABLES), so the tool starts itself once more with a larger one, unless the environment names
// tunables of its own. The restarted tool removes both variables, so that no program it runs inherits them.
void StartWithLargerHeapCache(char** argv)
{
    if (std::getenv(kRestarted)) {
        unsetenv("GLIBC_TUNABLES");
        unsetenv(kRestarted);
        return;
    }
    if (std::getenv("GLIBC_TUNABLES"))
        return;
    setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=65535", 1);
    setenv(kRestarted, "1", 1);
    execv("/proc/self/exe", argv);
    // Not restarted: the tool goes on with the default heap.
    unsetenv("GLIBC_TUNABLES");
    unsetenv(kRestarted);
}

constexpr const char* kUsage = "usage: pdf2text FILE FOLDER [--kind N] [--per-page]\n";

int Usage(const char* why)
{
    std::fprintf(stderr, "pdf2text: %s\n%s", why, kUsage);
    return 2;
}

const char* ExtensionOfKind(int32_t kind)
{
    switch (kind) {
    case PDFToTextRTF: return "rtf";
    case PDFToTextRTFD: return "rtfd";
    case PDFToTextWord: return "doc";
    case PDFToTextOfficeOpenXML: return "docx";
    case PDFToTextOpenDocument: return "odt";
    default: return "txt";
    }
}

} // namespace

int main(int argc, char** argv)
{
    StartWithLargerHeapCache(argv);
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    PDFToTextConversionOptions options;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--per-page") {
            options.onePerPage = 1;
        } else if (a == "--kind") {
            if (i + 1 >= argc)
                return Usage("--kind needs a number");
            const std::string_view text = argv[++i];
            int32_t kind = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), kind);
            if (error != std::errc() || end != text.data() + text.size())
                return Usage("--kind needs a number");
            options.documentType = kind;
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage("unknown option");
        } else {
            operands.emplace_back(a);
        }
    }
    if (operands.size() != 2)
        return Usage("a PDF and a folder are needed");
    options.sourceURL = operands[0];
    options.destinationURL = operands[1];
    options.extension = ExtensionOfKind(options.documentType);
    return ConvertPDFToText(&options) ? 0 : 1;
}
