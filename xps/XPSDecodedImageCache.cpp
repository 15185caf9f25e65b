/*
 * Keeps decoded images in a least-recently-used cache keyed by name and bounded by an estimated
 * byte total. m_Order holds the entries with the most recent at the front, m_Index maps each name
 * to its list position, and m_Bytes is the sum of the entries' sizes. Every cached entry holds one
 * reference on its image, given up on replacement, eviction, trimming or destruction. Find adds a
 * reference for the caller, which returns it through Release. All public methods take m_Lock, and
 * TrimLocked and Evict rely on it already being held.
 */
#include "XPSDecodedImageCache.h"

#include "XImage.h"
#include "XPixelMap.h"

XPSDecodedImageCache::XPSDecodedImageCache(uint64_t capacityBytes) : m_Capacity(capacityBytes) {}

XPSDecodedImageCache::~XPSDecodedImageCache()
{
    for (Entry& entry : m_Order)
        entry.image->Release();
}

uint64_t XPSDecodedImageCache::ImageBytes(const XXPSImage* image)
{
    const XPixelMap* map = image ? image->m_PixelMap : nullptr;
    if (!map || map->m_Width <= 0 || map->m_Height <= 0 || map->m_Channels <= 0)
        return 0;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(map->m_Width), static_cast<uint64_t>(map->m_Height), &bytes) ||
        __builtin_mul_overflow(bytes, static_cast<uint64_t>(map->m_Channels), &bytes))
        return UINT64_MAX;
    return bytes;
}

XXPSImage* XPSDecodedImageCache::Find(const std::string& name)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    auto found = m_Index.find(name);
    if (found == m_Index.end())
        return nullptr;
    // splice moves the entry to the front without invalidating the iterator stored in m_Index.
    m_Order.splice(m_Order.begin(), m_Order, found->second);
    XXPSImage* image = found->second->image;
    ++image->m_Refs;
    return image;
}

void XPSDecodedImageCache::Insert(const std::string& name, XXPSImage* image)
{
    const uint64_t bytes = ImageBytes(image);
    std::lock_guard<std::mutex> hold(m_Lock);
    // An image larger than the whole capacity is not cached, and the caller keeps its own
    // reference.
    if (!image || bytes > m_Capacity)
        return;
    auto found = m_Index.find(name);
    // A duplicate name replaces the old entry and drops that entry's reference.
    if (found != m_Index.end()) {
        m_Bytes -= found->second->bytes;
        found->second->image->Release();
        m_Order.erase(found->second);
        m_Index.erase(found);
    }
    m_Order.push_front(Entry{name, image, bytes});
    try {
        m_Index.emplace(name, m_Order.begin());
    } catch (...) {
        // The reference count and m_Bytes have not changed yet, so removing the list entry alone
        // restores the old state.
        m_Order.pop_front(); // not kept: the caller still has its image
        throw;
    }
    ++image->m_Refs;
    m_Bytes += bytes;
    Evict();
}

void XPSDecodedImageCache::Release(XXPSImage* image)
{
    if (!image)
        return;
    std::lock_guard<std::mutex> hold(m_Lock);
    image->Release();
}

void XPSDecodedImageCache::MarkFailed(const std::string& name)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    // The whole set is cleared once it is full, which bounds its memory at the cost of forgetting
    // earlier failures.
    if (m_Failed.size() >= kMaxFailedNames)
        m_Failed.clear();
    m_Failed.insert(name);
}

bool XPSDecodedImageCache::HasFailed(const std::string& name)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Failed.count(name) != 0;
}

uint64_t XPSDecodedImageCache::Bytes()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Bytes;
}

size_t XPSDecodedImageCache::Count()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Order.size();
}

void XPSDecodedImageCache::Trim(uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    TrimLocked(bytes);
}

void XPSDecodedImageCache::TrimLocked(uint64_t bytes)
{
    // Unlike Evict, this trimming may empty the cache completely, for example Trim(0).
    while (m_Bytes > bytes && !m_Order.empty()) {
        Entry& last = m_Order.back();
        m_Bytes -= last.bytes;
        last.image->Release();
        m_Index.erase(last.name);
        m_Order.pop_back();
    }
}

void XPSDecodedImageCache::SetCapacity(uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Capacity = bytes;
    TrimLocked(bytes);
}

uint64_t XPSDecodedImageCache::Capacity()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Capacity;
}

void XPSDecodedImageCache::Evict()
{
    // At least one entry is kept, so the image just inserted stays cached even if older entries
    // alone do not bring the total under capacity.
    while (m_Bytes > m_Capacity && m_Order.size() > 1) {
        Entry& last = m_Order.back();
        m_Bytes -= last.bytes;
        last.image->Release();
        m_Index.erase(last.name);
        m_Order.pop_back();
    }
}
