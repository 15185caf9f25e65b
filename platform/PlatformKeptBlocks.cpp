/*
 * Holds caller-owned blocks in a vector, oldest first, with their total capacity in m_Bytes, all
 * under m_Lock. Take and TakeAnyFit scan the whole vector for the smallest fitting block. Keep
 * appends after dropping blocks from the front. Blocks leaving the list are released only after
 * the lock is dropped, so a release callback never runs under it. A list that could not join the
 * registry hands every block straight back.
 */
#include "PlatformKeptBlocks.h"

#include <cstddef>
#include <new>

PlatformKeptBlocks::PlatformKeptBlocks(size_t maxBlocks, size_t maxBytes) : m_MaxBlocks(maxBlocks), m_MaxBytes(maxBytes)
{
    m_Joined = PlatformJoinKeptMemory(this);
}

PlatformKeptBlocks::~PlatformKeptBlocks()
{
    if (m_Joined)
        PlatformLeaveKeptMemory(this);
    // Leaving first keeps the registry from calling ReleaseKept on a list being destroyed;
    // ReleaseAll then hands back what remains.
    ReleaseAll();
}

void* PlatformKeptBlocks::Take(size_t bytes, size_t* capacity)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto best = m_Blocks.end();
    for (auto it = m_Blocks.begin(); it != m_Blocks.end(); ++it) {
        // With `<=`, a later block of equal capacity wins, so ties go to the most recently kept.
        // Example: for 100 bytes with blocks of 150 and 250, 250/2 = 125 exceeds 100, so the 150
        // is taken.
        if (it->capacity >= bytes && it->capacity / 2 <= bytes &&
            (best == m_Blocks.end() || it->capacity <= best->capacity))
            best = it;
    }
    if (best == m_Blocks.end())
        return nullptr;
    void* block = best->block;
    if (capacity)
        *capacity = best->capacity;
    m_Bytes -= best->capacity;
    m_Blocks.erase(best);
    return block;
}

void* PlatformKeptBlocks::TakeAnyFit(size_t bytes, size_t* capacity)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto best = m_Blocks.end();
    for (auto it = m_Blocks.begin(); it != m_Blocks.end(); ++it) {
        if (it->capacity >= bytes && (best == m_Blocks.end() || it->capacity <= best->capacity))
            best = it;
    }
    if (best == m_Blocks.end())
        return nullptr;
    void* block = best->block;
    if (capacity)
        *capacity = best->capacity;
    m_Bytes -= best->capacity;
    m_Blocks.erase(best);
    return block;
}

void PlatformKeptBlocks::Keep(void* block, size_t capacity, Release release) noexcept
{
    std::vector<Block> evicted;
    if (m_Joined && capacity <= m_MaxBytes && m_MaxBlocks > 0) {
        std::lock_guard<std::mutex> guard(m_Lock);
        size_t drop = 0;
        size_t keptBytes = m_Bytes;
        // Drops the oldest blocks until there is a free slot and the new capacity fits. Example:
        // with at most 3 blocks and 100 bytes, holding 40, 30 and 20, keeping 30 drops only the
        // 40, which leaves 50 bytes of room.
        while (drop < m_Blocks.size() && (m_Blocks.size() - drop >= m_MaxBlocks || capacity > m_MaxBytes - keptBytes))
            keptBytes -= m_Blocks[drop++].capacity;
        try {
            evicted.reserve(drop);
            // Both reservations come before any change, so a bad_alloc can only strike while the
            // list is still untouched; neither assign nor push_back can allocate after them.
            m_Blocks.reserve(m_Blocks.size() - drop + 1);
            evicted.assign(m_Blocks.begin(), m_Blocks.begin() + static_cast<std::ptrdiff_t>(drop));
            m_Blocks.erase(m_Blocks.begin(), m_Blocks.begin() + static_cast<std::ptrdiff_t>(drop));
            m_Bytes = keptBytes;
            m_Blocks.push_back(Block{block, capacity, release});
            m_Bytes += capacity;
            // Nulling `block` marks it as kept, so the final check releases it only when it was
            // not taken in.
            block = nullptr;
        } catch (const std::bad_alloc&) {
            // Nothing was taken off the list: `evicted` only copies, and is let go unused.
            evicted.clear();
        }
    }
    for (const Block& gone : evicted)
        gone.release(gone.block);
    if (block)
        release(block);
}

void PlatformKeptBlocks::ReleaseAll() noexcept
{
    std::vector<Block> all;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Swapping the list out under the lock leaves it empty at once, so the releases run
        // unlocked while a concurrent Take finds nothing.
        all.swap(m_Blocks);
        m_Bytes = 0;
    }
    for (const Block& b : all)
        b.release(b.block);
}

size_t PlatformKeptBlocks::Bytes()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Bytes;
}
