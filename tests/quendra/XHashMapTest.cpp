#include "XHashMap.h"
#include "XError.h"
#include "XLockTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Values are pointers into this array, never dereferenced by the map.
char gValues[100000];

void* ValueFor(uint32_t key)
{
    return &gValues[key % sizeof gValues];
}

uint32_t HomeOf(uint32_t key, int32_t size)
{
    return XHashMap::Hash(&key, sizeof key) % static_cast<uint32_t>(size);
}

// The first n keys (counting up from `from`) whose home entry in a table of `size` is `home`.
std::vector<uint32_t> KeysWithHome(uint32_t home, int32_t size, int n, uint32_t from = 1)
{
    std::vector<uint32_t> keys;
    for (uint32_t k = from; static_cast<int>(keys.size()) < n; ++k) {
        if (HomeOf(k, size) == home)
            keys.push_back(k);
    }
    return keys;
}

} // namespace

TEST(XHashMap, HashIsJenkinsOneAtATime)
{
    EXPECT_EQ(XHashMap::Hash("a", 1), 0xca2e9442u);
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(XHashMap::Hash(fox, std::strlen(fox)), 0x519e91f5u);
    EXPECT_EQ(XHashMap::Hash("", 0), 0u);
}

TEST(XHashMap, GrowsOnlyWhenMoreThanEightyPercentFull)
{
    XHashMap map;
    map.Init(509, 4, nullptr, 3);
    for (uint32_t k = 0; k < 408; ++k)
        ASSERT_EQ(map.Insert(&k, ValueFor(k)), nullptr);
    EXPECT_EQ(map.size, 509);
    EXPECT_EQ(map.count, 408);
    const uint32_t next = 408;
    map.Insert(&next, ValueFor(next));
    EXPECT_EQ(map.size, 1018);
    EXPECT_EQ(map.count, 409);
    for (uint32_t k = 0; k <= 408; ++k)
        ASSERT_EQ(map.Lookup(&k), ValueFor(k)) << k;
    const uint32_t absent = 5000;
    EXPECT_EQ(map.Lookup(&absent), nullptr);

    // GetValue walks every stored value exactly once.
    int found = 0;
    for (int32_t i = 0; i < map.size; ++i)
        found += map.GetValue(i) != nullptr;
    EXPECT_EQ(found, 409);
    EXPECT_EQ(map.GetEntry(-1), nullptr);
    EXPECT_EQ(map.GetEntry(map.size), nullptr);
    EXPECT_EQ(map.GetValue(map.size), nullptr);
}

TEST(XHashMap, RemoveKeepsEveryCollidingKeyReachable)
{
    // Size 16: five keys share home 14 and wrap past the table's end to 0, 1 and 2; a key at home 15 and one
    // at home 0 are displaced by them.
    std::vector<uint32_t> keys = KeysWithHome(14, 16, 5);
    keys.insert(keys.begin() + 1, KeysWithHome(15, 16, 1).front());
    keys.push_back(KeysWithHome(0, 16, 1).front());
    std::vector<int> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    int permutations = 0;
    do {
        XHashMap map;
        map.Init(16, 4, nullptr, 3);
        for (uint32_t k : keys)
            ASSERT_EQ(map.Insert(&k, ValueFor(k)), nullptr);
        ASSERT_EQ(map.size, 16);
        std::vector<bool> removed(keys.size(), false);
        for (int victim : order) {
            map.Remove(&keys[victim]);
            removed[victim] = true;
            for (size_t i = 0; i < keys.size(); ++i)
                ASSERT_EQ(map.Lookup(&keys[i]), removed[i] ? nullptr : ValueFor(keys[i]));
        }
        EXPECT_EQ(map.count, 0);
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(permutations, 5040);

    XHashMap map;
    map.Init(16, 4, nullptr, 3);
    const uint32_t key = 7;
    map.Remove(&key); // absent: nothing
    EXPECT_EQ(map.count, 0);
}

TEST(XHashMap, KeysComparePresentValuesAndOnlyTheirKeyLength)
{
    XHashMap map;
    map.Init(8, 8, nullptr, 3);
    char a[16] = "abcdefgh-first";
    char b[16] = "abcdefgh-other"; // differs only past keyLength
    int first = 0;
    int second = 0;
    EXPECT_EQ(map.Insert(a, &first), nullptr);
    EXPECT_EQ(map.Insert(b, &second), &first); // present: returns the stored value, changes nothing
    EXPECT_EQ(map.count, 1);
    EXPECT_EQ(map.Lookup(b), &first);
    EXPECT_EQ(XHashMap::Hash(a, 8), XHashMap::Hash(b, 8));

    XHashMap wide;
    wide.Init(4, 50, nullptr, 3);
    char k1[50];
    char k2[50];
    std::memset(k1, 'x', sizeof k1);
    std::memset(k2, 'x', sizeof k2);
    k2[49] = 'y'; // the last byte of a 50-byte key counts
    EXPECT_EQ(wide.Insert(k1, &first), nullptr);
    EXPECT_EQ(wide.Insert(k2, &second), nullptr);
    EXPECT_EQ(wide.Lookup(k1), &first);
    EXPECT_EQ(wide.Lookup(k2), &second);

    wide.Clear();
    EXPECT_EQ(wide.count, 0);
    EXPECT_EQ(wide.size, 4);
    EXPECT_EQ(wide.Lookup(k1), nullptr);
}

TEST(XHashMap, CallerErrorsThrowAndSizeZeroMapsWork)
{
    XHashMap map;
    EXPECT_THROW(map.Init(16, 51, nullptr, 3), std::invalid_argument);
    EXPECT_THROW(map.Init(0, 4, nullptr, 3), std::invalid_argument);
    EXPECT_THROW(map.Init(-5, 4, nullptr, 3), std::invalid_argument);
    EXPECT_EQ(map.size, 0);
    EXPECT_EQ(map.entries, nullptr);

    // A default-constructed map used to take h mod 0 on its first lookup or insert.
    map.keyLength = 4;
    const uint32_t probe = 1;
    EXPECT_EQ(map.Lookup(&probe), nullptr);
    map.Remove(&probe);
    for (uint32_t k = 0; k < 100; ++k)
        ASSERT_EQ(map.Insert(&k, ValueFor(k)), nullptr);
    EXPECT_EQ(map.count, 100);
    for (uint32_t k = 0; k < 100; ++k)
        ASSERT_EQ(map.Lookup(&k), ValueFor(k));
    EXPECT_THROW(map.Insert(&probe, nullptr), std::invalid_argument);
    EXPECT_EQ(map.count, 100);

    // A full table (size 2 holds 2 before it grows) still answers for an absent key.
    XHashMap tiny;
    tiny.Init(2, 4, nullptr, 3);
    const uint32_t k1 = 1, k2 = 2, k3 = 3;
    tiny.Insert(&k1, ValueFor(1));
    tiny.Insert(&k2, ValueFor(2));
    ASSERT_EQ(tiny.count, 2);
    ASSERT_EQ(tiny.size, 2);
    EXPECT_EQ(tiny.Lookup(&k3), nullptr);
    tiny.Remove(&k3);
    EXPECT_EQ(tiny.count, 2);
}

TEST(XHashMap, ResizeRefusesWhatCannotHoldTheEntriesAndHonoursLockModes)
{
    XHashMap map;
    map.Init(64, 4, nullptr, 3);
    for (uint32_t k = 0; k < 40; ++k)
        map.Insert(&k, ValueFor(k));
    XHashMapEntry* before = map.entries;
    map.Resize(30); // below 8 x 40 / 10
    EXPECT_EQ(map.entries, before);
    map.Resize(35); // not below 32, but fewer entries than keys: refused rather than lose some
    EXPECT_EQ(map.entries, before);
    map.Resize(64); // same size, lock mode 3: nothing to do
    EXPECT_EQ(map.entries, before);
    map.Resize(40); // exactly full: allowed
    EXPECT_EQ(map.size, 40);
    for (uint32_t k = 0; k < 40; ++k)
        ASSERT_EQ(map.Lookup(&k), ValueFor(k));

    map.lockMode = -1; // never refused as unnecessary
    before = map.entries;
    map.Resize(40);
    EXPECT_NE(map.entries, before);
    EXPECT_EQ(map.count, 40);

    // Lock mode 2: the caller holds slot 2 while inserting and still holds it after the table grew.
    XLockTable locks;
    XHashMap guarded;
    guarded.Init(4, 4, &locks, 2);
    locks.Lock(XLockTable::kHashMapSlot).lock();
    for (uint32_t k = 0; k < 50; ++k)
        guarded.Insert(&k, ValueFor(k));
    EXPECT_GT(guarded.size, 4);
    bool heldElsewhere = true;
    std::thread([&] {
        heldElsewhere = !locks.Lock(XLockTable::kHashMapSlot).try_lock();
        if (!heldElsewhere)
            locks.Lock(XLockTable::kHashMapSlot).unlock();
    }).join();
    EXPECT_TRUE(heldElsewhere);
    locks.Lock(XLockTable::kHashMapSlot).unlock();
    for (uint32_t k = 0; k < 50; ++k)
        ASSERT_EQ(guarded.Lookup(&k), ValueFor(k));

    // Remove takes slot 0 of the table and gives it back.
    const uint32_t gone = 3;
    guarded.Remove(&gone);
    EXPECT_EQ(guarded.Lookup(&gone), nullptr);
    ASSERT_TRUE(locks.Lock(XLockTable::kFaceSlot).try_lock());
    locks.Lock(XLockTable::kFaceSlot).unlock();
}

// A growth whose allocation fails throws -122 and leaves the table exactly as it was: same size, count and
// entries, every key still found; with memory back, the next insert grows and stores.
TEST(XHashMap, AFailedResizeLeavesTheTableAsItWas)
{
    struct FailScope {
        explicit FailScope(int32_t count) { XHashMapFailAllocationsForTesting(count); }
        ~FailScope() { XHashMapFailAllocationsForTesting(0); }
    };
    XHashMap map;
    map.Init(10, 4, nullptr, 3);
    for (uint32_t k = 0; k < 9; ++k) // more than 8 of 10 once the ninth is in: the next insert grows
        ASSERT_EQ(map.Insert(&k, ValueFor(k)), nullptr);
    const std::vector<XHashMapEntry> before(map.entries, map.entries + map.size);
    const uint32_t next = 9;

    for (const char* road : {"insert", "resize"}) {
        SCOPED_TRACE(road);
        FailScope fail(1);
        int32_t code = 0;
        try {
            if (road[0] == 'i')
                map.Insert(&next, ValueFor(next));
            else
                map.Resize(40);
        } catch (const XError& e) {
            code = e.code;
        }
        EXPECT_EQ(code, -122);
        ASSERT_EQ(map.size, 10);
        EXPECT_EQ(map.count, 9);
        EXPECT_EQ(std::memcmp(map.entries, before.data(), before.size() * sizeof(XHashMapEntry)), 0);
        EXPECT_EQ(map.Lookup(&next), nullptr);
        for (uint32_t k = 0; k < 9; ++k)
            EXPECT_EQ(map.Lookup(&k), ValueFor(k)) << k;
    }

    ASSERT_EQ(map.Insert(&next, ValueFor(next)), nullptr);
    EXPECT_EQ(map.size, 20);
    EXPECT_EQ(map.count, 10);
    for (uint32_t k = 0; k <= 9; ++k)
        EXPECT_EQ(map.Lookup(&k), ValueFor(k)) << k;
}
