// Every refusal of the engine's jobs says why in one line that names the file, in the words of whoever refused
// (the decoder, poppler, qpdf), and hands the same line back in the record's `messages`; a job of several items
// with a refused one fails; the tools exit 0 done, 1 refused or failed, 2 usage, and print their usage on
// standard output for --help.

#include "engine/EngineReport.h"
#include "engine/images/ImageConversion.h"
#include "engine/pdf/PdfPages.h"
#include "engine/pdf/XPDFImageExtractor.h"
#include "engine/text/PDFToText.h"
#include "engine/topdf/FilesToPDF.h"
#include "engine/topdf/ImagesToPDF.h"

#include "EngineTestSupport.h"
#include "ImageWriters.h"
#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "XErrorCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string GoodPng()
{
    PngSpec spec;
    spec.width = 8;
    spec.height = 8;
    spec.colorType = 2;
    return WritePng(spec, std::vector<uint8_t>(PngRowBytes(spec) * 8, 90));
}

std::string Tool(const std::string& name)
{
    return std::string(VELLUMAX_TOOLS_DIR) + "/" + name;
}

size_t Lines(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// The reporting function: one line, printed and handed to the innermost scope of the thread, and to a worker
// thread that joins the scope.
TEST(EngineReport, OneLineToTheCallerAndTheWorkersThatJoin)
{
    std::vector<std::string> outer;
    std::vector<std::string> inner;
    {
        EngineReportScope scope(&outer);
        EXPECT_EQ(EngineReport("/a/in.png", "not a PNG image"), "\"/a/in.png\": not a PNG image");
        {
            EngineReportScope nested(&inner);
            EngineReport({}, "a line without a file");
        }
        std::thread worker([lines = EngineReportScope::Current()] {
            EngineReportScope join(lines);
            EngineReport("/a/page.png", "written by a worker");
        });
        worker.join();
    }
    const uint64_t before = EngineReportCount();
    EngineReport("/a/late.png", "outside any scope"); // printed only
    EXPECT_EQ(EngineReportCount(), before + 1);
    EXPECT_EQ(
        outer, (std::vector<std::string>{"\"/a/in.png\": not a PNG image", "\"/a/page.png\": written by a worker"}));
    EXPECT_EQ(inner, std::vector<std::string>{"a line without a file"});
}

TEST(EngineReport, FailureCodesBecomeWords)
{
    EXPECT_EQ(EngineErrorText(XErrorCodes::kBadXML), "a syntax error in the XML markup (-111)");
    EXPECT_EQ(EngineErrorText(XErrorCodes::kPNGInflateShort), "a truncated PNG image (-174)");
    EXPECT_EQ(EngineErrorText(-999), "error -999");
}

// Each job refuses a damaged, foreign or locked input with exactly one line naming it, in the refuser's words.
TEST(EngineRefusals, EachRefusalIsOneLineNamingTheFile)
{
    TempDir dir;
    const std::string png = GoodPng();
    const fs::path truncated = dir.WriteFile("cut.png", png.substr(0, 60));
    const fs::path text = dir.WriteFile("notes.png", "these are words, not pixels");
    const fs::path notPdf = dir.WriteFile("fake.pdf", "%PDF-1.4 and then nothing a reader can use");
    const fs::path locked = dir.WriteFile("locked.pdf", EncryptPdf(CairoPdf(1), "secret", "owner"));
    fs::create_directory(dir / "out");
    const fs::path out = dir / "out";

    using Job = std::function<bool(const fs::path& input, std::vector<std::string>* messages)>;
    const Job imageJob = [&](const fs::path& input, std::vector<std::string>* messages) {
        ImageConversion job;
        job.sourceURL = input;
        job.destinationURL = out / "x.png";
        job.options.imageType = 7;
        const bool ok = ConvertImageFormat(&job);
        *messages = job.messages;
        return ok;
    };
    const Job imagesToPdf = [&](const fs::path& input, std::vector<std::string>* messages) {
        ImagesToPDFConversionOptions job;
        job.imageFormat = 4;
        job.sourceItems.push_back(PDFSourceItem{input});
        job.destinationURL = out;
        const bool ok = ConvertImagesToPDF(&job);
        *messages = job.messages;
        return ok;
    };
    const auto pdfJob = [&](bool extract, std::optional<std::string> password) {
        return Job([&, extract, password](const fs::path& input, std::vector<std::string>* messages) {
            ImageConversion job;
            job.sourceURL = input;
            job.destinationURL = out;
            job.options.imageType = 7;
            job.options.password = password;
            const bool ok = extract ? ExtractPDFImages(&job) : ConvertPDFToImage(&job);
            *messages = job.messages;
            return ok;
        });
    };
    const auto textJob = [&](std::optional<std::string> password) {
        return Job([&, password](const fs::path& input, std::vector<std::string>* messages) {
            PDFToTextConversionOptions job;
            job.sourceURL = input;
            job.destinationURL = out;
            job.password = password;
            const bool ok = ConvertPDFToText(&job);
            *messages = job.messages;
            return ok;
        });
    };
    struct Case {
        const char* name;
        Job job;
        fs::path input;
        const char* words; // a part of the line after the file's name
    };
    const Case cases[] = {
        {"image job, truncated PNG", imageJob, truncated, "the PNG image cannot be read: a truncated PNG image"},
        {"image job, not an image", imageJob, text, "not an image of a format that can be read"},
        {"image job, missing file", imageJob, dir / "none.png", "the file cannot be opened: No such file"},
        {"images to PDF, truncated PNG", imagesToPdf, truncated, "a truncated PNG image"},
        {"images to PDF, not an image", imagesToPdf, text, "not an image of a format that can be read"},
        {"pages to images, not a PDF", pdfJob(false, std::nullopt), notPdf, "not a PDF that can be read: "},
        {"pages to images, locked", pdfJob(false, std::nullopt), locked, "the PDF is locked and no password was given"},
        {"pages to images, wrong password", pdfJob(false, "guess"), locked, "the PDF is locked: "},
        {"extraction, not a PDF", pdfJob(true, std::nullopt), notPdf, "not a PDF that can be read: "},
        {"extraction, locked", pdfJob(true, std::nullopt), locked, "the PDF is locked and no password was given"},
        {"extraction, wrong password", pdfJob(true, "guess"), locked, "the PDF is locked: "},
        {"PDF to text, not a PDF", textJob(std::nullopt), notPdf, "not a PDF that can be read: "},
        {"PDF to text, locked", textJob(std::nullopt), locked, "the PDF is locked and no password was given"},
        {"PDF to text, a PNG", textJob(std::nullopt), truncated, "not a PDF that can be read: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> messages;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(c.job(c.input, &messages));
        const std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_EQ(messages.size(), 1u) << testing::PrintToString(messages);
        const std::string head = LineHead(c.input);
        EXPECT_EQ(messages[0].rfind(head, 0), 0u) << messages[0];
        EXPECT_NE(messages[0].find(c.words), std::string::npos) << messages[0];
        // Where the reader's own words follow, they are there: poppler's and qpdf's are never empty.
        const std::string words = c.words;
        if (words.size() >= 2 && words.compare(words.size() - 2, 2, ": ") == 0) {
            EXPECT_GT(messages[0].size(), head.size() + words.size()) << messages[0];
        }
        EXPECT_NE(printed.find(messages[0] + "\n"), std::string::npos) << printed;
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// One refused item among good ones fails the job, and the good ones are still written.
TEST(EngineRefusals, AJobWithARefusedItemFails)
{
    TempDir dir;
    const fs::path good = dir.WriteFile("good.png", GoodPng());
    const fs::path bad = dir.WriteFile("bad.png", "not an image");
    fs::create_directory(dir / "out");
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merged" : "per file");
        ImagesToPDFConversionOptions job;
        job.saveAsSinglePDF = merge;
        job.imageFormat = 4;
        job.sourceItems = {PDFSourceItem{bad}, PDFSourceItem{good}};
        job.destinationURL = merge ? dir / "out" / "all.pdf" : dir / "out";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ConvertImagesToPDF(&job));
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(job.messages.size(), 1u) << testing::PrintToString(job.messages);
        EXPECT_EQ(job.messages[0].rfind(LineHead(bad), 0), 0u);
        const fs::path written = merge ? dir / "out" / "all.pdf" : dir / "out" / "good.pdf";
        EXPECT_TRUE(QpdfCheck(written));
        EXPECT_EQ(PdfPageSizes(written).size(), 1u);
        fs::remove(written);
    }

    FilesToPDFConversionOptions files;
    files.saveAsSinglePDF = 1;
    files.imageFormat = 4;
    PDFSourceItem image{good};
    image.fileType = 1;
    PDFSourceItem missing{dir / "gone.pdf"};
    missing.fileType = 3;
    files.sourceItems = {image, missing};
    files.destinationURL = dir / "out" / "files.pdf";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ConvertFilesToPDF(&files));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(files.messages, std::vector<std::string>{LineHead(dir / "gone.pdf") + "the file does not exist"});
    EXPECT_TRUE(QpdfCheck(dir / "out" / "files.pdf"));
}

// The tools: 0 done, 1 refused or failed (one line on standard error), 2 usage; --help on standard output.
TEST(EngineRefusals, ToolsExitHonestly)
{
    TempDir dir;
    const fs::path good = dir.WriteFile("good.png", GoodPng());
    const fs::path bad = dir.WriteFile("bad.png", "not an image");
    const fs::path notPdf = dir.WriteFile("fake.pdf", "not a PDF");
    const fs::path pdf = dir.WriteFile("doc.pdf", CairoPdf(1));
    fs::create_directory(dir / "out");
    const std::string out = (dir / "out").string();
    struct Case {
        std::vector<std::string> argv;
        int status;
        size_t errorLines; // lines on standard error (usage aside)
    };
    const Case cases[] = {
        {{"imgconvert", good.string(), out + "/a.jpg"}, 0, 0},
        {{"imgconvert", bad.string(), out + "/b.jpg"}, 1, 1},
        {{"imgconvert", "--bogus", good.string(), out + "/c.jpg"}, 2, 0},
        {{"topdf", "--images", bad.string(), good.string(), out}, 1, 1},
        {{"topdf", "--images", good.string(), good.string(), "--merge"}, 1, 1},
        {{"pdf2img", pdf.string(), out}, 0, 0},
        {{"pdf2img", notPdf.string(), out}, 1, 1},
        {{"pdf2img", "--colour", "blue", pdf.string(), out}, 2, 0},
        {{"pdfextract", notPdf.string(), out}, 1, 1},
        {{"pdfextract", pdf.string()}, 2, 0},
        {{"pdf2text", notPdf.string(), out}, 1, 1},
        {{"pdf2text", "--kind"}, 2, 0},
        {{"xpsconvert", bad.string(), out + "/x.pdf"}, 1, 0},
        {{"xpsconvert", "--kind", "nothing", bad.string(), out + "/x.pdf"}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        std::vector<std::string> argv = c.argv;
        argv[0] = Tool(argv[0]);
        const CommandResult r = RunCommand(argv);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 1 && c.errorLines > 0) {
            // Lines of our own start with the quoted file; libraries' start-up chatter is not ours.
            size_t ours = 0;
            size_t start = 0;
            while (start < r.err.size()) {
                const size_t end = r.err.find('\n', start);
                const std::string line = r.err.substr(start, end - start);
                ours += line.rfind(LineHead(dir.path()).substr(0, dir.path().native().size() + 1), 0) == 0 ? 1 : 0;
                start = end == std::string::npos ? r.err.size() : end + 1;
            }
            EXPECT_EQ(ours, c.errorLines) << r.err;
        }
        if (c.status == 2) {
            EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
        }
    }
    for (const char* tool : {"imgconvert", "topdf", "pdf2img", "pdfextract", "pdf2text", "xpsconvert"}) {
        SCOPED_TRACE(tool);
        const CommandResult help = RunCommand({Tool(tool), "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << help.out;
        EXPECT_GE(Lines(help.out), 1u);
    }
}
