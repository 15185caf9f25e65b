// Input bytes as a PDF, its pages rendered at 10 dpi as PNG through ConvertPDFToImage into a private folder.
// Must never crash, hang or leak, and must write only inside the folder it is given: afterwards that folder
// holds nothing but regular PNG files named "in" or "in-<n>" with the extension "png" (no temporary file is
// left), and the surrounding folder nothing but the input and the output folder. poppler is Debian's build:
// only our code is instrumented.

#include "engine/images/ImageConversion.h"
#include "engine/pdf/PdfPages.h"

#include "FuzzMallocLimit.h"
#include "FuzzPackageFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// fontconfig keeps its configuration until the process ends (reached through poppler's font substitution).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

constexpr size_t kMaxInput = 1u << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    AddFuzzMallocLimit(argc, argv, 512);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    FuzzPackageFolder input("fuzz_pdf_pages", data, size);
    if (!input.ok())
        return 0;
    const std::filesystem::path& dir = input.Dir();
    std::error_code ec;
    std::filesystem::create_directory(dir / "out", ec);
    ImageConversion conversion;
    conversion.sourceURL = input.Package();
    conversion.destinationURL = dir / "out";
    conversion.options.imageType = 7;
    conversion.options.resolution = 10;
    conversion.options.quality = 0.8;
    conversion.options.option = 1;
    ConvertPDFToImage(&conversion);
    if (!ec)
        input.CheckPngOutputs([](const std::string& name) {
            return name == "in.png" ||
                (name.rfind("in-", 0) == 0 && name.size() > 7 && name.compare(name.size() - 4, 4, ".png") == 0);
        });
    return 0;
}
