// Converts every document of the shared corpus to PDF with the xpsconvert tool, one test per file, and judges
// the result only through independent readers: qpdf --check and pdfinfo's page count against the page count
// the corpus README gives for the file. Damaged files under invalid/ must fail cleanly: exit status 1, no
// signal or sanitizer report, and no output file left behind. The images of every file are also extracted
// as PNG and read back with libpng, and their text is written as UTF-16 and decoded.

#include "CorpusFiles.h"
#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "XTextBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kCorpus = VELLUMAX_CORPUS_DIR;

// Every .xps / .oxps file of the corpus, relative to it (invalid/ files included), sorted.
std::vector<std::string> CorpusDocumentPaths()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(kCorpus, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::string ext = it->path().extension().string();
        if (ext == ".xps" || ext == ".oxps")
            files.push_back(std::filesystem::relative(it->path(), kCorpus).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Page counts from the corpus README's table ("| file | pages | ..."): written by whoever added the file,
// not by our reader.
std::map<std::string, int> ReadmePageCounts()
{
    std::map<std::string, int> pages;
    std::ifstream in(kCorpus / "README.md");
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[0] != '|')
            continue;
        std::vector<std::string> cells;
        std::stringstream ss(line.substr(1));
        std::string cell;
        while (std::getline(ss, cell, '|')) {
            size_t b = cell.find_first_not_of(' ');
            size_t e = cell.find_last_not_of(' ');
            cells.push_back(b == std::string::npos ? std::string() : cell.substr(b, e - b + 1));
        }
        if (cells.size() < 2)
            continue;
        int n = 0;
        auto [ptr, err] = std::from_chars(cells[1].data(), cells[1].data() + cells[1].size(), n);
        if (err == std::errc() && ptr == cells[1].data() + cells[1].size())
            pages[cells[0]] = n;
    }
    return pages;
}

bool HasSanitizerReport(const std::string& err)
{
    return err.find("AddressSanitizer") != std::string::npos || err.find("LeakSanitizer") != std::string::npos ||
        err.find("runtime error:") != std::string::npos;
}

class XPSCorpus : public testing::TestWithParam<std::string> {};

TEST_P(XPSCorpus, ConvertsToPdf)
{
    const std::string& file = GetParam();
    const bool invalid = file.rfind("invalid/", 0) == 0;
    TempDir dir;
    const std::filesystem::path out = dir / "out.pdf";
    CommandResult run =
        RunCommand({std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert", (kCorpus / file).string(), out.string()});
    ASSERT_FALSE(HasSanitizerReport(run.err)) << run.err;
    ASSERT_NE(run.status, -1) << "xpsconvert ended by a signal or did not run\n" << run.err;
    if (invalid) {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_FALSE(run.err.empty()) << "a failure without a message";
        EXPECT_FALSE(std::filesystem::exists(out)) << "output left behind";
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;

    // qpdf --check: 0 clean, 3 warnings only, 2 errors. cairo 1.16 repeats the /XObject key of an image
    // drawn twice on a page ("duplicated key"), which qpdf reports as a warning: warnings pass, errors fail.
    CommandResult check = RunCommand({"qpdf", "--check", out.string()});
    EXPECT_TRUE(check.status == 0 || check.status == 3) << check.out << check.err;
    EXPECT_EQ(check.out.find("ERROR"), std::string::npos) << check.out;
    EXPECT_EQ(check.err.find("ERROR"), std::string::npos) << check.err;

    std::map<std::string, int> expected = ReadmePageCounts();
    auto it = expected.find(std::filesystem::path(file).filename().string());
    ASSERT_NE(it, expected.end()) << file << " is not in the corpus README";
    EXPECT_EQ(PdfInfo(out)["Pages"], std::to_string(it->second));
}

// Extracts the images of every file as PNG into a fresh folder: valid files exit 0 (damaged ones 0 or 1),
// never by a signal or a sanitizer report, and every file written decodes with libpng.
TEST_P(XPSCorpus, ExtractsImagesAsPng)
{
    const std::string& file = GetParam();
    const bool invalid = file.rfind("invalid/", 0) == 0;
    TempDir dir;
    const std::filesystem::path out = dir / "images";
    std::filesystem::create_directory(out);
    CommandResult run = RunCommand(
        {std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert", "--kind", "png", (kCorpus / file).string(), out.string()});
    ASSERT_FALSE(HasSanitizerReport(run.err)) << run.err;
    ASSERT_NE(run.status, -1) << "xpsconvert ended by a signal or did not run\n" << run.err;
    if (invalid) {
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.err;
    } else {
        EXPECT_EQ(run.status, 0) << run.err;
    }
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(entry.path().extension(), ".png");
        const PngReference png = ReadPngWithLibpng(ReadFileBytes(entry.path().string()));
        EXPECT_GT(png.width, 0u);
        EXPECT_GT(png.height, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, XPSCorpus, testing::ValuesIn(CorpusDocumentPaths()), CorpusFiles::ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(XPSCorpus);

// Files whose README row lists Glyphs elements among their features ("Glyphs×N"); in this corpus every
// such file gives its glyphs a UnicodeString.
std::set<std::string> ReadmeFilesWithGlyphs()
{
    std::set<std::string> files;
    std::ifstream in(kCorpus / "README.md");
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[0] != '|' || line.find("Glyphs\u00D7") == std::string::npos)
            continue;
        const size_t end = line.find('|', 1);
        std::string cell = line.substr(1, end - 1);
        const size_t b = cell.find_first_not_of(' ');
        const size_t e = cell.find_last_not_of(' ');
        if (b != std::string::npos)
            files.insert(cell.substr(b, e - b + 1));
    }
    return files;
}

class XPSCorpusText : public testing::TestWithParam<std::string> {};

TEST_P(XPSCorpusText, ConvertsToUtf16Text)
{
    const std::string& file = GetParam();
    const bool invalid = file.rfind("invalid/", 0) == 0;
    TempDir dir;
    const std::filesystem::path out = dir / "out.txt";
    CommandResult run = RunCommand(
        {std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert", "--kind", "utf16", (kCorpus / file).string(), out.string()});
    ASSERT_FALSE(HasSanitizerReport(run.err)) << run.err;
    ASSERT_NE(run.status, -1) << "xpsconvert ended by a signal or did not run\n" << run.err;
    if (invalid)
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.err;
    else
        ASSERT_EQ(run.status, 0) << run.err;
    if (!std::filesystem::exists(out)) {
        EXPECT_TRUE(invalid) << "no text file";
        return;
    }
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    std::u32string text;
    EXPECT_TRUE(XTextBuilder::DecodeUTF16LE(std::string_view(bytes).substr(2), &text)) << "not UTF-16LE";
    if (!invalid && ReadmeFilesWithGlyphs().count(std::filesystem::path(file).filename().string())) {
        EXPECT_FALSE(text.empty()) << "no text from a document with glyphs";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, XPSCorpusText, testing::ValuesIn(CorpusDocumentPaths()), CorpusFiles::ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(XPSCorpusText);

TEST(XPSCorpusFolder, ReadmeNamesFilesWithGlyphs)
{
    const std::set<std::string> files = ReadmeFilesWithGlyphs();
    EXPECT_GE(files.size(), 10u);
    EXPECT_EQ(files.count("asposepdf-printing-35925_4_6.xps"), 0u);
    EXPECT_EQ(files.count("groupdocs-sample.oxps"), 1u);
}

// Without the corpus no test above exists; this one makes the absence a failure.
TEST(XPSCorpusFolder, HoldsValidAndInvalidFiles)
{
    std::vector<std::string> files = CorpusDocumentPaths();
    ASSERT_TRUE(std::filesystem::is_directory(kCorpus)) << kCorpus;
    EXPECT_GE(files.size(), 2u);
    EXPECT_TRUE(
        std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.rfind("invalid/", 0) == 0; }));
}

} // namespace
