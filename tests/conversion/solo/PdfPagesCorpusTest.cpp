// Every valid document of the shared corpus through the "Convert As Images" road: xpsconvert to PDF, then
// pdf2img to PNG at 50 dpi. One file per page (as many as pdfinfo counts), every file decodes, and no page
// falls below a white page's PSNR + 5 dB against pdftoppm's rendering of the same PDF page at 50 dpi. Both
// PSNRs are taken over the means of 4 x 4 blocks: poppler's cairo and Splash renderers place anti-aliased
// edges differently, which at 50 dpi would outweigh the content on text-dense pages.

#include "CorpusFiles.h"
#include "ImageWriters.h"
#include "PageCompare.h"
#include "PdfReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kCorpus = VELLUMAX_CORPUS_DIR;
const std::string kTools = VELLUMAX_TOOLS_DIR;

std::vector<std::filesystem::path> SortedFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string WhitePng(uint32_t width, uint32_t height)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = 2;
    return WritePng(spec, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 255));
}

} // namespace

TEST(PdfPagesCorpus, TheCorpusIsThere)
{
    ASSERT_TRUE(std::filesystem::is_directory(kCorpus)) << kCorpus << " is missing";
    ASSERT_FALSE(CorpusFiles::DocumentNames(kCorpus).empty()) << "no documents in " << kCorpus;
}

class PdfPagesCorpus : public testing::TestWithParam<std::string> {};

TEST_P(PdfPagesCorpus, PagesMatchPdftoppm)
{
    TempDir dir;
    const auto pdf = dir / "doc.pdf";
    const CommandResult xps = RunCommand({kTools + "/xpsconvert", (kCorpus / GetParam()).string(), pdf.string()});
    ASSERT_EQ(xps.status, 0) << xps.err;
    const int pages = std::stoi(PdfInfo(pdf)["Pages"]);
    const auto ours = dir / "ours";
    const auto theirs = dir / "theirs";
    std::filesystem::create_directory(ours);
    std::filesystem::create_directory(theirs);
    const CommandResult run =
        RunCommand({kTools + "/pdf2img", "--format", "png", "--resolution", "50", pdf.string(), ours.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(RunCommand({"pdftoppm", "-r", "50", "-png", pdf.string(), (theirs / "page").string()}).status, 0);
    const auto ourFiles = SortedFiles(ours);
    const auto theirFiles = SortedFiles(theirs);
    ASSERT_EQ(ourFiles.size(), static_cast<size_t>(pages));
    ASSERT_EQ(theirFiles.size(), ourFiles.size());
    for (size_t i = 0; i < ourFiles.size(); ++i) {
        SCOPED_TRACE(ourFiles[i].filename().string());
        const std::string a = ReadWholeFile(ourFiles[i]);
        const std::string b = ReadWholeFile(theirFiles[i]);
        const auto decoded = ReadPngAsRgb(a);
        ASSERT_TRUE(decoded) << "does not decode";
        const PageComparison got = ComparePngPages(a, b, {4});
        ASSERT_TRUE(got.ok) << got.error;
        const PageComparison white = ComparePngPages(WhitePng(decoded->width, decoded->height), b, {4});
        ASSERT_TRUE(white.ok) << white.error;
        if (!std::isinf(got.psnr)) {
            EXPECT_GE(got.psnr, white.psnr + 5)
                << FormatPageComparison(got) << " against a white page's " << FormatPageComparison(white);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PdfPagesCorpus, testing::ValuesIn(CorpusFiles::DocumentNames(kCorpus)), CorpusFiles::ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PdfPagesCorpus);
