#pragma once

#include "XLockTable.h"

#include <mutex>

// Holds one slot of a font's lock table for a scope; nothing when the font has no table (fonts made outside a
// document). Every way out of the scope, failures included, releases exactly the slot taken.
class FontLock {
public:
    FontLock(XLockTable* table, int slot)
    {
        if (table)
            lock = std::unique_lock<std::mutex>(table->Lock(slot));
    }

private:
    std::unique_lock<std::mutex> lock;
};
