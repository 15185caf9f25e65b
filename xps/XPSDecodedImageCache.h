#pragma once

#include "XLimits.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

class XXPSImage;

// Decoded images of one document, most recently used first, keyed by the resolved image part name and
// bounded by the bytes of their pixel maps. The cache holds one reference on each image; Find hands out one
// more, which the brush gives back through Release after drawing. An image larger than the whole bound is
// not kept. Parts whose reading or decoding failed are remembered too, so a broken part shared by many
// brushes is tried once. Every operation takes the cache's own lock, so brushes drawn on several threads
// can share it; reference counts of cached images only change under that lock.
class XPSDecodedImageCache {
public:
    explicit XPSDecodedImageCache(uint64_t capacityBytes = XLimits::kDecodedImageCacheBytes);
    ~XPSDecodedImageCache();
    XPSDecodedImageCache(const XPSDecodedImageCache&) = delete;
    XPSDecodedImageCache& operator=(const XPSDecodedImageCache&) = delete;

    // The image decoded for `name` with a reference for the caller, or null.
    XXPSImage* Find(const std::string& name);
    // Keeps `image` (taking a reference of the cache's own) under `name`, evicting the least recently used.
    // After std::bad_alloc the cache is consistent and does not hold `image`.
    void Insert(const std::string& name, XXPSImage* image);
    // Gives back a reference handed out by Find (or the decoder's own reference on an inserted image).
    void Release(XXPSImage* image);

    // Parts that failed to load or decode, remembered by name (at most kMaxFailedNames, then started afresh).
    void MarkFailed(const std::string& name);
    bool HasFailed(const std::string& name);
    static constexpr size_t kMaxFailedNames = 4096;

    uint64_t Bytes();
    size_t Count();

    // Bytes an image's pixel map holds (saturating).
    static uint64_t ImageBytes(const XXPSImage* image);

private:
    struct Entry {
        std::string name;
        XXPSImage* image;
        uint64_t bytes;
    };
    void Evict();

    std::mutex m_Lock;
    uint64_t m_Capacity;
    uint64_t m_Bytes = 0;
    std::list<Entry> m_Order; // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_Index;
    std::unordered_set<std::string> m_Failed;
};
