#pragma once

#include "XGeometry.h"

#include <cstdint>

class XBuffer;
class XFont;
class XOutputStream;

// One text style: a font at one size, writing mode and script level. Styles are numbered per conversion.
struct XTextStyle {
    XTextStyle* next = nullptr; // the older style
    int32_t id = 0;
    XFont* font = nullptr; // a reference held by the style
    double size = 0;
    int32_t wmode = 0;
    int32_t script = 0;
};

// The styles of one conversion, newest first.
class XTextStyleList {
public:
    int32_t count = 0;
    XTextStyle* head = nullptr;

    XTextStyleList() = default;
    ~XTextStyleList();
    XTextStyleList(const XTextStyleList&) = delete;
    XTextStyleList& operator=(const XTextStyleList&) = delete;

    // The first style with this font object, exactly this size and both keys; else a new one at the head.
    XTextStyle* Find(XFont* font, double size, int32_t wmode, int32_t script);
};

struct XTextChar {
    XRect box;
    int32_t value;
};

struct XTextSpan {
    XRect box;
    int32_t count;
    int32_t capacity;
    XTextChar* chars; // owned (malloc)
    XTextStyle* style; // not owned
};

struct XTextLine {
    XRect box;
    int32_t count;
    int32_t capacity;
    XTextSpan* spans; // owned
};

struct XTextBlock {
    XRect box;
    int32_t count;
    int32_t capacity;
    XTextLine* lines; // owned
};

// Growth of the arrays: each starts at its initial capacity and doubles when full. Throws kOutOfMemory (-122) when
// an array cannot grow or would pass INT32_MAX entries.
namespace XTextArrays {
inline constexpr int32_t kSpanChars = 64;
inline constexpr int32_t kLineSpans = 8;
inline constexpr int32_t kBlockLines = 16;
inline constexpr int32_t kPageBlocks = 16;
void AppendChar(XTextSpan* span, const XRect& box, int32_t value);
void AppendSpan(XTextLine* line, const XTextSpan& span); // takes the span's array over
void AppendLine(XTextBlock* block, const XTextLine& line); // takes the line's arrays over
void FreeSpan(XTextSpan* span);
void FreeLine(XTextLine* line);
void FreeBlock(XTextBlock* block);
} // namespace XTextArrays

// The characters of one page: blocks of lines of spans of characters.
class XTextPage {
public:
    XRect mediaBox{};
    int32_t blockCount = 0;
    int32_t blockCapacity = 0;
    XTextBlock* blocks = nullptr; // owned

    explicit XTextPage(const XRect& pageRect);
    ~XTextPage();
    XTextPage(const XTextPage&) = delete;
    XTextPage& operator=(const XTextPage&) = delete;

    int64_t CharacterCount() const;

    // Appends a block holding the line (whose arrays the page takes over); a line without spans is freed.
    void AddLine(const XTextLine& line);
    // Composes accents, puts right-to-left runs in logical order, spaces small digits off larger text and
    // removes overprinted duplicates.
    void PostProcess();
    // The text as UTF-8 or UTF-16LE (no byte-order mark), CR LF after every line; null for a page without
    // text. Throws kNoMemory (-202) when the result cannot be allocated.
    XBuffer* CopyText(bool utf16) const;

    // Writers nothing in the converter calls.
    void WriteHTML(XOutputStream* out) const;
    void WriteXML(XOutputStream* out) const;
    void WritePlainText(XOutputStream* out) const;
    // 32-bit characters, zero-terminated (new[]); with `boxes`, one int rectangle (x, y, w, h) per character
    // (new[], owned by the caller), *boxCount its count. Throws kOutOfMemory (-122) when it cannot be allocated.
    char32_t* CopyWideText(const char32_t* separator, int32_t** boxes, int64_t* boxCount) const;
    void SplitBlocksBySpacing();
};

void WriteStyleSheet(XOutputStream* out, const XTextStyleList* list);

// The composed letter for an accent and a base character, 0 when there is none or the base starts right of
// the accent's centre.
int32_t ComposeAccent(const XTextChar& accent, const XTextChar& base);
// Whether q[i] and r[j] are the same character printed twice at nearly the same place.
bool IsDuplicate(const XTextSpan* q, int32_t i, const XTextSpan* r, int32_t j, bool strict);
