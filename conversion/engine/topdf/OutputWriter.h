#pragma once

// The one writer of the image savers, over PlatformOutputFile: the bytes go into a new temporary file beside
// the destination, which is moved onto the destination only when complete. Nothing is written in place or
// through a symbolic link (a link at the destination is replaced); on any failure the temporary file is removed
// and the destination stays as it was.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

enum class OutputCommit {
    Replace, // replaces whatever file or link is at the destination
    NoReplace, // fails (EEXIST) when the destination exists
};

// Permission bits: `permissions` when given; else the existing destination's; else 0666 less the umask. False
// for an empty destination, a missing folder, a destination that is a folder or that is `source` (when given),
// or a failed write, with errno telling why and one line (EngineReport) naming the destination and the reason.
bool WriteOutputFile(const std::filesystem::path& destination, const std::vector<uint8_t>& bytes,
    const std::optional<mode_t>& permissions, OutputCommit commit,
    const std::optional<std::filesystem::path>& source = std::nullopt);

class PlatformOutputFile;

// WriteOutputFile in steps, for bytes written as they are made: Open makes the temporary file (the same checks
// and lines), Write appends, Commit moves the file onto the destination. Any failure is reported once and ends
// the file; a writer dropped before Commit leaves nothing.
class OutputFileWriter {
public:
    OutputFileWriter();
    ~OutputFileWriter();
    OutputFileWriter(const OutputFileWriter&) = delete;
    OutputFileWriter& operator=(const OutputFileWriter&) = delete;

    bool Open(const std::filesystem::path& destination, const std::optional<mode_t>& permissions, OutputCommit commit,
        const std::optional<std::filesystem::path>& source = std::nullopt);
    bool Write(const uint8_t* bytes, size_t length);
    bool Commit();

private:
    bool Fail(int error, const std::string& reason);

    std::filesystem::path destination_;
    OutputCommit commit_ = OutputCommit::Replace;
    std::unique_ptr<PlatformOutputFile> output_;
};

// The process's umask, read without changing it.
mode_t CurrentUmask();
