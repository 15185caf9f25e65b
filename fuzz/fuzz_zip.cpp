// ZIP package reader over arbitrary bytes. Must never crash, hang, read or write out of bounds, or allocate
// from a declared size the input's bytes do not back (the replay runs with a 64 MB malloc limit): every
// failure is an XError carrying the reader's code.
#include "FuzzMallocLimit.h"
#include "XError.h"
#include "XMemoryStream.h"
#include "XPSPartNames.h"
#include "XZipArchive.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxInput = 1 << 20;
// A true deflate bomb under 1 MB can justify parts far above the 64 MB malloc limit (its sizes lie within
// deflate's ratio); such an archive's parts are not read. Sizes beyond the ratio are not counted: the reader
// must refuse those itself, before allocating.
constexpr int64_t kMaxJustifiedTotal = 32 << 20;

void TryRead(XZipArchive& archive, const std::string& name, bool readParts)
{
    (void)ZipHasPart(&archive, name);
    if (!readParts)
        return;
    try {
        auto part = archive.ReadPart(name);
        if (part && part->data[part->size] != 0)
            __builtin_trap(); // the data must be NUL-terminated
    } catch (const XError&) {}
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    AddFuzzMallocLimit(argc, argv, 64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    XZipArchive archive;
    archive.SetStream(new XMemoryStream(data, size));
    try {
        archive.ReadDirectory();
    } catch (const XError&) {
        return 0;
    }
    int64_t justified = 0;
    for (const auto& entry : archive.entries)
        if (entry.size <= entry.compressedSize * 1032 + (1 << 20))
            justified += entry.size;
    bool readParts = justified <= kMaxJustifiedTotal;
    std::vector<std::string> names;
    for (const auto& entry : archive.entries) {
        names.emplace_back(entry.name);
        // The base name of an interleaved part.
        size_t bracket = entry.name.rfind("/[");
        if (bracket != std::string::npos)
            names.emplace_back(entry.name.substr(0, bracket));
    }
    for (const auto& name : names) {
        TryRead(archive, name, readParts);
        std::string resolved = ResolvePartName("/Documents/1", name);
        TryRead(archive, resolved, readParts);
        std::string cleaned = name;
        CleanPath(cleaned);
        TryRead(archive, cleaned, readParts);
        TryRead(archive, RelationshipsPartName(resolved), readParts);
    }
    return 0;
}
