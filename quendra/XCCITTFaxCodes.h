#pragma once

#include <cstdint>

// The ITU-T T.4 / T.6 code tables as lookup tables: run codes of each colour indexed by the next 13 bits,
// mode codes indexed by the next 10 bits. An entry holds the code's length in bits (0: no code starts with
// these bits) and its value.
namespace XCCITTFaxCodes {

inline constexpr int32_t kRunBits = 13;
inline constexpr int32_t kModeBits = 10;

// Values of run entries beside run lengths.
inline constexpr int16_t kExtension = -2; // 000000001111: entry into uncompressed mode

// Values of mode entries.
enum Mode : int16_t {
    kPass = 0,
    kHorizontal = 1,
    kV0 = 2,
    kVR1 = 3,
    kVR2 = 4,
    kVR3 = 5,
    kVL1 = 6,
    kVL2 = 7,
    kVL3 = 8,
    kUncompressed = 9, // 0000001111
    kOtherExtension = 10, // 0000001xxx, xxx other than 111
};

struct Entry {
    int16_t value;
    uint8_t length;
};

// Run table of one colour (0 white, 1 black), 1 << kRunBits entries.
const Entry* RunTable(int32_t colour);
// Mode table, 1 << kModeBits entries.
const Entry* ModeTable();

// The code words of one colour's runs, as text of 0 and 1, with their run lengths (terminating 0-63,
// make-up 64-1728, extended make-up 1792-2560): the test encoders write runs with these.
struct Code {
    const char* bits;
    int32_t run;
};
const Code* RunCodes(int32_t colour, int32_t* count);

} // namespace XCCITTFaxCodes
