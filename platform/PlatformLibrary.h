#pragma once

#include <dlfcn.h>

// `function` set to the symbol `name` of a library opened with dlopen; false when the library lacks it.
template <typename F> bool PlatformFindFunction(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}
