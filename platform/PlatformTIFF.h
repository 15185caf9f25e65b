#pragma once

#include <tiffio.h>

// libtiff, loaded the first time a TIFF image is read or written. Together with the libraries it brings
// (zstd, lzma, LERC, JBIG, libdeflate) it costs every process a few milliseconds to map and relocate, and
// most conversions never meet a TIFF image. The header gives the types; the functions come from the library.
struct PlatformTIFF {
    decltype(&TIFFClientOpenExt) clientOpenExt = nullptr;
    decltype(&TIFFClose) close = nullptr;
    decltype(&TIFFDefaultStripSize) defaultStripSize = nullptr;
    decltype(&TIFFFlush) flush = nullptr;
    decltype(&TIFFGetField) getField = nullptr;
    decltype(&TIFFIsCODECConfigured) isCODECConfigured = nullptr;
    decltype(&TIFFOpenOptionsAlloc) openOptionsAlloc = nullptr;
    decltype(&TIFFOpenOptionsFree) openOptionsFree = nullptr;
    decltype(&TIFFOpenOptionsSetErrorHandlerExtR) openOptionsSetErrorHandlerExtR = nullptr;
    decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) openOptionsSetMaxSingleMemAlloc = nullptr;
    decltype(&TIFFOpenOptionsSetWarningHandlerExtR) openOptionsSetWarningHandlerExtR = nullptr;
    decltype(&TIFFReadRGBAImageOriented) readRGBAImageOriented = nullptr;
    decltype(&TIFFReadDirectory) readDirectory = nullptr;
    decltype(&TIFFSetDirectory) setDirectory = nullptr;
    decltype(&TIFFNumberOfDirectories) numberOfDirectories = nullptr;
    decltype(&TIFFReadScanline) readScanline = nullptr;
    decltype(&TIFFScanlineSize64) scanlineSize64 = nullptr;
    decltype(&TIFFSetField) setField = nullptr;
    decltype(&TIFFWriteScanline) writeScanline = nullptr;
    decltype(&TIFFFdOpenExt) fdOpenExt = nullptr;
    decltype(&TIFFWriteDirectory) writeDirectory = nullptr;
};

// The functions, or null when the library cannot be loaded (asked once per process; the one line that says so
// goes to standard error then). Thread-safe.
const PlatformTIFF* PlatformLoadTIFF();

// The library's name as the loader looks it up.
const char* PlatformTIFFLibraryName();
