#pragma once

#include <QAbstractTableModel>

class AppDelegate;

// The document table's columns over the core's list, in this order: "Index", "FilePath", "NumOfPages",
// "Size". Sorting goes to the core; the view shows what the core's list holds. The row count shown changes
// only through RowsInserted and Reload, so that the view is told of every change.
class DocumentTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr const char* kColumns[] = {"Index", "FilePath", "NumOfPages", "Size"};

    explicit DocumentTableModel(AppDelegate& core, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }

    // The core inserted `count` rows at `row`.
    void RowsInserted(long row, long count);
    // The core's list changed as a whole.
    void Reload();

private:
    AppDelegate& m_Core;
    int m_Rows = 0;
};
