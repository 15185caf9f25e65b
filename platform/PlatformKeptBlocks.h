#pragma once

#include "PlatformKeptMemory.h"

#include <cstddef>
#include <mutex>
#include <vector>

// Freed blocks of memory kept for later requests of about their size, so that a converter that makes large
// buffers one document or page after another reuses memory it has touched already instead of fresh pages.
// At most `maxBlocks` blocks and `maxBytes` of capacity are kept; the most recently kept stay, the oldest make
// room for them. A request takes the smallest kept block of at least its size and at most twice it (of equal
// ones the most recently kept, whose memory is likeliest still in the caches). The blocks stay the caller's:
// the list only holds them, and hands each back through the `release` it was kept with when it lets it go.
// Every list joins the process's registry of kept memory (PlatformKeptMemory.h), whose release empties it.
// Thread-safe.
class PlatformKeptBlocks final : public PlatformKeptMemory {
public:
    using Release = void (*)(void* block);

    PlatformKeptBlocks(size_t maxBlocks, size_t maxBytes);
    ~PlatformKeptBlocks();
    PlatformKeptBlocks(const PlatformKeptBlocks&) = delete;
    PlatformKeptBlocks& operator=(const PlatformKeptBlocks&) = delete;

    // A kept block for `bytes`, taken off the list, with its capacity in `capacity` when given; null when none
    // fits.
    void* Take(size_t bytes, size_t* capacity = nullptr);
    // The smallest kept block of at least `bytes`, however large, taken off the list, with its capacity; null
    // when none is that large. For buffers that may grow into the room.
    void* TakeAnyFit(size_t bytes, size_t* capacity);
    // Keeps `block` of `capacity` bytes; the blocks let go to make room, and `block` itself when it cannot be
    // kept (larger than the bound, or no memory for the list), go to their `release` once the list is unlocked.
    void Keep(void* block, size_t capacity, Release release) noexcept;
    // Lets every kept block go.
    void ReleaseAll() noexcept;
    // Capacity kept now.
    size_t Bytes();

    size_t KeptBytes() override { return Bytes(); }
    void ReleaseKept() noexcept override { ReleaseAll(); }

private:
    struct Block {
        void* block;
        size_t capacity;
        Release release;
    };
    std::mutex m_Lock;
    std::vector<Block> m_Blocks; // the oldest first
    size_t m_Bytes = 0;
    const size_t m_MaxBlocks;
    const size_t m_MaxBytes;
    bool m_Joined = false; // a list the registry cannot reach keeps nothing
};
