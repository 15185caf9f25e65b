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
// this program's own), and remembers whether every one asked for was there. A null library (one that could
// not be opened) has none of them: dlsym is never asked, as dlsym(null, ...) would search the whole process.
//
// A loader opens its library, asks for each function, then calls Loaded:
//     PlatformFunctionFinder finder(PlatformOpenLibrary(soname));
//     finder.Find("name", table.name);
//     if (!finder.Loaded("... not found\n"))
//         return nullptr;
class PlatformFunctionFinder {
public:
    explicit PlatformFunctionFinder(void* library) : m_Library(library) {}

    // `function` set to the symbol `name`, or null when the library lacks it or is missing.
    template <typename F>
    void Find(const char* name, F& function)
    {
        function = m_Library != nullptr ? reinterpret_cast<F>(dlsym(m_Library, name)) : nullptr;
        m_Complete = m_Complete && function != nullptr;
    }

    // The library is there with every function asked for.
    bool Complete() const { return m_Library != nullptr && m_Complete; }

    // True when Complete(). Otherwise the library, when it was opened, is closed, and the line for its case
    // (`missingLine` when it could not be opened, `incompleteLine` when a function lacks) goes to standard
    // error, unless that line is null; false then. A loader calls it once, when its library is first needed.
    bool Loaded(const char* missingLine, const char* incompleteLine);
    bool Loaded(const char* line) { return Loaded(line, line); }

private:
    void* m_Library;
    bool m_Complete = true;
};
