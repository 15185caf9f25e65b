#pragma once

// TIFF's LZW compression (TIFF 6.0, section 13) for the strips of the TIFF encoder: codes of 9 to 12 bits,
// most significant bit first, a Clear code at the start of each strip and whenever the table is full, the
// code width growing one code early as TIFF readers expect, and an end-of-information code last. Its table
// is found again by hashing and never cleared: an entry carries the generation of the table it belongs to.

#include <cstddef>
#include <cstdint>
#include <vector>

class TiffLzwEncoder {
public:
    TiffLzwEncoder();

    // Writes the code of `bytes` as one strip, padded to a whole byte, at the start of `out` (grown when it may
    // be too short, never shrunk, so that one vector serves every strip); returns its length in bytes.
    size_t EncodeStrip(const uint8_t* bytes, size_t length, std::vector<uint8_t>& out);

private:
    static constexpr int kHashBits = 13; // twice the table's 4096 codes: short probes
    struct Slot {
        uint32_t key = 0; // the generation (high 12 bits), then the prefix code and the byte (low 20 bits)
        uint16_t code = 0;
    };
    void NewTable();

    std::vector<Slot> m_Slots;
    std::vector<uint16_t> m_RunCodes; // the code of n zeros, for n up to the longest run the table holds
    uint32_t m_Generation = 0; // 1..4095: slots of other generations are empty
};

// TIFF's horizontal differencing (predictor 2) of one row of 8-bit samples, `samplesPerPixel` a pixel: each
// sample less the same sample of the pixel before it, modulo 256; the first pixel as it is.
void TiffHorizontalDifference(const uint8_t* in, uint8_t* out, size_t samples, int samplesPerPixel);
