#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

// Freed blocks of memory kept for later requests of about their size, so that a converter that makes large
// buffers one document or page after another reuses memory it has touched already instead of fresh pages.
// At most `maxBlocks` blocks and `maxBytes` of capacity are kept; the most recently kept stay, the oldest make
// room for them. A request takes the smallest kept block of at least its size and at most twice it (of equal
// ones the most recently kept, whose memory is likeliest still in the caches). The blocks stay the caller's:
// the list only holds them, and hands back through `release` those it lets go. Thread-safe.
class PlatformKeptBlocks {
public:
    using Release = void (*)(void* block);

    PlatformKeptBlocks(size_t maxBlocks, size_t maxBytes) : m_MaxBlocks(maxBlocks), m_MaxBytes(maxBytes) {}
    PlatformKeptBlocks(const PlatformKeptBlocks&) = delete;
    PlatformKeptBlocks& operator=(const PlatformKeptBlocks&) = delete;

    // A kept block for `bytes`, taken off the list; null when none fits.
    void* Take(size_t bytes);
    // Keeps `block` of `capacity` bytes; the blocks let go to make room, and `block` itself when it cannot be
    // kept (larger than the bound, or no memory for the list), go to `release` once the list is unlocked.
    void Keep(void* block, size_t capacity, Release release) noexcept;
    // Lets every kept block go to `release`.
    void ReleaseAll(Release release) noexcept;
    // Capacity kept now.
    size_t Bytes();

private:
    struct Block {
        void* block;
        size_t capacity;
    };
    std::mutex m_Lock;
    std::vector<Block> m_Blocks; // the oldest first
    size_t m_Bytes = 0;
    const size_t m_MaxBlocks;
    const size_t m_MaxBytes;
};
