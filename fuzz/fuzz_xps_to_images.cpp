// Input bytes as an XPS package, its images extracted as PNG through the conversion entry into a temporary
// folder. Must never crash, hang or leak, and must write only inside the folder it is given: afterwards that
// folder holds nothing but regular files named "in_Page<n>_<i>[ <k>].png" that start with the PNG signature,
// and the surrounding folder nothing but the input and the output folder.

#include "xps/VellumaxConversionSettings.h"

#include "FuzzPackageFolder.h"

#include "FuzzMallocLimit.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr size_t kMaxInput = 1u << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    AddFuzzMallocLimit(argc, argv, 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    FuzzPackageFolder input("fuzz_xps_to_images", data, size);
    if (!input.ok())
        return 0;
    const std::filesystem::path& dir = input.Dir();
    std::error_code ec;
    std::filesystem::create_directory(dir / "out", ec);
    VellumaxConversionSettings settings;
    settings.sourceURL = input.Package();
    settings.destinationURL = dir / "out";
    settings.outputKind = ConversionOutputImagesPNG;
    ConvertXPSDocument(&settings, nullptr);
    if (!ec)
        input.CheckPngOutputs([](const std::string& name) {
            return name.rfind("in_Page", 0) == 0 && name.size() >= 12 && name.compare(name.size() - 4, 4, ".png") == 0;
        });
    return 0;
}
