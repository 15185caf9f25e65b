#pragma once

// Fixtures of the engine's image tests, written with the reference libraries: multi-directory TIFF, JPEG with
// ICC APP2 segments in any order and XMP, PNG with text chunks, GIF, WebP (animated too); readers of GIF and
// WebP; and a walker of RIFF chunks.

#include <cstdint>
#include <string>
#include <vector>

// One TIFF directory: 8-bit samples, 1 (gray), 3 (RGB), 4 (RGB + extra sample) or CMYK (4 or 5 with alpha).
struct TiffPage {
    uint32_t width = 4;
    uint32_t height = 4;
    int samplesPerPixel = 3;
    int extraSample = -1; // EXTRASAMPLE_* of the last sample (-1 none)
    bool cmyk = false; // photometric separated
    float xResolution = 0; // 0: none written
    std::vector<uint8_t> samples;
    std::vector<uint8_t> icc;
    std::string xmp;
};
std::string WriteMultiTiff(const std::vector<TiffPage>& pages);

// A JPEG whose APP2 ICC segments are given raw (each "ICC_PROFILE\0" seq count payload) in file order, with an
// XMP APP1 packet when `xmp` is not empty. Components 3 (RGB) or 4 (CMYK, Adobe marker).
std::string WriteJpegWithSegments(int width, int height, int components, const std::vector<uint8_t>& samples,
    const std::vector<std::string>& app2, const std::string& xmp);
// One APP2 ICC segment payload.
std::string IccSegment(int sequence, int count, const std::string& payload);

// A PNG of RGBA samples (straight) with one text chunk: iTXt when `itxt`, else zTXt; pHYs when dpi > 0.
std::string WritePngWithText(int width, int height, const std::vector<uint8_t>& rgba, const std::string& key,
    const std::string& text, bool itxt, double dpi = 0);

// A GIF of indexed pixels with `palette` (RGB triples) and a transparent index (-1 none); more frames after the
// first when `frames` > 1 (each filled with index 0).
std::string WriteGif(int width, int height, const std::vector<uint8_t>& palette, const std::vector<uint8_t>& indexes,
    int transparent, int frames = 1);

// A WebP of straight RGBA or RGB samples: lossless or lossy at `quality`; `animated` gives two frames.
std::string WriteWebP(int width, int height, const std::vector<uint8_t>& samples, bool alpha, bool lossless,
    float quality = 90, bool animated = false);

// libwebp's decoding in `mode` (WEBP_CSP_MODE): width, height, samples; empty samples when it fails.
struct WebPDecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> samples;
};
WebPDecodedImage DecodeWebPAs(const std::string& bytes, int mode);

// giflib's reading of the first frame: indexes, palette, transparent index, colour count.
struct GifDecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> indexes;
    std::vector<uint8_t> palette; // RGB triples
    int colours = 0;
    int transparent = -1;
    bool ok = false;
};
GifDecodedImage DecodeGifBytes(const std::string& bytes);

// The chunks of a RIFF file in order. `wellFormed` is false when sizes, padding or the RIFF size do not add
// up to the file.
struct RiffChunk {
    std::string fourcc;
    size_t offset = 0; // of the chunk header
    uint32_t size = 0; // payload size as stored
};
struct RiffLayout {
    bool wellFormed = false;
    uint32_t riffSize = 0;
    std::vector<RiffChunk> chunks;
};
RiffLayout RiffChunks(const std::string& bytes);
