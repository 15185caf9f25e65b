// Every valid document of the shared corpus made a PDF by xpsconvert, then its images extracted as PNG by
// pdfextract: the tool ends well, writes no fewer files than the image entries the page walk reaches (counted
// by qpdf; inline images come on top), and every file matches by its colour samples one image that poppler's
// pdfimages -png writes for the same PDF (alpha ignored; DCT-coded images within 2).

#include "CorpusFiles.h"
#include "ImageWriters.h"
#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kCorpus = VELLUMAX_CORPUS_DIR;
const std::string kTools = VELLUMAX_TOOLS_DIR;

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Colour samples only (RGB, gray expanded to three), alpha dropped.
std::vector<uint8_t> Colours(const PngReference& png)
{
    const size_t pixels = static_cast<size_t>(png.width) * png.height;
    std::vector<uint8_t> out(pixels * 3);
    const uint8_t* in = png.samples.data();
    for (size_t p = 0; p < pixels; ++p) {
        uint8_t* rgb = &out[p * 3];
        if (png.channels == 2) {
            rgb[0] = rgb[1] = rgb[2] = in[p * 2];
        } else {
            std::memcpy(rgb, in + p * 4, 3);
        }
    }
    return out;
}

bool Matches(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    }
    return true;
}

} // namespace

TEST(PdfExtractCorpus, TheCorpusIsThere)
{
    ASSERT_TRUE(std::filesystem::is_directory(kCorpus)) << kCorpus << " is missing";
    ASSERT_FALSE(CorpusFiles::DocumentNames(kCorpus).empty()) << "no documents in " << kCorpus;
}

class PdfExtractCorpus : public testing::TestWithParam<std::string> {};

TEST_P(PdfExtractCorpus, ImagesMatchPdfimages)
{
    TempDir dir;
    const auto pdf = dir / "doc.pdf";
    const CommandResult xps = RunCommand({kTools + "/xpsconvert", (kCorpus / GetParam()).string(), pdf.string()});
    ASSERT_EQ(xps.status, 0) << xps.err;
    std::filesystem::create_directory(dir / "ours");
    const CommandResult ours =
        RunCommand({kTools + "/pdfextract", pdf.string(), (dir / "ours").string(), "--format", "7"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    std::vector<std::string> names;
    std::istringstream lines(ours.out);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line);
    const int64_t reachable = QpdfReachableImageCount(pdf);
    ASSERT_GE(reachable, 0);
    EXPECT_GE(static_cast<int64_t>(names.size()), reachable);

    std::filesystem::create_directory(dir / "poppler");
    const CommandResult theirs = RunCommand({"pdfimages", "-png", pdf.string(), (dir / "poppler" / "i").string()});
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    std::vector<std::vector<uint8_t>> references;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "poppler")) {
        PngReference png = ReadPngWithLibpng(ReadAll(entry.path()));
        if (png.samples.empty())
            continue;
        references.push_back(Colours(png));
        sizes.emplace_back(png.width, png.height);
    }
    for (const std::string& name : names) {
        PngReference png = ReadPngWithLibpng(ReadAll(dir / "ours" / name));
        ASSERT_FALSE(png.samples.empty()) << name;
        std::vector<uint8_t> colours = Colours(png);
        bool found = false;
        for (size_t i = 0; i < references.size() && !found; ++i) {
            found = sizes[i] == std::make_pair(png.width, png.height) && Matches(colours, references[i], 2);
        }
        EXPECT_TRUE(found) << name << " (" << png.width << " x " << png.height << ") matches no image of pdfimages";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, PdfExtractCorpus, testing::ValuesIn(CorpusFiles::DocumentNames(kCorpus)), CorpusFiles::ParamName);
