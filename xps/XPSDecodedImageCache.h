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

    // Lets go of the least recently used images until at most `bytes` are kept (0: all of them).
    void Trim(uint64_t bytes);
    // Makes `bytes` the bound from now on, letting go of what is above it.
    void SetCapacity(uint64_t bytes);
    uint64_t Capacity();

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
    void TrimLocked(uint64_t bytes);

    std::mutex m_Lock;
    uint64_t m_Capacity;
    uint64_t m_Bytes = 0;
    std::list<Entry> m_Order; // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_Index;
    std::unordered_set<std::string> m_Failed;
};

// The decoded images a road may keep when it draws each page once and its output holds no image of the page's
// (text, extracted images, page rasters): at most kPageBytes while a page is drawn, so that pages holding many
// large images decode each again rather than keep them all, and kBytesAcrossPages for the next page (small
// images shared by every page, such as logos, stay). Made before a page is drawn; its end trims the cache, also
// on a throw. A null cache is left alone.
class XPSPageImageScope {
public:
    static constexpr uint64_t kPageBytes = 32ull * 1024 * 1024;
    static constexpr uint64_t kBytesAcrossPages = 2ull * 1024 * 1024;

    explicit XPSPageImageScope(XPSDecodedImageCache* cache) : m_Cache(cache)
    {
        if (m_Cache && m_Cache->Capacity() > kPageBytes)
            m_Cache->SetCapacity(kPageBytes);
    }
    ~XPSPageImageScope()
    {
        if (m_Cache)
            m_Cache->Trim(kBytesAcrossPages);
    }
    XPSPageImageScope(const XPSPageImageScope&) = delete;
    XPSPageImageScope& operator=(const XPSPageImageScope&) = delete;

private:
    XPSDecodedImageCache* m_Cache;
};
