/*
 * Collects the document structure of a cairo PDF stream surface: its links, named and explicit
 * destinations, outline and document information. That record is a PdfStructure attached to the
 * surface as user data. cairo's output flows through WriteToStructure into a buffer and on to the
 * file descriptor, while the pdf_surface_* calls record pages, links and destinations with y
 * measured from the page's bottom. pdf_surface_finish reads the finished file back and appends the
 * structure through WriteUpdate, or cuts the file back to cairo's own bytes. Every entry point
 * finds the structure through Structure(), so once the surface is finished or discarded they do
 * nothing and return null, false or 0.
 */
#include "cairo/PdfDocumentStructure.h"

#include "PlatformIO.h"
#include "PlatformKeptBlocks.h"
#include "PlatformPdfSurface.h"
#include "cairo/PdfCairoFile.h"
#include "cairo/PdfStructureRecord.h"
#include "cairo/PdfUpdateWriter.h"

#include <cairo-pdf.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace {

// reset_font_caches calls cairo_debug_reset_static_data only after pdf_allow_static_reset(true).
// The flag is atomic, so different threads can set and read it.
std::atomic<bool> g_AllowStaticReset{false};

// Both strings are freed and nulled, so freeing the same link again does nothing.
void FreeLinkStrings(PdfLink& link)
{
    delete[] link.uri;
    delete[] link.destName;
    link.uri = nullptr;
    link.destName = nullptr;
}

// Only the key's address identifies the structure's user data; its contents are never read.
const cairo_user_data_key_t kStructureKey{};

// Returns null for a null surface, for one without a structure, and for a finished one.
PdfStructure* Structure(cairo_surface_t* surface)
{
    if (!surface)
        return nullptr;
    auto* s = static_cast<PdfStructure*>(cairo_surface_get_user_data(surface, &kStructureKey));
    if (!s || s->finished)
        return nullptr;
    return s;
}

// cairo calls this when the surface is destroyed. The destructor flushes and closes the descriptor
// only if finish or discard has not already done so.
void DestroyStructure(void* data)
{
    delete static_cast<PdfStructure*>(data);
}

// A failed write becomes CAIRO_STATUS_WRITE_ERROR, which the status checks in
// pdf_surface_show_page and pdf_surface_finish then see.
cairo_status_t WriteToStructure(void* closure, const unsigned char* data, unsigned int length)
{
    auto* s = static_cast<PdfStructure*>(closure);
    return s->Write(reinterpret_cast<const char*>(data), length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

} // namespace

PdfStructure::~PdfStructure()
{
    // fd is still open only when the surface was neither finished nor discarded; finish, discard
    // and a failed create set it to -1.
    if (fd >= 0) {
        Flush();
        ::close(fd);
    }
    FreeAll();
}

void PdfStructure::FreeAll()
{
    for (PdfInfoEntry& entry : info)
        delete[] entry.text;
    info.clear();
    for (PdfLink& link : pageLinks)
        FreeLinkStrings(link);
    pageLinks.clear();
    for (PdfWrittenPage& page : written) {
        for (PdfLink& link : page.links)
            FreeLinkStrings(link);
        page.links.clear();
    }
    // The outline first: its nodes may point at registered destinations.
    pdf_outline_free(outlineRoot);
    outlineRoot = nullptr;
    for (PdfDestination* dest : dests)
        pdf_dest_free(dest);
    dests.clear();
    destIndex.Clear();
}

// Errors are sticky, so once a write fails every later write also fails. While discarding, bytes
// are only counted, so size still gives cairo's full length. Otherwise the buffer is flushed when
// the new bytes would overflow it, a chunk of at least kPdfOutputBufferSize goes straight to the
// descriptor, and anything smaller is appended to the buffer. size counts every accepted byte, and
// pdf_surface_finish reads back exactly that many.
bool PdfStructure::Write(const char* data, size_t length)
{
    if (writeError)
        return false;
    if (discarding) {
        size += static_cast<int64_t>(length);
        return true;
    }
    if (buffer.size() + length > kPdfOutputBufferSize && !Flush())
        return false;
    if (length >= kPdfOutputBufferSize) {
        if (!WriteAll(data, length))
            return false;
    } else {
        buffer.insert(buffer.end(), data, data + length);
    }
    size += static_cast<int64_t>(length);
    return true;
}

bool PdfStructure::Flush()
{
    if (writeError)
        return false;
    // While discarding, the buffer is dropped rather than written, and this still counts as
    // success.
    if (buffer.empty() || discarding) {
        buffer.clear();
        return true;
    }
    bool ok = WriteAll(buffer.data(), buffer.size());
    buffer.clear();
    return ok;
}

bool PdfStructure::WriteAll(const char* data, size_t length)
{
    const PlatformIOResult result = PlatformWriteAll(fd, data, length);
    if (result == PlatformIOResult::kDone)
        return true;
    writeError = true;
    // errno is kept for a reported failure, and any other unfinished result is recorded as EIO.
    writeErrno = result == PlatformIOResult::kFailed ? errno : EIO;
    return false;
}

// --- Records -------------------------------------------------------------------------------------------------

namespace {

// Blocks kept for the next document: at most 64 (8 MiB). Never destroyed, so that a surface released while
// the process exits still finds it.
constexpr size_t kKeptRecordBlocks = 64;

void DeleteBlock(void* block)
{
    ::operator delete(block);
}

// The pool is created on first use and deliberately leaked, so it outlives every static
// destructor.
PlatformKeptBlocks& Kept()
{
    static PlatformKeptBlocks* kept =
        new PlatformKeptBlocks(kKeptRecordBlocks, kKeptRecordBlocks * kPdfRecordBlockSize);
    return *kept;
}

// Working arrays kept for the next document: at most 16, 16 MiB together; never destroyed, as the blocks.
constexpr size_t kKeptArrays = 16;
constexpr size_t kKeptArrayBytes = 16 * 1024 * 1024;
// Each kept array starts with its capacity, then the caller's bytes.
constexpr size_t kKeptArrayHeader = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

PlatformKeptBlocks& Arrays()
{
    static PlatformKeptBlocks* arrays = new PlatformKeptBlocks(kKeptArrays, kKeptArrayBytes);
    return *arrays;
}

} // namespace

// Requests below kPdfKeptArrayMinimum use plain new. Larger ones round up to a power of two: 5000
// bytes asks the pool for 8192, and only when the pool has none is header plus 8192 allocated,
// with 8192 stored in the header. PdfKeptRelease must receive the same byte count, so that it
// takes the same branch.
void* PdfKeptAllocate(size_t bytes)
{
    if (bytes < kPdfKeptArrayMinimum)
        return ::operator new(bytes);
    // Capacities are powers of two, so that arrays of like sizes find each other's memory again.
    const size_t capacity = std::bit_ceil(bytes);
    if (void* kept = Arrays().Take(capacity))
        return static_cast<char*>(kept) + kKeptArrayHeader;
    char* base = static_cast<char*>(::operator new(kKeptArrayHeader + capacity));
    std::memcpy(base, &capacity, sizeof capacity);
    return base + kKeptArrayHeader;
}

void PdfKeptRelease(void* memory, size_t bytes) noexcept
{
    if (!memory)
        return;
    if (bytes < kPdfKeptArrayMinimum) {
        ::operator delete(memory);
        return;
    }
    // The capacity read from the header, not the caller's byte count, is what is handed to the
    // pool.
    char* base = static_cast<char*>(memory) - kKeptArrayHeader;
    size_t capacity = 0;
    std::memcpy(&capacity, base, sizeof capacity);
    // The arrays handed back last are kept: the oldest make room for them, so that the pool follows the size
    // of the documents being made.
    Arrays().Keep(base, capacity, DeleteBlock);
}

// The old bytes move into `gone`, whose destructor returns them to the pool before this object
// takes over the other block.
PdfRecordBlock& PdfRecordBlock::operator=(PdfRecordBlock&& other) noexcept
{
    if (this != &other) {
        PdfRecordBlock gone(std::move(*this));
        m_Bytes = other.m_Bytes;
        other.m_Bytes = nullptr;
    }
    return *this;
}

// A block is handed back to the pool rather than freed.
PdfRecordBlock::~PdfRecordBlock()
{
    if (m_Bytes)
        Kept().Keep(m_Bytes, kPdfRecordBlockSize, DeleteBlock);
}

// The pool is tried first, then a nothrow allocation, so the block returned may hold null bytes
// and callers must check Bytes().
PdfRecordBlock PdfRecordBlock::Take() noexcept
{
    PdfRecordBlock block;
    block.m_Bytes = static_cast<char*>(Kept().Take(kPdfRecordBlockSize));
    if (!block.m_Bytes)
        block.m_Bytes = static_cast<char*>(::operator new(kPdfRecordBlockSize, std::nothrow));
    return block;
}

// Null text, or a length of SIZE_MAX (whose + 1 would wrap to 0), gives null. Strings of at least
// a sixteenth of a block get their own allocation. Shorter ones are packed into the current block,
// and a new block starts when fewer than length + 1 bytes remain, leaving that tail unused. A
// failed allocation gives null, and every copy lives as long as the arena.
char* PdfStringArena::Copy(const char* text, size_t length) noexcept
{
    if (!text || length == static_cast<size_t>(-1))
        return nullptr;
    char* copy = nullptr;
    try {
        if (length >= kPdfRecordBlockSize / 16) {
            // A long string takes an allocation of its own.
            m_Long.push_back(std::make_unique_for_overwrite<char[]>(length + 1));
            copy = m_Long.back().get();
        } else {
            if (m_Blocks.empty() || kPdfRecordBlockSize - m_Used < length + 1) {
                m_Blocks.push_back(PdfRecordBlock::Take());
                if (!m_Blocks.back().Bytes()) {
                    m_Blocks.pop_back();
                    return nullptr;
                }
                m_Used = 0;
            }
            copy = m_Blocks.back().Bytes() + m_Used;
            m_Used += length + 1;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

namespace {

// After the FNV-1a steps, a final shift and xor folds the high bits into the low bits that the
// index's mask keeps.
uint64_t NameHash(std::string_view name)
{
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash ^ (hash >> 29);
}

std::string_view NameOf(const PdfDestination* dest)
{
    return std::string_view(dest->name, dest->nameLength);
}

} // namespace

// An open-addressing table with linear probing, where a slot holds the destination's index plus
// one and 0 means empty. It grows so it is never more than half full: 16 slots first, then double
// the size, always a power of two so that & mask wraps. With 16 slots holding 8 names, the 9th
// name first rehashes them all into 32 slots. A duplicate name leaves the count unchanged and the
// index pointing at the first destination, although dests still holds the later one.
void PdfDestinationIndex::Add(const PdfDestinationList& dests, size_t at)
{
    if (2 * (m_Count + 1) > m_Slots.size()) {
        PdfKeptVector<size_t> grown(std::max<size_t>(16, 2 * m_Slots.size()), 0);
        const size_t mask = grown.size() - 1;
        for (size_t slot : m_Slots) {
            if (slot == 0)
                continue;
            size_t i = NameHash(NameOf(dests[slot - 1])) & mask;
            while (grown[i] != 0)
                i = (i + 1) & mask;
            grown[i] = slot;
        }
        m_Slots.swap(grown);
    }
    const std::string_view name = NameOf(dests[at]);
    const size_t mask = m_Slots.size() - 1;
    size_t i = NameHash(name) & mask;
    while (m_Slots[i] != 0) {
        if (NameOf(dests[m_Slots[i] - 1]) == name)
            return; // the first registration wins
        i = (i + 1) & mask;
    }
    m_Slots[i] = at + 1;
    ++m_Count;
}

int64_t PdfDestinationIndex::Find(const PdfDestinationList& dests, std::string_view name) const
{
    if (m_Slots.empty())
        return -1;
    const size_t mask = m_Slots.size() - 1;
    // The table always keeps empty slots, so probing ends at the first empty slot when the name is
    // absent.
    for (size_t i = NameHash(name) & mask; m_Slots[i] != 0; i = (i + 1) & mask) {
        if (NameOf(dests[m_Slots[i] - 1]) == name)
            return static_cast<int64_t>(m_Slots[i] - 1);
    }
    return -1;
}

// Gives null for null text, for SIZE_MAX, or when memory runs out. The copy is NUL-terminated and
// is freed with delete[].
char* copy_counted_string(const char* text, size_t length)
{
    if (!text || length == static_cast<size_t>(-1))
        return nullptr;
    char* copy = new (std::nothrow) char[length + 1];
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Compares the shared prefix byte by byte, then puts the shorter string first: "ab" sorts before
// "abc". A zero-length side skips memcmp.
int compare_counted_strings(const char* a, size_t aLength, const char* b, size_t bLength)
{
    size_t n = std::min(aLength, bLength);
    int c = n ? std::memcmp(a, b, n) : 0;
    if (c != 0)
        return c;
    return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

// Takes ownership of fd and closes it on every failure. pageHeight is stored so that later y
// values can be flipped.
cairo_surface_t* pdf_surface_create(int fd, const char* path, double widthPoints, double heightPoints)
{
    if (fd < 0)
        return nullptr;
    auto* s = new (std::nothrow) PdfStructure;
    if (!s) {
        ::close(fd);
        return nullptr;
    }
    s->path = path ? path : "";
    s->fd = fd;
    s->buffer.reserve(kPdfOutputBufferSize);
    s->pageHeight = heightPoints;
    cairo_surface_t* surface = PlatformCreatePdfStreamSurface(WriteToStructure, s, widthPoints, heightPoints);
    // In both failure cases the surface does not own s: the user data was either never attached or
    // failed to attach. So discarding is set to keep cairo's teardown bytes from being written,
    // and s is deleted here.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &kStructureKey, s, DestroyStructure) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(
            stderr, "Cannot create the PDF surface: %s\n", cairo_status_to_string(cairo_surface_status(surface)));
        s->discarding = true;
        cairo_surface_destroy(surface);
        ::close(s->fd);
        s->fd = -1;
        delete s;
        return nullptr;
    }
    return surface;
}

void pdf_surface_set_size(cairo_surface_t* surface, double widthPoints, double heightPoints)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return;
    // Only pages shown after this call take the new size, and links and destinations added
    // afterwards flip y with the new height.
    cairo_pdf_surface_set_size(surface, widthPoints, heightPoints);
    s->pageHeight = heightPoints;
}

bool pdf_surface_show_page(cairo_t* cr, cairo_surface_t* surface, int64_t documentPageIndex)
{
    PdfStructure* s = Structure(surface);
    if (!s || !cr)
        return false;
    cairo_show_page(cr);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    // When cairo fails on the page, its links are freed and nothing is recorded.
    if (!ok) {
        pdf_surface_free_page_links(surface);
        return false;
    }
    PdfWrittenPage page;
    page.documentIndex = documentPageIndex;
    page.height = s->pageHeight;
    page.links = std::move(s->pageLinks);
    // The moved-from vector is cleared, so the next page starts with no links.
    s->pageLinks.clear();
    // Maps the caller's page index to the page's position among the pages written, which
    // FindWritten uses to resolve destinations.
    s->writtenByDocument.emplace(documentPageIndex, s->written.size());
    s->written.push_back(std::move(page));
    return true;
}

int64_t pdf_surface_written_page_count(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    return s ? static_cast<int64_t>(s->written.size()) : 0;
}

bool pdf_surface_finish(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return false;
    // cairo writes its remaining bytes through the callback here. finished then makes every later
    // Structure() lookup return null.
    cairo_surface_finish(surface);
    s->finished = true;
    bool ok = true;
    cairo_status_t status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "The PDF file %s was not written completely: %s\n", s->path.c_str(),
            cairo_status_to_string(status));
        ok = false;
    } else if (!s->Flush() || s->writeError) {
        std::fprintf(stderr, "The PDF file %s was not written completely: %s\n", s->path.c_str(),
            std::strerror(s->writeErrno ? s->writeErrno : EIO));
        ok = false;
    }
    if (ok) {
        // s->size, the count of bytes cairo wrote, is also where the appended update begins.
        int64_t cairoLength = s->size;
        CairoFile file;
        std::string why;
        bool appended = ReadCairoFile(s->fd, cairoLength, file, why);
        // The update assumes one page object per page shown, in the same order, so a count
        // mismatch refuses it.
        if (appended && file.kids.size() != s->written.size()) {
            why = "the page tree does not match the pages written";
            appended = false;
        }
        if (appended)
            appended = WriteUpdate(*s, file, why);
        if (!appended) {
            // Update bytes still in the buffer are dropped so they cannot be flushed after the
            // file is cut back to cairo's length.
            s->buffer.clear();
            if (::ftruncate(s->fd, static_cast<off_t>(cairoLength)) != 0)
                why += std::string("; cannot restore the file: ") + std::strerror(errno);
            std::fprintf(stderr, "Cannot add the document structure to %s: %s\n", s->path.c_str(), why.c_str());
            ok = false;
        }
    }
    // A close error makes the result false only when nothing had failed before.
    if (::close(s->fd) != 0 && ok) {
        std::fprintf(stderr, "The PDF file %s was not written completely: %s\n", s->path.c_str(), std::strerror(errno));
        ok = false;
    }
    s->fd = -1;
    // The PdfStructure itself is deleted later, by DestroyStructure when the surface is destroyed.
    s->FreeAll();
    return ok;
}

void pdf_surface_discard(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return;
    // discarding is set before finishing, so cairo's last bytes are counted but never written.
    s->discarding = true;
    s->buffer.clear();
    cairo_surface_finish(surface);
    s->finished = true;
    ::close(s->fd);
    s->fd = -1;
    s->FreeAll();
}

PdfInfoEntry* pdf_surface_set_info_entry(cairo_surface_t* surface, const char* text, size_t length, int32_t kind)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return nullptr;
    PdfInfoEntry entry;
    // A null text or a failed copy still adds the entry, with no text and length 0.
    entry.text = text ? copy_counted_string(text, length) : nullptr;
    entry.length = entry.text ? length : 0;
    entry.kind = kind;
    try {
        s->info.push_back(entry);
    } catch (const std::bad_alloc&) {
        delete[] entry.text;
        return nullptr;
    }
    // The returned pointer refers to the last element of info.
    return &s->info.back();
}

PdfLink* pdf_surface_add_link(cairo_surface_t* surface, const char* uri, size_t uriLength, const char* name,
    size_t nameLength, int32_t kind, double x, double y, double width, double height)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return nullptr;
    PdfLink link;
    link.kind = kind;
    link.x = x;
    // y is flipped with the current page height: on a page 792 points high, y 100 becomes 692.
    link.y = s->pageHeight - y;
    link.width = width;
    link.height = height;
    // A URI takes precedence; the name is copied only when no URI is given.
    if (uriLength != 0) {
        link.uri = copy_counted_string(uri, uriLength);
        link.uriLength = link.uri ? uriLength : 0;
    } else if (nameLength != 0) {
        link.destName = copy_counted_string(name, nameLength);
        link.nameLength = link.destName ? nameLength : 0;
    }
    try {
        s->pageLinks.push_back(link);
    } catch (const std::bad_alloc&) {
        FreeLinkStrings(link);
        return nullptr;
    }
    return &s->pageLinks.back();
}

PdfDestination* pdf_surface_add_named_dest(
    cairo_surface_t* surface, const char* name, size_t length, int64_t pageIndex, double x, double y)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return nullptr;
    // Named destinations come from the pool and are owned by it, so pdf_dest_free leaves them
    // alone.
    PdfDestination* dest = s->destPool.Make();
    if (!dest)
        return nullptr;
    dest->kind = PdfDestinationNamed;
    dest->pageIndex = pageIndex;
    // A destination without a name is kept in dests but never entered in the index.
    if (length != 0 && name) {
        dest->name = s->strings.Copy(name, length);
        dest->nameLength = dest->name ? length : 0;
    }
    dest->x = x;
    dest->y = s->pageHeight - y;
    dest->zoom = 0;
    try {
        s->dests.push_back(dest);
        if (dest->name)
            s->destIndex.Add(s->dests, s->dests.size() - 1);
    } catch (const std::bad_alloc&) {
        // Add can throw after the push_back, so the destination is taken back out of dests; the
        // pool still holds it.
        if (!s->dests.empty() && s->dests.back() == dest)
            s->dests.pop_back();
        return nullptr;
    }
    return dest;
}

PdfDestination* pdf_surface_add_named_dest_resolved(
    cairo_surface_t* surface, const char* name, size_t length, int64_t pageIndex, double x, double y)
{
    PdfDestination* dest = pdf_surface_add_named_dest(surface, name, length, pageIndex, x, y);
    if (dest)
        dest->writtenPage = Structure(surface)->FindWritten(pageIndex);
    return dest;
}

// The name is read as a NUL-terminated string; with duplicate names, the first registered
// destination is returned.
PdfDestination* pdf_surface_find_named_dest(cairo_surface_t* surface, const char* name)
{
    PdfStructure* s = Structure(surface);
    if (!s || !name)
        return nullptr;
    const int64_t at = s->destIndex.Find(s->dests, name);
    return at < 0 ? nullptr : s->dests[static_cast<size_t>(at)];
}

// Explicit destinations are allocated from destPool but never entered in dests. pdf_outline_free
// passes those hanging from outline nodes to pdf_dest_free.
PdfDestination* pdf_surface_create_dest(cairo_surface_t* surface, int64_t pageIndex, double x, double y)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return nullptr;
    PdfDestination* dest = s->destPool.Make();
    if (!dest)
        return nullptr;
    dest->kind = PdfDestinationExplicit;
    dest->pageIndex = pageIndex;
    dest->writtenPage = s->FindWritten(pageIndex);
    // Flipped with the target page's own height when it is written.
    double height = dest->writtenPage >= 0 ? s->written[static_cast<size_t>(dest->writtenPage)].height : s->pageHeight;
    dest->x = x;
    dest->y = height - y;
    return dest;
}

PdfOutlineNode* pdf_surface_create_outline_root(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    return s ? s->outlinePool.Make() : nullptr;
}

// The title is copied into the arena, and a null title leaves it null with length 0.
PdfOutlineNode* pdf_surface_create_outline_item(
    cairo_surface_t* surface, const char* title, size_t length, PdfDestination* destination)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return nullptr;
    PdfOutlineNode* node = s->outlinePool.Make();
    if (!node)
        return nullptr;
    node->title = s->strings.Copy(title, length);
    node->titleLength = node->title ? length : 0;
    node->destination = destination;
    return node;
}

void pdf_outline_set_next(PdfOutlineNode* node, PdfOutlineNode* next)
{
    if (node)
        node->nextSibling = next;
}

void pdf_outline_set_first_child(PdfOutlineNode* node, PdfOutlineNode* child)
{
    if (node)
        node->firstChild = child;
}

void pdf_surface_set_outline_root(cairo_surface_t* surface, PdfOutlineNode* root)
{
    PdfStructure* s = Structure(surface);
    // Setting the same root again does nothing; otherwise the previous tree is freed first.
    if (!s || s->outlineRoot == root)
        return;
    pdf_outline_free(s->outlineRoot);
    s->outlineRoot = root;
}

void pdf_surface_free_info_entries(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return;
    for (PdfInfoEntry& entry : s->info)
        delete[] entry.text;
    s->info.clear();
}

void pdf_surface_free_page_links(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return;
    for (PdfLink& link : s->pageLinks)
        pdf_link_free(&link);
    s->pageLinks.clear();
}

void pdf_link_free(PdfLink* link)
{
    if (link)
        FreeLinkStrings(*link);
}

void pdf_surface_free_dests(cairo_surface_t* surface)
{
    PdfStructure* s = Structure(surface);
    if (!s)
        return;
    for (PdfDestination* dest : s->dests)
        pdf_dest_free(dest);
    s->dests.clear();
    s->destIndex.Clear();
}

// Pooled destinations are left to their pool; only unpooled ones are freed.
void pdf_dest_free(PdfDestination* dest)
{
    if (!dest || dest->pooled)
        return;
    delete[] dest->name;
    delete dest;
}

// Walks siblings and children with an explicit stack, so deep or long outlines do not recurse. A
// pooled node is not visited, and neither is anything reached only through it. Only explicit
// destinations are freed with their nodes, because named ones belong to dests.
void pdf_outline_free(PdfOutlineNode* node)
{
    std::vector<PdfOutlineNode*> stack;
    if (node && !node->pooled)
        stack.push_back(node);
    while (!stack.empty()) {
        PdfOutlineNode* n = stack.back();
        stack.pop_back();
        if (n->nextSibling && !n->nextSibling->pooled)
            stack.push_back(n->nextSibling);
        if (n->firstChild && !n->firstChild->pooled)
            stack.push_back(n->firstChild);
        if (n->destination && n->destination->kind == PdfDestinationExplicit)
            pdf_dest_free(n->destination);
        delete[] n->title;
        delete n;
    }
}

void reset_font_caches()
{
    if (g_AllowStaticReset.load())
        cairo_debug_reset_static_data();
}

void pdf_allow_static_reset(bool allow)
{
    g_AllowStaticReset.store(allow);
}
