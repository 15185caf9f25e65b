// The engine's writers under the two output faults a user meets: a full disk and an output that is one of the
// inputs. Every writer road runs in a child process whose files may not grow beyond a few KiB (writes past it
// fail with EFBIG, as on a full disk): the job fails with one line in the system's words, the old file keeps
// its bytes and no temporary file is left.

#include "engine/images/ImageConversion.h"
#include "engine/pdf/PdfPages.h"
#include "engine/pdf/XPDFImageExtractor.h"
#include "engine/text/PDFToText.h"
#include "engine/text/TextToPDF.h"
#include "engine/topdf/FilesToPDF.h"
#include "engine/topdf/ImagesToPDF.h"
#include "imageio/ImageExtension.h"

#include "EngineTestSupport.h"
#include "ImageWriters.h"
#include "PdfBuilder.h"
#include "TempDir.h"
#include "TextPdfs.h"
#include "WriteLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every name below `folder`, sorted, so that a file left in a sub-folder counts too.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Random RGB samples: no encoder makes them small.
std::vector<uint8_t> Noise(size_t bytes)
{
    std::mt19937 random(7);
    std::vector<uint8_t> samples(bytes);
    for (uint8_t& b : samples)
        b = static_cast<uint8_t>(random());
    return samples;
}

std::string NoisePng(uint32_t side)
{
    PngSpec spec;
    spec.width = spec.height = side;
    spec.colorType = 2;
    return WritePng(spec, Noise(PngRowBytes(spec) * side));
}

// A one-page PDF drawing a 64 x 64 RGB image of noise (raw samples).
std::string NoiseImagePdf()
{
    PdfBuilder pdf;
    const std::vector<uint8_t> samples = Noise(64 * 64 * 3);
    const int image = pdf.AddStream("/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB "
                                    "/BitsPerComponent 8",
        std::string(samples.begin(), samples.end()));
    pdf.AddPage(
        "/Resources << /XObject << /Im1 " + std::to_string(image) + " 0 R >> >>", "q 100 0 0 100 50 50 cm /Im1 Do Q");
    return pdf.Bytes();
}

// A page of 40 lines of random letters: about 3 KiB of text that compresses little (DOCX and ODT are ZIPs).
std::vector<TextPdfPage> TextPages()
{
    std::mt19937 random(11);
    TextPdfPage page;
    for (int i = 0; i < 40; ++i) {
        std::string line;
        for (int c = 0; c < 70; ++c)
            line += c % 6 == 5 ? ' ' : static_cast<char>('a' + random() % 26);
        page.push_back({line, 5});
    }
    return {page};
}

struct Road {
    std::string name;
    // The file the job would replace (relative to the folder), "" when it only makes new names.
    std::string oldFile;
    // Runs the job; false when it failed. Its lines in `messages`.
    std::function<bool(const fs::path& dir, std::vector<std::string>* messages)> run;
};

constexpr uint64_t kLimit = 2048;

} // namespace

TEST(EngineOutputFaults, EveryWriterFailsWholeOnAFullDisk)
{
    std::vector<Road> roads;
    const std::pair<int32_t, const char*> imageFormats[] = {
        {4, "JPEG"}, {7, "PNG"}, {10, "TIFF"}, {11, "BMP"}, {2, "GIF"}, {3, "JPEG 2000"}, {24, "WebP"}, {8, "PDF"}};
    for (const auto& [tag, name] : imageFormats) {
        const std::string out = "out." + ExtensionForImageFormat(tag);
        roads.push_back({std::string("image to ") + name, out, [tag = tag, out](const fs::path& dir, auto* messages) {
                             ImageConversion job;
                             job.sourceURL = dir / "noise.png";
                             job.destinationURL = dir / out;
                             job.options.imageType = tag;
                             job.options.quality = 0.9;
                             const bool ok = ConvertImageFormat(&job);
                             *messages = job.messages;
                             return ok;
                         }});
    }
    roads.push_back({"images merged into a PDF (the qpdf writer)", "out.pdf", [](const fs::path& dir, auto* messages) {
                         ImagesToPDFConversionOptions job;
                         job.saveAsSinglePDF = 1;
                         job.imageFormat = 7;
                         job.sourceItems.push_back(PDFSourceItem{dir / "noise.png"});
                         job.destinationURL = dir / "out.pdf";
                         const bool ok = ConvertImagesToPDF(&job);
                         *messages = job.messages;
                         return ok;
                     }});
    roads.push_back({"mixed files merged into a PDF", "out.pdf", [](const fs::path& dir, auto* messages) {
                         FilesToPDFConversionOptions job;
                         job.saveAsSinglePDF = 1;
                         job.imageFormat = 7;
                         PDFSourceItem item{dir / "noise.png"};
                         item.fileType = 1;
                         job.sourceItems.push_back(item);
                         job.destinationURL = dir / "out.pdf";
                         const bool ok = ConvertFilesToPDF(&job);
                         *messages = job.messages;
                         return ok;
                     }});
    roads.push_back({"PDF pages into a multi-page TIFF", "in." + ExtensionForImageFormat(23),
        [](const fs::path& dir, auto* messages) {
            ImageConversion job;
            job.sourceURL = dir / "in.pdf";
            job.destinationURL = dir;
            job.options.imageType = 23;
            job.overwrite = 1;
            const bool ok = ConvertPDFToImage(&job);
            *messages = job.messages;
            return ok;
        }});
    roads.push_back(
        {"PDF pages into PNG files", "in-1." + ExtensionForImageFormat(7), [](const fs::path& dir, auto* messages) {
             ImageConversion job;
             job.sourceURL = dir / "in.pdf";
             job.destinationURL = dir;
             job.options.imageType = 7;
             job.overwrite = 1;
             const bool ok = ConvertPDFToImage(&job);
             *messages = job.messages;
             return ok;
         }});
    roads.push_back(
        {"PDF image extraction", "r_Page1_1." + ExtensionForImageFormat(7), [](const fs::path& dir, auto* messages) {
             ImageConversion job;
             job.sourceURL = dir / "images.pdf";
             job.destinationURL = dir;
             job.baseName = std::string(1, 'r');
             job.options.imageType = 7;
             job.overwrite = 1;
             const bool ok = ExtractPDFImages(&job);
             *messages = job.messages;
             return ok;
         }});
    const std::pair<int32_t, const char*> textKinds[] = {{PDFToTextPlainUTF8, "plain text"},
        {PDFToTextPlainUTF16, "UTF-16 text"}, {PDFToTextRTF, "RTF"}, {PDFToTextRTFD, "RTFD"},
        {PDFToTextOfficeOpenXML, "DOCX"}, {PDFToTextOpenDocument, "ODT"}};
    for (const auto& [kind, name] : textKinds) {
        roads.push_back({std::string("PDF to ") + name, "", [kind = kind](const fs::path& dir, auto* messages) {
                             PDFToTextConversionOptions job;
                             job.sourceURL = dir / "text.pdf";
                             job.destinationURL = dir;
                             job.documentType = kind;
                             job.extension = "out";
                             const bool ok = ConvertPDFToText(&job);
                             *messages = job.messages;
                             return ok;
                         }});
    }

    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        TempDir dir;
        dir.WriteFile("noise.png", NoisePng(96));
        dir.WriteFile("in.pdf", CairoPdf(2, 300, 300));
        dir.WriteFile("images.pdf", NoiseImagePdf());
        ASSERT_TRUE(WriteTextPdf(dir / "text.pdf", TextPages()));
        if (!road.oldFile.empty())
            dir.WriteFile(road.oldFile, "the good old file");
        const std::vector<std::string> before = Names(dir.path());
        const int status = RunWithWriteLimit(kLimit, [&] {
            std::vector<std::string> messages;
            if (road.run(dir.path(), &messages))
                return 10; // the limit did not bite, or the failure was not seen
            for (const std::string& line : messages)
                if (line.find("File too large") != std::string::npos)
                    return 0;
            for (const std::string& line : messages)
                std::fprintf(stderr, "line: %s\n", line.c_str());
            return messages.empty() ? 11 : 12;
        });
        EXPECT_EQ(status, 0) << "10: succeeded, 11: no line, 12: no line in the system's words";
        if (!road.oldFile.empty()) {
            EXPECT_EQ(ReadAll(dir / road.oldFile), "the good old file");
        }
        EXPECT_EQ(Names(dir.path()), before);
    }
}

// Every job refuses to write onto one of its inputs, under its own name or through a link, with one line
// naming the file; the input keeps its bytes.
TEST(EngineOutputFaults, NoJobWritesOntoItsInput)
{
    struct Case {
        std::string name;
        std::function<bool(const fs::path& input, const fs::path& output, std::vector<std::string>* messages)> run;
    };
    const Case cases[] = {
        {"image to image",
            [](const fs::path& in, const fs::path& out, auto* messages) {
                ImageConversion job;
                job.sourceURL = in;
                job.destinationURL = out;
                job.options.imageType = 7;
                const bool ok = ConvertImageFormat(&job);
                *messages = job.messages;
                return ok;
            }},
        {"image with options",
            [](const fs::path& in, const fs::path& out, auto* messages) {
                ImageConversion job;
                job.sourceURL = in;
                job.destinationURL = out;
                job.options.imageType = 7;
                job.imageOption1 = 90;
                job.resizeOptions.width = 100;
                job.resizeOptions.unit = ResizeUnitPercent;
                const bool ok = ConvertImageWithOptions(&job);
                *messages = job.messages;
                return ok;
            }},
        {"images merged into a PDF",
            [](const fs::path& in, const fs::path& out, auto* messages) {
                ImagesToPDFConversionOptions job;
                job.saveAsSinglePDF = 1;
                job.imageFormat = 4;
                job.sourceItems.push_back(PDFSourceItem{in});
                job.sourceItems.push_back(PDFSourceItem{in});
                job.destinationURL = out;
                const bool ok = ConvertImagesToPDF(&job);
                *messages = job.messages;
                return ok;
            }},
        {"mixed files merged into a PDF",
            [](const fs::path& in, const fs::path& out, auto* messages) {
                FilesToPDFConversionOptions job;
                job.saveAsSinglePDF = 1;
                job.imageFormat = 4;
                PDFSourceItem item{in};
                item.fileType = 1;
                job.sourceItems.push_back(item);
                job.destinationURL = out;
                const bool ok = ConvertFilesToPDF(&job);
                *messages = job.messages;
                return ok;
            }},
        {"text merged into a PDF",
            [](const fs::path&, const fs::path& out, auto* messages) {
                // The text file is the input here: the output names it.
                TextToPDFConversionOptions job;
                job.saveAsSinglePDF = 1;
                job.sourceURLs.push_back(TextToPDFItem{out});
                job.destinationURL = out;
                const bool ok = ConvertTextToPDF(&job);
                *messages = job.messages;
                return ok;
            }},
    };
    enum class Link { Itself, Hard, Symbolic };
    for (const Case& c : cases)
        for (const Link link : {Link::Itself, Link::Hard, Link::Symbolic}) {
            SCOPED_TRACE(c.name +
                (link == Link::Itself        ? ", itself"
                        : link == Link::Hard ? ", hard link"
                                             : ", symlink"));
            TempDir dir;
            const bool text = c.name.rfind("text", 0) == 0;
            const std::string bytes = text ? std::string("Some words to print.\n") : NoisePng(16);
            const fs::path in = dir.WriteFile(text ? "in.txt" : "in.png", bytes);
            fs::path out = in;
            if (link == Link::Hard) {
                out = dir / "out.pdf";
                fs::create_hard_link(in, out);
            } else if (link == Link::Symbolic) {
                out = dir / "out.pdf";
                fs::create_symlink(in, out);
            }
            const std::vector<std::string> before = Names(dir.path());
            std::vector<std::string> messages;
            EXPECT_FALSE(c.run(in, out, &messages));
            ASSERT_FALSE(messages.empty());
            EXPECT_NE(messages.back().find("it is the input file"), std::string::npos) << messages.back();
            EXPECT_EQ(messages.back().rfind(LineHead(out), 0), 0u) << messages.back();
            EXPECT_EQ(ReadAll(in), bytes);
            EXPECT_EQ(Names(dir.path()), before);
        }
}
