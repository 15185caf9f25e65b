// The roads must draw alike: every road fixture and every page of the shared corpus is converted by
// `xpsconvert --compression none` through cairo (once for every comparison, by the ctest fixture RoadPdfs) and
// through the CoreGraphics back-end, both PDFs are rendered by pdftoppm, and each page pair is compared by the PSNR of 4 x 4 block means (pagecompare's measure): at least
// 40 dB per fixture page (144 dpi), 35 dB per corpus page (72 dpi). The raster road (`xpsconvert --kind
// pages-png`, the software rasteriser) is compared with the cairo road's PDF on the same pixel grid: at least
// 30 dB per fixture page (144 dpi), 26 dB per corpus page (72 dpi). A page below its bar fails unless the road's
// table in tests/conversion/roads/ lists it with a difference this road has by design; a listed page that
// passes fails too. The figures are printed as a table.

#include "CorpusFiles.h"
#include "PageCompare.h"
#include "PdfReaders.h"
#include "RoadFixtures.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kCorpus = VELLUMAX_CORPUS_DIR;

std::string Tool()
{
    return std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert";
}

// (file name, page) -> reason, from a known-differences table of tests/conversion/roads/.
std::map<std::pair<std::string, int>, std::string> KnownDifferences(const char* table = "cg-known-differences.tsv")
{
    std::map<std::pair<std::string, int>, std::string> known;
    std::ifstream in(std::filesystem::path(VELLUMAX_SOURCE_DIR) / "tests/conversion/roads" / table);
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string file, page, reason;
        if (std::getline(ss, file, '\t') && std::getline(ss, page, '\t') && std::getline(ss, reason))
            known[{file, std::stoi(page)}] = reason;
    }
    return known;
}

// The PNG files pdftoppm wrote for `prefix`, in page order.
std::vector<std::filesystem::path> Rendered(const std::filesystem::path& folder, const std::string& prefix)
{
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix + "-", 0) == 0 && entry.path().extension() == ".png")
            pages.push_back(entry.path());
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

// The cairo road's pages of a road fixture (`set` "fixtures", 144 dpi) or a corpus document ("corpus", 72 dpi),
// made once for every comparison by the ctest fixture RoadPdfs (tests/tools/roadpdfs.cpp) in the build tree.
void CairoRoadPages(const std::string& set, const std::string& name, std::vector<std::filesystem::path>* pages)
{
    const std::filesystem::path folder =
        std::filesystem::path(VELLUMAX_TOOLS_DIR).parent_path() / "road-pdfs" / set / name;
    ASSERT_TRUE(std::filesystem::is_directory(folder))
        << folder << " is missing: the ctest fixture RoadPdfs (roadpdfs) makes it";
    const std::filesystem::path failed = folder / "failed.txt";
    ASSERT_FALSE(std::filesystem::exists(failed)) << name << " on the cairo road:\n" << ReadWholeFile(failed);
    *pages = Rendered(folder, "cairo");
}

// Compares every page of `xps` on the cairo road (from `set`, see CairoRoadPages) with the CoreGraphics road
// rendered at `dpi`, against `bar`.
void CompareRoads(const std::filesystem::path& xps, const std::string& set, int dpi, double bar, int expectedPages)
{
    TempDir dir;
    const std::string name = xps.filename().string();
    const auto known = KnownDifferences();
    std::vector<std::vector<std::filesystem::path>> pngs(1);
    CairoRoadPages(set, set == "fixtures" ? xps.stem().string() : name, &pngs[0]);
    if (testing::Test::HasFatalFailure())
        return;
    const std::filesystem::path pdf = dir / "cg.pdf";
    const CommandResult run =
        RunCommand({Tool(), "--compression", "none", "--resolution", "96", "--road", "cg", xps.string(), pdf.string()});
    ASSERT_EQ(run.status, 0) << name << " on the cg road";
    const CommandResult render =
        RunCommand({"pdftoppm", "-png", "-r", std::to_string(dpi), pdf.string(), (dir / "cg").string()});
    ASSERT_EQ(render.status, 0) << render.err;
    pngs.push_back(Rendered(dir.path(), "cg"));
    ASSERT_EQ(pngs[0].size(), pngs[1].size()) << name;
    if (expectedPages > 0) {
        EXPECT_EQ(static_cast<int>(pngs[1].size()), expectedPages) << name;
    }
    for (size_t i = 0; i < pngs[0].size(); ++i) {
        const int page = static_cast<int>(i) + 1;
        PageCompareOptions options;
        options.block = 4;
        std::string diff;
        options.diffPng = &diff;
        const PageComparison c = ComparePngPages(ReadWholeFile(pngs[0][i]), ReadWholeFile(pngs[1][i]), options);
        ASSERT_TRUE(c.ok) << name << " page " << page << ": " << c.error;
        std::printf("roads  %-52s %3d  %s\n", name.c_str(), page, FormatPageComparison(c).c_str());
        const auto listed = known.find({name, page});
        if (listed == known.end() && c.psnr < bar) {
            // The differing pixels in red over the cairo road's page, beside the test's working folder.
            const std::string diffName = "roads-diff-" + name + "-" + std::to_string(page) + ".png";
            std::ofstream(diffName, std::ios::binary) << diff;
            ADD_FAILURE() << name << " page " << page << ": " << c.psnr << " dB, below " << bar << " (" << diffName
                          << ")";
        }
        if (listed != known.end()) {
            EXPECT_LT(c.psnr, bar) << name << " page " << page << " is listed (" << listed->second << ") but agrees";
        }
    }
}

// The raster road against the cairo road: `xps` through `xpsconvert --compression none` (resolution 96) and
// pdftoppm at `dpi`, against `xpsconvert --kind pages-png --resolution <dpi x 4 / 3>` (the same pixel grid),
// every page at least `bar` dB unless raster-known-differences.tsv lists it.
void CompareRasterRoad(const std::filesystem::path& xps, const std::string& set, int dpi, double bar, int expectedPages)
{
    TempDir dir;
    const std::string name = xps.filename().string();
    const auto known = KnownDifferences("raster-known-differences.tsv");
    std::vector<std::filesystem::path> cairo;
    CairoRoadPages(set, set == "fixtures" ? xps.stem().string() : name, &cairo);
    if (testing::Test::HasFatalFailure())
        return;
    const std::filesystem::path folder = dir / "raster";
    std::filesystem::create_directory(folder);
    const CommandResult raster = RunCommand(
        {Tool(), "--kind", "pages-png", "--resolution", std::to_string(dpi * 4 / 3), xps.string(), folder.string()});
    // Every page renders: refusing a file or a page fails here.
    ASSERT_EQ(raster.status, 0) << name << " on the raster road:\n" << raster.out << raster.err;
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    ASSERT_EQ(pages.size(), cairo.size()) << name;
    if (expectedPages > 0) {
        EXPECT_EQ(static_cast<int>(pages.size()), expectedPages) << name;
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        const int page = static_cast<int>(i) + 1;
        PageCompareOptions options;
        options.block = 4;
        std::string diff;
        options.diffPng = &diff;
        const PageComparison c = ComparePngPages(ReadWholeFile(cairo[i]), ReadWholeFile(pages[i]), options);
        ASSERT_TRUE(c.ok) << name << " page " << page << ": " << c.error;
        std::printf("raster %-52s %3d  %s\n", name.c_str(), page, FormatPageComparison(c).c_str());
        const auto listed = known.find({name, page});
        if (listed == known.end() && c.psnr < bar) {
            const std::string diffName = "raster-diff-" + name + "-" + std::to_string(page) + ".png";
            std::ofstream(diffName, std::ios::binary) << diff;
            ADD_FAILURE() << name << " page " << page << ": " << c.psnr << " dB, below " << bar << " (" << diffName
                          << ")";
        }
        if (listed != known.end()) {
            EXPECT_LT(c.psnr, bar) << name << " page " << page << " is listed (" << listed->second << ") but agrees";
        }
    }
}

std::vector<std::string> CorpusDocumentPaths()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus, ec)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".xps" || ext == ".oxps"))
            files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Page counts from the corpus README's table ("| file | pages | ...").
int ReadmePages(const std::string& file)
{
    std::ifstream in(kCorpus / "README.md");
    std::string line;
    const std::string key = "| " + file + " | ";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::atoi(line.c_str() + key.size());
    }
    return 0;
}

} // namespace

TEST(Roads, FixturesAgree)
{
    TempDir dir;
    for (const std::filesystem::path& xps : RoadFixtures::WriteAll(dir.path())) {
        SCOPED_TRACE(xps.filename().string());
        CompareRoads(xps, "fixtures", 144, 40, 0);
    }
}

TEST(Roads, RasterFixturesAgree)
{
    TempDir dir;
    for (const std::filesystem::path& xps : RoadFixtures::WriteAll(dir.path())) {
        SCOPED_TRACE(xps.filename().string());
        CompareRasterRoad(xps, "fixtures", 144, 30, 0);
    }
}

TEST(Roads, CorpusFolderIsThere)
{
    ASSERT_TRUE(std::filesystem::is_directory(kCorpus)) << kCorpus;
    EXPECT_FALSE(CorpusDocumentPaths().empty());
}

class RoadsCorpus : public testing::TestWithParam<std::string> {};

TEST_P(RoadsCorpus, PagesAgree)
{
    CompareRoads(kCorpus / GetParam(), "corpus", 72, 35, ReadmePages(GetParam()));
}

TEST_P(RoadsCorpus, RasterPagesAgree)
{
    CompareRasterRoad(kCorpus / GetParam(), "corpus", 72, 26, ReadmePages(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Files, RoadsCorpus, testing::ValuesIn(CorpusDocumentPaths()), CorpusFiles::ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RoadsCorpus);
