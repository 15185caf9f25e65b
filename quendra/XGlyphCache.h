#pragma once

#include "XGeometry.h"

#include <cstdint>

class XHashMap;
class XPixelMap;
struct XLockTable;

// A font's cache of rendered coverage maps, keyed by the glyph's transform, id and sub-pixel position. It
// never evicts single entries: going past kBudget pixels empties it and it refills. Each stored map holds one
// reference owned by the cache; maps handed out carry their own, so dropping the cache frees no map in use.
// The cache itself takes no lock: XFont::RenderGlyphCached holds lock slot 3 around every use.
class XGlyphCache {
public:
    static constexpr int32_t kKeyLength = 24;
    static constexpr int32_t kBuckets = 509;
    static constexpr int32_t kLockMode = 3;
    static constexpr double kMaxCachedSize = 256; // √|det| of the glyph's transform
    static constexpr int32_t kMaxCachedSide = 255; // widest and tallest map kept
    static constexpr int64_t kBudget = 1048576; // pixels of coverage per font

    XHashMap* map = nullptr; // owned
    int32_t total = 0; // sum of width × height of the stored maps
    int32_t refs = 1;
    XLockTable* lockTable = nullptr; // not owned
    int32_t lockMode = kLockMode;

    static XGlyphCache* Create(XLockTable* table, int32_t mode);
    // The map under `key` (kKeyLength bytes), or null; no reference is taken.
    XPixelMap* Lookup(const uint8_t* key);
    // Null when stored (the cache takes over the caller's reference), else the map already under the key.
    XPixelMap* Insert(const uint8_t* key, XPixelMap* pixelMap);
    // Every stored map released, `total` 0, the table emptied (its size stays).
    void DropAll();
    // DropAll, then the table and the record are freed.
    static void Destroy(XGlyphCache* cache);
    // refs - 1; Destroy at 0.
    void Release();

    // Fills the 24-byte key (zeroed first: it is hashed as bytes): trm a, b, c, d as int32 (value × 65536),
    // the glyph id as int16, the x and y fractions of e and f in 1/256 steps, the anti-aliasing scale. False
    // when the glyph cannot be keyed: an entry of a, b, c, d outside ±32767 (its 16.16 value would not fit),
    // a glyph id outside 0 .. 65535 (it would share a key with another id), or a non-finite entry.
    static bool MakeKey(uint8_t* key, const XMatrix* trm, int32_t glyph, int32_t scale);

private:
    XGlyphCache() = default;
    ~XGlyphCache();
    static uint32_t FrontSlot(const uint8_t* key);

    // A small direct-mapped table in front of `map`, indexed by a cheap multiplicative hash of the key: a
    // repeated glyph costs a few multiplications and one 24-byte compare instead of the map's byte-by-byte
    // hash. It holds no references (the map's entries do) and is emptied with the map.
    struct FrontEntry {
        uint8_t key[kKeyLength];
        XPixelMap* pixelMap;
    };
    static constexpr uint32_t kFrontSlots = 128;
    FrontEntry front[kFrontSlots] = {};
};
