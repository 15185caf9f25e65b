#pragma once

// The input of a conversion fuzz target as a file: a fresh folder under /tmp holding the bytes as "in.xps" (or
// the file name given), removed with everything in it when the object goes.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

class FuzzPackageFolder {
public:
    // `name` names the folder ("/tmp/<name>_XXXXXX"); ok() is false when it could not be made.
    FuzzPackageFolder(const char* name, const uint8_t* data, size_t size, const char* fileName = "in.xps")
        : m_FileName(fileName)
    {
        std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
        if (!mkdtemp(pattern.data()))
            return;
        m_Dir = pattern;
        if (FILE* f = std::fopen(Package().c_str(), "wb")) {
            std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }
    ~FuzzPackageFolder()
    {
        std::error_code ec;
        if (!m_Dir.empty())
            std::filesystem::remove_all(m_Dir, ec);
    }
    FuzzPackageFolder(const FuzzPackageFolder&) = delete;
    FuzzPackageFolder& operator=(const FuzzPackageFolder&) = delete;

    bool ok() const { return !m_Dir.empty(); }
    const std::filesystem::path& Dir() const { return m_Dir; }
    std::filesystem::path Package() const { return m_Dir / m_FileName; }

private:
    std::filesystem::path m_Dir;
    std::string m_FileName;
};
