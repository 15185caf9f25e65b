/*
 * Implements an open-addressing table with fixed-length byte keys and linear probing, plus a
 * separate 64-bit whole-buffer hash. Insert grows the table once it is more than 80% full, or when
 * a probe finds no slot, and Resize rehashes every live entry through Probe into a fresh zeroed
 * array. Remove closes the gap it leaves by shifting later entries back, so probe chains stay
 * unbroken. An entry is free exactly when its value is null, which is why null values are refused.
 * Under VELLUMAX_TEST_HOOKS a counter can make table allocations fail.
 */
#include "XHashMap.h"

#include "TestHooks.h"
#include "XError.h"
#include "XLockTable.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

constexpr int32_t kFirstSize = 16; // what a map of size 0 grows to on its first insert

#ifdef VELLUMAX_TEST_HOOKS
// The number of allocations still to fail. It is shared by every thread, so it is atomic.
std::atomic<int32_t> g_FailAllocations{0};

// Whether the hook makes this allocation fail (one of the count it was given).
bool TakeFailure()
{
    int32_t left = g_FailAllocations.load();
    // The count is decremented only while it is positive. A failed compare_exchange_weak reloads
    // `left`, so two threads never claim the same failure.
    while (left > 0 && !g_FailAllocations.compare_exchange_weak(left, left - 1)) {}
    return left > 0;
}
#endif

XHashMapEntry* AllocateEntries(int32_t n)
{
    bool fail = false;
    VELLUMAX_TEST_HOOK(fail = TakeFailure());
    if (fail)
        return nullptr;
    // calloc zeroes each entry, so every value starts null and every entry starts free.
    return static_cast<XHashMapEntry*>(std::calloc(static_cast<size_t>(n), sizeof(XHashMapEntry)));
}

} // namespace

XHashMap::~XHashMap()
{
    Destroy();
}

void XHashMap::Init(int32_t newSize, int32_t newKeyLength, XLockTable* table, int32_t mode)
{
    if (newKeyLength < 0 || newKeyLength > MAX_KEY_LENGTH)
        throw std::invalid_argument("XHashMap::Init: key length must be 0 to 50");
    if (newSize < 1)
        throw std::invalid_argument("XHashMap::Init: size must be at least 1");
    XHashMapEntry* fresh = AllocateEntries(newSize);
    if (!fresh)
        throw XError(XErrorCodes::kOutOfMemory);
    // The old array is freed only once the new one exists, so a failed allocation leaves the map
    // unchanged.
    std::free(entries);
    entries = fresh;
    size = newSize;
    count = 0;
    keyLength = newKeyLength;
    lockTable = table;
    lockMode = mode;
}

void XHashMap::Destroy()
{
    std::free(entries);
    entries = nullptr;
    size = 0;
    count = 0;
}

uint32_t XHashMap::Hash(const void* key, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(key);
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i) {
        h += bytes[i];
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

uint64_t XHashBytes(const uint8_t* bytes, size_t length)
{
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    // The length seeds the hash and the tail is zero-padded, so buffers that differ only by
    // trailing zero bytes still hash differently.
    uint64_t hash = length * kMultiplier;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 32;
    }
    uint64_t tail = 0;
    if (length > i)
        std::memcpy(&tail, bytes + i, length - i);
    hash = (hash ^ tail) * kMultiplier;
    return hash ^ (hash >> 29);
}

int32_t XHashMap::Home(const void* key) const
{
    // Example: with size 16 and a hash of 100, the home slot is 100 % 16 = 4.
    return static_cast<int32_t>(Hash(key, static_cast<size_t>(keyLength)) % static_cast<uint32_t>(size));
}

int32_t XHashMap::Probe(const void* key) const
{
    if (size <= 0 || !entries)
        return -1;
    int32_t i = Home(key);
    // At most `size` steps: even a full table cannot make the search go round for ever.
    for (int32_t step = 0; step < size; ++step) {
        const XHashMapEntry& entry = entries[i];
        // A free entry ends the search. Remove never leaves a gap inside a chain, so the key
        // cannot lie beyond that entry.
        if (!entry.value || std::memcmp(entry.key, key, static_cast<size_t>(keyLength)) == 0)
            return i;
        i = i + 1 == size ? 0 : i + 1;
    }
    return -1;
}

void* XHashMap::Lookup(const void* key) const
{
    const int32_t i = Probe(key);
    return i < 0 ? nullptr : entries[i].value;
}

void* XHashMap::Insert(const void* key, void* value)
{
    if (!value)
        throw std::invalid_argument("XHashMap::Insert: null values cannot be stored");
    if (size <= 0 || !entries) {
        Resize(kFirstSize);
    } else if (count > static_cast<int32_t>(8ll * size / 10)) {
        if (2ll * size > INT32_MAX)
            throw XError(XErrorCodes::kOutOfMemory);
        Resize(2 * size);
    }
    int32_t i = Probe(key);
    if (i < 0) {
        // Full (growth was refused): grow for certain, or give up with the table unchanged.
        if (2ll * size > INT32_MAX)
            throw XError(XErrorCodes::kOutOfMemory);
        const int32_t wanted = 2 * size;
        Resize(wanted);
        i = Probe(key);
        if (i < 0)
            throw XError(XErrorCodes::kOutOfMemory);
    }
    XHashMapEntry& entry = entries[i];
    // If the key is already present, the new value is not stored and count is unchanged.
    if (entry.value)
        return entry.value;
    std::memcpy(entry.key, key, static_cast<size_t>(keyLength));
    entry.value = value;
    ++count;
    return nullptr;
}

void XHashMap::Resize(int32_t newSize)
{
    // A table smaller than its entry count could not take them back; nothing is lost by refusing.
    if (newSize < 1 || newSize < static_cast<int32_t>(8ll * count / 10) || newSize < count)
        return;

    // Only mode 2 with a lock table drops the hash-map slot. In every other mode `slot` stays null
    // and no mutex is touched.
    std::mutex* slot = (lockMode == 2 && lockTable) ? &lockTable->Lock(XLockTable::kHashMapSlot) : nullptr;
    if (slot)
        slot->unlock(); // the caller holds slot 2; let others in while allocating
    XHashMapEntry* fresh = AllocateEntries(newSize);
    if (slot)
        slot->lock();
    if (!fresh)
        throw XError(XErrorCodes::kOutOfMemory);
    if (lockMode != -1 && size == newSize) {
        std::free(fresh); // another thread grew it meanwhile
        return;
    }

    XHashMapEntry* old = entries;
    const int32_t oldSize = size;
    entries = fresh;
    size = newSize;
    // count is rebuilt from zero as each live entry is placed in the new array.
    count = 0;
    for (int32_t k = 0; k < oldSize; ++k) {
        const XHashMapEntry& entry = old[k];
        if (!entry.value)
            continue;
        // Always finds a place: newSize >= the old count.
        const int32_t i = Probe(entry.key);
        if (i >= 0 && !entries[i].value) {
            entries[i] = entry;
            ++count;
        }
    }
    // The slot is released around the free of the old array, just as it was around the allocation.
    if (slot)
        slot->unlock();
    std::free(old);
    if (slot)
        slot->lock();
}

void XHashMap::Remove(const void* key)
{
    // An empty unique_lock owns no mutex, so nothing is locked when lockMode is -1 or there is no
    // lock table.
    std::unique_lock<std::mutex> guard;
    if (lockMode != -1 && lockTable)
        guard = std::unique_lock<std::mutex>(lockTable->Lock(XLockTable::kFaceSlot));

    const int32_t found = Probe(key);
    if (found < 0 || !entries[found].value)
        return;
    // Zeroing the entry nulls its value, which frees it before the shift starts.
    entries[found] = XHashMapEntry{};
    int32_t hole = found;
    int32_t i = found + 1 == size ? 0 : found + 1;
    // The shift stops at the first free entry, or once every other entry has been visited.
    for (int32_t step = 1; step < size && entries[i].value; ++step) {
        const int32_t home = Home(entries[i].key);
        // The entry may move back into the hole when the hole lies cyclically within [home, i).
        if ((hole >= home && hole < i) || (i < home && (hole >= home || hole < i))) {
            entries[hole] = entries[i];
            entries[i] = XHashMapEntry{};
            hole = i;
        }
        i = i + 1 == size ? 0 : i + 1;
    }
    --count;
}

void XHashMap::Clear()
{
    // Zeroing nulls every value, which is what marks an entry free.
    if (entries)
        std::memset(static_cast<void*>(entries), 0, static_cast<size_t>(size) * sizeof(XHashMapEntry));
    count = 0;
}

XHashMapEntry* XHashMap::GetEntry(int32_t index) const
{
    if (index < 0 || index >= size || !entries)
        return nullptr;
    return &entries[index];
}

void* XHashMap::GetValue(int32_t index) const
{
    const XHashMapEntry* entry = GetEntry(index);
    return entry ? entry->value : nullptr;
}

#ifdef VELLUMAX_TEST_HOOKS
void XHashMapFailAllocationsForTesting(int32_t count)
{
    g_FailAllocations.store(count);
}
#endif
