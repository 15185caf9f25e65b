#pragma once

// Runs the independent PDF readers (qpdf, poppler's utilities) on an output file and parses what they print.
// Tests judge our PDFs through these, never through our own writer.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct CommandResult {
    int status = -1; // exit status; -1 when the program could not run or ended by a signal
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH) with the arguments, capturing standard output and error.
CommandResult RunCommand(const std::vector<std::string>& argv);

// `qpdf --check`: true when it exits 0 and reports no warning; `report` receives what it printed.
bool QpdfCheck(const std::filesystem::path& pdf, std::string* report = nullptr);
// `qpdf --json` of the file (the whole document).
std::string QpdfJson(const std::filesystem::path& pdf);

// `pdfinfo` key/value lines ("Title:  x" -> {"Title", "x"}); `extra` e.g. {"-rawdates"}.
std::map<std::string, std::string> PdfInfo(
    const std::filesystem::path& pdf, const std::vector<std::string>& extra = {});
// Page sizes in points from `pdfinfo -f 1 -l N`, in page order.
std::vector<std::pair<double, double>> PdfPageSizes(const std::filesystem::path& pdf);

struct PdfNamedDest {
    int page = 0;
    std::string name;
};
// `pdfinfo -dests`.
std::vector<PdfNamedDest> PdfDests(const std::filesystem::path& pdf);

struct PdfUrl {
    int page = 0;
    std::string url;
};
// `pdfinfo -url`.
std::vector<PdfUrl> PdfUrls(const std::filesystem::path& pdf);

struct PdfOutlineEntry {
    int page = 0;
    std::string title;
    int depth = 0;
};
// Outline from `pdftohtml -xml -i -stdout`, in document order with nesting depth.
std::vector<PdfOutlineEntry> PdfOutline(const std::filesystem::path& pdf);

struct PdfImageRow {
    int page = 0;
    int object = 0;
    std::string type;
    std::string enc;
    int width = 0;
    int height = 0;
};
// `pdfimages -list`.
std::vector<PdfImageRow> PdfImages(const std::filesystem::path& pdf);

struct RgbPixel {
    int r = -1, g = -1, b = -1;
};
// One pixel of page `page` (1-based) rendered by `pdftoppm` at `dpi`; {-1,-1,-1} when rendering failed.
RgbPixel PdfPixel(const std::filesystem::path& pdf, int page, int x, int y, int dpi = 72);

// The bytes after cairo's first "%%EOF\n": the incremental update appended to cairo's output.
std::string PdfAppendedSection(const std::filesystem::path& pdf);
// The whole file.
std::string ReadWholeFile(const std::filesystem::path& file);

// Checks the last cross-reference section of a file: "startxref" points at "xref", and every entry's
// offset lands on its "N 0 obj". `why` receives the first fault.
bool CheckLastXrefSection(const std::string& file, std::string* why = nullptr);
