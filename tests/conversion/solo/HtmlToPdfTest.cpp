// The HTML printer over Qt WebEngine, run as the programs that print HTML run it: the tests execute on the
// job thread of RunWithHtmlPrinter while the GUI application's loop runs on the main thread.

#include "engine/topdf/HTMLToPDF.h"
#include "HtmlPdfPrinting.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "engine/topdf/FilesToPDF.h"
#include "qt/webprint/HtmlPdfPrinter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

// What the environment of ctest gives this program, for the runs made without it (ctest lists the tests by
// running the program bare): WebEngine's teardown frees with a mismatched delete under AddressSanitizer, and
// WebEngine and fontconfig keep blocks until exit. Those two libraries only; never our code.
extern "C" __attribute__((used)) const char* __asan_default_options()
{
    return "detect_leaks=1:new_delete_type_mismatch=0";
}
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kTestTimeout = std::chrono::seconds(60);

// Two pages of text, the second with an inline frame, and a script that would leave a trace.
const char* const kTwoPages = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body { font-family: sans-serif; font-size: 14pt; margin: 0; }
.page { page-break-after: always; }
iframe { border: 0; width: 300px; height: 60px; }
</style></head><body>
<div class="page"><p>FIRSTPAGE text of the first page</p></div>
<div><p>SECONDPAGE text of the second page</p><iframe src="inner.html"></iframe></div>
<script>document.body.appendChild(document.createTextNode("SCRIPT-RAN"));</script>
</body></html>
)";

const char* const kInner = R"(<!DOCTYPE html><html><body><p>INNERFRAME words</p></body></html>
)";

HtmlPdfPrintRequest Request(const fs::path& file, const fs::path& output)
{
    HtmlPdfPrintRequest request;
    request.file = file;
    request.output = output;
    request.pageWidth = 500;
    request.pageHeight = 700;
    request.leftMargin = 36;
    request.rightMargin = 40;
    request.topMargin = 50;
    request.bottomMargin = 30;
    request.timeout = kTestTimeout;
    return request;
}

std::string PdfText(const fs::path& pdf)
{
    return RunCommand({"pdftotext", pdf.string(), "-"}).out;
}

struct WordBox {
    double xMin, yMin, xMax, yMax;
    std::string word;
};

// The word boxes of `pdftotext -bbox`, in points from the page's top left.
std::vector<WordBox> WordBoxes(const fs::path& pdf)
{
    const std::string html = RunCommand({"pdftotext", "-bbox", pdf.string(), "-"}).out;
    static const std::regex word(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::vector<WordBox> boxes;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        boxes.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return boxes;
}

// A 2-page HTML at 500 x 700 pt: pages of that size (within half a point), both pages' text and the inline
// frame's, every word inside the margins, no trace of the script when it runs without Chromium's sandbox;
// landscape turns the paper.
TEST(HtmlToPdf, PagesAtTheAskedSize)
{
    TempDir dir;
    const fs::path html = dir.WriteFile("two.html", kTwoPages);
    dir.WriteFile("inner.html", kInner);

    const HtmlPdfPrintRequest portrait = Request(html, dir / "portrait.pdf");
    std::string message;
    ASSERT_TRUE(PrintHtmlToPdf(portrait, message)) << message;
    EXPECT_TRUE(QpdfCheck(portrait.output));
    const auto sizes = PdfPageSizes(portrait.output);
    ASSERT_EQ(sizes.size(), 2u);
    for (const auto& [width, height] : sizes) {
        EXPECT_NEAR(width, 500, 0.5);
        EXPECT_NEAR(height, 700, 0.5);
    }
    const std::string first = RunCommand({"pdftotext", "-f", "1", "-l", "1", portrait.output.string(), "-"}).out;
    const std::string second = RunCommand({"pdftotext", "-f", "2", "-l", "2", portrait.output.string(), "-"}).out;
    EXPECT_NE(first.find("FIRSTPAGE"), std::string::npos) << first;
    EXPECT_NE(second.find("SECONDPAGE"), std::string::npos) << second;
    EXPECT_NE(second.find("INNERFRAME"), std::string::npos) << second;
    if (geteuid() == 0) { // the sandbox is off, and scripts with it
        EXPECT_EQ(PdfText(portrait.output).find("SCRIPT-RAN"), std::string::npos);
    }
    const std::vector<WordBox> words = WordBoxes(portrait.output);
    ASSERT_GE(words.size(), 8u);
    for (const WordBox& box : words) {
        EXPECT_GE(box.xMin, portrait.leftMargin - 1) << box.word;
        EXPECT_LE(box.xMax, 500 - portrait.rightMargin + 1) << box.word;
        EXPECT_GE(box.yMin, portrait.topMargin - 1) << box.word;
        EXPECT_LE(box.yMax, 700 - portrait.bottomMargin + 1) << box.word;
    }

    HtmlPdfPrintRequest landscape = Request(html, dir / "landscape.pdf");
    landscape.landscape = true;
    ASSERT_TRUE(PrintHtmlToPdf(landscape, message)) << message;
    const auto turned = PdfPageSizes(landscape.output);
    ASSERT_FALSE(turned.empty());
    EXPECT_NEAR(turned[0].first, 700, 0.5);
    EXPECT_NEAR(turned[0].second, 500, 0.5);
    EXPECT_NE(PdfText(landscape.output).find("SECONDPAGE"), std::string::npos);
}

// The printer's failures end one file only: a call on the GUI thread returns false at once (waiting there
// would never end), a request it cannot print as asked fails before loading, a page that does not load
// fails, and a file whose time runs out (1 ms) fails while the next file prints in full: the late
// completions of the first never count for the second.
TEST(HtmlToPdf, FailuresEndOneFileOnly)
{
    TempDir dir;
    const fs::path html = dir.WriteFile("two.html", kTwoPages);
    dir.WriteFile("inner.html", kInner);
    std::string message;

    bool onGuiThread = true;
    const auto before = std::chrono::steady_clock::now();
    RunOnHtmlPrinterThreadForTesting([&] { onGuiThread = PrintHtmlToPdf(Request(html, dir / "gui.pdf"), message); });
    EXPECT_FALSE(onGuiThread);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(message, "HTML cannot be printed from the GUI thread");
    EXPECT_FALSE(fs::exists(dir / "gui.pdf"));

    struct Row {
        const char* name;
        void (*change)(HtmlPdfPrintRequest&);
    };
    const Row rows[] = {
        {"no width", [](HtmlPdfPrintRequest& r) { r.pageWidth = 0; }},
        {"height not a number", [](HtmlPdfPrintRequest& r) { r.pageHeight = std::nan(""); }},
        {"negative margin", [](HtmlPdfPrintRequest& r) { r.topMargin = -1; }},
        {"margins fill the width", [](HtmlPdfPrintRequest& r) { r.leftMargin = r.rightMargin = 250; }},
        {"landscape margins fill the height",
            [](HtmlPdfPrintRequest& r) {
                r.landscape = true;
                r.topMargin = r.bottomMargin = 250;
            }},
        {"no time", [](HtmlPdfPrintRequest& r) { r.timeout = std::chrono::milliseconds(0); }},
        {"missing file", [](HtmlPdfPrintRequest& r) { r.file = r.file.parent_path() / "missing.html"; }},
    };
    for (const Row& row : rows) {
        HtmlPdfPrintRequest request = Request(html, dir / "refused.pdf");
        row.change(request);
        EXPECT_FALSE(PrintHtmlToPdf(request, message)) << row.name;
        EXPECT_FALSE(message.empty()) << row.name;
        EXPECT_FALSE(fs::exists(request.output)) << row.name;
    }

    HtmlPdfPrintRequest hurried = Request(html, dir / "hurried.pdf");
    hurried.timeout = std::chrono::milliseconds(1);
    EXPECT_FALSE(PrintHtmlToPdf(hurried, message));
    EXPECT_EQ(message, "loading or printing the page took too long");
    const HtmlPdfPrintRequest next = Request(html, dir / "next.pdf");
    ASSERT_TRUE(PrintHtmlToPdf(next, message)) << message;
    EXPECT_EQ(PdfPageSizes(next.output).size(), 2u);
    const std::string text = PdfText(next.output);
    EXPECT_NE(text.find("FIRSTPAGE"), std::string::npos);
    EXPECT_NE(text.find("SECONDPAGE"), std::string::npos);
    EXPECT_FALSE(fs::exists(hurried.output));
}

const char* const kOnePage = R"(<!DOCTYPE html><html><body><p>BETAPAGE words</p></body></html>
)";

// The engine's HTML object over the printer: per-file names beside an existing file with status 3 per file,
// the write options (a password encrypts); the 1 ms timeout hook fails one file while the next prints in
// full; a call on the GUI thread fails at once; the merged list writes the pages collected before a missing
// file and answers false, and with nothing collected writes nothing.
TEST(HtmlToPdf, EngineFilesAndLists)
{
    TempDir dir;
    const fs::path two = dir.WriteFile("two.html", kTwoPages);
    dir.WriteFile("inner.html", kInner);
    const fs::path beta = dir.WriteFile("beta.html", kOnePage);
    const fs::path folder = dir / "out";
    fs::create_directory(folder);
    dir.WriteFile("out/two.pdf", "old");

    HTMLToPDF perFile;
    PdfWriteOptions locked;
    locked.userPassword = "secret";
    perFile.Init(500, 700, 36, 36, 36, 36, 0, locked);
    perFile.m_SourceURLs = {two, beta};
    perFile.m_DestinationURL = folder;
    std::vector<long> statuses;
    ProgressCallbackInfo progress;
    progress.onPage = [&statuses](long status) { statuses.push_back(status); };
    perFile.SetProgressCallbackInfo(progress);
    ASSERT_TRUE(perFile.SaveAsPDF());
    EXPECT_EQ(statuses, (std::vector<long>{3, 3}));
    EXPECT_EQ(ReadWholeFile(folder / "two.pdf"), "old");
    EXPECT_EQ(RunCommand({"qpdf", "--requires-password", (folder / "two 1.pdf").string()}).status, 0);
    const std::string betaText = RunCommand({"pdftotext", "-upw", "secret", (folder / "beta.pdf").string(), "-"}).out;
    EXPECT_NE(betaText.find("BETAPAGE"), std::string::npos) << betaText;

    HTMLToPDF single;
    single.Init(500, 700, 36, 36, 36, 36, 0, std::nullopt);
    SetHtmlTimeoutForTesting(std::chrono::milliseconds(1));
    single.SetTempDestinationURL(dir / "hurried.pdf");
    EXPECT_FALSE(single.SaveAsPDF(two));
    SetHtmlTimeoutForTesting(std::chrono::milliseconds(0));
    EXPECT_FALSE(fs::exists(dir / "hurried.pdf"));
    single.SetTempDestinationURL(dir / "after.pdf");
    ASSERT_TRUE(single.SaveAsPDF(two));
    EXPECT_EQ(PdfPageSizes(dir / "after.pdf").size(), 2u);

    bool onGuiThread = true;
    single.SetTempDestinationURL(dir / "gui.pdf");
    const auto before = std::chrono::steady_clock::now();
    RunOnHtmlPrinterThreadForTesting([&] { onGuiThread = single.SaveAsPDF(two); });
    EXPECT_FALSE(onGuiThread);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(dir / "gui.pdf"));

    HTMLToPDF merged;
    merged.Init(500, 700, 36, 36, 36, 36, 0, std::nullopt);
    merged.SetSaveAsSinglePDF(1);
    merged.m_SourceURLs = {two, dir / "missing.html", beta};
    merged.m_DestinationURL = dir / "merged.pdf";
    EXPECT_FALSE(merged.SaveAsTextToSinglePDF());
    EXPECT_EQ(PdfPageSizes(dir / "merged.pdf").size(), 2u);
    EXPECT_TRUE(QpdfCheck(dir / "merged.pdf"));
    EXPECT_EQ(PdfText(dir / "merged.pdf").find("BETAPAGE"), std::string::npos);
    merged.m_SourceURLs = {dir / "missing.html", dir / "gone.html"};
    merged.m_DestinationURL = dir / "nothing.pdf";
    EXPECT_FALSE(merged.SaveAsTextToSinglePDF());
    EXPECT_FALSE(fs::exists(dir / "nothing.pdf"));
}

// The mixed-files job merges HTML and text with an outline: every page of the HTML files (one given by a path
// relative to the working folder), the text's page between them, an entry per file named after it on its first
// page.
TEST(HtmlToPdf, MergedWithTextAndOutline)
{
    TempDir dir;
    dir.WriteFile("two.html", kTwoPages);
    dir.WriteFile("inner.html", kInner);
    const fs::path note = dir.WriteFile("note.txt", "NOTEWORDS of the text file\n");
    const fs::path beta = dir.WriteFile("beta.html", kOnePage);

    FilesToPDFConversionOptions options;
    for (const auto& [file, type] : {std::pair{fs::path("two.html"), 4}, {note, 2}, {beta, 4}}) {
        PDFSourceItem item;
        item.filePath = file;
        item.fileType = type;
        options.sourceItems.push_back(item);
    }
    options.destinationURL = dir / "merged.pdf";
    options.saveAsSinglePDF = 1;
    options.addOutline = 1;
    options.pageWidth = 500;
    options.pageHeight = 700;
    options.leftMargin = options.rightMargin = options.topMargin = options.bottomMargin = 36;
    const fs::path working = fs::current_path();
    fs::current_path(dir.path());
    const bool converted = ConvertFilesToPDF(&options);
    fs::current_path(working);
    ASSERT_TRUE(converted);
    EXPECT_TRUE(QpdfCheck(options.destinationURL));
    const auto sizes = PdfPageSizes(options.destinationURL);
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_NEAR(sizes[2].first, 500, 0.5);
    const std::string text = PdfText(options.destinationURL);
    for (const char* word : {"FIRSTPAGE", "SECONDPAGE", "NOTEWORDS", "BETAPAGE"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
    EXPECT_LT(text.find("SECONDPAGE"), text.find("NOTEWORDS"));
    EXPECT_LT(text.find("NOTEWORDS"), text.find("BETAPAGE"));
    const std::vector<PdfOutlineEntry> outline = PdfOutline(options.destinationURL);
    ASSERT_EQ(outline.size(), 3u);
    EXPECT_EQ(outline[0].title, "two");
    EXPECT_EQ(outline[0].page, 1);
    EXPECT_EQ(outline[1].title, "note");
    EXPECT_EQ(outline[1].page, 3);
    EXPECT_EQ(outline[2].title, "beta");
    EXPECT_EQ(outline[2].page, 4);
}

// The topdf tool loads WebEngine only for a job with an HTML item, and prints that item through it; HTML read
// as styled text by the text job, and a files job without HTML, never load it. The loader's trace (LD_DEBUG)
// tells which libraries the process opened.
TEST(HtmlToPdf, TopdfLoadsThePrinterOnlyForHtml)
{
    TempDir dir;
    const fs::path page = dir.WriteFile("page.html", "<html><body><p>TOOLPAGE words</p></body></html>");
    const fs::path note = dir.WriteFile("note.txt", "TOOLNOTE words\n");
    fs::create_directory(dir / "texts");
    struct Case {
        std::vector<std::string> arguments;
        fs::path output;
        bool loadsWebEngine;
        const char* word;
    };
    const std::vector<Case> cases{
        {{"--files", page.string(), note.string(), (dir / "both.pdf").string(), "--merge"}, dir / "both.pdf", true,
            "TOOLPAGE"},
        {{"--text", page.string(), (dir / "texts").string()}, dir / "texts" / "page.pdf", false, "TOOLPAGE"},
        {{"--files", note.string(), (dir / "note.pdf").string(), "--merge"}, dir / "note.pdf", false, "TOOLNOTE"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{"env", "LD_DEBUG=files", std::string(VELLUMAX_TOOLS_DIR) + "/topdf"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const CommandResult run = RunCommand(argv);
        const std::string what = testing::PrintToString(c.arguments);
        ASSERT_EQ(run.status, 0) << what << run.err;
        EXPECT_EQ(run.err.find("libQt6WebEngineCore.so") != std::string::npos, c.loadsWebEngine) << what;
        EXPECT_NE(PdfText(c.output).find(c.word), std::string::npos) << what;
    }
    EXPECT_NE(PdfText(dir / "both.pdf").find("TOOLNOTE"), std::string::npos);
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no GUI application (ctest lists them without the tests' environment).
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    return RunWithHtmlPrinter(argc, argv, [] { return RUN_ALL_TESTS(); });
}
