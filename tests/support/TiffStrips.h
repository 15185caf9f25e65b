#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Oracles and small encoders for the decode-filter tests, fuzz seeds and benchmarks.
//
// WriteTiffStrip has libtiff write an image as one strip with a chosen compression and options, and hands
// back both the strip's raw bytes (TIFFReadRawStrip) and libtiff's own decoding of them
// (TIFFReadEncodedStrip): the decoder under test must turn the first into the second. Where libtiff has no
// encoder (PNG predictors, LZW with EarlyChange 0, TIFF differencing below 8 bits, RunLength with its end
// code), the small encoders below stand in.
namespace TiffStrips {

struct Options {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t compression = 1; // a libtiff COMPRESSION_* value
    uint16_t photometric = 1; // PHOTOMETRIC_MINISBLACK by default
    uint32_t group3Options = 0; // TIFFTAG_GROUP3OPTIONS, for COMPRESSION_CCITTFAX3
    uint16_t predictor = 1; // TIFFTAG_PREDICTOR (1 none, 2 horizontal)
    bool bigEndian = false; // a big-endian file: 16-bit samples are stored most significant byte first
};

struct Strip {
    std::vector<uint8_t> raw; // the strip as stored
    std::vector<uint8_t> decoded; // libtiff's decoding of it: rows of (width x bits x samples + 7) / 8 bytes,
        // 16-bit samples in the machine's byte order
};

// `image` holds `height` packed rows as libtiff expects them. Fails the calling test (and returns an empty
// strip) when libtiff refuses.
Strip WriteTiffStrip(const Options& options, const std::vector<uint8_t>& image);

// Bytes per packed row.
uint32_t RowBytes(uint32_t width, uint16_t bitsPerSample, uint16_t samplesPerPixel);

// A seeded random bilevel image of `height` rows, `width` pixels each (1 black), packed MSB first. Runs have
// random lengths up to `maxRun`, so long runs (make-up and extended make-up codes) occur for large values.
std::vector<uint8_t> RandomBilevel(uint32_t width, uint32_t height, uint32_t seed, uint32_t maxRun);

// Seeded random bytes.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed);

// Rows with a PNG filter byte before each: every row filtered with `filter` (0 None .. 4 Paeth).
std::vector<uint8_t> EncodePNGRows(
    const std::vector<uint8_t>& rows, uint32_t rowBytes, uint32_t pixelBytes, int filter);

// TIFF horizontal differencing (Predictor 2) at 1, 2, 4, 8 or 16 bits per component.
std::vector<uint8_t> EncodeTIFFDifferences(
    const std::vector<uint8_t>& rows, uint32_t columns, uint32_t colors, uint32_t bits);

// LZW in the PDF/TIFF variant: starts with a clear code, ends with 257; EarlyChange 0 or 1. A clear code is
// written whenever the table fills.
std::vector<uint8_t> EncodeLZW(const std::vector<uint8_t>& data, int earlyChange);

// PackBits runs followed by the end code 128 (when `endCode` is set).
std::vector<uint8_t> EncodeRunLength(const std::vector<uint8_t>& data, bool endCode = true);

// zlib data of `data` (with its header and Adler-32 trailer).
std::vector<uint8_t> EncodeFlate(const std::vector<uint8_t>& data);

// Writes values most significant bit first; the last byte is padded with zeros.
class BitWriter {
public:
    void Put(uint64_t value, int bits);
    // Writes a code given as text of '0' and '1'.
    void PutCode(const char* bits);
    void AlignToByte();
    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }

private:
    std::vector<uint8_t> m_Bytes;
    int m_Free = 0; // free bits at the low end of the last byte
};

} // namespace TiffStrips
