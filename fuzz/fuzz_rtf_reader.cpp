// The RTF reader on arbitrary bytes. Whatever the input, ReadRtf returns (no crash, no hang, no deep
// recursion: groups nest on a heap stack bounded by the nesting limit) with either styled text or a reason;
// the text is clean UTF-8, sizes and indents stay within their clamps, and a refused document says why.
#include "engine/text/RtfReader.h"
#include "engine/text/TextDecoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr size_t kMaxInput = 1 << 20;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    StyledText text;
    std::string error;
    if (!ReadRtf(bytes, &text, &error)) {
        Check(!error.empty());
        return 0;
    }
    Check(!text.paragraphs.empty());
    for (const StyledParagraph& paragraph : text.paragraphs) {
        Check(paragraph.leftIndent >= -1584 && paragraph.leftIndent <= 1584);
        Check(paragraph.rightIndent >= -1584 && paragraph.rightIndent <= 1584);
        Check(paragraph.firstLineIndent >= -1584 && paragraph.firstLineIndent <= 1584);
        Check(paragraph.spaceBefore >= 0 && paragraph.spaceBefore <= 1584);
        Check(paragraph.spaceAfter >= 0 && paragraph.spaceAfter <= 1584);
        for (const StyledRun& run : paragraph.runs) {
            Check(!run.text.empty());
            Check(IsCleanUTF8(run.text));
            Check(IsCleanUTF8(run.style.family));
            Check(run.style.size >= 0.5 && run.style.size <= 1638);
        }
    }
    return 0;
}
