/*
 * Turns an XCompressedData record into a readable stream: CreateImageDecodeFilter picks the
 * decoder by kind and stacks a predictor on Flate or LZW when asked, and ReadDecodedBytes reads
 * from whatever it returned. A record without a buffer still gets a decoder, built over zero
 * bytes.
 */
#include "XCompressedData.h"

#include <algorithm>

#include "XBuffer.h"
#include "XCCITTFaxDecode.h"
#include "XDCTDecode.h"
#include "XFlateDecode.h"
#include "XLZWDecode.h"
#include "XMemoryStream.h"
#include "XPredictDecode.h"
#include "XRef.h"
#include "XRunLengthDecode.h"

namespace {

// Puts the predictor over a Flate or LZW filter when the parameters ask for one.
XMemoryStream* WithPredictor(XDecodeFilter* filter, const XCompressedData* data)
{
    // Predictor values below 2, including 0 and negatives, leave the filter bare.
    if (data->param3 < 2) {
        return filter;
    }
    XRef<XDecodeFilter> owned(filter);
    XMemoryStream* predictor = new XPredictDecode(filter, data->param3, data->param1, data->param2, data->param4);
    owned.release(); // the predictor holds the filter now
    return predictor;
}

} // namespace

XMemoryStream* CreateImageDecodeFilter(const XCompressedData* data, int32_t* reductionFactor)
{
    XBuffer* buffer = data->buffer;
    // Only DCT can scale down, so every other kind reports 0 back to the caller.
    if (reductionFactor != nullptr && data->kind != kCompressionDCT) {
        *reductionFactor = 0;
    }
    switch (data->kind) {
    case kCompressionDCT: {
        // For example, a request of 5 becomes 3 and -1 becomes 0. The clamped value is written
        // back so the caller knows the scale actually used.
        int32_t factor = reductionFactor != nullptr ? std::clamp(*reductionFactor, 0, 3) : 0;
        if (reductionFactor != nullptr) {
            *reductionFactor = factor;
        }
        return buffer != nullptr ? new XDCTDecode(buffer, data->param1, factor)
                                 : new XDCTDecode(nullptr, 0, data->param1, factor);
    }
    case kCompressionCCITTFax:
        if (buffer == nullptr) {
            return new XCCITTFaxDecode(nullptr, 0, data->param3, data->param4, data->param5, data->param1, data->param2,
                data->param6, data->param7);
        }
        return new XCCITTFaxDecode(
            buffer, data->param3, data->param4, data->param5, data->param1, data->param2, data->param6, data->param7);
    case kCompressionRunLength:
        return buffer != nullptr ? new XRunLengthDecode(buffer) : new XRunLengthDecode(nullptr, 0);
    case kCompressionFlate:
        return WithPredictor(buffer != nullptr ? new XFlateDecode(buffer) : new XFlateDecode(nullptr, 0), data);
    case kCompressionLZW:
        return WithPredictor(
            buffer != nullptr ? new XLZWDecode(buffer, data->param5) : new XLZWDecode(nullptr, 0, data->param5), data);
    // Kind 0 and any value outside the enum land here, and the bytes pass through undecoded.
    default: return buffer != nullptr ? new XMemoryStream(buffer) : new XMemoryStream();
    }
}

int64_t ReadDecodedBytes(XMemoryStream* stream, uint8_t* buffer, int64_t n)
{
    // A filter's decoded output comes only from ReadDecodeStream, so only a plain stream such as
    // the default branch's is read with ReadBuffer.
    if (auto* filter = dynamic_cast<XDecodeFilter*>(stream)) {
        return filter->ReadDecodeStream(buffer, n);
    }
    return stream->ReadBuffer(buffer, n);
}

int64_t GetCompressedDataLength(const XCompressedData* data)
{
    return data->buffer != nullptr ? static_cast<int64_t>(data->buffer->length) : 0;
}
