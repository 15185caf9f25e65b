#include "PlatformDeflate.h"

#include "CairoBytes.h"
#include "InflateTestSupport.h"
#include "PlatformKeptMemory.h"
#include "PlatformMemory.h"
#include "PlatformPdfSurface.h"

#include <cairo.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like runs with noise: compressible, but not to nothing.
Bytes Sample(size_t length)
{
    Bytes bytes(length);
    uint32_t state = 12345;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        const char text = "q 1 0 0 1 cm\n"[i % 13];
        bytes[i] = static_cast<uint8_t>((state >> 24) % 5 == 0 ? state >> 16 : static_cast<uint32_t>(text));
    }
    return bytes;
}

// Deflates `input` in one Z_FINISH call on an opened stream, then ends the stream; empty when either fails.
Bytes FinishWhole(z_stream& z, const Bytes& input)
{
    Bytes out(deflateBound(&z, input.size()));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = PlatformDeflate(&z, Z_FINISH);
    out.resize(z.total_out);
    const int ended = PlatformDeflateEnd(&z);
    return result == Z_STREAM_END && ended == Z_OK ? out : Bytes();
}

struct Plan {
    const char* name;
    size_t length; // input bytes
    size_t chunk; // given per deflate call
    size_t room; // output space per call
    size_t limit; // gathering limit
    size_t syncAfter; // a Z_SYNC_FLUSH after this many bytes (0: none)
    bool oneCall; // compressed in one call (else zlib took over)
};

} // namespace

// Drives gathered streams as zlib's callers do, through the ordinary zlib calls, and demands a zlib stream that
// inflates back to the input with the counters right, whichever road it took.
TEST(PlatformDeflateTest, GatheredStreamsInflateBackWhateverTheRoad)
{
    const Plan plans[] = {
        {"sixteen kilobytes at a time, as cairo gives them", 1 << 20, 16 << 10, 16 << 10, 64 << 20, 0, true},
        {"an empty stream", 0, 1, 16 << 10, 64 << 20, 0, true},
        {"one byte of room at a time", 5000, 5000, 1, 64 << 20, 0, true},
        {"past the limit: zlib takes over", 1 << 20, 16 << 10, 16 << 10, 100 << 10, 0, false},
        {"past the limit with little room", 300 << 10, 64 << 10, 7, 100 << 10, 0, false},
        {"a sync flush on the way", 200 << 10, 10 << 10, 16 << 10, 64 << 20, 70 << 10, false},
    };
    for (const Plan& plan : plans) {
        SCOPED_TRACE(plan.name);
        const Bytes input = Sample(plan.length);
        z_stream z{};
        const size_t oneCallBefore = PlatformOneCallStreamCount();
        ASSERT_EQ(PlatformGatherDeflateStream(&z, Z_DEFAULT_COMPRESSION, plan.limit), Z_OK);
        Bytes out;
        Bytes room(plan.room);
        size_t given = 0;
        bool synced = false;
        int result = Z_OK;
        for (int calls = 0; result != Z_STREAM_END; ++calls) {
            ASSERT_LT(calls, 10'000'000) << "the stream never finishes";
            const bool syncDue = plan.syncAfter && !synced && given == plan.syncAfter;
            if (z.avail_in == 0 && given < input.size() && !syncDue) {
                size_t n = std::min(plan.chunk, input.size() - given);
                if (plan.syncAfter && !synced)
                    n = std::min(n, plan.syncAfter - given);
                z.next_in = const_cast<Bytef*>(input.data() + given);
                z.avail_in = static_cast<uInt>(n);
                given += n;
            }
            const bool syncNow = syncDue && z.avail_in == 0;
            const int flush =
                given == input.size() && z.avail_in == 0 && !syncNow ? Z_FINISH : (syncNow ? Z_SYNC_FLUSH : Z_NO_FLUSH);
            z.next_out = room.data();
            z.avail_out = static_cast<uInt>(room.size());
            result = PlatformDeflate(&z, flush);
            ASSERT_TRUE(result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR) << result;
            out.insert(out.end(), room.data(), room.data() + (room.size() - z.avail_out));
            if (syncNow && z.avail_out != 0) {
                // Everything given so far can be read from what came out so far.
                synced = true;
                Bytes prefix;
                ASSERT_TRUE(Inflate(out.data(), out.size(), prefix, Z_SYNC_FLUSH));
                EXPECT_TRUE(prefix == Bytes(input.begin(), input.begin() + static_cast<long>(given)));
            }
        }
        EXPECT_EQ(z.total_in, input.size());
        EXPECT_EQ(z.total_out, out.size());
        EXPECT_EQ(PlatformDeflate(&z, Z_FINISH), Z_STREAM_END); // and stays finished
        // zlib's other calls find no state of theirs here, and say so.
        EXPECT_EQ(deflateReset(&z), Z_STREAM_ERROR);
        EXPECT_EQ(PlatformDeflateEnd(&z), Z_OK);
        EXPECT_EQ(PlatformOneCallStreamCount() - oneCallBefore, plan.oneCall ? 1u : 0u);
        Bytes back;
        ASSERT_TRUE(Inflate(out.data(), out.size(), back));
        EXPECT_TRUE(back == input);
        if (plan.length >= (1 << 20)) {
            EXPECT_LT(out.size(), input.size() / 2);
        }
    }
}

// Gathered streams are found by their address, not through zlib's state: the state stays null, two streams
// open at once keep apart, an ended stream is forgotten, and an address whose stream was never ended serves a
// new gathered stream or a plain zlib one as if it were fresh.
TEST(PlatformDeflateTest, GatheredStreamsLiveInASideTable)
{
    const Bytes first = Sample(200 << 10);
    const Bytes second = [] {
        Bytes bytes = Sample(150 << 10);
        std::reverse(bytes.begin(), bytes.end());
        return bytes;
    }();
    z_stream a{}, b{};
    ASSERT_EQ(PlatformGatherDeflateStream(&a, Z_DEFAULT_COMPRESSION, 64 << 20), Z_OK);
    ASSERT_EQ(PlatformGatherDeflateStream(&b, 1, 64 << 20), Z_OK);
    EXPECT_EQ(a.state, nullptr);
    EXPECT_EQ(b.state, nullptr);
    // Interleaved halves, then each finished.
    for (int half = 0; half < 2; ++half) {
        for (auto [z, input] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
            const size_t from = half * input->size() / 2, to = (half + 1) * input->size() / 2;
            z->next_in = const_cast<Bytef*>(input->data() + from);
            z->avail_in = static_cast<uInt>(to - from);
            Bytes none(16);
            z->next_out = none.data();
            z->avail_out = static_cast<uInt>(none.size());
            ASSERT_EQ(PlatformDeflate(z, Z_NO_FLUSH), Z_OK);
            EXPECT_EQ(z->avail_out, none.size()) << "gathered, nothing out yet";
            EXPECT_EQ(z->state, nullptr);
        }
    }
    for (auto [z, input] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
        Bytes out(input->size() + 1024);
        z->next_out = out.data();
        z->avail_out = static_cast<uInt>(out.size());
        ASSERT_EQ(PlatformDeflate(z, Z_FINISH), Z_STREAM_END);
        out.resize(z->total_out);
        EXPECT_EQ(PlatformDeflateEnd(z), Z_OK);
        EXPECT_EQ(PlatformDeflateEnd(z), Z_STREAM_ERROR) << "ended: zlib's again, and zlib finds no state";
        Bytes back;
        ASSERT_TRUE(Inflate(out.data(), out.size(), back));
        EXPECT_TRUE(back == *input);
    }

    // Opened and never ended; the same address then opens anew, gathered and as zlib's own.
    z_stream c{};
    ASSERT_EQ(PlatformGatherDeflateStream(&c, 6, 64 << 20), Z_OK);
    c = z_stream{};
    ASSERT_EQ(PlatformGatherDeflateStream(&c, 6, 64 << 20), Z_OK);
    Bytes again = FinishWhole(c, first);
    Bytes back;
    ASSERT_TRUE(Inflate(again.data(), again.size(), back));
    EXPECT_TRUE(back == first);
    ASSERT_EQ(PlatformGatherDeflateStream(&c, 6, 64 << 20), Z_OK);
    c = z_stream{};
    ASSERT_EQ(PlatformDeflateInit(nullptr, &c, 6, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))), Z_OK);
    EXPECT_NE(c.state, nullptr);
    const Bytes zlibs = FinishWhole(c, first);
    Bytes reference(compressBound(first.size()));
    uLongf referenceLength = reference.size();
    ASSERT_EQ(compress2(reference.data(), &referenceLength, first.data(), first.size(), 6), Z_OK);
    reference.resize(referenceLength);
    EXPECT_TRUE(zlibs == reference);
}

TEST(PlatformDeflateTest, BadLevelsAreRefused)
{
    z_stream z{};
    EXPECT_EQ(PlatformGatherDeflateStream(&z, 10, 1 << 20), Z_STREAM_ERROR);
    EXPECT_EQ(PlatformGatherDeflateStream(&z, -2, 1 << 20), Z_STREAM_ERROR);
    EXPECT_EQ(PlatformGatherDeflateStream(nullptr, 6, 1 << 20), Z_STREAM_ERROR);
}

// Once switched on, the stand-in gathers a stream only when its deflateInit comes from libcairo's code; a
// stream opened from anywhere else is zlib's own (it has zlib's state, and gives zlib's bytes).
TEST(PlatformDeflateTest, OnlyStreamsOpenedFromCairoAreGathered)
{
    std::string pdf;
    cairo_surface_destroy(PlatformCreatePdfStreamSurface(AppendCairoBytes, &pdf, 100, 100));
    ASSERT_TRUE(PlatformActiveStandIns().deflate)
        << "the deflate stand-in is off (other releases, or " << kPlatformStandInsVariable << " set)";
    const void* inCairo = dlsym(RTLD_DEFAULT, "cairo_surface_finish");
    ASSERT_TRUE(PlatformInsideCairo(inCairo));
    const Bytes input = Sample(100 << 10);
    Bytes reference(compressBound(input.size()));
    uLongf referenceLength = reference.size();
    ASSERT_EQ(compress2(reference.data(), &referenceLength, input.data(), input.size(), 6), Z_OK);
    reference.resize(referenceLength);
    struct Case {
        const char* what;
        const void* caller;
        bool gathered;
    };
    const Case cases[] = {
        {"from cairo", inCairo, true},
        {"from this program", reinterpret_cast<const void*>(&Sample), false},
        {"from zlib", dlsym(RTLD_DEFAULT, "compress2"), false},
        {"from nowhere", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = PlatformGatheredStreamCount();
        z_stream z{};
        ASSERT_EQ(PlatformDeflateInit(c.caller, &z, Z_DEFAULT_COMPRESSION, ZLIB_VERSION, sizeof(z_stream)), Z_OK);
        EXPECT_EQ(PlatformGatheredStreamCount() - before, c.gathered ? 1u : 0u);
        EXPECT_EQ(z.state == nullptr, c.gathered);
        const Bytes out = FinishWhole(z, input);
        Bytes back;
        ASSERT_TRUE(Inflate(out.data(), out.size(), back));
        EXPECT_TRUE(back == input);
        if (!c.gathered) {
            EXPECT_TRUE(out == reference);
        }
    }
    // A caller that is cairo but does not speak this zlib's version or stream size is left to zlib.
    z_stream z{};
    EXPECT_EQ(PlatformDeflateInit(inCairo, &z, 6, "2.0.0", sizeof(z_stream)), Z_VERSION_ERROR);
    EXPECT_EQ(PlatformDeflateInit(inCairo, &z, 6, ZLIB_VERSION, sizeof(z_stream) - 8), Z_VERSION_ERROR);
}

// The buffers of a large stream (its gathered bytes and its compressed form) are kept for the next one while
// the heap keeps nothing itself: a stream of the same size takes them again and the kept memory does not grow.
// While the heap keeps freed memory, a finished buffer goes back to the heap; the release empties the list.
TEST(PlatformDeflateTest, LargeStreamsReuseKeptBuffers)
{
    PlatformReleaseFreedMemory();
    ASSERT_EQ(PlatformKeptMemoryBytes(), 0u);
    const Bytes input = Sample(3 << 20);
    const auto compress = [&] {
        z_stream z{};
        EXPECT_EQ(PlatformGatherDeflateStream(&z, Z_DEFAULT_COMPRESSION, 64 << 20), Z_OK);
        const Bytes out = FinishWhole(z, input);
        Bytes back;
        EXPECT_TRUE(Inflate(out.data(), out.size(), back));
        EXPECT_TRUE(back == input);
    };
    compress();
    const size_t kept = PlatformKeptMemoryBytes();
    EXPECT_GE(kept, 2 * input.size()) << "the gathered bytes and the compressed form";
    compress();
    compress();
    EXPECT_EQ(PlatformKeptMemoryBytes(), kept);
    PlatformKeepFreedMemory();
    compress();
    EXPECT_EQ(PlatformKeptMemoryBytes(), 0u) << "taken from the list, handed to the heap";
    PlatformReleaseFreedMemory();
}

TEST(PlatformDeflateTest, InflateRawInOneCall)
{
    const Bytes input = Sample(100 << 10);
    // Raw deflate data, as ZIP items hold it.
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const Bytes raw = FinishWhole(z, input);
    ASSERT_FALSE(raw.empty());
    Bytes trailing = raw;
    trailing.insert(trailing.end(), {1, 2, 3});

    struct Case {
        const char* what;
        Bytes data;
        size_t room;
        int code;
        size_t produced;
    };
    const Case cases[] = {
        {"exactly", raw, input.size(), Z_STREAM_END, input.size()},
        {"room to spare", raw, input.size() + 100, Z_STREAM_END, input.size()},
        {"bytes after the end", trailing, input.size(), Z_STREAM_END, input.size()},
        {"too little room", raw, input.size() - 1, Z_BUF_ERROR, 0},
        {"cut short", Bytes(raw.begin(), raw.end() - 20), input.size(), Z_DATA_ERROR, 0},
        {"not deflate data", Bytes(100, 0xFF), input.size(), Z_DATA_ERROR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(c.room);
        size_t produced = 7;
        EXPECT_EQ(PlatformInflateRaw(c.data.data(), c.data.size(), out.data(), out.size(), produced), c.code);
        if (c.code == Z_STREAM_END) {
            EXPECT_EQ(produced, c.produced);
            EXPECT_TRUE(Bytes(out.begin(), out.begin() + static_cast<long>(input.size())) == input);
        }
    }
}
