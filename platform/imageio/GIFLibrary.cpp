/*
 * Resolves giflib's functions at run time into one process-wide table, built on the first call to
 * LoadGIFLibrary and shared by every later caller, so GIF support costs nothing until an image
 * needs it.
 */
#include "imageio/GIFLibrary.h"

#include "PlatformLibrary.h"

namespace {

const GIFLibrary* Load()
{
    // Static so the returned pointer stays valid after Load returns; it is filled once because
    // Load runs only from the single static initializer below.
    static GIFLibrary gif;
    PlatformFunctionFinder finder(PlatformOpenLibrary(VELLUMAX_GIF_SONAME));
    finder.Find("DGifCloseFile", gif.dgifCloseFile);
    finder.Find("DGifGetExtension", gif.dgifGetExtension);
    finder.Find("DGifGetExtensionNext", gif.dgifGetExtensionNext);
    finder.Find("DGifGetImageDesc", gif.dgifGetImageDesc);
    finder.Find("DGifGetLine", gif.dgifGetLine);
    finder.Find("DGifGetRecordType", gif.dgifGetRecordType);
    finder.Find("DGifOpen", gif.dgifOpen);
    finder.Find("EGifCloseFile", gif.egifCloseFile);
    finder.Find("EGifGCBToExtension", gif.egifGCBToExtension);
    finder.Find("EGifOpen", gif.egifOpen);
    finder.Find("EGifPutExtension", gif.egifPutExtension);
    finder.Find("EGifPutImageDesc", gif.egifPutImageDesc);
    finder.Find("EGifPutLine", gif.egifPutLine);
    finder.Find("EGifPutScreenDesc", gif.egifPutScreenDesc);
    finder.Find("EGifSetGifVersion", gif.egifSetGifVersion);
    finder.Find("GifFreeMapObject", gif.freeMapObject);
    finder.Find("GifMakeMapObject", gif.makeMapObject);
    finder.Find("GifQuantizeBuffer", gif.quantizeBuffer);
    if (!finder.Loaded("GIF images cannot be used: giflib (" VELLUMAX_GIF_SONAME ") not found\n"))
        return nullptr;
    return &gif; // the library stays loaded for the life of the process
}

} // namespace

const GIFLibrary* LoadGIFLibrary()
{
    // A function-local static is initialised once even when first calls race, so the library is
    // opened and a failure reported just once.
    static const GIFLibrary* const loaded = Load();
    return loaded;
}
