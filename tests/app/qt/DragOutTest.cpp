/*
 * Tests how the table prepares a drag out of the window. PrepareDragOut converts the given rows to
 * PDF files in a private temporary folder whose name starts with "Vellumax-drag-", then returns
 * their file URLs, or nothing when the preparation is cancelled or fails. The converters' gate
 * holds runs back so a test can see the progress overlay or release the mouse while a run waits.
 * DragFolders counts the private folders to show that cancelling, failing or ending without a drop
 * removes them.
 */
#include "WindowFixture.h"

#include "QtTestHelpers.h"

#include "qt/DocumentTableView.h"
#include "qt/ProgressHUDView.h"

#include "TempDir.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The private drag folders in the temporary folder.
std::vector<std::filesystem::path> DragFolders()
{
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        // rfind with position 0 matches only at the start of the name, making this a prefix test.
        if (entry.path().filename().string().rfind("Vellumax-drag-", 0) == 0)
            folders.push_back(entry.path());
    }
    return folders;
}

TEST(DragOut, PreparationShowsTheOverlayAndGivesTheWrittenPDFs)
{
    TempDir dir;
    WindowHarness h;
    MainWindow& w = *h.window;
    ASSERT_TRUE(h.Add({dir.WriteFile("report.xps", ""), dir.WriteFile("memo.xps", "")}, 2));
    bool overlayShown = false;
    QTimer watch;
    // The watch can fire only while PrepareDragOut keeps the event loop running, so it notes
    // whether the overlay was ever visible during the wait.
    QObject::connect(&watch, &QTimer::timeout, [&] { overlayShown = overlayShown || w.table()->hud()->isVisible(); });
    watch.start(1);
    // The closed gate holds the runs for 100 ms, long enough for the watch to see the overlay.
    h.converters->gate->Close();
    QTimer::singleShot(100, [&] { h.converters->gate->Open(); });
    const std::optional<QList<QUrl>> urls = w.table()->PrepareDragOut({0, 1});
    watch.stop();
    ASSERT_TRUE(urls.has_value());
    EXPECT_TRUE(overlayShown);
    EXPECT_FALSE(w.table()->hud()->isVisible());
    ASSERT_EQ(urls->size(), 2);
    std::vector<std::string> names;
    for (const QUrl& url : *urls) {
        ASSERT_EQ(url.scheme(), "file");
        const std::filesystem::path file = url.toLocalFile().toStdString();
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
        names.push_back(file.filename().string());
    }
    // The URLs follow the row order, and each file keeps its document's name with the .pdf
    // extension.
    EXPECT_EQ(names, (std::vector<std::string>{"report.pdf", "memo.pdf"}));
    ASSERT_EQ(DragFolders().size(), 1u);
    // No drop: the folder goes.
    w.core().EndDragOut(false);
    EXPECT_TRUE(DragFolders().empty());
    // Every run of a drag saves all pages as PDF at 72 dpi.
    for (const VellumaxConversionSettings& s : h.converters->settings) {
        EXPECT_EQ(s.outputKind, ConversionOutputPDF);
        EXPECT_EQ(s.pageRangeKind, PageRangeAll);
        EXPECT_EQ(s.resolution, 72);
    }
}

TEST(DragOut, AReleaseBeforeTheEndCancelsAndRemovesThePrivateFolder)
{
    TempDir dir;
    WindowHarness h;
    MainWindow& w = *h.window;
    ASSERT_TRUE(h.Add({dir.WriteFile("a.xps", ""), dir.WriteFile("b.xps", "")}, 2));
    h.converters->gate->Close();
    // Once the first run has started and is held by the closed gate, the timer releases the mouse
    // to cancel the preparation.
    auto* release = new QTimer(w.table());
    QObject::connect(release, &QTimer::timeout, [&, release] {
        if (h.converters->started.load() == 1) {
            release->stop();
            QTest::mouseRelease(w.table()->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
        }
    });
    release->start(5);
    EXPECT_FALSE(w.table()->PrepareDragOut({0, 1}).has_value());
    // A count of one shows that the second document was never started after the release.
    EXPECT_EQ(h.converters->started.load(), 1);
    EXPECT_TRUE(DragFolders().empty());
    EXPECT_FALSE(w.table()->preparingDragOut());
}

TEST(DragOut, ARunThatConvertsNothingGivesNoDragAndTheFailureAlert)
{
    TempDir dir;
    WindowHarness h;
    MainWindow& w = *h.window;
    ASSERT_TRUE(h.Add({dir.WriteFile("a.xps", "")}, 1));
    // Every run reports failure, so no PDF is written.
    h.converters->result = false;
    QString title;
    int buttons = 0;
    WhenMessageBoxShows([&](QMessageBox* box) {
        title = box->windowTitle();
        buttons = static_cast<int>(box->buttons().size());
        box->defaultButton()->click();
    });
    EXPECT_FALSE(w.table()->PrepareDragOut({0}).has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !title.isEmpty(); }, 10000));
    EXPECT_EQ(title.toStdString(), LocalizedString("VellumaxFailureMsg"));
    // The failure alert offers a single button.
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(DragFolders().empty());
}

} // namespace
