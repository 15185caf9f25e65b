#pragma once

#include <gif_lib.h>

// giflib, loaded the first time a GIF image is read or written: most runs never meet one, and a process that
// links it maps and relocates it at every start. The members are giflib's own functions, with the types of
// its header.
struct GIFLibrary {
    decltype(&DGifCloseFile) dgifCloseFile = nullptr;
    decltype(&DGifGetExtension) dgifGetExtension = nullptr;
    decltype(&DGifGetExtensionNext) dgifGetExtensionNext = nullptr;
    decltype(&DGifGetImageDesc) dgifGetImageDesc = nullptr;
    decltype(&DGifGetLine) dgifGetLine = nullptr;
    decltype(&DGifGetRecordType) dgifGetRecordType = nullptr;
    decltype(&DGifOpen) dgifOpen = nullptr;
    decltype(&EGifCloseFile) egifCloseFile = nullptr;
    decltype(&EGifGCBToExtension) egifGCBToExtension = nullptr;
    decltype(&EGifOpen) egifOpen = nullptr;
    decltype(&EGifPutExtension) egifPutExtension = nullptr;
    decltype(&EGifPutImageDesc) egifPutImageDesc = nullptr;
    decltype(&EGifPutLine) egifPutLine = nullptr;
    decltype(&EGifPutScreenDesc) egifPutScreenDesc = nullptr;
    decltype(&EGifSetGifVersion) egifSetGifVersion = nullptr;
    decltype(&GifFreeMapObject) freeMapObject = nullptr;
    decltype(&GifMakeMapObject) makeMapObject = nullptr;
    decltype(&GifQuantizeBuffer) quantizeBuffer = nullptr;
};

// The functions, or null when the library cannot be loaded (asked once per process; the one line that says so
// goes to standard error then). Thread-safe.
const GIFLibrary* LoadGIFLibrary();
