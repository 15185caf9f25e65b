/*
 * Wraps desktop services around the session D-Bus and Qt's desktop services. Notify and RevealFile
 * send asynchronous D-Bus method calls. RevealFile falls back to opening the folder that holds the
 * file when the bus is down or the call replies with an error. OpenURL and OpenDocument go through
 * QDesktopServices, and OpenDocument first asks xdg-mime whether any default application exists
 * for the type. FileURI builds the file URLs that all of these use.
 */
#include "LinuxDesktop.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>
#include <QVariantMap>

LinuxDesktop::LinuxDesktop() : LinuxDesktop(QDBusConnection::sessionBus()) {}

LinuxDesktop::LinuxDesktop(const QDBusConnection& bus) : m_Bus(bus) {}

QString LinuxDesktop::FileURI(const std::filesystem::path& path)
{
    // On POSIX native() is the raw byte string, so names that are not UTF-8 reach the encoder
    // unchanged.
    const std::string& bytes = path.native();
    const QByteArray encoded =
        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toPercentEncoding("/-._~");
    return QString::fromLatin1("file://") + QString::fromLatin1(encoded);
}

void LinuxDesktop::Notify(const std::string& title, const std::string& text) const
{
    if (!m_Bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
    QVariantMap hints;
    hints.insert("sound-name", QString("complete"));
    // Arguments in the Notify order: application name, replaces-id 0 (a new notification), icon,
    // summary, body, no actions, hints, and timeout -1 (the server's default).
    call << QString("Vellumax") << uint(0) << QString("org.vellumax.Vellumax")
         << QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()))
         << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())) << QStringList() << hints << -1;
    // The reply is never read, so a missing notification daemon goes unnoticed.
    m_Bus.asyncCall(call);
}

void LinuxDesktop::RevealFile(const std::filesystem::path& file) const
{
    // The folder URL is built before the bus check because both fallbacks need it. The lambda
    // captures it by value because the reply arrives after this method has returned.
    const QUrl folder = QUrl::fromEncoded(FileURI(file.parent_path()).toLatin1());
    if (!m_Bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{FileURI(file)} << QString();
    // The watcher has no parent; the finished handler frees it with deleteLater.
    auto* watcher = new QDBusPendingCallWatcher(m_Bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* finished) {
        if (finished->isError())
            QDesktopServices::openUrl(folder);
        finished->deleteLater();
    });
}

void LinuxDesktop::OpenURL(const std::string& url) const
{
    if (url.empty())
        return;
    QUrl target;
    // A leading '/' marks a local path that still needs percent-encoding; anything else must
    // already be an encoded URL with a scheme.
    if (url.front() == '/')
        target = QUrl::fromEncoded(FileURI(url).toLatin1());
    else
        target = QUrl::fromEncoded(QByteArray(url.data(), static_cast<qsizetype>(url.size())));
    QDesktopServices::openUrl(target);
}

bool LinuxDesktop::OpenDocument(const std::filesystem::path& file, const std::string& mimeType) const
{
    // xdg-open answers success also when no application takes the type: the default is asked for first.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
        {QStringLiteral("query"), QStringLiteral("default"), QString::fromStdString(mimeType)});
    // waitForFinished is false on a timeout or when xdg-mime cannot start. The kill and the short
    // wait reap the process before this method returns.
    if (!query.waitForFinished(5000)) {
        query.kill();
        query.waitForFinished(1000);
        return false;
    }
    // Empty output means the desktop names no default application for the type.
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0 ||
        query.readAllStandardOutput().trimmed().isEmpty())
        return false;
    return QDesktopServices::openUrl(QUrl::fromEncoded(FileURI(file).toLatin1()));
}
