#pragma once

#include <cstdint>

// The result codes of the WebP file adapters (WebPAdapters.h), named once; quendra/XErrorCodes.h maps them
// into the library's list. 0 is success everywhere.
namespace WebPCodes {

// Image file to WebP file (ConvertImageFileToWebP).
inline constexpr int32_t kPictureInit = -301; // the picture cannot be initialised
inline constexpr int32_t kInvalidConfig = -302; // no configuration, or one libwebp refuses
inline constexpr int32_t kInputUnreadable = -303; // the input image cannot be read
inline constexpr int32_t kOutputNotMade = -304; // the output file cannot be made
inline constexpr int32_t kEncodeFailed = -305; // libwebp's encoder failed
inline constexpr int32_t kWriteFailed = -306; // the container could not be written or moved into place

// WebP bytes to TIFF or pixels (DecodeWebPToTIFFFile, DecodeWebPToRGBA, GetWebPSize).
inline constexpr int32_t kDecoderConfig = -233; // the decoder configuration cannot be initialised
inline constexpr int32_t kHeaderUnreadable = -234; // the WebP header cannot be read
inline constexpr int32_t kDecodeOrWrite = -235; // decoding or writing the TIFF failed

} // namespace WebPCodes
