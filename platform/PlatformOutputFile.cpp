#include "PlatformOutputFile.h"

#include "PlatformIO.h"
#include "TestHooks.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// NAME_MAX: the temporary name is cut to fit; the random suffix always stays whole.
constexpr size_t kNameMax = 255;
constexpr size_t kSuffixLength = 8;
// Attempts at a free temporary name: with 62^8 names a collision is already unlikely.
constexpr int kNameAttempts = 64;

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

std::string RandomSuffix()
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kSuffixLength] = {};
    const bool random = PlatformRandomBytes(bytes, sizeof bytes);
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += kAlphabet[b % (sizeof kAlphabet - 1)];
    if (!random) {
        // No randomness: the process id and a counter still make names that O_EXCL checks.
        static unsigned counter = 0;
        suffix = std::to_string(getpid()) + "_" + std::to_string(++counter);
    }
    return suffix;
}

// The temporary files alive in the process, for a signal handler: a slot's path is complete before its flag
// is set, and the flag is cleared before the slot is reused.
constexpr int kTrackedFiles = 16;
constexpr size_t kTrackedPathBytes = 4096;
struct TrackedFile {
    std::atomic<bool> used{false};
    std::atomic<bool> live{false};
    char path[kTrackedPathBytes]{};
};
// Initialised as zero bytes when the program is loaded, not written at start-up: a slot's pages are touched
// only when a file is tracked there.
constinit TrackedFile g_Tracked[kTrackedFiles]{};

int Track(const std::string& path)
{
    if (path.size() >= kTrackedPathBytes)
        return -1;
    for (int i = 0; i < kTrackedFiles; ++i) {
        bool expected = false;
        if (g_Tracked[i].used.compare_exchange_strong(expected, true)) {
            std::memcpy(g_Tracked[i].path, path.c_str(), path.size() + 1);
            g_Tracked[i].live.store(true);
            return i;
        }
    }
    return -1;
}

void Untrack(int slot)
{
    if (slot < 0)
        return;
    g_Tracked[slot].live.store(false);
    g_Tracked[slot].used.store(false);
}

// The guarded inputs of every PlatformInputFiles alive (one entry per guarded path, repeated when guarded
// twice).
std::mutex g_InputsLock;
std::vector<std::filesystem::path> g_Inputs;

#ifdef VELLUMAX_TEST_HOOKS
std::atomic<bool> g_NamedForTesting{false};
#endif

// The descriptor's path under /proc, for linkat with AT_SYMLINK_FOLLOW.
std::string ProcPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

PlatformInputFiles::PlatformInputFiles(std::vector<std::filesystem::path> inputs) : m_Inputs(std::move(inputs))
{
    std::lock_guard lock(g_InputsLock);
    for (const std::filesystem::path& input : m_Inputs)
        if (!input.empty())
            g_Inputs.push_back(input);
}

PlatformInputFiles::~PlatformInputFiles()
{
    std::lock_guard lock(g_InputsLock);
    for (const std::filesystem::path& input : m_Inputs) {
        if (input.empty())
            continue;
        const auto it = std::find(g_Inputs.begin(), g_Inputs.end(), input);
        if (it != g_Inputs.end())
            g_Inputs.erase(it);
    }
}

std::optional<std::filesystem::path> PlatformInputFileAt(const std::filesystem::path& destination)
{
    std::lock_guard lock(g_InputsLock);
    for (const std::filesystem::path& input : g_Inputs)
        if (PlatformSameFile(input, destination))
            return input;
    return std::nullopt;
}

void PlatformRemoveTemporaryOutputFiles()
{
    for (TrackedFile& file : g_Tracked) {
        if (file.live.load())
            ::unlink(file.path);
    }
}

PlatformOutputFile::PlatformOutputFile(std::filesystem::path destination, std::optional<mode_t> permissions)
    : m_Destination(std::move(destination))
{
    m_Name = m_Destination.filename().string();
    if (m_Name.empty() || m_Name == "." || m_Name == "..") {
        Fail(EISDIR, "the destination is a folder");
        return;
    }
    std::filesystem::path folder = m_Destination.parent_path();
    if (folder.empty())
        folder = ".";
    m_FolderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_FolderFd < 0) {
        const int error = errno;
        if (error == ENOENT)
            Fail(error, "the destination's folder does not exist");
        else if (error == ENOTDIR)
            Fail(error, "the destination's folder is not a folder");
        else
            Fail(error, "cannot open the destination's folder: " + ErrnoText(error));
        return;
    }

    if (RefusedAsInput())
        return;

    // What is at the name now decides the permissions (a regular file keeps its own) or refuses at once.
    mode_t createMode = 0666;
    bool setExactly = false;
    struct stat existing {};
    if (::fstatat(m_FolderFd, m_Name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            Fail(ELOOP, "the destination is a symbolic link");
            return;
        }
        if (S_ISDIR(existing.st_mode)) {
            Fail(EISDIR, "the destination is a folder");
            return;
        }
        if (!S_ISREG(existing.st_mode)) {
            Fail(EINVAL, "the destination is not a regular file");
            return;
        }
        createMode = existing.st_mode & 0777;
        setExactly = true;
    }
    if (permissions) {
        createMode = *permissions & 07777;
        setExactly = true;
    }

    if (OpenUnnamed(createMode, setExactly) || m_Error != 0)
        return;

    const size_t room = kNameMax - 2 - kSuffixLength; // "." + name + "." + suffix
    std::string stem(1, '.');
    stem.append(m_Name, 0, std::min(m_Name.size(), room));
    stem.push_back('.');
    std::error_code ec;
    const std::filesystem::path absoluteFolder = std::filesystem::absolute(folder, ec);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = stem;
        name += RandomSuffix();
        // Tracked before it exists, so that a signal arriving right after the create still finds it.
        const int slot = Track(((ec ? folder : absoluteFolder) / name).string());
        const int fd =
            ::openat(m_FolderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode & 0777);
        if (fd < 0) {
            const int error = errno;
            Untrack(slot);
            if (error == EEXIST || error == EINTR)
                continue;
            Fail(error, "cannot create the output file: " + ErrnoText(error));
            return;
        }
        m_Fd = fd;
        m_Slot = slot;
        m_TemporaryName = std::move(name);
        m_TemporaryPath = folder / m_TemporaryName;
        break;
    }
    if (m_Fd < 0) {
        Fail(EEXIST, "cannot create the output file: no free temporary name");
        return;
    }
    // The umask narrowed the creation mode; fchmod sets the exact bits (never wider than they were asked).
    if (setExactly && ::fchmod(m_Fd, createMode) != 0) {
        const int error = errno;
        ::close(m_Fd);
        m_Fd = -1;
        ::unlinkat(m_FolderFd, m_TemporaryName.c_str(), 0);
        Untrack(m_Slot);
        m_Slot = -1;
        m_TemporaryName.clear();
        m_TemporaryPath.clear();
        Fail(error, "cannot set the output file's permissions: " + ErrnoText(error));
    }
}

bool PlatformOutputFile::RefusedAsInput()
{
    if (const std::optional<std::filesystem::path> input = PlatformInputFileAt(m_Destination)) {
        Fail(EINVAL, "it is the input file " + input->string());
        return true;
    }
    return false;
}

bool PlatformOutputFile::OpenUnnamed(mode_t createMode, bool setExactly)
{
#ifdef VELLUMAX_TEST_HOOKS
    if (g_NamedForTesting.load())
        return false;
#endif
    const int fd = ::openat(m_FolderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, createMode & 0777);
    if (fd < 0)
        return false; // no O_TMPFILE here (EOPNOTSUPP, EISDIR, EINVAL): the named file reports any other error
    if (setExactly && ::fchmod(fd, createMode) != 0) {
        const int error = errno;
        ::close(fd);
        Fail(error, "cannot set the output file's permissions: " + ErrnoText(error));
        return false;
    }
    m_Fd = fd;
    m_Unnamed = true;
    return true;
}

PlatformOutputFile::~PlatformOutputFile()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
    if (!m_Committed && !m_TemporaryName.empty() && m_FolderFd >= 0)
        ::unlinkat(m_FolderFd, m_TemporaryName.c_str(), 0);
    Untrack(m_Slot);
    if (m_FolderFd >= 0)
        ::close(m_FolderFd);
}

void PlatformOutputFile::Fail(int error, std::string text)
{
    m_Error = error;
    m_ErrorText = std::move(text);
}

#ifdef VELLUMAX_TEST_HOOKS
namespace {
std::mutex g_CommitFailureLock;
std::string g_CommitFailureFragment;
} // namespace

void SetOutputCommitFailureForTesting(const std::string& fragment)
{
    std::lock_guard lock(g_CommitFailureLock);
    g_CommitFailureFragment = fragment;
}

void SetNamedOutputFilesForTesting(bool named)
{
    g_NamedForTesting.store(named);
}
#endif

bool PlatformOutputFile::CheckReplaceable()
{
    // Only an absent name or a regular file may be overwritten.
    struct stat existing {};
    if (::fstatat(m_FolderFd, m_Name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            Fail(ELOOP, "the destination is a symbolic link");
            return false;
        }
        if (S_ISDIR(existing.st_mode)) {
            Fail(EISDIR, "the destination is a folder");
            return false;
        }
        if (!S_ISREG(existing.st_mode)) {
            Fail(EINVAL, "the destination is not a regular file");
            return false;
        }
    } else if (errno != ENOENT) {
        const int error = errno;
        Fail(error, "cannot look at the destination: " + ErrnoText(error));
        return false;
    }
    return true;
}

bool PlatformOutputFile::CommitUnnamed(CommitMode mode)
{
    const std::string source = ProcPath(m_Fd);
    if (mode == NoReplace) {
        // The link claims the name exclusively: an item there, of any kind, is EEXIST.
        if (::linkat(AT_FDCWD, source.c_str(), m_FolderFd, m_Name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int error = errno;
            Fail(error,
                error == EEXIST ? "the destination already exists"
                                : "cannot move the output file into place: " + ErrnoText(error));
            return false;
        }
        return true;
    }
    // Replace: a hidden name first, then the atomic rename; a failed rename takes the name away again, so the
    // file is unnamed as before and the commit can be tried again.
    const size_t room = kNameMax - 2 - kSuffixLength;
    std::string stem(1, '.');
    stem.append(m_Name, 0, std::min(m_Name.size(), room));
    stem.push_back('.');
    std::error_code ec;
    std::filesystem::path folder = m_Destination.parent_path();
    if (folder.empty())
        folder = ".";
    const std::filesystem::path absoluteFolder = std::filesystem::absolute(folder, ec);
    std::string name;
    int slot = -1;
    for (int attempt = 0; attempt < kNameAttempts && name.empty(); ++attempt) {
        std::string candidate = stem + RandomSuffix();
        slot = Track(((ec ? folder : absoluteFolder) / candidate).string());
        if (::linkat(AT_FDCWD, source.c_str(), m_FolderFd, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name = std::move(candidate);
            break;
        }
        const int error = errno;
        Untrack(slot);
        slot = -1;
        if (error != EEXIST && error != EINTR) {
            Fail(error, "cannot move the output file into place: " + ErrnoText(error));
            return false;
        }
    }
    if (name.empty()) {
        Fail(EEXIST, "cannot move the output file into place: no free temporary name");
        return false;
    }
    if (::renameat(m_FolderFd, name.c_str(), m_FolderFd, m_Name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(m_FolderFd, name.c_str(), 0);
        Untrack(slot);
        Fail(error, "cannot move the output file into place: " + ErrnoText(error));
        return false;
    }
    Untrack(slot);
    return true;
}

bool PlatformOutputFile::Commit(CommitMode mode)
{
    if (m_Fd < 0) {
        if (m_Error == 0)
            Fail(EBADF, "the output file is not open");
        return false;
    }
    VELLUMAX_TEST_HOOK({
        std::lock_guard lock(g_CommitFailureLock);
        if (!g_CommitFailureFragment.empty() && m_Name.find(g_CommitFailureFragment) != std::string::npos) {
            Fail(EIO, "cannot write the output file: a failure forced by a test");
            return false;
        }
    });
    // EINVAL: a file system that cannot sync this file; the data still reach it.
    if (::fsync(m_Fd) != 0 && errno != EINVAL) {
        const int error = errno;
        Fail(error, "cannot write the output file: " + ErrnoText(error));
        return false;
    }
    // The name may have become one of the inputs since the file was made.
    if (RefusedAsInput())
        return false;
    if (mode == Replace && !CheckReplaceable())
        return false;

    if (m_Unnamed) {
        if (!CommitUnnamed(mode))
            return false;
    } else if (mode == Replace) {
        if (::renameat(m_FolderFd, m_TemporaryName.c_str(), m_FolderFd, m_Name.c_str()) != 0) {
            const int error = errno;
            Fail(error, "cannot move the output file into place: " + ErrnoText(error));
            return false;
        }
    } else {
        if (::renameat2(m_FolderFd, m_TemporaryName.c_str(), m_FolderFd, m_Name.c_str(), RENAME_NOREPLACE) != 0) {
            int error = errno;
            if (error == EINVAL || error == ENOSYS) {
                // A file system without RENAME_NOREPLACE: link(2) claims the name just as exclusively.
                if (::linkat(m_FolderFd, m_TemporaryName.c_str(), m_FolderFd, m_Name.c_str(), 0) == 0) {
                    ::unlinkat(m_FolderFd, m_TemporaryName.c_str(), 0);
                    error = 0;
                } else {
                    error = errno;
                }
            }
            if (error == EEXIST) {
                Fail(error, "the destination already exists");
                return false;
            }
            if (error != 0) {
                Fail(error, "cannot move the output file into place: " + ErrnoText(error));
                return false;
            }
        }
    }

    Untrack(m_Slot);
    m_Slot = -1;
    // The move is durable once the folder is synced; a folder that cannot be synced does not undo it.
    ::fsync(m_FolderFd);
    ::close(m_Fd);
    m_Fd = -1;
    m_Committed = true;
    m_TemporaryName.clear();
    m_TemporaryPath.clear();
    m_Error = 0;
    m_ErrorText.clear();
    return true;
}

bool PlatformSameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
