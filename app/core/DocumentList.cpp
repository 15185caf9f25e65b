#include "core/DocumentList.h"

#include "core/FormatLocalized.h"

#include "KVLUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>
#include <unordered_map>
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

// A text's key for sorting, then a zero byte, then the text: one byte comparison of two of them orders the texts
// as CompareStringsForSorting does (neither a key nor a path holds a zero byte).
std::string JoinedSortKey(const std::string& text, const std::string& locale)
{
    std::string joined = SortKeyForSorting(text, locale);
    joined.push_back('\0');
    joined.append(text);
    return joined;
}

// A row with a "FilePath", ready for sorting: the rank of its folder among the rows' folders, then its name.
struct PathSortKey {
    size_t folderRank = 0;
    std::string name; // JoinedSortKey
    size_t row = 0;
};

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
        // Folders are keyed and ranked once each, names once a row; rows without a path go last, in their order.
        std::unordered_map<std::string, size_t> folderIndex;
        std::vector<std::pair<std::string, size_t>> folders; // joined key, index
        std::vector<PathSortKey> keys;
        std::vector<size_t> missing;
        for (size_t row = 0; row < m_Items.size(); ++row) {
            const std::optional<fs::path>& path = m_Items[row].filePath;
            if (!path) {
                missing.push_back(row);
                continue;
            }
            const auto [found, added] = folderIndex.try_emplace(path->parent_path().native(), folders.size());
            if (added) {
                folders.emplace_back(JoinedSortKey(found->first, locale), folders.size());
            }
            keys.push_back({found->second, JoinedSortKey(path->filename().native(), locale), row});
        }
        std::sort(folders.begin(), folders.end());
        std::vector<size_t> rank(folders.size());
        for (size_t i = 0; i < folders.size(); ++i) {
            rank[folders[i].second] = i;
        }
        for (PathSortKey& key : keys) {
            key.folderRank = rank[key.folderRank];
        }
        std::stable_sort(keys.begin(), keys.end(), [ascending](const PathSortKey& a, const PathSortKey& b) {
            const PathSortKey& first = ascending ? a : b;
            const PathSortKey& second = ascending ? b : a;
            if (first.folderRank != second.folderRank) {
                return first.folderRank < second.folderRank;
            }
            return first.name < second.name;
        });
        std::vector<DocumentItem> sorted;
        sorted.reserve(m_Items.size());
        for (const PathSortKey& key : keys) {
            sorted.push_back(std::move(m_Items[key.row]));
        }
        for (size_t row : missing) {
            sorted.push_back(std::move(m_Items[row]));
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
    std::vector<std::pair<std::string, fs::directory_entry>> named;
    std::error_code error;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (!Hidden(it->path())) {
            named.emplace_back(it->path().filename().native(), *it);
        }
    }
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::directory_entry> entries;
    entries.reserve(named.size());
    for (auto& [name, entry] : named) {
        entries.push_back(std::move(entry));
    }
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
        // The entry's own type comes with the folder's listing where the file system gives it (the members
        // below use it; a link's target is looked at).
        std::error_code error;
        const bool link = entry.is_symlink(error);
        if (error) {
            continue; // a property that cannot be read counts as not a folder, but there is nothing to read
        }
        if (!link && entry.is_directory(error)) {
            if (recursive && depth + 1 < kMaxWalkDepth) {
                WalkFolder(entry.path(), root, keepTree, recursive, depth + 1, stop, insert);
            }
            continue;
        }
        const fs::file_type type = link    ? entry.status(error).type()
            : entry.is_regular_file(error) ? fs::file_type::regular
                                           : fs::file_type::unknown;
        // A link to a folder is not followed; a link to a file is a file.
        if (error || type == fs::file_type::directory) {
            continue;
        }
        const bool regular = type == fs::file_type::regular;
        insert(entry.path(), root, keepTree, regular);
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
            insert(url, std::nullopt, false, false);
        }
    }
}
