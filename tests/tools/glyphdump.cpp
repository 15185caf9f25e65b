// glyphdump FONT GID SIZE [bold] [italic] [--out PATH]
// Renders one glyph the way the software back-end does and writes its coverage map as a PNG (upright: top row
// first), then prints the glyph's boxes for a person to compare with the picture: GlyphBox in device space
// (y up, origin at the baseline), the em box, the coverage map's rectangle, and XText::GetBounds of a
// one-glyph run at (0, 0) in both glyph-space conventions (y down: fontMatrix S(size, size); y up:
// S(size, -size)), both in a y-down device space.
#include "LoadedFonts.h"
#include "XError.h"
#include "XFont.h"
#include "XGeometry.h"
#include "XPixelMap.h"
#include "XText.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: glyphdump FONT GID SIZE [bold] [italic] [--out PATH]\n");
    return 2;
}

template <typename T>
bool Parse(const char* text, T* value)
{
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, *value);
    return ec == std::errc() && p == end;
}

void PrintRect(const char* label, const XRect& r)
{
    std::printf("%s {%.4f, %.4f, %.4f, %.4f}\n", label, r.x1, r.y1, r.x2, r.y2);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return Usage();
    int32_t gid = 0;
    double size = 0;
    if (!Parse(argv[2], &gid) || !Parse(argv[3], &size) || !(size > 0))
        return Usage();
    bool bold = false, italic = false;
    std::string out = "glyphdump-" + std::to_string(gid) + ".png";
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "bold") == 0)
            bold = true;
        else if (std::strcmp(argv[i], "italic") == 0)
            italic = true;
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else
            return Usage();
    }

    try {
        TestFonts::LoadedFonts fonts;
        XFont* font = fonts.LoadFile(argv[1]);
        font->bold = bold;
        font->italic = italic;

        const XMatrix trm{size, 0, 0, size, 0, 0};
        XPixelMap* map = font->RenderGlyph(gid, &trm);
        if (!map) {
            std::fprintf(stderr, "glyphdump: glyph %d renders nothing at size %g\n", gid, size);
            return 1;
        }
        // Coverage rows are stored bottom first (y up); a PNG lists the top row first.
        XPixelMap upright;
        upright.Init(nullptr, map->m_Width, map->m_Height, nullptr);
        for (int32_t y = 0; y < map->m_Height; ++y)
            std::memcpy(upright.Row(y), map->Row(map->m_Height - 1 - y), size_t(map->m_Width));
        upright.WritePNG(out.c_str(), 0);
        std::printf("png %s (%d x %d)\n", out.c_str(), map->m_Width, map->m_Height);
        PrintRect("coverage map (y up):",
            XRect{
                double(map->m_X), double(map->m_Y), double(map->m_X + map->m_Width), double(map->m_Y + map->m_Height)});
        map->Release();

        XRect box;
        font->GlyphBox(&box, gid, &trm);
        PrintRect("GlyphBox (y up):", box);
        const XMatrix identity = XMatrix::Identity();
        font->GlyphBox(&box, gid, &identity);
        PrintRect("em box:", box);

        for (bool yDown : {true, false}) {
            const XMatrix fontMatrix{size, 0, 0, yDown ? size : -size, 0, 0};
            XText run(font, fontMatrix, identity, size, 0);
            run.AddGlyph(gid, 0, 0, 0);
            XRect bounds;
            run.GetBounds(&bounds, &identity);
            PrintRect(yDown ? "GetBounds, fontMatrix S(size, size), y down:"
                            : "GetBounds, fontMatrix S(size, -size), y down:",
                bounds);
        }
    } catch (const XError& e) {
        std::fprintf(stderr, "glyphdump: failed with code %d\n", e.code);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glyphdump: %s\n", e.what());
        return 1;
    }
    return 0;
}
