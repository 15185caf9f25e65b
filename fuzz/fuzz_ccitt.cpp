// The CCITT fax decoder alone over every parameter combination taken from the input. Whatever the input,
// decoding ends or throws XError (-135 to -143): codes come only from bits held, rows are never overrun,
// zero fill and end-of-line runs end in linear time, and giving the code word back never moves the stream
// before its start.
//
// Layout: K (int8), EndOfLine, EncodedByteAlign, Columns (big-endian int16), Rows (uint8), EndOfBlock,
// BlackIs1, read size (1..256); the rest is the coded data.
#include "XCCITTFaxDecode.h"
#include "XError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr int64_t kMaxOutput = 16 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9 || size > kMaxInput)
        return 0;
    const int32_t k = static_cast<int8_t>(data[0]);
    const int32_t endOfLine = data[1] & 1;
    const int32_t byteAlign = data[2] & 1;
    const int32_t columns = static_cast<int16_t>((data[3] << 8) | data[4]);
    const int32_t rows = data[5];
    const int32_t endOfBlock = data[6] & 1;
    const int32_t blackIs1 = (data[6] >> 1) & 1;
    const int64_t chunk = 1 + data[7];
    try {
        XCCITTFaxDecode* filter = new XCCITTFaxDecode(
            data + 8, static_cast<int64_t>(size - 8), k, endOfLine, byteAlign, columns, rows, endOfBlock, blackIs1);
        uint8_t out[256];
        int64_t total = 0;
        try {
            while (total < kMaxOutput) {
                const int64_t got = filter->ReadDecodeStream(out, chunk);
                if (got < 0 || got > chunk)
                    std::abort();
                if (got == 0)
                    break;
                total += got;
            }
        } catch (const XError& e) {
            if (e.code > -135 || e.code < -143)
                std::abort();
        }
        filter->UnreadHeldBytes();
        if (filter->Tell() < 0)
            std::abort();
        filter->Release();
    } catch (const XError& e) {
        if (e.code != -143)
            std::abort(); // construction refuses only Columns out of range
    }
    return 0;
}
