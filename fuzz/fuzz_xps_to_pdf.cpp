// Input bytes as an XPS package, converted to PDF through the conversion entry into a temporary file.
// Must never crash, hang or leak; on success the file's last cross-reference section must be sound:
// "startxref" points at it and every offset lands on its "N 0 obj". The replay also runs the three smallest
// documents of the shared corpus (FuzzCorpusReplay.h).

#include "xps/VellumaxConversionSettings.h"

#include "FuzzCorpusReplay.h"
#include "FuzzPackageFolder.h"

#include "PdfReaders.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ReplaySmallestCorpusDocuments("fuzz_xps_to_pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    FuzzPackageFolder input("fuzz_xps_to_pdf", data, size);
    if (!input.ok())
        return 0;
    const std::filesystem::path& dir = input.Dir();
    VellumaxConversionSettings settings;
    settings.sourceURL = input.Package();
    settings.destinationURL = dir / "out.pdf";
    if (ConvertXPSDocument(&settings, nullptr) && std::filesystem::exists(settings.destinationURL)) {
        std::string why;
        if (!CheckLastXrefSection(ReadWholeFile(settings.destinationURL), &why)) {
            std::fprintf(stderr, "bad cross-reference section: %s\n", why.c_str());
            std::abort();
        }
    }
    return 0;
}
