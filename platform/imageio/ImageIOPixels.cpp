/*
 * Owns one buffer from PlatformAllocateBuffer and frees it with PlatformFreeBuffer on destruction,
 * move-assignment or reallocation; moves leave the source empty, and Release gives the buffer up
 * unfreed.
 */
#include "imageio/ImageIOPixels.h"

#include "PlatformMemory.h"

#include <utility>

ImageIOPixels::~ImageIOPixels()
{
    PlatformFreeBuffer(m_Bytes);
}

ImageIOPixels::ImageIOPixels(ImageIOPixels&& other) noexcept : m_Bytes(other.m_Bytes), m_Size(other.m_Size)
{
    other.m_Bytes = nullptr;
    other.m_Size = 0;
}

ImageIOPixels& ImageIOPixels::operator=(ImageIOPixels&& other) noexcept
{
    if (this != &other) {
        PlatformFreeBuffer(m_Bytes);
        m_Bytes = std::exchange(other.m_Bytes, nullptr);
        m_Size = std::exchange(other.m_Size, 0);
    }
    return *this;
}

bool ImageIOPixels::Allocate(size_t bytes, bool zeroed)
{
    // The old buffer goes first, so a failed call leaves nothing held rather than the previous
    // bytes.
    PlatformFreeBuffer(m_Bytes);
    m_Bytes = static_cast<uint8_t*>(PlatformAllocateBuffer(bytes, zeroed));
    m_Size = m_Bytes != nullptr ? bytes : 0;
    return m_Bytes != nullptr;
}

uint8_t* ImageIOPixels::Release()
{
    m_Size = 0;
    return std::exchange(m_Bytes, nullptr);
}
