#pragma once

// WebP file adapters over libwebp: image files (PNG, JPEG, TIFF) to WebP with their metadata carried into the
// container, and WebP bytes to an uncompressed TIFF file. They return integer codes, print their messages on
// standard error in the words below, and throw nothing. libtiff is reached only through PlatformLoadTIFF(), and
// libwebp through LoadWebPLibrary(): without it the readers fail and the codes are the first failure's below.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "WebPCodes.h"

#include <webp/decode.h>
#include <webp/encode.h>

// Three owned byte blocks, empty after initialisation; WebPMetadataFree releases them and zeroes the sizes.
struct WebPMetadataBlock {
    uint8_t* bytes = nullptr;
    size_t size = 0;
};
struct WebPMetadata {
    WebPMetadataBlock exif;
    WebPMetadataBlock iccp;
    WebPMetadataBlock xmp;
};
void WebPMetadataInit(WebPMetadata* metadata);
void WebPMetadataFree(WebPMetadata* metadata);

// Metadata selection flags and the VP8X flags written for them.
enum : int {
    kWebPMetadataEXIF = 1,
    kWebPMetadataICC = 2,
    kWebPMetadataXMP = 4,
};
enum : uint32_t {
    kVP8XICC = 0x20,
    kVP8XAlpha = 0x10,
    kVP8XEXIF = 0x08,
    kVP8XXMP = 0x04,
};

// Input file to WebP file: 0 written, else a WebPCodes code (-301 picture cannot be initialised; -302 invalid
// configuration; -303 input cannot be read; -304 output cannot be made; -305 encoding failed; -306 container
// write failed), with errno telling the system's reason after -304 and -306. The
// output is written to a temporary file beside it and renamed over it only when complete: on any failure
// nothing is left and an existing file stays as it was.
int ConvertImageFileToWebP(const char* inputPath, const char* outputPath, const WebPConfig* config, int metadataFlags);

#ifdef VELLUMAX_TEST_HOOKS
// Makes the `nth` encode of ConvertImageFileToWebP from now on fail as libwebp's would (-305), once; 0 switches
// the hook off.
void SetWebPEncodeFailureForTesting(int nth);
#endif

// Writes the container with the selected metadata chunks (a VP8X chunk added when needed). False for fewer
// than 20 encoded bytes, a container above the size limit, or a failed write.
bool WriteWebPWithMetadata(FILE* out, const WebPPicture* picture, const uint8_t* encoded, size_t encodedSize,
    const WebPMetadata* metadata, int metadataFlags);

// Readers filling an ARGB picture (and, when given, the metadata). ReadPicture chooses by the first four bytes;
// a picture whose width and height are set already is read as raw YUV 4:2:0 planes of that size.
bool ReadPicture(const char* path, WebPPicture* picture, bool keepAlpha, WebPMetadata* metadata);
bool ReadPNG(FILE* in, WebPPicture* picture, bool keepAlpha, WebPMetadata* metadata);
bool ReadJPEG(FILE* in, WebPPicture* picture, WebPMetadata* metadata);
bool ReadTIFF(const char* path, WebPPicture* picture, bool keepAlpha, WebPMetadata* metadata);

// WebP bytes to an uncompressed TIFF: -234 when the header cannot be read; -235 when decoding or writing fails
// (a partial file removed: the caller goes on only on 0); 0 written. With `fd` >= 0 the TIFF goes into that
// claimed, empty descriptor (not closed here) and `outputPath` only names it.
int DecodeWebPToTIFFFile(
    const uint8_t* data, size_t length, WebPDecoderConfig* config, const char* outputPath, int fd = -1);

// Decodes into the configuration's output buffer as RGBA: -234 or 0. Used by nothing.
int DecodeWebPToRGBA(const uint8_t* data, size_t length, WebPDecoderConfig* config);
// -233 configuration cannot be initialised, -234 header unreadable, else 0. Used by nothing.
int GetWebPSize(const uint8_t* data, size_t length, int* width, int* height);

// Writers of a decoded buffer: 0 PNG, 1 PAM, 2 PPM, 3 PGM of the YUV planes, 4 BMP, 5 TIFF, 6 raw YUV planes,
// 7 alpha plane as PGM. Path "-" is standard output.
enum WebPOutputFormat : int {
    kWebPOutputPNG = 0,
    kWebPOutputPAM = 1,
    kWebPOutputPPM = 2,
    kWebPOutputPGM = 3,
    kWebPOutputBMP = 4,
    kWebPOutputTIFF = 5,
    kWebPOutputRawYUV = 6,
    kWebPOutputAlphaPGM = 7,
};
bool SaveDecodedImage(const WebPDecBuffer* buffer, int format, const char* path);
// The same into an open stream (nothing printed).
bool WriteDecodedImage(const WebPDecBuffer* buffer, int format, FILE* out);
