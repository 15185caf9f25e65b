/*
 * Presents the core's document list as a flat table. Cell text and header titles are asked of the
 * core, and sorting is passed to it. The row count is cached in m_Rows and changes only between
 * Qt's begin and end notifications.
 */
#include "DocumentTableModel.h"

#include "core/AppDelegate.h"

#include "LocalizedString.h"

#include <algorithm>
#include <climits>

namespace {

// Fits the core's long count into Qt's int rows: -3 becomes 0, and anything over INT_MAX becomes
// INT_MAX.
int ClampedRows(long rows)
{
    return static_cast<int>(std::clamp<long>(rows, 0, INT_MAX));
}

} // namespace

DocumentTableModel::DocumentTableModel(AppDelegate& core, QObject* parent)
    : QAbstractTableModel(parent), m_Core(core), m_Rows(ClampedRows(core.numberOfRowsInTableView()))
{}

int DocumentTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_Rows;
}

int DocumentTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(std::size(kColumns));
}

QVariant DocumentTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= columnCount())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignVCenter | Qt::AlignLeft));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    // Display and tooltip return the same text, so a cut-off path can be read by hovering.
    return QString::fromStdString(m_Core.tableView_objectValueForTableColumn(kColumns[index.column()], index.row()));
}

QVariant DocumentTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::InitialSortOrderRole)
        return QVariant::fromValue(Qt::AscendingOrder);
    // Titles are looked up by prefixed keys, such as ColumnIndex for the first column.
    if (role == Qt::DisplayRole)
        return QString::fromStdString(LocalizedString(std::string("Column") + kColumns[section]));
    return {};
}

Qt::ItemFlags DocumentTableModel::flags(const QModelIndex& index) const
{
    // Rows are never edited; they can be dragged out.
    Qt::ItemFlags flags = QAbstractTableModel::flags(index) & ~Qt::ItemIsEditable;
    if (index.isValid())
        flags |= Qt::ItemIsDragEnabled;
    // Drop is enabled even for the invalid root index, so files can be dropped below the last row.
    return flags | Qt::ItemIsDropEnabled;
}

void DocumentTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= columnCount())
        return;
    // The core is told the column's name and the direction; no reset is raised here.
    m_Core.tableView_sortDescriptorsDidChange(kColumns[column], order == Qt::AscendingOrder);
}

void DocumentTableModel::RowsInserted(long row, long count)
{
    if (count <= 0)
        return;
    // An insertion point past the end is clamped to it, and the count is cut so that m_Rows cannot
    // pass INT_MAX: with 5 rows, RowsInserted(7, 2) announces rows 5 and 6. If the core's count
    // then differs, a full reload corrects the view.
    const int first = static_cast<int>(std::clamp<long>(row, 0, m_Rows));
    const int added = static_cast<int>(std::min<long>(count, INT_MAX - m_Rows));
    beginInsertRows(QModelIndex(), first, first + added - 1);
    m_Rows += added;
    endInsertRows();
    if (m_Rows != ClampedRows(m_Core.numberOfRowsInTableView()))
        Reload();
}

void DocumentTableModel::Reload()
{
    beginResetModel();
    m_Rows = ClampedRows(m_Core.numberOfRowsInTableView());
    endResetModel();
}
