#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One row of the document list; each field is named after its key and may be missing.
struct DocumentItem {
    std::optional<std::filesystem::path> filePath; // "FilePath": the XPS or OpenXPS document
    std::optional<int64_t> numOfPages; // "NumOfPages"
    std::optional<double> width; // "Width": the first page's width in 1/96 inch
    std::optional<double> height; // "Height"
    std::optional<std::filesystem::path> parentFolderName; // "ParentFolderName": the folder added and walked
};

// The documents of the main window's table, in display order. Main thread only.
class DocumentList {
public:
    // Whether a file is an XPS or OpenXPS document by its extension, lower-cased.
    static bool IsAcceptedXPSFile(const std::filesystem::path& file);
    // "xps", "XPS", "oxps", "OXPS" and the file type "OXPS".
    static std::vector<std::string> AcceptedXPSFileTypes();

    size_t count() const { return m_Items.size(); }
    const DocumentItem& at(size_t row) const { return m_Items.at(row); }

    // Inserts at `index` clamped to [0, count]; returns the row used.
    size_t Insert(DocumentItem item, long index);
    // Removes the rows (any order, duplicates and rows out of range ignored). Returns the row to select
    // afterwards, or nothing when the list is empty: the position of the first removed row, or the last row
    // when that is past the end or when no row was given.
    std::optional<long> Remove(const std::vector<long>& rows);
    void RemoveAll() { m_Items.clear(); }

    // Sorts stably by a column ("FilePath", "Size", "NumOfPages"); other keys do nothing. "Size" sorts by
    // width or height as `sortedBywidthFlag` says and moves the flag along its cycle. False when nothing was
    // sorted.
    bool Sort(std::string_view key, bool ascending, bool& sortedBywidthFlag, const std::string& locale);

    // The text of a cell: "FilePath" (the path, for display), "Index" ("%d" from 1), "NumOfPages" ("%ld" or
    // "-"), "Size" ("%.0f x %.0f" or "-"); empty for other columns and rows out of range.
    std::string Cell(std::string_view column, long row) const;

    // The items at the rows, in row order; empty when there are none.
    std::vector<DocumentItem> GetItemsForIndexSet(const std::vector<long>& rows) const;
    std::vector<DocumentItem> GetAllItems() const { return m_Items; }
    std::optional<std::filesystem::path> GetPathAtIndexImageList(long index) const;

private:
    std::vector<DocumentItem> m_Items;
};

// The collation locale for sorting names: the language of LC_ALL, LC_COLLATE or LANG (the first set), or "".
std::string SortingLocale();

// Walks the added paths in order: a folder's entries (sorted by name; names starting with "." skipped and
// not entered; symbolic links to folders not followed; sub-folders only when `recursive`; unreadable parts
// skipped) go to `insert` with the folder as parent and `keepTree`; any other path goes to `insert` itself
// with no parent and keep-tree off. `regular` is true when the walk already knows the path names a regular
// file (false: not known). Stops before the next file once `stop` is set. Never throws.
using WalkInsert = std::function<void(const std::filesystem::path& file,
    const std::optional<std::filesystem::path>& parent, bool keepTree, bool regular)>;
void WalkAddedURLs(const std::vector<std::filesystem::path>& urls, bool keepTree, bool recursive,
    const std::atomic<bool>& stop, const WalkInsert& insert);
