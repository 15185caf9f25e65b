#pragma once

// The record kept with one PDF surface made by pdf_surface_create: the file cairo writes to, through a
// buffer, and the document structure gathered while the pages are drawn. Shared by the three parts of the
// document-structure layer only: the records (PdfDocumentStructure.cpp), reading cairo's file back
// (PdfCairoFile.cpp) and the update writer (PdfUpdateWriter.cpp).

#include "cairo/PdfDocumentStructure.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

inline constexpr size_t kPdfOutputBufferSize = 64 * 1024;

// Blocks of kPdfRecordBlockSize bytes for the record pools below. Blocks a finished document hands back are
// kept for the next one (up to a bound), so that a process making many documents does not fault in fresh
// pages for each.
inline constexpr size_t kPdfRecordBlockSize = 128 * 1024;

class PdfRecordBlock {
public:
    PdfRecordBlock() = default;
    PdfRecordBlock(PdfRecordBlock&& other) noexcept : m_Bytes(other.m_Bytes) { other.m_Bytes = nullptr; }
    PdfRecordBlock& operator=(PdfRecordBlock&& other) noexcept;
    PdfRecordBlock(const PdfRecordBlock&) = delete;
    PdfRecordBlock& operator=(const PdfRecordBlock&) = delete;
    ~PdfRecordBlock();

    // A block from the kept ones or new; an empty block when memory is short.
    static PdfRecordBlock Take() noexcept;
    char* Bytes() const { return m_Bytes; }

private:
    char* m_Bytes = nullptr;
};

// Storage for the large working arrays of a document (its destinations, the name index, the update writer's
// tables). Arrays a finished document hands back are kept for the next one, like the record blocks, up to a
// bound: in a process making many documents, first touches of fresh pages cost more than the work done on
// them. Arrays under kPdfKeptArrayMinimum bytes come from the ordinary allocator.
inline constexpr size_t kPdfKeptArrayMinimum = 32 * 1024;
// `bytes` bytes aligned for any type; throws std::bad_alloc.
void* PdfKeptAllocate(size_t bytes);
// Hands back what PdfKeptAllocate(bytes) gave.
void PdfKeptRelease(void* memory, size_t bytes) noexcept;

template <typename T>
struct PdfKeptAllocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    using value_type = T;

    PdfKeptAllocator() = default;
    template <typename U>
    PdfKeptAllocator(const PdfKeptAllocator<U>&) noexcept
    {}
    T* allocate(size_t n)
    {
        if (n > SIZE_MAX / 2 / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(PdfKeptAllocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { PdfKeptRelease(p, n * sizeof(T)); }
    friend bool operator==(const PdfKeptAllocator&, const PdfKeptAllocator&) { return true; }
};

template <typename T>
using PdfKeptVector = std::vector<T, PdfKeptAllocator<T>>;
using PdfDestinationList = PdfKeptVector<PdfDestination*>;

// Records of one kind made through one surface, packed into blocks that live as long as the surface's
// structure: many items cost a few allocations and sit together in memory. A record is never handed back
// one by one. Records hold no resources of their own (trivially destructible).
template <typename T>
class PdfRecordPool {
    static_assert(std::is_trivially_destructible_v<T> && sizeof(T) <= kPdfRecordBlockSize);

public:
    // A default record, marked pooled; null when memory is short.
    T* Make() noexcept
    {
        if (m_Blocks.empty() || m_Used == kPerBlock) {
            try {
                m_Blocks.push_back(PdfRecordBlock::Take());
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
            if (!m_Blocks.back().Bytes()) {
                m_Blocks.pop_back();
                return nullptr;
            }
            m_Used = 0;
        }
        T* record = new (m_Blocks.back().Bytes() + sizeof(T) * m_Used++) T();
        record->pooled = true;
        return record;
    }

    // How many records were made.
    size_t Count() const { return m_Blocks.empty() ? 0 : (m_Blocks.size() - 1) * kPerBlock + m_Used; }

private:
    static constexpr size_t kPerBlock = kPdfRecordBlockSize / sizeof(T);
    std::vector<PdfRecordBlock> m_Blocks;
    size_t m_Used = 0;
};

// NUL-terminated copies of the records' strings, packed into blocks that live as long as the pools.
class PdfStringArena {
public:
    // A copy of `length` bytes of `text` and a NUL; null when `text` is null, `length` is (size_t)-1 or memory
    // is short.
    char* Copy(const char* text, size_t length) noexcept;

private:
    std::vector<PdfRecordBlock> m_Blocks;
    std::vector<std::unique_ptr<char[]>> m_Long; // strings too long for a block's room
    size_t m_Used = kPdfRecordBlockSize; // of the last block
};

// Registered destinations by name: open addressing over the positions in `dests`, the first registration of
// a name winning; no allocation per name.
class PdfDestinationIndex {
public:
    // Adds position `at` of `dests` (whose name is set) unless its name is already there. Throws
    // std::bad_alloc when the table cannot grow.
    void Add(const PdfDestinationList& dests, size_t at);
    // The position of the first destination named `name`, or -1.
    int64_t Find(const PdfDestinationList& dests, std::string_view name) const;
    void Clear() { m_Slots.clear(), m_Count = 0; }

private:
    PdfKeptVector<size_t> m_Slots; // position + 1, 0 for an empty slot; a power of two long
    size_t m_Count = 0;
};

// One page cairo has written: where it came from in the document, its height and the links drawn on it.
struct PdfWrittenPage {
    int64_t documentIndex = 0;
    double height = 0;
    std::vector<PdfLink> links;
};

// The structure kept with one PDF surface, and the file it writes to.
struct PdfStructure {
    ~PdfStructure();

    void FreeAll();

    // Buffered output of cairo's bytes (and later the update's); `size` counts every byte handed in.
    bool Write(const char* data, size_t length);
    bool Flush();
    // The whole of `length` bytes into the file; on failure writeError is set and writeErrno says why.
    bool WriteAll(const char* data, size_t length);

    int64_t FindWritten(int64_t documentIndex) const
    {
        auto it = writtenByDocument.find(documentIndex);
        return it == writtenByDocument.end() ? -1 : static_cast<int64_t>(it->second);
    }

    int fd = -1;
    std::string path;
    std::vector<char> buffer;
    int64_t size = 0;
    bool writeError = false;
    int writeErrno = 0;
    bool discarding = false;
    bool finished = false;

    double pageHeight = 0;
    // Declared first, so that they go last: the records below point into them.
    PdfRecordPool<PdfDestination> destPool;
    PdfRecordPool<PdfOutlineNode> outlinePool;
    PdfStringArena strings;
    PdfOutlineNode* outlineRoot = nullptr;
    PdfDestinationList dests;
    PdfDestinationIndex destIndex; // name -> first registered destination
    std::vector<PdfLink> pageLinks;
    std::vector<PdfInfoEntry> info;
    std::vector<PdfWrittenPage> written;
    std::unordered_map<int64_t, size_t> writtenByDocument; // first written page of a document index
};
