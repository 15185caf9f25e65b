#pragma once

#include <QDBusConnection>
#include <QString>

#include <filesystem>
#include <string>

// The desktop's services: notifications through org.freedesktop.Notifications, revealing a file through
// org.freedesktop.FileManager1 (else opening its folder), opening files and pages with the user's default
// application. Nothing fails when there is no session bus, no notification daemon, no file manager service
// or no opener: the request is dropped or takes the fallback. Main thread only.
class LinuxDesktop {
public:
    // On the session bus (connected lazily by Qt; not connected when there is none).
    LinuxDesktop();
    explicit LinuxDesktop(const QDBusConnection& bus);

    // Posts a notification from "Vellumax" with the sound hint "complete"; does not wait for the answer.
    void Notify(const std::string& title, const std::string& text) const;
    // Shows `file` selected in the file manager; without one, opens the folder that holds it.
    void RevealFile(const std::filesystem::path& file) const;
    virtual ~LinuxDesktop() = default;
    LinuxDesktop(const LinuxDesktop&) = delete;
    LinuxDesktop& operator=(const LinuxDesktop&) = delete;

    // Opens a file or folder (a path) or a page (an address with a scheme) with the default application.
    void OpenURL(const std::string& url) const;
    // Opens the document `file` of the type `mimeType` with the desktop's default application for that type.
    // False when the desktop names none (xdg-mime asked, for at most five seconds) or it cannot be started.
    virtual bool OpenDocument(const std::filesystem::path& file, const std::string& mimeType) const;

    // "file://" followed by the path's bytes, percent-encoded (a path that is not UTF-8 keeps its bytes).
    static QString FileURI(const std::filesystem::path& path);

private:
    QDBusConnection m_Bus;
};
