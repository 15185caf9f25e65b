#pragma once

#include <cstddef>
#include <cstdint>

struct XLockTable;

// One bucket: the key bytes at the start, the value pointer in the last 8 bytes. Free while `value` is null.
struct XHashMapEntry {
    uint8_t key[56];
    void* value;
};
static_assert(sizeof(XHashMapEntry) == 64);

// Open-addressing hash table (linear probing) with fixed-length byte keys of at most 50 bytes and non-null
// pointer values, which stay the caller's. Used by the glyph cache with 24-byte keys.
//
// Lock modes: 2 = the caller holds lock slot 2 while inserting and growth releases it during the
// allocation; -1 = growth is never refused as unnecessary and Remove takes no lock; any other value = no
// locking inside the table (Remove still takes slot 0 when there is a lock table).
//
// Failures: an allocation that fails throws kOutOfMemory (-122) and leaves the table as it was. Caller errors (a
// key length outside 0..50, a size below 1 for Init, a null value) throw std::invalid_argument.
class XHashMap {
public:
    static constexpr int32_t MAX_KEY_LENGTH = 50;

    int32_t keyLength = 0;
    int32_t size = 0;
    int32_t count = 0;
    XHashMapEntry* entries = nullptr; // owned
    XLockTable* lockTable = nullptr; // not owned
    int32_t lockMode = 0;

    XHashMap() = default;
    ~XHashMap();
    XHashMap(const XHashMap&) = delete;
    XHashMap& operator=(const XHashMap&) = delete;

    // Allocates `size` zeroed entries; any earlier entries are freed.
    void Init(int32_t size, int32_t keyLength, XLockTable* lockTable, int32_t lockMode);
    // Frees the entries; the map is then of size 0.
    void Destroy();
    // The value stored under the first `keyLength` bytes of `key`, or null.
    void* Lookup(const void* key) const;
    // Null when inserted; the stored value when the key is present (nothing changes then). A map of size 0
    // first grows to 16 entries.
    void* Insert(const void* key, void* value);
    // Rehashes into `newSize` entries. Refused when newSize < ⌊8 × count / 10⌋ or the entries would not fit.
    void Resize(int32_t newSize);
    // Backward-shift deletion: every other key stays reachable.
    void Remove(const void* key);
    // Count 0 and every entry zeroed; the size stays.
    void Clear();
    // The entry or its value at 0 .. size - 1; null outside.
    XHashMapEntry* GetEntry(int32_t index) const;
    void* GetValue(int32_t index) const;

    // Jenkins one-at-a-time hash of `length` bytes.
    static uint32_t Hash(const void* key, size_t length);

private:
    // Index of the entry holding `key`, or of the first free entry on its probe sequence; -1 when neither
    // turns up within `size` steps.
    int32_t Probe(const void* key) const;
    int32_t Home(const void* key) const;
};

// A 64-bit hash of a whole buffer (eight bytes at a time), for caches keyed by content that confirm a match by
// length and, where a wrong match matters, by comparing the bytes.
uint64_t XHashBytes(const uint8_t* bytes, size_t length);

#ifdef VELLUMAX_TEST_HOOKS
// Test hook: the next `count` table allocations fail as if memory were short (0: off).
void XHashMapFailAllocationsForTesting(int32_t count);
#endif
