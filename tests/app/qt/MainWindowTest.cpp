#include "WindowFixture.h"

#include "qt/DocumentTableView.h"

#include "QtTestHelpers.h"
#include "TempDir.h"

#include "ResourcePath.h"

#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

using Action = MainWindow::Action;

// The enabled state of the items the core decides, as the menu bar, the context menu and the toolbar show it.
struct Enabled {
    bool commands, add, remove, removeAll, selectAll, reveal;
    bool operator==(const Enabled&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Enabled& e)
{
    return out << "{commands " << e.commands << ", add " << e.add << ", remove " << e.remove << ", removeAll "
               << e.removeAll << ", selectAll " << e.selectAll << ", reveal " << e.reveal << "}";
}

// True when every place that carries `action` shows `enabled`.
bool EverywhereEnabled(MainWindow& window, QAction* action, bool enabled)
{
    bool found = false;
    for (QAction* menu : window.menuBar()->actions()) {
        if (menu->menu() && menu->menu()->actions().contains(action))
            found = true;
    }
    if (window.contextMenu()->actions().contains(action))
        found = true;
    if (QWidget* button = window.toolbar()->widgetForAction(action); button && button->isEnabled() != enabled)
        return false;
    return found && action->isEnabled() == enabled;
}

Enabled StateOf(MainWindow& window)
{
    auto state = [&](Action which) {
        QAction* action = window.action(which);
        const bool enabled = action->isEnabled();
        EXPECT_TRUE(EverywhereEnabled(window, action, enabled)) << action->objectName().toStdString();
        return enabled;
    };
    const bool commands = state(Action::SaveAsPDF);
    for (Action which : {Action::ConvertAsImages, Action::ConvertToText, Action::ExtractImages})
        EXPECT_EQ(state(which), commands);
    // The toolbar's Add button carries the add action as its default.
    auto* add = window.toolbar()->findChild<QWidget*>("AddToolButton");
    EXPECT_EQ(add->isEnabled(), state(Action::AddFiles));
    return {commands, state(Action::AddFiles), state(Action::Remove), state(Action::RemoveAll),
        state(Action::SelectAll), state(Action::Reveal)};
}

TEST(MainWindow, Enabling)
{
    TempDir dir;
    WindowHarness h;
    MainWindow& w = *h.window;
    const Enabled none{false, true, false, false, false, false};

    // The empty list: no command, no removal.
    EXPECT_EQ(StateOf(w), none);

    // After a batch that added nothing the commands are enabled whatever the list holds, until the next reset.
    // The batch ends with an alert naming the file it could not list.
    std::string refusal;
    WhenMessageBoxShows([&](QMessageBox* box) {
        refusal = box->text().toStdString() + "|" + box->informativeText().toStdString();
        box->defaultButton()->click();
    });
    ASSERT_TRUE(h.Add({dir.WriteFile("notes.txt", "x")}, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refusal.empty(); }, 10000));
    EXPECT_EQ(refusal, "Some files could not be added.|notes.txt: not an XPS document");
    EXPECT_EQ(StateOf(w), (Enabled{true, true, false, false, false, false}));

    // While documents are being added: add, remove and the commands are disabled.
    h.probe->gate->Close();
    w.OpenFiles({dir.WriteFile("a.xps", "x")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.probe->gate->waiting() == 1; }, 10000));
    QTest::qWait(20);
    EXPECT_EQ(StateOf(w), (Enabled{false, false, false, false, false, false}));
    h.probe->gate->Open();

    // One row, selected by the batch: everything, reveal too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.action(Action::AddFiles)->isEnabled(); }, 10000));
    ASSERT_EQ(w.core().numberOfRowsInTableView(), 1);
    EXPECT_EQ(StateOf(w), (Enabled{true, true, true, true, true, true}));

    // Three rows, two selected: reveal needs exactly one.
    ASSERT_TRUE(h.Add({dir.WriteFile("b.xps", "x"), dir.WriteFile("c.xps", "x")}, 3));
    w.table()->selectRow(0);
    EXPECT_EQ(StateOf(w), (Enabled{true, true, true, true, true, true}));
    w.table()->selectionModel()->select(
        w.table()->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(w.table()->SelectedRows(), (std::vector<long>{0, 2}));
    EXPECT_EQ(StateOf(w), (Enabled{true, true, true, true, true, false}));

    // Removing every row leaves nothing to convert or remove.
    w.action(Action::RemoveAll)->trigger();
    EXPECT_EQ(StateOf(w), none);
}

TEST(MainWindow, WithoutAStoreAddressTheRatingItemIsHiddenAndNoLookupStarts)
{
    auto rating = std::make_unique<MacAppStoreRating>("", "", std::chrono::seconds(1));
    MacAppStoreRating* lookup = rating.get();
    MainWindow window(std::make_unique<WindowConverters>(std::make_shared<WindowConverters::Shared>()),
        std::make_unique<WindowProbe>(), std::move(rating));
    window.show();
    QTest::qWait(20); // the lookup would start once the event loop runs
    EXPECT_FALSE(window.action(Action::Rate)->isVisible());
    EXPECT_FALSE(lookup->LookupStarted());
    EXPECT_EQ(window.windowTitle(), "Vellumax");
    // Every menu title comes from the string table.
    QStringList titles;
    for (QAction* menu : window.menuBar()->actions())
        titles << menu->text();
    EXPECT_EQ(titles, (QStringList{"File", "Edit", "Convert", "Help"}));
}

// A desktop whose PDF viewer is there or not.
class ManualDesktop final : public LinuxDesktop {
public:
    explicit ManualDesktop(bool viewer)
        : LinuxDesktop(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "manual")), m_Viewer(viewer)
    {}
    bool OpenDocument(const std::filesystem::path& file, const std::string& mimeType) const override
    {
        opened.push_back(file.string() + " " + mimeType);
        return m_Viewer;
    }
    mutable std::vector<std::string> opened;

private:
    bool m_Viewer;
};

// Help > User Manual opens the manual as a PDF; when nothing can show it, an alert says so and where it is.
TEST(MainWindow, AManualThatCannotBeOpenedSaysWhereItIs)
{
    TempDir resources;
    const std::filesystem::path manual = resources.WriteFile("Vellumax User Manual.pdf", "%PDF-1.4\n");
    SetResourceFolderForTesting(resources.path());
    for (const bool viewer : {true, false}) {
        SCOPED_TRACE(viewer ? "with a viewer" : "without a viewer");
        auto desktopObject = std::make_unique<ManualDesktop>(viewer);
        ManualDesktop* desktop = desktopObject.get();
        MainWindow window(std::make_unique<WindowConverters>(std::make_shared<WindowConverters::Shared>()),
            std::make_unique<WindowProbe>(), std::make_unique<MacAppStoreRating>("", "", std::chrono::seconds(1)),
            std::move(desktopObject));
        window.show();
        std::string title;
        std::string informative;
        QTimer* watcher = WhenMessageBoxShows([&](QMessageBox* box) {
            title = box->text().toStdString();
            informative = box->informativeText().toStdString();
            box->defaultButton()->click();
        });
        window.action(Action::UserManual)->trigger();
        QTest::qWait(50);
        EXPECT_EQ(desktop->opened, std::vector<std::string>{manual.string() + " application/pdf"});
        if (viewer) {
            EXPECT_EQ(title, "");
            watcher->stop();
            watcher->deleteLater();
        } else {
            EXPECT_EQ(title, "The user manual could not be opened.");
            EXPECT_EQ(
                informative, "No application to show PDF files could be started. The manual is at " + manual.string());
        }
    }
    SetResourceFolderForTesting(std::nullopt);
}

} // namespace
