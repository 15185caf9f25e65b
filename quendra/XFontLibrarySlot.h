#pragma once

// A font-library slot for the renders of one holder: the renderer sets `library` (XFontLibrary::Keep or Init)
// and the holder's reference is dropped when the slot goes, also on a throw.

#include "XFont.h"

struct XFontLibrarySlot {
    XFontLibrarySlot() = default;
    XFontLibrarySlot(const XFontLibrarySlot&) = delete;
    XFontLibrarySlot& operator=(const XFontLibrarySlot&) = delete;
    ~XFontLibrarySlot()
    {
        if (library)
            XFontLibrary::Release(library);
    }

    XFontLibrary* library = nullptr;
};
