#include "XText.h"

#include "XError.h"
#include "XFont.h"
#include "XFontLock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

XText::XText(XFont* runFont, const XMatrix& matrix, const XMatrix& rotation, double size, int32_t isSideways)
    : font(runFont), fontMatrix(matrix), secondMatrix(rotation), fontSize(size), sideways(isSideways)
{
    if (font)
        font->Keep();
}

XText::~XText()
{
    std::free(items);
    if (font)
        font->Release();
}

void XText::Grow()
{
    // At least 50 more, and at least double: a run of a million glyphs must not be quadratic to build.
    const int64_t wanted = int64_t(capacity) + std::max<int64_t>(kGrowth, capacity);
    const int64_t limit = std::min<int64_t>(
        std::numeric_limits<int32_t>::max(), int64_t(std::numeric_limits<size_t>::max() / sizeof(XTextItem)));
    const int64_t grown = std::min(wanted, limit);
    if (grown <= int64_t(count))
        throw XError(XErrorCodes::kOutOfMemory);
    void* moved = std::realloc(items, size_t(grown) * sizeof(XTextItem));
    if (!moved)
        throw XError(XErrorCodes::kOutOfMemory);
    items = static_cast<XTextItem*>(moved);
    capacity = int32_t(grown);
}

void XText::GetBounds(XRect* result, const XMatrix* ctm) const
{
    *result = XRect{0, 0, 0, 0};
    if (count <= 0 || !items)
        return;
    // Glyph boxes are in FreeType's y-up em space. A font matrix with a positive determinant maps glyph space
    // with y down (cairo's convention, used by the PDF road), so each box is mirrored in y first; a negative
    // determinant (the raster road's S(size, -size)) already flips y.
    XMatrix base = fontMatrix;
    if (fontMatrix.a * fontMatrix.d - fontMatrix.b * fontMatrix.c > 0) {
        const XMatrix mirror{1, 0, 0, -1, 0, 0};
        XMatrix::Concat(&base, &mirror, &fontMatrix);
    }
    XMatrix linear;
    XMatrix::Concat(&linear, &base, ctm);
    bool any = false;
    XRect all{0, 0, 0, 0};
    // Slot 0 guards the glyph boxes; taken once for the whole run.
    FontLock guard(font ? font->lockTable : nullptr, XLockTable::kFaceSlot);
    for (int32_t i = 0; i < count; ++i) {
        const XTextItem& item = items[i];
        if (i > 0 && item.glyph < 0)
            continue;
        // fontMatrix with the item's origin, then ctm: the linear part is the same for every item.
        XMatrix trm = linear;
        trm.e = item.x * ctm->a + item.y * ctm->c + ctm->e;
        trm.f = item.x * ctm->b + item.y * ctm->d + ctm->f;
        XRect box;
        if (font) {
            font->GlyphBoundsLocked(&box, item.glyph, &trm);
        } else {
            box = XRect{trm.e, trm.f, trm.e, trm.f};
        }
        if (!std::isfinite(box.x1) || !std::isfinite(box.y1) || !std::isfinite(box.x2) || !std::isfinite(box.y2))
            continue;
        if (!any) {
            all = box;
            any = true;
        } else {
            all.x1 = std::min(all.x1, box.x1);
            all.y1 = std::min(all.y1, box.y1);
            all.x2 = std::max(all.x2, box.x2);
            all.y2 = std::max(all.y2, box.y2);
        }
    }
    if (any)
        *result = XRect{all.x1 - 1, all.y1 - 1, all.x2 + 1, all.y2 + 1};
}

std::unique_ptr<XText> XText::Clone() const
{
    auto copy = std::make_unique<XText>(font, fontMatrix, secondMatrix, 0.0, sideways);
    if (count > 0) {
        copy->items = static_cast<XTextItem*>(std::malloc(size_t(count) * sizeof(XTextItem)));
        if (!copy->items)
            throw XError(XErrorCodes::kOutOfMemory); // the copy is freed on the way out
        std::memcpy(copy->items, items, size_t(count) * sizeof(XTextItem));
    }
    copy->count = count;
    copy->capacity = count;
    return copy;
}

void XText::Print(int32_t indent) const
{
    if (count < 2)
        return;
    for (int32_t i = 1; i < count; ++i) {
        const XTextItem& item = items[i];
        std::printf("%*s", std::max(indent, 0), "");
        const int32_t u = item.unicode;
        if (u >= 32 && u <= 127 && u != '"' && u != '&' && u != '\'' && u != '<' && u != '>')
            std::printf("<g ucs=\"%c\" gid=\"%d\" x=\"%g\" y=\"%g\" />\n", char(u), item.glyph, item.x, item.y);
        else
            std::printf("<g ucs=\"U+%04X\" gid=\"%d\" x=\"%g\" y=\"%g\" />\n", unsigned(u), item.glyph, item.x, item.y);
    }
}
