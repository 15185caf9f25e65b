#pragma once

#include "XPixelMap.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class XColorSpace;

struct PixelMapReleaser {
    void operator()(XPixelMap* map) const
    {
        if (map)
            map->Release();
    }
};
// A pixel map held by one reference, released at scope end.
using PixelMapPtr = std::unique_ptr<XPixelMap, PixelMapReleaser>;

// A width x height map in `space` (null: one channel) at (x, y), filled row by row from `samples` (which must hold
// exactly width x height x channels values); an empty list leaves the map zeroed.
PixelMapPtr MakePixelMap(XColorSpace* space, int32_t width, int32_t height, std::initializer_list<int> samples = {},
    int32_t x = 0, int32_t y = 0);
PixelMapPtr MakePixelMap(XColorSpace* space, int32_t width, int32_t height, const std::vector<uint8_t>& samples,
    int32_t x = 0, int32_t y = 0);

// The map's samples as a vector, and as text for failure messages: one line per row, pixels in parentheses.
std::vector<uint8_t> Samples(const XPixelMap& map);
std::string DumpPixels(const XPixelMap& map);
std::string DumpBytes(const uint8_t* bytes, size_t count);
