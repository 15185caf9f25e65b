// Mesh shadings (types 3 to 7) with bit widths, decode ranges, flags, vertices per row and grid sizes from
// the input, painted into a 64 x 64 map and bounded. Whatever the input: the triangle budget holds (-132),
// codes from the data's filters pass through, nothing is written outside the map, no hang.
//
// Layout: type, flags (bit 0 colour table, bits 1-2 colour space, bit 3 Flate data), bits per flag,
// coordinate and component, vertices per row (int8), columns and rows (type 7, uint8 each), a matrix scale
// byte, then the mesh data.
#include "XBuffer.h"
#include "XColorSpace.h"
#include "XCompressedData.h"
#include "XError.h"
#include "XGeometry.h"
#include "XPixelMap.h"
#include "XShade.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

namespace {

constexpr size_t kMaxInput = 64 << 10;
constexpr size_t kHeader = 10;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader || size > kMaxInput)
        return 0;
    const uint8_t* body = data + kHeader;
    const size_t bodySize = size - kHeader;

    XBuffer* buffer = new XBuffer;
    XCompressedData record;
    if (data[1] & 8) {
        uLongf packed = compressBound(static_cast<uLong>(bodySize));
        std::vector<uint8_t> z(packed);
        compress(z.data(), &packed, body, static_cast<uLong>(bodySize));
        buffer->AppendData(z.data(), packed);
        record.kind = kCompressionFlate;
    } else {
        buffer->AppendData(body, bodySize);
    }
    record.buffer = buffer;

    XShade* shade = new XShade;
    shade->m_BBox = XRect::Infinite();
    XColorSpace* spaces[] = {GetDeviceGray(), GetDeviceRGB(), GetDeviceCMYK(), GetDeviceBGR()};
    shade->m_ColorSpace = spaces[(data[1] >> 1) & 3];
    shade->m_ColorSpace->Keep();
    shade->m_Type = 3 + data[0] % 5;
    shade->m_UseFunction = data[1] & 1;
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 5; ++k)
            shade->m_Function[i][k] = ((i * 37 + k * 11) & 255) / 255.0;
    shade->m_Data = &record;
    shade->m_BitsPerFlag = data[2] % 12;
    shade->m_BitsPerCoordinate = data[3] % 40;
    shade->m_BitsPerComponent = data[4] % 40;
    shade->m_VerticesPerRow = static_cast<int8_t>(data[5]);
    shade->m_XMin = -8;
    shade->m_XMax = 72;
    shade->m_YMin = -8;
    shade->m_YMax = 72;
    for (int k = 0; k < 32; ++k)
        shade->m_ComponentMax[k] = 1;
    shade->m_Columns = static_cast<int8_t>(data[6]) % 64;
    shade->m_Rows = static_cast<int8_t>(data[7]) % 64;
    shade->m_DomainX1 = 64;
    shade->m_DomainY1 = 64;
    std::vector<double> samples;
    if (shade->m_Columns > 0 && shade->m_Rows > 0) {
        samples.resize(static_cast<size_t>(shade->m_Columns + 1) * (shade->m_Rows + 1) * 4);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = bodySize > 0 ? body[i % bodySize] / 255.0 : 0.5;
        shade->m_Samples = samples.data();
    }
    const double scale = data[8] == 0 ? 1e300 : data[8] / 16.0;
    const XMatrix matrix{scale, 0, 0, scale, static_cast<double>(data[9]) - 128, 0};

    const XIRect area{0, 0, 64, 64};
    XPixelMap* map = XPixelMap::Create(GetDeviceRGB(), &area, nullptr);
    try {
        shade->Paint(&matrix, map, &area);
    } catch (const XError&) {}
    try {
        (void)shade->GetBounds(&matrix);
    } catch (const XError&) {}
    map->Release();
    shade->Release();
    buffer->Release();
    return 0;
}
