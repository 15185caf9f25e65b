/*
 * Tests LinuxDesktop against a private dbus-daemon. Fake services at the notification and file
 * manager object paths record each message and answer it with a fixed reply. A UrlRecorder set as
 * the QDesktopServices handler for file URLs catches any folder the code opens. The first test
 * checks the arguments of Notify, that a run's success report sent through
 * SetUserNotificationHandler becomes a second notification, and that RevealFile sends ShowItems
 * with the path's bytes percent-encoded and opens no folder. The second test checks that, when the
 * services or the bus are missing, RevealFile opens the parent folder and nothing fails.
 */
#include "WindowFixture.h"

#include "QtTestHelpers.h"

#include "qt/LinuxDesktop.h"

#include "KVLUtil.h"
#include "LocalizedString.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QDesktopServices>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A private session bus for one test, ended with it.
class PrivateBus {
public:
    PrivateBus()
    {
        // --print-address makes the daemon write its bus address as the first line of its output;
        // if it does not start in time, the address stays empty and the tests stop.
        m_Daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (m_Daemon.waitForStarted(10000) && m_Daemon.waitForReadyRead(10000))
            m_Address = QString::fromUtf8(m_Daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // The named connections are dropped before the daemon is killed.
        for (const QString& name : m_Names)
            QDBusConnection::disconnectFromBus(name);
        m_Daemon.kill();
        m_Daemon.waitForFinished(5000);
    }
    const QString& address() const { return m_Address; }
    QDBusConnection Connect(const QString& name)
    {
        m_Names.push_back(name);
        return QDBusConnection::connectToBus(m_Address, name);
    }

private:
    QProcess m_Daemon;
    QString m_Address;
    std::vector<QString> m_Names;
};

// A service object that records the calls it gets and answers each with `reply`.
class FakeService : public QDBusVirtualObject {
public:
    explicit FakeService(QVariantList reply) : m_Reply(std::move(reply)) {}
    // An empty introspection is enough, since the callers send messages by name.
    QString introspect(const QString&) const override { return {}; }
    // Each message is stored and answered with the fixed reply, and returning true marks it
    // handled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        calls.push_back(message);
        connection.send(message.createReply(m_Reply));
        return true;
    }
    std::vector<QDBusMessage> calls;

private:
    QVariantList m_Reply;
};

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

TEST(LinuxDesktop, NotificationAndRevealReachTheDesktopServices)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    QDBusConnection service = bus.Connect("service");
    ASSERT_TRUE(service.isConnected());
    // Notify returns a uint notification id under the freedesktop notification interface, so that
    // service answers with one.
    FakeService notifications({uint(7)});
    FakeService fileManager({});
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/Notifications", &notifications));
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &fileManager));
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

    LinuxDesktop desktop(bus.Connect("client"));
    desktop.Notify("Conversion finished", "2 of 2 documents converted.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.calls.empty(); }, 10000));
    const QDBusMessage& notify = notifications.calls.front();
    EXPECT_EQ(notify.member(), "Notify");
    // The standard Notify call has eight arguments: application name, replaced id, icon, summary,
    // body, actions, hints and timeout.
    ASSERT_EQ(notify.arguments().size(), 8);
    EXPECT_EQ(notify.arguments()[0].toString(), "Vellumax");
    EXPECT_EQ(notify.arguments()[3].toString(), "Conversion finished");
    EXPECT_EQ(notify.arguments()[4].toString(), "2 of 2 documents converted.");
    // The hints arrive as a QDBusArgument, so qdbus_cast turns them into a map before the sound
    // name is read.
    EXPECT_EQ(qdbus_cast<QVariantMap>(notify.arguments()[6]).value("sound-name").toString(), "complete");

    // The result report of a run reaches the desktop as the application's notification.
    SetUserNotificationHandler(
        [&desktop](const std::string& title, const std::string& text) { desktop.Notify(title, text); });
    {
        // The harness is scoped so its window is gone before the notification handler is cleared.
        WindowHarness h;
        WhenMessageBoxShows([](QMessageBox* box) { box->defaultButton()->click(); });
        h.window->core().AlertOnSuccessConversion(0, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.calls.size() == 2; }, 10000));
    }
    SetUserNotificationHandler(nullptr);
    EXPECT_EQ(
        notifications.calls[1].arguments()[3].toString().toStdString(), LocalizedString("ExportCompletedNotification"));
    EXPECT_EQ(notifications.calls[1].arguments()[4].toString().toStdString(), LocalizedString("VellumaxSuccessMsg"));

    UrlRecorder recorder;
    // File URLs go to the recorder's open slot instead of a real file manager.
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    // A name that is not UTF-8 keeps its bytes in the URI.
    desktop.RevealFile("/tmp/out dir/r\xE9sum\xE9.pdf");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileManager.calls.empty(); }, 10000));
    EXPECT_EQ(fileManager.calls.front().member(), "ShowItems");
    EXPECT_EQ(
        fileManager.calls.front().arguments()[0].toStringList(), QStringList{"file:///tmp/out%20dir/r%E9sum%E9.pdf"});
    // Leaves time for a fallback folder opening to show before the check that none happened.
    QTest::qWait(100);
    EXPECT_TRUE(recorder.urls.empty());
    QDesktopServices::unsetUrlHandler("file");
}

TEST(LinuxDesktop, WithoutServicesRevealOpensTheFolderAndNothingFails)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    // This bus has no services, so the calls fail and RevealFile falls back to opening the folder,
    // which is awaited.
    LinuxDesktop desktop(bus.Connect("lonely"));
    desktop.Notify("Title", "Text");
    desktop.RevealFile("/tmp/out/report.pdf");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.urls.empty(); }, 10000));
    // The URL opened is the parent folder of the revealed file.
    EXPECT_EQ(recorder.urls.front(), QUrl("file:///tmp/out"));

    // No session bus at all: the folder is opened at once.
    recorder.urls.clear();
    LinuxDesktop unconnected(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none"));
    unconnected.Notify("Title", "Text");
    unconnected.RevealFile("/tmp/out/report.pdf");
    // The size is checked without waiting, since on an unreachable bus the folder is opened during
    // the RevealFile call.
    ASSERT_EQ(recorder.urls.size(), 1u);
    EXPECT_EQ(recorder.urls.front(), QUrl("file:///tmp/out"));
    QDBusConnection::disconnectFromBus("none");
    QDesktopServices::unsetUrlHandler("file");
}

} // namespace

#include "LinuxDesktopTest.moc"
