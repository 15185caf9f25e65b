// Arbitrary bytes as a file handed to the WebP adapters: read as PNG, JPEG or TIFF with every metadata block and
// encoded to WebP, and decoded as WebP into a TIFF. Must never crash, leak, or leave an output behind a failure.
#include "imageio/WebPAdapters.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string gInput;
std::string gOutput;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char name[] = "/tmp/fuzz-webp-XXXXXX";
    if (mkdtemp(name) == nullptr)
        std::abort();
    gInput = std::string(name) + "/input";
    gOutput = std::string(name) + "/output";
    static const std::string folder = name;
    std::atexit([] {
        unlink(gInput.c_str());
        unlink(gOutput.c_str());
        rmdir(folder.c_str());
    });
    // The adapters speak on standard error; the fuzzer does not need to hear it.
    if (std::freopen("/dev/null", "w", stderr) == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18))
        return 0;
    FILE* file = std::fopen(gInput.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    WebPConfig config;
    if (WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75)) {
        config.method = 0;
        ConvertImageFileToWebP(gInput.c_str(), gOutput.c_str(), &config, 7);
    }
    unlink(gOutput.c_str());
    // Large canvases are real but slow to fuzz: at most 4 megapixels decoded.
    int width = 0, height = 0;
    WebPDecoderConfig decoder;
    if (GetWebPSize(data, size, &width, &height) == 0 && int64_t(width) * height <= (1 << 22) &&
        WebPInitDecoderConfig(&decoder))
        DecodeWebPToTIFFFile(data, size, &decoder, gOutput.c_str());
    unlink(gOutput.c_str());
    return 0;
}
