#pragma once

#include <QList>
#include <QTableView>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class AppDelegate;
class DocumentTableModel;
class ProgressHUDView;
class QEventLoop;

// The document table: columns from DocumentTableModel, the adding overlay over its viewport, drops of local
// files and folders (text/uri-list; other URLs ignored; refused when the drag is the table's own), and dragging
// rows out: the selected documents are first saved as PDF into a private folder while the overlay shows the
// progress, then the PDFs are dragged as file URLs, which file managers copy.
class DocumentTableView : public QTableView {
    Q_OBJECT
public:
    // The private type the table's own drags carry.
    static constexpr const char* kOwnDragType = "XYZ";

    DocumentTableView(AppDelegate& core, QWidget* parent = nullptr);

    DocumentTableModel* documentModel() const { return m_Model; }
    ProgressHUDView* hud() const { return m_Hud; }
    // The selected rows, ascending.
    std::vector<long> SelectedRows() const;

    // Saves the rows as PDF for a drag and waits (handling events) until they are written: their file URLs,
    // or nothing when the run failed (the failure alert was asked for), made nothing, or the mouse button was
    // released first (the run is cancelled and the private folder removed).
    std::optional<QList<QUrl>> PrepareDragOut(const std::vector<long>& rows);
    // The end of the drag-out run (AppView::DragOutReady).
    void DragOutReady(int status, const std::vector<std::filesystem::path>& files);
    // Whether a drag-out run is being waited for.
    bool preparingDragOut() const { return m_Loop != nullptr; }
    // Ends the preparation as a release of the mouse button does.
    void CancelDragOutPreparation();

    // Asked to show the drag-out failure alert: status 2 (some failed) after the drop, 3 (none) instead of it.
    std::function<void(int status)> onDragOutAlert;

    // The file path a dropped URL names, from its percent-encoded form (bytes kept); nothing for other URLs.
    static std::optional<std::filesystem::path> LocalPathOf(const QUrl& url);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool AcceptsDrag(const QMimeData* mime, QObject* source) const;

    AppDelegate& m_Core;
    DocumentTableModel* m_Model;
    ProgressHUDView* m_Hud;
    QEventLoop* m_Loop = nullptr;
    bool m_Released = false;
    int m_DragStatus = 0;
    std::vector<std::filesystem::path> m_DragFiles;
};
