#pragma once

#include <dlfcn.h>

// dlopen(soname, RTLD_NOW | RTLD_LOCAL) for a library loaded on first use (libicu, libtiff): the handle, or
// null when it cannot be loaded. Under the test hook below a library can be made missing.
void* PlatformOpenLibrary(const char* soname);

#ifdef VELLUMAX_TEST_HOOKS
// Test hook: every library whose soname starts with `prefix` is missing from now on ("libtiff", "libicu"); null
// (the default) switches it off. A library already loaded stays loaded: the process must not have asked for it.
void PlatformMissingLibraryForTesting(const char* prefix);
#endif

// Finds the functions of a library opened with dlopen (or, through RTLD_NEXT, the next definitions after
// this program's own), and remembers whether every one asked for was there.
class PlatformFunctionFinder {
public:
    explicit PlatformFunctionFinder(void* library) : m_Library(library) {}

    // `function` set to the symbol `name`, or null when the library lacks it.
    template <typename F>
    void Find(const char* name, F& function)
    {
        function = reinterpret_cast<F>(dlsym(m_Library, name));
        m_Complete = m_Complete && function != nullptr;
    }
    bool Complete() const { return m_Complete; }

private:
    void* m_Library;
    bool m_Complete = true;
};
