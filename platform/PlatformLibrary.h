#pragma once

#include <dlfcn.h>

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
