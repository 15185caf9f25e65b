/*
 * Maps an image format tag to a file name extension, and writes bytes to a new file in a folder
 * under the first free name, trying "name", then "name 1", "name 2" and so on, each followed by
 * the extension.
 */
#pragma once
// INTERIM: stands in for KVLUtil's WriteUniqueFile and imageio's ExtensionForImageFormat until they land.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

inline std::string ExtensionForImageFormat(int32_t tag)
{
    static const char* const kList[] = {"jpg", "psd",  "gif", "jp2",  "jpg", "exr", "icns", "png", "pdf",
                                        "tga", "tif",  "bmp", "sgi",  "tif", "pict", "ai",  "mac", "qtif",
                                        "ico", "xbm",  "fpx", "fax",  "raw", "tif", "webp"};
    // Tags outside 0 to 24 give an empty extension, which WriteUniqueFile then leaves off the
    // name.
    return tag >= 0 && tag < 25 ? kList[tag] : "";
}

inline bool WriteUniqueFile(const std::filesystem::path& folder, const std::string& name, const std::string& ext,
                            const std::vector<uint8_t>& bytes, std::filesystem::path* written)
{
    for (long n = 0; n < 100000; ++n) {
        std::string leaf = n == 0 ? name : name + " " + std::to_string(n);
        if (!ext.empty())
            leaf += "." + ext;
        std::filesystem::path p = folder / leaf;
        // O_EXCL makes creation fail with EEXIST when the name exists, so an existing file is
        // never overwritten and the loop moves on; O_NOFOLLOW refuses a symbolic link as the last
        // component.
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
            // A failed or zero-byte write closes and removes the partial file.
            if (k <= 0) {
                ::close(fd);
                ::unlink(p.c_str());
                return false;
            }
            done += size_t(k);
        }
        if (::close(fd) != 0) {
            ::unlink(p.c_str());
            return false;
        }
        if (written)
            *written = p;
        return true;
    }
    // Every one of the 100000 names was taken.
    return false;
}
