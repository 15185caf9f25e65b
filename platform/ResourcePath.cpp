/*
 * Resolves a resource name and extension to an existing regular file. With test hooks compiled in,
 * a folder set by SetResourceFolderForTesting is searched first, under a mutex since lookups may
 * run on any thread. When there is no such folder, or the file is not in it, the search moves to
 * share/vellumax beside the executable's folder, which is found through /proc/self/exe.
 */
#include "ResourcePath.h"

#include "TestHooks.h"

#include <mutex>
#include <string>
#include <system_error>

namespace {

#ifdef VELLUMAX_TEST_HOOKS
std::mutex g_TestFolderMutex;
std::optional<std::filesystem::path> g_TestFolder;
#endif

std::filesystem::path ExecutableFolder()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path();
}

std::optional<std::filesystem::path> FileIn(const std::filesystem::path& folder, const std::string& file)
{
    std::error_code ec;
    std::filesystem::path candidate = folder / file;
    if (std::filesystem::is_regular_file(candidate, ec))
        return candidate;
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> ResourcePath(std::string_view name, std::string_view ext)
{
    // An empty name, or a slash in either part, gives nothing, so neither part can name a
    // subfolder.
    if (name.empty() || name.find('/') != std::string_view::npos || ext.find('/') != std::string_view::npos)
        return std::nullopt;
    std::string file(name);
    if (!ext.empty()) {
        file += '.';
        file += ext;
    }
    std::optional<std::filesystem::path> placed;
    VELLUMAX_TEST_HOOK({
        std::lock_guard<std::mutex> lock(g_TestFolderMutex);
        if (g_TestFolder)
            placed = FileIn(*g_TestFolder, file);
    });
    if (placed)
        return placed;
    std::filesystem::path exeFolder = ExecutableFolder();
    if (exeFolder.empty())
        return std::nullopt;
    // For an executable at /opt/x/bin/prog, name "a" and ext "b", the candidate is
    // /opt/x/bin/../share/vellumax/a.b.
    return FileIn(exeFolder / ".." / "share" / "vellumax", file);
}

#ifdef VELLUMAX_TEST_HOOKS
void SetResourceFolderForTesting(const std::optional<std::filesystem::path>& folder)
{
    std::lock_guard<std::mutex> lock(g_TestFolderMutex);
    g_TestFolder = folder;
}
#endif
