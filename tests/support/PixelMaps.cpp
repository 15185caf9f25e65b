/*
 * Helpers that build pixel maps from literal samples and turn their contents back into vectors or
 * text for test assertions. MakePixelMap initialises a map, places it at (x, y) and copies the
 * samples in. The initializer-list form narrows each int to a byte and passes the result to the
 * vector form.
 */
#include "PixelMaps.h"

#include "XColorSpace.h"
#include "XError.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

PixelMapPtr MakePixelMap(
    XColorSpace* space, int32_t width, int32_t height, const std::vector<uint8_t>& samples, int32_t x, int32_t y)
{
    // The map is held by PixelMapPtr from the start, so it is released rather than leaked if the
    // size check throws.
    PixelMapPtr map(new XPixelMap);
    map->Init(space, width, height, nullptr);
    map->m_X = x;
    map->m_Y = y;
    if (!samples.empty()) {
        // The sample count must match SampleCount exactly; a mismatch throws instead of copying
        // partial data.
        if (samples.size() != map->SampleCount())
            throw std::invalid_argument("MakePixelMap: sample count does not match the map");
        std::memcpy(map->samples, samples.data(), samples.size());
    }
    return map;
}

PixelMapPtr MakePixelMap(
    XColorSpace* space, int32_t width, int32_t height, std::initializer_list<int> samples, int32_t x, int32_t y)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size());
    // Each value is cast to uint8_t, so 256 becomes 0 and -1 becomes 255.
    for (int v : samples)
        bytes.push_back(static_cast<uint8_t>(v));
    return MakePixelMap(space, width, height, bytes, x, y);
}

std::vector<uint8_t> Samples(const XPixelMap& map)
{
    if (!map.samples)
        return {};
    return std::vector<uint8_t>(map.samples, map.samples + map.SampleCount());
}

std::string DumpPixels(const XPixelMap& map)
{
    std::ostringstream out;
    out << map.m_Width << "x" << map.m_Height << " at (" << map.m_X << "," << map.m_Y << "), " << map.m_Channels
        << " channels\n";
    // A map without samples prints only the summary line.
    for (int32_t y = 0; y < map.m_Height && map.samples; ++y) {
        // Each row starts at Row(y); the pointer then moves m_Channels bytes for each pixel.
        const uint8_t* p = map.Row(y);
        for (int32_t x = 0; x < map.m_Width; ++x) {
            out << "(";
            for (int32_t k = 0; k < map.m_Channels; ++k)
                out << (k ? "," : "") << int(*p++);
            out << ")";
        }
        out << "\n";
    }
    return out.str();
}

std::string DumpBytes(const uint8_t* bytes, size_t count)
{
    std::ostringstream out;
    for (size_t i = 0; i < count; ++i)
        out << (i ? " " : "") << int(bytes[i]);
    return out.str();
}
