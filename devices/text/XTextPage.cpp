/*
 * Holds a page's characters as blocks of lines of spans of characters in malloc-grown arrays, then
 * tidies them and turns them into text. AddLine wraps each incoming line in a new block and takes
 * its arrays over. PostProcess works block by block: it composes accents and reverses
 * right-to-left runs in each span, then spaces small digits and removes duplicates in each line,
 * spending one work budget shared by the whole page. SplitBlocksBySpacing can cut a block where
 * the line spacing departs from the usual spacing for a style. The copy and write methods only
 * read the hierarchy, in block, line, span and character order. Spans point at XTextStyleList
 * styles without owning them.
 */
#include "XTextPage.h"

#include "XBuffer.h"
#include "XError.h"
#include "XFont.h"
#include "XLimits.h"
#include "XOutputStream.h"
#include "XRef.h"
#include "XTextUtil.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

// Doubles `capacity` (from `initial`) and reallocates `*array`; throws -122 when it cannot.
template <typename T>
void GrowArray(T** array, int32_t* capacity, int32_t count, int32_t initial)
{
    // Appends call this on every append: with count below capacity there is room and nothing
    // happens.
    if (count < *capacity)
        return;
    // The first growth uses `initial`, and later ones double in 64 bits so the product cannot
    // overflow before the clamp. For example, 1,500,000,000 doubles to 3,000,000,000 and is
    // clamped to INT32_MAX.
    int64_t next = *capacity == 0 ? initial : int64_t{*capacity} * 2;
    if (next > INT32_MAX)
        next = INT32_MAX;
    // Once capacity already sits at INT32_MAX, the clamped value cannot pass count, so growth ends
    // with an error rather than a same-size realloc.
    if (next <= count)
        throw XError(XErrorCodes::kOutOfMemory);
    // realloc leaves the old block in place on failure, so *array and *capacity stay valid for the
    // caller to free after the throw.
    void* grown = realloc(*array, static_cast<size_t>(next) * sizeof(T));
    if (grown == nullptr)
        throw XError(XErrorCodes::kOutOfMemory);
    *array = static_cast<T*>(grown);
    *capacity = static_cast<int32_t>(next);
}

// Fixed white-space table, independent of the locale.
bool IsWhite(int64_t c)
{
    return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0;
}

bool IsAccent(int32_t c)
{
    // These six values are the only ones ComposeAccent has a column for; every other value passes
    // through ComposeAccents unchanged.
    return c == 0x5E || c == 0x60 || c == 0xA8 || c == 0xB4 || c == 0x2C6 || c == 0x2DA;
}

bool IsRightToLeft(int32_t c)
{
    // This only starts a run in ReverseRightToLeftRuns. Where the run ends is decided by x order
    // and StopsRightToLeftRun.
    return (c >= 0x590 && c <= 0x5FF) || (c >= 0x600 && c <= 0x6FF) || (c >= 0x750 && c <= 0x77F) ||
        (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// A Latin letter or a Latin ligature: a right-to-left run never extends over one.
bool StopsRightToLeftRun(int32_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    if (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7)
        return true;
    return c >= 0xFB00 && c <= 0xFB06;
}

double Area(const XRect& r)
{
    return (r.x2 - r.x1) * (r.y2 - r.y1);
}

double Overlap(const XRect& a, const XRect& b)
{
    // The corners of the intersection. An empty or merely touching intersection (x2 == x1) counts
    // as no overlap.
    const double x1 = std::max(a.x1, b.x1);
    const double y1 = std::max(a.y1, b.y1);
    const double x2 = std::min(a.x2, b.x2);
    const double y2 = std::min(a.y2, b.y2);
    if (!(x2 > x1 && y2 > y1))
        return 0;
    // Dividing by the larger area keeps the measure symmetric. For example, a 10x10 box inside a
    // 10x20 box scores 100/200 = 0.5, below both thresholds, although it is fully covered.
    const double larger = std::max(Area(a), Area(b));
    // Comparisons with NaN are false, so a NaN area also yields 0 here.
    if (!(larger > 0))
        return 0;
    return (x2 - x1) * (y2 - y1) / larger;
}

// Both thresholds are float constants widened to double, so they compare as 0.699999988 and
// 0.800000012, not as the exact decimals.
constexpr double kLoose = static_cast<double>(0.7f);
constexpr double kStrict = static_cast<double>(0.8f);

// q and r may be the same array. Out-of-range indices just give false, so callers can probe i+1
// and j+1 without bounds checks.
bool DuplicateAt(const XTextChar* q, int32_t qn, int32_t i, const XTextChar* r, int32_t rn, int32_t j, bool strict)
{
    if (i < 0 || j < 0 || i >= qn || j >= rn || q[i].value != r[j].value)
        return false;
    const bool next = i + 1 < qn && j + 1 < rn && q[i + 1].value == r[j + 1].value;
    // When the following characters also match, 0.7 overlap is enough. In strict mode a lone match
    // needs more than 0.8.
    const double threshold = strict && !next ? kStrict : kLoose;
    if (Overlap(q[i].box, r[j].box) > threshold)
        return true;
    // If the first pair fails, a well-aligned next pair, or the equal pair two places on, still
    // marks q[i] as a duplicate of r[j].
    if (next && Overlap(q[i + 1].box, r[j + 1].box) > kLoose)
        return true;
    return i + 2 < qn && j + 2 < rn && q[i + 2].value == r[j + 2].value && Overlap(q[i + 2].box, r[j + 2].box) > kLoose;
}

// Composes accents in one pass over the span, compacting it with a write index.
void ComposeAccents(XTextSpan* span)
{
    XTextChar* c = span->chars;
    const int32_t n = span->count;
    // w never passes r, so writing c[w] only overwrites characters that were already read.
    int32_t w = 0;
    int32_t r = 0;
    while (r < n) {
        // An accent is only composed when something follows it; an accent at the end of the span
        // is copied as it is.
        if (IsAccent(c[r].value) && r + 1 < n) {
            // Accent, space, letter: when these compose, the space is dropped along with the
            // accent, so three characters become one.
            if (c[r + 1].value == 32 && r + 2 < n) {
                const int32_t v = ComposeAccent(c[r], c[r + 2]);
                if (v != 0) {
                    // The composed character takes the base letter's box, not the accent's.
                    c[w] = XTextChar{c[r + 2].box, v};
                    ++w;
                    r += 3;
                    continue;
                }
            }
            const int32_t v = ComposeAccent(c[r], c[r + 1]);
            if (v != 0) {
                c[w] = XTextChar{c[r + 1].box, v};
                ++w;
                r += 2;
                continue;
            }
        }
        c[w++] = c[r++];
    }
    // Only count shrinks. Capacity and the stale entries past w stay as they were.
    span->count = w;
}

void ReverseRightToLeftRuns(XTextSpan* span)
{
    XTextChar* c = span->chars;
    const int32_t n = span->count;
    int32_t i = 0;
    while (i < n) {
        if (!IsRightToLeft(c[i].value)) {
            ++i;
            continue;
        }
        int32_t k = i;
        // The run extends while x1 does not decrease and no Latin letter or ligature follows.
        // Neutral characters such as digits and spaces between right-to-left letters therefore
        // join the run.
        while (k + 1 < n && c[k + 1].box.x1 >= c[k].box.x1 && !StopsRightToLeftRun(c[k + 1].value))
            ++k;
        // Separators after the last right-to-left letter stay where they are (before the text that follows).
        int32_t end = k;
        // For example, with the run [R1, R2, space, 1] and k at '1', end steps back to R2. Only R1
        // and R2 are swapped, and the scan resumes after '1'.
        while (end > i && !IsRightToLeft(c[end].value))
            --end;
        std::reverse(c + i, c + end + 1);
        i = k + 1;
    }
}

void SpaceSmallDigits(XTextLine* line)
{
    // The rule needs two spans: the first all digits, the second in a distinct, larger style.
    if (line->count < 2)
        return;
    XTextSpan* s0 = &line->spans[0];
    XTextSpan* s1 = &line->spans[1];
    if (s0->style == s1->style || s0->style == nullptr || s1->style == nullptr || s0->count == 0 || s1->count == 0 ||
        !(s1->style->size > s0->style->size))
        return;
    for (int32_t i = 0; i < s0->count; ++i)
        if (s0->chars[i].value < '0' || s0->chars[i].value > '9')
            return;
    // The two spans are already separated by a space.
    if (s1->chars[0].value == 32)
        return;
    const XRect L = s0->chars[s0->count - 1].box;
    const XRect F = s1->chars[0].box;
    // For example, take L with y from 10 to 20 and F with y from 21 to 40. F.y1 21 > L.y2 20, and
    // 40 - 10 = 30 > 3 * (10 - 21) = -33. A space spanning x from L.x2 to F.x1 and y from 10 to 40
    // is then appended to the digit span.
    if (F.x1 >= L.x2 && F.y1 > L.y2 && F.y2 - L.y1 > 3 * (L.y1 - F.y1))
        XTextArrays::AppendChar(s0, XRect{L.x2, L.y1, F.x1, F.y2}, 32);
}

// Removes overprinted duplicates from one line. `work` counts comparisons against the page's budget; false
// when the budget ran out (the line is left consistent).
bool RemoveDuplicates(XTextLine* line, uint64_t* work)
{
    // Each span is compacted in place with a read index rd and a write index w, as in
    // ComposeAccents.
    for (int32_t si = 0; si < line->count; ++si) {
        XTextSpan* q = &line->spans[si];
        // Spans whose style is under size 5 are skipped. A span without a style is still
        // processed.
        if (q->style != nullptr && q->style->size < 5)
            continue;
        XTextChar* c = q->chars;
        const int32_t n = q->count;
        int32_t w = 0;
        int32_t rd = 0;
        bool exhausted = false;
        while (rd < n) {
            // Spaces are never treated as duplicates. Once the budget is gone, the rest of the
            // span is copied unchanged.
            if (exhausted || c[rd].value == 32) {
                c[w++] = c[rd++];
                continue;
            }
            // Look for the first later copy: in q, then in the later spans of the line.
            const XTextChar* rc = nullptr;
            int32_t rn = 0;
            int32_t j = -1;
            // The search in this span stops at its first match. Each candidate costs one unit of
            // the page budget, which bounds the quadratic search.
            for (int32_t k = rd + 1; k < n && j < 0; ++k) {
                if (++*work > XLimits::kPageWorkBudget) {
                    exhausted = true;
                    break;
                }
                if (c[k].value == c[rd].value && DuplicateAt(c, n, rd, c, n, k, true)) {
                    rc = c;
                    rn = n;
                    j = k;
                }
            }
            // Later spans are searched only when q had no copy. Pairs with an earlier span were
            // already compared when that span was q.
            for (int32_t sj = si + 1; sj < line->count && j < 0 && !exhausted; ++sj) {
                const XTextSpan* r = &line->spans[sj];
                for (int32_t k = 0; k < r->count; ++k) {
                    if (++*work > XLimits::kPageWorkBudget) {
                        exhausted = true;
                        break;
                    }
                    if (r->chars[k].value == c[rd].value && DuplicateAt(c, n, rd, r->chars, r->count, k, true)) {
                        rc = r->chars;
                        rn = r->count;
                        j = k;
                        break;
                    }
                }
            }
            // No later copy exists, so the character is kept.
            if (j < 0) {
                c[w++] = c[rd++];
                continue;
            }
            // Remove q[i], then as long as the following pair is a loose duplicate. Raw indices after rd are
            // untouched, so the live pair (i, j') is (rd, j) advanced together.
            ++rd;
            ++j;
            // Loose mode applies 0.7 throughout. For example, in the span "abcabc" with the second
            // copy shifted slightly, rd 0 matches j 3, then rd 1 and 2 match j 4 and 5. The first
            // "abc" is dropped and the loop stops at rd 3.
            while (rd < n && DuplicateAt(c, n, rd, rc, rn, j, false)) {
                ++rd;
                ++j;
            }
            // A space right after the removed run is dropped too.
            if (rd < n && c[rd].value == 32)
                ++rd;
            // The character after the run is copied without a test, so in this pass it never
            // starts another duplicate.
            if (rd < n)
                c[w++] = c[rd++];
        }
        // count is cut before the early return. Spans already passed stay compacted, and later
        // spans of the line are left untouched.
        q->count = w;
        if (exhausted)
            return false;
    }
    return true;
}

std::string FormatNumber(double value, bool general)
{
    char text[64];
    // With precision 6, general gives "12" for 12.0 and "1.5e+07" for 15000000, while fixed always
    // gives six decimals, such as "12.000000".
    const auto result = general ? std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6)
                                : std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    // A value too long for 64 characters in fixed notation, such as 1e300, fails here and is
    // written as "0".
    if (result.ec != std::errc())
        return "0";
    return std::string(text, result.ptr);
}

const char* FontNameAfterPlus(const XFont* font)
{
    if (font == nullptr)
        return "";
    // Everything up to and including the first '+' is dropped, so "ABCDEF+Serif" becomes "Serif".
    // A name without '+' is returned whole.
    const char* plus = strchr(font->name, '+');
    return plus != nullptr ? plus + 1 : font->name;
}

} // namespace

// ---- arrays ----

void XTextArrays::AppendChar(XTextSpan* span, const XRect& box, int32_t value)
{
    // Growth happens before the write, so on failure the span is left unchanged.
    GrowArray(&span->chars, &span->capacity, span->count, kSpanChars);
    span->chars[span->count++] = XTextChar{box, value};
}

void XTextArrays::AppendSpan(XTextLine* line, const XTextSpan& span)
{
    GrowArray(&line->spans, &line->capacity, line->count, kLineSpans);
    // The struct is copied by value, so the line now holds the span's chars pointer. The caller
    // must not free its own copy.
    line->spans[line->count++] = span;
}

void XTextArrays::AppendLine(XTextBlock* block, const XTextLine& line)
{
    GrowArray(&block->lines, &block->capacity, block->count, kBlockLines);
    block->lines[block->count++] = line;
}

void XTextArrays::FreeSpan(XTextSpan* span)
{
    free(span->chars);
    // Resetting to the empty state lets the span be refilled or freed again; free(nullptr) does
    // nothing.
    span->chars = nullptr;
    span->count = span->capacity = 0;
}

void XTextArrays::FreeLine(XTextLine* line)
{
    for (int32_t i = 0; i < line->count; ++i)
        FreeSpan(&line->spans[i]);
    free(line->spans);
    line->spans = nullptr;
    line->count = line->capacity = 0;
}

void XTextArrays::FreeBlock(XTextBlock* block)
{
    for (int32_t i = 0; i < block->count; ++i)
        FreeLine(&block->lines[i]);
    free(block->lines);
    block->lines = nullptr;
    block->count = block->capacity = 0;
}

// ---- styles ----

XTextStyleList::~XTextStyleList()
{
    while (head != nullptr) {
        XTextStyle* next = head->next;
        // Each style holds the one font reference taken in Find, and it is released here.
        if (head->font != nullptr)
            head->font->Release();
        delete head;
        head = next;
    }
}

XTextStyle* XTextStyleList::Find(XFont* font, double size, int32_t wmode, int32_t script)
{
    // The search is linear and compares size with exact ==, so 12.0 and 12.000001 make two styles.
    // A NaN size never matches and creates a new style on every call.
    for (XTextStyle* s = head; s != nullptr; s = s->next)
        if (s->font == font && s->size == size && s->wmode == wmode && s->script == script)
            return s;
    auto* style = new XTextStyle;
    // Ids follow creation order from 0 while the list runs newest first. They become the s0, s1
    // class names written by WriteStyleSheet and WriteHTML.
    style->id = count++;
    style->font = font;
    if (font != nullptr)
        font->Keep();
    style->size = size;
    style->wmode = wmode;
    style->script = script;
    style->next = head;
    head = style;
    return style;
}

// ---- page ----

XTextPage::XTextPage(const XRect& pageRect) : mediaBox(pageRect) {}

XTextPage::~XTextPage()
{
    for (int32_t i = 0; i < blockCount; ++i)
        XTextArrays::FreeBlock(&blocks[i]);
    free(blocks);
}

int64_t XTextPage::CharacterCount() const
{
    // The total is counted in 64 bits because it can exceed what one int32_t array count holds.
    int64_t n = 0;
    for (int32_t b = 0; b < blockCount; ++b)
        for (int32_t l = 0; l < blocks[b].count; ++l)
            for (int32_t s = 0; s < blocks[b].lines[l].count; ++s)
                n += blocks[b].lines[l].spans[s].count;
    return n;
}

void XTextPage::AddLine(const XTextLine& line)
{
    // The line is passed by value, but its pointers belong to the caller. Freeing a copy releases
    // the arrays the page was handed.
    if (line.count == 0) {
        XTextLine copy = line;
        XTextArrays::FreeLine(&copy);
        return;
    }
    try {
        // On any failure the line's arrays are freed before rethrowing, so the page disposes of
        // every line it is given, whether or not it keeps it.
        GrowArray(&blocks, &blockCapacity, blockCount, XTextArrays::kPageBlocks);
    } catch (...) {
        XTextLine copy = line;
        XTextArrays::FreeLine(&copy);
        throw;
    }
    XTextBlock* block = &blocks[blockCount++];
    *block = XTextBlock{XRect::Empty(), 0, 0, nullptr};
    try {
        XTextArrays::AppendLine(block, line);
    } catch (...) {
        // The half-made block is dropped from the count. Its lines pointer stays null when growth
        // fails, so nothing leaks.
        --blockCount;
        XTextLine copy = line;
        XTextArrays::FreeLine(&copy);
        throw;
    }
    // The block starts with an empty box, so its box becomes the line's box.
    XRect::Union(&block->box, &block->box, &line.box);
}

int32_t ComposeAccent(const XTextChar& accent, const XTextChar& base)
{
    // For example, an accent spanning x 10 to 14 has its centre at 12. A base with x1 = 11
    // composes; one with x1 = 13 does not.
    if (base.box.x1 > (accent.box.x1 + accent.box.x2) / 2)
        return 0;
    int column = 0;
    switch (accent.value) {
    case 0xA8: column = 0; break;
    case 0xB4: column = 1; break;
    case 0x60: column = 2; break;
    case 0x5E: column = 3; break;
    case 0x2C6: column = 4; break;
    case 0x2DA: column = 5; break;
    default: return 0;
    }
    // Rows follow the base cases below and columns the accent cases above. A 0 entry means no
    // composed letter, and the callers then keep both characters.
    static const int32_t table[10][6] = {
        {0xE4, 0xE1, 0xE0, 0xE2, 0xE2, 0xE5},
        {0xC4, 0xC1, 0xC0, 0xC2, 0xC2, 0},
        {0xEB, 0xE9, 0xE8, 0xEA, 0xEA, 0},
        {0xCB, 0xC9, 0xC8, 0xCA, 0xCA, 0},
        {0xEF, 0xED, 0xEC, 0xEE, 0xEE, 0},
        {0xCF, 0xCD, 0xCC, 0xCE, 0xCE, 0},
        {0xF6, 0xF3, 0xF2, 0xF4, 0xF4, 0},
        {0xD6, 0xD3, 0xD2, 0xD4, 0xD4, 0},
        {0xFC, 0xFA, 0xF9, 0xFB, 0xFB, 0},
        {0xDC, 0xDA, 0xD9, 0xDB, 0xDB, 0},
    };
    int row = -1;
    switch (base.value) {
    case 'a': row = 0; break;
    case 'A': row = 1; break;
    case 'e': row = 2; break;
    case 'E': row = 3; break;
    case 'i':
    case 0x131: row = 4; break;
    case 'I':
    case 0x130: row = 5; break;
    case 'o': row = 6; break;
    case 'O': row = 7; break;
    case 'u': row = 8; break;
    case 'U': row = 9; break;
    default: return 0;
    }
    return table[row][column];
}

bool IsDuplicate(const XTextSpan* q, int32_t i, const XTextSpan* r, int32_t j, bool strict)
{
    return DuplicateAt(q->chars, q->count, i, r->chars, r->count, j, strict);
}

void XTextPage::PostProcess()
{
    // One budget covers the whole page, so a large page may spend it all on its first blocks.
    uint64_t work = 0;
    bool budgetLeft = true;
    for (int32_t b = 0; b < blockCount; ++b) {
        XTextBlock* block = &blocks[b];
        for (int32_t l = 0; l < block->count; ++l) {
            XTextLine* line = &block->lines[l];
            for (int32_t s = 0; s < line->count; ++s) {
                // Within a block, composition and reversal run over every span first, then digit
                // spacing over every line, then duplicate removal.
                ComposeAccents(&line->spans[s]);
                ReverseRightToLeftRuns(&line->spans[s]);
            }
        }
        for (int32_t l = 0; l < block->count; ++l)
            SpaceSmallDigits(&block->lines[l]);
        // Once one line exhausts the budget, no later line on the page is deduplicated.
        // Composition, reversal and digit spacing still run for every block.
        for (int32_t l = 0; l < block->count && budgetLeft; ++l) {
            if (!RemoveDuplicates(&block->lines[l], &work)) {
                budgetLeft = false;
                fprintf(stderr, "Text page too large: duplicate removal skipped for the rest of the page\n");
            }
        }
    }
}

XBuffer* XTextPage::CopyText(bool utf16) const
{
    const int64_t count = CharacterCount();
    if (count == 0)
        return nullptr;
    // Room for two UTF-16 units (four bytes in either encoding) per character and CR LF per block. The
    // bytes are written straight into the result, which is then cut to its length: every page of memory the
    // text takes is touched once.
    const uint64_t room = 4 * (static_cast<uint64_t>(count) + 2 * static_cast<uint64_t>(blockCount) + 1);
    XRef<XBuffer> buffer(new XBuffer);
    try {
        // Both a size over the limit and a failed resize reach the caller as kNoMemory.
        if (room > XBuffer::kMaxCapacity)
            throw XError(XErrorCodes::kOutOfMemory);
        buffer->Resize(room);
    } catch (const XError&) {
        throw XError(XErrorCodes::kNoMemory);
    }
    uint8_t* out = buffer->data;
    size_t n = 0;
    auto emit = [out, &n, utf16](char32_t c) {
        if (!utf16) {
            n += static_cast<size_t>(UTF8Encode(reinterpret_cast<char*>(out + n), c));
            return;
        }
        // UTF-16LE: the low byte is written first.
        auto unit = [out, &n](uint32_t u) {
            out[n++] = static_cast<uint8_t>(u & 0xFF);
            out[n++] = static_cast<uint8_t>(u >> 8);
        };
        // For example, 0x1F600 - 0x10000 = 0xF600. The high unit is 0xD800 + 0x3D = 0xD83D and the
        // low unit is 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    };
    // previous is the last value emitted on the whole page, or -1 before any, so white-space
    // collapsing carries across blocks.
    int64_t previous = -1;
    for (int32_t b = 0; b < blockCount; ++b) {
        const XTextBlock& block = blocks[b];
        const size_t start = n;
        // previous and the start offset are saved so a one-space block can be undone.
        const int64_t previousBefore = previous;
        int64_t wrote = 0;
        int64_t high = -1; // a high surrogate waiting for its low half
        auto put = [&](int64_t v) {
            if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
                v = 32; // no Unicode scalar: a space, as for any character that cannot be converted
            // For example, 'a' followed by two spaces gives "a ". After CR LF (previous 10), a
            // leading space in the next block is dropped as well. Tab always passes this test.
            if (v <= 32 && v != 9) {
                if (!IsWhite(v))
                    return;
                if (previous >= 0 && IsWhite(previous) && previous <= 254)
                    return;
            }
            // Values from 0xE000 to 0xF8FF are dropped and leave previous unchanged.
            if (v >= 0xE000 && v <= 0xF8FF)
                return;
            emit(static_cast<char32_t>(v));
            previous = v;
            ++wrote;
        };
        // The values of the block in order, a split surrogate pair joined again.
        for (int32_t l = 0; l < block.count; ++l)
            for (int32_t s = 0; s < block.lines[l].count; ++s)
                for (int32_t c = 0; c < block.lines[l].spans[s].count; ++c) {
                    const int64_t v = block.lines[l].spans[s].chars[c].value;
                    // A pending high half joins the next value only if that value is a low half.
                    // Otherwise it goes out alone, and put turns it into a space.
                    if (high >= 0) {
                        if (v >= 0xDC00 && v <= 0xDFFF) {
                            put(0x10000 + ((high - 0xD800) << 10) + (v - 0xDC00));
                            high = -1;
                            continue;
                        }
                        put(high);
                        high = -1;
                    }
                    if (v >= 0xD800 && v <= 0xDBFF)
                        high = v;
                    else
                        put(v);
                }
        // A high half left at the end of a block never pairs with the next block.
        if (high >= 0)
            put(high);
        // A block that emitted nothing gets no CR LF.
        if (wrote == 0)
            continue;
        // A block whose only output was a single space is rolled back, both its bytes and
        // previous, so it leaves no blank line.
        if (wrote == 1 && previous == 32) {
            n = start;
            previous = previousBefore;
            continue;
        }
        emit(13);
        emit(10);
        previous = 10;
    }
    // Every block may have been dropped or rolled back, leaving no text.
    if (n == 0)
        return nullptr;
    buffer->length = n;
    try {
        // A one-byte result keeps 16 bytes of storage rather than 1.
        buffer->Resize(n == 1 ? 16 : n);
    } catch (const XError&) {
        // Cutting the storage down cannot fail in practice; a buffer larger than its text is still right.
    }
    return buffer.release();
}

// ---- writers ----

void WriteStyleSheet(XOutputStream* out, const XTextStyleList* list)
{
    // Styles are written newest first, one span.sN rule per style, keyed by its id.
    for (const XTextStyle* s = list->head; s != nullptr; s = s->next) {
        std::string name;
        for (const char* p = FontNameAfterPlus(s->font); *p != 0; ++p) {
            // Quotes and backslashes in the name are escaped for the quoted CSS string.
            if (*p == '"' || *p == '\\')
                name.push_back('\\');
            name.push_back(*p);
        }
        out->Printf(
            "span.s%d{font-family:\"%s\";font-size:%spt;", s->id, name.c_str(), FormatNumber(s->size, true).c_str());
        const char* full = s->font != nullptr ? s->font->name : "";
        const FT_Face face = s->font != nullptr ? s->font->face : nullptr;
        // Italic comes from the FreeType flags or a case-sensitive substring of the full name,
        // including any prefix before '+'. Bold is found the same way.
        if ((face != nullptr && (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0) || strstr(full, "Italic") != nullptr ||
            strstr(full, "Oblique") != nullptr)
            out->Printf("font-style:italic;");
        if ((face != nullptr && (face->style_flags & FT_STYLE_FLAG_BOLD) != 0) || strstr(full, "Bold") != nullptr)
            out->Printf("font-weight:bold;");
        out->Printf("}\n");
    }
}

namespace {

void OpenScript(XOutputStream* out, const XTextStyle* style)
{
    out->Printf("<span class=\"s%d\">", style->id);
    // A positive script level opens that many sup tags and a negative one that many sub tags;
    // CloseScript closes them in reverse order.
    for (int32_t k = 0; k < style->script; ++k)
        out->Printf("<sup>");
    for (int32_t k = 0; k < -style->script; ++k)
        out->Printf("<sub>");
}

void CloseScript(XOutputStream* out, const XTextStyle* style)
{
    for (int32_t k = 0; k < -style->script; ++k)
        out->Printf("</sub>");
    for (int32_t k = 0; k < style->script; ++k)
        out->Printf("</sup>");
    out->Printf("</span>");
}

void WriteXMLValue(XOutputStream* out, int32_t c)
{
    switch (c) {
    case '"': out->Printf("&quot;"); return;
    case '&': out->Printf("&amp;"); return;
    case '\'': out->Printf("&apos;"); return;
    case '<': out->Printf("&lt;"); return;
    case '>': out->Printf("&gt;"); return;
    default: break;
    }
    // Values outside printable ASCII become hex references, so 233 becomes &#xe9;.
    if (c < 32 || c >= 128)
        out->Printf("&#x%x;", static_cast<unsigned>(c));
    else
        out->Printf("%c", c);
}

std::string Box(const XRect& r, bool general)
{
    // The four corners are written in the order x1 y1 x2 y2, separated by spaces.
    return FormatNumber(r.x1, general) + " " + FormatNumber(r.y1, general) + " " + FormatNumber(r.x2, general) + " " +
        FormatNumber(r.y2, general);
}

} // namespace

void XTextPage::WriteHTML(XOutputStream* out) const
{
    out->Printf("<div class=\"page\">\n");
    for (int32_t b = 0; b < blockCount; ++b) {
        out->Printf("<div class=\"block\"><p>\n");
        for (int32_t l = 0; l < blocks[b].count; ++l) {
            const XTextLine& line = blocks[b].lines[l];
            out->Printf("<span>");
            const XTextStyle* open = nullptr;
            for (int32_t s = 0; s < line.count; ++s) {
                const XTextSpan& span = line.spans[s];
                // The style span stays open across consecutive spans with the same style pointer,
                // so one element covers all of them.
                if (span.style != open) {
                    if (open != nullptr)
                        CloseScript(out, open);
                    open = span.style;
                    if (open != nullptr)
                        OpenScript(out, open);
                }
                for (int32_t c = 0; c < span.count; ++c) {
                    const int32_t v = span.chars[c].value;
                    // Only &, < and > are escaped. Quotes and 127 are written raw, while values
                    // under 32 or above 127 become hex references.
                    if (v == '&')
                        out->Printf("&amp;");
                    else if (v == '>')
                        out->Printf("&gt;");
                    else if (v == '<')
                        out->Printf("&lt;");
                    else if (v >= 32 && v <= 127)
                        out->Printf("%c", v);
                    else
                        out->Printf("&#x%x;", static_cast<unsigned>(v));
                }
            }
            if (open != nullptr)
                CloseScript(out, open);
            out->Printf("</span>\n");
        }
        out->Printf("</p></div>\n");
    }
    out->Printf("</div>\n");
}

void XTextPage::WriteXML(XOutputStream* out) const
{
    out->Printf("<page>\n");
    for (int32_t b = 0; b < blockCount; ++b) {
        // Block, line and span boxes use fixed notation; character boxes use general notation.
        out->Printf("<block bbox=\"%s\">\n", Box(blocks[b].box, false).c_str());
        for (int32_t l = 0; l < blocks[b].count; ++l) {
            const XTextLine& line = blocks[b].lines[l];
            out->Printf("<line bbox=\"%s\">\n", Box(line.box, false).c_str());
            for (int32_t s = 0; s < line.count; ++s) {
                const XTextSpan& span = line.spans[s];
                out->Printf("<span bbox=\"%s\" font=\"", Box(span.box, false).c_str());
                const char* name = FontNameAfterPlus(span.style != nullptr ? span.style->font : nullptr);
                for (const char* p = name; *p != 0; ++p) {
                    const auto byte = static_cast<unsigned char>(*p);
                    if (byte >= 128)
                        out->Printf("%c", *p); // UTF-8 bytes of the name pass as they are
                    else
                        WriteXMLValue(out, byte);
                }
                out->Printf(
                    "\" size=\"%s\">\n", FormatNumber(span.style != nullptr ? span.style->size : 0, false).c_str());
                for (int32_t c = 0; c < span.count; ++c) {
                    out->Printf("<char bbox=\"%s\" c=\"", Box(span.chars[c].box, true).c_str());
                    WriteXMLValue(out, span.chars[c].value);
                    out->Printf("\"/>\n");
                }
                out->Printf("</span>\n");
            }
            out->Printf("</line>\n");
        }
        out->Printf("</block>\n");
    }
    out->Printf("</page>\n");
}

void XTextPage::WritePlainText(XOutputStream* out) const
{
    for (int32_t b = 0; b < blockCount; ++b) {
        for (int32_t l = 0; l < blocks[b].count; ++l)
            for (int32_t s = 0; s < blocks[b].lines[l].count; ++s)
                for (int32_t c = 0; c < blocks[b].lines[l].spans[s].count; ++c) {
                    char utf8[4];
                    // Each value goes out as UTF-8. Lines get no separator; only blocks are ended
                    // by a newline.
                    const int n = UTF8Encode(utf8, static_cast<uint32_t>(blocks[b].lines[l].spans[s].chars[c].value));
                    out->Write(utf8, n);
                }
        out->Printf("\n");
    }
}

char32_t* XTextPage::CopyWideText(const char32_t* separator, int32_t** boxes, int64_t* boxCount) const
{
    std::vector<char32_t> text;
    std::vector<int32_t> rects;
    // Boxes are gathered only on request. rects then holds four ints for each entry of text, kept
    // in step by push and by the pop below.
    const bool wantBoxes = boxes != nullptr;
    auto isWhite = [](char32_t c) { return IsWhite(static_cast<int64_t>(c)); };
    // Bounds round outward with a 2^-23 tolerance. For example, v 10.2 with extent 5.5 gives floor
    // 10 and ceil(15.7) 16, so origin 10 and size 6, while a start of 2.99999999 snaps to 3.
    auto coordinate = [](double v, double extent, int32_t* origin, int32_t* size) {
        const double eps = std::ldexp(1.0, -23);
        const double a = std::floor(v + eps);
        const double b = std::ceil(v + extent - eps);
        const double lo = std::min(a, b);
        const double hi = std::max(a, b);
        auto clamp = [](double x) {
            // NaN never equals itself and becomes 0. Other values are clamped to the int32 range
            // before the cast, and the size is clamped again because hi - lo can reach about 2^32.
            if (!(x == x))
                return 0.0;
            return std::clamp(x, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
        };
        *origin = static_cast<int32_t>(clamp(lo));
        *size = static_cast<int32_t>(clamp(clamp(hi) - clamp(lo)));
    };
    auto push = [&](char32_t c, const XRect* box) {
        text.push_back(c);
        if (!wantBoxes)
            return;
        // Separator characters get an all-zero rectangle.
        int32_t r[4] = {0, 0, 0, 0};
        if (box != nullptr) {
            // Inverted boxes are normalised to the smaller corner and an absolute extent.
            const double x = std::min(box->x1, box->x2);
            const double y = std::min(box->y1, box->y2);
            coordinate(x, std::fabs(box->x2 - box->x1), &r[0], &r[2]);
            coordinate(y, std::fabs(box->y2 - box->y1), &r[1], &r[3]);
        }
        rects.insert(rects.end(), r, r + 4);
    };
    try {
        for (int32_t b = 0; b < blockCount; ++b)
            for (int32_t l = 0; l < blocks[b].count; ++l) {
                const XTextLine& line = blocks[b].lines[l];
                for (int32_t s = 0; s < line.count; ++s)
                    for (int32_t c = 0; c < line.spans[s].count; ++c) {
                        const XTextChar& ch = line.spans[s].chars[c];
                        char32_t v = static_cast<char32_t>(ch.value);
                        // Values 0 to 32: white ones become a single space, never at the start and
                        // never two in a row. Other control values are replaced by 63.
                        if (ch.value >= 0 && ch.value <= 32) {
                            if (!IsWhite(ch.value)) {
                                v = 63;
                            } else {
                                if (text.empty() || isWhite(text.back()))
                                    continue;
                                v = 32;
                            }
                        }
                        push(v, &ch.box);
                    }
                // A trailing white character is removed at the end of each line, together with its
                // rectangle, before the separator is added.
                if (!text.empty() && isWhite(text.back())) {
                    text.pop_back();
                    if (wantBoxes)
                        rects.resize(rects.size() - 4);
                }
                // The separator follows every line, including the last one.
                for (const char32_t* p = separator; p != nullptr && *p != 0; ++p)
                    push(*p, nullptr);
            }
        auto* result = new char32_t[text.size() + 1];
        std::copy(text.begin(), text.end(), result);
        result[text.size()] = 0;
        if (wantBoxes) {
            *boxes = new int32_t[rects.size() + 1];
            std::copy(rects.begin(), rects.end(), *boxes);
        }
        if (boxCount != nullptr)
            *boxCount = static_cast<int64_t>(text.size());
        return result;
    } catch (const std::bad_alloc&) {
        throw XError(XErrorCodes::kOutOfMemory);
    }
}

void XTextPage::SplitBlocksBySpacing()
{
    struct Average {
        const XTextStyle* style;
        double average;
        int64_t count;
    };
    // A line's style is that of its tallest span, with ties keeping the first. A line without
    // spans gives null.
    auto tallestStyle = [](const XTextLine& line) -> const XTextStyle* {
        const XTextStyle* best = nullptr;
        double height = -1;
        for (int32_t s = 0; s < line.count; ++s) {
            const double h = line.spans[s].box.y2 - line.spans[s].box.y1;
            if (h > height) {
                height = h;
                best = line.spans[s].style;
            }
        }
        return best;
    };
    std::vector<Average> table;
    const XTextLine* previous = nullptr;
    // Every pair of consecutive lines on the page feeds the table, including pairs across block
    // boundaries.
    for (int32_t b = 0; b < blockCount; ++b)
        for (int32_t l = 0; l < blocks[b].count; ++l) {
            const XTextLine& line = blocks[b].lines[l];
            if (previous != nullptr) {
                const double d = line.box.y2 - previous->box.y2;
                if (d > 0) {
                    const XTextStyle* style = tallestStyle(line);
                    // An entry matches when the step is within ±5% of its running mean. For
                    // example, an average of 12 accepts steps from 11.4 to 12.6, and a step of
                    // 12.6 moves the mean to (12 * 1 + 12.6) / 2 = 12.3.
                    auto hit = std::find_if(table.begin(), table.end(), [&](const Average& a) {
                        return a.style == style && d >= 0.95 * a.average && d <= 1.05 * a.average;
                    });
                    if (hit != table.end()) {
                        hit->average =
                            (hit->average * static_cast<double>(hit->count) + d) / static_cast<double>(hit->count + 1);
                        ++hit->count;
                    } else {
                        table.push_back(Average{style, d, 1});
                    }
                }
            }
            previous = &line;
        }
    // Per style only the entry with the largest count remains.
    std::vector<Average> best;
    // When two entries have equal counts, the earlier one is kept.
    for (const Average& a : table) {
        auto it = std::find_if(best.begin(), best.end(), [&](const Average& e) { return e.style == a.style; });
        if (it == best.end())
            best.push_back(a);
        else if (a.count > it->count)
            *it = a;
    }
    for (int32_t b = 0; b < blockCount; ++b) {
        XTextBlock* block = &blocks[b];
        int32_t split = -1;
        // The first line whose step falls outside ±5% of its style's usual spacing starts a new
        // block; negative steps fall outside too. Lines whose style has no entry never cause a
        // split.
        for (int32_t l = 1; l < block->count && split < 0; ++l) {
            const double d = block->lines[l].box.y2 - block->lines[l - 1].box.y2;
            const XTextStyle* style = tallestStyle(block->lines[l]);
            auto it = std::find_if(best.begin(), best.end(), [&](const Average& e) { return e.style == style; });
            if (it != best.end() && (d < 0.95 * it->average || d > 1.05 * it->average))
                split = l;
        }
        if (split < 0)
            continue;
        // Growing may move the page array, so block is fetched again.
        GrowArray(&blocks, &blockCapacity, blockCount, XTextArrays::kPageBlocks);
        block = &blocks[b];
        // The tail takes a copy of the original box, and neither box is recomputed.
        XTextBlock tail{block->box, 0, 0, nullptr};
        // The line structs are copied into tail, which takes over their arrays, and cutting
        // block->count leaves the old entries in place.
        for (int32_t l = split; l < block->count; ++l)
            XTextArrays::AppendLine(&tail, block->lines[l]);
        block->count = split;
        // Blocks after b move up one slot to free b+1. The loop then reaches the tail as its next
        // block, so the tail can be split again.
        std::memmove(&blocks[b + 2], &blocks[b + 1], static_cast<size_t>(blockCount - b - 1) * sizeof(XTextBlock));
        blocks[b + 1] = tail;
        ++blockCount;
    }
}
