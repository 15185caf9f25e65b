#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "XImage.h"

// The library's own PNG reader: reads the chunks itself and inflates with zlib. Every colour type and bit
// depth, Adam7, PLTE, tRNS and pHYs; other chunks are skipped and CRCs are not checked. Failures are thrown
// as XError codes -159 ... -181. One decoder serves one decode.
class XPNGDecoder {
public:
    XPNGDecoder();

    // Returns a new pixel map with alpha (one reference): DeviceGray, DeviceRGB, or DeviceBGR for palette
    // images (and for the images m_BlueFirst names); premultiplied (and flagged so) when the image has
    // transparency or an alpha channel.
    XPixelMap* Decode(const uint8_t* bytes, size_t length);
    // Reads what Decode reads but the pixels: the header, palette, transparency, resolution and (with
    // m_KeepMetadata) the metadata chunks, with the same checks and failures up to the image data.
    void ReadHeader(const uint8_t* bytes, size_t length);

    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_BitDepth = 0;
    int32_t m_Channels = 0;
    int32_t m_Interlace = 0;
    int32_t m_Indexed = 0;
    uint64_t m_DataSize = 0; // decompressed size; 64-bit so that no image can make it wrap
    std::unique_ptr<uint8_t[]> m_Data; // decompressed, then unfiltered data (m_DataSize bytes)
    uint8_t m_Palette[256][4]; // red, green, blue, alpha
    int32_t m_HasTransparency = 0;
    int32_t m_TransparentKey[3] = {0, 0, 0};
    double m_XResolution = 96;
    double m_YResolution = 96;
    // Plain images are inflated and unpacked a row at a time; false keeps the whole data first (the reference
    // road, which images with a colour key and interlaced images always take).
    bool m_StreamRows = true;
    // Plain 8 and 16-bit RGB and RGBA images read row by row come out as DeviceBGR (blue first, the byte order
    // of cairo's image surfaces), for a consumer that would otherwise reorder every pixel.
    bool m_BlueFirst = false;
    // The image sources' reading: alpha kept straight as stored (the map not premultiplied), the metadata
    // chunks kept (iCCP inflated, eXIf, the iTXt XMP packet), and whether pHYs stated a resolution in metres.
    bool m_Straight = false;
    bool m_KeepMetadata = false;
    bool m_HasResolution = false;
    std::vector<uint8_t> m_ICC;
    std::vector<uint8_t> m_EXIF;
    std::vector<uint8_t> m_XMP;

private:
    int32_t m_ColorType = 0;

    // Reads the chunks and inflates. With `streamed` given, a plain image without a colour key is unpacked
    // row by row into a new map left there; otherwise m_Data holds the unfiltered rows.
    void ReadImage(const uint8_t* bytes, size_t length, XPixelMapRef* streamed);
    // The signature and IHDR, checked with the pixel limit; returns where the next chunk starts.
    size_t ReadFirstChunk(const uint8_t* bytes, size_t length);
    void CheckHeader(const uint8_t* data, uint32_t length);
    // The chunks read alike before and among the image data (palette, transparency, resolution, metadata);
    // false for any other.
    bool ReadInfoChunk(const uint8_t* type, const uint8_t* data, uint32_t length);
    void ReadPalette(const uint8_t* data, uint32_t length);
    void ReadTransparency(const uint8_t* data, uint32_t length);
    void ReadPhysicalSize(const uint8_t* data, uint32_t length);
    void ReadMetadata(const uint8_t* type, const uint8_t* data, uint32_t length);
    void Unfilter();
    uint64_t RowBytes(uint64_t columns) const;
};
