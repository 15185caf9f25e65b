#include "engine/topdf/OutputWriter.h"

#include "PlatformIO.h"
#include "PlatformOutputFile.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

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
    if (source && !source->empty() && PlatformSameFile(*source, destination)) {
        errno = EINVAL;
        return false;
    }
    // A symbolic link at the destination is replaced by the file, never written through.
    struct stat existing {};
    if (commit == OutputCommit::Replace && ::lstat(destination.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode) &&
        ::unlink(destination.c_str()) != 0)
        return false;
    PlatformOutputFile output(destination, permissions);
    if (!output.IsOpen())
        return false;
    const PlatformIOResult wrote = PlatformWriteAll(output.Fd(), bytes.data(), bytes.size());
    if (wrote != PlatformIOResult::kDone) {
        if (wrote == PlatformIOResult::kShortCount)
            errno = ENOSPC;
        return false; // the destructor removes the temporary file
    }
    return output.Commit(
        commit == OutputCommit::NoReplace ? PlatformOutputFile::NoReplace : PlatformOutputFile::Replace);
}
