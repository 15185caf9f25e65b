/*
 * Decodes an embedded JBIG2 stream through jbig2dec with a counting allocator. Each block gets a
 * header holding its size, so Free and Reallocate can subtract it from the running total, and any
 * request past the limit gets null. Global segments, when given, are parsed in their own context
 * and turned into a global context shared with the page context. The first completed page is
 * copied and inverted into the output, and the page and global contexts are freed before
 * returning.
 */
#include "jbig2/Jbig2Decode.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <jbig2.h>
}

namespace {

// jbig2dec's allocator with a byte limit: every block carries its size in front of it.
struct CappedAllocator {
    Jbig2Allocator base;
    uint64_t used = 0;
    uint64_t limit = 0;
};

// Sixteen header bytes rather than sizeof(size_t), so the pointer handed out keeps malloc's
// alignment up to 16 bytes.
constexpr size_t kHeader = 16;

void* Allocate(Jbig2Allocator* allocator, size_t size)
{
    auto* capped = reinterpret_cast<CappedAllocator*>(allocator);
    // Written as a subtraction so that used + size cannot overflow: with limit 100 and used 90, a
    // request of 20 exceeds the 10 left and fails. The second test keeps size + kHeader from
    // wrapping.
    if (size > capped->limit - capped->used || size > SIZE_MAX - kHeader)
        return nullptr;
    auto* block = static_cast<uint8_t*>(std::malloc(size + kHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    capped->used += size;
    return block + kHeader;
}

void Free(Jbig2Allocator* allocator, void* p)
{
    if (!p)
        return;
    auto* capped = reinterpret_cast<CappedAllocator*>(allocator);
    uint8_t* block = static_cast<uint8_t*>(p) - kHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    capped->used -= size;
    std::free(block);
}

void* Reallocate(Jbig2Allocator* allocator, void* p, size_t size)
{
    if (!p)
        return Allocate(allocator, size);
    auto* capped = reinterpret_cast<CappedAllocator*>(allocator);
    uint8_t* block = static_cast<uint8_t*>(p) - kHeader;
    size_t old;
    std::memcpy(&old, block, sizeof old);
    // Only growth is checked against the limit: going from 8 to 12 bytes needs 4 more of the
    // budget, while shrinking passes this check.
    if (size > old && (size - old > capped->limit - capped->used || size > SIZE_MAX - kHeader))
        return nullptr;
    auto* grown = static_cast<uint8_t*>(std::realloc(block, size + kHeader));
    if (!grown)
        return nullptr;
    std::memcpy(grown, &size, sizeof size);
    capped->used = capped->used - old + size;
    return grown + kHeader;
}

void Quiet(void*, const char*, Jbig2Severity, uint32_t) {}

} // namespace

bool DecodeJBIG2(
    const uint8_t* data, size_t size, const uint8_t* globals, size_t globalsSize, uint64_t maxBytes, Jbig2Bitmap* out)
{
    CappedAllocator allocator;
    allocator.base.alloc = Allocate;
    allocator.base.free = Free;
    allocator.base.realloc = Reallocate;
    allocator.limit = maxBytes;
    Jbig2GlobalCtx* global = nullptr;
    if (globals && globalsSize > 0) {
        Jbig2Ctx* globalCtx = jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, nullptr, Quiet, nullptr);
        if (!globalCtx)
            return false;
        if (jbig2_data_in(globalCtx, globals, globalsSize) < 0) {
            jbig2_ctx_free(globalCtx);
            return false;
        }
        global = jbig2_make_global_ctx(globalCtx);
        if (!global)
            return false;
    }
    Jbig2Ctx* ctx = jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, global, Quiet, nullptr);
    bool ok = false;
    if (ctx) {
        if (jbig2_data_in(ctx, data, size) >= 0) {
            jbig2_complete_page(ctx);
            Jbig2Image* page = jbig2_page_out(ctx);
            if (page) {
                // Rejects a page whose rows are too narrow for its width: 9 pixels need at least 2
                // bytes a row.
                if (page->width > 0 && page->height > 0 && page->stride >= (page->width + 7) / 8 && page->data) {
                    out->width = page->width;
                    out->height = page->height;
                    out->stride = page->stride;
                    // Widened to size_t before multiplying, so stride times height is not computed
                    // in 32 bits.
                    size_t bytes = static_cast<size_t>(page->stride) * page->height;
                    out->rows.assign(page->data, page->data + bytes);
                    // JBIG2's 1 is black; the PDF filter's output has 0 for black.
                    for (uint8_t& b : out->rows)
                        b = static_cast<uint8_t>(~b);
                    ok = true;
                }
                jbig2_release_page(ctx, page);
            }
        }
        jbig2_ctx_free(ctx);
    }
    if (global)
        jbig2_global_ctx_free(global);
    return ok;
}
