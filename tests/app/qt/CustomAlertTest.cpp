/*
 * Drives CustomAlert through real QMessageBox windows. Each test registers a callback that acts on
 * the box once it shows, by clicking a button or pressing a key, then checks the answer that
 * ShowCustomAlertSheet or the alert returns: 1 for the default button, 0 for the alternate and -1
 * for the other. The tests also cover icons by style, copying to the clipboard, calls from a
 * worker thread, the parent chosen without a window, and accessory views.
 */
#include "qt/CustomAlert.h"

#include "QtTestHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

namespace {

TEST(CustomAlert, OnlyADefaultButtonAnswersOne)
{
    QWidget window;
    window.show();
    QString title, informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::WindowModality modality = Qt::NonModal;
    WhenMessageBoxShows([&](QMessageBox* box) {
        title = box->windowTitle();
        informative = box->informativeText();
        icon = box->icon();
        modality = box->windowModality();
        QTest::mouseClick(ButtonWithText(box, "OK"), Qt::LeftButton);
    });
    // Only a default button is given. The box is window-modal on the given window, and style 0
    // shows the information icon.
    EXPECT_EQ(ShowCustomAlertSheet("Done", "All converted", "OK", std::nullopt, std::nullopt, &window), 1);
    EXPECT_EQ(title, "Done");
    EXPECT_EQ(informative, "All converted");
    EXPECT_EQ(icon, QMessageBox::Information); // style 0 informs
    EXPECT_EQ(modality, Qt::WindowModal);
}

TEST(CustomAlert, ButtonsAndStylesGiveTheirCodes)
{
    QWidget window;
    window.show();
    struct Row {
        const char* press;
        unsigned style;
        int code;
        QMessageBox::Icon icon;
    };
    // Styles 0 and 1 show the information icon, style 2 the warning icon.
    for (const Row& row : {Row{"Yes", 1, 1, QMessageBox::Information}, Row{"Cancel", 2, 0, QMessageBox::Warning},
             Row{"Other", 0, -1, QMessageBox::Information}}) {
        CustomAlert alert("Question", "Go on?", "Yes", "Cancel", "Other");
        alert.window = &window;
        alert.alertStyle = row.style;
        int whileUp = 0;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WhenMessageBoxShows([&](QMessageBox* box) {
            // Read inside the callback, responseCode still holds kUnanswered while the box is up;
            // it changes only once a button is pressed.
            whileUp = alert.responseCode;
            icon = box->icon();
            QTest::mouseClick(ButtonWithText(box, row.press), Qt::LeftButton);
        });
        EXPECT_EQ(alert.responseCode, -1);
        alert.showModalSheet();
        EXPECT_EQ(whileUp, CustomAlert::kUnanswered);
        EXPECT_EQ(alert.responseCode, row.code) << row.press;
        EXPECT_EQ(icon, row.icon);
    }
}

// Ctrl+C puts the alert's title and informative text on the clipboard, so a list of failed documents can be
// pasted; a box without informative text copies its title alone.
TEST(CustomAlert, CopyPutsTheTextOnTheClipboard)
{
    QWidget window;
    window.show();
    // The copied text is the title, a blank line, then the informative text; without informative
    // text, the title alone is copied.
    for (const auto& [message, expected] :
        {std::pair<std::string, QString>{"a.xps: not an XPS document\nand 2 more",
             "Some files could not be added.\n\na.xps: not an XPS document\nand 2 more"},
            std::pair<std::string, QString>{"", "Some files could not be added."}}) {
        // Cleared first so the previous row's clipboard cannot make the check pass.
        QGuiApplication::clipboard()->clear();
        WhenMessageBoxShows([](QMessageBox* box) {
            // A shortcut answers only in the active window; the offscreen platform does not always make the box
            // active by the time it shows.
            QApplication::setActiveWindow(box);
            QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
            QTest::mouseClick(ButtonWithText(box, "OK"), Qt::LeftButton);
        });
        EXPECT_EQ(
            ShowCustomAlertSheet("Some files could not be added.", message, "OK", std::nullopt, std::nullopt, &window),
            1);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    }
}

TEST(CustomAlert, EscapeGivesTheAlternateAnswer)
{
    QWidget window;
    window.show();
    // Escape picks the alternate button, so the answer is 0.
    WhenMessageBoxShows([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(ShowCustomAlertSheet("Question", "Go on?", "Yes", "Cancel", std::nullopt, &window), 0);
}

TEST(CustomAlert, AWorkerGetsTheAnswerWhileTheMainThreadRuns)
{
    QWidget window;
    window.show();
    int ticks = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { ++ticks; });
    counter.start(5);
    std::atomic<int> answer{42};
    std::atomic<bool> done{false};
    int ticksWhenUp = -1;
    int ticksBeforeAnswer = -1;
    bool doneBeforeAnswer = true;
    // The box runs in a nested event loop on this thread; the answer is given from inside it.
    WhenMessageBoxShows([&](QMessageBox* box) {
        ticksWhenUp = ticks;
        // The click waits 100 ms so the counter timer can fire on the main thread while the box is
        // up.
        QTimer::singleShot(100, box, [&, box] {
            ticksBeforeAnswer = ticks;
            doneBeforeAnswer = done.load();
            QTest::mouseClick(ButtonWithText(box, "No"), Qt::LeftButton);
        });
    });
    // The worker blocks in ShowCustomAlertSheet while the box runs on the main thread. done is set
    // only after the call returns, and qWaitFor keeps the main event loop running until then.
    std::thread worker([&] {
        answer = ShowCustomAlertSheet("Question", "From a worker", "Yes", "No", std::nullopt, &window);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
    worker.join();
    // The main thread handled its timer while the worker waited for the answer.
    EXPECT_GT(ticksBeforeAnswer, ticksWhenUp);
    EXPECT_FALSE(doneBeforeAnswer);
    EXPECT_EQ(answer.load(), 0);
}

TEST(CustomAlert, WithoutAWindowTheActiveWindowCarriesTheBox)
{
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 5000));
    QWidget* parent = nullptr;
    WhenMessageBoxShows([&](QMessageBox* box) {
        // With a null window, the box is parented to the active window, which is made active and
        // waited for above.
        parent = box->parentWidget();
        box->defaultButton()->click();
    });
    EXPECT_EQ(ShowCustomAlertSheet("Title", "Text", "OK", std::nullopt, std::nullopt, nullptr), 1);
    EXPECT_EQ(parent, &window);
}

TEST(CustomAlert, WaitReturnsOnTheWorkerOnceAnsweredAndRefusesTheMainThread)
{
    CustomAlert alert("Title", "Text", "OK", std::nullopt, std::nullopt);
    // On the main thread, wait returns at once instead of blocking the loop that must show the
    // box. On the waiter thread, it blocks until showModalAlert is answered.
    alert.wait(); // the main thread: refused, returns at once
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        alert.wait();
        woke = true;
    });
    QTest::qWait(50);
    EXPECT_FALSE(woke.load());
    WhenMessageBoxShows([](QMessageBox* box) { box->defaultButton()->click(); });
    alert.showModalAlert();
    waiter.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(alert.responseCode, 1);
}

TEST(CustomAlert, AccessoryViewSitsInTheBoxAndOpenBoxesCanBeAnsweredAtOnce)
{
    QWidget window;
    window.show();
    QWidget accessory;
    accessory.setObjectName("accessory");
    bool inBox = false;
    WhenMessageBoxShows([&](QMessageBox* box) {
        inBox = box->findChild<QWidget*>("accessory") != nullptr;
        // Answering every open alert with its default from inside the callback closes this box
        // with 1.
        CustomAlert::AnswerOpenAlertsWithDefault();
    });
    EXPECT_EQ(ShowCustomAlertWithAccessoryView("Title", "Text", "OK", "Cancel", std::nullopt, &window, &accessory), 1);
    EXPECT_TRUE(inBox);
    // After the box closes, the accessory has no parent again, so it is not destroyed with the box
    // and stays the caller's.
    EXPECT_EQ(accessory.parent(), nullptr);
}

} // namespace
