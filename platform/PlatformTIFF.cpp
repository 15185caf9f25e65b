#include "PlatformTIFF.h"

#include "PlatformLibrary.h"

#include <cstdio>

namespace {

const PlatformTIFF* Load()
{
    void* library = PlatformOpenLibrary(VELLUMAX_TIFF_SONAME);
    if (!library) {
        std::fprintf(stderr, "TIFF images cannot be read: libtiff not found\n");
        return nullptr;
    }
    static PlatformTIFF tiff;
    PlatformFunctionFinder finder(library);
    finder.Find("TIFFClientOpenExt", tiff.clientOpenExt);
    finder.Find("TIFFClose", tiff.close);
    finder.Find("TIFFDefaultStripSize", tiff.defaultStripSize);
    finder.Find("TIFFFlush", tiff.flush);
    finder.Find("TIFFGetField", tiff.getField);
    finder.Find("TIFFIsCODECConfigured", tiff.isCODECConfigured);
    finder.Find("TIFFOpenOptionsAlloc", tiff.openOptionsAlloc);
    finder.Find("TIFFOpenOptionsFree", tiff.openOptionsFree);
    finder.Find("TIFFOpenOptionsSetErrorHandlerExtR", tiff.openOptionsSetErrorHandlerExtR);
    finder.Find("TIFFOpenOptionsSetMaxSingleMemAlloc", tiff.openOptionsSetMaxSingleMemAlloc);
    finder.Find("TIFFOpenOptionsSetWarningHandlerExtR", tiff.openOptionsSetWarningHandlerExtR);
    finder.Find("TIFFReadRGBAImageOriented", tiff.readRGBAImageOriented);
    finder.Find("TIFFReadDirectory", tiff.readDirectory);
    finder.Find("TIFFSetDirectory", tiff.setDirectory);
    finder.Find("TIFFNumberOfDirectories", tiff.numberOfDirectories);
    finder.Find("TIFFReadScanline", tiff.readScanline);
    finder.Find("TIFFScanlineSize64", tiff.scanlineSize64);
    finder.Find("TIFFSetField", tiff.setField);
    finder.Find("TIFFWriteScanline", tiff.writeScanline);
    finder.Find("TIFFFdOpenExt", tiff.fdOpenExt);
    finder.Find("TIFFWriteDirectory", tiff.writeDirectory);
    if (!finder.Complete()) {
        dlclose(library);
        std::fprintf(stderr, "TIFF images cannot be read: libtiff not found\n");
        return nullptr;
    }
    return &tiff; // the library stays loaded for the life of the process
}

} // namespace

const PlatformTIFF* PlatformLoadTIFF()
{
    static const PlatformTIFF* const loaded = Load();
    return loaded;
}

const char* PlatformTIFFLibraryName()
{
    return VELLUMAX_TIFF_SONAME;
}
