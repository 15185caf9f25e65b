#include "PlatformDeflate.h"

#include "PlatformKeptBlocks.h"
#include "PlatformLibrary.h"
#include "PlatformMemory.h"
#include "PlatformPdfSurface.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// zlib's own functions, found after this program's stand-ins.
struct Zlib {
    decltype(&deflateInit_) init = nullptr;
    decltype(&deflateInit2_) init2 = nullptr;
    decltype(&deflate) step = nullptr;
    decltype(&deflateEnd) end = nullptr;
};

const Zlib& Real()
{
    static const Zlib zlib = [] {
        Zlib z;
        PlatformFunctionFinder finder(RTLD_NEXT);
        finder.Find("deflateInit_", z.init);
        finder.Find("deflateInit2_", z.init2);
        finder.Find("deflate", z.step);
        finder.Find("deflateEnd", z.end);
        return finder.Complete() ? z : Zlib{};
    }();
    return zlib;
}

std::atomic<bool> gOn{false};
std::atomic<size_t> gGathered{0};
std::atomic<size_t> gOneCall{0};

enum class Mode { Gathering, Handing, Zlib };

struct Gathered {
    Mode mode = Mode::Gathering;
    int level = 6; // zlib's, should the stream turn to zlib
    int oneCallLevel = 6; // libdeflate's
    size_t limit = 0;
    uint8_t* input = nullptr; // gathered bytes; after a turn to zlib, those zlib has not yet taken
    size_t inputLength = 0;
    size_t inputCapacity = 0;
    size_t inputTaken = 0;
    uint8_t* output = nullptr; // compressed in one call, being handed out
    size_t outputCapacity = 0;
    size_t outputLength = 0;
    size_t outputSent = 0;
    z_stream reserve{}; // small zlib state made on opening: the turn to zlib cannot fail for want of memory
    z_stream full{};
    z_stream* zlib = nullptr; // the one in use after the turn: &full once it opened, else &reserve
};

// The side table: gathered streams by the address of their z_stream. A gathered stream's `state` stays null,
// so a stream with a state is zlib's and is never looked up; zlib's own functions refuse a null state.
struct StreamTable {
    std::mutex lock;
    std::unordered_map<const z_stream*, Gathered*> streams;
};

StreamTable& Table()
{
    static StreamTable* const table = new StreamTable; // never destroyed: streams may end during exit
    return *table;
}

Gathered* GatheredOf(z_streamp stream)
{
    if (!stream || stream->state)
        return nullptr;
    StreamTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.streams.find(stream);
    return found == table.streams.end() ? nullptr : found->second;
}

// Buffers of a megabyte or more, kept for the next streams once a stream is done with them: a large image's
// samples and their compressed form otherwise take fresh pages, faulted in one by one, for every image. A
// stream that grows past a megabyte, and a compressed result of that size, take the smallest kept buffer
// that holds them, whose pages are there already. While the heap keeps freed memory itself (PlatformMemory.h) a
// finished buffer goes back to the heap instead, where the converter's other blocks can use it too. The list
// is one of the process's kept memory (PlatformKeptMemory.h). Smaller buffers are the heap's.
constexpr size_t kKeptBuffer = size_t(1) << 20;
constexpr size_t kKeptBuffers = 4;
constexpr size_t kKeptBufferBytes = size_t(64) << 20;

PlatformKeptBlocks& KeptBuffers()
{
    // Never destroyed: streams may end during exit.
    static PlatformKeptBlocks* const kept = new PlatformKeptBlocks(kKeptBuffers, kKeptBufferBytes);
    return *kept;
}

void FreeBuffer(void* buffer)
{
    std::free(buffer);
}

// A buffer of at least `bytes` and its capacity: a kept one when one is large enough, else the heap's; null
// when memory is short.
uint8_t* TakeBuffer(size_t bytes, size_t& capacity)
{
    if (bytes >= kKeptBuffer)
        if (void* kept = KeptBuffers().TakeAnyFit(bytes, &capacity))
            return static_cast<uint8_t*>(kept);
    capacity = bytes;
    return static_cast<uint8_t*>(std::malloc(bytes));
}

void GiveBuffer(uint8_t* buffer, size_t capacity)
{
    if (!buffer)
        return;
    if (capacity < kKeptBuffer || PlatformKeepingFreedMemory())
        std::free(buffer);
    else
        KeptBuffers().Keep(buffer, capacity, FreeBuffer);
}

void ReleaseInput(Gathered* g)
{
    GiveBuffer(g->input, g->inputCapacity);
    g->input = nullptr;
    g->inputLength = g->inputCapacity = g->inputTaken = 0;
}

bool Gather(Gathered* g, const uint8_t* bytes, size_t length)
{
    if (length > g->limit - g->inputLength)
        return false;
    if (g->inputLength + length > g->inputCapacity) {
        size_t capacity = std::max<size_t>(g->inputCapacity * 2, size_t(64) << 10);
        capacity = std::min(std::max(capacity, g->inputLength + length), g->limit);
        size_t taken = 0;
        uint8_t* kept =
            capacity >= kKeptBuffer && g->inputCapacity < kKeptBuffer ? TakeBuffer(capacity, taken) : nullptr;
        if (kept) {
            // Past a megabyte: into a kept buffer, usually large enough for the rest of the stream.
            if (g->inputLength)
                std::memcpy(kept, g->input, g->inputLength);
            std::free(g->input);
            g->input = kept;
            g->inputCapacity = taken;
        } else {
            auto* grown = static_cast<uint8_t*>(std::realloc(g->input, capacity));
            if (!grown)
                return false;
            g->input = grown;
            g->inputCapacity = capacity;
        }
    }
    std::memcpy(g->input + g->inputLength, bytes, length);
    g->inputLength += length;
    return true;
}

// One compressor per level and thread, kept: making one costs more than compressing a small stream.
struct Compressors {
    std::array<libdeflate_compressor*, 10> byLevel{};
    ~Compressors()
    {
        for (libdeflate_compressor* c : byLevel)
            if (c)
                libdeflate_free_compressor(c);
    }
};

libdeflate_compressor* CompressorFor(int level)
{
    thread_local Compressors compressors;
    libdeflate_compressor*& c = compressors.byLevel[static_cast<size_t>(level)];
    if (!c)
        c = libdeflate_alloc_compressor(level);
    return c;
}

bool CompressInOneCall(Gathered* g)
{
    libdeflate_compressor* compressor = CompressorFor(g->oneCallLevel);
    if (!compressor)
        return false;
    const size_t bound = libdeflate_zlib_compress_bound(compressor, g->inputLength);
    size_t capacity = 0;
    uint8_t* output = TakeBuffer(bound, capacity);
    if (!output)
        return false;
    const size_t length = libdeflate_zlib_compress(compressor, g->input, g->inputLength, output, bound);
    if (length == 0) {
        GiveBuffer(output, capacity);
        return false;
    }
    g->output = output;
    g->outputCapacity = capacity;
    g->outputLength = length;
    g->outputSent = 0;
    g->mode = Mode::Handing;
    ReleaseInput(g);
    gOneCall.fetch_add(1, std::memory_order_relaxed);
    return true;
}

int Hand(z_streamp stream, Gathered* g)
{
    const size_t left = g->outputLength - g->outputSent;
    if (left == 0)
        return Z_STREAM_END;
    if (stream->avail_out == 0 || !stream->next_out)
        return Z_BUF_ERROR;
    const size_t n = std::min<size_t>(left, stream->avail_out);
    std::memcpy(stream->next_out, g->output + g->outputSent, n);
    g->outputSent += n;
    stream->next_out += n;
    stream->avail_out -= static_cast<uInt>(n);
    stream->total_out += n;
    return g->outputSent == g->outputLength ? Z_STREAM_END : Z_OK;
}

// One zlib call on `bytes` with the caller's output space; what it took and wrote is counted on the caller's
// stream. Gathered bytes were counted in total_in when they came.
int ZlibStep(z_streamp stream, Gathered* g, const uint8_t* bytes, size_t length, int flush, size_t& taken)
{
    z_stream* z = g->zlib;
    z->next_in = const_cast<Bytef*>(bytes);
    z->avail_in = static_cast<uInt>(std::min<size_t>(length, UINT_MAX));
    z->next_out = stream->next_out;
    z->avail_out = stream->avail_out;
    const int result = Real().step(z, flush);
    taken = static_cast<size_t>(z->next_in - bytes);
    const size_t written = static_cast<size_t>(z->next_out - stream->next_out);
    stream->next_out = z->next_out;
    stream->avail_out = z->avail_out;
    stream->total_out += written;
    return result;
}

int DeflateWithZlib(z_streamp stream, Gathered* g, int flush)
{
    // What was gathered goes first; the caller's own bytes wait until it is all taken.
    while (g->inputTaken < g->inputLength) {
        size_t taken = 0;
        const uInt room = stream->avail_out;
        const int result =
            ZlibStep(stream, g, g->input + g->inputTaken, g->inputLength - g->inputTaken, Z_NO_FLUSH, taken);
        g->inputTaken += taken;
        if (result != Z_OK && result != Z_BUF_ERROR)
            return result;
        if (g->inputTaken < g->inputLength) // out of room: the caller comes back with more
            return taken == 0 && stream->avail_out == room ? Z_BUF_ERROR : Z_OK;
    }
    if (g->input)
        ReleaseInput(g);
    size_t taken = 0;
    const int result = ZlibStep(stream, g, stream->next_in, stream->avail_in, flush, taken);
    stream->next_in += taken;
    stream->avail_in -= static_cast<uInt>(taken);
    stream->total_in += taken;
    return result;
}

void TurnToZlib(Gathered* g)
{
    // The full state compresses as zlib does by default; the small one only when memory is short.
    if (Real().init2(&g->full, g->level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
            static_cast<int>(sizeof(z_stream))) == Z_OK) {
        g->zlib = &g->full;
    } else {
        g->zlib = &g->reserve;
    }
    g->mode = Mode::Zlib;
}

int DeflateGathered(z_streamp stream, Gathered* g, int flush)
{
    if (flush < Z_NO_FLUSH || flush > Z_TREES || (stream->avail_in != 0 && !stream->next_in))
        return Z_STREAM_ERROR;
    switch (g->mode) {
    case Mode::Zlib: return DeflateWithZlib(stream, g, flush);
    case Mode::Handing:
        if (stream->avail_in != 0)
            return Z_BUF_ERROR; // finished: no more input
        return flush == Z_FINISH ? Hand(stream, g) : Z_STREAM_ERROR;
    case Mode::Gathering: break;
    }
    const bool hadInput = stream->avail_in != 0;
    if (hadInput) {
        if (!Gather(g, stream->next_in, stream->avail_in)) {
            TurnToZlib(g);
            return DeflateWithZlib(stream, g, flush);
        }
        stream->total_in += stream->avail_in;
        stream->next_in += stream->avail_in;
        stream->avail_in = 0;
    }
    if (flush == Z_NO_FLUSH)
        return hadInput ? Z_OK : Z_BUF_ERROR;
    if (flush != Z_FINISH || !CompressInOneCall(g)) {
        TurnToZlib(g);
        return DeflateWithZlib(stream, g, flush);
    }
    return Hand(stream, g);
}

void FreeGathered(Gathered* g)
{
    ReleaseInput(g);
    GiveBuffer(g->output, g->outputCapacity);
    if (g->zlib == &g->full)
        Real().end(&g->full);
    Real().end(&g->reserve);
    delete g;
}

// Takes the stream at `stream` out of the table; null when it holds none there.
Gathered* TakeGathered(const z_stream* stream)
{
    StreamTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.streams.find(stream);
    if (found == table.streams.end())
        return nullptr;
    Gathered* g = found->second;
    table.streams.erase(found);
    return g;
}

void EndGathered(z_streamp stream)
{
    if (Gathered* g = TakeGathered(stream))
        FreeGathered(g);
    stream->state = nullptr;
}

} // namespace

size_t PlatformGatheredStreamCount()
{
    return gGathered.load(std::memory_order_relaxed);
}

size_t PlatformOneCallStreamCount()
{
    return gOneCall.load(std::memory_order_relaxed);
}

int PlatformGatherDeflateStream(z_streamp stream, int level, size_t gatherLimit)
{
    if (!stream || level < Z_DEFAULT_COMPRESSION || level > 9)
        return Z_STREAM_ERROR;
    if (!Real().init2)
        return Z_STREAM_ERROR;
    auto* g = new (std::nothrow) Gathered;
    if (!g)
        return Z_MEM_ERROR;
    g->level = level == Z_DEFAULT_COMPRESSION ? 6 : level;
    // zlib's default level is met by libdeflate's greedy level 4: on PDF streams (fonts, page content, image
    // samples) it writes within about one percent of zlib's default size, at about four fifths of the time of
    // libdeflate's level 6. A level asked for by number is kept.
    g->oneCallLevel = level == Z_DEFAULT_COMPRESSION ? 4 : level;
    g->limit = gatherLimit;
    // A 512-byte window and the smallest hash: a few kilobytes.
    if (Real().init2(&g->reserve, g->level, Z_DEFLATED, 9, 1, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
            static_cast<int>(sizeof(z_stream))) != Z_OK) {
        delete g;
        return Z_MEM_ERROR;
    }
    // A record left at this address by a stream that was never ended goes now.
    if (Gathered* stale = TakeGathered(stream))
        FreeGathered(stale);
    try {
        StreamTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        table.streams.emplace(stream, g);
    } catch (const std::bad_alloc&) {
        FreeGathered(g);
        return Z_MEM_ERROR;
    }
    stream->msg = nullptr;
    stream->total_in = stream->total_out = 0;
    stream->data_type = Z_UNKNOWN;
    stream->adler = 1;
    stream->state = nullptr; // zlib's functions find no state of theirs; ours is in the table
    gGathered.fetch_add(1, std::memory_order_relaxed);
    return Z_OK;
}

uint32_t PlatformAdler32(uint32_t adler, const void* bytes, size_t length)
{
    return length == 0 ? adler : libdeflate_adler32(adler, bytes, length);
}

int PlatformInflateRaw(const void* input, size_t inputLength, void* output, size_t outputLength, size_t& produced)
{
    produced = 0;
    // One per thread, kept: making one costs about as much as inflating a small part.
    struct Decompressor {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Decompressor()
        {
            if (d)
                libdeflate_free_decompressor(d);
        }
    };
    thread_local Decompressor decompressor;
    if (!decompressor.d)
        return Z_MEM_ERROR;
    size_t taken = 0;
    switch (
        libdeflate_deflate_decompress_ex(decompressor.d, input, inputLength, output, outputLength, &taken, &produced)) {
    case LIBDEFLATE_SUCCESS: return Z_STREAM_END;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return Z_BUF_ERROR;
    default: return Z_DATA_ERROR;
    }
}

void PlatformSwitchOnDeflateStandIn()
{
    gOn.store(true, std::memory_order_release);
}

bool PlatformDeflateStandInIsOn()
{
    return gOn.load(std::memory_order_acquire);
}

int PlatformDeflateInit(const void* caller, z_streamp stream, int level, const char* version, int streamSize)
{
    const Zlib& real = Real();
    // A gathered stream at this address that its caller never ended is dropped: the address is a new stream.
    if (stream)
        if (Gathered* stale = TakeGathered(stream))
            FreeGathered(stale);
    if (PlatformDeflateStandInIsOn() && PlatformInsideCairo(caller) && version && version[0] == ZLIB_VERSION[0] &&
        streamSize == static_cast<int>(sizeof(z_stream)) &&
        PlatformGatherDeflateStream(stream, level, kPlatformDeflateGatherLimit) == Z_OK)
        return Z_OK;
    return real.init ? real.init(stream, level, version, streamSize) : Z_VERSION_ERROR;
}

int PlatformDeflate(z_streamp stream, int flush)
{
    if (Gathered* g = GatheredOf(stream))
        return DeflateGathered(stream, g, flush);
    return Real().step ? Real().step(stream, flush) : Z_STREAM_ERROR;
}

int PlatformDeflateEnd(z_streamp stream)
{
    if (GatheredOf(stream)) {
        EndGathered(stream);
        return Z_OK;
    }
    return Real().end ? Real().end(stream) : Z_STREAM_ERROR;
}

#if VELLUMAX_STANDIN_SYMBOLS

// The stand-ins. zlib.h declares them; defined here, they come before the library's in every lookup.

extern "C" int deflateInit_(z_streamp stream, int level, const char* version, int streamSize)
{
    return PlatformDeflateInit(__builtin_return_address(0), stream, level, version, streamSize);
}

extern "C" int deflate(z_streamp stream, int flush)
{
    return PlatformDeflate(stream, flush);
}

extern "C" int deflateEnd(z_streamp stream)
{
    return PlatformDeflateEnd(stream);
}

#endif
