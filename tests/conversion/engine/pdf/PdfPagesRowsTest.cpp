// Gray and CMYK pages are converted a row at a time into their encoders: every file holds the bytes that the
// whole page converted into one map (XPixelMap::ConvertPixelMap) and encoded gives.
#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "WriteLimit.h"
#include "XColorSpace.h"
#include "XPixelMap.h"
#include "engine/images/ImageConversion.h"
#include "engine/images/ImageSavers.h"
#include "engine/images/XImageConverter.h"
#include "engine/pdf/PdfPages.h"
#include "imageio/ImageExtension.h"
#include "imageio/MemoryCodecs.h"
#include "pdfrender/PdfRenderDocument.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The one file in `folder`.
std::string OnlyFile(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u) << folder;
    return files.empty() ? std::string() : ReadWholeFile(files.front());
}

struct Converter : XImageConverter {
    Converter(const fs::path& pdf, const fs::path& out, int32_t tag, int32_t model)
    {
        EXPECT_TRUE(OpenPDFSource(this, pdf));
        destinationURL = out;
        imageType = tag;
        colorModel = model;
        quality = 0.8;
        resolutionX = resolutionY = 100;
        overwrite = 1;
    }
};

// Page n of the converter's document as the page loop draws it, converted whole into `space`, its colour samples
// packed tight (alpha dropped).
std::vector<uint8_t> WholePage(
    const XImageConverter& converter, int n, XColorSpace* space, int32_t* width, int32_t* height)
{
    const auto box = converter.pdfDocument->PageBox(n);
    EXPECT_TRUE(box);
    const PdfPagePixels size = PdfPagePixelSize(box->width, box->height, 100.0 / 72, nullptr);
    *width = size.width;
    *height = size.height;
    std::vector<uint8_t> surface(static_cast<size_t>(size.width) * size.height * 4, 255);
    EXPECT_TRUE(
        converter.pdfDocument->RenderPage(n, size.scale, surface.data(), size.width, size.height, size.width * 4));
    XPixelMapRef bgr(new XPixelMap);
    bgr->Init(GetDeviceBGR(), size.width, size.height, surface.data());
    bgr->premultiplied = 1;
    XPixelMapRef whole(new XPixelMap);
    whole->Init(space, size.width, size.height, nullptr);
    XPixelMap::ConvertPixelMap(bgr.get(), whole.get());
    std::vector<uint8_t> colours;
    const int channels = whole->m_Channels;
    for (size_t i = 0; i < static_cast<size_t>(size.width) * size.height; ++i)
        colours.insert(colours.end(), whole->samples + i * channels, whole->samples + (i + 1) * channels - 1);
    return colours;
}

} // namespace

TEST(PdfPages, GrayAndCMYKPagesHoldTheWholePageEncoded)
{
    // Coloured shapes and antialiased text: samples of every shade.
    TempDir dir;
    const fs::path pdf = dir.WriteFile("c.pdf", CairoPdf(1, 200, 150));

    // A converter that keeps the bytes encodes the whole converted page (it hands the image on whole): the file of
    // the rows must equal them.
    struct Row {
        const char* name;
        int32_t tag, model;
    } rows[] = {
        {"gray PNG", 7, 3},
        {"gray JPEG", 4, 3},
        {"gray TIFF", 10, 3},
        {"gray BMP", 11, 3},
        {"gray GIF", 2, 3},
        {"gray JPEG 2000", 3, 3},
        {"gray WebP", 24, 3},
        {"CMYK TIFF (tag 13)", 13, 1},
        {"CMYK TIFF (tag 10)", 10, 2},
        {"CMYK as RGB in PNG", 7, 2},
        {"CMYK as RGB in BMP", 11, 2},
        {"CMYK as RGB in GIF", 2, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path out = dir / (std::string("out-") + std::to_string(row.tag) + "-" + std::to_string(row.model));
        fs::create_directory(out);
        Converter rowsRoad(pdf, out, row.tag, row.model);
        ASSERT_TRUE(ConvertPDFPages(&rowsRoad, false, ImageResizeOptions{}));
        Converter wholeRoad(pdf, out, row.tag, row.model);
        wholeRoad.keepData = 1;
        ASSERT_TRUE(ConvertPDFPages(&wholeRoad, false, ImageResizeOptions{}));
        ASSERT_FALSE(wholeRoad.encodedData.empty());
        const std::string file = OnlyFile(out);
        EXPECT_TRUE(file == std::string(wholeRoad.encodedData.begin(), wholeRoad.encodedData.end()));
    }

    // CMYK JPEG: the CMYK encoder's bytes of the whole page.
    {
        const fs::path out = dir / "cmyk-jpeg";
        fs::create_directory(out);
        Converter converter(pdf, out, 4, 2);
        ASSERT_TRUE(ConvertPDFPages(&converter, false, ImageResizeOptions{}));
        int32_t w = 0, h = 0;
        const std::vector<uint8_t> cmyk = WholePage(converter, 1, GetDeviceCMYK(), &w, &h);
        const std::vector<uint8_t> expected =
            EncodeCMYKJPEGBytes(&converter, w, h, cmyk.data(), kJPEGColorSpaceCMYK, 4);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(OnlyFile(out) == std::string(expected.begin(), expected.end()));
    }

    // Multi-page TIFF in gray and CMYK: the directories of the whole pages.
    const fs::path two = dir.WriteFile("two.pdf", CairoPdf(2, 200, 150));
    for (const auto& [model, tiffModel, space] :
        {std::tuple{3, 0, GetDeviceGray()}, std::tuple{2, 2, GetDeviceCMYK()}}) {
        SCOPED_TRACE(model);
        const fs::path out = dir / ("multi-" + std::to_string(model));
        fs::create_directory(out);
        Converter converter(two, out, 23, model);
        ASSERT_TRUE(ConvertPDFPages(&converter, false, ImageResizeOptions{}));
        const fs::path expectedPath = dir / ("expected-" + std::to_string(model) + ".tif");
        const int fd = open(expectedPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        {
            auto tiff = PdfPagesTiff::Open(fd);
            ASSERT_TRUE(tiff);
            for (int page = 1; page <= 2; ++page) {
                int32_t w = 0, h = 0;
                std::vector<uint8_t> colours = WholePage(converter, page, space, &w, &h);
                ASSERT_TRUE(
                    WriteTIFFPage(tiff->Handle(), w, h, colours.data(), tiffModel, 100, 100, page - 1, 2, false));
            }
            ASSERT_TRUE(tiff->Close());
        }
        close(fd);
        EXPECT_TRUE(OnlyFile(out) == ReadWholeFile(expectedPath));
    }
}

TEST(PdfPages, GrayAndCMYKRowsTheDiskRefusesFailTheirPage)
{
    // A full disk under the rows of each road (the streaming encoders, one that encodes whole, the CMYK JPEG):
    // the job fails with the system's words, the old file of the name keeps its bytes, no other file is left.
    struct Row {
        const char* name;
        int32_t tag, model;
    } rows[] = {{"gray PNG", 7, 3}, {"gray GIF", 2, 3}, {"CMYK TIFF", 13, 1}, {"CMYK JPEG", 4, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        dir.WriteFile("in.pdf", CairoPdf(2, 300, 300));
        const std::string old = "in-1." + ExtensionForImageFormat(row.tag);
        dir.WriteFile(old, "the old file");
        const int status = RunWithWriteLimit(3000, [&] {
            ImageConversion job;
            job.sourceURL = dir / "in.pdf";
            job.destinationURL = dir.path();
            job.options.imageType = row.tag;
            job.options.option = row.model;
            job.options.quality = 0.8;
            job.overwrite = 1;
            if (ConvertPDFToImage(&job))
                return 10;
            for (const std::string& line : job.messages)
                if (line.find("File too large") != std::string::npos)
                    return job.failedPageCount == 2 && job.messages.size() == 2 ? 0 : 13;
            for (const std::string& line : job.messages)
                std::fprintf(stderr, "line: %s\n", line.c_str());
            return job.messages.empty() ? 11 : 12;
        });
        EXPECT_EQ(status, 0)
            << "10: succeeded, 11: no line, 12: no line in the system's words, 13: not one line for each page";
        EXPECT_EQ(ReadWholeFile(dir / old), "the old file");
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"in.pdf", old}));
    }
}
