#pragma once

#include <cstdint>

class XBuffer;
class XMemoryStream;

// Compression kinds of XCompressedData; every other value means no compression.
enum XCompressionKind : int32_t {
    kCompressionDCT = 1,
    kCompressionCCITTFax = 3,
    kCompressionRunLength = 6,
    kCompressionFlate = 7,
    kCompressionLZW = 8,
};

// Encoded bytes with their compression parameters: the input of CreateImageDecodeFilter. The meaning of
// the seven parameters depends on the kind:
//   DCT:         colour transform (-1 automatic, 0 no, 1 yes)
//   CCITT fax:   Columns, Rows, K, EndOfLine, EncodedByteAlign, EndOfBlock, BlackIs1
//   Flate, LZW:  Columns, Colors, Predictor, BitsPerComponent (of the predictor), EarlyChange (LZW)
struct XCompressedData {
    int32_t kind = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t param3 = 0;
    int32_t param4 = 0;
    int32_t param5 = 0;
    int32_t param6 = 0;
    int32_t param7 = 0;
    XBuffer* buffer = nullptr; // not owned; may be null
};

// Builds the decode filter (or, for Flate and LZW with Predictor 2 or more, the predictor over it) for the
// data; any other kind gives a plain XMemoryStream over the bytes (empty without a buffer). The result holds
// one reference. `reductionFactor`, when given, is the DCT scale-down power of two: lowered to 3 and
// written back for DCT, set to 0 for every other kind.
XMemoryStream* CreateImageDecodeFilter(const XCompressedData* data, int32_t* reductionFactor);

// Reads up to n decoded bytes from a stream made by CreateImageDecodeFilter: through ReadDecodeStream for a
// decode filter, through ReadBuffer for plain data.
int64_t ReadDecodedBytes(XMemoryStream* stream, uint8_t* buffer, int64_t n);

// Bytes of encoded data in the record (0 without a buffer).
int64_t GetCompressedDataLength(const XCompressedData* data);
