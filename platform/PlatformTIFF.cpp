#include "PlatformTIFF.h"

#include <dlfcn.h>

#include <mutex>

namespace {

template <typename F> bool Find(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

const PlatformTIFF* Load()
{
    void* library = dlopen(VELLUMAX_TIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    static PlatformTIFF tiff;
    PlatformTIFF found;
    const bool complete =
        Find(library, "TIFFClientOpenExt", found.clientOpenExt) && Find(library, "TIFFClose", found.close) &&
        Find(library, "TIFFDefaultStripSize", found.defaultStripSize) && Find(library, "TIFFFlush", found.flush) &&
        Find(library, "TIFFGetField", found.getField) &&
        Find(library, "TIFFIsCODECConfigured", found.isCODECConfigured) &&
        Find(library, "TIFFOpenOptionsAlloc", found.openOptionsAlloc) &&
        Find(library, "TIFFOpenOptionsFree", found.openOptionsFree) &&
        Find(library, "TIFFOpenOptionsSetErrorHandlerExtR", found.openOptionsSetErrorHandlerExtR) &&
        Find(library, "TIFFOpenOptionsSetMaxSingleMemAlloc", found.openOptionsSetMaxSingleMemAlloc) &&
        Find(library, "TIFFOpenOptionsSetWarningHandlerExtR", found.openOptionsSetWarningHandlerExtR) &&
        Find(library, "TIFFReadRGBAImageOriented", found.readRGBAImageOriented) &&
        Find(library, "TIFFSetField", found.setField) && Find(library, "TIFFWriteScanline", found.writeScanline);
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
