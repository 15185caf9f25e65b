#pragma once

// Test images written at test time with the reference libraries (libpng, libjpeg, libtiff), plus a raw PNG
// chunk assembler for layouts libpng will not write, and the pixel pattern of the JPEG XR fixtures that
// tests/tools/jxr-make writes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Sample `c` (0-based) of pixel (x, y) of the JPEG XR fixture pattern, as an 8-bit value. 16-bit fixture
// formats store it times 257.
uint8_t JxrPatternSample(int x, int y, int c);

// ---- PNG through libpng -------------------------------------------------------------------------------

struct PngPhys {
    uint32_t x = 0;
    uint32_t y = 0;
    int unit = 1; // 1 metre, 0 unknown
};

struct PngSpec {
    uint32_t width = 1;
    uint32_t height = 1;
    int colorType = 0; // PNG colour type 0, 2, 3, 4, 6
    int bitDepth = 8;
    bool interlace = false;
    int filter = -1; // -1 libpng's choice, 0..4 that filter forced on every row
    std::vector<uint8_t> palette; // RGB triples, for colour type 3
    std::vector<uint8_t> paletteAlpha; // tRNS for palette images
    std::optional<std::vector<uint16_t>> transparentKey; // tRNS for gray (1 value) or RGB (3 values)
    std::optional<PngPhys> phys;
};

// Bytes per packed row of the described image (PNG's own layout, 16-bit samples big-endian).
size_t PngRowBytes(const PngSpec& spec);

// Encodes `rows` (height x PngRowBytes packed rows) with libpng.
std::string WritePng(const PngSpec& spec, const std::vector<uint8_t>& rows);

// libpng's own reading of a PNG, expanded to 8 bits per sample with an alpha channel: gray images as
// (gray, alpha), all others as (R, G, B, A); palettes and transparency keys expanded, 16-bit samples
// keep their high byte.
struct PngReference {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0; // 2 or 4
    std::vector<uint8_t> samples;
};
PngReference ReadPngWithLibpng(const std::string& bytes);

// ---- raw PNG chunks -----------------------------------------------------------------------------------

std::string PngSignature();
std::string PngChunk(const std::string& type, const std::string& data, bool corruptCrc = false);
std::string PngIhdrData(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t compression = 0,
    uint8_t filter = 0, uint8_t interlace = 0);
std::string ZlibCompress(const std::string& raw);
std::string BigEndian32(uint32_t value);

// ---- JPEG through libjpeg -----------------------------------------------------------------------------

struct JpegSpec {
    int width = 8;
    int height = 8;
    int components = 3; // 1 gray, 3 RGB (YCbCr inside), 4 CMYK
    int quality = 95;
    bool progressive = false;
    bool jfif = true; // write a JFIF APP0 segment (gray and RGB only)
    int densityUnit = 0; // JFIF density unit
    uint16_t xDensity = 1;
    uint16_t yDensity = 1;
    std::string app1; // payload of an APP1 segment written after the header markers, when not empty
};

// Encodes `samples` (width x height x components) with libjpeg.
std::string WriteJpeg(const JpegSpec& spec, const std::vector<uint8_t>& samples);

// An EXIF APP1 payload ("Exif\0\0" and a TIFF structure in II or MM order) whose IFD0 carries
// XResolution and YResolution as RATIONALs (numerator/denominator) and, when `unit` is set, ResolutionUnit.
std::string ExifResolutionPayload(
    bool bigEndian, uint32_t xNum, uint32_t xDen, uint32_t yNum, uint32_t yDen, std::optional<uint16_t> unit);

// libjpeg's own decode (default output conversion): width x height x output components.
struct JpegReference {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<uint8_t> samples;
};
JpegReference ReadJpegWithLibjpeg(const std::string& bytes);

// ---- TIFF through libtiff -----------------------------------------------------------------------------

struct TiffSpec {
    uint32_t width = 4;
    uint32_t height = 4;
    int samplesPerPixel = 3; // 1 gray, 3 RGB, 4 RGB + extra sample
    int extraSample = -1; // EXTRASAMPLE_* for the fourth sample (-1 none)
    std::optional<float> xResolution;
    std::optional<float> yResolution;
    std::optional<uint16_t> resolutionUnit;
};

// Encodes `samples` (width x height x samplesPerPixel, 8-bit, uncompressed) with libtiff.
std::string WriteTiff(const TiffSpec& spec, const std::vector<uint8_t>& samples);

// Rewrites the value of a SHORT or LONG tag of IFD0 in a little-endian TIFF; false when absent.
bool PatchTiffTag(std::string& bytes, uint16_t tag, uint32_t value);

// ---- JPEG XR through tests/tools/jxr-make ------------------------------------------------------------

// Writes 37 x 21 fixtures (96 dpi) of each format with one run of jxr-make (a process start per fixture is
// what makes such tests slow under a parallel run). An entry is empty when its file was not written.
std::vector<std::string> MakeJxrFixtures(const std::string& toolsDir, const std::vector<std::string>& formats);

// Runs `toolsDir`/jxr-make and returns the file it wrote (empty on failure).
std::string MakeJxrFixture(const std::string& toolsDir, const std::string& format, int width, int height,
    float xdpi = 96.0f, float ydpi = 96.0f);

// Reads a whole file (empty when it cannot be read).
std::string ReadFileBytes(const std::string& path);
