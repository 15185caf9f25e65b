/*
 * Tests the core's conversion run against fake converters. They check what each document's
 * converter call receives, the progress sheet's model, the alert and notification at the end,
 * cancel and shutdown, drag out, and the files left behind. Fake results keyed by document name
 * decide, per document, whether the converter succeeds, fails, throws, reports failed pages,
 * blocks on a latch or changes its settings record. The afterImages hook steps into the image step
 * of Convert As Images. Most tests add rows, run one command into a new folder and compare
 * Alerts() with AlertFor(status, kind, lines). Run with false as its last argument returns without
 * waiting for the run to end.
 */
#include "RunFixture.h"

#include "XErrorCodes.h"
#include "XProgressInfo.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace {

using ConversionRun = RunFixture;

// In these rows, status 1 means every document succeeded, 2 means some failed and 3 means none
// converted. Kind is 0 for PDF, 2 for text and 4 for extraction with the default image type.
TEST_F(ConversionRun, StatusTable)
{
    using R = FakeConverters::Result;
    struct Row {
        const char* name;
        CommandKind command;
        std::vector<R> results;
        int status;
        int kind;
        std::vector<std::string> failures; // the alert's lines, "#" standing for the row's name prefix
    };
    // A plain failure with no reason is reported as "could not be converted".
    R fails;
    fails.ok = false;
    R throws;
    // A thrown code is named with its number: kCannotOpenOutput gives "cannot open the output file
    // (code -201)". A bad_alloc gives "out of memory".
    throws.throwCode = XErrorCodes::kCannotOpenOutput;
    R noMemory;
    noMemory.throwBadAlloc = true;
    R pagesFailed;
    pagesFailed.ok = false;
    // A single failed page is reported as "1 of 3 pages". The 3 is the page count that AddRows
    // gives by default here.
    pagesFailed.failedPageCount = 1;
    R failsWithReason = fails;
    failsWithReason.alter = [](VellumaxConversionSettings* settings) { settings->failureReason = "not a ZIP package"; };
    R pagesFailedAlone = pagesFailed;
    // When a document also has a reason, the reason follows the page count in parentheses.
    pagesFailedAlone.alter = [](VellumaxConversionSettings* settings) {
        settings->failureReason = "page 2 could not be converted: no such page (code -160)";
    };
    const Row rows[] = {
        {"all succeed", CommandKind::SaveAsPDF, {R{}, R{}}, 1, 0, {}},
        {"one of two fails", CommandKind::SaveAsPDF, {R{}, fails}, 2, 0, {"#1.xps: could not be converted"}},
        {"all fail", CommandKind::SaveAsPDF, {fails, failsWithReason}, 3, 0,
            {"#0.xps: could not be converted", "#1.xps: not a ZIP package"}},
        {"all throw", CommandKind::ConvertToText, {throws, noMemory}, 3, 2,
            {"#0.xps: cannot open the output file (code -201)", "#1.xps: out of memory"}},
        {"pages failed beside a good one", CommandKind::SaveAsPDF, {pagesFailed, R{}}, 2, 0,
            {"#0.xps: 1 of 3 pages could not be converted"}},
        // A document converted in part is "some failed" also when it is the only one, in every command.
        {"pages failed alone", CommandKind::SaveAsPDF, {pagesFailedAlone}, 2, 0,
            {"#0.xps: 1 of 3 pages could not be converted (page 2 could not be converted: no such page (code -160))"}},
        {"text pages failed alone", CommandKind::ConvertToText, {pagesFailed}, 2, 2,
            {"#0.xps: 1 of 3 pages could not be converted"}},
        {"extraction pages failed alone", CommandKind::ExtractImages, {pagesFailed}, 2, 4,
            {"#0.xps: 1 of 3 pages could not be converted"}},
        {"text all succeed", CommandKind::ConvertToText, {R{}, R{}}, 1, 2, {}},
        {"extraction one fails", CommandKind::ExtractImages, {R{}, throws}, 2, 4,
            {"#1.xps: cannot open the output file (code -201)"}},
    };
    // runIndex gives each row its own names and output folder, so no row sees another row's files
    // or results. For example, the second document of row 3 is "r3d1.xps".
    int runIndex = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The list and the fake results are emptied first, so each row runs only its own
        // documents.
        app->RemoveAll();
        fakes->results.clear();
        std::vector<std::string> names;
        for (size_t i = 0; i < row.results.size(); ++i) {
            std::string name(1, 'r');
            name += std::to_string(runIndex);
            name += 'd';
            name += std::to_string(i);
            name += ".xps";
            names.push_back(name);
            fakes->results[name] = row.results[i];
        }
        AddRows(names);
        // The view and the notifications are cleared, so only this row's alert and notification
        // are counted.
        view().Clear();
        notifications.clear();
        const fs::path out = dir / ("out" + std::to_string(runIndex++));
        fs::create_directories(out);
        std::vector<std::string> failures;
        for (std::string line : row.failures) {
            // runIndex was already incremented for the output folder, so runIndex - 1 is this
            // row's number. In row 2, "#1.xps" becomes "r2d1.xps".
            line.replace(line.find('#'), 1, "r" + std::to_string(runIndex - 1) + "d");
            failures.push_back(line);
        }
        // Anything printed to standard error during the run is captured and discarded.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Run(row.command, out));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Alerts(), (std::vector<std::string>{AlertFor(row.status, row.kind, failures)}));
        ASSERT_EQ(notifications.size(), 1u);
        // The notification is ExportCompletedNotification, then "|", then the localized title. The
        // localized message follows after a space only when its key is not empty.
        const ResultReportKeys keys = ResultReportKeysFor(row.status, row.kind);
        std::string text = LocalizedString(keys.title);
        if (*keys.message != '\0') {
            text += " " + LocalizedString(keys.message);
        }
        EXPECT_EQ(notifications[0], LocalizedString("ExportCompletedNotification") + "|" + text);
    }
}

TEST_F(ConversionRun, EventLogOfFourDocuments)
{
    // Each document has 7 pages. d2's converter reports pages 1 and 2 through the progress
    // callback.
    AddRows({"d1.xps", "d2.xps", "d3.xps", "d4.xps"}, 7);
    fakes->results["d2.xps"].alter = [](VellumaxConversionSettings* settings) {
        settings->progress->callback->onPage(1);
        settings->progress->callback->onPage(2);
    };
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ASSERT_TRUE(Run(CommandKind::SaveAsPDF, out));
    EXPECT_TRUE(view().Has("BeginProgressSheet 4"));
    const std::vector<ProgressModel> models = view().progress();
    ASSERT_FALSE(models.empty());
    // The document bar's maximum is the step count plus two: 4 steps give 6 here, and the 8 steps
    // in ImagesTakeTwoStepsPerDocument give 10.
    EXPECT_EQ(models.back().documentBarMaximum, 6);
    EXPECT_EQ(models.back().documentBarValue, 6);
    // Before the first document, the line is empty and then "Exporting 0 of 4: " with no name.
    EXPECT_EQ(DocumentLines(),
        (std::vector<std::string>{"", "Exporting 0 of 4: ", "Exporting 1 of 4: d1.xps", "Exporting 2 of 4: d2.xps",
            "Exporting 3 of 4: d3.xps", "Exporting 4 of 4: d4.xps"}));
    // Document 2's page steps reached its bar; each document's bar starts again at its page count.
    bool sawPage2 = false;
    for (const ProgressModel& model : models) {
        if (model.documentLine == "Exporting 2 of 4: d2.xps" &&
            model.pageLine == FormatLocalized("ProcessingPage", {2})) {
            sawPage2 = true;
            EXPECT_EQ(model.pageBarValue, 2);
            // d2's page bar is sized by its 7 pages and reached 2.
            EXPECT_EQ(model.pageBarMaximum, 7);
        }
    }
    EXPECT_TRUE(sawPage2);
    // The alternate answer opens the chosen folder.
    view().Clear();
    view().ScriptAnswers({0});
    ASSERT_TRUE(Run(CommandKind::SaveAsPDF, out));
    // The folder opened is the run's output folder.
    EXPECT_TRUE(view().Has("OpenURL " + out.string()));
}

TEST_F(ConversionRun, CancelDuringTheSecondOfThree)
{
    AddRows({"c1.xps", "c2.xps", "c3.xps"});
    std::latch gate(1);
    // c2's converter call blocks on the latch until the test counts it down, so the cancel arrives
    // while c2 is being converted.
    fakes->results["c2.xps"].gate = &gate;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ASSERT_TRUE(Run(CommandKind::SaveAsPDF, out, false));
    ASSERT_TRUE(harness->mainThread.PumpUntil([&] { return fakes->entered() >= 2; }));
    app->cancelConversion();
    // Cancelling sets the shared progress record's cancel flag to 1.
    EXPECT_EQ(app->m_ProgressInfo.cancel.load(), 1);
    gate.count_down();
    WaitForRunEnd();
    // Only c1 and c2 reached the converter; c3 never started. The cancelled run shows no alert or
    // notification.
    ASSERT_EQ(fakes->xpsCalls().size(), 2u);
    EXPECT_TRUE(Alerts().empty());
    EXPECT_TRUE(notifications.empty());
    EXPECT_TRUE(view().Has("EndProgressSheet"));
    // The cancelled state is cleared once the run ends.
    EXPECT_FALSE(app->isConversionCancelled.load());

    // The next run starts clean.
    fakes->results.clear();
    view().Clear();
    ASSERT_TRUE(Run(CommandKind::SaveAsPDF, out));
    // Converter calls add up across runs: the earlier 2 plus 3 now make 5. Each call saw the
    // cancel flag at 0 when it started.
    ASSERT_EQ(fakes->xpsCalls().size(), 5u);
    EXPECT_EQ(fakes->cancelAtEntry(), (std::vector<int32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(Alerts().size(), 1u);
}

TEST_F(ConversionRun, EachDocumentGetsItsOwnCopyOfTheRecord)
{
    AddRows({"e1.xps", "e2.xps"});
    // e1's converter changes its own record. e2's call still shows the run's values, so a change
    // to one document's record does not reach the next document.
    fakes->results["e1.xps"].alter = [](VellumaxConversionSettings* settings) {
        settings->startPage = 99;
        settings->endPage = 100;
        settings->quality = 0.1;
    };
    app->options.pageRangeTypePopUpButtonOutlet.SelectTag(2);
    app->options.pageRangeStartTextFieldOutlet.text = "3";
    app->options.pageRangeEndTextFieldOutlet.text = "5";
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ASSERT_TRUE(Run(CommandKind::SaveAsPDF, out));
    const auto calls = fakes->xpsCalls();
    ASSERT_EQ(calls.size(), 2u);
    for (const VellumaxConversionSettings& s : calls) {
        EXPECT_EQ(s.outputKind, 0);
        EXPECT_EQ(s.pageRangeKind, 2);
        EXPECT_EQ(s.startPage, 3);
        EXPECT_EQ(s.endPage, 5);
        EXPECT_EQ(s.pdfImageCompression, 1);
        // This is 0.8 stored as a float and widened to double.
        EXPECT_EQ(s.quality, 0.800000011920929);
        EXPECT_EQ(s.resolution, 72);
        EXPECT_EQ(s.progress, &app->m_ProgressInfo);
        EXPECT_EQ(s.failedPageCount, 0);
    }
    // A PDF's destination is the document's stem plus ".pdf" in the chosen folder.
    EXPECT_EQ(calls[0].destinationURL, out / "e1.pdf");
    EXPECT_EQ(calls[1].destinationURL, out / "e2.pdf");

    // Extraction as JPEG 2000 takes the slider; PNG writes quality 0.
    struct Row {
        int32_t tag;
        int32_t kind;
        double quality;
    };
    app->options.imageCompressionQuaitySliderOutlet.value = 0.42;
    // In each row, the image type tag gives outputKind and quality. Tags 3 and 4 take the slider's
    // 0.42; tags 7, 10 and 11 give 0. Extraction always uses resolution 96 and no PDF image
    // compression.
    for (const Row& row : {Row{3, 5, 0.42}, Row{7, 6, 0}, Row{4, 4, 0.42}, Row{10, 7, 0}, Row{11, 8, 0}}) {
        app->options.destinationImageTypePopUpOutlet.SelectTag(row.tag);
        fakes->results.clear();
        ASSERT_TRUE(Run(CommandKind::ExtractImages, out));
        // The last call is e2's, the last document in the list.
        const VellumaxConversionSettings last = fakes->xpsCalls().back();
        EXPECT_EQ(last.outputKind, row.kind);
        EXPECT_EQ(last.quality, row.quality);
        EXPECT_EQ(last.resolution, 96);
        EXPECT_EQ(last.pdfImageCompression, 0);
    }
    app->options.destinationTextTypePopUpOutlet.SelectTag(3);
    ASSERT_TRUE(Run(CommandKind::ConvertToText, out));
    EXPECT_EQ(fakes->xpsCalls().back().outputKind, 3);
    EXPECT_EQ(fakes->xpsCalls().back().resolution, 96);
    EXPECT_EQ(fakes->xpsCalls().back().destinationURL, out / "e2.txt");
}

TEST_F(ConversionRun, NoSelectionOrCancelledPanelStartsNothing)
{
    const fs::path out = dir / "out";
    // With no rows, the action shows no panel.
    EXPECT_FALSE(app->SaveAsPDFAction());
    AddRows({"n1.xps"});
    app->SetSelectedRows({});
    EXPECT_FALSE(app->ConvertToTextAction());
    app->SelectAll();
    ASSERT_TRUE(app->SaveAsPDFAction());
    EXPECT_EQ(app->sourceURLs.size(), 1u);
    // A cancelled panel empties sourceURLs and starts nothing.
    EXPECT_FALSE(app->CommandPanelDidEnd(false, out));
    EXPECT_TRUE(app->sourceURLs.empty());
    // A refused range after OK: the sheet, no run.
    app->options.pageRangeTypePopUpButtonOutlet.SelectTag(2);
    app->options.pageRangeStartTextFieldOutlet.text = "5";
    app->options.pageRangeEndTextFieldOutlet.text = "3";
    ASSERT_TRUE(app->SaveAsPDFAction());
    // A range from 5 to 3 is refused after OK: one alert is shown, sourceURLs is emptied and the
    // converter is never entered.
    EXPECT_FALSE(app->CommandPanelDidEnd(true, out));
    EXPECT_TRUE(app->sourceURLs.empty());
    EXPECT_EQ(Alerts().size(), 1u);
    EXPECT_FALSE(app->RunActive());
    EXPECT_EQ(fakes->entered(), 0u);
}

TEST_F(ConversionRun, DragOutSavesAllPagesIntoAPrivateFolder)
{
    AddRows({"report.xps", "50%d.xps"});
    // The reversed range is set on purpose. Drag out ignores the page range (pageRangeKind 0) and
    // saves at 72, so it still runs.
    app->options.pageRangeTypePopUpButtonOutlet.SelectTag(2);
    app->options.pageRangeStartTextFieldOutlet.text = "5";
    app->options.pageRangeEndTextFieldOutlet.text = "3";
    const std::optional<AppDelegate::DragOut> drag = app->BeginDragOut({0, 1});
    ASSERT_TRUE(drag.has_value());
    // The "%d" in the name comes through unchanged in the output name.
    EXPECT_EQ(drag->names, (std::vector<std::string>{"report.pdf", "50%d.pdf"}));
    EXPECT_EQ(drag->folder.parent_path(), dir / "tmp");
    EXPECT_EQ(drag->folder.filename().string().rfind("Vellumax-drag-", 0), 0u);
    struct stat info;
    ASSERT_EQ(stat(drag->folder.c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits: the folder is open to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    WaitForRunEnd();
    EXPECT_TRUE(view().Has("BeginProgressSheet 2 dragOut"));
    EXPECT_TRUE(view().Has("DragOutReady 1 2"));
    EXPECT_EQ(view().dragOutFiles, (std::vector<fs::path>{drag->folder / "report.pdf", drag->folder / "50%d.pdf"}));
    EXPECT_TRUE(Alerts().empty());
    for (const VellumaxConversionSettings& s : fakes->xpsCalls()) {
        EXPECT_EQ(s.pageRangeKind, 0);
        EXPECT_EQ(s.resolution, 72);
    }
    EXPECT_TRUE(fs::is_regular_file(drag->folder / "50%d.pdf"));
    // A drop keeps the folder. A drag that is not dropped removes its folder, and an empty row
    // list starts no drag.
    app->EndDragOut(true);
    EXPECT_TRUE(fs::exists(drag->folder));

    // A drag that is not dropped leaves nothing; shutdown removes the dropped one's folder too.
    const std::optional<AppDelegate::DragOut> second = app->BeginDragOut({1});
    ASSERT_TRUE(second.has_value());
    WaitForRunEnd();
    app->EndDragOut(false);
    EXPECT_FALSE(fs::exists(second->folder));
    EXPECT_FALSE(app->BeginDragOut({}).has_value());
    // Shutdown removes the dropped drag's folder but keeps TMPDIR itself.
    EXPECT_TRUE(harness->Shutdown());
    EXPECT_FALSE(fs::exists(drag->folder));
    EXPECT_TRUE(fs::is_directory(dir / "tmp"));
}

TEST_F(ConversionRun, ShutdownDuringABlockedRun)
{
    AddRows({"s1.xps", "s2.xps"});
    std::latch gate(1);
    // s1 blocks on the latch, so shutdown begins while a document is still in the converter.
    fakes->results["s1.xps"].gate = &gate;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ASSERT_TRUE(Run(CommandKind::SaveAsPDF, out, false));
    ASSERT_TRUE(harness->mainThread.PumpUntil([&] { return fakes->entered() >= 1; }));
    bool idle = false;
    // BeginShutdown returns before whenIdle runs and sets the cancel flag to 1. whenIdle runs only
    // after the blocked call returns.
    app->BeginShutdown([&] { idle = true; });
    EXPECT_FALSE(idle); // never waits on the main thread
    EXPECT_EQ(app->m_ProgressInfo.cancel.load(), 1);
    gate.count_down();
    ASSERT_TRUE(harness->mainThread.PumpUntil([&] { return idle; }));
    // s2 never reached the converter.
    EXPECT_EQ(fakes->entered(), 1u);
    EXPECT_TRUE(Alerts().empty());
    // After shutdown, no command can be started.
    EXPECT_FALSE(app->SaveAsPDFAction() && app->CommandPanelDidEnd(true, out));
}

TEST_F(ConversionRun, StalePageStepsAreDropped)
{
    app->BeginProgressSheet(2);
    // A reset sets the page bar's maximum and a step number. An update (page, x, step) applies
    // only while its last two values match the current step: (7, 0, 1) carries the old step, and
    // (7, 9, 2) has a different middle value.
    app->ResetPageProcessingProgressBar(10, 1);
    app->UpdatePageProgressStatus(1, 0, 1);
    EXPECT_EQ(app->progressModel().pageBarValue, 1);
    EXPECT_EQ(app->progressModel().pageLine, FormatLocalized("ProcessingPage", {1}));
    app->ResetPageProcessingProgressBar(4, 2);
    EXPECT_EQ(app->progressModel().pageBarValue, 0);
    EXPECT_EQ(app->progressModel().pageBarMaximum, 4);
    app->UpdatePageProgressStatus(7, 0, 1); // from the finished step
    app->UpdatePageProgressStatus(7, 9, 2); // from another run
    EXPECT_EQ(app->progressModel().pageBarValue, 0);
    EXPECT_EQ(app->progressModel().pageLine, FormatLocalized("ProcessingPage", {0}));
    app->UpdatePageProgressStatus(1, 0, 2);
    EXPECT_EQ(app->progressModel().pageBarValue, 1);
    app->EndProgressSheet();
    // After EndProgressSheet, even a matching update is dropped.
    app->UpdatePageProgressStatus(2, 0, 2); // after the sheet closed
    EXPECT_EQ(app->progressModel().pageBarValue, 1);
}

TEST_F(ConversionRun, FailedPagesKeepTheOutput)
{
    AddRows({"p1.xps", "p2.xps"});
    // p1 reports one failed page. Its outputs stay, and the run is "some failed".
    fakes->results["p1.xps"].ok = false;
    fakes->results["p1.xps"].failedPageCount = 1;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    app->options.destinationImageTypePopUpOutlet.SelectTag(7);
    app->options.createSeparateFolderForEachFileButtonOutlet.state = true;
    ASSERT_TRUE(Run(CommandKind::ExtractImages, out));
    // Extraction with image tag 7 is kind 6 in the alert.
    EXPECT_EQ(Alerts(), (std::vector<std::string>{AlertFor(2, 6, {"p1.xps: 1 of 3 pages could not be converted"})}));
    EXPECT_TRUE(fs::is_regular_file(out / "p1" / "p1_Page1_1.png"));
    EXPECT_TRUE(fs::is_regular_file(out / "p2" / "p2_Page1_1.png"));
    ASSERT_TRUE(Run(CommandKind::SaveAsPDF, out));
    EXPECT_TRUE(fs::is_regular_file(out / "p1.pdf"));
    EXPECT_EQ(Alerts().back(), AlertFor(2, 0, {"p1.xps: 1 of 3 pages could not be converted"}));
}

TEST_F(ConversionRun, ImagesTakeTwoStepsPerDocument)
{
    AddRows({"i1.xps", "i2.xps", "i3.xps", "i4.xps"});
    fakes->results["i2.xps"].ok = false;
    fakes->results["i2.xps"].failedPageCount = 1;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    app->options.destinationImageTypePopUpOutlet.SelectTag(7);
    ASSERT_TRUE(Run(CommandKind::ConvertAsImages, out));
    // Convert As Images counts two steps per document: the XPS step and the image step, so 4
    // documents give 8.
    EXPECT_TRUE(view().Has("BeginProgressSheet 8"));
    const std::vector<ProgressModel> models = view().progress();
    EXPECT_EQ(models.back().documentBarMaximum, 10);
    EXPECT_EQ(models.back().documentBarValue, 10);
    EXPECT_EQ(DocumentLines(),
        (std::vector<std::string>{"", "Exporting 0 of 4: ", "Exporting 1 of 4: i1.xps", "Exporting 2 of 4: i2.xps",
            "Exporting 3 of 4: i3.xps", "Exporting 4 of 4: i4.xps"}));
    // Each document line was shown for both steps: the XPS step and the image step.
    int i3Resets = 0;
    std::string previousLine;
    double previousMax = -1;
    for (const ProgressModel& model : models) {
        // This counts models where i3's line shows the page bar at 0 right after the line or the
        // bar's maximum changed, that is, a reset of the page bar during i3.
        if (model.documentLine == "Exporting 3 of 4: i3.xps" && model.pageBarValue == 0 &&
            (model.documentLine != previousLine || model.pageBarMaximum != previousMax)) {
            ++i3Resets;
        }
        previousLine = model.documentLine;
        previousMax = model.pageBarMaximum;
    }
    EXPECT_GE(i3Resets, 1);
    // The document with failed pages still went through the image step, and counts as failed.
    ASSERT_EQ(fakes->imageCalls().size(), 4u);
    EXPECT_EQ(Alerts(), (std::vector<std::string>{AlertFor(2, 10, {"i2.xps: 1 of 3 pages could not be converted"})}));
    // The XPS step writes a PDF at 72 into TMPDIR, with quality 0 and no image compression. TMPDIR
    // is empty again after the run.
    for (const VellumaxConversionSettings& s : fakes->xpsCalls()) {
        EXPECT_EQ(s.outputKind, 0);
        EXPECT_EQ(s.pdfImageCompression, 0);
        EXPECT_EQ(s.quality, 0);
        EXPECT_EQ(s.resolution, 72);
        EXPECT_EQ(s.destinationURL.parent_path(), dir / "tmp");
        EXPECT_EQ(s.destinationURL.filename().string().rfind("Vellumax-", 0), 0u);
    }
    EXPECT_TRUE(fs::is_directory(dir / "tmp"));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

std::string ReadText(const fs::path& path)
{
    // The file is read in binary mode, so its bytes are compared exactly.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names of a folder's entries.
std::set<std::string> Entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Convert As Images on one document whose image step renders only some pages: those pages stay, with or
// without a folder for the document, and the run is "some failed" with the document named and counted. A
// document of which no page rendered leaves nothing and the run is "none converted".
TEST_F(ConversionRun, PagesThatRenderedStay)
{
    struct Row {
        const char* name;
        bool separate;
        int64_t failedPages; // of 3
        int status;
        std::set<std::string> left; // in the document's folder (separate) or the chosen one
    };
    const Row rows[] = {
        {"one page fails, own folder", true, 1, 2, {"doc"}},
        {"one page fails, chosen folder", false, 1, 2, {"doc-1.png", "doc-3.png", "mine.png"}},
        {"every page fails, own folder", true, 3, 3, {}},
        {"every page fails, chosen folder", false, 3, 3, {"mine.png"}},
    };
    int runIndex = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app->RemoveAll();
        AddRows({"doc.xps"}, 3);
        const fs::path out = dir / ("out" + std::to_string(runIndex++));
        fs::create_directories(out);
        // WriteFile takes a path relative to the test folder. mine.png is a user's file that the
        // run must not touch.
        dir.WriteFile((out / "mine.png").lexically_relative(dir.path()).string(), "a user's image");
        // Rows with a folder per document start from an empty chosen folder.
        if (row.separate) {
            fs::remove(out / "mine.png");
        }
        app->options.createSeparateFolderForEachFileButtonOutlet.state = row.separate;
        app->options.destinationImageTypePopUpOutlet.SelectTag(7);
        // The hook removes the doc_1.png written for the document, if there is one; the error_code
        // form does not throw when the file is missing. It then writes 3 - failedPages pages,
        // mapping loop value 2 to page 3. With failedPages 1, this gives doc-1.png and doc-3.png;
        // with 3, it writes none. It then reports failure.
        converters->afterImages = [&](ImageConversion* record, bool) {
            std::error_code error;
            fs::remove(record->destinationURL / "doc_1.png", error);
            for (int64_t page = 1; page <= 3 - row.failedPages; ++page) {
                std::ofstream(record->destinationURL / ("doc-" + std::to_string(page == 2 ? 3 : page) + ".png"))
                    << "image";
            }
            record->failedPageCount = row.failedPages;
            record->failureReason = "page 2 was not converted: the page's bitmap cannot be made at this size";
            return false;
        };
        view().Clear();
        ASSERT_TRUE(Run(CommandKind::ConvertAsImages, out));
        EXPECT_EQ(Entries(out), row.left);
        // When some pages rendered, the alert gives the count and the reason in parentheses. When
        // none rendered, it gives only the reason, as "none converted".
        if (row.status == 2) {
            const fs::path folder = row.separate ? out / "doc" : out;
            EXPECT_TRUE(fs::is_regular_file(folder / "doc-1.png"));
            EXPECT_TRUE(fs::is_regular_file(folder / "doc-3.png"));
            EXPECT_EQ(Alerts(),
                (std::vector<std::string>{AlertFor(2, 10,
                    {"doc.xps: 1 of 3 pages could not be converted (page 2 was not converted: the "
                     "page's bitmap cannot be made at this size)"})}));
        } else {
            EXPECT_EQ(Alerts(),
                (std::vector<std::string>{AlertFor(3, 10,
                    {"doc.xps: page 2 was not converted: the page's bitmap cannot be made at this "
                     "size"})}));
        }
        // Neither outcome leaves temporary files.
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }
}

// A cancel leaves nothing of the document it stopped, in every command, and no alert: the name claimed for a
// PDF or text file is released (an existing file of that name keeps its bytes), the images written for it go
// with or without a folder of its own; documents finished before the cancel stay.
TEST_F(ConversionRun, ACancelLeavesNothingOfTheCancelledDocument)
{
    struct Row {
        const char* name;
        CommandKind command;
        bool separate;
        std::set<std::string> left; // in the chosen folder after the run
    };
    const Row rows[] = {
        {"PDF", CommandKind::SaveAsPDF, false, {"c1.pdf", "c2.pdf"}},
        {"text", CommandKind::ConvertToText, false, {"c1.txt", "c2.txt"}},
        {"images, own folders", CommandKind::ConvertAsImages, true, {"c1", "c2.pdf"}},
        {"images, chosen folder", CommandKind::ConvertAsImages, false, {"c1_1.png", "c2-1 old.png"}},
        {"extraction, own folders", CommandKind::ExtractImages, true, {"c1", "c2.pdf"}},
    };
    int runIndex = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app->RemoveAll();
        fakes->results.clear();
        converters->afterImages = nullptr;
        AddRows({"c1.xps", "c2.xps", "c3.xps"});
        const fs::path out = dir / ("cancel" + std::to_string(runIndex++));
        fs::create_directories(out);
        // A file of the user's beside the outputs, named like the cancelled document's.
        const std::string existing = row.command == CommandKind::ConvertToText ? "c2.txt"
            : row.command == CommandKind::ConvertAsImages && !row.separate     ? "c2-1 old.png"
                                                                               : "c2.pdf";
        dir.WriteFile((out / existing).lexically_relative(dir.path()).string(), "old bytes");
        app->options.createSeparateFolderForEachFileButtonOutlet.state = row.separate;
        app->options.destinationImageTypePopUpOutlet.SelectTag(7);
        if (row.command == CommandKind::ConvertAsImages) {
            // The second document's image step writes pages, and the cancel comes while it renders.
            converters->afterImages = [this](ImageConversion* record, bool ok) {
                // Only c2's image step writes two pages and then cancels. Afterwards, c2-1.png and
                // c2-2.png are gone, and the user's "c2-1 old.png" stays.
                if (record->baseName == "c2") {
                    std::ofstream(record->destinationURL / "c2-1.png") << "page";
                    std::ofstream(record->destinationURL / "c2-2.png") << "page";
                    app->cancelConversion();
                }
                return ok;
            };
        } else {
            // The entry commits nothing for a cancelled document and says so.
            FakeConverters::Result& cancelled = fakes->results["c2.xps"];
            // For the other commands, c2's converter cancels and fails from inside its call.
            cancelled.ok = false;
            cancelled.alter = [this](VellumaxConversionSettings* settings) {
                app->cancelConversion();
                settings->failureReason = "the conversion was cancelled";
            };
        }
        view().Clear();
        notifications.clear();
        ASSERT_TRUE(Run(row.command, out));
        EXPECT_EQ(Entries(out), row.left);
        // The user's file keeps its bytes even though its name was the cancelled document's output
        // name.
        EXPECT_EQ(ReadText(out / existing), "old bytes");
        if (row.separate) {
            EXPECT_TRUE(fs::is_regular_file(
                out / "c1" / (row.command == CommandKind::ExtractImages ? "c1_Page1_1.png" : "c1_1.png")));
        }
        // Converter calls add up across rows. Each row adds 2, for c1 and c2, because c3 is never
        // converted after the cancel.
        EXPECT_EQ(fakes->xpsCalls().size(), 2u * static_cast<size_t>(runIndex));
        EXPECT_TRUE(Alerts().empty());
        EXPECT_TRUE(notifications.empty());
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }
}

// A failure alert names at most ten documents, then how many more failed.
TEST_F(ConversionRun, AnAlertNamesTenDocumentsThenCountsTheRest)
{
    std::vector<std::string> names;
    std::vector<std::string> lines;
    // 13 documents fail with the same reason. The alert lists the first 10 and then "and 3 more".
    for (int i = 0; i < 13; ++i) {
        const std::string name = "f" + std::to_string(100 + i) + ".xps";
        names.push_back(name);
        fakes->results[name].ok = false;
        fakes->results[name].alter = [](VellumaxConversionSettings* settings) {
            settings->failureReason = "cannot load the first page: no such page (code -160)";
        };
        if (i < 10) {
            lines.push_back(name + ": cannot load the first page: no such page (code -160)");
        }
    }
    lines.push_back("and 3 more");
    AddRows(names);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ASSERT_TRUE(Run(CommandKind::ConvertToText, out));
    EXPECT_EQ(Alerts(), (std::vector<std::string>{AlertFor(3, 2, lines)}));
    // Text documents that failed leave no file in the output folder.
    EXPECT_TRUE(fs::is_empty(out));
}

} // namespace
