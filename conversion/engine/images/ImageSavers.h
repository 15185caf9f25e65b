#pragma once

// Every image the engine produces leaves through these savers: encoded in the converter's format by the
// platform encoders (platform/imageio), then written through the one output writer (a temporary file beside
// the destination, renamed over it when complete), handed to the converter's data callback, kept as bytes, or
// kept as the image itself. A tag without an encoder fails before any folder or file exists, with one line
// "image format %d (%s) cannot be written on this system" on standard error.

#include "engine/images/EngineImage.h"
#include "engine/images/XImageConverter.h"
#include "imageio/ImageBufferEncoder.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the encoder is given for one image (the platform's destination properties), in the order they are set.
struct DestinationPropertySet {
    // The source's EXIF, ICC and XMP blocks (useImageIOOnly with tags 1, 2, 4, 7, 10, 13).
    bool hasSourceMetadata = false;
    std::vector<uint8_t> exif, icc, xmp;
    int32_t orientation = 0; // 0: not set
    bool hasAlpha = false; // tags 2, 3, 7
    bool hasDPI = false;
    double dpiWidth = 0, dpiHeight = 0;
    int32_t tiffCompression = 0; // 0: not set; 5 (LZW) for tags 10, 13, 23
    std::optional<double> quality; // tags 3, 4
};

// The bitmap-representation encoder's properties: LZW for tags 10, 13, 23; the quality (single precision) for
// tags 3 and 4; none otherwise.
struct BitmapPropertySet {
    int32_t compression = 0;
    std::optional<float> compressionFactor;
};

DestinationPropertySet DestinationProperties(const XImageConverter* converter);
// Adds the source's metadata (the first representation's EXIF, ICC and XMP blocks, read again from sourceURL).
void CopySourceMetadata(const XImageConverter* converter, DestinationPropertySet* properties);
BitmapPropertySet BitmapEncoderProperties(const XImageConverter* converter);

// Formats that take the source's metadata, that the bitmap encoder writes, and that keep alpha.
inline constexpr std::array<int32_t, 6> kMetadataFormats{1, 2, 4, 7, 10, 13};
inline constexpr std::array<int32_t, 7> kBitmapEncoderFormats{2, 3, 4, 7, 10, 11, 13};
inline constexpr std::array<int32_t, 4> kAlphaFormats{2, 3, 7, 10};
bool IsMetadataFormat(int32_t tag);
bool IsBitmapEncoderFormat(int32_t tag);
bool IsAlphaFormat(int32_t tag);

// Whether a tag can be encoded here (tags 1, 5, 6, 9, 12 and 14..22 cannot); prints the one message when not.
bool CanEncodeImageFormat(int32_t tag);

// Encodes one image in the converter's format into `data` (replaced). True when bytes were made.
bool EncodeImage(const XImageConverter* converter, const EngineImage& image, std::vector<uint8_t>* data);

// The platform encoder of a format tag; none for the tags nothing here writes.
std::optional<ImageIOFormat> EncoderFormatOf(int32_t tag);

// Encodes rows made on demand (`rows.rowAt`: straight samples, gray, RGB or CMYK plus alpha) as EncodeImage
// encodes an image of those pixels (the same encoder, properties and bytes), writing the file to `outputFd` as
// it is made (JPEG, PNG, TIFF) or once encoded (the others). CMYK goes only into TIFF (the caller converts it for
// the others, as EncodeImage does), and PDF, which takes the image's own resolution, is left to EncodeImage:
// false for them, as for a failed encode; `writeError` then holds the errno of a write the file system refused,
// 0 otherwise.
bool EncodeImageRows(const XImageConverter* converter, ImageIOBuffer rows, int outputFd, int* writeError);

// returnImage: keeps the image as resultImage. Otherwise encodes it and writes the bytes to `path` (the
// destination when empty), or hands them to the data callback (also empty ones when encoding failed), or keeps
// them in encodedData (keepData). True when the file was written (or the bytes went where asked).
bool SaveImageToFile(XImageConverter* converter, const std::shared_ptr<const EngineImage>& image,
    const std::optional<std::filesystem::path>& path = std::nullopt);

// The first image of encoded bytes; null when there is none.
std::shared_ptr<const EngineImage> ImageFromData(const std::vector<uint8_t>& data);

// CMYK samples (0 = no ink, `components` a pixel, rows tight) as a JPEG (Adobe marker, samples stored as
// 255 - v as Adobe readers expect), density from the converter's resolutions, quality trunc(quality x 100).
// The first form stores the bytes in encodedData; the second returns them (empty on failure) and touches
// nothing shared.
// The same JPEG from rows made on demand (`rowAt` as ImageIOBuffer's: row y of `components` samples), written to
// `outputFd` as it is made. False when no JPEG was made; `writeError` then holds the errno of a write the file
// system refused, 0 otherwise.
bool EncodeCMYKJPEGRows(const XImageConverter* converter, int32_t width, int32_t height,
    const uint8_t* (*rowAt)(const void* context, int32_t y, uint8_t* scratch), const void* rowContext,
    int32_t colorSpace, int32_t components, int outputFd, int* writeError);
bool EncodeCMYKJPEG(XImageConverter* converter, int32_t width, int32_t height, const uint8_t* pixels,
    int32_t colorSpace, int32_t components);
std::vector<uint8_t> EncodeCMYKJPEGBytes(const XImageConverter* converter, int32_t width, int32_t height,
    const uint8_t* pixels, int32_t colorSpace, int32_t components);

// The plain image-format conversion: every representation of the source into imageType at the destination
// (several: a folder named after it, or one PDF with a page each). The result is the last representation's.
bool SaveImageFile(XImageConverter* converter);

// Used by nothing: encodes the first bitmap (bitmap encoder or EncodeImage); the bitmap encoder's file type
// for the tag (as a tag: 2, 3, 7, 10, 11, else 4); the extension of imageType.
bool EncodeFirstBitmap(XImageConverter* converter, std::vector<uint8_t>* data);
int32_t BitmapFileTypeForFormat(const XImageConverter* converter);
std::string ExtensionOfConverterFormat(const XImageConverter* converter);

// Byte routines used by nothing.
int16_t SwapBytes16(int16_t value); // result sign-extended
uint32_t SwapBytes32(uint32_t value);
uint8_t* StoreByte(uint8_t* out, uint8_t value);
uint8_t* StoreBigEndian16(uint8_t* out, uint16_t value);
uint8_t* StoreBigEndian32(uint8_t* out, uint32_t value);
