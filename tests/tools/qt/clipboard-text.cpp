// Prints the text the X clipboard holds (what a user would paste), for the end-to-end scripts that copy an
// alert's text with Ctrl+C. Exits 1 when the clipboard holds no text.
#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
    if (text.isEmpty())
        return 1;
    std::fwrite(text.data(), 1, static_cast<size_t>(text.size()), stdout);
    return 0;
}
