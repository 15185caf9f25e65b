#include "qt/DisplayCheck.h"
#include "qt/LinuxDesktop.h"
#include "qt/MainWindow.h"

#include "HttpGet.h"
#include "KVLUtil.h"
#include "ResourcePath.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Qt aborts the process when it finds no display: say what is needed instead.
    if (!DisplayAvailable()) {
        std::fputs(kNoDisplayMessage, stderr);
        return 1;
    }
    PlatformHttpInit();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vellumax");
    QApplication::setDesktopFileName("org.vellumax.Vellumax");
    QApplication::setQuitOnLastWindowClosed(true);
    if (const auto icon = ResourcePath("org.vellumax.Vellumax", "svg"))
        QApplication::setWindowIcon(QIcon(QString::fromStdString(icon->string())));

    LinuxDesktop notifier;
    SetUserNotificationHandler(
        [&notifier](const std::string& title, const std::string& text) { notifier.Notify(title, text); });

    int status = 0;
    {
        MainWindow window;
        window.show();
        // The files to open, as the bytes the program was given (Qt has taken its own options out of argv).
        std::vector<std::filesystem::path> files;
        for (int i = 1; i < argc; ++i)
            files.emplace_back(std::string(argv[i]));
        if (!files.empty())
            window.OpenFiles(files);
        status = QApplication::exec();
    }
    SetUserNotificationHandler(nullptr);
    return status;
}
