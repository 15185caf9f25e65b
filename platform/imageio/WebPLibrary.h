#pragma once

#include <webp/decode.h>
#include <webp/encode.h>

// libwebp, loaded the first time a WebP image is read or written: most runs never meet one, and a process that
// links it maps and relocates it at every start. The members are libwebp's own functions (their types are taken
// from its headers); the header's inline helpers, which call the library's versioned entries, are below.
struct WebPLibrary {
    decltype(&WebPConfigInitInternal) configInitInternal = nullptr;
    decltype(&WebPDecode) decode = nullptr;
    decltype(&WebPEncode) encode = nullptr;
    decltype(&WebPFreeDecBuffer) freeDecBuffer = nullptr;
    decltype(&WebPGetFeaturesInternal) getFeaturesInternal = nullptr;
    decltype(&WebPInitDecoderConfigInternal) initDecoderConfigInternal = nullptr;
    decltype(&WebPMemoryWrite) memoryWrite = nullptr;
    decltype(&WebPMemoryWriterClear) memoryWriterClear = nullptr;
    decltype(&WebPMemoryWriterInit) memoryWriterInit = nullptr;
    decltype(&WebPPictureAlloc) pictureAlloc = nullptr;
    decltype(&WebPPictureFree) pictureFree = nullptr;
    decltype(&WebPPictureImportRGB) pictureImportRGB = nullptr;
    decltype(&WebPPictureImportRGBA) pictureImportRGBA = nullptr;
    decltype(&WebPPictureImportRGBX) pictureImportRGBX = nullptr;
    decltype(&WebPPictureInitInternal) pictureInitInternal = nullptr;
    decltype(&WebPPictureYUVAToARGB) pictureYUVAToARGB = nullptr;
    decltype(&WebPValidateConfig) validateConfig = nullptr;

    // WebPConfigPreset, WebPPictureInit, WebPInitDecoderConfig and WebPGetFeatures of the headers.
    int ConfigPreset(WebPConfig* config, WebPPreset preset, float quality) const
    {
        return configInitInternal(config, preset, quality, WEBP_ENCODER_ABI_VERSION);
    }
    int PictureInit(WebPPicture* picture) const { return pictureInitInternal(picture, WEBP_ENCODER_ABI_VERSION); }
    int InitDecoderConfig(WebPDecoderConfig* config) const
    {
        return initDecoderConfigInternal(config, WEBP_DECODER_ABI_VERSION);
    }
    VP8StatusCode GetFeatures(const uint8_t* data, size_t size, WebPBitstreamFeatures* features) const
    {
        return getFeaturesInternal(data, size, features, WEBP_DECODER_ABI_VERSION);
    }
};

// The functions, or null when the library cannot be loaded (asked once per process; the one line that says so
// goes to standard error then). Thread-safe.
const WebPLibrary* LoadWebPLibrary();
