#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

// The one way a converter writes a named output file: the bytes go into a hidden temporary file in the
// destination's own folder, and only a successful Commit moves it onto the destination. Until then an
// existing destination stays byte for byte as it was, and whatever happens (a failed write, a full disk, an
// exception, a destructor without Commit) nothing new is left behind.
//
// - The temporary file is "." + the destination's file name + "." + a random suffix, beside the destination
//   (so the move is a rename on one file system), created with O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC.
// - Its permissions: the explicit ones when given (fchmod); else those of an existing regular destination,
//   from its creation on (a private file stays private throughout); else 0666 less the umask, as a plain
//   create gives.
// - Fd() is read-write and owned by this object: a writer takes a dup(Fd()) and closes its copy (as fclose and
//   cairo's surface do) or only flushes; Commit syncs and closes the object's own descriptor.
// - Commit(Replace) refuses anything but an absent name or a regular file at the destination (looked at without
//   following a symbolic link just before the move), then renames. Commit(NoReplace) claims a name that must
//   not exist: EEXIST is a failure. Both fsync the file before and the folder after the move.
// - A Commit that fails leaves the temporary file in place (it can be committed again, e.g. after the obstacle
//   is gone); the destructor removes it.
class PlatformOutputFile {
public:
    enum CommitMode {
        Replace, // a plain rename onto the destination: an existing regular file is replaced atomically
        NoReplace, // the destination's name must not exist
    };

    // Opens the temporary file for `destination` (a file path; its folder must exist). Check IsOpen().
    explicit PlatformOutputFile(std::filesystem::path destination, std::optional<mode_t> permissions = std::nullopt);
    ~PlatformOutputFile();
    PlatformOutputFile(const PlatformOutputFile&) = delete;
    PlatformOutputFile& operator=(const PlatformOutputFile&) = delete;

    // Whether the temporary file is open (false once committed or when it could not be made).
    bool IsOpen() const { return m_Fd >= 0; }
    // The temporary file's read-write descriptor, -1 when not open. Owned by this object.
    int Fd() const { return m_Fd; }
    const std::filesystem::path& Destination() const { return m_Destination; }
    // The temporary file's path (empty when none was made).
    const std::filesystem::path& TemporaryPath() const { return m_TemporaryPath; }
    bool IsCommitted() const { return m_Committed; }

    // Moves the finished file onto the destination. False (the reason in ErrorText()) when it cannot.
    bool Commit(CommitMode mode);

    // The errno of the last failure (0 when none), and a short English reason for messages, e.g.
    // "the destination is a folder" or strerror's text.
    int Error() const { return m_Error; }
    const std::string& ErrorText() const { return m_ErrorText; }

private:
    void Fail(int error, std::string text);

    std::filesystem::path m_Destination;
    std::filesystem::path m_TemporaryPath;
    std::string m_Name; // the destination's file name
    std::string m_TemporaryName; // the temporary file's name in the folder
    int m_FolderFd = -1;
    int m_Slot = -1; // in the table PlatformRemoveTemporaryOutputFiles reads
    int m_Fd = -1;
    bool m_Committed = false;
    int m_Error = 0;
    std::string m_ErrorText;
};

#ifdef VELLUMAX_TEST_HOOKS
// Makes Commit fail (EIO) for every destination whose file name contains `fragment`; an empty text (the
// default) switches the hook off.
void SetOutputCommitFailureForTesting(const std::string& fragment);
#endif

// Removes the temporary file of every PlatformOutputFile of the process that is not committed. Async-signal-
// safe: for a handler of SIGINT, SIGTERM or SIGHUP that then ends the process (a temporary file has at most
// 4095 bytes of path to be found here, and at most 16 are tracked at once; others are left to their objects).
void PlatformRemoveTemporaryOutputFiles();

// Whether `a` and `b` name the same existing file (device and inode, through symbolic and hard links). False
// when either cannot be looked at.
bool PlatformSameFile(const std::filesystem::path& a, const std::filesystem::path& b);
