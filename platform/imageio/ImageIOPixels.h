#pragma once

#include <cstddef>
#include <cstdint>

// A whole image's bytes from PlatformAllocateBuffer (PlatformMemory.h). Release() hands them over: the taker
// frees them with PlatformFreeBuffer.
class ImageIOPixels {
public:
    ImageIOPixels() = default;
    ~ImageIOPixels();
    ImageIOPixels(ImageIOPixels&& other) noexcept;
    ImageIOPixels& operator=(ImageIOPixels&& other) noexcept;
    ImageIOPixels(const ImageIOPixels&) = delete;
    ImageIOPixels& operator=(const ImageIOPixels&) = delete;

    // False (and nothing held) when the memory is not there.
    bool Allocate(size_t bytes, bool zeroed);
    uint8_t* data() const { return m_Bytes; }
    size_t size() const { return m_Size; }
    uint8_t* Release();

private:
    uint8_t* m_Bytes = nullptr;
    size_t m_Size = 0;
};
