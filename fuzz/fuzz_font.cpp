// A 24-byte header (glyph ids, a text matrix with huge and non-finite entries among the choices, bold and
// italic, a stroke, a device matrix; see FontFuzzInput.h) and then arbitrary bytes as an embedded font part.
// Loads the font from memory, then takes its glyph boxes, cached and stroked coverage maps, outlines and the
// bounds of a small run. Must never crash, hang, leak, hand a non-finite value to an integer conversion, or
// return a coverage map wider or taller than the glyph bitmap limit; a failed load must leave the library's
// reference count as it was.
#include "FontFuzzInput.h"
#include "LoadedFonts.h"
#include "XError.h"
#include "XFont.h"
#include "XLimits.h"
#include "XPaint.h"
#include "XPath.h"
#include "XPixelMap.h"
#include "XText.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(XPixelMap* map)
{
    if (!map)
        return;
    if (map->m_Width > XLimits::kMaxGlyphBitmapSide || map->m_Height > XLimits::kMaxGlyphBitmapSide ||
        map->m_Channels != 1)
        std::abort();
    map->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace FontFuzzInput;
    if (size < kHeaderSize || size > (2u << 20))
        return 0;
    const uint8_t* h = data;
    const int32_t gid1 = h[0] | (h[1] << 8), gid2 = h[2] | (h[3] << 8);
    const XMatrix trm{Value(h[4]), Value(h[5]), Value(h[6]), Value(h[7]), Value(h[8]), Value(h[9])};
    const uint8_t flags = h[10];
    XStrokeState stroke;
    stroke.startCap = h[11] & 3;
    stroke.lineJoin = (h[11] >> 2) & 3;
    if (h[11] & 16) {
        const double dashes[2] = {1, 2};
        stroke.SetDashes(dashes, 2);
    }
    stroke.lineWidth = Value(h[12]);
    stroke.miterLimit = Value(h[13]);
    const int32_t faceIndex = h[14] & 3;
    const XMatrix ctm{Value(h[16]), Value(h[17]), Value(h[18]), Value(h[19]), 0, 0};

    TestFonts::LoadedFonts fonts;
    const std::vector<uint8_t> bytes(data + kHeaderSize, data + size);
    XFont* font = nullptr;
    const int32_t before = fonts.library->refs;
    try {
        font = fonts.Load(bytes, faceIndex);
    } catch (const XError& e) {
        if (e.code != -135 || fonts.library->refs != before)
            std::abort();
        return 0;
    }
    font->bold = (flags & kBold) != 0;
    font->italic = (flags & kItalic) != 0;

    XRect box;
    font->GlyphBox(&box, gid1, &trm);
    XMatrix cached = trm;
    Check(font->RenderGlyphCached(gid1, &cached));
    cached = trm;
    Check(font->RenderGlyphCached(gid1, &cached)); // a hit, when it was cached
    cached = trm;
    Check(font->RenderGlyphCached(gid2, &cached));
    Check(font->RenderStrokedGlyph(gid2, &trm, &ctm, &stroke));
    Check(font->StrokedGlyph(gid1, &trm, &ctm, &stroke));
    if (flags & kMono) {
        XAntiAlias* aa = GetAntiAliasContext();
        const int32_t saved = aa->bits;
        aa->bits = 0;
        Check(font->RenderGlyph(gid1, &trm));
        aa->bits = saved;
    }
    std::unique_ptr<XPath> outline = font->GlyphOutline(gid2, &trm);

    XMatrix fontMatrix{trm.a, trm.b, trm.c, trm.d, 0, 0};
    if (flags & kYDown)
        fontMatrix.d = -fontMatrix.d;
    XMatrix rotation = XMatrix::Identity();
    if (flags & kSideways) {
        XMatrix::Rotate(&rotation, -90);
        XMatrix::Concat(&fontMatrix, &fontMatrix, &rotation);
    }
    XText run(font, fontMatrix, rotation, trm.a, (flags & kSideways) ? 1 : 0);
    run.AddGlyph(gid1, 'a', trm.e, trm.f);
    run.AddGlyph(gid2, 'b', 10, 20);
    run.AddGlyph(-1, 'c', 30, 40);
    XRect bounds;
    run.GetBounds(&bounds, &ctm);
    if (!std::isfinite(bounds.x1) || !std::isfinite(bounds.y1) || !std::isfinite(bounds.x2) ||
        !std::isfinite(bounds.y2))
        std::abort();
    return 0;
}
