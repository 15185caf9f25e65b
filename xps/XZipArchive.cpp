#include "XZipArchive.h"

#include "XAsciiCase.h"
#include "XError.h"
#include "XFileStream.h"
#include "XLimits.h"
#include "XStream.h"

#include "PlatformDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

constexpr int64_t kEndRecordSize = 22;
// The end record (22 bytes) plus the longest comment (65535 bytes): where the record can start.
constexpr int64_t kEndSearchSpan = 66047;
// Bytes of the smallest central-directory record (46 fixed bytes): bounds the table's first reservation.
constexpr int64_t kCentralRecordSize = 46;
constexpr int64_t kLimit31 = int64_t(1) << 31;
using XLimits::kInflateRatio;
using XLimits::kInflateSlack;

// Little-endian numbers by the stream's one-byte idiom. Past the end every byte reads as -1, so the value
// has all bits set, which the signature and range checks refuse.
struct Reader {
    XStream* s;

    uint32_t U8() { return static_cast<uint8_t>(s->ReadByte()); }
    uint32_t U16()
    {
        uint32_t a = U8();
        return a | (U8() << 8);
    }
    uint32_t U32()
    {
        uint32_t a = U16();
        return a | (U16() << 16);
    }
    uint64_t U64()
    {
        uint64_t a = U32();
        return a | (uint64_t(U32()) << 32);
    }
    void Skip(int64_t n)
    {
        for (int64_t i = 0; i < n; ++i)
            s->ReadByte();
    }
};

// A 32-bit field "taken as signed".
int64_t Signed32(uint32_t v)
{
    return static_cast<int32_t>(v);
}

// A 64-bit value is usable when it lies in [0, 2^31).
bool Fits31(uint64_t v)
{
    return v < uint64_t(kLimit31);
}

void SeekTo(XStream* stream, int64_t offset)
{
    // Offsets are checked before every seek; a stream that cannot move is treated as damaged data.
    if (offset < 0 || stream->Seek(offset, 0) < 0)
        throw XError(XErrorCodes::kZipDamaged);
}

// Reads exactly n bytes (ReadBuffer delivers at most one raw read per call).
bool ReadExactly(XStream* stream, uint8_t* destination, int64_t n)
{
    while (n > 0) {
        int64_t got = stream->ReadBuffer(destination, n);
        if (got <= 0)
            return false;
        destination += got;
        n -= got;
    }
    return true;
}

std::string StripSlash(std::string_view name)
{
    if (!name.empty() && name[0] == '/')
        name.remove_prefix(1);
    return std::string(name);
}

std::string PieceName(const std::string& base, int64_t k, bool last)
{
    return base + "/[" + std::to_string(k) + (last ? "].last.piece" : "].piece");
}

// Fifteen bytes of the folded name from `depth` (zero-padded), then how many of them the name has, as a
// 128-bit number (high, low): comparing these keys orders names exactly as AsciiCaseCompare does over those
// bytes, and equal keys with a count below 15 mean equal names.
constexpr size_t kChunk = 15;

struct ChunkKey {
    uint64_t high;
    uint64_t low;

    bool operator==(const ChunkKey& o) const { return high == o.high && low == o.low; }
    bool operator<(const ChunkKey& o) const { return high != o.high ? high < o.high : low < o.low; }
    size_t Count() const { return static_cast<size_t>(low & 0xFF); }
};

ChunkKey MakeChunkKey(const char* name, size_t length, size_t depth)
{
    size_t available = length > depth ? std::min(kChunk, length - depth) : 0;
    unsigned char bytes[kChunk] = {};
    for (size_t k = 0; k < available; ++k)
        bytes[k] = AsciiToLower(static_cast<unsigned char>(name[depth + k]));
    uint64_t high = 0;
    uint64_t low = 0;
    for (size_t k = 0; k < 8; ++k)
        high = (high << 8) | bytes[k];
    for (size_t k = 8; k < kChunk; ++k)
        low = (low << 8) | bytes[k];
    return {high, (low << 8) | available};
}

// Sorts the table by name with the ASCII fold of the search. Names of a package share long folder prefixes
// and a large table does not fit in the cache, so comparing whole names costs cache misses per comparison;
// instead the names are taken fifteen bytes at a time as small contiguous keys (most significant chunk
// first), ordered by counting-sort passes on the first byte in which a range's keys differ, and only small
// groups are sorted by comparison. Time grows with the names' distinguishing bytes, not with n log n.

// Byte `b` (0 most significant) of the 16-byte key.
unsigned KeyByte(const ChunkKey& key, int b)
{
    return b < 8 ? static_cast<unsigned>(key.high >> (8 * (7 - b))) & 0xFF
                 : static_cast<unsigned>(key.low >> (8 * (15 - b))) & 0xFF;
}

// A name's key and where the name is: a pass reads only the names' bytes, never the entries.
struct KeyedName {
    ChunkKey key;
    const char* name;
    uint32_t length;
    uint32_t index;
};

// A range of keys to order from `depth` on; `ready` when its keys hold the chunk at `depth` already.
struct KeyRange {
    size_t begin;
    size_t end;
    size_t depth;
    bool ready;
};

// Runs of equal keys within [begin, end) of a whole chunk go on at the next chunk; shorter chunks mean equal
// names.
void PushEqualRuns(
    const std::vector<KeyedName>& keys, std::vector<KeyRange>& work, size_t begin, size_t end, size_t depth)
{
    for (size_t i = begin; i < end;) {
        size_t j = i + 1;
        while (j < end && keys[j].key == keys[i].key)
            ++j;
        if (j - i > 1 && keys[i].key.Count() == kChunk)
            work.push_back({i, j, depth + kChunk, false});
        i = j;
    }
}

// One counting-sort pass of range `r` on the most significant byte in which its keys differ; each bucket goes
// on with its keys. Keys that do not differ at all go on as one run at the next chunk.
void RadixPass(
    std::vector<KeyedName>& keys, std::vector<KeyedName>& scratch, const KeyRange& r, std::vector<KeyRange>& work)
{
    auto first = keys.begin() + static_cast<ptrdiff_t>(r.begin);
    auto last = keys.begin() + static_cast<ptrdiff_t>(r.end);
    uint64_t highDiff = 0;
    uint64_t lowDiff = 0;
    for (auto it = first; it != last; ++it) {
        highDiff |= it->key.high ^ first->key.high;
        lowDiff |= it->key.low ^ first->key.low;
    }
    if (highDiff == 0 && lowDiff == 0) {
        PushEqualRuns(keys, work, r.begin, r.end, r.depth);
        return;
    }
    int b = highDiff != 0 ? __builtin_clzll(highDiff) / 8 : 8 + __builtin_clzll(lowDiff) / 8;
    size_t counts[257] = {};
    for (auto it = first; it != last; ++it)
        ++counts[KeyByte(it->key, b) + 1];
    for (int v = 0; v < 256; ++v)
        counts[v + 1] += counts[v];
    size_t starts[257];
    std::copy(counts, counts + 257, starts);
    for (auto it = first; it != last; ++it)
        scratch[r.begin + counts[KeyByte(it->key, b)]++] = *it;
    std::copy(
        scratch.begin() + static_cast<ptrdiff_t>(r.begin), scratch.begin() + static_cast<ptrdiff_t>(r.end), first);
    for (int v = 0; v < 256; ++v) {
        size_t bucketBegin = r.begin + starts[v];
        size_t bucketEnd = r.begin + starts[v + 1];
        if (bucketEnd - bucketBegin > 1)
            work.push_back({bucketBegin, bucketEnd, r.depth, true});
    }
}

void SortByName(std::vector<XZipEntry>& entries)
{
    size_t n = entries.size();
    if (n < 2)
        return;
    std::vector<KeyedName> keys(n);
    std::vector<KeyedName> scratch(n);
    for (size_t i = 0; i < n; ++i)
        keys[i] = {
            {0, 0}, entries[i].name.data(), static_cast<uint32_t>(entries[i].name.size()), static_cast<uint32_t>(i)};
    std::vector<KeyRange> work{{0, n, 0, false}};
    while (!work.empty()) {
        KeyRange r = work.back();
        work.pop_back();
        auto first = keys.begin() + static_cast<ptrdiff_t>(r.begin);
        auto last = keys.begin() + static_cast<ptrdiff_t>(r.end);
        size_t size = r.end - r.begin;
        if (!r.ready && size <= 16) {
            std::sort(first, last, [](const KeyedName& a, const KeyedName& b) {
                return AsciiCaseCompare(std::string_view(a.name, a.length), std::string_view(b.name, b.length)) < 0;
            });
            continue;
        }
        if (!r.ready) {
            for (auto it = first; it != last; ++it)
                it->key = MakeChunkKey(it->name, it->length, r.depth);
        }
        if (size <= 64) {
            std::sort(first, last, [](const KeyedName& a, const KeyedName& b) { return a.key < b.key; });
            PushEqualRuns(keys, work, r.begin, r.end, r.depth);
            continue;
        }
        RadixPass(keys, scratch, r, work);
    }
    std::vector<XZipEntry> sorted(n);
    for (size_t i = 0; i < n; ++i)
        sorted[i] = entries[keys[i].index];
    entries.swap(sorted);
}

} // namespace

XPSPart::XPSPart(std::string_view partName, int64_t partSize)
    : name(partName), size(partSize), data(new uint8_t[static_cast<size_t>(partSize) + 1]())
{}

namespace {

// A part whose `size` bytes the reader writes in full: only the terminating byte is cleared beforehand.
std::unique_ptr<XPSPart> NewFilledPart(std::string_view name, int64_t size)
{
    auto part = std::make_unique<XPSPart>(XPSPart::Unnamed{});
    part->name.assign(name);
    part->data.reset(new uint8_t[static_cast<size_t>(size) + 1]);
    part->data[static_cast<size_t>(size)] = 0;
    part->size = size;
    return part;
}

} // namespace

XZipArchive::~XZipArchive()
{
    delete stream;
}

// Paths are UTF-8 bytes, which a Linux path takes as they are.
bool XZipArchive::OpenFile(const char* path)
{
    return OpenFilePath(std::filesystem::path(path));
}

bool XZipArchive::OpenFilePath(const std::filesystem::path& path)
{
    auto file = std::make_unique<XFileStream>();
    file->Open(path); // -101 when the file cannot be opened
    SetStream(file.release());
    return true;
}

bool XZipArchive::OpenFileString(const std::string& path)
{
    return OpenFilePath(std::filesystem::path(path));
}

void XZipArchive::SetStream(XStream* newStream)
{
    if (newStream != stream)
        delete stream;
    stream = newStream;
    m_FileSize = -1;
}

int64_t XZipArchive::FileSize()
{
    if (m_FileSize < 0) {
        int64_t position = stream->Tell();
        if (stream->Seek(0, 2) < 0)
            throw XError(XErrorCodes::kZipDamaged);
        m_FileSize = stream->Tell();
        stream->Seek(position, 0);
    }
    return m_FileSize;
}

void XZipArchive::ReadDirectory()
{
    // A table read before (from another stream) goes, also when this stream has no directory.
    entries.clear();
    entryCount = 0;
    m_NameBlocks.clear();
    m_BlockUsed = 0;
    m_BlockSize = 0;
    m_HasEndRecord = false;
    if (!stream)
        return;
    m_FileSize = -1;
    int64_t endOffset = FindEndRecord(FileSize());
    m_HasEndRecord = endOffset >= 0;
    if (endOffset >= 0)
        ReadCentralDirectory(endOffset);
}

// Every offset of the last min(size, 66047) bytes is tried, nearest the end first. A record whose 22 bytes
// and comment end exactly at the end of the file wins; else the nearest whose comment fits in the file (a
// signature inside a comment is then passed over when a true record lies before it).
int64_t XZipArchive::FindEndRecord(int64_t fileSize)
{
    int64_t span = std::min(fileSize, kEndSearchSpan);
    if (span < 4)
        return -1;
    std::vector<uint8_t> tail(static_cast<size_t>(span));
    SeekTo(stream, fileSize - span);
    int64_t got = 0;
    while (got < span) {
        int64_t n = stream->ReadBuffer(tail.data() + got, span - got);
        if (n <= 0)
            break;
        got += n;
    }
    int64_t tailStart = fileSize - span;
    int64_t fallback = -1;
    for (int64_t p = got - 4; p >= 0; --p) {
        const uint8_t* b = tail.data() + p;
        if (b[0] != 0x50 || b[1] != 0x4B || b[2] != 0x05 || b[3] != 0x06)
            continue;
        int64_t offset = tailStart + p;
        if (p + kEndRecordSize > got)
            continue; // too short to be a record
        int64_t commentLength = b[20] | (b[21] << 8);
        int64_t end = offset + kEndRecordSize + commentLength;
        if (end == fileSize)
            return offset;
        if (end <= fileSize && fallback < 0)
            fallback = offset;
    }
    return fallback;
}

namespace {

// Where the central directory is and how many records it declares.
struct DirectoryPlace {
    int64_t count = 0;
    int64_t offset = 0;
};

// Reads the end-of-central-directory record at `endOffset` and, when it marks ZIP64 values, the ZIP64
// locator and end record before it.
DirectoryPlace ReadEndRecords(XStream* stream, int64_t endOffset)
{
    Reader r{stream};
    SeekTo(stream, endOffset);
    uint32_t signature = r.U32();
    if (signature != kEndSignature) {
        XPSPrintFailure(
            XErrorCodes::kZipEndSignature, "wrong zip end of central directory signature (0x%x)", signature);
        throw XError(XErrorCodes::kZipEndSignature);
    }
    r.Skip(6);
    uint32_t count16 = r.U16();
    r.Skip(4);
    uint32_t offset32 = r.U32();

    DirectoryPlace place;
    place.count = count16;
    // ZIP64 writers mark the count, the offset, or both.
    if (count16 == 0xFFFF || offset32 == 0xFFFFFFFFu) {
        if (endOffset < 20)
            throw XError(XErrorCodes::kZip64LocatorMissing);
        SeekTo(stream, endOffset - 20);
        if (r.U32() != kZip64LocatorSignature)
            throw XError(XErrorCodes::kZip64LocatorMissing);
        r.Skip(4);
        uint64_t recordOffset = r.U64();
        if (!Fits31(recordOffset))
            throw XError(XErrorCodes::kZipDamaged);
        SeekTo(stream, static_cast<int64_t>(recordOffset));
        if (r.U32() != kZip64EndSignature)
            throw XError(XErrorCodes::kZip64EndSignature);
        r.Skip(8 + 4 + 8);
        uint64_t count64 = r.U64();
        r.Skip(8 + 8);
        uint64_t offset64 = r.U64();
        if (!Fits31(count64) || !Fits31(offset64))
            throw XError(XErrorCodes::kZipDamaged);
        place.count = static_cast<int64_t>(count64);
        place.offset = static_cast<int64_t>(offset64);
    } else {
        place.offset = Signed32(offset32);
        if (place.offset < 0 || place.offset > endOffset)
            throw XError(XErrorCodes::kZipDamaged);
    }
    return place;
}

// The 32-bit fields of a central record, whose 0xFFFFFFFF values the ZIP64 extra field replaces.
struct CentralFields {
    uint32_t compressed32;
    uint32_t size32;
    uint32_t offset32;
};

// Walks the `extraLength` bytes of extra fields at the stream's position. Only the ZIP64 field (id 1)
// matters. Each of its values is taken only when the 32-bit field held 0xFFFFFFFF and the value lies inside
// the field's data; the walk ends at the declared extra length whatever the fields say.
void ReadZip64Extra(XStream* stream, int64_t extraLength, const CentralFields& fields, XZipEntry& entry)
{
    Reader r{stream};
    int64_t extraStart = stream->Tell();
    int64_t remaining = extraLength;
    while (remaining >= 4) {
        uint32_t id = r.U16();
        int64_t dataSize = r.U16();
        int64_t available = std::min(dataSize, remaining - 4);
        if (id == 1) {
            auto take = [&](uint32_t field, int64_t& value) {
                if (field != 0xFFFFFFFFu || available < 8)
                    return;
                uint64_t v = r.U64();
                available -= 8;
                value = (v >> 32) != 0 ? -1 : static_cast<int64_t>(v);
            };
            int64_t fieldStart = stream->Tell();
            take(fields.size32, entry.size);
            take(fields.compressed32, entry.compressedSize);
            take(fields.offset32, entry.headerOffset);
            SeekTo(stream, fieldStart + std::min(dataSize, remaining - 4));
        } else {
            r.Skip(available);
        }
        remaining -= dataSize + 4;
    }
    SeekTo(stream, extraStart + extraLength);
}

} // namespace

void XZipArchive::ReadCentralDirectory(int64_t endOffset)
{
    const DirectoryPlace place = ReadEndRecords(stream, endOffset);
    entryCount = place.count;
    entries.clear();
    // The table grows as records are read; reserve no more than the file's bytes can hold.
    int64_t room = std::max<int64_t>(0, FileSize() - place.offset) / kCentralRecordSize;
    entries.reserve(static_cast<size_t>(std::min(place.count, room)));
    SeekTo(stream, place.offset);

    Reader r{stream};
    for (int64_t i = 0; i < place.count; ++i) {
        uint32_t signature = r.U32();
        if (signature != kCentralSignature) {
            XPSPrintFailure(
                XErrorCodes::kZipCentralSignature, "wrong zip central directory signature (0x%x)", signature);
            throw XError(XErrorCodes::kZipCentralSignature);
        }
        r.Skip(12 + 4);
        CentralFields fields{};
        fields.compressed32 = r.U32();
        fields.size32 = r.U32();
        uint32_t nameLength = r.U16();
        uint32_t extraLength = r.U16();
        uint32_t commentLength = r.U16();
        r.Skip(4 + 4);
        fields.offset32 = r.U32();

        XZipEntry entry;
        char* name = NewName(nameLength);
        for (uint32_t k = 0; k < nameLength; ++k)
            name[k] = static_cast<char>(r.U8());
        entry.name = std::string_view(name, nameLength);
        entry.compressedSize = Signed32(fields.compressed32);
        entry.size = Signed32(fields.size32);
        entry.headerOffset = Signed32(fields.offset32);
        ReadZip64Extra(stream, extraLength, fields, entry);

        if (entry.size < 0 || entry.compressedSize < 0 || entry.headerOffset < 0)
            throw XError(XErrorCodes::kZipDamaged);
        r.Skip(commentLength);
        entries.push_back(std::move(entry));
    }

    SortByName(entries);
}

char* XZipArchive::NewName(size_t length)
{
    // Blocks grow from 1 KB to 64 KB, so that a small package takes little and a large one few blocks.
    constexpr size_t kLargestBlock = 1 << 16;
    if (m_NameBlocks.empty() || m_BlockUsed + length + 1 > m_BlockSize) {
        size_t grown = std::min(kLargestBlock, size_t{1024} << std::min<size_t>(m_NameBlocks.size(), 6));
        m_BlockSize = std::max(grown, length + 1);
        m_NameBlocks.push_back(std::unique_ptr<char[]>(new char[m_BlockSize]));
        m_BlockUsed = 0;
    }
    char* stored = m_NameBlocks.back().get() + m_BlockUsed;
    stored[length] = '\0';
    m_BlockUsed += length + 1;
    return stored;
}

const XZipEntry* XZipArchive::FindEntry(std::string_view name) const
{
    // Search by halving over the table sorted with the same fold.
    size_t low = 0;
    size_t high = entries.size();
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        int c = AsciiCaseCompare(entries[middle].name, name);
        if (c == 0)
            return &entries[middle];
        if (c < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

XZipArchive::ItemData XZipArchive::LocateData(const XZipEntry& entry)
{
    if (!stream)
        throw XError(XErrorCodes::kCannotOpen);
    Reader r{stream};
    SeekTo(stream, entry.headerOffset);
    uint32_t signature = r.U32();
    if (signature != kLocalSignature) {
        XPSPrintFailure(XErrorCodes::kZipLocalSignature, "wrong zip local file signature (0x%x)", signature);
        throw XError(XErrorCodes::kZipLocalSignature);
    }
    r.Skip(4);
    int method = static_cast<int>(r.U16());
    r.Skip(4 + 12);
    int64_t nameLength = r.U16();
    int64_t extraLength = r.U16();
    int64_t dataOffset = entry.headerOffset + 30 + nameLength + extraLength;
    // Only stored and deflated items are read; refusing others here keeps their sizes from being allocated.
    if (method != 0 && method != 8)
        throw XError(XErrorCodes::kZipMethod);
    // The data must lie inside the file and the declared size must be one the data can give; nothing is
    // allocated from a size the file's bytes do not back.
    if (dataOffset + entry.compressedSize > FileSize())
        throw XError(XErrorCodes::kZipDamaged);
    if (static_cast<uint64_t>(entry.size) > XLimits::kMaxPartSize)
        throw XError(XErrorCodes::kZipDamaged);
    if (method == 8 && entry.size > entry.compressedSize * kInflateRatio + kInflateSlack)
        throw XError(XErrorCodes::kZipDamaged);
    // A stored item's `size` bytes are read as they are: they too must lie inside the file.
    if (method == 0 && dataOffset + entry.size > FileSize())
        throw XError(XErrorCodes::kZipDamaged);
    return {dataOffset, method};
}

void XZipArchive::ExtractEntry(const XZipEntry& entry, uint8_t* destination)
{
    ExtractEntry(entry, destination, entry.size);
}

void XZipArchive::ExtractEntry(const XZipEntry& entry, uint8_t* destination, int64_t allowedShortfall)
{
    ItemData item = LocateData(entry);
    SeekTo(stream, item.offset);
    if (item.method == 0) {
        if (!ReadExactly(stream, destination, entry.size))
            throw XError(XErrorCodes::kZipDamaged);
        return;
    }

    // Read in full before it is inflated: not cleared first.
    const std::unique_ptr<uint8_t[]> compressed(new uint8_t[static_cast<size_t>(entry.compressedSize)]);
    if (!ReadExactly(stream, compressed.get(), entry.compressedSize))
        throw XError(XErrorCodes::kZipDamaged);
    // One call into exactly `size` bytes: more data is an error; less ends the item early, and the rest is
    // cleared below.
    size_t produced = 0;
    const int rc = PlatformInflateRaw(compressed.get(), static_cast<size_t>(entry.compressedSize), destination,
        static_cast<size_t>(entry.size), produced);
    if (rc == Z_MEM_ERROR) {
        XPSPrintFailure(XErrorCodes::kZipInflateInit, "zlib inflateInit2 error: %s", zError(rc));
        throw XError(XErrorCodes::kZipInflateInit);
    }
    if (rc != Z_STREAM_END) {
        XPSPrintFailure(XErrorCodes::kZipInflate, "zlib inflate error: %s", zError(rc));
        throw XError(XErrorCodes::kZipInflate);
    }
    // A stream that ended early leaves the rest of the item zero, as far as the caller allows.
    if (static_cast<int64_t>(produced) + allowedShortfall < entry.size) {
        XPSPrintFailure(XErrorCodes::kZipInflate, "zlib inflate error: the data end %lld bytes early",
            static_cast<long long>(entry.size - static_cast<int64_t>(produced)));
        throw XError(XErrorCodes::kZipInflate);
    }
    if (produced < static_cast<size_t>(entry.size))
        std::memset(destination + produced, 0, static_cast<size_t>(entry.size) - produced);
}

std::unique_ptr<XPSPart> XZipArchive::ReadPart(std::string_view name)
{
    std::string base = StripSlash(name);
    if (const XZipEntry* entry = FindEntry(base)) {
        LocateData(*entry);
        auto part = NewFilledPart(name, entry->size);
        ExtractEntry(*entry, part->data.get());
        return part;
    }

    // An interleaved part: "[0].piece", "[1].piece", ... up to the first "[k].last.piece".
    std::vector<const XZipEntry*> pieces;
    int64_t total = 0;
    for (int64_t k = 0;; ++k) {
        bool last = false;
        const XZipEntry* piece = FindEntry(PieceName(base, k, false));
        if (!piece) {
            piece = FindEntry(PieceName(base, k, true));
            last = piece != nullptr;
        }
        // A missing part is often optional (a page's relationships): whoever needs it says so.
        if (!piece)
            throw XError(k == 0 ? XErrorCodes::kZipPartMissing : XErrorCodes::kZipPieceMissing);
        // The sum is kept in 64 bits and refused before it could wrap or ask for more than a part may hold.
        total += piece->size;
        if (total >= kLimit31 || static_cast<uint64_t>(total) > XLimits::kMaxPartSize)
            throw XError(XErrorCodes::kZipDamaged);
        pieces.push_back(piece);
        if (last)
            break;
    }
    // The part's size must be backed by its pieces' bytes: all together they cannot give more than their
    // compressed bytes times deflate's best ratio (stored pieces give their own size), so a small file never
    // makes a large part.
    int64_t backed = 0;
    for (const XZipEntry* piece : pieces) {
        const ItemData item = LocateData(*piece);
        backed += item.method == 0 ? piece->size : piece->compressedSize * kInflateRatio;
    }
    if (total > backed + kInflateSlack)
        throw XError(XErrorCodes::kZipDamaged);
    auto part = NewFilledPart(name, total);
    int64_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Every piece but the last gives exactly its size; the last may fall short by the slack (zero-filled).
        ExtractEntry(*pieces[i], part->data.get() + at, i + 1 == pieces.size() ? kInflateSlack : 0);
        at += pieces[i]->size;
    }
    return part;
}

bool ZipHasPart(const XZipArchive* archive, std::string_view name)
{
    std::string base = StripSlash(name);
    return archive->FindEntry(base) || archive->FindEntry(PieceName(base, 0, false)) ||
        archive->FindEntry(PieceName(base, 0, true));
}

namespace {
thread_local int32_t t_PrintedFailure = 0;
}

void XPSPrintFailure(int32_t code, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s (code %d)\n", text, code);
    t_PrintedFailure = code;
}

bool XPSTakePrintedFailure(int32_t code)
{
    const bool printed = t_PrintedFailure == code && code != 0;
    t_PrintedFailure = 0;
    return printed;
}
