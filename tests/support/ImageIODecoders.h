#pragma once

// Reads encoded images back with the reference libraries (libjpeg, libpng, libtiff, OpenJPEG) and a BMP
// header reader of the tests' own, to check what the encoders wrote.

#include <cstdint>
#include <string>
#include <vector>

struct DecodedImage {
    std::string error; // empty when the file decoded
    int width = 0;
    int height = 0;
    int channels = 0; // samples a pixel in `samples`
    std::vector<uint8_t> samples; // rows top-down, interleaved
    // The resolution as the file stores it: JFIF density (unit 1 inch, 2 cm), PNG pHYs (unit 1 metre),
    // TIFF X/YResolution (unit 2 inch), BMP pixels per metre, JP2 capture resolution (grid points per metre).
    bool hasResolution = false;
    double xResolution = 0;
    double yResolution = 0;
    int resolutionUnit = 0;
    int compression = 0; // TIFF Compression tag
    std::vector<uint16_t> extraSamples; // TIFF ExtraSamples
    std::vector<int> alphaComponents; // JP2: indices of the components declared as alpha
    int bitsPerPixel = 0; // BMP
    bool bottomUp = false; // BMP
};

DecodedImage DecodeJpegBytes(const std::vector<uint8_t>& bytes);
DecodedImage DecodePngBytes(const std::vector<uint8_t>& bytes);
DecodedImage DecodeTiffBytes(const std::vector<uint8_t>& bytes);
DecodedImage DecodeJp2Bytes(const std::vector<uint8_t>& bytes); // samples from OpenJPEG, resolution from the boxes
DecodedImage DecodeBmpBytes(const std::vector<uint8_t>& bytes);

// Picks the decoder by the file's magic bytes.
DecodedImage DecodeImageBytes(const std::vector<uint8_t>& bytes);

// The top-level JP2 boxes as (type, offset, length); empty when the boxes do not exactly fill the file.
struct Jp2Box {
    std::string type;
    size_t offset = 0;
    size_t length = 0;
};
std::vector<Jp2Box> Jp2TopLevelBoxes(const std::vector<uint8_t>& bytes);
