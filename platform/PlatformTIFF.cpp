#include "PlatformTIFF.h"

#include "PlatformLibrary.h"

namespace {

const PlatformTIFF* Load()
{
    void* library = dlopen(VELLUMAX_TIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    static PlatformTIFF tiff;
    PlatformTIFF found;
    bool complete = true;
    auto find = [&](const char* name, auto& function) {
        complete = complete && PlatformFindFunction(library, name, function);
    };
    find("TIFFClientOpenExt", found.clientOpenExt);
    find("TIFFClose", found.close);
    find("TIFFDefaultStripSize", found.defaultStripSize);
    find("TIFFFlush", found.flush);
    find("TIFFGetField", found.getField);
    find("TIFFIsCODECConfigured", found.isCODECConfigured);
    find("TIFFOpenOptionsAlloc", found.openOptionsAlloc);
    find("TIFFOpenOptionsFree", found.openOptionsFree);
    find("TIFFOpenOptionsSetErrorHandlerExtR", found.openOptionsSetErrorHandlerExtR);
    find("TIFFOpenOptionsSetMaxSingleMemAlloc", found.openOptionsSetMaxSingleMemAlloc);
    find("TIFFOpenOptionsSetWarningHandlerExtR", found.openOptionsSetWarningHandlerExtR);
    find("TIFFReadRGBAImageOriented", found.readRGBAImageOriented);
    find("TIFFSetField", found.setField);
    find("TIFFWriteScanline", found.writeScanline);
    if (!complete) {
        dlclose(library);
        return nullptr;
    }
    tiff = found; // the library stays loaded for the life of the process
    return &tiff;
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
