#include "qt/DisplayCheck.h"

#include "HttpGet.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (!DisplayAvailable()) {
        std::fputs(kNoDisplayMessage, stderr);
        return 1;
    }
    PlatformHttpInit();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    return QApplication::exec();
}
