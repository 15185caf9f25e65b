#include "WindowFixture.h"

#include "qt/DocumentTableModel.h"
#include "qt/DocumentTableView.h"

#include "QtTestHelpers.h"
#include "TempDir.h"
#include "XpsBuilder.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The documents' names in row order.
std::vector<std::string> Names(MainWindow& window)
{
    std::vector<std::string> names;
    for (long row = 0; row < window.core().numberOfRowsInTableView(); ++row)
        names.push_back(window.core().GetPathAtIndexImageList(row)->filename().string());
    return names;
}

void ClickHeader(DocumentTableView* table, int section)
{
    QHeaderView* header = table->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// Sends a drag carrying `mime` into the table's viewport and drops it on `row` (-1: below the rows); true when
// the drop was accepted.
bool Drop(DocumentTableView* table, QMimeData* mime, int row)
{
    QPoint at(table->viewport()->width() / 2, table->viewport()->height() - 2);
    if (row >= 0)
        at = table->visualRect(table->model()->index(row, 1)).center();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &drop);
    return drop.isAccepted();
}

QMimeData* UrlsOf(const std::vector<std::filesystem::path>& files)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const auto& file : files)
        urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
    mime->setUrls(urls);
    return mime;
}

TEST(DocumentTableView, SizeSortsCycleAndABatchClearsTheIndicator)
{
    TempDir dir;
    WindowHarness h;
    MainWindow& w = *h.window;
    // width x height: a 300 x 900, b 100 x 700, c 200 x 800, d has no pages and always sorts last.
    h.probe->facts = {
        {"a.xps", {1, 300, 900}}, {"b.xps", {1, 100, 700}}, {"c.xps", {1, 200, 500}}, {"d.xps", {0, 0, 0}}};
    ASSERT_TRUE(h.Add({dir.WriteFile("a.xps", ""), dir.WriteFile("b.xps", ""), dir.WriteFile("c.xps", ""),
                          dir.WriteFile("d.xps", "")},
        4));
    EXPECT_EQ(w.table()->model()->headerData(3, Qt::Horizontal).toString(), "Size");
    EXPECT_EQ(w.table()->model()->headerData(0, Qt::Horizontal, Qt::InitialSortOrderRole).value<Qt::SortOrder>(),
        Qt::AscendingOrder);
    const std::vector<std::vector<std::string>> expected = {
        {"b.xps", "c.xps", "a.xps", "d.xps"}, // width ascending
        {"a.xps", "c.xps", "b.xps", "d.xps"}, // width descending
        {"c.xps", "b.xps", "a.xps", "d.xps"}, // height ascending
        {"a.xps", "b.xps", "c.xps", "d.xps"}, // height descending
    };
    for (const auto& order : expected) {
        ClickHeader(w.table(), 3);
        EXPECT_EQ(Names(w), order);
        EXPECT_EQ(w.table()->horizontalHeader()->sortIndicatorSection(), 3);
    }
    EXPECT_EQ(w.table()->model()->index(0, 3).data().toString(), "300 x 900");
    EXPECT_EQ(w.table()->model()->index(0, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignVCenter,
        Qt::AlignVCenter);

    ASSERT_TRUE(h.Add({dir.WriteFile("e.xps", "")}, 5));
    EXPECT_EQ(w.table()->horizontalHeader()->sortIndicatorSection(), -1);
    // The next size sort starts again with the width.
    ClickHeader(w.table(), 3);
    EXPECT_EQ(Names(w).front(), "b.xps");
    // No column: nothing happens.
    const auto before = Names(w);
    w.table()->model()->sort(-1, Qt::AscendingOrder);
    EXPECT_EQ(Names(w), before);
}

TEST(DocumentTableView, DropsAddLocalFilesAtTheDropRowOnly)
{
    TempDir dir;
    WindowHarness h;
    MainWindow& w = *h.window;
    ASSERT_TRUE(h.Add({dir.WriteFile("r0.xps", ""), dir.WriteFile("r1.xps", ""), dir.WriteFile("r2.xps", ""),
                          dir.WriteFile("r3.xps", "")},
        4));

    // Two files dropped on row 2 become rows 2 and 3 and are selected.
    std::unique_ptr<QMimeData> two(UrlsOf({dir.WriteFile("n1.xps", ""), dir.WriteFile("n2.xps", "")}));
    EXPECT_TRUE(Drop(w.table(), two.get(), 2));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.core().numberOfRowsInTableView() == 6 && w.action(MainWindow::Action::AddFiles)->isEnabled(); },
        10000));
    EXPECT_EQ(Names(w), (std::vector<std::string>{"r0.xps", "r1.xps", "n1.xps", "n2.xps", "r2.xps", "r3.xps"}));
    EXPECT_EQ(w.table()->SelectedRows(), (std::vector<long>{2, 3}));

    // A drag that comes from the table itself (it carries the table's private type) is refused.
    std::unique_ptr<QMimeData> own(UrlsOf({dir.WriteFile("own.xps", "")}));
    own->setData(DocumentTableView::kOwnDragType, QByteArray());
    EXPECT_FALSE(Drop(w.table(), own.get(), 1));

    // URLs that are not local files are ignored.
    auto web = std::make_unique<QMimeData>();
    web->setUrls({QUrl("http://example.com/a.xps")});
    EXPECT_FALSE(Drop(w.table(), web.get(), -1));
    QTest::qWait(50);
    EXPECT_EQ(w.core().numberOfRowsInTableView(), 6);

    // Below the rows: the end of the list.
    std::unique_ptr<QMimeData> last(UrlsOf({dir.WriteFile("z.xps", "")}));
    EXPECT_TRUE(Drop(w.table(), last.get(), -1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.core().numberOfRowsInTableView() == 7; }, 10000));
    EXPECT_EQ(Names(w).back(), "z.xps");
}

TEST(DocumentTableView, DroppedPathsKeepTheirBytes)
{
    struct Row {
        const char* url;
        std::optional<std::string> path;
    };
    const Row rows[] = {
        {"file:///tmp/r%E9sum%E9.xps", "/tmp/r\xE9sum\xE9.xps"},
        {"file:///tmp/line%0Abreak.xps", "/tmp/line\nbreak.xps"},
        {"file:///tmp/50%25.xps", "/tmp/50%.xps"},
        {"file://localhost/tmp/a.xps", "/tmp/a.xps"},
        {"http://example.com/a.xps", std::nullopt},
        {"file://otherhost/tmp/a.xps", std::nullopt},
        {"file:///tmp/nul%00.xps", std::nullopt},
    };
    for (const Row& row : rows) {
        const auto path = DocumentTableView::LocalPathOf(QUrl::fromEncoded(row.url));
        EXPECT_EQ(path ? std::optional<std::string>(path->native()) : std::nullopt, row.path) << row.url;
    }
}

TEST(DocumentTableView, ManyDroppedURLsAreOneBatchAndOddFilesDoNotHang)
{
    TempDir dir;
    // The real probe: it must not wait on the FIFO nor walk the loop.
    MainWindow w(std::make_unique<WindowConverters>(std::make_shared<WindowConverters::Shared>()),
        MakeXPSDocumentProbe(), std::make_unique<MacAppStoreRating>("", "", std::chrono::seconds(1)));
    w.show();
    const auto real = dir / "real.xps";
    XpsBuilder::SampleOnePage(XpsBuilder::Flavor::XPS).writeTo(real);
    // A FIFO named like a document and a folder holding a link to itself.
    const auto fifo = dir / "a.xps";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "loop");
    std::filesystem::create_directory_symlink(dir / "loop", dir / "loop" / "again");
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (int i = 0; i < 100000; ++i)
        urls << QUrl::fromLocalFile(QString("/nonexistent/%1.xps").arg(i));
    urls << QUrl::fromLocalFile(QString::fromStdString(fifo.string()))
         << QUrl::fromLocalFile(QString::fromStdString((dir / "loop").string()))
         << QUrl::fromLocalFile(QString::fromStdString(real.string()));
    mime->setUrls(urls);
    // The batch ends with one alert: ten of the files it could not list by name, then the count of the others.
    QString refusals;
    WhenMessageBoxShows([&](QMessageBox* box) {
        refusals = box->informativeText();
        box->defaultButton()->click();
    });
    EXPECT_TRUE(Drop(w.table(), mime.get(), -1));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return w.core().numberOfRowsInTableView() == 1 && w.action(MainWindow::Action::AddFiles)->isEnabled() &&
                !refusals.isEmpty();
        },
        120000));
    EXPECT_EQ(Names(w), (std::vector<std::string>{"real.xps"}));
    const QStringList lines = refusals.split('\n');
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines.front(), "0.xps: not an XPS document");
    EXPECT_EQ(lines.back(), "and 99991 more");
}

} // namespace
