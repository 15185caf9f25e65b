// ZIP package reader: reading a large deflated part against a bare zlib inflate of the same bytes, and
// reading central directories of growing size (the cost per item should stay flat).
#include "XMemoryStream.h"
#include "XZipArchive.h"
#include "ZipWriter.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kPartSize = 32u << 20;

// Page-like markup with varying numbers: compresses about as well as real page parts.
std::string PageMarkup(size_t n)
{
    std::string s;
    s.reserve(n + 128);
    uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += "<Path Data=\"M " + std::to_string(x % 997) + "," + std::to_string((x >> 10) % 991) + " L " +
            std::to_string((x >> 5) % 983) + ",7\" Fill=\"#FF" + std::to_string(x % 10) + "0000\"/>\n";
    }
    s.resize(n);
    return s;
}

struct LargePart {
    std::string archive;
    std::string compressed;

    LargePart()
    {
        std::string data = PageMarkup(kPartSize);
        compressed = ZipWriter::Deflate(data);
        ZipWriter zip;
        zip.Add("Documents/1/Pages/1.fpage", data, 8);
        archive = zip.Build();
    }
};

const LargePart& Large()
{
    static LargePart large;
    return large;
}

void BM_ReadPartDeflated32MB(benchmark::State& state)
{
    const LargePart& large = Large();
    XZipArchive archive;
    archive.SetStream(new XMemoryStream(reinterpret_cast<const uint8_t*>(large.archive.data()), large.archive.size()));
    archive.ReadDirectory();
    for (auto _ : state) {
        auto part = archive.ReadPart("/Documents/1/Pages/1.fpage");
        benchmark::DoNotOptimize(part->data.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPartSize));
}
BENCHMARK(BM_ReadPartDeflated32MB)->Unit(benchmark::kMillisecond);

// The floor: one raw inflate of the same bytes into a buffer of the same size (allocated and zeroed as the
// reader's part buffer is).
void BM_BareInflate32MB(benchmark::State& state)
{
    const LargePart& large = Large();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[kPartSize + 1]());
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(large.compressed.data()));
        z.avail_in = static_cast<uInt>(large.compressed.size());
        z.next_out = out.get();
        z.avail_out = static_cast<uInt>(kPartSize);
        int rc = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (rc != Z_STREAM_END)
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPartSize));
}
BENCHMARK(BM_BareInflate32MB)->Unit(benchmark::kMillisecond);

std::string Directory(int items)
{
    ZipWriter zip;
    for (int i = 0; i < items; ++i)
        zip.Add("Documents/1/Pages/" + std::to_string((i * 7919) % items) + ".fpage", "x", 0);
    return zip.Build();
}

void BM_ReadDirectory(benchmark::State& state)
{
    int items = static_cast<int>(state.range(0));
    std::string bytes = Directory(items);
    for (auto _ : state) {
        XZipArchive archive;
        archive.SetStream(new XMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        archive.ReadDirectory();
        benchmark::DoNotOptimize(archive.entries.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * items);
}
BENCHMARK(BM_ReadDirectory)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
