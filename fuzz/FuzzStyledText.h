#pragma once

// What the word-processing reader fuzz targets check of one read: either styled text or a reason; the text is
// clean UTF-8, and sizes, indents and spacing stay within the readers' clamps. A failed check aborts.

#include "engine/text/TextDecoding.h"
#include "textprint/StyledText.h"

#include <cstddef>
#include <cstdlib>
#include <string>

// The largest input the word-processing reader targets read; a larger one is passed over.
inline constexpr size_t kMaxStyledTextFuzzInput = 1 << 20;

inline void CheckStyledTextCondition(bool condition)
{
    if (!condition)
        std::abort();
}

// `read` is the reader's result, `text` and `error` what it gave.
inline void CheckStyledText(bool read, const StyledText& text, const std::string& error)
{
    if (!read) {
        CheckStyledTextCondition(!error.empty());
        return;
    }
    CheckStyledTextCondition(!text.paragraphs.empty());
    for (const StyledParagraph& paragraph : text.paragraphs) {
        CheckStyledTextCondition(paragraph.leftIndent >= -1584 && paragraph.leftIndent <= 1584);
        CheckStyledTextCondition(paragraph.spaceBefore >= 0 && paragraph.spaceBefore <= 1584);
        for (const StyledRun& run : paragraph.runs) {
            CheckStyledTextCondition(IsCleanUTF8(run.text));
            CheckStyledTextCondition(run.style.size >= 1 && run.style.size <= 1638);
        }
    }
}
