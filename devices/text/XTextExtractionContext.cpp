/*
 * Turns the glyph runs drawn on a page into characters grouped in style spans and lines, handed to
 * the text page as each line closes. Collect measures a run's device size and baseline direction.
 * Runs going left to right are placed glyph by glyph, and the gap from the pen to each origin
 * decides between the same line, an added space or a new line. Runs in any other direction are
 * held as turned glyphs and sorted along their baseline when EndLine runs. FreeType lookups for
 * metrics and advances hold the lock table's library slot when a table is given.
 */
#include "text/XTextExtractionContext.h"

#include "XFont.h"
#include "XLockTable.h"
#include "XText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

namespace {

// Single-precision thresholds of the spacing and line rules.
constexpr double kLineJump = static_cast<double>(0.9f);
// A gap longer than this many sizes, lying along the baseline, puts a space before the glyph.
constexpr double kMinSpace = static_cast<double>(0.2f);
// Cosine above which the pen-to-origin offset counts as lying along the baseline.
constexpr double kAlongDirection = static_cast<double>(0.95f);
// An inserted space's box runs from this many ems before the glyph's origin up to the origin.
constexpr double kSpaceLeft = static_cast<double>(-0.2f);
// A baseline whose direction has a vertical part below this runs left to right across the page.
constexpr double kLevel = 1e-9;
// Turned text: glyphs join a line whose direction differs from theirs by less than this (in cosine), and whose
// baseline passes within half their size of their origin; a gap of more than 15 sizes along it ends the line.
constexpr double kSameDirection = 1 - 1e-6;
constexpr double kTurnedLineGap = 15;

// Scale from the determinant; e.g. a font matrix of 12 under a ctm scale of 2 gives a = 24, d =
// -24, and sqrt(576) = 24.
double SquareRootDeterminant(const XMatrix& m)
{
    return std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
}

// The glyph's em square (y up, `size` across) placed at its origin, in device space.
XMatrix GlyphMatrix(const XTextItem& item, double size, const XMatrix* ctm)
{
    // Scales the em square by size, flips its y and moves it to the item's origin before the ctm,
    // so tm.e, tm.f is the glyph origin in device space.
    const XMatrix place{size, 0, 0, -size, item.x, item.y};
    XMatrix tm;
    XMatrix::Concat(&tm, &place, ctm);
    return tm;
}

// A zero em would make the ascender and descender ratios in Metrics divide by zero.
bool UsableFace(const XFont* font)
{
    return font != nullptr && font->face != nullptr && font->face->units_per_EM != 0;
}

} // namespace

XTextExtractionContext::XTextExtractionContext(XTextStyleList* list, XTextPage* textPage, XLockTable* table)
    : styleList(list), page(textPage), lockTable(table)
{}

// Flushes any open turned glyphs, span and line into the page; the arrays are freed even when that
// throws.
XTextExtractionContext::~XTextExtractionContext()
{
    try {
        EndLine();
    } catch (...) {
        // Out of memory while ending the page: what was collected before stays.
    }
    XTextArrays::FreeSpan(&span);
    XTextArrays::FreeLine(&line);
}

// The style is set before the line ends so that CloseLine starts the next span in newStyle.
void XTextExtractionContext::BeginStyle(XTextStyle* newStyle)
{
    style = newStyle;
    EndLine();
}

void XTextExtractionContext::EndLine()
{
    // Turned glyphs are emitted first so that they go into the line before it closes.
    EmitTurned();
    CloseLine();
}

void XTextExtractionContext::CloseLine()
{
    // The open span goes into the line first, so a line never reaches the page without its last
    // span.
    if (span.count > 0) {
        XTextArrays::AppendSpan(&line, span);
        span = XTextSpan{};
    }
    if (line.count > 0 && page != nullptr) {
        line.box = XRect::Empty();
        const XTextLine full = line;
        line = XTextLine{};
        page->AddLine(full);
    }
    // Handed-on members were reset above, so these free only what was kept, such as a line left
    // when page is null.
    XTextArrays::FreeSpan(&span);
    XTextArrays::FreeLine(&line);
    span.style = style;
    // A new line starts as if after a space, so its first glyph never gets a leading space.
    lastChar = 32;
}

void XTextExtractionContext::Metrics(XFont* font, double* a, double* d)
{
    *a = 1;
    *d = 0;
    if (!UsableFace(font))
        return;
    // The guard lives until return, covering every FreeType call below.
    std::optional<std::lock_guard<std::mutex>> guard;
    if (lockTable != nullptr)
        guard.emplace(lockTable->Lock(XLockTable::kLibrarySlot));
    // Ascender and descender are in font units divided by the em; e.g. 800 and -200 in a 1000 em
    // give a = 0.8, d = -0.2.
    FT_Set_Char_Size(font->face, 64, 64, 72, 72);
    *a = static_cast<double>(font->face->ascender) / font->face->units_per_EM;
    *d = static_cast<double>(font->face->descender) / font->face->units_per_EM;
}

double XTextExtractionContext::Advance(XFont* font, int32_t glyph)
{
    // Items with a negative glyph id, which Collect treats as extra characters of the glyph
    // before, advance nothing.
    if (!UsableFace(font) || glyph < 0)
        return 0;
    std::optional<std::lock_guard<std::mutex>> guard;
    if (lockTable != nullptr)
        guard.emplace(lockTable->Lock(XLockTable::kLibrarySlot));
    // At one point and 72 dpi the face is one pixel per em, so the 16.16 advance is a fraction of
    // the em; e.g. 600 units of a 1000 em give 39322, that is 0.6.
    FT_Set_Char_Size(font->face, 64, 64, 72, 72);
    FT_Fixed advance = 0;
    // A failed lookup counts as zero width, so the pen stays on the glyph's origin.
    if (FT_Get_Advance(font->face, static_cast<FT_UInt>(glyph),
            FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM, &advance) != 0)
        return 0;
    return static_cast<double>(static_cast<float>(advance) * (1.0f / 65536.0f));
}

void XTextExtractionContext::AddOne(int32_t value, const XRect& box)
{
    // A style change closes the span, so each span holds one style.
    if (span.count > 0 && span.style != style) {
        XTextArrays::AppendSpan(&line, span);
        span = XTextSpan{};
    }
    span.style = style;
    // The first box seeds the span's box; later boxes are unioned into it.
    if (span.count == 0)
        span.box = box;
    XTextArrays::AppendChar(&span, box, value);
    XRect::Union(&span.box, &span.box, &box);
}

void XTextExtractionContext::AddChar(int32_t value, const XRect& box)
{
    const char* letters = nullptr;
    // Ligatures U+FB00 to U+FB06 are split into their letters, letter k of n taking slice k of n
    // of the box, e.g. ffi gives three slices; -1 adds nothing.
    switch (value) {
    case -1: return;
    case 0xFB00: letters = "ff"; break;
    case 0xFB01: letters = "fi"; break;
    case 0xFB02: letters = "fl"; break;
    case 0xFB03: letters = "ffi"; break;
    case 0xFB04: letters = "ffl"; break;
    case 0xFB05:
    case 0xFB06: letters = "st"; break;
    default: AddOne(value, box); return;
    }
    const int n = static_cast<int>(strlen(letters));
    for (int k = 0; k < n; ++k) {
        XRect slice;
        XRect::Slice(&slice, &box, k, n);
        AddOne(letters[k], slice);
    }
}

void XTextExtractionContext::Collect(XText* text, const XMatrix* ctm)
{
    if (text == nullptr || ctm == nullptr)
        return;
    XMatrix styleMatrix;
    XMatrix::Concat(&styleMatrix, &text->fontMatrix, ctm);
    const double styleSize = SquareRootDeterminant(styleMatrix);
    // The style size uses the font matrix; e.g. a font matrix of 10 under a ctm scale of 2 gives
    // 20.
    XTextStyle* runStyle = styleList != nullptr ? styleList->Find(text->font, styleSize, text->sideways, 0) : nullptr;
    // An empty run leaves the current style unchanged.
    if (text->count == 0)
        return;
    style = runStyle;

    double a = 1;
    double d = 0;
    Metrics(text->font, &a, &d);

    const double size = text->fontSize;
    // The first column of m (the second when sideways) is the device advance of one em; e.g. size
    // 10 under the identity gives v2 = (10, 0), n = (1, 0), s = 10, while sideways gives n = (0,
    // -1), a turned run.
    const XMatrix t0{size, 0, 0, -size, 0, 0};
    XMatrix m;
    XMatrix::Concat(&m, &t0, ctm);
    const double vx = text->sideways != 0 ? 0 : 1;
    const double vy = text->sideways != 0 ? 1 : 0;
    const XPoint v2{vx * m.a + vy * m.c, vx * m.b + vy * m.d};
    const double vlen = std::hypot(v2.x, v2.y);
    // A zero-length direction gives n = (0, 0), which fails the left-to-right test and goes to
    // CollectTurned.
    const XPoint n = vlen > 0 ? XPoint{v2.x / vlen, v2.y / vlen} : XPoint{0, 0};
    const double s = SquareRootDeterminant(m);

    // Only text whose baseline runs left to right across the page is judged glyph by glyph against the pen.
    if (!(n.x > 0 && std::fabs(n.y) < kLevel)) {
        CollectTurned(text, ctm, v2, s, a, d);
        return;
    }
    // Text that follows turned text is judged against the pen its last glyph left, as any other.
    EmitTurned();

    for (int32_t i = 0; i < text->count; ++i) {
        const XTextItem& item = text->items[i];
        const XMatrix tm = GlyphMatrix(item, size, ctm);
        const XPoint o{tm.e, tm.f};
        // Judged before the pen moves, so the gap runs from where the previous glyph's advance
        // ended.
        JudgeAgainstPen(o, n, s, tm, a, d);
        const double w = Advance(text->font, item.glyph);
        const XRect unit{0, d, w, a};
        XRect box;
        XRect::Transform(&box, &tm, &unit);
        // E.g. w = 0.5 with v2 = (10, 0) moves the pen 5 units right of the origin.
        pen = XPoint{o.x + v2.x * w, o.y + v2.y * w};

        // Following items with negative glyph ids share this glyph's box, sliced among all c
        // characters, and the loop skips past them.
        int32_t c = 1;
        while (i + c < text->count && text->items[i + c].glyph < 0)
            ++c;
        if (c == 1) {
            AddChar(item.unicode, box);
        } else {
            for (int32_t j = 0; j < c; ++j) {
                XRect slice;
                XRect::Slice(&slice, &box, j, c);
                AddChar(text->items[i + j].unicode, slice);
            }
        }
        lastChar = text->items[i + c - 1].unicode;
        i += c - 1;
    }
}

void XTextExtractionContext::JudgeAgainstPen(
    const XPoint& o, const XPoint& n, double s, const XMatrix& tm, double a, double d)
{
    XPoint delta{0, 0};
    // A pen at (-1, -1) means no glyph placed yet, so delta stays zero and the glyph is simply
    // added.
    if (!(pen.x == -1 && pen.y == -1))
        delta = XPoint{pen.x - o.x, pen.y - o.y};
    const double dist = std::hypot(delta.x, delta.y);
    // A zero or NaN distance keeps the glyph on the line with no space.
    if (!(dist > 0))
        return;
    const XPoint e{delta.x / dist, delta.y / dist};
    // With n = (1, 0) the second test is |dy| > s/2; e.g. s = 10, pen (100, 50), origin (20, 65)
    // gives dist 81.4 > 9 and |dy| 15 > 5, a new line. Pen (100, 50) and origin (104, 50) give
    // dist 4 between 2 and 150 with cosine 1: a space.
    if (dist > kLineJump * s && std::hypot(n.x * delta.y, n.y * delta.x) > 0.5 * s) {
        EndLine();
    } else if (std::fabs(e.x * n.x + e.y * n.y) > kAlongDirection && dist > kMinSpace * s && dist < 15 * s) {
        if (lastChar != 32) {
            const XRect unit{kSpaceLeft, d, 0, a};
            XRect box;
            XRect::Transform(&box, &tm, &unit);
            AddChar(32, box);
            lastChar = 32;
        }
    } else if (dist > kLineJump * s) {
        EndLine();
    }
}

void XTextExtractionContext::CollectTurned(
    XText* text, const XMatrix* ctm, const XPoint& advance, double s, double a, double d)
{
    const double length = std::hypot(advance.x, advance.y);
    const XPoint n = length > 0 ? XPoint{advance.x / length, advance.y / length} : XPoint{0, 0};
    const double size = text->fontSize;
    for (int32_t i = 0; i < text->count; ++i) {
        const XTextItem& item = text->items[i];
        const XMatrix tm = GlyphMatrix(item, size, ctm);
        const XPoint o{tm.e, tm.f};
        // across is the distance from the origin to the line through turnedBase; e.g. direction
        // (0, -1), base (50, 100), origin (53, 80) gives 3, within 5 at s = 10, so the glyph
        // joins.
        if (!turnedGlyphs.empty()) {
            const double same = n.x * turnedDirection.x + n.y * turnedDirection.y;
            const double across =
                std::fabs((o.x - turnedBase.x) * turnedDirection.y - (o.y - turnedBase.y) * turnedDirection.x);
            if (!(same > kSameDirection) || !(across <= 0.5 * s))
                EndLine();
        }
        // The glyph starts a new turned line, and the pen left by earlier text decides whether the
        // line before goes on.
        if (turnedGlyphs.empty()) {
            turnedDirection = n;
            turnedBase = o;
            // The line gathered before goes on with this glyph, or ends, as the pen says.
            JudgeAgainstPen(o, n, s, tm, a, d);
        }
        const double w = Advance(text->font, item.glyph);
        const XRect unit{0, d, w, a};
        TurnedGlyph glyph;
        XRect::Transform(&glyph.box, &tm, &unit);
        const XRect spaceUnit{kSpaceLeft, d, 0, a};
        XRect::Transform(&glyph.spaceBox, &tm, &spaceUnit);
        // The origin's projection on the line direction; the end adds the advance in device units,
        // e.g. w = 0.5 at length 10 gives 5 further.
        glyph.along = o.x * turnedDirection.x + o.y * turnedDirection.y;
        glyph.end = glyph.along + w * length;
        glyph.size = s;
        // Each glyph keeps its own style, since turned lines can span runs of several styles.
        glyph.style = style;
        pen = XPoint{o.x + advance.x * w, o.y + advance.y * w};

        int32_t c = 1;
        while (i + c < text->count && text->items[i + c].glyph < 0)
            ++c;
        glyph.first = static_cast<int32_t>(turnedValues.size());
        glyph.count = c;
        for (int32_t j = 0; j < c; ++j)
            turnedValues.push_back(text->items[i + j].unicode);
        turnedGlyphs.push_back(glyph);
        lastChar = text->items[i + c - 1].unicode;
        i += c - 1;
    }
}

void XTextExtractionContext::EmitTurned()
{
    if (turnedGlyphs.empty())
        return;
    XTextStyle* const current = style;
    // A stable sort keeps drawing order among glyphs at the same position.
    std::stable_sort(turnedGlyphs.begin(), turnedGlyphs.end(),
        [](const TurnedGlyph& x, const TurnedGlyph& y) { return x.along < y.along; });
    int32_t last = 32; // the last character put into the line
    const TurnedGlyph* previous = nullptr;
    for (const TurnedGlyph& glyph : turnedGlyphs) {
        style = glyph.style;
        if (previous != nullptr) {
            // CloseLine rather than EndLine here, since EndLine would call back into EmitTurned;
            // e.g. at size 10 a gap of 3 gets a space and 160 starts a new line.
            const double gap = glyph.along - previous->end;
            if (gap > kTurnedLineGap * glyph.size) {
                CloseLine();
                last = 32;
            } else if (gap > kMinSpace * glyph.size && last != 32 && turnedValues[glyph.first] != 32) {
                AddChar(32, glyph.spaceBox);
                last = 32;
            }
        }
        if (glyph.count == 1) {
            AddChar(turnedValues[glyph.first], glyph.box);
        } else {
            for (int32_t j = 0; j < glyph.count; ++j) {
                XRect slice;
                XRect::Slice(&slice, &glyph.box, j, glyph.count);
                AddChar(turnedValues[glyph.first + j], slice);
            }
        }
        last = turnedValues[glyph.first + glyph.count - 1];
        previous = &glyph;
    }
    // The style of the run being collected is restored and the buffers are emptied for the next
    // turned line.
    style = current;
    turnedGlyphs.clear();
    turnedValues.clear();
}
