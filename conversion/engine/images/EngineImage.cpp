/*
 * Builds shared, immutable images over either an already decoded pixel map or a decoder that runs
 * later. The constructor makes both DPIs usable and, when a map is given, uses up the once-flag
 * with an empty call, so Pixels() never runs a decoder. Otherwise the first Pixels() call runs the
 * decoder, records any failure code and drops the decoder. The destructor releases whichever map
 * the image holds.
 */
#include "engine/images/EngineImage.h"

#include "XError.h"
#include "XPixelMap.h"

#include <cmath>
#include <exception>

std::shared_ptr<const EngineImage> EngineImage::FromPixelMap(XPixelMap* map, EngineImageInfo info)
{
    if (map == nullptr)
        return nullptr;
    try {
        return std::make_shared<const EngineImage>(std::move(info), Decoder{}, map);
    } catch (...) {
        // The image was never made, so the caller's reference, which it had handed over, is
        // released here before the exception goes on.
        map->Release();
        throw;
    }
}

std::shared_ptr<const EngineImage> EngineImage::Deferred(EngineImageInfo info, Decoder decoder)
{
    return std::make_shared<const EngineImage>(std::move(info), std::move(decoder), nullptr);
}

EngineImage::EngineImage(EngineImageInfo info, Decoder decoder, XPixelMap* map)
    : m_Info(std::move(info)), m_Decoder(std::move(decoder)), m_Map(map)
{
    m_Info.xDPI = UsableDPI(m_Info.xDPI);
    m_Info.yDPI = UsableDPI(m_Info.yDPI);
    if (m_Map != nullptr)
        std::call_once(m_Once, [] {});
}

EngineImage::~EngineImage()
{
    if (m_Map != nullptr)
        m_Map->Release();
}

double EngineImage::UsableDPI(double dpi)
{
    return std::isfinite(dpi) && dpi > 0 ? dpi : 72.0;
}

double EngineImage::PointWidth() const
{
    // Example: 300 pixels at 150 dpi is 2 inches, so 144 points.
    return m_Info.pixelWidth / m_Info.xDPI * 72.0;
}

double EngineImage::PointHeight() const
{
    return m_Info.pixelHeight / m_Info.yDPI * 72.0;
}

const XPixelMap* EngineImage::Pixels() const
{
    std::call_once(m_Once, [this] {
        if (!m_Decoder)
            return;
        try {
            m_Map = m_Decoder();
        } catch (const XError& error) {
            m_Map = nullptr;
            m_DecodeError = error.code;
        } catch (const std::exception&) {
            m_Map = nullptr;
            m_DecodeError = XErrorCodes::kOutOfMemory;
        }
        m_Decoder = nullptr;
    });
    return m_Map;
}
