// xpsinfo FILE: prints what the XPS reader makes of a package as one JSON object (see XpsInfo.h).
// Exit status 0 when the package opened, 1 when it did not, 2 on wrong usage.
#include "XpsInfo.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: xpsinfo FILE\n", stderr);
        return 2;
    }
    int exitCode = 1;
    std::string json = XpsInfo(argv[1], argv[1], &exitCode);
    std::fwrite(json.data(), 1, json.size(), stdout);
    return exitCode;
}
