#include "core/DocumentList.h"

#include "core/FormatLocalized.h"

#include "KVLUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An item with a value goes before one without (0 counts as none), whatever the direction.
template <typename Key>
bool LessWithMissingLast(const std::optional<Key>& a, const std::optional<Key>& b, bool ascending)
{
    const bool hasA = a && *a != 0;
    const bool hasB = b && *b != 0;
    if (hasA != hasB) {
        return hasA;
    }
    if (!hasA) {
        return false;
    }
    return ascending ? *a < *b : *b < *a;
}

// A row's "FilePath" ready for sorting: its folder, then its name, each by collation key and then by bytes
// (CompareStringsForSorting's order), the keys made once a row instead of once a comparison.
struct PathSortKey {
    std::string folderKey;
    std::string folder;
    std::string nameKey;
    std::string name;

    PathSortKey(const fs::path& path, const std::string& locale)
        : folder(path.parent_path().native()), name(path.filename().native())
    {
        folderKey = SortKeyForSorting(folder, locale);
        nameKey = SortKeyForSorting(name, locale);
    }
};

int Sign(int order)
{
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int ComparePaths(const PathSortKey& a, const PathSortKey& b)
{
    for (const auto& [x, y] : {std::pair{&a.folderKey, &b.folderKey}, std::pair{&a.folder, &b.folder},
             std::pair{&a.nameKey, &b.nameKey}, std::pair{&a.name, &b.name}}) {
        const int order = Sign(x->compare(*y));
        if (order != 0) {
            return order;
        }
    }
    return 0;
}

} // namespace

bool DocumentList::IsAcceptedXPSFile(const fs::path& file)
{
    std::string extension = file.extension().native();
    if (extension.empty()) {
        return false;
    }
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::vector<std::string> types = AcceptedXPSFileTypes();
    return std::find(types.begin(), types.end(), extension) != types.end();
}

std::vector<std::string> DocumentList::AcceptedXPSFileTypes()
{
    return {"xps", "XPS", "oxps", "OXPS", "'OXPS'"};
}

size_t DocumentList::Insert(DocumentItem item, long index)
{
    const long count = static_cast<long>(m_Items.size());
    const long row = index < 0 ? 0 : (index > count ? count : index);
    m_Items.insert(m_Items.begin() + row, std::move(item));
    return static_cast<size_t>(row);
}

std::optional<long> DocumentList::Remove(const std::vector<long>& rows)
{
    std::set<long> remove;
    for (long row : rows) {
        if (row >= 0 && row < static_cast<long>(m_Items.size())) {
            remove.insert(row);
        }
    }
    for (auto it = remove.rbegin(); it != remove.rend(); ++it) {
        m_Items.erase(m_Items.begin() + *it);
    }
    if (m_Items.empty()) {
        return std::nullopt;
    }
    const long last = static_cast<long>(m_Items.size()) - 1;
    if (remove.empty()) {
        return last;
    }
    const long first = *remove.begin();
    return first > last ? last : first;
}

bool DocumentList::Sort(std::string_view key, bool ascending, bool& sortedBywidthFlag, const std::string& locale)
{
    if (key == "FilePath") {
        // Rows sorted through their keys; rows without a path go last, in their order.
        std::vector<std::optional<PathSortKey>> keys;
        keys.reserve(m_Items.size());
        for (const DocumentItem& item : m_Items) {
            keys.emplace_back(
                item.filePath ? std::optional<PathSortKey>(std::in_place, *item.filePath, locale) : std::nullopt);
        }
        std::vector<size_t> order(m_Items.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if (keys[a].has_value() != keys[b].has_value()) {
                return keys[a].has_value();
            }
            if (!keys[a]) {
                return false;
            }
            const int compared = ComparePaths(*keys[a], *keys[b]);
            return ascending ? compared < 0 : compared > 0;
        });
        std::vector<DocumentItem> sorted;
        sorted.reserve(m_Items.size());
        for (size_t i : order) {
            sorted.push_back(std::move(m_Items[i]));
        }
        m_Items = std::move(sorted);
        return true;
    }
    if (key == "Size") {
        bool byWidth;
        if (sortedBywidthFlag) {
            byWidth = true;
            if (!ascending) {
                sortedBywidthFlag = false;
            }
        } else {
            byWidth = false;
            if (!ascending) {
                sortedBywidthFlag = true;
            }
        }
        std::stable_sort(m_Items.begin(), m_Items.end(), [&](const DocumentItem& a, const DocumentItem& b) {
            return byWidth ? LessWithMissingLast(a.width, b.width, ascending)
                           : LessWithMissingLast(a.height, b.height, ascending);
        });
        return true;
    }
    if (key == "NumOfPages") {
        std::stable_sort(m_Items.begin(), m_Items.end(), [&](const DocumentItem& a, const DocumentItem& b) {
            return LessWithMissingLast(a.numOfPages, b.numOfPages, ascending);
        });
        return true;
    }
    return false;
}

std::string DocumentList::Cell(std::string_view column, long row) const
{
    if (row < 0 || row >= static_cast<long>(m_Items.size())) {
        return std::string();
    }
    const DocumentItem& item = m_Items[static_cast<size_t>(row)];
    char text[128];
    if (column == "FilePath") {
        return item.filePath ? DisplayText(item.filePath->native()) : std::string();
    }
    if (column == "Index") {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(row + 1));
        return text;
    }
    if (column == "NumOfPages") {
        if (!item.numOfPages) {
            return "-";
        }
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(*item.numOfPages));
        return text;
    }
    if (column == "Size") {
        if (!item.width || !item.height) {
            return "-";
        }
        std::snprintf(text, sizeof text, "%.0f x %.0f", *item.width, *item.height);
        return text;
    }
    return std::string();
}

std::vector<DocumentItem> DocumentList::GetItemsForIndexSet(const std::vector<long>& rows) const
{
    std::set<long> sorted(rows.begin(), rows.end());
    std::vector<DocumentItem> items;
    for (long row : sorted) {
        if (row >= 0 && row < static_cast<long>(m_Items.size())) {
            items.push_back(m_Items[static_cast<size_t>(row)]);
        }
    }
    return items;
}

std::optional<fs::path> DocumentList::GetPathAtIndexImageList(long index) const
{
    if (index < 0 || index >= static_cast<long>(m_Items.size())) {
        return std::nullopt;
    }
    return m_Items[static_cast<size_t>(index)].filePath;
}

std::string SortingLocale()
{
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        std::string locale(value);
        const size_t cut = locale.find_first_of(".@");
        if (cut != std::string::npos) {
            locale.resize(cut);
        }
        if (locale == "C" || locale == "POSIX") {
            return std::string();
        }
        return locale;
    }
    return std::string();
}

namespace {

bool Hidden(const fs::path& path)
{
    const std::string name = path.filename().native();
    return !name.empty() && name[0] == '.';
}

// The entries of one folder, sorted by name; "."-names left out. Unreadable folders give none.
std::vector<fs::directory_entry> SortedEntries(const fs::path& folder)
{
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (!Hidden(it->path())) {
            entries.push_back(*it);
        }
    }
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename() < b.path().filename();
    });
    return entries;
}

// Depth-first in name order, without following links to folders. Recursion is bounded by a depth limit far
// beyond any real tree, so a hostile one cannot exhaust the stack.
constexpr int kMaxWalkDepth = 256;

void WalkFolder(const fs::path& folder, const fs::path& root, bool keepTree, bool recursive, int depth,
    const std::atomic<bool>& stop, const WalkInsert& insert)
{
    for (const fs::directory_entry& entry : SortedEntries(folder)) {
        if (stop.load()) {
            return;
        }
        std::error_code error;
        const fs::file_status status = entry.symlink_status(error);
        if (error) {
            continue; // a property that cannot be read counts as not a folder, but there is nothing to read
        }
        if (fs::is_directory(status)) {
            if (recursive && depth + 1 < kMaxWalkDepth) {
                WalkFolder(entry.path(), root, keepTree, recursive, depth + 1, stop, insert);
            }
            continue;
        }
        if (fs::is_symlink(status)) {
            // A link to a folder is not followed; a link to a file is a file.
            if (fs::is_directory(entry.status(error)) || error) {
                continue;
            }
        }
        insert(entry.path(), root, keepTree);
    }
}

} // namespace

void WalkAddedURLs(const std::vector<fs::path>& urls, bool keepTree, bool recursive, const std::atomic<bool>& stop,
    const WalkInsert& insert)
{
    for (const fs::path& url : urls) {
        if (stop.load()) {
            return;
        }
        std::error_code error;
        if (fs::is_directory(url, error)) {
            WalkFolder(url, url, keepTree, recursive, 0, stop, insert);
        } else {
            insert(url, std::nullopt, false);
        }
    }
}
