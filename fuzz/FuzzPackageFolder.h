#pragma once

// The input of a conversion fuzz target as a file: a fresh folder under /tmp holding the bytes as "in.xps" (or
// the file name given), removed with everything in it when the object goes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

    // Aborts with a line unless the folder holds only the input and "out", and "out" only regular PNG files
    // whose names `named` accepts.
    template <typename Named>
    void CheckPngOutputs(Named named) const
    {
        const auto fail = [](const std::string& why) {
            std::fprintf(stderr, "%s\n", why.c_str());
            std::abort();
        };
        for (const auto& entry : std::filesystem::directory_iterator(m_Dir)) {
            const std::string name = entry.path().filename().string();
            if (name != m_FileName && name != "out")
                fail("an item was made beside the output folder: " + name);
        }
        for (const auto& entry : std::filesystem::directory_iterator(m_Dir / "out")) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || !named(name))
                fail("unexpected item in the output folder: " + name);
            char signature[8] = {};
            std::ifstream(entry.path(), std::ios::binary).read(signature, 8);
            if (std::string(signature, 8) != std::string("\x89PNG\r\n\x1a\n", 8))
                fail("not a PNG file: " + name);
        }
    }

private:
    std::filesystem::path m_Dir;
    std::string m_FileName;
};
