/*
 * Shows the document table and handles drags both ways. Incoming drops become local paths, which
 * are handed to the core's tableView_acceptDrop. A drag out first asks the core to write the
 * selected documents, then runs a nested event loop until DragOutReady reports the result, and
 * only then starts a Qt drag carrying the file URLs. During that wait, an event filter on the
 * viewport swallows mouse moves and turns a button release into a cancel.
 */
#include "DocumentTableView.h"

#include "DocumentTableModel.h"
#include "ProgressHUDView.h"

#include "core/AppDelegate.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QMimeData>

#include <algorithm>

namespace fs = std::filesystem;

DocumentTableView::DocumentTableView(AppDelegate& core, QWidget* parent)
    : QTableView(parent), m_Core(core), m_Model(new DocumentTableModel(core, this)), m_Hud(nullptr)
{
    setObjectName("DocumentTableView");
    setModel(m_Model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(true);
    // Index -1 shows no sort indicator until the user clicks a header; the FilePath column takes
    // the spare width.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    verticalHeader()->hide();
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(true);
    m_Hud = new ProgressHUDView(viewport());
    m_Hud->hide();
}

std::vector<long> DocumentTableView::SelectedRows() const
{
    std::vector<long> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // selectedRows follows the order of selection, so the rows are sorted to give the core
    // ascending indices.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::optional<fs::path> DocumentTableView::LocalPathOf(const QUrl& url)
{
    if (url.scheme() != "file" || !(url.host().isEmpty() || url.host() == "localhost"))
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty() || bytes.contains('\0'))
        return std::nullopt;
    return fs::path(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
}

bool DocumentTableView::AcceptsDrag(const QMimeData* mime, QObject* source) const
{
    return mime && mime->hasUrls() && !mime->hasFormat(kOwnDragType) && source != this;
}

void DocumentTableView::dragEnterEvent(QDragEnterEvent* event)
{
    if (AcceptsDrag(event->mimeData(), event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DocumentTableView::dragMoveEvent(QDragMoveEvent* event)
{
    if (AcceptsDrag(event->mimeData(), event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DocumentTableView::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    // A drop of the table's own rows is refused, whether it is recognised by the private type or
    // by the source, so rows are never reordered by dragging.
    const bool fromTable = mime && (mime->hasFormat(kOwnDragType) || event->source() == this);
    std::vector<fs::path> paths;
    if (mime) {
        const QList<QUrl> urls = mime->urls();
        paths.reserve(static_cast<size_t>(urls.size()));
        for (const QUrl& url : urls) {
            if (std::optional<fs::path> path = LocalPathOf(url))
                paths.push_back(std::move(*path));
        }
    }
    const int row = indexAt(event->position().toPoint()).row();
    // A drop below the last row (row -1) asks the core to append after its last row.
    const long dropRow = row < 0 ? m_Core.numberOfRowsInTableView() : row;
    if (fromTable || paths.empty() || !m_Core.tableView_acceptDrop(paths, dropRow, fromTable)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DocumentTableView::startDrag(Qt::DropActions)
{
    // A second drag is ignored while one is still being prepared.
    if (m_Loop)
        return;
    const std::optional<QList<QUrl>> urls = PrepareDragOut(SelectedRows());
    if (!urls)
        return;
    auto* mime = new QMimeData;
    mime->setUrls(*urls);
    // The empty private-type entry marks the drag as a table's own, so any DocumentTableView
    // refuses the drop.
    mime->setData(kOwnDragType, QByteArray());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // exec blocks until a drop or a cancel; only a copy counts as dropped, and the core is told
    // either way.
    const bool dropped = drag->exec(Qt::CopyAction, Qt::CopyAction) == Qt::CopyAction;
    m_Core.EndDragOut(dropped);
    if (m_DragStatus == 2 && onDragOutAlert)
        onDragOutAlert(2);
}

std::optional<QList<QUrl>> DocumentTableView::PrepareDragOut(const std::vector<long>& rows)
{
    // State from an earlier drag is cleared before the core is asked to start the run.
    if (m_Loop || rows.empty())
        return std::nullopt;
    m_Released = false;
    m_DragStatus = 0;
    m_DragFiles.clear();
    if (!m_Core.BeginDragOut(rows))
        return std::nullopt;
    QEventLoop loop;
    m_Loop = &loop;
    viewport()->installEventFilter(this);
    // Runs until DragOutReady quits the loop; events, the run's progress among them, keep being
    // handled meanwhile.
    loop.exec();
    viewport()->removeEventFilter(this);
    m_Loop = nullptr;
    m_Hud->removeMessageString();
    if (m_Released) {
        m_Core.EndDragOut(false);
        return std::nullopt;
    }
    if (m_DragStatus == 3 || m_DragFiles.empty()) {
        m_Core.EndDragOut(false);
        if (m_DragStatus == 3 && onDragOutAlert)
            onDragOutAlert(3);
        return std::nullopt;
    }
    QList<QUrl> urls;
    for (const fs::path& file : m_DragFiles) {
        const std::string& bytes = file.native();
        urls.push_back(QUrl::fromEncoded(
            "file://" + QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toPercentEncoding("/-._~")));
    }
    return urls;
}

void DocumentTableView::DragOutReady(int status, const std::vector<fs::path>& files)
{
    // The result is stored before the loop is quit, so PrepareDragOut and then startDrag read it
    // after the wait.
    m_DragStatus = status;
    m_DragFiles = files;
    if (m_Loop)
        m_Loop->quit();
}

void DocumentTableView::CancelDragOutPreparation()
{
    // There is nothing to cancel without a waiting loop, and a second release does not cancel
    // twice.
    if (!m_Loop || m_Released)
        return;
    // The run is cancelled; its end (DragOutReady) still ends the wait, so that the folder is removed only
    // once nothing writes into it.
    m_Released = true;
    m_Core.cancelConversion();
}

bool DocumentTableView::eventFilter(QObject* watched, QEvent* event)
{
    // The filter acts only while a drag-out is being prepared; at other times events pass through.
    if (watched == viewport() && m_Loop) {
        switch (event->type()) {
        case QEvent::MouseMove: return true; // no second drag while the first is prepared
        case QEvent::MouseButtonRelease: CancelDragOutPreparation(); return true;
        default: break;
        }
    }
    return QTableView::eventFilter(watched, event);
}
