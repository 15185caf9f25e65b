#pragma once

// Whether a folder's file system makes unnamed files (O_TMPFILE), for the tests whose outcome depends on
// which temporary file an output takes.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

// Whether `folder`'s file system makes unnamed files.
inline bool AllowsUnnamedFiles(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
