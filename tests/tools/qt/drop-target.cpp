// A small window that takes drops of files (text/uri-list) and copies each dropped local file into a folder, as
// a file manager does: drop-target <folder>. Prints each copied file's path on standard output. Used by the
// end-to-end drag-out test under a virtual X server.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

class DropTarget : public QLabel {
public:
    explicit DropTarget(std::filesystem::path folder) : QLabel("Drop files here"), m_Folder(std::move(folder))
    {
        setWindowTitle("drop-target");
        setAlignment(Qt::AlignCenter);
        setAcceptDrops(true);
        resize(300, 300);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override
    {
        bool copied = false;
        for (const QUrl& url : event->mimeData()->urls()) {
            if (!url.isLocalFile())
                continue;
            const std::filesystem::path source(QFile::encodeName(url.toLocalFile()).toStdString());
            const std::filesystem::path target = m_Folder / source.filename();
            std::error_code ec;
            if (std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec)) {
                std::printf("%s\n", target.c_str());
                std::fflush(stdout);
                copied = true;
            }
        }
        if (copied) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        }
    }

private:
    std::filesystem::path m_Folder;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: drop-target <folder>\n", stderr);
        return 2;
    }
    DropTarget window{std::filesystem::path(argv[1])};
    window.show();
    return QApplication::exec();
}
