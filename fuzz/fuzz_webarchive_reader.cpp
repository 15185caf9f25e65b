// The web-archive reader over arbitrary bytes (XML or binary property lists through libplist). Whatever the
// input, it returns (no crash, no hang) with the main resource's text as clean UTF-8, or a reason; a
// plain-text main resource comes out as styled paragraphs. (HTML is read by the Qt reader, which this program
// does not link: that road ends in its reason here.)
#include "FuzzMallocLimit.h"
#include "engine/text/TextDecoding.h"
#include "engine/text/WebArchiveReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr size_t kMaxInput = 1 << 20;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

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
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string utf8, error;
    bool html = false;
    if (WebArchiveMainText(bytes, &utf8, &html, &error))
        Check(IsCleanUTF8(utf8));
    else
        Check(!error.empty());
    StyledText text;
    std::string readError;
    if (ReadWebArchive(bytes, &text, &readError)) {
        for (const StyledParagraph& paragraph : text.paragraphs)
            for (const StyledRun& run : paragraph.runs)
                Check(IsCleanUTF8(run.text));
    } else {
        Check(!readError.empty());
    }
    return 0;
}
