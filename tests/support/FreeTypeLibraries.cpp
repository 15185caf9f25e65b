/*
 * Makes FreeType libraries on one memory record, g_Memory, whose hooks go straight to malloc, free
 * and realloc and ignore the FT_Memory argument. The record is static and never torn down, so a
 * library outlived by its last reference still finds its allocator.
 */
#include "FreeTypeLibraries.h"

#include FT_MODULE_H

#include <cstdlib>

namespace {

void* Allocate(FT_Memory, long size)
{
    return std::malloc(size_t(size));
}

void Free(FT_Memory, void* block)
{
    std::free(block);
}

void* Reallocate(FT_Memory, long, long size, void* block)
{
    return std::realloc(block, size_t(size));
}

FT_MemoryRec_ g_Memory{nullptr, Allocate, Free, Reallocate};

} // namespace

FT_Library NewTestFreeTypeLibrary()
{
    FT_Library library = nullptr;
    if (FT_New_Library(&g_Memory, &library) != 0)
        return nullptr;
    FT_Add_Default_Modules(library);
    FT_Set_Default_Properties(library);
    return library;
}

void DoneTestFreeTypeLibrary(FT_Library library)
{
    if (library)
        FT_Done_Library(library);
}
