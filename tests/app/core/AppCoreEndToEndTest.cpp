/*
 * Runs the application core end to end with its real converters: it writes small XPS documents to
 * disk, adds them through the app delegate, runs the export commands on them and checks the PDF,
 * text and image files that come out. The fixture makes a temporary folder and points TMPDIR at
 * its "tmp" subfolder, so tests can also check that a run leaves no temporary files behind. Adding
 * and running are asynchronous, so each test pumps the fake main thread. WaitForBatch waits until
 * adding has finished, and RunAll waits until the run is no longer active. Documents must be in
 * the list before RunAll selects them.
 */
#include "AppCoreFixture.h"
#include "ImageIODecoders.h"
#include "ImageWriters.h"
#include "PdfReaders.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "XpsBuilder.h"

#include "core/FormatLocalized.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A document of `pages` letter pages (816 x 1056 units), each drawing a PNG and a line of text-free paths.
void WriteDocument(const fs::path& path, int pages)
{
    // Callers pass nested paths such as in/sub/deep.xps, so the folders above the file are made
    // first.
    fs::create_directories(path.parent_path());
    PngSpec spec;
    // A 2 x 2 PNG of colour type 2 (RGB in the PNG standard) needs 2 * 2 * 3 = 12 sample bytes;
    // all of them are 90 here.
    spec.width = spec.height = 2;
    spec.colorType = 2;
    const std::string png = WritePng(spec, std::vector<uint8_t>(2 * 2 * 3, 90));
    XpsBuilder builder;
    auto& document = builder.AddDocument();
    // Every page uses the same markup: an 80 x 80 square filled from the image part, and a stroked
    // line.
    for (int i = 0; i < pages; ++i) {
        builder.AddPage(document,
            "<Path Data=\"M 0,0 L 80,0 80,80 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/a.png\" "
            "Viewbox=\"0,0,2,2\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,80,80\" ViewportUnits=\"Absolute\"/>"
            "</Path.Fill></Path><Path Data=\"M 10,10 L 200,200\" Stroke=\"#000000\"/>");
    }
    // The image part is written once, and every page refers to it by the same part name.
    builder.AddRawPart("/Resources/a.png", png);
    builder.writeTo(path);
}

// Members are built in declaration order, so the harness exists before `app` binds to its
// delegate. They are destroyed in reverse order, so the harness shuts the core down before TMPDIR
// is restored and the temporary folder is removed.
struct AppCoreEndToEnd : ::testing::Test {
    TempDir dir;
    ScopedEnv env;
    AppCoreHarness harness;
    AppDelegate& app = *harness.app;

    AppCoreEndToEnd()
    {
        fs::create_directories(dir / "tmp");
        // TMPDIR is set to the test's own "tmp" folder, which TemporaryLeftovers lists.
        env.Set("TMPDIR", (dir / "tmp").string());
    }

    // The count of "StopAddSpinning" events is never reset here, so `n` is the total number of add
    // batches finished since the test began.
    void WaitForBatch(size_t n)
    {
        ASSERT_TRUE(harness.mainThread.PumpUntil(
            [&] { return harness.view.EventsStartingWith("StopAddSpinning").size() >= n; }));
        // Tasks posted during the same turn as the last event are run as well, so the list is
        // settled before the test reads it.
        harness.mainThread.PumpPending();
    }

    // SelectAll picks every row. The action must report that its panel was shown.
    // CommandPanelDidEnd(true, out) then accepts the panel with `out` as the folder, and the main
    // thread is pumped for up to 240 seconds until the run ends.
    void RunAll(CommandKind command, const fs::path& out)
    {
        fs::create_directories(out);
        app.SelectAll();
        bool shown = false;
        switch (command) {
        case CommandKind::SaveAsPDF: shown = app.SaveAsPDFAction(); break;
        case CommandKind::ConvertAsImages: shown = app.ConvertAsImageAction(); break;
        case CommandKind::ConvertToText: shown = app.ConvertToTextAction(); break;
        case CommandKind::ExtractImages: shown = app.ExtractImagesAction(); break;
        }
        ASSERT_TRUE(shown);
        ASSERT_TRUE(app.CommandPanelDidEnd(true, out));
        ASSERT_TRUE(harness.mainThread.PumpUntil([&] { return !app.RunActive(); }, std::chrono::seconds(240)));
        harness.mainThread.PumpPending();
    }

    std::vector<std::string> TemporaryLeftovers()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "tmp")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::vector<std::string> FileNames(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // The names are sorted so that comparing them with a literal vector does not depend on the
        // order the directory is listed in.
        std::ranges::sort(names);
        return names;
    }

    // The page lines the last document step showed after its reset, without repeats.
    std::vector<std::string> LastStepPageLines()
    {
        const std::vector<ProgressModel> models = harness.view.progress();
        // The line for page 0 marks a reset of the page bar; each reset throws away the lines
        // gathered so far.
        const std::string reset = FormatLocalized("ProcessingPage", {0});
        std::vector<std::string> lines;
        for (const ProgressModel& model : models) {
            if (model.pageLine == reset) {
                lines.clear();
            } else if (lines.empty() || lines.back() != model.pageLine) {
                lines.push_back(model.pageLine);
            }
        }
        return lines;
    }
};

TEST_F(AppCoreEndToEnd, AKeptTreeToPDFTextAndImages)
{
    const fs::path in = dir / "in";
    WriteDocument(in / "top.xps", 2);
    WriteDocument(in / "sub" / "deep.xps", 3);
    // Adding recursively finds in/sub/deep.xps as well. Keeping the folder tree makes the outputs
    // mirror "sub".
    app.options.mAddRecursiveCheckBoxButton.state = true;
    app.options.mMaintainDirCheckBoxButton.state = true;
    app.AddFilesOrFolder({in});
    WaitForBatch(1);
    ASSERT_EQ(app.numberOfRowsInTableView(), 2);

    RunAll(CommandKind::SaveAsPDF, dir / "pdf");
    for (const auto& [file, pages] :
        {std::pair{dir / "pdf" / "sub" / "deep.pdf", 3}, std::pair{dir / "pdf" / "top.pdf", 2}}) {
        std::string report;
        EXPECT_TRUE(QpdfCheck(file, &report)) << report;
        EXPECT_EQ(PdfInfo(file)["Pages"], std::to_string(pages));
        // 816 x 1056 XPS units at 96 per inch is 8.5 x 11 inches, which is 612 x 792 points.
        EXPECT_EQ(PdfInfo(file)["Page size"], "612 x 792 pts (letter)");
    }
    // After this one run, the view has recorded exactly one alert.
    EXPECT_EQ(harness.view.EventsStartingWith("Alert ").size(), 1u);

    // With text type tag 3, the text file starts with FF FE, the UTF-16 little-endian byte-order
    // mark.
    app.options.destinationTextTypePopUpOutlet.SelectTag(3);
    RunAll(CommandKind::ConvertToText, dir / "text");
    std::ifstream text(dir / "text" / "sub" / "deep.txt", std::ios::binary);
    char bom[2] = {};
    ASSERT_TRUE(text.read(bom, 2));
    EXPECT_EQ(static_cast<unsigned char>(bom[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bom[1]), 0xFE);

    // Image type tag 7 writes PNG files. With a folder per file, the images go to images/sub/deep/
    // as <stem>_Page<n>_<k>.png.
    app.options.destinationImageTypePopUpOutlet.SelectTag(7);
    app.options.createSeparateFolderForEachFileButtonOutlet.state = true;
    RunAll(CommandKind::ExtractImages, dir / "images");
    EXPECT_TRUE(fs::is_regular_file(dir / "images" / "sub" / "deep" / "deep_Page1_1.png"));
    EXPECT_TRUE(fs::is_regular_file(dir / "images" / "top" / "top_Page1_1.png"));
    // The three runs together leave nothing in TMPDIR.
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

TEST_F(AppCoreEndToEnd, AddingDuringARun)
{
    WriteDocument(dir / "in" / "long.xps", 10);
    WriteDocument(dir / "in" / "later.xps", 1);
    // long.xps is the only row when the run starts, so it is the only document selected.
    app.application_openFiles({dir / "in" / "long.xps"});
    WaitForBatch(1);
    app.SelectAll();
    ASSERT_TRUE(app.SaveAsPDFAction());
    fs::create_directories(dir / "out");
    ASSERT_TRUE(app.CommandPanelDidEnd(true, dir / "out"));
    // The second document is opened while the run is still going, before any pumping.
    app.application_openFiles({dir / "in" / "later.xps"});
    // The wait needs both the end of the run and a second finished add batch.
    ASSERT_TRUE(harness.mainThread.PumpUntil(
        [&] { return !app.RunActive() && harness.view.EventsStartingWith("StopAddSpinning").size() >= 2; },
        std::chrono::seconds(240)));
    harness.mainThread.PumpPending();
    EXPECT_EQ(app.numberOfRowsInTableView(), 2);
    // The run converted only long.xps. Adding a row during the run did not change its 10 pages.
    EXPECT_EQ(PdfInfo(dir / "out" / "long.pdf")["Pages"], "10");
}

TEST_F(AppCoreEndToEnd, ALetterPageIsALetterPage)
{
    WriteDocument(dir / "in" / "letter.xps", 1);
    app.application_openFiles({dir / "in" / "letter.xps"});
    WaitForBatch(1);
    RunAll(CommandKind::SaveAsPDF, dir / "out");
    EXPECT_EQ(PdfInfo(dir / "out" / "letter.pdf")["Page size"], "612 x 792 pts (letter)");
}

TEST_F(AppCoreEndToEnd, CorpusLetterSample)
{
    const fs::path sample = fs::path(VELLUMAX_CORPUS_DIR) / "win7samples-xpsloadmodifysave-sample1.xps";
    // If the corpus file is missing, the test fails here with its path in the message.
    ASSERT_TRUE(fs::is_regular_file(sample)) << sample;
    app.application_openFiles({sample});
    WaitForBatch(1);
    ASSERT_EQ(app.numberOfRowsInTableView(), 1);
    RunAll(CommandKind::SaveAsPDF, dir / "out");
    const fs::path pdf = dir / "out" / "win7samples-xpsloadmodifysave-sample1.pdf";
    std::string report;
    EXPECT_TRUE(QpdfCheck(pdf, &report)) << report;
    EXPECT_EQ(PdfInfo(pdf)["Page size"], "612 x 792 pts (letter)");
}

TEST_F(AppCoreEndToEnd, ImagesOfAPageRangeAreNumberedFromItsFirstPage)
{
    WriteDocument(dir / "in" / "ten.xps", 10);
    app.application_openFiles({dir / "in" / "ten.xps"});
    WaitForBatch(1);
    app.options.destinationImageTypePopUpOutlet.SelectTag(7);
    app.options.imageResolutionPopUpOutlet.text = "72";
    // Page range tag 2 makes the start and end fields set the range, 3 to 5 here.
    app.options.pageRangeTypePopUpButtonOutlet.SelectTag(2);
    app.options.pageRangeStartTextFieldOutlet.text = "3";
    app.options.pageRangeEndTextFieldOutlet.text = "5";
    RunAll(CommandKind::ConvertAsImages, dir / "out");

    // Convert As Images puts the pages into a folder named after the document.
    ASSERT_EQ(FileNames(dir / "out"), std::vector<std::string>{"ten"});
    const fs::path images = dir / "out" / "ten";
    ASSERT_EQ(FileNames(images), (std::vector<std::string>{"ten-3.png", "ten-4.png", "ten-5.png"}));
    for (const std::string& name : FileNames(images)) {
        std::ifstream file(images / name, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        const DecodedImage image = DecodePngBytes(bytes);
        EXPECT_EQ(image.error, "") << name;
        // At 72 dpi, 816 * 72 / 96 = 612 and 1056 * 72 / 96 = 792 pixels.
        EXPECT_EQ(image.width, 816 * 72 / 96) << name;
        EXPECT_EQ(image.height, 1056 * 72 / 96) << name;
    }
    // The page lines of the last step count the document's pages 3, 4 and 5, not 1 to 3.
    EXPECT_EQ(LastStepPageLines(),
        (std::vector<std::string>{FormatLocalized("ProcessingPage", {3}), FormatLocalized("ProcessingPage", {4}),
            FormatLocalized("ProcessingPage", {5})}));
    EXPECT_EQ(harness.view.EventsStartingWith("Alert ").size(), 1u);
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

TEST_F(AppCoreEndToEnd, ALetterPageAt150DpiIsEightAndAHalfInchesOfPixels)
{
    WriteDocument(dir / "in" / "letter.xps", 1);
    app.application_openFiles({dir / "in" / "letter.xps"});
    WaitForBatch(1);
    app.options.destinationImageTypePopUpOutlet.SelectTag(7);
    app.options.imageResolutionPopUpOutlet.text = "150";
    RunAll(CommandKind::ConvertAsImages, dir / "out");

    ASSERT_EQ(FileNames(dir / "out" / "letter"), (std::vector<std::string>{"letter.png"}));
    // The PNG signature, then the IHDR chunk: length, type, width and height as big-endian 32-bit numbers.
    std::ifstream file(dir / "out" / "letter" / "letter.png", std::ios::binary);
    unsigned char header[24] = {};
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(header), sizeof header));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header + 12), 4), "IHDR");
    const auto number = [&](int at) {
        return (uint32_t{header[at]} << 24) | (uint32_t{header[at + 1]} << 16) | (uint32_t{header[at + 2]} << 8) |
            uint32_t{header[at + 3]};
    };
    // At 150 dpi, 816 * 150 / 96 = 1275 and 1056 * 150 / 96 = 1650 pixels.
    EXPECT_EQ(number(16), 1275u);
    EXPECT_EQ(number(20), 1650u);
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

} // namespace
