/*
 * Tests the progress sheet over a Save As PDF run of four documents. StartRun adds the files,
 * selects them, runs the command and accepts the destination dialog. Each test closes the
 * converters' gate first, so the first document blocks and the sheet can be seen mid-run. One test
 * then opens the gate and checks that, when the end alert appears, the sheet is already gone and
 * its bar is full. The other presses Escape and checks that the run stops after one document
 * without an alert.
 */
#include "WindowFixture.h"

#include "QtTestHelpers.h"

#include "qt/DestinationDialog.h"
#include "qt/DocumentTableView.h"
#include "qt/ProgressSheet.h"

#include "TempDir.h"

#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace {

// Adds four documents, selects them and starts Save As PDF into `out`.
void StartRun(WindowHarness& h, TempDir& dir, const std::filesystem::path& out)
{
    ASSERT_TRUE(h.Add({dir.WriteFile("a.xps", ""), dir.WriteFile("b.xps", ""), dir.WriteFile("c.xps", ""),
                          dir.WriteFile("d.xps", "")},
        4));
    h.window->table()->selectAll();
    h.window->RunCommand(CommandKind::SaveAsPDF);
    auto* dialog = h.window->findChild<DestinationDialog*>("DestinationDialog");
    ASSERT_NE(dialog, nullptr);
    // The output folder must exist before the dialog is pointed at it.
    std::filesystem::create_directories(out);
    dialog->setDirectory(QString::fromStdString(out.string()));
    static_cast<QDialog*>(dialog)->accept();
}

TEST(ProgressSheet, FollowsARunAndClosesAtItsEnd)
{
    TempDir dir;
    WindowHarness h;
    // Closed before the run starts, so the first ConvertXPSDocument waits in the gate.
    h.converters->gate->Close();
    StartRun(h, dir, dir / "out");
    ProgressSheet* sheet = h.window->progressSheet();
    // Exactly one conversion started means the run is held at the gate while the sheet is up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible() && h.converters->started.load() == 1; }, 20000));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->documentBar()->maximum(), 6);
    EXPECT_FALSE(sheet->documentLine()->text().isEmpty());

    int barAtEnd = -1;
    bool sheetUpAtAlert = true;
    bool alert = false;
    // Records the bar and the sheet's visibility at the moment the alert appears, then clicks the
    // default button so the box's exec() returns.
    WhenMessageBoxShows([&](QMessageBox* box) {
        alert = true;
        barAtEnd = sheet->documentBar()->value();
        sheetUpAtAlert = sheet->isVisible();
        box->defaultButton()->click();
    });
    h.converters->gate->Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alert; }, 30000));
    EXPECT_EQ(barAtEnd, sheet->documentBar()->maximum());
    EXPECT_FALSE(sheetUpAtAlert);
    EXPECT_EQ(h.converters->started.load(), 4);
}

TEST(ProgressSheet, EscapeCancelsTheRunWithoutAnAlert)
{
    TempDir dir;
    WindowHarness h;
    h.converters->gate->Close();
    StartRun(h, dir, dir / "out");
    ProgressSheet* sheet = h.window->progressSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible() && h.converters->started.load() == 1; }, 20000));
    bool alert = false;
    QTimer* watch = WhenMessageBoxShows([&](QMessageBox* box) {
        alert = true;
        box->defaultButton()->click();
    });
    // Escape sets the run's cancel flag, which lets the blocked converter leave the gate through
    // its cancelled predicate.
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 20000));
    // A further pause gives a late alert time to appear before the check.
    QTest::qWait(300);
    EXPECT_FALSE(alert);
    EXPECT_EQ(h.converters->started.load(), 1);
    // The watch is deleted by hand because no box appeared, so it never removed itself.
    h.converters->gate->Open();
    delete watch;
}

} // namespace
