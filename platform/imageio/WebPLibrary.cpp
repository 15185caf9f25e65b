/*
 * Resolves libwebp's entry points at run time. Load opens the library named by
 * VELLUMAX_WEBP_SONAME, looks up each function into one static WebPLibrary, and hands it out only
 * when the finder reports success. LoadWebPLibrary keeps the result in a function-local static,
 * which is initialised once even when first calls run concurrently, so a failed load is remembered
 * as null and never retried.
 */
#include "imageio/WebPLibrary.h"

#include "PlatformLibrary.h"

namespace {

const WebPLibrary* Load()
{
    // Static so that the pointer returned to every caller stays valid after Load returns.
    static WebPLibrary webp;
    PlatformFunctionFinder finder(PlatformOpenLibrary(VELLUMAX_WEBP_SONAME));
    finder.Find("WebPConfigInitInternal", webp.configInitInternal);
    finder.Find("WebPDecode", webp.decode);
    finder.Find("WebPEncode", webp.encode);
    finder.Find("WebPFreeDecBuffer", webp.freeDecBuffer);
    finder.Find("WebPGetFeaturesInternal", webp.getFeaturesInternal);
    finder.Find("WebPInitDecoderConfigInternal", webp.initDecoderConfigInternal);
    finder.Find("WebPMemoryWrite", webp.memoryWrite);
    finder.Find("WebPMemoryWriterClear", webp.memoryWriterClear);
    finder.Find("WebPMemoryWriterInit", webp.memoryWriterInit);
    finder.Find("WebPPictureAlloc", webp.pictureAlloc);
    finder.Find("WebPPictureFree", webp.pictureFree);
    finder.Find("WebPPictureImportRGB", webp.pictureImportRGB);
    finder.Find("WebPPictureImportRGBA", webp.pictureImportRGBA);
    finder.Find("WebPPictureImportRGBX", webp.pictureImportRGBX);
    finder.Find("WebPPictureInitInternal", webp.pictureInitInternal);
    finder.Find("WebPPictureYUVAToARGB", webp.pictureYUVAToARGB);
    finder.Find("WebPValidateConfig", webp.validateConfig);
    if (!finder.Loaded("WebP images cannot be used: libwebp (" VELLUMAX_WEBP_SONAME ") not found\n"))
        return nullptr;
    return &webp; // the library stays loaded for the life of the process
}

} // namespace

const WebPLibrary* LoadWebPLibrary()
{
    static const WebPLibrary* const loaded = Load();
    return loaded;
}
