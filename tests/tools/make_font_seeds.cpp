// Writes seeds of the font fuzz targets: make_font_seeds [folder] [--system-fonts] [--font-to-pdf]
// Without a folder: the source tree's fuzz/corpus/fuzz_font (and, beside it, fuzz/corpus/fuzz_font_to_pdf).
// The committed seeds carry the hand-written BDF font and small hostile inputs. With --system-fonts the seeds
// also carry the small fonts of Debian's packages (NotoSansMono, Cantarell, DejaVuSans, each under 1 MiB);
// those are made at build time and never committed. With --font-to-pdf the folder gets the seeds of
// fuzz_font_to_pdf instead (a font's bytes alone): a tiny TrueType font and, with --system-fonts, DejaVuSans
// and Cantarell, each whole and with bytes flipped inside its 'glyf', 'loca', 'cmap', 'hmtx' or 'CFF ' tables.
#include "../../fuzz/FontFuzzInput.h"
#include "SfntWriter.h"
#include "TestFonts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Header {
    const char* name;
    uint8_t bytes[FontFuzzInput::kHeaderSize];
};

// Selectors index FontFuzzInput::Value: 0 → 0, 1 → 1, 3 → 12, 4 → 0.5, 6 → 256, 7 → 300, 8 → 1e6, 9 → 1e-6,
// 12 → 2^25, 13 → NaN, 14 → +inf; high four bits scale by 1 + n/8.
const Header kHeaders[] = {
    // glyphs 36 and 68 at size 12, origin (0.5625, 0.5), ctm identity
    {"plain", {36, 0, 68, 0, 3, 0, 0, 3, 0x14, 4, 0, 0, 1, 3, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
    // bold italic, triangle cap and round join, wider stroke, y-down sideways run
    {"bold_italic_stroke",
        {40, 0, 41, 0, 0x33, 0, 0, 0x33, 4, 4, 1 | 2 | 4 | 16, 3 | (1 << 2), 3, 3, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
    // monochrome rendering at 256 with a dashed stroke
    {"mono_256_dashed", {36, 0, 3, 0, 6, 0, 0, 6, 0, 0, 8, 16, 1, 3, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
    // skewed matrix: a = 1e6, d = 1e-6
    {"skewed", {36, 0, 37, 0, 8, 0, 0, 9, 4, 4, 0, 0, 1, 3, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
    // non-finite and huge entries, a huge stroke
    {"nan_inf_huge", {36, 0, 255, 255, 13, 0, 12, 14, 0, 13, 3, 2, 12, 14, 0, 0, 13, 0, 0, 12, 0, 0, 0, 0}},
    // size 300 (not cacheable), face index 1
    {"big_face1", {36, 0, 36, 0, 7, 0, 0, 7, 0, 0, 0, 0, 1, 3, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
};

// One simple glyph: contours of (x, y, on-curve) points, stored with full 16-bit deltas.
struct Point {
    int x, y;
    bool on;
};

std::vector<uint8_t> SimpleGlyph(const std::vector<std::vector<Point>>& contours)
{
    SfntBytes g;
    int x1 = 32767, y1 = 32767, x2 = -32768, y2 = -32768;
    for (const auto& c : contours)
        for (const Point& p : c) {
            x1 = std::min(x1, p.x);
            y1 = std::min(y1, p.y);
            x2 = std::max(x2, p.x);
            y2 = std::max(y2, p.y);
        }
    g.U16(int(contours.size()));
    g.U16(x1);
    g.U16(y1);
    g.U16(x2);
    g.U16(y2);
    int end = -1;
    for (const auto& c : contours) {
        end += int(c.size());
        g.U16(end);
    }
    g.U16(0); // no instructions
    for (const auto& c : contours)
        for (const Point& p : c)
            g.data.push_back(p.on ? 1 : 0);
    int last = 0;
    for (const auto& c : contours)
        for (const Point& p : c) {
            g.U16(p.x - last);
            last = p.x;
        }
    last = 0;
    for (const auto& c : contours)
        for (const Point& p : c) {
            g.U16(p.y - last);
            last = p.y;
        }
    if (g.data.size() % 2)
        g.data.push_back(0);
    return g.data;
}

// A minimal TrueType font written here (not taken from any package): upem 1000, glyph 0 empty, glyph 1 a
// square with a square hole, glyph 2 a quadratic ring (off-curve points), glyph 3 a spike far outside the font
// box. Tables: head, hhea, maxp, hmtx, loca, glyf.
std::vector<uint8_t> TinyTrueType()
{
    const std::vector<std::vector<uint8_t>> glyphs = {
        {},
        SimpleGlyph({{{100, 0, true}, {100, 700, true}, {600, 700, true}, {600, 0, true}},
            {{200, 100, true}, {500, 100, true}, {500, 600, true}, {200, 600, true}}}),
        SimpleGlyph({{{350, 0, true}, {50, 0, false}, {50, 350, true}, {50, 700, false}, {350, 700, true},
            {650, 700, false}, {650, 350, true}, {650, 0, false}}}),
        SimpleGlyph({{{0, -3000, true}, {10, 9000, true}, {20, -3000, true}}}),
    };
    SfntBytes glyf, loca;
    for (const auto& g : glyphs) {
        loca.U16(int(glyf.data.size() / 2));
        glyf.data.insert(glyf.data.end(), g.begin(), g.end());
    }
    loca.U16(int(glyf.data.size() / 2));

    const SfntBytes head = SfntHead(0, -3000, 700, 9000);
    const SfntBytes hhea = SfntHhea(700, int(glyphs.size()));

    SfntBytes maxp;
    maxp.U32(0x00010000);
    maxp.U16(int(glyphs.size()));
    const int fields[] = {16, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int v : fields)
        maxp.U16(v);

    SfntBytes hmtx;
    const int leftBearings[] = {0, 100, 50, 0}; // each glyph's xMin
    for (size_t i = 0; i < glyphs.size(); ++i) {
        hmtx.U16(700);
        hmtx.U16(leftBearings[i]);
    }

    return SfntFont(
        {{"glyf", &glyf}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx}, {"loca", &loca}, {"maxp", &maxp}});
}

// The table `tag` of a single sfnt font as (offset, length); {0, 0} when the font has no such table.
std::pair<size_t, size_t> FindTable(const std::vector<uint8_t>& font, const char* tag)
{
    auto u32 = [&](size_t at) {
        return size_t(font[at]) << 24 | size_t(font[at + 1]) << 16 | size_t(font[at + 2]) << 8 | font[at + 3];
    };
    if (font.size() < 12)
        return {0, 0};
    const size_t tables = size_t(font[4]) << 8 | font[5];
    for (size_t i = 0; i < tables && 12 + i * 16 + 16 <= font.size(); ++i) {
        const size_t record = 12 + i * 16;
        if (std::memcmp(font.data() + record, tag, 4) == 0 && u32(record + 8) + u32(record + 12) <= font.size())
            return {u32(record + 8), u32(record + 12)};
    }
    return {0, 0};
}

// `font` with `count` bytes inverted at spread-out places inside its table `tag` (the same places every run).
std::vector<uint8_t> Flipped(std::vector<uint8_t> font, const char* tag, size_t count)
{
    const auto [offset, length] = FindTable(font, tag);
    if (length == 0)
        throw std::runtime_error(std::string("no table ") + tag);
    uint32_t state = 0x2545F491u ^ uint32_t(count);
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        font[offset + (state >> 8) % length] ^= uint8_t(0xFF ^ i);
    }
    return font;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The font whole, then with 1, 8 and 64 bytes flipped in each of the tables it has among glyf, loca, cmap,
// hmtx and CFF.
void WriteFontToPdfSeeds(const std::filesystem::path& folder, const std::string& tag, const std::vector<uint8_t>& font)
{
    WriteBytes(folder / (tag + ".ttf"), font);
    for (const char* table : {"glyf", "loca", "cmap", "hmtx", "CFF "}) {
        if (FindTable(font, table).second == 0)
            continue;
        const std::string name(table, table[3] == ' ' ? 3 : 4); // "CFF " without its space
        for (size_t count : {1, 8, 64})
            WriteBytes(folder / (tag + "_" + name + "_" + std::to_string(count) + ".ttf"), Flipped(font, table, count));
    }
}

void Write(const std::filesystem::path& path, const Header& header, const std::vector<uint8_t>& font)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.bytes), sizeof header.bytes);
    out.write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path corpus = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus";
    std::filesystem::path folder = corpus / "fuzz_font";
    std::filesystem::path pdfFolder = corpus / "fuzz_font_to_pdf";
    bool systemFonts = false, fontToPdf = false, named = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--system-fonts") == 0) {
            systemFonts = true;
        } else if (std::strcmp(argv[i], "--font-to-pdf") == 0) {
            fontToPdf = true;
        } else {
            folder = argv[i];
            named = true;
        }
    }
    try {
        const std::vector<uint8_t> tiny = TinyTrueType();
        if (fontToPdf || !named) {
            const std::filesystem::path to = fontToPdf ? folder : pdfFolder;
            std::filesystem::create_directories(to);
            WriteFontToPdfSeeds(to, "tiny", tiny);
            if (systemFonts) {
                WriteFontToPdfSeeds(to, "dejavu", TestFonts::ReadFile(TestFonts::DejaVuSans()));
                WriteFontToPdfSeeds(to, "cantarell", TestFonts::ReadFile(TestFonts::CantarellRegular()));
            }
            if (fontToPdf)
                return 0;
        }
        std::filesystem::create_directories(folder);
        const std::vector<uint8_t> bdf(
            TestFonts::kBitmapFont, TestFonts::kBitmapFont + std::strlen(TestFonts::kBitmapFont));
        for (const Header& header : kHeaders)
            Write(folder / (std::string("bdf_") + header.name + ".bin"), header, bdf);
        for (const Header& header : kHeaders) {
            Header h = header;
            // Glyph ids of the tiny font: 1 and 2 (and 3, the spike, for the skewed and huge cases).
            h.bytes[0] = (h.bytes[0] % 3) + 1;
            h.bytes[2] = (h.bytes[2] % 4);
            h.bytes[1] = h.bytes[3] = 0;
            h.bytes[14] = 0;
            Write(folder / (std::string("tiny_ttf_") + header.name + ".bin"), h, tiny);
        }
        std::vector<uint8_t> junk(600);
        for (size_t i = 0; i < junk.size(); ++i)
            junk[i] = uint8_t(i * 131 + 7);
        Write(folder / "junk.bin", kHeaders[0], junk);
        // A TrueType table directory that promises tables the bytes never hold.
        const std::vector<uint8_t> truncated = {0, 1, 0, 0, 0, 9, 0, 0x80, 0, 3, 0, 0x10, 'g', 'l', 'y', 'f', 0, 0, 0,
            0, 0, 0, 0, 0x9c, 0x7f, 0xff, 0xff, 0xf0};
        Write(folder / "truncated_directory.bin", kHeaders[0], truncated);
        if (systemFonts) {
            const std::pair<const char*, std::string> fonts[] = {{"noto", TestFonts::NotoSansMono()},
                {"cantarell", TestFonts::CantarellRegular()}, {"dejavu", TestFonts::DejaVuSans()}};
            for (const auto& [tag, path] : fonts) {
                const std::vector<uint8_t> bytes = TestFonts::ReadFile(path);
                for (const Header& header : kHeaders)
                    Write(folder / (std::string("sys_") + tag + "_" + header.name + ".bin"), header, bytes);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_font_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
