/*
 * Writes a whole buffer to a hidden temporary file next to the destination and only then renames
 * or hard-links it into place, so the destination never holds a partial file. Every false return
 * leaves errno saying why, and once the temporary file exists, each failure path removes it.
 */
#include "engine/OutputWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Falls back to 022 when /proc can't be read or has no Umask line.
mode_t CurrentUmask()
{
    // /proc keeps the umask readable without the umask(2) round trip, which would race with other threads.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                std::fclose(status);
                return static_cast<mode_t>(mask & 0777);
            }
        }
        std::fclose(status);
    }
    return 022;
}

bool WriteOutputFile(const std::filesystem::path& destination, const std::vector<uint8_t>& bytes,
    const std::optional<mode_t>& permissions, OutputCommit commit, const std::optional<std::filesystem::path>& source)
{
    if (destination.empty() || !destination.has_filename()) {
        errno = EINVAL;
        return false;
    }
    struct stat existing {};
    const bool exists = ::lstat(destination.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && commit == OutputCommit::NoReplace) {
        errno = EEXIST;
        return false;
    }
    // Writing over the input itself is refused: a regular destination with the source's device and
    // inode numbers gives EINVAL.
    if (source && exists) {
        struct stat input {};
        if (::stat(source->c_str(), &input) == 0 && S_ISREG(existing.st_mode) && input.st_dev == existing.st_dev &&
            input.st_ino == existing.st_ino) {
            errno = EINVAL;
            return false;
        }
    }
    const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
    // The temporary file sits in the destination's folder, so the final rename or link stays
    // within one filesystem.
    std::string temporary = (folder / ("." + destination.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // With no permissions asked and no regular file to replace, a new file gets 0666 less the
    // umask: umask 022 gives 0644.
    mode_t mode = 0666 & ~CurrentUmask();
    if (permissions)
        mode = *permissions & 07777;
    else if (exists && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried; a write of zero bytes is treated as a full disk.
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = ENOSPC;
            ok = false;
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    ok = ok && ::fchmod(fd, mode) == 0;
    // errno is saved before close and unlink can overwrite it, so the caller sees the first cause.
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok) {
        // The temporary name is removed either way; on success the destination's name keeps the
        // file.
        if (commit == OutputCommit::NoReplace) {
            // link(2) fails with EEXIST when a name appeared meanwhile.
            ok = ::link(temporary.c_str(), destination.c_str()) == 0;
            saved = errno;
            ::unlink(temporary.c_str());
            return ok ? true : (errno = saved, false);
        }
        ok = ::rename(temporary.c_str(), destination.c_str()) == 0;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = saved;
    }
    return ok;
}
