/*
 * Makes a unique folder under the system temp path, writes files into it, and deletes the folder
 * with its contents in the destructor.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

TempDir::TempDir()
{
    std::string base = std::filesystem::temp_directory_path() / "vellumax-test-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, nul-terminated
    // buffer.
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("mkdtemp failed");
    m_Path = name.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Folders made read-only by a test must still go.
    for (auto it = std::filesystem::recursive_directory_iterator(m_Path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Owner permissions are added to each directory so that remove_all can enter and empty it;
        // symlinked directories are skipped so nothing outside the folder changes. Errors go to ec
        // instead of being thrown.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(
                it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_Path, ec);
}

std::filesystem::path TempDir::WriteFile(const std::string& name, const std::string& bytes) const
{
    std::filesystem::path p = m_Path / name;
    // Any folders in name are made first, so a name such as "a/b.txt" works.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
    return p;
}
