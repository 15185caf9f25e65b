#include "engine/topdf/OutputWriter.h"

#include "engine/EngineReport.h"

#include "PlatformIO.h"
#include "PlatformOutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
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
    return WriteOutputFileBy(
        destination,
        [&bytes](int fd) {
            errno = 0;
            const PlatformIOResult wrote = PlatformWriteAll(fd, bytes.data(), bytes.size());
            if (wrote == PlatformIOResult::kDone)
                return 0;
            return wrote == PlatformIOResult::kShortCount ? ENOSPC : (errno != 0 ? errno : EIO);
        },
        permissions, commit, source);
}

bool WriteOutputFileBy(const std::filesystem::path& destination, const std::function<int(int fd)>& write,
    const std::optional<mode_t>& permissions, OutputCommit commit, const std::optional<std::filesystem::path>& source)
{
    const auto fail = [&](int error, const std::string& reason) {
        EngineReport(destination, "cannot be written: " + reason);
        errno = error;
        return false;
    };
    if (destination.empty() || !destination.has_filename())
        return fail(EINVAL, "it is not a file name");
    if (source && !source->empty() && PlatformSameFile(*source, destination))
        return fail(EINVAL, "it is the input file " + source->string());
    // Looked at before a link at the destination is taken away: a link to an input is refused, not replaced.
    if (const std::optional<std::filesystem::path> input = PlatformInputFileAt(destination))
        return fail(EINVAL, "it is the input file " + input->string());
    // A symbolic link at the destination is replaced by the file, never written through.
    struct stat existing {};
    if (commit == OutputCommit::Replace && ::lstat(destination.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode) &&
        ::unlink(destination.c_str()) != 0)
        return fail(errno, std::strerror(errno));
    PlatformOutputFile output(destination, permissions);
    if (!output.IsOpen())
        return fail(output.Error(), output.ErrorText());
    // The destructor removes the temporary file of a write that failed.
    const int written = write(output.Fd());
    if (written < 0)
        return false;
    if (written > 0)
        return fail(written, std::strerror(written));
    if (!output.Commit(commit == OutputCommit::NoReplace ? PlatformOutputFile::NoReplace : PlatformOutputFile::Replace))
        return fail(output.Error(), output.ErrorText());
    return true;
}
