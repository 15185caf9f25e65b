#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The one way a converter writes a named output file: the bytes go into a temporary file in the destination's
// own folder, and only a successful Commit gives it the destination's name. Until then an existing destination
// stays byte for byte as it was, and whatever happens (a failed write, a full disk, an exception, a destructor
// without Commit, a killed process) nothing new is left behind.
//
// - Where the folder's file system allows it, the temporary file has no name at all (O_TMPFILE): a process
//   killed before the commit leaves nothing. Commit links it in through /proc/self/fd/N (linkat with
//   AT_SYMLINK_FOLLOW): to a hidden temporary name renamed onto the destination for Replace, straight to the
//   destination's name for NoReplace. TemporaryPath() is empty for such a file: read it through Fd().
// - Elsewhere (a file system without O_TMPFILE, such as overlayfs before Linux 6.6) the temporary file is
//   "." + the destination's file name + "." + a random suffix, beside the destination (so the move is a rename
//   on one file system), created with O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC; a killed process leaves it
//   behind, a signal handler can remove it (PlatformRemoveTemporaryOutputFiles).
// - Its permissions: the explicit ones when given (fchmod); else those of an existing regular destination,
//   from its creation on (a private file stays private throughout); else 0666 less the umask, as a plain
//   create gives.
// - Fd() is read-write and owned by this object: a writer takes a dup(Fd()) and closes its copy (as fclose and
//   cairo's surface do) or only flushes; Commit syncs and closes the object's own descriptor.
// - The destination is never one of the files a job reads (PlatformInputFiles): such a destination, or a hard
//   or symbolic link to one, is refused when the object is made and again just before the move.
// - Commit(Replace) refuses anything but an absent name or a regular file at the destination (looked at without
//   following a symbolic link just before the move), then renames. Commit(NoReplace) claims a name that must
//   not exist: EEXIST is a failure. Both fsync the file before and the folder after the move.
// - A Commit that fails leaves the temporary file as it was (it can be committed again, e.g. after the
//   obstacle is gone); the destructor removes it.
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
    // The temporary file's path: empty when none was made, and for an unnamed temporary file.
    const std::filesystem::path& TemporaryPath() const { return m_TemporaryPath; }
    // Whether the temporary file has no name until Commit (O_TMPFILE).
    bool IsUnnamed() const { return m_Unnamed; }
    bool IsCommitted() const { return m_Committed; }

    // Moves the finished file onto the destination. False (the reason in ErrorText()) when it cannot.
    bool Commit(CommitMode mode);

    // The errno of the last failure (0 when none), and a short English reason for messages, e.g.
    // "the destination is a folder" or strerror's text.
    int Error() const { return m_Error; }
    const std::string& ErrorText() const { return m_ErrorText; }

private:
    void Fail(int error, std::string text);
    bool OpenUnnamed(mode_t createMode, bool setExactly);
    bool RefusedAsInput();
    bool CommitUnnamed(CommitMode mode);
    bool CheckReplaceable();

    std::filesystem::path m_Destination;
    std::filesystem::path m_TemporaryPath;
    std::string m_Name; // the destination's file name
    std::string m_TemporaryName; // the temporary file's name in the folder
    int m_FolderFd = -1;
    int m_Slot = -1; // in the table PlatformRemoveTemporaryOutputFiles reads
    int m_Fd = -1;
    bool m_Unnamed = false;
    bool m_Committed = false;
    int m_Error = 0;
    std::string m_ErrorText;
};

#ifdef VELLUMAX_TEST_HOOKS
// Makes Commit fail (EIO) for every destination whose file name contains `fragment`; an empty text (the
// default) switches the hook off.
void SetOutputCommitFailureForTesting(const std::string& fragment);
// Makes every PlatformOutputFile made from now on take a named temporary file, as on a file system without
// O_TMPFILE; false (the default) switches the hook off.
void SetNamedOutputFilesForTesting(bool named);
#endif

// Removes the temporary file of every PlatformOutputFile of the process that is not committed. Async-signal-
// safe: for a handler of SIGINT, SIGTERM or SIGHUP that then ends the process (a temporary file has at most
// 4095 bytes of path to be found here, and at most 16 are tracked at once; others are left to their objects).
void PlatformRemoveTemporaryOutputFiles();

// Whether `a` and `b` name the same existing file (device and inode, through symbolic and hard links). False
// when either cannot be looked at.
bool PlatformSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The files a job reads, for as long as the object lives: no PlatformOutputFile of the process writes onto one
// of them, a hard or symbolic link to one, or a name that has become one before the commit (PlatformSameFile).
// Guards may nest and live on several threads at once; every guarded file is refused to every writer.
class PlatformInputFiles {
public:
    explicit PlatformInputFiles(std::vector<std::filesystem::path> inputs);
    ~PlatformInputFiles();
    PlatformInputFiles(const PlatformInputFiles&) = delete;
    PlatformInputFiles& operator=(const PlatformInputFiles&) = delete;

private:
    std::vector<std::filesystem::path> m_Inputs;
};

// The guarded input that `destination` is (the same file, through links), as it was given; nullopt when none.
std::optional<std::filesystem::path> PlatformInputFileAt(const std::filesystem::path& destination);
