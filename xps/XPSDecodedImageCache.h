#pragma once

#include "XLimits.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

class XXPSImage;

// Decoded images of one document, most recently used first, keyed by the resolved image part name and
// bounded by the bytes of their pixel maps. The cache holds one reference on each image; Find hands out one
// more, which the brush releases after drawing. An image larger than the whole bound is not kept.
class XPSDecodedImageCache {
public:
    explicit XPSDecodedImageCache(uint64_t capacityBytes = XLimits::kDecodedImageCacheBytes);
    ~XPSDecodedImageCache();
    XPSDecodedImageCache(const XPSDecodedImageCache&) = delete;
    XPSDecodedImageCache& operator=(const XPSDecodedImageCache&) = delete;

    // The image decoded for `name` with a reference for the caller, or null.
    XXPSImage* Find(const std::string& name);
    // Keeps `image` (taking a reference of the cache's own) under `name`, evicting the least recently used.
    void Insert(const std::string& name, XXPSImage* image);
    uint64_t Bytes() const { return m_Bytes; }
    size_t Count() const { return m_Order.size(); }

    // Bytes an image's pixel map holds (saturating).
    static uint64_t ImageBytes(const XXPSImage* image);

private:
    struct Entry {
        std::string name;
        XXPSImage* image;
        uint64_t bytes;
    };
    void Evict();

    uint64_t m_Capacity;
    uint64_t m_Bytes = 0;
    std::list<Entry> m_Order; // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_Index;
};
