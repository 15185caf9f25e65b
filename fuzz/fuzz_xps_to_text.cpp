// Input bytes as an XPS package, converted to UTF-16 text through the conversion entry into a temporary file.
// Must never crash, hang or leak; whenever a file is written it starts with the byte-order mark FF FE and the
// rest is well-formed UTF-16LE (whole units, no lone surrogate). The replay also runs the three smallest
// documents of the shared corpus (FuzzCorpusReplay.h).

#include "xps/VellumaxConversionSettings.h"

#include "FuzzCorpusReplay.h"
#include "FuzzPackageFolder.h"

#include "FuzzMallocLimit.h"
#include "XTextBuilder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr size_t kMaxInput = 1u << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    AddFuzzMallocLimit(argc, argv, 256);
    ReplaySmallestCorpusDocuments("fuzz_xps_to_text");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    FuzzPackageFolder input("fuzz_xps_to_text", data, size);
    if (!input.ok())
        return 0;
    const std::filesystem::path& dir = input.Dir();
    VellumaxConversionSettings settings;
    settings.sourceURL = input.Package();
    settings.destinationURL = dir / "out.txt";
    settings.outputKind = ConversionOutputTextUTF16;
    ConvertXPSDocument(&settings, nullptr);
    if (std::filesystem::exists(settings.destinationURL)) {
        std::ifstream in(settings.destinationURL, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.size() < 2 || text.compare(0, 2, "\xFF\xFE") != 0 ||
            !XTextBuilder::IsWellFormedUTF16LE(std::string_view(text).substr(2))) {
            std::fprintf(stderr, "the text file is not UTF-16LE after its byte-order mark\n");
            std::abort();
        }
    }
    return 0;
}
