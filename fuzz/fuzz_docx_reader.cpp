// The Office Open XML reader over arbitrary package bytes, and the Word 2003 XML reader over the same bytes.
// Whatever the input, both return (no crash, no hang, no recursion past the readers' depth limit, no part
// larger than their limit read) with either styled text or a reason; the text is clean UTF-8, and sizes,
// indents and spacing stay within their clamps.
#include "FuzzMallocLimit.h"
#include "engine/text/DocxReader.h"
#include "engine/text/TextDecoding.h"
#include "engine/text/Word2003Reader.h"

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

void CheckText(bool read, const StyledText& text, const std::string& error)
{
    if (!read) {
        Check(!error.empty());
        return;
    }
    Check(!text.paragraphs.empty());
    for (const StyledParagraph& paragraph : text.paragraphs) {
        Check(paragraph.leftIndent >= -1584 && paragraph.leftIndent <= 1584);
        Check(paragraph.spaceBefore >= 0 && paragraph.spaceBefore <= 1584);
        for (const StyledRun& run : paragraph.runs) {
            Check(IsCleanUTF8(run.text));
            Check(run.style.size >= 1 && run.style.size <= 1638);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    AddFuzzMallocLimit(argc, argv, 1536);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    StyledText text;
    std::string error;
    CheckText(ReadDocxBytes(bytes, &text, &error), text, error);
    StyledText xml;
    std::string xmlError;
    CheckText(ReadWord2003Xml(bytes, &xml, &xmlError), xml, xmlError);
    return 0;
}
