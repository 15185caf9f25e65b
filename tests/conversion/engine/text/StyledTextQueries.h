#pragma once

// Lookups in the styled text a reader gives, for the tests of the text readers.

#include "textprint/StyledText.h"

#include <string>

// The first run whose text holds `wanted`, or null.
inline const StyledRun* RunWithText(const StyledText& text, const std::string& wanted)
{
    for (const StyledParagraph& paragraph : text.paragraphs)
        for (const StyledRun& run : paragraph.runs)
            if (run.text.find(wanted) != std::string::npos)
                return &run;
    return nullptr;
}

// The first paragraph with a run whose text holds `wanted`, or null.
inline const StyledParagraph* ParagraphWithText(const StyledText& text, const std::string& wanted)
{
    for (const StyledParagraph& paragraph : text.paragraphs)
        for (const StyledRun& run : paragraph.runs)
            if (run.text.find(wanted) != std::string::npos)
                return &paragraph;
    return nullptr;
}
