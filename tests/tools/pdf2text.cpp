// pdf2text FILE FOLDER [--kind N] [--per-page]
// Writes the text of a PDF's pages into FOLDER through ConvertPDFToText: kind 1 UTF-8 (the default), 2 UTF-16,
// 3 RTF, 4 RTFD, 6 Office Open XML, 7 OpenDocument text (5, Word, is refused); one file for all pages, or one
// per page with --per-page. The files are named after FILE with the kind's usual extension. Exit status 0
// when text was written, 1 when the job failed or refused the PDF (one line on standard error), 2 for bad
// arguments; --help prints the usage on standard output.
#include "engine/text/PDFToText.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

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
