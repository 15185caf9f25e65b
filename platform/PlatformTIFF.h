#pragma once

#include <cstdarg>
#include <cstdint>

// libtiff's handle types, declared here as tiffio.h declares them: this header does not include the library's.
typedef struct tiff TIFF;
typedef struct TIFFOpenOptions TIFFOpenOptions;

// libtiff, loaded the first time a TIFF image is read or written. Together with the libraries it brings
// (zstd, lzma, LERC, JBIG, libdeflate) it costs every process a few milliseconds to map and relocate, and
// most conversions never meet a TIFF image. The functions come from the library, with libtiff's own types
// (PlatformTIFF.cpp checks each against tiffio.h); a caller includes tiffio.h for the tags and values.
struct PlatformTIFF {
    using ReadWriteProc = int64_t (*)(void* handle, void* bytes, int64_t size); // TIFFReadWriteProc
    using SeekProc = uint64_t (*)(void* handle, uint64_t offset, int whence); // TIFFSeekProc
    using CloseProc = int (*)(void* handle); // TIFFCloseProc
    using SizeProc = uint64_t (*)(void* handle); // TIFFSizeProc
    using MapFileProc = int (*)(void* handle, void** base, uint64_t* size); // TIFFMapFileProc
    using UnmapFileProc = void (*)(void* handle, void* base, uint64_t size); // TIFFUnmapFileProc
    using ErrorHandler = int (*)(
        TIFF*, void* user, const char* module, const char* format, va_list); // TIFFErrorHandlerExtR

    TIFF* (*clientOpenExt)(const char* name, const char* mode, void* handle, ReadWriteProc read, ReadWriteProc write,
        SeekProc seek, CloseProc close, SizeProc size, MapFileProc map, UnmapFileProc unmap,
        TIFFOpenOptions* options) = nullptr;
    void (*close)(TIFF*) = nullptr;
    uint32_t (*defaultStripSize)(TIFF*, uint32_t request) = nullptr;
    int (*flush)(TIFF*) = nullptr;
    int (*getField)(TIFF*, uint32_t tag, ...) = nullptr;
    int (*isCODECConfigured)(uint16_t scheme) = nullptr;
    TIFFOpenOptions* (*openOptionsAlloc)() = nullptr;
    void (*openOptionsFree)(TIFFOpenOptions*) = nullptr;
    void (*openOptionsSetErrorHandlerExtR)(TIFFOpenOptions*, ErrorHandler, void* user) = nullptr;
    void (*openOptionsSetMaxSingleMemAlloc)(TIFFOpenOptions*, int64_t bytes) = nullptr;
    void (*openOptionsSetWarningHandlerExtR)(TIFFOpenOptions*, ErrorHandler, void* user) = nullptr;
    int (*readRGBAImageOriented)(
        TIFF*, uint32_t width, uint32_t height, uint32_t* raster, int orientation, int stop) = nullptr;
    int (*readDirectory)(TIFF*) = nullptr;
    int (*setDirectory)(TIFF*, uint32_t directory) = nullptr;
    int (*setSubDirectory)(TIFF*, uint64_t offset) = nullptr;
    uint64_t (*currentDirOffset)(TIFF*) = nullptr;
    uint32_t (*numberOfDirectories)(TIFF*) = nullptr;
    int (*readScanline)(TIFF*, void* bytes, uint32_t row, uint16_t sample) = nullptr;
    uint64_t (*scanlineSize64)(TIFF*) = nullptr;
    int (*setField)(TIFF*, uint32_t tag, ...) = nullptr;
    int (*writeScanline)(TIFF*, void* bytes, uint32_t row, uint16_t sample) = nullptr;
    int64_t (*writeRawStrip)(TIFF*, uint32_t strip, void* bytes, int64_t size) = nullptr;
    TIFF* (*fdOpenExt)(int fd, const char* name, const char* mode, TIFFOpenOptions* options) = nullptr;
    int (*writeDirectory)(TIFF*) = nullptr;
};

// The functions, or null when the library cannot be loaded (asked once per process; the one line that says so
// goes to standard error then). Thread-safe.
const PlatformTIFF* PlatformLoadTIFF();

// The library's name as the loader looks it up.
const char* PlatformTIFFLibraryName();
