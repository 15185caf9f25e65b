// Input bytes as an XPS package, converted to PDF through the conversion entry into a temporary file.
// Must never crash, hang or leak; on success the file's last cross-reference section must be sound:
// "startxref" points at it and every offset lands on its "N 0 obj".

#include "xps/VellumaxConversionSettings.h"

#include "PdfReaders.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    char folder[] = "/tmp/fuzz_xps_to_pdf_XXXXXX";
    if (!mkdtemp(folder))
        return 0;
    std::filesystem::path dir(folder);
    {
        FILE* f = std::fopen((dir / "in.xps").c_str(), "wb");
        if (f) {
            std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }
    VellumaxConversionSettings settings;
    settings.sourceURL = dir / "in.xps";
    settings.destinationURL = dir / "out.pdf";
    if (ConvertXPSDocument(&settings, nullptr) && std::filesystem::exists(settings.destinationURL)) {
        std::string why;
        if (!CheckLastXrefSection(ReadWholeFile(settings.destinationURL), &why)) {
            std::fprintf(stderr, "bad cross-reference section: %s\n", why.c_str());
            std::abort();
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
