#pragma once

// FreeType libraries of the tests' own. FT_Done_FreeType frees a library's memory manager whatever the
// references that fonts and cairo's font faces keep on the library say, and a face used later reaches freed
// memory; these libraries are made by FT_New_Library on one memory manager that lives for the whole process and
// ended by FT_Done_Library, which leaves the library to its last reference.

#include <ft2build.h>
#include FT_FREETYPE_H

// A new library with FreeType's default modules and properties; null when FreeType cannot make one.
FT_Library NewTestFreeTypeLibrary();
// Drops the caller's reference (FT_Done_Library); null is ignored.
void DoneTestFreeTypeLibrary(FT_Library library);

// One library for a scope.
class TestFreeTypeLibrary {
public:
    TestFreeTypeLibrary() : m_Library(NewTestFreeTypeLibrary()) {}
    ~TestFreeTypeLibrary() { DoneTestFreeTypeLibrary(m_Library); }
    TestFreeTypeLibrary(const TestFreeTypeLibrary&) = delete;
    TestFreeTypeLibrary& operator=(const TestFreeTypeLibrary&) = delete;

    FT_Library get() const { return m_Library; }

private:
    FT_Library m_Library;
};
