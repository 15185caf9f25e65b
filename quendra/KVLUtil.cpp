/*
 * Utilities for choosing unique output names and temporary paths, for reading, writing, copying
 * and moving files, and a few platform helpers: version comparison, a notification hook, collation
 * and byte-size text. Every whole-buffer transfer goes through CallRead and CallWrite; under
 * VELLUMAX_TEST_HOOKS these use atomic function pointers that SetCallsForTesting replaces. Most
 * file routines return an errno value, with EIO for a transfer that stopped short and ENOMEM for a
 * buffer that could not be allocated. The state shared between calls is the notification handler,
 * guarded by g_NotificationLock, and the two hook pointers.
 */
#include "KVLUtil.h"

#include "PlatformCollation.h"
#include "PlatformIO.h"
#include "PlatformSystem.h"
#include "PlatformUUID.h"
#include "TestHooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace fs = std::filesystem;

namespace {

constexpr int kShortTransfer = EIO; // 5: not every byte moved
constexpr int kNoMemory = ENOMEM; // 12
// Caps the CopyFile buffer: a file of 50,000,000 bytes is copied as chunks of 20,000,000,
// 20,000,000 and 10,000,000 bytes.
constexpr size_t kCopyChunk = 20000000; // bytes per CopyFile chunk
constexpr long kMaxUniqueCounter = 1000000; // CreateUniqueFile gives up after "name 1000000"

// Prints in the shape of the C library's assert message and aborts, so nothing after a failed
// check runs.
[[noreturn]] void AssertionFailed(const char* text, const char* file, int line)
{
    std::fprintf(stderr, "Assertion failed: (%s), file %s, line %d.\n", text, file, line);
    std::abort();
}

// Prints the caller's own text and file name with the line of the use, and is active in every
// build, unlike assert, which NDEBUG turns off.
#define KVL_ASSERT(condition, text, file)                                                                              \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            AssertionFailed(text, file, __LINE__);                                                                     \
        }                                                                                                              \
    } while (0)

#ifdef VELLUMAX_TEST_HOOKS
// Atomic so SetCallsForTesting can swap the calls while other threads transfer; both start as the
// real system calls.
std::atomic<KVLUtilIO::ReadCall> g_Read{&::read};
std::atomic<KVLUtilIO::WriteCall> g_Write{&::write};
#endif

ssize_t CallWrite(int fd, const void* buffer, size_t count)
{
    VELLUMAX_TEST_HOOK(return g_Write.load()(fd, buffer, count));
    return ::write(fd, buffer, count);
}

ssize_t CallRead(int fd, void* buffer, size_t count)
{
    VELLUMAX_TEST_HOOK(return g_Read.load()(fd, buffer, count));
    return ::read(fd, buffer, count);
}

using Transfer = PlatformIOResult;

// Every byte through the calls the test seam chose.
Transfer WriteAll(int fd, const uint8_t* bytes, size_t length)
{
    // Callers read kDone as every byte moved, kShortCount as a stop before the end, and any other
    // result as a failure with its cause left in errno.
    return PlatformWriteAll(fd, bytes, length, &CallWrite);
}

Transfer ReadAll(int fd, uint8_t* bytes, size_t length)
{
    return PlatformReadAll(fd, bytes, length, &CallRead);
}

// Closes a descriptor exactly once; 0 or errno. Linux frees the descriptor even when close reports EINTR, so
// it is never retried.
int CloseOnce(int fd)
{
    return close(fd) == 0 ? 0 : errno;
}

bool ItemExists(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error); // a dangling link is an item too
    // An error other than "not found" (a folder we may not search) is taken as no item: the caller's own
    // create then reports it, and the search cannot run forever.
    return fs::exists(status);
}

// Removes a regular file or a symbolic link (the link itself); a folder never.
bool RemoveFileInTheWay(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // Fails on a status error, on a folder and on any other kind such as a FIFO, so an overwrite
    // never removes a folder.
    if (error || !(fs::is_regular_file(status) || fs::is_symlink(status))) {
        return false;
    }
    // fs::remove returns false without an error when the path vanished meanwhile; either way it
    // counts as not removed.
    return fs::remove(path, error) && !error;
}

// For example, ("Report", 2, "pdf") gives "Report 2.pdf"; an empty extension gives "Report 2" with
// no dot.
std::string Counted(const std::string& name, long n, const std::string& extension)
{
    std::string text = name + " " + std::to_string(n);
    if (!extension.empty()) {
        text += "." + extension;
    }
    return text;
}

std::string StemOf(const fs::path& fileURL)
{
    // filename() comes first, so a path ending in a separator yields an empty stem; "/a/b.tar.gz"
    // gives "b.tar".
    return fileURL.filename().stem().string();
}

fs::path TemporaryFolder()
{
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error); // TMPDIR, else /tmp
    if (error || folder.empty()) {
        // Also taken when TMPDIR names something that is not an existing folder, since
        // temp_directory_path reports an error then.
        folder = "/tmp";
    }
    return folder;
}

// Aborts the process rather than return a name without a UUID; `file` only labels the failure
// message.
std::string NewUUID(const char* file)
{
    std::string uuid = PlatformNewUUIDString();
    KVL_ASSERT(uuid.size() == 36, "uuid != NULL", file);
    KVL_ASSERT(!uuid.empty(), "uuidStr != NULL", file);
    return uuid;
}

std::mutex g_NotificationLock;
UserNotificationHandler g_NotificationHandler;

// Divides by `base` until the value is under it or TB is reached. For example, 1,536 with base
// 1024 becomes 1.5 in unit 1 and prints "1.5 KB", while 999 with base 1000 stays "999 B".
std::string SizeText(uint64_t number, float base)
{
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    float value = static_cast<float>(number);
    int unit = 0;
    while (value >= base && unit < 4) {
        value /= base;
        ++unit;
    }
    // The unit's index is also its number of decimals ("%.0f B" ... "%.4f TB"); to_chars ignores the locale.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, unit);
    // If the conversion fails, the number is left out and only the space and unit remain.
    std::string out(text, result.ec == std::errc() ? result.ptr : text);
    out += ' ';
    out += kUnits[unit];
    return out;
}

} // namespace

#ifdef VELLUMAX_TEST_HOOKS
namespace KVLUtilIO {
void SetCallsForTesting(ReadCall read, WriteCall write)
{
    // A null argument puts back the system call, so a test can restore either call on its own.
    g_Read.store(read != nullptr ? read : &::read);
    g_Write.store(write != nullptr ? write : &::write);
}
} // namespace KVLUtilIO
#endif

// Output and temporary locations ---------------------------------------------------------------------------

fs::path GetUniqueFileURL(const fs::path& folder, const std::string& name, const std::string& extension, bool overwrite)
{
    // Tries "name.ext", then "name 1.ext", "name 2.ext" and so on, until no item of any kind,
    // dangling links included, has the name. With `overwrite`, the first taken name that holds a
    // file or link is removed and returned instead; a folder is stepped over. The name is only
    // checked here, while CreateUniqueFile also claims it.
    fs::path candidate = folder / (extension.empty() ? name : name + "." + extension);
    for (long n = 1; ItemExists(candidate); ++n) {
        if (overwrite && RemoveFileInTheWay(candidate)) {
            return candidate;
        }
        candidate = folder / Counted(name, n, extension);
    }
    return candidate;
}

fs::path GetUniqueFileURLForFile(
    const fs::path& folder, const fs::path& fileURL, const std::string& extension, bool overwrite)
{
    return GetUniqueFileURL(folder, StemOf(fileURL), extension, overwrite);
}

// The descriptor moves and `other` keeps -1, so only one object ever closes it.
KVLUniqueFile::KVLUniqueFile(KVLUniqueFile&& other) noexcept
    : m_FD(std::exchange(other.m_FD, -1)), m_Path(std::move(other.m_Path)), m_Error(other.m_Error)
{}

KVLUniqueFile& KVLUniqueFile::operator=(KVLUniqueFile&& other) noexcept
{
    if (this != &other) {
        // Closes this object's own descriptor first, as the assignment would otherwise drop it
        // still open.
        Close();
        m_FD = std::exchange(other.m_FD, -1);
        m_Path = std::move(other.m_Path);
        m_Error = other.m_Error;
    }
    return *this;
}

KVLUniqueFile::~KVLUniqueFile()
{
    Close();
}

int KVLUniqueFile::Close()
{
    if (m_FD < 0) {
        return 0;
    }
    // -1 is stored before close, so a second Close or the destructor returns 0 without closing a
    // number the system may have handed out again.
    return CloseOnce(std::exchange(m_FD, -1));
}

void KVLUniqueFile::Discard()
{
    if (m_FD < 0) {
        return;
    }
    // Only a file still open is removed: after Close, Discard does nothing, so a file the caller
    // finished and closed stays.
    Close();
    // Our own name: the file was created by the claim, so nothing else is removed.
    unlink(m_Path.c_str());
}

// Claims a name with O_CREAT and O_EXCL, so the returned file is one this call created, and
// O_NOFOLLOW means a symbolic link at the name is never followed. On EEXIST it moves on to "name
// 1.ext", "name 2.ext" and so on, up to the counter's limit.
KVLUniqueFile CreateUniqueFile(const fs::path& folder, const std::string& name, const std::string& extension)
{
    KVLUniqueFile refused;
    // A '/' would reach into another folder. The two-character string makes NUL one of the
    // searched characters, since a NUL would cut the path short in open(2). An empty name is
    // refused too.
    if (name.empty() || name.find_first_of(std::string("/\0", 2)) != std::string::npos ||
        extension.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        refused.setError(EINVAL);
        return refused;
    }
    fs::path candidate = folder / (extension.empty() ? name : name + "." + extension);
    for (long n = 1;; ++n) {
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return KVLUniqueFile(fd, candidate);
        }
        const int error = errno;
        if (error == EINTR) {
            --n; // the same name again
            continue;
        }
        // Any error but EEXIST stops at once. After 1,000,000 names have been tried, the last
        // EEXIST is returned.
        if (error != EEXIST || n == kMaxUniqueCounter) {
            refused.setError(error);
            return refused;
        }
        candidate = folder / Counted(name, n, extension);
    }
}

// Errors come back in errno: the create's error, EIO for a short write, the write's own errno, or
// the close's error. A file that was not written whole is unlinked, and `written` is set only on
// success.
bool WriteUniqueFile(const fs::path& folder, const std::string& name, const std::string& extension,
    const std::vector<uint8_t>& bytes, fs::path* written)
{
    KVLUniqueFile file = CreateUniqueFile(folder, name, extension);
    if (!file.isOpen()) {
        errno = file.error();
        return false;
    }
    const Transfer transfer = WriteAll(file.fd(), bytes.data(), bytes.size());
    int error = transfer == Transfer::kDone ? 0 : transfer == Transfer::kShortCount ? kShortTransfer : errno;
    const int closed = file.Close();
    // The write's error takes precedence; the close's error is reported only when every byte was
    // written.
    if (error == 0) {
        error = closed;
    }
    if (error != 0) {
        unlink(file.path().c_str());
        errno = error;
        return false;
    }
    if (written != nullptr) {
        *written = file.path();
    }
    return true;
}

// Counts past existing folders only. A regular file named `name` ends the loop as the candidate;
// with `create`, create_directories then fails and nullopt is returned.
std::optional<fs::path> GetUniqueFolderURL(const fs::path& parent, const std::string& name, bool create)
{
    fs::path candidate = parent / name;
    std::error_code error;
    for (long n = 1; fs::is_directory(candidate, error); ++n) {
        candidate = parent / Counted(name, n, "");
    }
    if (create) {
        fs::create_directories(candidate, error);
        if (error || !fs::is_directory(candidate, error)) {
            return std::nullopt;
        }
    }
    return candidate;
}

std::optional<fs::path> GetUniqueFolderURLForFile(const fs::path& parent, const fs::path& fileURL, bool create)
{
    return GetUniqueFolderURL(parent, StemOf(fileURL), create);
}

std::optional<fs::path> GetTemporaryURL()
{
    // Only names a path and creates nothing; an empty UUID string means none could be made.
    const std::string uuid = PlatformNewUUIDString();
    if (uuid.empty()) {
        return std::nullopt;
    }
    return TemporaryFolder() / uuid;
}

int CreatePrivateTemporaryFile(const char* extension, fs::path* path)
{
    const std::optional<fs::path> url = GetTemporaryURL();
    if (!url) {
        return -1;
    }
    fs::path candidate = *url;
    // Appended to the file name without a dot: pass ".pdf", not "pdf".
    candidate += extension;
    // Mode 0600 with O_EXCL gives a file readable by its owner only and never an existing file or
    // link. `path` is written only when the open succeeds.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        *path = std::move(candidate);
    }
    return fd;
}

std::optional<fs::path> GetTemporaryURLForURL(const fs::path& url)
{
    const std::string uuid = PlatformNewUUIDString();
    if (uuid.empty()) {
        return std::nullopt;
    }
    // Beside the destination, so that the final rename(2) stays on one file system and is atomic.
    const fs::path folder = url.parent_path();
    std::error_code error;
    // Needs write and search permission on the folder for the later create. Otherwise, or for a
    // bare file name with no folder, the temporary folder is used, where a rename may have to
    // cross file systems.
    if (!folder.empty() && fs::is_directory(folder, error) && access(folder.c_str(), W_OK | X_OK) == 0) {
        // The leading dot hides the file from listings, FolderSize among them.
        return folder / ("." + uuid);
    }
    return TemporaryFolder() / uuid;
}

fs::path GetTemporaryURLInDirectory(
    const std::optional<fs::path>& folder, const std::string& prefix, const std::string& extension)
{
    // The prefix is joined without a separator, unlike GetTemporaryURLWithPrefix, which adds "-".
    std::string name = prefix + NewUUID("KVLUtil");
    if (!extension.empty()) {
        name += "." + extension;
    }
    // A folder given as an empty path counts as none.
    const fs::path result = (folder && !folder->empty() ? *folder : TemporaryFolder()) / name;
    KVL_ASSERT(!result.empty(), "result != nil", "KVLUtil");
    return result;
}

fs::path GetTemporaryURLWithPrefix(const std::string& prefix)
{
    const fs::path result = TemporaryFolder() / (prefix + "-" + NewUUID("KVLUtil"));
    KVL_ASSERT(!result.empty(), "result != nil", "KVLUtil");
    return result;
}

fs::path PathForTemporaryFileWithPrefix(const std::string& prefix)
{
    const fs::path result = TemporaryFolder() / (prefix + "-" + NewUUID("XPSLibrary"));
    KVL_ASSERT(!result.empty(), "result != NULL", "XPSLibrary");
    return result;
}

// Files --------------------------------------------------------------------------------------------------

int WriteFile(const char* path, const void* bytes, size_t length)
{
    // Returns 0 or an errno value. Null bytes are accepted only with length 0.
    if (path == nullptr || (bytes == nullptr && length != 0)) {
        return EINVAL;
    }
    // O_TRUNC empties an existing file and a symbolic link is followed; mode 0600 applies only
    // when the file is created.
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1) { // 0 is a valid descriptor (a process without standard input)
        return errno;
    }
    if (lseek(fd, 0, SEEK_SET) < 0) {
        const int error = errno;
        CloseOnce(fd);
        return error;
    }
    const Transfer transfer = WriteAll(fd, static_cast<const uint8_t*>(bytes), length);
    const int closed = CloseOnce(fd);
    if (transfer == Transfer::kShortCount) {
        std::fputs("writeFile: short write", stderr);
    }
    // A short count and an I/O error both become EIO; the error's own errno is not returned.
    if (transfer != Transfer::kDone) {
        return kShortTransfer;
    }
    return closed; // a failed close can lose written data
}

int ReadFile(const char* path, std::vector<uint8_t>& bytes, size_t& size)
{
    // `bytes` and `size` change only on success. The size comes from fstat, so a file that grows
    // meanwhile is read only up to its earlier size.
    if (path == nullptr) {
        return EINVAL;
    }
    // O_NONBLOCK: a FIFO in place of the file must not hang the reader (regular files ignore the flag).
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd == -1) {
        return errno;
    }
    struct stat status {};
    if (const int result = fstat(fd, &status); result != 0) {
        CloseOnce(fd);
        return result;
    }
    std::vector<uint8_t> buffer;
    try {
        // A negative st_size is taken as 0, so the read then moves nothing.
        buffer.resize(static_cast<size_t>(std::max<off_t>(status.st_size, 0)));
    } catch (const std::exception&) { // bad_alloc, length_error
        CloseOnce(fd);
        return kNoMemory;
    }
    if (const off_t result = lseek(fd, 0, SEEK_SET); result < 0) {
        CloseOnce(fd);
        return static_cast<int>(result);
    }
    const Transfer transfer = ReadAll(fd, buffer.data(), buffer.size());
    CloseOnce(fd);
    if (transfer == Transfer::kShortCount) {
        std::fputs("readFile: short read", stderr);
    }
    if (transfer != Transfer::kDone) {
        return kShortTransfer;
    }
    size = buffer.size();
    bytes = std::move(buffer);
    return 0;
}

// Creates the destination with `mode` (before the umask), or reuses and truncates an existing
// file, which keeps its own mode. A symbolic link at the destination makes open fail because of
// O_NOFOLLOW.
int CopyFile(const char* sourcePath, const char* destinationPath, mode_t mode)
{
    if (sourcePath == nullptr || destinationPath == nullptr) {
        return EINVAL;
    }
    const int in = open(sourcePath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in == -1) {
        return errno;
    }
    struct stat source {};
    if (fstat(in, &source) != 0) {
        const int error = errno;
        CloseOnce(in);
        return error;
    }
    if (!S_ISREG(source.st_mode)) { // a folder, FIFO or device cannot be copied chunk by chunk
        CloseOnce(in);
        return S_ISDIR(source.st_mode) ? EISDIR : EINVAL;
    }
    // Not truncated before it is known to be another file than the source: copying a file onto itself
    // (another spelling, a hard link) would otherwise destroy it.
    const int out = open(destinationPath, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (out == -1) {
        const int error = errno;
        CloseOnce(in);
        return error;
    }
    auto fail = [&](int error) {
        CloseOnce(in);
        CloseOnce(out);
        return error;
    };
    struct stat destination {};
    if (fstat(out, &destination) != 0) {
        return fail(errno);
    }
    // The same device and inode mean both names reach one file, which is refused before ftruncate
    // would empty it.
    if (destination.st_dev == source.st_dev && destination.st_ino == source.st_ino) {
        return fail(EINVAL);
    }
    if (ftruncate(out, 0) != 0) {
        return fail(errno);
    }
    const uint64_t total = static_cast<uint64_t>(source.st_size);
    std::vector<uint8_t> chunk;
    try {
        // The buffer holds the whole file up to 20,000,000 bytes. An empty source allocates
        // nothing and the loop does not run, leaving an empty destination.
        chunk.resize(static_cast<size_t>(std::min<uint64_t>(total, kCopyChunk)));
    } catch (const std::exception&) {
        return fail(kNoMemory);
    }
    for (uint64_t offset = 0; offset < total; offset += chunk.size()) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(total - offset, chunk.size()));
        // Both offsets are set for every chunk, so each chunk's read and write start at the same
        // place whatever the previous transfer left.
        if (const off_t result = lseek(in, static_cast<off_t>(offset), SEEK_SET); result < 0) {
            return fail(static_cast<int>(result));
        }
        if (lseek(out, static_cast<off_t>(offset), SEEK_SET) < 0) {
            return fail(errno);
        }
        const Transfer read = ReadAll(in, chunk.data(), length);
        if (read != Transfer::kDone) {
            if (read == Transfer::kShortCount) {
                std::fputs("readFile: short read", stderr);
            }
            return fail(kShortTransfer);
        }
        const Transfer written = WriteAll(out, chunk.data(), length);
        if (written != Transfer::kDone) {
            if (written == Transfer::kShortCount) {
                std::fputs("writeFile: short write", stderr);
            }
            return fail(kShortTransfer);
        }
    }
    CloseOnce(in);
    // The destination's close is the result, because a failed close can lose written data.
    return CloseOnce(out);
}

bool MoveItem(const fs::path& source, const fs::path& destination)
{
    // Returns true without moving anything for an empty path, or for a source that equals the
    // destination by lexical comparison.
    if (source.empty() || destination.empty() || isEqualToURL(source, destination)) {
        return true;
    }
    if (std::rename(source.c_str(), destination.c_str()) == 0) {
        return true; // rename(2) leaves no source behind
    }
    std::error_code error;
    // The destination is an output the user asked for: 0666 before the umask, as fopen gives.
    if (CopyFile(source.c_str(), destination.c_str(), 0666) == 0) {
        // The removal's error is ignored, because the copy already counts as the move.
        fs::remove(source, error);
        return true;
    }
    // A missing source ends here instead of copying nothing.
    if (!fs::exists(fs::symlink_status(source, error))) {
        return false;
    }
    RemoveFileInTheWay(destination); // never a folder
    if (fs::exists(fs::symlink_status(destination, error))) {
        return false; // fs::copy would put a file into a folder in the way
    }
    // copy_symlinks copies links as links instead of the items they point to.
    fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        return false;
    }
    fs::remove_all(source, error);
    return true;
}

// Unlike ReadFile, this prints a message on stderr and returns 1 for an open or seek failure and 2
// for an allocation or read failure, not an errno value. `bytes` and `size` change only on
// success.
int ReadWholeFile(const char* path, std::vector<uint8_t>& bytes, size_t& size)
{
    const char* shown = path != nullptr ? path : "(null)";
    // open(2) with O_NONBLOCK, then stdio: a FIFO in place of the file must not hang the reader.
    const int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    // fdopen takes over the descriptor, so from here on fclose closes it and CloseOnce is not
    // called.
    FILE* file = fd != -1 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        const int error = path != nullptr ? errno : EINVAL;
        if (fd != -1) {
            CloseOnce(fd);
        }
        std::fprintf(stderr, "Failed to open file %s: %s\n", shown, std::strerror(error));
        return 1;
    }
    long end = -1;
    // The size is the end position found by seeking. For a stream that cannot seek, fseek or ftell
    // fails and the call returns 1.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        end = std::ftell(file);
    }
    if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        const int error = errno;
        std::fclose(file);
        std::fprintf(stderr, "Failed to open file %s: %s\n", shown, std::strerror(error));
        return 1;
    }
    const size_t wanted = static_cast<size_t>(end);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(wanted);
    } catch (const std::exception&) {
        std::fclose(file);
        std::fprintf(stderr, "Failed to allocate %lu Bytes\n", static_cast<unsigned long>(wanted));
        return 2;
    }
    // An empty file reads nothing and succeeds with size 0.
    const size_t got = wanted != 0 ? std::fread(buffer.data(), 1, wanted, file) : 0;
    if (got != wanted) {
        if (std::ferror(file)) {
            std::fprintf(stderr, "Failed to read file %s into memory:", shown);
        } else {
            std::fprintf(stderr, "Wrong EOF reading file %s:", shown);
        }
        std::fprintf(
            stderr, " read %lu, wanted %lu\n", static_cast<unsigned long>(got), static_cast<unsigned long>(wanted));
        std::fclose(file);
        return 2;
    }
    std::fclose(file);
    size = wanted;
    bytes = std::move(buffer);
    return 0;
}

int FileSizeOfURL(const fs::path& url, uint64_t& size)
{
    // Follows symbolic links, so this is the size of what the path leads to. A negative st_size
    // becomes 0, and `size` is left untouched on failure.
    const int fd = open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd == -1) {
        return errno;
    }
    struct stat status {};
    const int result = fstat(fd, &status) == 0 ? 0 : errno;
    CloseOnce(fd);
    if (result == 0) {
        size = static_cast<uint64_t>(std::max<off_t>(status.st_size, 0));
    }
    return result;
}

uint64_t FolderSize(const fs::path& url)
{
    uint64_t total = 0;
    std::error_code error;
    // Sums regular files below `url` without following links to folders. Folders that may not be
    // read are passed over, while any other iteration error ends the walk with the total so far.
    fs::recursive_directory_iterator it(url, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code itemError;
        const fs::file_status status = it->symlink_status(itemError);
        if (!name.empty() && name[0] == '.') { // hidden: skipped with everything below it
            if (fs::is_directory(status)) {
                // disable_recursion_pending keeps the next increment from entering the hidden
                // folder.
                it.disable_recursion_pending();
            }
            continue;
        }
        if (fs::is_regular_file(status)) {
            // A file whose size cannot be read adds nothing.
            const uintmax_t size = it->file_size(itemError);
            if (!itemError) {
                total += size;
            }
        }
    }
    return total;
}

fs::path ApplicationSupportFolder(const std::optional<std::string>& name)
{
    fs::path base;
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // Returns an empty path when neither variable is usable. A failed create_directories is
    // ignored, and the path is returned anyway.
    if (data != nullptr && data[0] == '/') { // relative values are to be ignored (XDG base directories)
        base = data;
    } else if (home != nullptr && home[0] != '\0') {
        base = fs::path(home) / ".local" / "share";
    } else {
        std::fputs("Alert - Can't find application support folder\n", stderr);
        return {};
    }
    // An empty name counts as none and falls back to "KVLApplication".
    const fs::path folder = base / (name && !name->empty() ? *name : std::string("KVLApplication"));
    std::error_code error;
    fs::create_directories(folder, error);
    return folder;
}

bool isEqualToURL(const fs::path& url, const fs::path& other)
{
    // Compares spellings only: "a/./b" equals "a/b", but links are not resolved and a relative
    // path never equals an absolute one.
    return url.lexically_normal() == other.lexically_normal();
}

// Platform routines ---------------------------------------------------------------------------------------

int CompareSystemVersion(int major, int minor, int patch)
{
    // An unknown running version is compared as the default PlatformSystemVersion.
    const PlatformSystemVersion running = PlatformRunningSystemVersion().value_or(PlatformSystemVersion{});
    // Differences are taken in 64 bits so none can overflow; the first nonzero one decides,
    // clamped to int. Running 12.4.0 against 12.2.7 gives 2, whose sign tells the order.
    const int64_t differences[] = {
        int64_t{running.major} - major, int64_t{running.minor} - minor, int64_t{running.patch} - patch};
    for (const int64_t difference : differences) {
        if (difference != 0) {
            return static_cast<int>(std::clamp<int64_t>(difference, INT_MIN, INT_MAX));
        }
    }
    return 0;
}

void SetUserNotificationHandler(UserNotificationHandler handler)
{
    std::lock_guard<std::mutex> lock(g_NotificationLock);
    g_NotificationHandler = std::move(handler);
}

void PostUserNotification(const std::string& title, const std::string& text)
{
    // The handler is copied under the lock and called outside it, so it may itself call
    // SetUserNotificationHandler or PostUserNotification without deadlock.
    UserNotificationHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_NotificationLock);
        handler = g_NotificationHandler;
    }
    if (handler) {
        handler(title, text);
    }
}

int CompareStringsForSorting(std::string_view a, std::string_view b, const std::string& locale)
{
    // When the collator fails or calls the texts equal, their bytes decide, so only identical
    // texts compare as 0.
    const std::optional<int> collated = PlatformCollate(a, b, locale);
    if (collated && *collated != 0) {
        return *collated;
    }
    // Forced ordering: texts the collator finds equal are ordered by their bytes.
    const int bytes = a.compare(b);
    return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}

std::string SortKeyForSorting(std::string_view text, const std::string& locale)
{
    std::optional<std::string> key = PlatformCollationKey(text, locale);
    // An empty key is returned when the platform gives none, so such texts all sort together.
    return key ? std::move(*key) : std::string();
}

std::string ByteSizeText(uint64_t number)
{
    return SizeText(number, 1024.0f);
}

std::string DecimalByteSizeText(uint64_t number)
{
    return SizeText(number, 1000.0f);
}

// Conversions -------------------------------------------------------------------------------------------

std::string URLFileStemString(const fs::path& url, bool& ok)
{
    ok = !url.empty();
    return ok ? StemOf(url) : std::string();
}

std::string URLPathString(const fs::path& url, bool& ok)
{
    ok = !url.empty();
    // `ok` only reports whether the path was empty; the string is returned either way.
    return url.string();
}

std::string StringUTF8(std::string_view text)
{
    return std::string(text);
}

KVLCString URLPathCString(const std::optional<fs::path>& url)
{
    if (!url || url->empty()) {
        return nullptr;
    }
    // A missing or empty path gives null rather than an empty string.
    return KVLCString(strdup(url->c_str()));
}

KVLCString StringCString(const std::optional<std::string_view>& text)
{
    if (!text || text->empty()) {
        return nullptr;
    }
    // strndup copies at most `size` bytes and adds the terminator, so a view without one works; a
    // NUL inside ends the C string early.
    return KVLCString(strndup(text->data(), text->size()));
}
