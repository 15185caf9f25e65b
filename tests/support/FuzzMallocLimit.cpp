/*
 * Copies argv into a static vector, adds the flag and a terminating null, and points argc and argv
 * at the result.
 */
#include "FuzzMallocLimit.h"

#include <cstring>
#include <string>
#include <vector>

void AddFuzzMallocLimit(int* argc, char*** argv, int megabytes)
{
    // Any argument that starts with the flag counts, whatever its value.
    for (int i = 0; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-malloc_limit_mb=", 17) == 0)
            return;
    // libFuzzer keeps the pointers: both live until the process ends.
    static std::string flag;
    static std::vector<char*> arguments;
    flag = "-malloc_limit_mb=" + std::to_string(megabytes);
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(flag.data());
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
}
