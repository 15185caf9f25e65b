// The OpenDocument text reader over arbitrary package bytes.
// Whatever the input, it returns (no crash, no hang, no recursion past the readers' depth limit, no part
// larger than their limit read) with either styled text or a reason; the text is clean UTF-8, and sizes,
// indents and spacing stay within their clamps.
#include "FuzzMallocLimit.h"
#include "FuzzStyledText.h"
#include "engine/text/OdtReader.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    AddFuzzMallocLimit(argc, argv, 1536);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxStyledTextFuzzInput)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    StyledText text;
    std::string error;
    CheckStyledText(ReadOdtBytes(bytes, &text, &error), text, error);
    return 0;
}
