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

OutputFileWriter::OutputFileWriter() = default;
OutputFileWriter::~OutputFileWriter() = default;

bool OutputFileWriter::Fail(int error, const std::string& reason)
{
    EngineReport(destination_, "cannot be written: " + reason);
    output_.reset();
    errno = error;
    return false;
}

bool OutputFileWriter::Open(const std::filesystem::path& destination, const std::optional<mode_t>& permissions,
    OutputCommit commit, const std::optional<std::filesystem::path>& source)
{
    destination_ = destination;
    commit_ = commit;
    output_.reset();
    if (destination.empty() || !destination.has_filename())
        return Fail(EINVAL, "it is not a file name");
    if (source && !source->empty() && PlatformSameFile(*source, destination))
        return Fail(EINVAL, "it is the input file " + source->string());
    // Looked at before a link at the destination is taken away: a link to an input is refused, not replaced.
    if (const std::optional<std::filesystem::path> input = PlatformInputFileAt(destination))
        return Fail(EINVAL, "it is the input file " + input->string());
    // A symbolic link at the destination is replaced by the file, never written through.
    struct stat existing {};
    if (commit == OutputCommit::Replace && ::lstat(destination.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode) &&
        ::unlink(destination.c_str()) != 0)
        return Fail(errno, std::strerror(errno));
    output_ = std::make_unique<PlatformOutputFile>(destination, permissions);
    if (!output_->IsOpen())
        return Fail(output_->Error(), output_->ErrorText());
    return true;
}

bool OutputFileWriter::Write(const uint8_t* bytes, size_t length)
{
    if (!output_)
        return false;
    const PlatformIOResult wrote = PlatformWriteAll(output_->Fd(), bytes, length);
    if (wrote != PlatformIOResult::kDone) {
        // The temporary file is removed with the output.
        const int error = wrote == PlatformIOResult::kShortCount ? ENOSPC : errno;
        return Fail(error, std::strerror(error));
    }
    return true;
}

bool OutputFileWriter::Commit()
{
    if (!output_)
        return false;
    if (!output_->Commit(
            commit_ == OutputCommit::NoReplace ? PlatformOutputFile::NoReplace : PlatformOutputFile::Replace))
        return Fail(output_->Error(), output_->ErrorText());
    output_.reset();
    return true;
}

bool WriteOutputFile(const std::filesystem::path& destination, const std::vector<uint8_t>& bytes,
    const std::optional<mode_t>& permissions, OutputCommit commit, const std::optional<std::filesystem::path>& source)
{
    OutputFileWriter writer;
    return writer.Open(destination, permissions, commit, source) && writer.Write(bytes.data(), bytes.size()) &&
        writer.Commit();
}
