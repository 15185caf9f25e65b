#include "WindowFixture.h"

#include "QtTestHelpers.h"

#include "qt/DestinationDialog.h"
#include "qt/DocumentTableView.h"

#include "core/Preferences.h"

#include "KVLUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

std::filesystem::path PreferenceFile()
{
    return PreferenceFilePath(kPreferenceFileFormat);
}

// Counts the notifications posted while it lives.
struct NotificationCounter {
    NotificationCounter()
    {
        SetUserNotificationHandler([this](const std::string&, const std::string&) { ++count; });
    }
    ~NotificationCounter() { SetUserNotificationHandler(nullptr); }
    std::atomic<int> count{0};
};

// Closes the window by `close` and waits for the close road's end: true when the window was closed for good
// (the application's last window: the program then quits, as the end-to-end test sees).
bool CloseAndWait(MainWindow& window, const std::function<void()>& close)
{
    EXPECT_TRUE(window.testAttribute(Qt::WA_QuitOnClose));
    close();
    const bool ended = QTest::qWaitFor([&] { return window.closed() && !window.isVisible(); }, 30000);
    if (!ended)
        ADD_FAILURE() << "closed " << window.closed() << ", visible " << window.isVisible();
    return ended;
}

TEST(WindowClose, ClosingWritesThePreferencesAndQuits)
{
    std::filesystem::remove(PreferenceFile());
    {
        WindowHarness h;
        h.window->core().options.imageResolutionPopUpOutlet.text = "300";
        ASSERT_TRUE(CloseAndWait(*h.window, [&] { h.window->close(); }));
    }
    const auto written = PlatformReadPropertyList(PreferenceFile());
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->size(), 9u);
    EXPECT_EQ(std::get<int64_t>(written->at("ImageResolutionOption")), 300);

    // Quit takes the same road, and the next window starts from what the last one wrote.
    WindowHarness h;
    EXPECT_EQ(h.window->core().options.imageResolutionPopUpOutlet.text, "300");
    std::filesystem::remove(PreferenceFile());
    ASSERT_TRUE(CloseAndWait(*h.window, [&] { h.window->action(MainWindow::Action::Quit)->trigger(); }));
    EXPECT_TRUE(std::filesystem::exists(PreferenceFile()));
}

// Closing while a conversion blocks and an add batch waits: no deadlock, both workers end, the preferences are
// written, and neither an alert nor a notification follows.
TEST(WindowClose, ClosingWhileWorkersRunWaitsForThemWithoutBlocking)
{
    TempDir dir;
    NotificationCounter notifications;
    std::filesystem::remove(PreferenceFile());
    WindowHarness h;
    MainWindow& w = *h.window;
    ASSERT_TRUE(h.Add({dir.WriteFile("a.xps", ""), dir.WriteFile("b.xps", "")}, 2));
    w.table()->selectAll();

    // The conversion blocks in its first document.
    h.converters->gate->Close();
    bool alertShown = false;
    QTimer* watch = WhenMessageBoxShows([&](QMessageBox* box) {
        alertShown = true;
        box->defaultButton() ? box->defaultButton()->click() : box->reject();
    });
    w.RunCommand(CommandKind::ConvertToText);
    auto* dialog = w.findChild<QFileDialog*>("DestinationDialog");
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(dir.path().string()));
    dialog->selectFile(QString::fromStdString(dir.path().string()));
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.converters->started.load() == 1; }, 10000));

    // An add batch waits behind its probe.
    h.probe->gate->Close();
    w.OpenFiles({dir.WriteFile("c.xps", "")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.probe->gate->waiting() == 1; }, 10000));
    // The probe's gate opens by itself a little later, as a slow disk would.
    std::thread opener([gate = h.probe->gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate->Open();
    });

    ASSERT_TRUE(CloseAndWait(w, [&] { w.close(); }));
    opener.join();
    EXPECT_EQ(h.converters->started.load(), 1); // the second document never started
    EXPECT_TRUE(std::filesystem::exists(PreferenceFile()));
    EXPECT_FALSE(alertShown);
    EXPECT_EQ(notifications.count.load(), 0);
    if (QMessageBox* box = VisibleMessageBox())
        box->reject();
    delete watch;
}

} // namespace
