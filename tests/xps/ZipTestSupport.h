#pragma once

#include "XError.h"
#include "XMemoryStream.h"
#include "XZipArchive.h"

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace ziptest {

// An archive reading bytes held beside it (the memory stream does not copy them).
struct MemoryArchive {
    std::string bytes;
    XZipArchive archive;

    explicit MemoryArchive(std::string data) : bytes(std::move(data))
    {
        archive.SetStream(new XMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
};

// The code of the XError `f` throws; 0 when it returns.
template <typename F>
int CodeOf(F&& f)
{
    try {
        f();
    } catch (const XError& e) {
        return e.code;
    }
    return 0;
}

inline std::string PartText(const XPSPart& part)
{
    return std::string(reinterpret_cast<const char*>(part.data.get()), static_cast<size_t>(part.size));
}

// Deterministic bytes: text with some noise, so that deflate has work to do.
inline std::string Content(size_t n, unsigned seed)
{
    std::string s;
    s.reserve(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s += (i % 7 == 0) ? static_cast<char>(x >> 24) : "lorem ipsum "[i % 12];
    }
    return s;
}

// Runs a shell command; its exit status and standard output.
inline std::pair<int, std::string> RunShell(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1, output};
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

} // namespace ziptest
