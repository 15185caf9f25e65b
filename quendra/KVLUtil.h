#pragma once

#include "PlatformPropertyList.h"

class PdfRenderDocument;

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Small file and platform routines shared by the engine and the application: output locations that never
// overwrite what exists (" %ld" counters), temporary locations named by a fresh UUID, a move that falls back
// to copying, whole-file reading and writing, the running system version, a sorting comparison for file
// names, user notifications, the user defaults, and conversions between paths and C strings.
// Failures are returned (an empty or absent path, false, an errno value), never thrown. Messages go to
// standard error.

// Output and temporary locations ---------------------------------------------------------------------------

// `folder`/`name`.`extension` (`name` alone when `extension` is empty), or, while an item exists there (a
// dangling symbolic link counts), "name n.extension" / "name n" for n = 1, 2, ... With `overwrite`, a regular
// file or a symbolic link in the way is removed and its path returned; a folder is never removed.
std::filesystem::path GetUniqueFileURL(
    const std::filesystem::path& folder, const std::string& name, const std::string& extension, bool overwrite);
// The same, named after `fileURL`'s last component without its extension.
std::filesystem::path GetUniqueFileURLForFile(const std::filesystem::path& folder, const std::filesystem::path& fileURL,
    const std::string& extension, bool overwrite);

// A new file claimed by CreateUniqueFile: its open descriptor (write-only, close-on-exec) and its path. The
// descriptor is closed when the object goes; Close reports what close(2) said.
class KVLUniqueFile {
public:
    KVLUniqueFile() = default;
    KVLUniqueFile(int fd, std::filesystem::path path) : m_FD(fd), m_Path(std::move(path)) {}
    KVLUniqueFile(KVLUniqueFile&& other) noexcept;
    KVLUniqueFile& operator=(KVLUniqueFile&& other) noexcept;
    KVLUniqueFile(const KVLUniqueFile&) = delete;
    KVLUniqueFile& operator=(const KVLUniqueFile&) = delete;
    ~KVLUniqueFile();

    bool isOpen() const { return m_FD >= 0; }
    int fd() const { return m_FD; }
    const std::filesystem::path& path() const { return m_Path; }
    // errno of the failed claim; 0 when the file was claimed.
    int error() const { return m_Error; }
    void setError(int error) { m_Error = error; }
    // Closes the descriptor: 0 or errno. The file stays.
    int Close();
    // Closes the descriptor and removes the claimed file.
    void Discard();

private:
    int m_FD = -1;
    std::filesystem::path m_Path;
    int m_Error = 0;
};

// Claims a new file under the names of GetUniqueFileURL (without overwrite): `folder`/`name`.`extension`
// (`name` alone when `extension` is empty), then "name n.extension" / "name n" for n = 1, 2, ... Each name is
// claimed with open(O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666), so an item that exists or
// appears meanwhile (a file, a folder, a link, dangling or not) is never opened: its name is passed over
// (EEXIST). `name` and `extension` are taken literally; a "/" or NUL in them, or an empty name, is refused
// (EINVAL) so that nothing is made outside `folder`. On failure the result is not open and error() says why
// (ENOENT for a missing folder, ENOTDIR when it is a file, ...).
KVLUniqueFile CreateUniqueFile(
    const std::filesystem::path& folder, const std::string& name, const std::string& extension);

// Writes `bytes` into a file claimed by CreateUniqueFile, checking every write and the close. True with the
// file's path in `written` (when given); false when no name could be claimed or the bytes could not be
// written in full, and then no file of ours is left behind. errno tells the cause.
bool WriteUniqueFile(const std::filesystem::path& folder, const std::string& name, const std::string& extension,
    const std::vector<uint8_t>& bytes, std::filesystem::path* written);

// `parent`/`name`, or "name n" for n = 1, 2, ... while a folder exists there; an item that is no folder ends
// the search. With `create` the folder is made with its intermediate folders; std::nullopt when that fails.
std::optional<std::filesystem::path> GetUniqueFolderURL(
    const std::filesystem::path& parent, const std::string& name, bool create);
std::optional<std::filesystem::path> GetUniqueFolderURLForFile(
    const std::filesystem::path& parent, const std::filesystem::path& fileURL, bool create);

// The temporary folder (TMPDIR, else /tmp) joined with a new UUID string.
std::optional<std::filesystem::path> GetTemporaryURL();
// A new private file (0600, made exclusively, never through a symbolic link) at GetTemporaryURL() + `extension`
// (".pdf"), open for reading and writing: its descriptor, the path in `*path`; -1 when it cannot be made.
int CreatePrivateTemporaryFile(const char* extension, std::filesystem::path* path);
// A hidden UUID-named file in `url`'s own folder, so that renaming it onto `url` is atomic; the temporary
// folder when that folder is missing or not writable.
std::optional<std::filesystem::path> GetTemporaryURLForURL(const std::filesystem::path& url);
// In `folder` (the temporary folder when absent): `prefix` directly followed by a UUID, then "." and
// `extension` when given.
std::filesystem::path GetTemporaryURLInDirectory(
    const std::optional<std::filesystem::path>& folder, const std::string& prefix, const std::string& extension);
// "prefix-UUID" in the temporary folder.
std::filesystem::path GetTemporaryURLWithPrefix(const std::string& prefix);
std::filesystem::path PathForTemporaryFileWithPrefix(const std::string& prefix);

// Files --------------------------------------------------------------------------------------------------

// Writes `length` bytes to `path` (created 0600 or truncated). 0, errno of a failed open or seek, or 5 (EIO)
// when not every byte could be written.
int WriteFile(const char* path, const void* bytes, size_t length);
// Reads the whole file. 0 with the bytes; errno of a failed open, fstat's result, 12 (ENOMEM) when the
// buffer cannot be had, or 5 (EIO) after a short read.
int ReadFile(const char* path, std::vector<uint8_t>& bytes, size_t& size);
// Copies in chunks of at most 20,000,000 bytes. The destination is created with `mode` (before the umask) or
// truncated; a symbolic link there is not followed (the copy fails). 0 or an errno value.
int CopyFile(const char* sourcePath, const char* destinationPath, mode_t mode = 0600);
// Moves `source` onto `destination`: rename(2), else a copy and the removal of the source. True at once when
// either is empty or both name the same path.
bool MoveItem(const std::filesystem::path& source, const std::filesystem::path& destination);
// The whole file through stdio: 0, 1 when it cannot be opened, 2 when it cannot be allocated or read.
int ReadWholeFile(const char* path, std::vector<uint8_t>& bytes, size_t& size);
// 0 and the file's size, or the errno of the failed open.
int FileSizeOfURL(const std::filesystem::path& url, uint64_t& size);
// The sum of the sizes of the regular files below `url`; names starting with "." are skipped.
uint64_t FolderSize(const std::filesystem::path& url);
// $XDG_DATA_HOME, else $HOME/.local/share, plus `name` (or "KVLApplication"), created when missing. An empty
// path, after a message, when neither variable names a folder.
std::filesystem::path ApplicationSupportFolder(const std::optional<std::string>& name);

// True when both name the same path after lexical normalisation.
bool isEqualToURL(const std::filesystem::path& url, const std::filesystem::path& other);

// Every page of `document` drawn into a new PDF in memory, each page the size of its crop box with /Rotate
// applied (poppler's page size), clipped to it; nothing when the document is locked, a page has no usable
// size or cairo fails. Nothing in the system calls it.
std::optional<std::vector<uint8_t>> RedrawPDFDocument(const PdfRenderDocument& document);

// Platform routines ---------------------------------------------------------------------------------------

// The running system's major, minor and patch numbers compared with the given ones: the difference (system
// minus given) of the first that differs, 0 when all are equal.
int CompareSystemVersion(int major, int minor, int patch);

// Shows a desktop notification through the handler the window layer installs; nothing without one.
using UserNotificationHandler = std::function<void(const std::string& title, const std::string& text)>;
void SetUserNotificationHandler(UserNotificationHandler handler);
void PostUserNotification(const std::string& title, const std::string& text);

// -1, 0 or 1: `a` against `b` for sorting file names in `locale` (an ICU locale name, "" for the root):
// case- and width-insensitive, digit runs by value; texts that collate equal are ordered by their bytes.
int CompareStringsForSorting(std::string_view a, std::string_view b, const std::string& locale);

// A text's key for sorting in `locale` under the rules above, made once to be compared many times: texts
// order as CompareStringsForSorting orders them when their keys are compared first and, where the keys are
// equal, their bytes. Empty when the collator cannot be had (the bytes alone then decide, as above).
std::string SortKeyForSorting(std::string_view text, const std::string& locale);

// "%.0f B", "%.1f KB", "%.2f MB", "%.3f GB", "%.4f TB" by powers of 1024 (or of 1000), whatever the locale.
std::string ByteSizeText(uint64_t number);
std::string DecimalByteSizeText(uint64_t number);

// The user defaults: an XML property list in $XDG_CONFIG_HOME (else ~/.config), "org.vellumax.Vellumax.plist".
// Each change is written at once.
std::optional<PlatformPlistValue> DefaultsValue(const std::string& key);
bool SetDefaultsValue(const PlatformPlistValue& value, const std::string& key);
bool RemoveDefaultsValue(const std::string& key);
std::filesystem::path DefaultsFilePath();
// The user defaults' folder: $XDG_CONFIG_HOME when it is absolute, else $HOME/.config; empty without either.
std::filesystem::path ConfigFolder();

// Conversions -------------------------------------------------------------------------------------------

struct KVLFree {
    void operator()(char* text) const { std::free(text); }
};
using KVLCString = std::unique_ptr<char, KVLFree>;

// The file name without its extension; `ok` is false for an empty path.
std::string URLFileStemString(const std::filesystem::path& url, bool& ok);
// The path as text; `ok` is false for an empty path.
std::string URLPathString(const std::filesystem::path& url, bool& ok);
// A text's UTF-8 (the text itself: strings are UTF-8 throughout).
std::string StringUTF8(std::string_view text);
// strdup copies; null when absent or empty.
KVLCString URLPathCString(const std::optional<std::filesystem::path>& url);
KVLCString StringCString(const std::optional<std::string_view>& text);

// An untyped pointer in a holder. Nothing owns what it points to.
class KVLDataHolder {
public:
    explicit KVLDataHolder(void* data = nullptr) : m_Data(data) {}
    void init(void* data) { m_Data = data; }
    static std::unique_ptr<KVLDataHolder> dataHolderWithData(void* data)
    {
        return std::make_unique<KVLDataHolder>(data);
    }
    void* data() const { return m_Data; }
    void setData(void* data) { m_Data = data; }

private:
    void* m_Data;
};

#ifdef VELLUMAX_TEST_HOOKS
// Test hook: the read(2) and write(2) that WriteFile, ReadFile and CopyFile use. Null restores the system's.
namespace KVLUtilIO {
using ReadCall = ssize_t (*)(int fd, void* buffer, size_t count);
using WriteCall = ssize_t (*)(int fd, const void* buffer, size_t count);
void SetCallsForTesting(ReadCall read, WriteCall write);
} // namespace KVLUtilIO
#endif
