/*
 * Tests the application's document list and the batches that fill it. The AddBatchTest fixture
 * gives each test a fresh temporary folder and an AppCoreHarness. Batches are queued through
 * AddFilesOrFolder, application_openFiles or tableView_acceptDrop, and the main thread is pumped
 * until the view's event log shows the batch's StopAddSpinning or Alert. The rows and the logged
 * view events are then checked. The plain DocumentList tests drive the list directly: sorting by
 * column, removal and the selection that follows, cell text, and the accepted file extensions. The
 * event log is shared across a test and counts are cumulative, so tests clear it before counting
 * again.
 */
#include "AppCoreFixture.h"
#include "TempDir.h"
#include "XpsBuilder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A one-page document whose first page is width x height.
void WriteDocument(const fs::path& path, int width = 816, int height = 1056,
    XpsBuilder::Flavor flavor = XpsBuilder::Flavor::XPS, int pages = 1)
{
    // Makes the parent folders first, so nested targets such as in/d/e.xps or in/.hidden/f.xps
    // have their folders before writeTo runs.
    fs::create_directories(path.parent_path());
    XpsBuilder builder(flavor);
    auto& document = builder.AddDocument();
    // Each of the `pages` pages gets the same size. The sizes are stored as text, so 816 x 1056
    // becomes the strings "816" and "1056".
    for (int i = 0; i < pages; ++i) {
        auto& page = builder.AddPage(document);
        page.width = std::to_string(width);
        page.height = std::to_string(height);
    }
    builder.writeTo(path);
}

// The harness is declared before `app`, so it is constructed first. That ordering is what lets
// `app` bind to *harness.app; `app` stays valid only while the harness lives.
struct AddBatchTest : ::testing::Test {
    TempDir dir;
    AppCoreHarness harness;
    AppDelegate& app = *harness.app;

    // Waits until `n` batches have ended in all.
    void WaitForBatches(size_t n)
    {
        // The count is cumulative over the view log since the last Clear, so a second batch waits
        // for 2, not 1. PumpPending then runs work queued behind the stop event, so rows and
        // selection have settled before the test asserts.
        ASSERT_TRUE(harness.mainThread.PumpUntil(
            [&] { return harness.view.EventsStartingWith("StopAddSpinning").size() >= n; }));
        harness.mainThread.PumpPending();
    }

    // Waits until `n` alerts have been shown in all.
    void WaitForAlerts(size_t n)
    {
        ASSERT_TRUE(
            harness.mainThread.PumpUntil([&] { return harness.view.EventsStartingWith("Alert ").size() >= n; }));
        harness.mainThread.PumpPending();
    }

    // Returns the file names only, in the list's current row order.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const DocumentItem& item : app.GetAllItems()) {
            names.push_back(item.filePath->filename().string());
        }
        return names;
    }

    // Builds a folder for the batch tests. a.xps is a top-level document. b.OXPS is an OpenXPS
    // document of 3 pages at 600x800. c.pdf is not an XPS file. e.xps sits in a subfolder and
    // f.xps in a hidden folder. g.xps is a package without its start relationship.
    fs::path MakeFolder()
    {
        const fs::path in = dir / "in";
        WriteDocument(in / "a.xps", 816, 1056);
        WriteDocument(in / "b.OXPS", 600, 800, XpsBuilder::Flavor::OpenXPS, 3);
        dir.WriteFile("in/c.pdf", "%PDF-1.4\n");
        WriteDocument(in / "d" / "e.xps");
        WriteDocument(in / ".hidden" / "f.xps");
        XpsBuilder broken;
        broken.AddPage(broken.AddDocument());
        // Without the start relationship, g.xps is refused with "cannot find fixed document
        // sequence start part".
        broken.SetStartRelationship(false);
        broken.writeTo(in / "g.xps");
        return in;
    }
};

TEST_F(AddBatchTest, FoldersRecursiveOrNotWithTheTreeKept)
{
    const fs::path in = MakeFolder();
    app.options.mAddRecursiveCheckBoxButton.state = true;
    app.options.mMaintainDirCheckBoxButton.state = true;
    // Swallows what the batch prints to stderr. The captured text is discarded at
    // GetCapturedStderr.
    testing::internal::CaptureStderr();
    app.AddFilesOrFolder({in});
    WaitForBatches(1);
    testing::internal::GetCapturedStderr();
    // The recursive walk lists a, b and the nested e. c.pdf is passed over, the hidden folder's
    // f.xps is not reached, and the broken g.xps is refused.
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.xps", "b.OXPS", "e.xps"}));
    for (const DocumentItem& item : app.GetAllItems()) {
        // With keep-tree on, every row records the folder that was added as its parent.
        EXPECT_EQ(item.parentFolderName, in);
    }
    // Row 1 is b.OXPS: 3 pages, and its size read from the page as 600 x 800.
    EXPECT_EQ(app.imageArray.at(1).numOfPages, 3);
    EXPECT_EQ(app.imageArray.at(1).width, 600.0);
    EXPECT_EQ(app.imageArray.at(1).height, 800.0);
    // The new rows are selected, logged as start row 0 and count 3.
    EXPECT_TRUE(harness.view.Has("SelectRows 0 3"));
    EXPECT_TRUE(harness.view.Has("ResetUIControls"));
    EXPECT_TRUE(harness.view.Has("ClearSortIndicator"));
    EXPECT_NO_FATAL_FAILURE(app.SetSelectedRows({}));

    // Not recursive: two more rows, no tree (keep-tree needs recursive), not walked by the open-files road.
    app.options.mAddRecursiveCheckBoxButton.state = false;
    testing::internal::CaptureStderr();
    app.AddFilesOrFolder({in});
    WaitForBatches(2);
    testing::internal::GetCapturedStderr();
    // Without recursion only a.xps and b.OXPS are added, so the count goes from 3 to 5.
    ASSERT_EQ(app.numberOfRowsInTableView(), 5);
    EXPECT_FALSE(app.imageArray.at(3).parentFolderName.has_value());
    // The two new rows are appended at row 3 and selected.
    EXPECT_TRUE(harness.view.Has("SelectRows 3 2"));

    // Files named directly carry no parent folder, even with keep-tree on.
    app.options.mAddRecursiveCheckBoxButton.state = true;
    // Only a.xps becomes a row (5 to 6); c.pdf is not listed.
    app.AddFilesOrFolder({in / "a.xps", in / "c.pdf"});
    WaitForBatches(3);
    ASSERT_EQ(app.numberOfRowsInTableView(), 6);
    EXPECT_FALSE(app.imageArray.at(5).parentFolderName.has_value());
}

TEST_F(AddBatchTest, DropsOpenFilesAndStaleIndexes)
{
    for (const char* name : {"r0.xps", "r1.xps", "r2.xps", "r3.xps", "x.xps", "y.xps"}) {
        WriteDocument(dir / name);
    }
    // The four files become rows r0 to r3 in the order given.
    app.application_openFiles({dir / "r0.xps", dir / "r1.xps", dir / "r2.xps", dir / "r3.xps"});
    WaitForBatches(1);
    ASSERT_EQ(app.numberOfRowsInTableView(), 4);

    harness.view.Clear();
    // A drop whose files come from the table itself is refused, and so is a drop with no files.
    EXPECT_FALSE(app.tableView_acceptDrop({dir / "x.xps"}, 1, true)); // from the table itself
    EXPECT_FALSE(app.tableView_acceptDrop({}, 1, false)); // no files
    // Dropping at row 2 places x and y between r1 and r2. They are inserted one row at a time (2,
    // then 3), and then both are selected.
    EXPECT_TRUE(app.tableView_acceptDrop({dir / "x.xps", dir / "y.xps"}, 2, false));
    WaitForBatches(1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"r0.xps", "r1.xps", "x.xps", "y.xps", "r2.xps", "r3.xps"}));
    EXPECT_TRUE(harness.view.Has("RowsInserted 2 1"));
    EXPECT_TRUE(harness.view.Has("RowsInserted 3 1"));
    EXPECT_TRUE(harness.view.Has("SelectRows 2 2"));
    EXPECT_EQ(app.selectedRows(), (std::vector<long>{2, 3}));

    // These pin the return value for each combination of the two flags.
    EXPECT_EQ(app.tableView_validateDrop(true, false), 16);
    EXPECT_EQ(app.tableView_validateDrop(true, true), 0);
    EXPECT_EQ(app.tableView_validateDrop(false, true), 1);
    EXPECT_EQ(app.tableView_validateDrop(false, false), 1);
    EXPECT_FALSE(app.tableView_shouldEditTableColumn());

    // The index (6 rows) is taken now; the list is emptied before the batch runs: the rows are appended.
    harness.view.Clear();
    // The insertion index is taken now, while there are 6 rows. RemoveAll empties the list before
    // the batch runs, so the stale index lands the row at 0 and does not fail.
    app.application_openFiles({dir / "x.xps"});
    app.RemoveAll();
    WaitForBatches(1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"x.xps"}));
    EXPECT_TRUE(harness.view.Has("RowsInserted 0 1"));
    EXPECT_TRUE(harness.view.Has("SelectRows 0 1"));
    // A drop far past the end.
    app.tableView_acceptDrop({dir / "y.xps"}, 99, false);
    WaitForBatches(2);
    EXPECT_EQ(Names(), (std::vector<std::string>{"x.xps", "y.xps"}));
}

TEST_F(AddBatchTest, HostileTreesEndTheBatch)
{
    const fs::path in = dir / "tree";
    WriteDocument(in / "ok.xps");
    fs::create_directories(in / "loop");
    // A link back to the tree root; the walk would never end if it followed directory links.
    fs::create_directory_symlink(in, in / "loop" / "back"); // a link loop, not followed
    // A file link to a document is listed under the link's own name.
    fs::create_symlink(in / "ok.xps", in / "link.xps"); // a link to a document is a document
    // A FIFO named like a document; opening it for reading with no writer would block the batch.
    // It is not listed, either from the walk or when named directly.
    ASSERT_EQ(mkfifo((in / "a.xps").c_str(), 0600), 0); // would block if opened
    // Starts with the ZIP signature but is not a package, so it is refused.
    dir.WriteFile("tree/bad.xps", "PK\x03\x04 not a package");
    fs::path deep = in / "deep";
    // 40 levels of 120-character names make a path of about 40 * 121 = 4840 bytes. The error_code
    // overload of create_directories reports a failure instead of throwing.
    for (int i = 0; i < 40; ++i) {
        deep /= std::string(120, 'd');
    }
    std::error_code error;
    fs::create_directories(deep, error); // may fail past PATH_MAX; what was made is walked
    // 2000 non-document files in one folder, all of which the walk must pass over.
    for (int i = 0; i < 2000; ++i) {
        dir.WriteFile("tree/many/" + std::to_string(i) + ".txt", "");
    }
    testing::internal::CaptureStderr();
    // The missing file and the FIFO are also named directly. The batch still ends once, listing
    // only link.xps and ok.xps.
    app.AddFilesOrFolder({in, dir / "missing.xps", in / "a.xps"});
    WaitForBatches(1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Names(), (std::vector<std::string>{"link.xps", "ok.xps"}));
}

TEST_F(AddBatchTest, DocumentsWithoutFirstPageAndThrowingProbes)
{
    // The probe replaces reading the files, which are empty here. It throws for throws.xps and
    // otherwise reports facts whose last two values show as "10 x 20".
    struct ThrowingProbe final : DocumentProbe {
        std::optional<DocumentFacts> Probe(const fs::path& file, std::string&) override
        {
            if (file.filename() == "throws.xps") {
                throw std::runtime_error("probe");
            }
            return DocumentFacts{2, 10, 20};
        }
    };
    // A second harness with its own view and main thread, separate from the fixture's, built
    // around the throwing probe.
    AppCoreHarness local(MakeRealConverters(), std::make_unique<ThrowingProbe>());
    dir.WriteFile("throws.xps", "");
    dir.WriteFile("fine.xps", "");
    local.app->application_openFiles({dir / "throws.xps", dir / "fine.xps"});
    ASSERT_TRUE(local.mainThread.PumpUntil([&] { return local.view.Has("StopAddSpinning"); }));
    local.mainThread.PumpPending();
    // The throwing file is dropped while fine.xps is still listed.
    ASSERT_EQ(local.app->numberOfRowsInTableView(), 1);
    EXPECT_EQ(local.app->tableView_objectValueForTableColumn("Size", 0), "10 x 20");
}

// The files a batch could not list end it with one alert that names them and why: files named one by one,
// and files named like documents inside a folder (other files of a folder are passed over without a word).
TEST_F(AddBatchTest, RefusedFilesAreNamedInOneAlert)
{
    // From the folder: g.xps is refused and named. c.pdf is not named, because it is not named
    // like a document.
    const fs::path in = MakeFolder();
    dir.WriteFile("notes.txt", "not a document");
    dir.WriteFile("cut.oxps", "PK\x03\x04 cut short");
    app.options.mAddRecursiveCheckBoxButton.state = true;
    testing::internal::CaptureStderr();
    // The alert lists the refusals in batch order: g.xps from the folder, then notes.txt and
    // cut.oxps as given. The logged form is title|message|button||.
    app.AddFilesOrFolder({in, dir / "notes.txt", dir / "cut.oxps"});
    WaitForAlerts(1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.xps", "b.OXPS", "e.xps"}));
    EXPECT_EQ(harness.view.EventsStartingWith("Alert "),
        (std::vector<std::string>{"Alert Some files could not be added.|"
                                  "g.xps: damaged: cannot find fixed document sequence start part (code -108)\n"
                                  "notes.txt: not an XPS document\n"
                                  "cut.oxps: damaged: not a ZIP package (code -97)|OK||"}));

    // At most ten names, then the count of the others; a batch without refusals shows nothing.
    std::vector<fs::path> damaged;
    std::string expected = "Alert Some files could not be added.|";
    // Twelve damaged files: the first ten are named, and the last two are counted as "and 2 more".
    for (int i = 0; i < 12; ++i) {
        damaged.push_back(dir.WriteFile("bad" + std::to_string(i) + ".xps", "no package"));
        if (i < 10) {
            expected += "bad" + std::to_string(i) + ".xps: damaged: not a ZIP package (code -97)\n";
        }
    }
    expected += "and 2 more|OK||";
    harness.view.Clear();
    testing::internal::CaptureStderr();
    app.application_openFiles(damaged);
    WaitForAlerts(1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(harness.view.EventsStartingWith("Alert "), std::vector<std::string>{expected});
    harness.view.Clear();
    app.application_openFiles({in / "a.xps"});
    app.application_openFiles({dir / "notes.txt"}); // batches end in order: its alert comes last
    WaitForAlerts(1);
    EXPECT_EQ(harness.view.EventsStartingWith("Alert "),
        std::vector<std::string>{"Alert Some files could not be added.|notes.txt: not an XPS document|OK||"});
    // The three folder rows plus a.xps give 4. No row came from the damaged files or notes.txt.
    EXPECT_EQ(app.numberOfRowsInTableView(), 4);
}

TEST_F(AddBatchTest, ShutdownDropsQueuedBatches)
{
    WriteDocument(dir / "x.xps");
    // Two batches for the same file are queued back to back.
    app.application_openFiles({dir / "x.xps"});
    app.application_openFiles({dir / "x.xps"});
    // The first batch waits for the main thread; shutting down now drops the second and stops the first.
    EXPECT_TRUE(harness.Shutdown());
}

// An empty path leaves filePath unset, which Order shows as "-".
DocumentItem Item(
    const std::string& path, std::optional<int64_t> pages, std::optional<double> width, std::optional<double> height)
{
    DocumentItem item;
    if (!path.empty()) {
        item.filePath = path;
    }
    item.numOfPages = pages;
    item.width = width;
    item.height = height;
    return item;
}

// Lists each row's file name, or "-" where the row has no path.
std::vector<std::string> Order(const DocumentList& list)
{
    std::vector<std::string> paths;
    for (const DocumentItem& item : list.GetAllItems()) {
        paths.push_back(item.filePath ? item.filePath->filename().string() : "-");
    }
    return paths;
}

TEST(DocumentList, SortTable)
{
    DocumentList list;
    list.Insert(Item("/d/a.xps", 3, 300, 50), 0);
    list.Insert(Item("/d/b.xps", 0, 0, 0), 1);
    list.Insert(Item("/d/c.xps", 1, 100, 70), 2);
    list.Insert(Item("/d/d.xps", 3, 200, 60), 3);
    // e has no pages and no size; b has 0 pages and a size of 0 x 0. Both land after every sized
    // row, in either direction.
    list.Insert(Item("/d/e.xps", std::nullopt, std::nullopt, std::nullopt), 4);
    list.Insert(Item("/d/f.xps", 1, 100, 90), 5);
    // Descending size sorts flip byWidth. Click 1 sorts widths up (c 100, f 100, d 200, a 300),
    // click 2 widths down and clears the flag. Click 3 sorts heights up (a 50, d 60, c 70, f 90),
    // click 4 heights down and sets the flag again.
    bool byWidth = true;
    // Every click flips the direction: width up, width down, height up, height down, and again.
    struct Click {
        bool ascending;
        std::vector<std::string> order;
        bool flagAfter;
    };
    const Click clicks[] = {
        {true, {"c.xps", "f.xps", "d.xps", "a.xps", "b.xps", "e.xps"}, true},
        {false, {"a.xps", "d.xps", "c.xps", "f.xps", "b.xps", "e.xps"}, false},
        {true, {"a.xps", "d.xps", "c.xps", "f.xps", "b.xps", "e.xps"}, false},
        {false, {"f.xps", "c.xps", "d.xps", "a.xps", "b.xps", "e.xps"}, true},
        {true, {"f.xps", "c.xps", "d.xps", "a.xps", "b.xps", "e.xps"}, true}, // stable: f stays before c
    };
    for (const Click& click : clicks) {
        ASSERT_TRUE(list.Sort("Size", click.ascending, byWidth, ""));
        EXPECT_EQ(Order(list), click.order);
        EXPECT_EQ(byWidth, click.flagAfter);
    }
    // Page sorts are stable. Ascending keeps f before c (both 1 page) and d before a (both 3). b
    // with 0 pages and e with none stay last.
    ASSERT_TRUE(list.Sort("NumOfPages", true, byWidth, ""));
    EXPECT_EQ(Order(list), (std::vector<std::string>{"f.xps", "c.xps", "d.xps", "a.xps", "b.xps", "e.xps"}));
    ASSERT_TRUE(list.Sort("NumOfPages", false, byWidth, ""));
    EXPECT_EQ(Order(list), (std::vector<std::string>{"d.xps", "a.xps", "f.xps", "c.xps", "b.xps", "e.xps"}));
    // The Index column cannot be sorted.
    EXPECT_FALSE(list.Sort("Index", true, byWidth, ""));

    DocumentList names;
    names.Insert(Item("/x/page 10.xps", 1, 1, 1), 0);
    names.Insert(Item("/x/Page 2.xps", 1, 1, 1), 1);
    // Inserting at 0 puts the pathless row first, giving "", page 10, Page 2, then z appended at
    // 3.
    names.Insert(Item("", 1, 1, 1), 0);
    names.Insert(Item("/a/z.xps", 1, 1, 1), 3);
    // The /a folder sorts before /x. "Page 2" comes before "page 10", so the number is compared as
    // a number regardless of case. The pathless row stays last in both directions.
    ASSERT_TRUE(names.Sort("FilePath", true, byWidth, ""));
    EXPECT_EQ(Order(names), (std::vector<std::string>{"z.xps", "Page 2.xps", "page 10.xps", "-"}));
    ASSERT_TRUE(names.Sort("FilePath", false, byWidth, ""));
    EXPECT_EQ(Order(names), (std::vector<std::string>{"page 10.xps", "Page 2.xps", "z.xps", "-"}));

    // Folders first, then names; texts equal but for case ordered by their bytes; the same path twice keeps
    // its order (the width tells the two apart) both ways.
    DocumentList paths;
    for (const char* path : {"/docs 2/a.xps", "/docs/a.xps", "/Docs/b.xps", "/docs/A.xps", "/docs/a.xps"}) {
        // The width records the insertion position (0 to 4), so full() can tell the two
        // /docs/a.xps rows apart. Index 99 always appends.
        paths.Insert(Item(path, 1, static_cast<double>(paths.GetAllItems().size()), 1), 99);
    }
    auto full = [&paths] {
        std::vector<std::string> out;
        for (const DocumentItem& item : paths.GetAllItems()) {
            out.push_back(item.filePath->string() + "#" + std::to_string(static_cast<int>(*item.width)));
        }
        return out;
    };
    ASSERT_TRUE(paths.Sort("FilePath", true, byWidth, ""));
    EXPECT_EQ(full(),
        (std::vector<std::string>{
            "/Docs/b.xps#2", "/docs/A.xps#3", "/docs/a.xps#1", "/docs/a.xps#4", "/docs 2/a.xps#0"}));
    ASSERT_TRUE(paths.Sort("FilePath", false, byWidth, ""));
    EXPECT_EQ(full(),
        (std::vector<std::string>{
            "/docs 2/a.xps#0", "/docs/a.xps#1", "/docs/a.xps#4", "/docs/A.xps#3", "/Docs/b.xps#2"}));
}

// Each row gives the list size, the indexes to remove, the rows left and the row selected
// afterwards. Removing rows 3 to 5 of 6 selects 2, the new last row. Removing nothing selects the
// last row. Indexes out of range are ignored.
TEST(DocumentList, RemovalSelectsTheNextRow)
{
    struct Row {
        const char* name;
        int count;
        std::vector<long> remove;
        size_t left;
        std::optional<long> select;
    };
    const Row rows[] = {
        {"3 to 5 of 6", 6, {3, 4, 5}, 3, 2},
        {"1 of 6", 6, {1}, 5, 1},
        {"all", 6, {0, 1, 2, 3, 4, 5}, 0, std::nullopt},
        {"none", 6, {}, 6, 5},
        {"out of range", 3, {7, -1}, 3, 2},
        {"empty list", 0, {}, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        DocumentList list;
        for (int i = 0; i < row.count; ++i) {
            list.Insert(Item("/d/" + std::to_string(i) + ".xps", 1, 1, 1), i);
        }
        EXPECT_EQ(list.Remove(row.remove), row.select) << row.name;
        EXPECT_EQ(list.count(), row.left) << row.name;
    }
}

TEST(DocumentList, CellsAndItems)
{
    DocumentList list;
    // \xff is not valid UTF-8 and is shown as the replacement character's bytes. "%d" passes
    // through as text.
    list.Insert(Item("/d/50%d \xff.xps", 12, 816, 1056.4), 0);
    list.Insert(Item("/d/b.xps", std::nullopt, 3, std::nullopt), 1);
    EXPECT_EQ(list.Cell("FilePath", 0), "/d/50%d \xEF\xBF\xBD.xps");
    // Index cells count from 1.
    EXPECT_EQ(list.Cell("Index", 0), "1");
    EXPECT_EQ(list.Cell("Index", 1), "2");
    EXPECT_EQ(list.Cell("NumOfPages", 0), "12");
    EXPECT_EQ(list.Cell("NumOfPages", 1), "-");
    // The height 1056.4 shows as 1056. A size with either side unknown shows "-".
    EXPECT_EQ(list.Cell("Size", 0), "816 x 1056");
    EXPECT_EQ(list.Cell("Size", 1), "-");
    // An unknown column or a row past the end gives an empty cell.
    EXPECT_EQ(list.Cell("Other", 0), "");
    EXPECT_EQ(list.Cell("Index", 2), "");
    // Duplicate and out-of-range indexes are dropped: {1, 0, 1, 5} yields 2 items. Item 0, with 12
    // pages, comes first.
    EXPECT_EQ(list.GetItemsForIndexSet({1, 0, 1, 5}).size(), 2u);
    EXPECT_EQ(list.GetItemsForIndexSet({1, 0}).front().numOfPages, 12);
    EXPECT_TRUE(list.GetItemsForIndexSet({}).empty());
    EXPECT_EQ(list.GetPathAtIndexImageList(1), fs::path("/d/b.xps"));
    EXPECT_FALSE(list.GetPathAtIndexImageList(2).has_value());
    // Insert clamps the index and returns the one used: 99 becomes 2 (the end), and -3 becomes 0.
    EXPECT_EQ(list.Insert(Item("/d/c.xps", 1, 1, 1), 99), 2u);
    EXPECT_EQ(list.Insert(Item("/d/c.xps", 1, 1, 1), -3), 0u);

    // Extensions match regardless of case, and a dot in a folder name does not matter.
    for (const char* name : {"a.xps", "a.XPS", "a.oxps", "a.OxPs", "dir.v2/a.xps"}) {
        EXPECT_TRUE(DocumentList::IsAcceptedXPSFile(name)) << name;
    }
    // A bare ".xps", a name without the extension, and extra suffixes such as .zip are refused.
    for (const char* name : {"a.pdf", "xps", ".xps", "a.xps.zip", "a"}) {
        EXPECT_FALSE(DocumentList::IsAcceptedXPSFile(name)) << name;
    }
    EXPECT_EQ(DocumentList::AcceptedXPSFileTypes().size(), 5u);
}

TEST_F(AddBatchTest, ListActions)
{
    for (int i = 0; i < 6; ++i) {
        WriteDocument(dir / (std::to_string(i) + ".xps"));
    }
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(dir / (std::to_string(i) + ".xps"));
    }
    app.application_openFiles(files);
    WaitForBatches(1);
    harness.view.Clear();
    app.SetSelectedRows({3, 4, 5});
    // Removing rows 3 to 5 reloads the table and selects row 2, then resets the controls.
    app.Remove();
    EXPECT_EQ(app.numberOfRowsInTableView(), 3);
    EXPECT_EQ(harness.view.events(), (std::vector<std::string>{"ReloadTable", "SelectRows 2 1", "ResetUIControls"}));
    app.SelectAll();
    EXPECT_EQ(app.selectedRows(), (std::vector<long>{0, 1, 2}));
    app.SetSelectedRows({1});
    harness.view.Clear();
    // A double click reveals the selected row's file.
    app.ImageListViewDoubleClick();
    EXPECT_EQ(harness.view.events(), (std::vector<std::string>{"RevealFile " + files[1].string()}));
    app.SetSelectedRows({});
    // With nothing selected, no row is removed, but the last row is selected, as in the "none"
    // removal case.
    app.Remove();
    EXPECT_EQ(app.numberOfRowsInTableView(), 3);
    EXPECT_EQ(app.selectedRows(), (std::vector<long>{2}));
    harness.view.Clear();
    app.RemoveAll();
    EXPECT_EQ(app.numberOfRowsInTableView(), 0);
    EXPECT_TRUE(app.selectedRows().empty());
    // Emptying the list logs a selection of zero rows.
    EXPECT_TRUE(harness.view.Has("SelectRows 0 0"));
    // Selecting from row 0 on an empty list selects nothing.
    app.SelectRowStartingAtRow(0, 1);
    EXPECT_TRUE(app.selectedRows().empty());

    // A size sort after a batch starts again with the width.
    app.application_openFiles({files[0], files[1]});
    WaitForBatches(1); // counted since the log was cleared
    // A descending size sort clears the width flag, as click 2 of SortTable does.
    app.tableView_sortDescriptorsDidChange("Size", false);
    EXPECT_FALSE(app.sortedBywidthFlag);
    app.application_openFiles({files[2]});
    WaitForBatches(2);
    // The batch sets the width flag back.
    EXPECT_TRUE(app.sortedBywidthFlag);
}

} // namespace
