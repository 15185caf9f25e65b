#pragma once

// The one writer of the image savers, over PlatformOutputFile: the bytes go into a new temporary file beside
// the destination, which is moved onto the destination only when complete. Nothing is written in place or
// through a symbolic link (a link at the destination is replaced); on any failure the temporary file is removed
// and the destination stays as it was.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// The same for a file made straight into the temporary file, so that its bytes are never held whole: `write`
// gets the temporary file's descriptor (empty, read-write, owned by the writer) and returns 0 when the file is
// complete, an errno when the file system refused its bytes (reported as a failed write), or -1 when it made
// no file (nothing reported: the caller says why). The temporary file is dropped unless it returned 0.
bool WriteOutputFileBy(const std::filesystem::path& destination, const std::function<int(int fd)>& write,
    const std::optional<mode_t>& permissions, OutputCommit commit,
    const std::optional<std::filesystem::path>& source = std::nullopt);

// The process's umask, read without changing it.
mode_t CurrentUmask();
