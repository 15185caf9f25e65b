// Plain-text decoding on arbitrary bytes: whatever the encoding the bytes are read in (by BOM, valid UTF-8 or
// Windows-1252), the text is clean UTF-8 (no NUL, no ill-formed sequence, no surrogate), it splits into at
// least one paragraph, and no paragraph holds a line break.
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
    const std::string text = DecodePlainText(bytes);
    Check(IsCleanUTF8(text));
    const TextEncoding encoding = DetectTextEncoding(bytes);
    Check(DecodeText(bytes, encoding) == text);
    // A reading as Windows-1252 always works and gives one character a byte.
    Check(IsCleanUTF8(DecodeWindows1252(bytes)));
    const StyledText paragraphs = PlainTextParagraphs(text, TextStyle{});
    Check(!paragraphs.paragraphs.empty());
    for (const StyledParagraph& paragraph : paragraphs.paragraphs) {
        Check(paragraph.runs.size() == 1);
        const std::string& run = paragraph.runs[0].text;
        Check(run.find('\n') == std::string::npos && run.find('\r') == std::string::npos);
        Check(run.find("\xE2\x80\xA8") == std::string::npos && run.find("\xE2\x80\xA9") == std::string::npos);
    }
    return 0;
}
