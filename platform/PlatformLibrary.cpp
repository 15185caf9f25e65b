/*
 * Opens libraries that are loaded on first use, with a test switch that makes every soname with a
 * given prefix look missing, and lets PlatformFunctionFinder close a library that lacks a function
 * and report the case on standard error.
 */
#include "PlatformLibrary.h"

#include "TestHooks.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

#ifdef VELLUMAX_TEST_HOOKS
std::atomic<const char*> g_MissingPrefix{nullptr};
#endif

} // namespace

void* PlatformOpenLibrary(const char* soname)
{
    VELLUMAX_TEST_HOOK({
        const char* missing = g_MissingPrefix.load();
        if (missing && std::strncmp(soname, missing, std::strlen(missing)) == 0)
            return nullptr;
    });
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

#ifdef VELLUMAX_TEST_HOOKS
void PlatformMissingLibraryForTesting(const char* prefix)
{
    g_MissingPrefix.store(prefix);
}
#endif

bool PlatformFunctionFinder::Loaded(const char* missingLine, const char* incompleteLine)
{
    if (Complete())
        return true;
    const char* line = m_Library == nullptr ? missingLine : incompleteLine;
    // RTLD_NEXT is a pseudo-handle that dlopen never returned, so it must never reach dlclose.
    if (m_Library != nullptr && m_Library != RTLD_NEXT)
        dlclose(m_Library);
    m_Library = nullptr;
    if (line != nullptr)
        std::fputs(line, stderr);
    return false;
}
