#pragma once

#include "text/XTextPage.h"

#include "XBuffer.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Builds text pages for the layout and serialisation tables: one block per line, characters laid out left to
// right in boxes of a given width unless placed explicitly.
struct TextPageBuilder {
    std::unique_ptr<XTextPage> page = std::make_unique<XTextPage>(XRect{0, 0, 600, 800});
    XTextLine line{};
    XTextSpan span{};

    void Char(int32_t value, XRect box)
    {
        XTextArrays::AppendChar(&span, box, value);
        XRect::Union(&span.box, &span.box, &box);
    }
    // Characters of `values` from x on the baseline band y..y+10, each `width` wide.
    double Run(std::initializer_list<int32_t> values, double x, double y = 100, double width = 6)
    {
        for (const int32_t v : values) {
            Char(v, XRect{x, y, x + width, y + 10});
            x += width;
        }
        return x;
    }
    double Text(const std::u32string& text, double x, double y = 100, double width = 6)
    {
        for (const char32_t v : text) {
            Char(static_cast<int32_t>(v), XRect{x, y, x + width, y + 10});
            x += width;
        }
        return x;
    }
    void EndSpan(XTextStyle* style = nullptr)
    {
        if (span.count == 0)
            return;
        span.style = style;
        XTextArrays::AppendSpan(&line, span);
        span = XTextSpan{};
    }
    void EndLine(XTextStyle* style = nullptr)
    {
        EndSpan(style);
        page->AddLine(line);
        line = XTextLine{};
    }
    ~TextPageBuilder()
    {
        XTextArrays::FreeSpan(&span);
        XTextArrays::FreeLine(&line);
    }
};

inline std::string BufferBytes(XBuffer* buffer)
{
    if (buffer == nullptr)
        return "<null>";
    std::string bytes(reinterpret_cast<const char*>(buffer->data), buffer->length);
    buffer->Release();
    return bytes;
}

// The values of the page's characters in order, lines separated by '|'.
inline std::u32string PageValues(const XTextPage& page)
{
    std::u32string out;
    for (int32_t b = 0; b < page.blockCount; ++b) {
        if (b > 0)
            out.push_back(U'|');
        for (int32_t l = 0; l < page.blocks[b].count; ++l)
            for (int32_t s = 0; s < page.blocks[b].lines[l].count; ++s)
                for (int32_t c = 0; c < page.blocks[b].lines[l].spans[s].count; ++c)
                    out.push_back(static_cast<char32_t>(page.blocks[b].lines[l].spans[s].chars[c].value));
    }
    return out;
}
