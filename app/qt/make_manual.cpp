// Makes the user manual's PDF from its HTML at build time: make_manual <manual.html> <output.pdf>.
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char** argv)
{
    // Exits with 2 on a wrong argument count and with 1 when the input cannot be read or nothing
    // is written.
    if (argc != 3) {
        std::fputs("usage: make_manual <manual.html> <output.pdf>\n", stderr);
        return 2;
    }
    // A QGuiApplication must exist before text layout and PDF output can use fonts.
    QGuiApplication app(argc, argv);
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "make_manual: cannot read %s\n", argv[1]);
        return 1;
    }
    QTextDocument document;
    document.setHtml(QString::fromUtf8(input.readAll()));
    const QString output = QString::fromLocal8Bit(argv[2]);
    {
        QPdfWriter writer(output);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setTitle("Vellumax User Manual");
        writer.setCreator("Vellumax");
        document.print(&writer);
    }
    // print reports no status, so an empty output file is the only sign of failure.
    if (QFile(output).size() == 0) {
        std::fprintf(stderr, "make_manual: nothing written to %s\n", argv[2]);
        return 1;
    }
    return 0;
}
