// Every decode filter (RunLength, Flate, LZW, DCT, CCITT fax, the TIFF and PNG predictors) and plain data,
// built by CreateImageDecodeFilter from parameters taken from the input. Whatever the input, decoding ends
// (returns 0) or throws XError: no read beyond the input, no write beyond a row, no hang.
//
// Layout: byte 0 picks the kind; then seven big-endian int16 parameters; then four read sizes (1..256);
// the rest is the encoded data.
#include "XBuffer.h"
#include "XCompressedData.h"
#include "XError.h"
#include "XMemoryStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr int64_t kMaxOutput = 16 << 20; // decoded bytes looked at per input

constexpr int32_t kKinds[] = {
    0, kCompressionDCT, kCompressionCCITTFax, kCompressionRunLength, kCompressionFlate, kCompressionLZW};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + 14 + 4 || size > kMaxInput)
        return 0;
    XCompressedData record;
    record.kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
    int32_t* params[] = {
        &record.param1, &record.param2, &record.param3, &record.param4, &record.param5, &record.param6, &record.param7};
    for (int i = 0; i < 7; ++i)
        *params[i] = static_cast<int16_t>((data[1 + 2 * i] << 8) | data[2 + 2 * i]);
    int64_t sizes[4];
    for (int i = 0; i < 4; ++i)
        sizes[i] = 1 + data[15 + i];
    XBuffer* buffer = new XBuffer;
    buffer->AppendData(data + 19, size - 19);
    record.buffer = buffer;
    int32_t factor = data[0] >> 4;
    try {
        XMemoryStream* stream = CreateImageDecodeFilter(&record, &factor);
        uint8_t out[256];
        int64_t total = 0;
        try {
            for (int i = 0; total < kMaxOutput; ++i) {
                const int64_t got = ReadDecodedBytes(stream, out, sizes[i % 4]);
                if (got < 0 || got > sizes[i % 4])
                    std::abort();
                if (got == 0)
                    break;
                total += got;
            }
        } catch (const XError&) {}
        stream->Release();
    } catch (const XError&) {}
    buffer->Release();
    return 0;
}
