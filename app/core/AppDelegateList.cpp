// The document list: adding (the panel, the desktop's open-files request, drops), the walk, the table's data,
// sorting, selection and removal.
#include "core/AppDelegate.h"

#include "core/FormatLocalized.h"

#include "LocalizedString.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

void AppDelegate::AddFilesOrFolder(const std::vector<fs::path>& urls)
{
    // Keep-tree counts only while recursive is on, matching what AddRecursiveCheckAction enables;
    // nullopt appends after the rows present when the batch runs.
    const bool recursive = options.mAddRecursiveCheckBoxButton.state;
    const bool keepTree = options.mMaintainDirCheckBoxButton.state && recursive;
    QueueAddBatch({urls, keepTree, recursive, std::nullopt});
}

void AppDelegate::application_openFiles(const std::vector<fs::path>& paths)
{
    // The row count is taken now, when the event arrives, so the files land after the rows present
    // at this moment.
    QueueAddBatch({paths, false, true, numberOfRowsInTableView()});
}

bool AppDelegate::tableView_acceptDrop(const std::vector<fs::path>& paths, long row, bool fromTable)
{
    // A drag from the table itself is a reorder, not an add, and an empty drop has nothing to
    // queue; both answer false.
    if (fromTable || paths.empty()) {
        return false;
    }
    QueueAddBatch({paths, false, true, row});
    return true;
}

int AppDelegate::tableView_validateDrop(bool fromTable, bool onRow) const
{
    if (fromTable) {
        return onRow ? 0 : 16;
    }
    return 1;
}

void AppDelegate::AddUrlsIntoImageListViewViaOpenFiles(const std::vector<fs::path>& urls, std::optional<long> index)
{
    AddUrlsIntoImageListView(urls, false, true, index);
}

void AppDelegate::AddUrlsIntoImageListView(
    const std::vector<fs::path>& urls, bool maintainDirTree, bool addRecursive, std::optional<long> index)
{
    // The spinner and the start row are handled on the main thread because imageArray belongs to
    // it; the add worker waits for both.
    long start = 0;
    m_MainThread.InvokeAndWait([&] {
        m_View.StartAddSpinning();
        // The index was taken when the event arrived; rows may have gone since.
        const long count = numberOfRowsInTableView();
        // Example: index 7 with only 4 rows left gives start 4; index -2 gives 0; nullopt gives
        // the current count.
        start = index ? std::clamp(*index, 0L, count) : count;
    });
    long at = start;
    long added = 0;
    // InsertObjectIntoArray collects refusals during the walk, and they are shown once for the
    // whole batch.
    m_AddRefusals.clear();
    // A walk that throws keeps the rows it already inserted, because `at` has already moved past
    // them.
    try {
        AddUrlsObjIntoArray(urls, maintainDirTree, addRecursive, at);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Adding documents stopped: %s\n", error.what());
    }
    std::vector<std::string> refusals = std::move(m_AddRefusals);
    m_AddRefusals.clear();
    m_MainThread.InvokeAndWait([&] {
        m_View.StopAddSpinning();
        // The rows added are how far the insertion point moved; for example, start 3 and at 6 mean
        // 3 rows, selected from row 3 on.
        added = at - start;
        if (added > 0) {
            m_View.ReloadTable();
            // The min keeps the selection inside the table if rows were removed on the main thread
            // while the walk ran.
            SelectRowStartingAtRow(std::min(start, numberOfRowsInTableView()), added);
            m_View.ResetUIControls();
        }
    });
    // The files that could not be listed, and why, in one alert at the end of the batch.
    if (!refusals.empty() && !m_StopAdding.load()) {
        // No alert is shown once m_StopAdding has been set by shutdown.
        m_MainThread.InvokeAndWait([&] {
            m_View.ShowCustomAlertSheet(LocalizedString("AddRefusedTitle"), FailureListText(refusals),
                LocalizedString("OkButtonString"), "", "");
        });
    }
}

void AppDelegate::AddUrlsObjIntoArray(
    const std::vector<fs::path>& urls, bool maintainDirTree, bool addRecursive, long& index)
{
    // An add clears the table's sort indicator because inserted rows do not follow any shown
    // order; sortedBywidthFlag goes back to true.
    m_MainThread.InvokeAndWait([&] {
        m_View.ClearSortIndicator();
        sortedBywidthFlag = true;
    });
    // The walk calls back once for each file it accepts and checks m_StopAdding; index is shared
    // by reference, so each insert moves the next one's position.
    WalkAddedURLs(urls, maintainDirTree, addRecursive, m_StopAdding,
        [&](const fs::path& file, const std::optional<fs::path>& parent, bool keepTree, bool regular) {
            InsertObjectIntoArray(file, parent, keepTree, index, regular);
        });
}

void AppDelegate::InsertObjectIntoArray(
    const fs::path& file, const std::optional<fs::path>& parent, bool maintainDirTree, long& index, bool regular)
{
    // A file named one by one that cannot be listed is named in the batch's alert; in a folder, only files named
    // like documents are.
    const bool named = !parent;
    const std::string name = file.filename().string();
    // The name test comes first and needs no file access.
    if (!DocumentList::IsAcceptedXPSFile(file)) {
        if (named) {
            m_AddRefusals.push_back(FailureLine(name, LocalizedString("NotXPSDocumentReason")));
        }
        return;
    }
    // Only regular files are opened: a FIFO or device named like a document would block or never end.
    std::error_code error;
    // When `regular` is true, the walk has already found the file to be regular, so the check is
    // skipped.
    if (!regular && !fs::is_regular_file(file, error)) {
        m_AddRefusals.push_back(FailureLine(name, LocalizedString("NotXPSDocumentReason")));
        return;
    }
    std::string reason;
    // The probe reads the file on the add worker; only the insert below is sent to the main
    // thread.
    const std::optional<DocumentFacts> facts = [&]() -> std::optional<DocumentFacts> {
        try {
            return m_Probe->Probe(file, reason);
        } catch (...) {
            return std::nullopt; // a probe that throws is a failed probe
        }
    }();
    if (!facts) {
        m_AddRefusals.push_back(FailureLine(name, FormatLocalized("DamagedDocumentReason", {reason})));
        return;
    }
    DocumentItem item;
    item.filePath = file;
    item.numOfPages = facts->numOfPages;
    item.width = facts->width;
    item.height = facts->height;
    // The parent folder is stored only when keep-tree is on and the file came from a walked
    // folder.
    if (maintainDirTree && parent) {
        item.parentFolderName = *parent;
    }
    m_MainThread.InvokeAndWait([&] {
        // Insert reports the row it used, which can differ from index; the next file goes just
        // after it, for example row 5 gives index 6.
        const size_t row = imageArray.Insert(std::move(item), index);
        index = static_cast<long>(row) + 1;
        m_View.RowsInserted(static_cast<long>(row), 1);
    });
}

std::string AppDelegate::tableView_objectValueForTableColumn(std::string_view column, long row) const
{
    return imageArray.Cell(column, row);
}

void AppDelegate::tableView_sortDescriptorsDidChange(std::string_view key, bool ascending)
{
    // Only a sort that changed the order clears the selection and reloads, since the old row
    // numbers no longer name the same documents.
    if (imageArray.Sort(key, ascending, sortedBywidthFlag, SortingLocale())) {
        m_SelectedRows.clear();
        m_View.ReloadTable();
    }
}

void AppDelegate::SetSelectedRows(std::vector<long> rows)
{
    // Rows are kept sorted and without duplicates: {4, 1, 4} becomes {1, 4}.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    m_SelectedRows = std::move(rows);
}

void AppDelegate::SelectRowStartingAtRow(long row, long count)
{
    const long rows = numberOfRowsInTableView();
    // A row of -1 is taken as the first row; other negative rows and counts of zero or less select
    // nothing.
    if (row == -1) {
        row = 0;
    }
    if (row < 0 || count <= 0) {
        return;
    }
    // A start past the end moves to the last row: with 5 rows, row 9 and count 3 select row 4
    // only.
    if (row >= rows) {
        if (rows == 0) {
            return;
        }
        row = rows - 1;
    }
    const long end = std::min(rows, row + count);
    m_SelectedRows.clear();
    for (long r = row; r < end; ++r) {
        m_SelectedRows.push_back(r);
    }
    m_View.SelectRows(row, end - row);
}

void AppDelegate::Remove()
{
    // Remove gives back the row to select afterwards, or nothing, in which case the view's
    // selection is emptied.
    const std::optional<long> select = imageArray.Remove(m_SelectedRows);
    m_SelectedRows.clear();
    m_View.ReloadTable();
    if (select) {
        m_SelectedRows.push_back(*select);
        m_View.SelectRows(*select, 1);
    } else {
        m_View.SelectRows(0, 0);
    }
    m_View.ResetUIControls();
}

void AppDelegate::RemoveAll()
{
    imageArray.RemoveAll();
    m_SelectedRows.clear();
    m_View.ReloadTable();
    m_View.SelectRows(0, 0);
    m_View.ResetUIControls();
}

void AppDelegate::SelectAll()
{
    const long rows = numberOfRowsInTableView();
    m_SelectedRows.clear();
    for (long r = 0; r < rows; ++r) {
        m_SelectedRows.push_back(r);
    }
    // An empty table selects nothing in the view, but the controls are still reset.
    if (rows > 0) {
        m_View.SelectRows(0, rows);
    }
    m_View.ResetUIControls();
}

void AppDelegate::ImageListViewDoubleClick()
{
    if (m_SelectedRows.empty()) {
        return;
    }
    // Only the first row in m_SelectedRows is revealed.
    if (const std::optional<fs::path> path = imageArray.GetPathAtIndexImageList(m_SelectedRows.front())) {
        m_View.RevealFile(*path);
    }
}

std::vector<DocumentItem> AppDelegate::GetSelectedItems() const
{
    return imageArray.GetItemsForIndexSet(m_SelectedRows);
}

std::vector<DocumentItem> AppDelegate::GetItemsForIndexSet(const std::vector<long>& rows) const
{
    return imageArray.GetItemsForIndexSet(rows);
}

std::vector<DocumentItem> AppDelegate::GetAllItems() const
{
    return imageArray.GetAllItems();
}

std::optional<fs::path> AppDelegate::GetPathAtIndexImageList(long index) const
{
    return imageArray.GetPathAtIndexImageList(index);
}
