#pragma once

#include <mutex>

// The locks that serialise FreeType use and hash-map growth for one document. All four slots exist as soon
// as the table does (making them lazily, without a lock, would race). Slot 3 is taken before slot 1 when
// both are needed.
struct XLockTable {
    enum Slot : int {
        kFaceSlot = 0, // opening FreeType faces and glyph boxes; also XHashMap::Remove
        kLibrarySlot = 1, // the font library's references; glyph rendering, stroking, outlining, metrics
        kHashMapSlot = 2, // growth of a hash map in lock mode 2
        kGlyphCacheSlot = 3 // the glyph cache
    };
    static constexpr int kSlotCount = 4;

    XLockTable() = default;
    XLockTable(const XLockTable&) = delete;
    XLockTable& operator=(const XLockTable&) = delete;

    std::mutex& Lock(int slot) { return slots[slot]; }

    std::mutex slots[kSlotCount];
};
