/*
 * Loads libtiff at run time into one static PlatformTIFF table and gives every caller that table,
 * or null. The static_asserts compare the type of each pointer member written out by hand in
 * PlatformTIFF.h with the type of the function in tiffio.h, so the two cannot drift apart without
 * the build failing. Load fills the table by symbol name, and PlatformLoadTIFF runs Load once per
 * process through a function-local static, so every later call returns the first answer.
 */
#include "PlatformTIFF.h"

#include "PlatformLibrary.h"

#include <tiffio.h>

#include <type_traits>

namespace {

// The table's types are libtiff's own.
#define VELLUMAX_SAME_AS_LIBTIFF(member, function)                                                                     \
    static_assert(std::is_same_v<decltype(PlatformTIFF::member), decltype(&function)>, #function)
// Each line pairs a member with the libtiff function it holds; the function's name is the
// assertion's message.
VELLUMAX_SAME_AS_LIBTIFF(clientOpenExt, TIFFClientOpenExt);
VELLUMAX_SAME_AS_LIBTIFF(close, TIFFClose);
VELLUMAX_SAME_AS_LIBTIFF(defaultStripSize, TIFFDefaultStripSize);
VELLUMAX_SAME_AS_LIBTIFF(flush, TIFFFlush);
VELLUMAX_SAME_AS_LIBTIFF(getField, TIFFGetField);
VELLUMAX_SAME_AS_LIBTIFF(isCODECConfigured, TIFFIsCODECConfigured);
VELLUMAX_SAME_AS_LIBTIFF(openOptionsAlloc, TIFFOpenOptionsAlloc);
VELLUMAX_SAME_AS_LIBTIFF(openOptionsFree, TIFFOpenOptionsFree);
VELLUMAX_SAME_AS_LIBTIFF(openOptionsSetErrorHandlerExtR, TIFFOpenOptionsSetErrorHandlerExtR);
VELLUMAX_SAME_AS_LIBTIFF(openOptionsSetMaxSingleMemAlloc, TIFFOpenOptionsSetMaxSingleMemAlloc);
VELLUMAX_SAME_AS_LIBTIFF(openOptionsSetWarningHandlerExtR, TIFFOpenOptionsSetWarningHandlerExtR);
VELLUMAX_SAME_AS_LIBTIFF(readRGBAImageOriented, TIFFReadRGBAImageOriented);
VELLUMAX_SAME_AS_LIBTIFF(readDirectory, TIFFReadDirectory);
VELLUMAX_SAME_AS_LIBTIFF(setDirectory, TIFFSetDirectory);
VELLUMAX_SAME_AS_LIBTIFF(setSubDirectory, TIFFSetSubDirectory);
VELLUMAX_SAME_AS_LIBTIFF(currentDirOffset, TIFFCurrentDirOffset);
VELLUMAX_SAME_AS_LIBTIFF(numberOfDirectories, TIFFNumberOfDirectories);
VELLUMAX_SAME_AS_LIBTIFF(readScanline, TIFFReadScanline);
VELLUMAX_SAME_AS_LIBTIFF(scanlineSize64, TIFFScanlineSize64);
VELLUMAX_SAME_AS_LIBTIFF(setField, TIFFSetField);
VELLUMAX_SAME_AS_LIBTIFF(writeScanline, TIFFWriteScanline);
VELLUMAX_SAME_AS_LIBTIFF(writeRawStrip, TIFFWriteRawStrip);
VELLUMAX_SAME_AS_LIBTIFF(fdOpenExt, TIFFFdOpenExt);
VELLUMAX_SAME_AS_LIBTIFF(writeDirectory, TIFFWriteDirectory);
#undef VELLUMAX_SAME_AS_LIBTIFF

// Fills the static table by name and returns it, or null when Loaded reports a failed lookup. Only
// PlatformLoadTIFF calls it, so the lookups run once per process.
const PlatformTIFF* Load()
{
    static PlatformTIFF tiff;
    PlatformFunctionFinder finder(PlatformOpenLibrary(VELLUMAX_TIFF_SONAME));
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
    finder.Find("TIFFSetSubDirectory", tiff.setSubDirectory);
    finder.Find("TIFFCurrentDirOffset", tiff.currentDirOffset);
    finder.Find("TIFFNumberOfDirectories", tiff.numberOfDirectories);
    finder.Find("TIFFReadScanline", tiff.readScanline);
    finder.Find("TIFFScanlineSize64", tiff.scanlineSize64);
    finder.Find("TIFFSetField", tiff.setField);
    finder.Find("TIFFWriteScanline", tiff.writeScanline);
    finder.Find("TIFFWriteRawStrip", tiff.writeRawStrip);
    finder.Find("TIFFFdOpenExt", tiff.fdOpenExt);
    finder.Find("TIFFWriteDirectory", tiff.writeDirectory);
    if (!finder.Loaded("TIFF images cannot be read: libtiff not found\n"))
        return nullptr;
    return &tiff; // the library stays loaded for the life of the process
}

} // namespace

const PlatformTIFF* PlatformLoadTIFF()
{
    // Local statics are initialised once, and concurrent first calls wait for that, so a missing
    // library is reported once and every caller then gets null.
    static const PlatformTIFF* const loaded = Load();
    return loaded;
}

const char* PlatformTIFFLibraryName()
{
    // The same soname that Load passes to PlatformOpenLibrary.
    return VELLUMAX_TIFF_SONAME;
}
