/*
 * Turns a premultiplied BGR surface into gray, CMYK or CMYK-then-RGB rows, one row at a time,
 * using one-row pixel maps made once in the constructor. Row points the source map at the
 * requested row and converts it. ColourRow calls Row and drops the alpha. Buffer hands Row to an
 * encoder through RowOf, with this object as the context, so the object must outlive the buffer.
 * Each returned pointer is overwritten by the next call.
 */
#include "engine/images/SurfaceRows.h"

#include "XColorSpace.h"

namespace {

XPixelMapRef RowMap(XColorSpace* space, int32_t width)
{
    XPixelMapRef map(new XPixelMap);
    map->Init(space, width, 1, nullptr);
    return map;
}

const uint8_t* RowOf(const void* context, int32_t y, uint8_t*)
{
    return static_cast<const SurfaceRows*>(context)->Row(y);
}

} // namespace

SurfaceRows::SurfaceRows(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, SurfaceRowModel model)
    : m_Pixels(pixels), m_Width(width), m_Height(height), m_Stride(stride), m_Model(model)
{
    m_Source.reset(new XPixelMap);
    m_Source->Init(GetDeviceBGR(), width, 1, const_cast<uint8_t*>(pixels));
    m_Source->premultiplied = 1;
    // The gray model converts straight to gray; both CMYK models convert to CMYK first.
    m_Converted = RowMap(model == SurfaceRowModel::Gray ? GetDeviceGray() : GetDeviceCMYK(), width);
    if (model == SurfaceRowModel::CMYKAsRGB)
        m_RGB = RowMap(GetDeviceRGB(), width);
    // ColourRow's output holds 1 byte a pixel for gray and 4 for either CMYK model; for example,
    // width 100 in CMYK gives 400 bytes.
    m_Colours.resize(static_cast<size_t>(width) * (model == SurfaceRowModel::Gray ? 1 : 4));
}

const uint8_t* SurfaceRows::Row(int32_t y) const
{
    // The source map's samples are the caller's row, never its own: SetSamples frees nothing here.
    m_Source->SetSamples(const_cast<uint8_t*>(m_Pixels + static_cast<size_t>(y) * m_Stride));
    m_Source->premultiplied = 1;
    XPixelMap::ConvertPixelMap(m_Source.get(), m_Converted.get());
    if (!m_RGB)
        return m_Converted->samples;
    XPixelMap::ConvertPixelMap(m_Converted.get(), m_RGB.get());
    return m_RGB->samples;
}

const uint8_t* SurfaceRows::ColourRow(int32_t y) const
{
    Row(y);
    // Alpha is the last channel of the converted map, so colours is 1 for gray (2 channels) and 4
    // for CMYK (5). For CMYKAsRGB this still yields the CMYK colours, because it reads m_Converted
    // and not m_RGB.
    const int channels = m_Converted->m_Channels;
    const int colours = channels - 1;
    const uint8_t* in = m_Converted->samples;
    uint8_t* out = m_Colours.data();
    for (int32_t x = 0; x < m_Width; ++x, in += channels)
        for (int c = 0; c < colours; ++c)
            *out++ = in[c];
    return m_Colours.data();
}

ImageIOBuffer SurfaceRows::Buffer() const
{
    ImageIOBuffer buffer;
    buffer.width = m_Width;
    buffer.height = m_Height;
    buffer.layout = m_Model == SurfaceRowModel::Gray ? ImageIOLayout::GrayA8
        : m_Model == SurfaceRowModel::CMYK           ? ImageIOLayout::CMYKA8
                                                     : ImageIOLayout::RGBA8;
    // Bytes a pixel follow the layout: CMYKA8 5, GrayA8 2, RGBA8 4; width 100 in CMYK gives a
    // stride of 500.
    buffer.stride = static_cast<size_t>(m_Width) *
        (m_Model == SurfaceRowModel::CMYK          ? 5
                : m_Model == SurfaceRowModel::Gray ? 2
                                                   : 4);
    // Only gray rows keep the surface's premultiplication; the CMYK and RGB rows are straight.
    buffer.premultiplied = m_Model == SurfaceRowModel::Gray;
    buffer.hasAlpha = false;
    buffer.rowAt = RowOf;
    buffer.rowContext = this;
    return buffer;
}
