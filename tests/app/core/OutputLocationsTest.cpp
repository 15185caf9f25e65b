/*
 * Runs whole commands through RunFixture against a temporary folder and fake converters, then
 * checks where outputs land on disk. Output names are made unique by appending " 1", " 2" and so
 * on. The output file or folder exists before the converter is called and is removed again when
 * that document fails. When AddRows gets a parent folder, each document's subfolders below it are
 * rebuilt under the chosen folder. Failures are reported per document in an alert, and the other
 * documents still run.
 */
#include "RunFixture.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

using OutputLocations = RunFixture;

// Reads a whole file as bytes; a file that cannot be opened yields an empty string.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "a.pdf" and "a 1.pdf" already exist, so the new output goes to "a 2.pdf" and both old files keep
// their content. A name with unusual bytes still gets its output.
TEST_F(OutputLocations, NamesAreMadeUniqueAndClaimedFirst)
{
    const fs::path out = dir / "out";
    fs::create_directories(out);
    dir.WriteFile("out/a.pdf", "old");
    dir.WriteFile("out/a 1.pdf", "old 1");
    AddRows({"a.xps", "bad\xff\nname.xps"});
    // The hook runs at the converter call and sees the settings that call receives.
    fakes->results["a.xps"].alter = [&](VellumaxConversionSettings* settings) {
        // The name is already claimed when the converter starts: nobody else can take it meanwhile.
        EXPECT_TRUE(fs::is_regular_file(settings->destinationURL));
        EXPECT_EQ(fs::file_size(settings->destinationURL), 0u);
    };
    ASSERT_TRUE(Run(CommandKind::SaveAsPDF, out));
    EXPECT_EQ(Slurp(out / "a 2.pdf"), "output of a.xps");
    EXPECT_EQ(Slurp(out / "a.pdf"), "old");
    EXPECT_EQ(Slurp(out / "a 1.pdf"), "old 1");
    EXPECT_TRUE(fs::is_regular_file(out / "bad\xff\nname.pdf"));

    // A document that fails leaves no claimed file behind.
    app->RemoveAll();
    AddRows({"gone.xps"});
    fakes->results["gone.xps"].ok = false;
    ASSERT_TRUE(Run(CommandKind::ConvertToText, out));
    EXPECT_FALSE(fs::exists(out / "gone.txt"));
    // The converter was still handed gone.txt, so its absence shows the claimed file was deleted
    // after the failure.
    EXPECT_EQ(fakes->xpsCalls().back().destinationURL, out / "gone.txt");
}

// With a parent folder, A/B/C/D/x.xps lands in out/C/D/x.pdf and A/B/y.xps lands in out/y.pdf.
TEST_F(OutputLocations, TheKeptTreeBelowTheChosenFolder)
{
    const fs::path added = dir / "A" / "B";
    AddRows({(added / "C" / "D" / "x.xps").string(), (added / "y.xps").string()}, 3, added);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ASSERT_TRUE(Run(CommandKind::SaveAsPDF, out));
    EXPECT_TRUE(fs::is_regular_file(out / "C" / "D" / "x.pdf"));
    EXPECT_TRUE(fs::is_regular_file(out / "y.pdf"));
    // A document that is not below its parent folder is written into the chosen folder itself.
    app->RemoveAll();
    AddRows({(dir / "elsewhere" / "z.xps").string()}, 3, added);
    ASSERT_TRUE(Run(CommandKind::SaveAsPDF, out));
    EXPECT_TRUE(fs::is_regular_file(out / "z.pdf"));
}

// "out/report" already exists and holds a user's file, so the per-file folder becomes "report 1".
// A failed extraction removes only that new folder, and a later successful run fills it.
TEST_F(OutputLocations, PerDocumentFoldersAreRemovedOnlyWhenThisStepMadeThem)
{
    const fs::path out = dir / "out";
    fs::create_directories(out / "report");
    dir.WriteFile("out/report/mine.txt", "keep");
    AddRows({"report.xps"});
    app->options.createSeparateFolderForEachFileButtonOutlet.state = true;
    app->options.destinationImageTypePopUpOutlet.SelectTag(7);
    fakes->results["report.xps"].alter = [&](VellumaxConversionSettings* settings) {
        EXPECT_EQ(settings->destinationURL, out / "report 1");
        EXPECT_TRUE(fs::is_directory(settings->destinationURL));
    };
    fakes->results["report.xps"].ok = false;
    ASSERT_TRUE(Run(CommandKind::ExtractImages, out));
    EXPECT_FALSE(fs::exists(out / "report 1"));
    EXPECT_EQ(Slurp(out / "report" / "mine.txt"), "keep");
    fakes->results.clear();
    ASSERT_TRUE(Run(CommandKind::ExtractImages, out));
    EXPECT_TRUE(fs::is_regular_file(out / "report 1" / "report_Page1_1.png"));

    // A plain file "C" where the kept tree's folder must go: the fallback is the folder itself, which a failed
    // extraction never removes.
    app->RemoveAll();
    const fs::path added = dir / "A" / "B";
    AddRows({(added / "C" / "x.xps").string()}, 3, added);
    dir.WriteFile("out/C", "a user's file");
    fakes->results["x.xps"].ok = false;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Run(CommandKind::ExtractImages, out));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fakes->xpsCalls().back().destinationURL, out / "C");
    EXPECT_TRUE(fs::is_directory(out));
    // The user's plain file keeps its content after the failed run.
    EXPECT_EQ(Slurp(out / "C"), "a user's file");
    EXPECT_EQ(Alerts().back(), AlertFor(3, 6, {"x.xps: could not be converted"}));
}

// A plain file sits where the kept tree needs folder C. Document x is therefore skipped without a
// converter call, y still converts, and the alert carries the system error text.
TEST_F(OutputLocations, AFolderThatCannotBeMadeFailsOnlyItsDocument)
{
    const fs::path out = dir / "out";
    fs::create_directories(out);
    dir.WriteFile("out/C", "a user's file");
    const fs::path added = dir / "A" / "B";
    AddRows({(added / "C" / "x.xps").string(), (added / "y.xps").string()}, 3, added);
    ASSERT_TRUE(Run(CommandKind::ConvertToText, out));
    ASSERT_EQ(fakes->xpsCalls().size(), 1u);
    EXPECT_EQ(fakes->xpsCalls()[0].destinationURL, out / "y.txt");
    // No document step for x: the sheet counted one document of two.
    EXPECT_EQ(DocumentLines(), (std::vector<std::string>{"", "Exporting 0 of 2: ", "Exporting 1 of 2: y.xps"}));
    // The alert names the document and the step that failed it.
    EXPECT_EQ(Alerts(),
        (std::vector<std::string>{
            AlertFor(2, 2, {"x.xps: the folder " + (out / "C").string() + " could not be made: Not a directory"})}));
    EXPECT_EQ(Slurp(out / "C"), "a user's file");
}

// GetDestinationURL fails and leaves the output untouched for an empty source or when no folder is
// chosen. Otherwise it gives the chosen folder, or with the per-file flag a new unique subfolder
// named after the document stem ("doc", then "doc 1"). It reports through created whether it made
// that subfolder.
TEST_F(OutputLocations, DestinationRules)
{
    app->destinationURL = dir / "chosen";
    fs::path destination = "unchanged";
    EXPECT_FALSE(app->GetDestinationURL("", &destination, std::nullopt, false, "pdf"));
    EXPECT_EQ(destination, "unchanged");
    bool created = true;
    EXPECT_TRUE(app->GetDestinationURL(dir / "in" / "doc.xps", &destination, std::nullopt, false, "", &created));
    EXPECT_EQ(destination, dir / "chosen");
    EXPECT_FALSE(created);
    EXPECT_TRUE(app->GetDestinationURL(dir / "in" / "doc.xps", &destination, std::nullopt, true, "", &created));
    EXPECT_EQ(destination, dir / "chosen" / "doc");
    EXPECT_TRUE(created);
    EXPECT_TRUE(app->GetDestinationURL(dir / "in" / "doc.xps", &destination, std::nullopt, true, "", &created));
    EXPECT_EQ(destination, dir / "chosen" / "doc 1");
    app->destinationURL.reset();
    EXPECT_FALSE(app->GetDestinationURL(dir / "in" / "doc.xps", &destination, std::nullopt, false, "pdf"));

    // Only the last name of url is kept; it is re-rooted under the given folder and created there.
    // The call returns 0 when the folder already exists, and the errno value when the parent is
    // missing.
    fs::path url = "/somewhere/new";
    EXPECT_EQ(app->GetDestinationDirURLFor(url, dir.path()), 0);
    EXPECT_EQ(url, dir / "new");
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    EXPECT_EQ(app->GetDestinationDirURLFor(url, dir.path()), 0); // exists: nothing to do
    url = "/x/deeper";
    EXPECT_EQ(app->GetDestinationDirURLFor(url, dir / "missing"), ENOENT); // no intermediate folders
}

// The image step reads the XPS step's output with page kind 0 and numbering from 1, yet startPage
// and endPage still carry 3 and 5. The page bar maximum of 3 is the count of pages 3 to 5.
TEST_F(OutputLocations, TheImageStepOnTheTemporaryPDF)
{
    AddRows({"ten.xps"}, 10);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    app->options.pageRangeTypePopUpButtonOutlet.SelectTag(2);
    app->options.pageRangeStartTextFieldOutlet.text = "3";
    app->options.pageRangeEndTextFieldOutlet.text = "5";
    app->options.destinationImageTypePopUpOutlet.SelectTag(7);
    app->options.imageResolutionPopUpOutlet.text = "150";
    app->options.createSeparateFolderForEachFileButtonOutlet.state = true;
    ASSERT_TRUE(Run(CommandKind::ConvertAsImages, out));
    ASSERT_EQ(fakes->imageCalls().size(), 1u);
    const ImageConversion image = fakes->imageCalls()[0];
    EXPECT_EQ(image.options.pageRangeKind, 0);
    EXPECT_EQ(image.numberFromStartPage, 1);
    EXPECT_EQ(image.options.startPage, 3);
    EXPECT_EQ(image.options.endPage, 5);
    EXPECT_EQ(image.options.imageType, 7);
    EXPECT_EQ(image.options.resolution, 150);
    EXPECT_EQ(image.options.option, 1);
    EXPECT_EQ(image.useWorkerThreads, 0);
    EXPECT_EQ(image.baseName, "ten");
    EXPECT_FALSE(image.options.password.has_value());
    EXPECT_EQ(image.destinationURL, out / "ten");
    EXPECT_EQ(image.sourceURL, fakes->xpsCalls()[0].destinationURL);
    EXPECT_TRUE(fs::is_regular_file(out / "ten" / "ten_1.png"));
    bool sawMaximum3 = false;
    for (const ProgressModel& model : view().progress()) {
        sawMaximum3 = sawMaximum3 || model.pageBarMaximum == 3;
    }
    EXPECT_TRUE(sawMaximum3);
    // The temporary folder is left empty after a successful run too.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));

    // An image step that fails removes the folder it made and the temporary PDF.
    fakes->results["ten.xps"].imagesOk = false;
    ASSERT_TRUE(Run(CommandKind::ConvertAsImages, out));
    EXPECT_FALSE(fs::exists(out / "ten 1"));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    // An XPS step that fails removes its temporary PDF; no image step runs.
    fakes->results["ten.xps"].ok = false;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Run(CommandKind::ConvertAsImages, out));
    testing::internal::GetCapturedStderr();
    // Two image calls in total means the failed XPS run made none.
    EXPECT_EQ(fakes->imageCalls().size(), 2u);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    EXPECT_EQ(Alerts().back(), AlertFor(3, 10, {"ten.xps: could not be converted"}));
}

} // namespace
