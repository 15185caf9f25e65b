#pragma once

// The record kept with one PDF surface made by pdf_surface_create: the file cairo writes to, through a
// buffer, and the document structure gathered while the pages are drawn. Shared by the three parts of the
// document-structure layer only: the records (PdfDocumentStructure.cpp), reading cairo's file back
// (PdfCairoFile.cpp) and the update writer (PdfUpdateWriter.cpp).

#include "cairo/PdfDocumentStructure.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

inline constexpr size_t kPdfOutputBufferSize = 64 * 1024;

// Records of one kind made through one surface, in chunks that live as long as the surface's structure: many
// items cost a few allocations and sit together in memory. A record is never handed back one by one.
template <typename T>
class PdfRecordPool {
public:
    // A default record, marked pooled; null when memory is short.
    T* Make() noexcept
    {
        if (m_Chunks.empty() || m_Used == kChunk) {
            try {
                m_Chunks.push_back(std::make_unique<T[]>(kChunk));
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
            m_Used = 0;
        }
        T* record = &m_Chunks.back()[m_Used++];
        record->pooled = true;
        return record;
    }

private:
    static constexpr size_t kChunk = 1024;
    std::vector<std::unique_ptr<T[]>> m_Chunks;
    size_t m_Used = 0;
};

// NUL-terminated copies of the records' strings, packed into large blocks that live as long as the pools.
class PdfStringArena {
public:
    // A copy of `length` bytes of `text` and a NUL; null when `text` is null, `length` is (size_t)-1 or memory
    // is short.
    char* Copy(const char* text, size_t length) noexcept;

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> m_Blocks;
    size_t m_Used = kBlock; // of the last block
};

// Registered destinations by name: open addressing over the positions in `dests`, the first registration of
// a name winning; no allocation per name.
class PdfDestinationIndex {
public:
    // Adds position `at` of `dests` (whose name is set) unless its name is already there. Throws
    // std::bad_alloc when the table cannot grow.
    void Add(const std::vector<PdfDestination*>& dests, size_t at);
    // The position of the first destination named `name`, or -1.
    int64_t Find(const std::vector<PdfDestination*>& dests, std::string_view name) const;
    void Clear() { m_Slots.clear(), m_Count = 0; }

private:
    std::vector<size_t> m_Slots; // position + 1, 0 for an empty slot; a power of two long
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
    std::vector<PdfDestination*> dests;
    PdfDestinationIndex destIndex; // name -> first registered destination
    std::vector<PdfLink> pageLinks;
    std::vector<PdfInfoEntry> info;
    std::vector<PdfWrittenPage> written;
    std::unordered_map<int64_t, size_t> writtenByDocument; // first written page of a document index
};
