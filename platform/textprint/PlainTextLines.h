#pragma once

// Plain text cut into paragraphs at its line breaks: LF, CR, CR LF, and U+2028 and U+2029.

#include <cstddef>
#include <string_view>

// Calls `paragraph(begin, end)` for the byte range of every paragraph of `text` in order, breaks left out. Text
// after the last break is a paragraph of its own when it is not empty; empty text is one empty paragraph.
template <typename Paragraph>
void ForEachPlainTextParagraph(std::string_view text, Paragraph&& paragraph)
{
    bool any = false;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t breakLength = 0;
        if (text[i] == '\n') {
            breakLength = 1;
        } else if (text[i] == '\r') {
            breakLength = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
            breakLength = 3;
        }
        if (breakLength == 0) {
            ++i;
            continue;
        }
        paragraph(start, i);
        any = true;
        i += breakLength;
        start = i;
    }
    if (start < text.size() || !any)
        paragraph(start, text.size());
}
