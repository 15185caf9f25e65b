// Writes the seed inputs of the text fuzz targets: make_text_seeds [fuzz corpus folder] (default: the source
// tree's fuzz/corpus). fuzz_text_page gets character records of small pages; fuzz_xps_to_text gets the text
// documents of the test support, drawn with a tiny font made here (every seed well under 1 MiB). The seeds
// are committed; run this again only to change them.
#include "SfntWriter.h"
#include "XTextBuilder.h"
#include "XpsBuilder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

void Write(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A TrueType font written here: upem 1000, 96 empty glyphs each 600 wide, printable ASCII mapped to glyphs 1
// to 95 by a format 4 character map. Tables: cmap, glyf, head, hhea, hmtx, loca, maxp.
std::vector<uint8_t> TinyFont()
{
    constexpr int kGlyphs = 96;
    SfntBytes glyf;
    SfntBytes loca;
    for (int i = 0; i <= kGlyphs; ++i)
        loca.U16(0);

    const SfntBytes head = SfntHead(0, -200, 600, 800);
    const SfntBytes hhea = SfntHhea(600, kGlyphs);

    SfntBytes maxp;
    maxp.U32(0x00010000);
    maxp.U16(kGlyphs);
    for (int v : {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0})
        maxp.U16(v);

    SfntBytes hmtx;
    for (int i = 0; i < kGlyphs; ++i) {
        hmtx.U16(600);
        hmtx.U16(0);
    }

    // Format 4 with two segments: 0x20..0x7E (delta 1 - 0x20) and the closing 0xFFFF.
    SfntBytes cmap;
    cmap.U16(0);
    cmap.U16(1);
    cmap.U16(3);
    cmap.U16(1);
    cmap.U32(12);
    const int segments = 2;
    cmap.U16(4);
    cmap.U16(16 + 8 * segments);
    cmap.U16(0);
    cmap.U16(2 * segments);
    cmap.U16(4);
    cmap.U16(1);
    cmap.U16(0);
    cmap.U16(0x7E); // end codes
    cmap.U16(0xFFFF);
    cmap.U16(0);
    cmap.U16(0x20); // start codes
    cmap.U16(0xFFFF);
    cmap.U16(1 - 0x20); // deltas
    cmap.U16(1);
    cmap.U16(0); // range offsets
    cmap.U16(0);

    return SfntFont({{"cmap", &cmap}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx},
        {"loca", &loca}, {"maxp", &maxp}});
}

// Character records of fuzz_text_page (see the target): flags, value, then x, y, width, height.
struct Records {
    std::string bytes;
    int x = 0;
    void Add(int32_t value, uint8_t flags = 4, int dx = 6, int8_t y = 0, int8_t w = 48, int8_t h = 80)
    {
        const uint32_t v = value < 0 ? uint32_t(-value) : uint32_t(value);
        bytes.push_back(char(flags));
        bytes.push_back(char(((v >> 16) & 0x1F) | (value < 0 ? 0x80 : 0)));
        bytes.push_back(char((v >> 8) & 0xFF));
        bytes.push_back(char(v & 0xFF));
        bytes.push_back(char(int8_t(x)));
        bytes.push_back(char(y));
        bytes.push_back(char(w));
        bytes.push_back(char(h));
        x += dx;
    }
    void Text(const std::u32string& text, uint8_t flags = 4)
    {
        for (const char32_t c : text)
            Add(int32_t(c), flags);
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path corpus =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus";
    const std::filesystem::path pages = corpus / "fuzz_text_page";
    const std::filesystem::path documents = corpus / "fuzz_xps_to_text";
    std::filesystem::create_directories(pages);
    std::filesystem::create_directories(documents);

    {
        Records r;
        r.Text(U"Hello world");
        r.x = 0;
        r.Add('n', 1 | 4);
        r.Text(U"ext line");
        Write(pages / "two-lines.bin", r.bytes);
    }
    {
        Records r;
        r.Add(0xB4, 4, 0, -16, 32, 24);
        r.Add('e');
        r.Add(0xB4, 4, 6, -16, 32, 24);
        r.Add(' ', 4, -6);
        r.Add('e');
        r.Add('x');
        r.Add(0x2DA, 4, 0, -16, 32, 24);
        r.Add('a');
        Write(pages / "accents.bin", r.bytes);
    }
    {
        Records r;
        r.Text(U"\u05E9\u05DC\u05D5\u05DD abc \uFB01 \u0627\u0644");
        Write(pages / "right-to-left.bin", r.bytes);
    }
    {
        Records r;
        r.Text(U"word");
        r.x = 1;
        r.Text(U"word", 2 | 4);
        r.Add('2', 2 | 0, 4, 0, 24, 40); // a small digit, then a larger word lower down
        r.Add('W', 2 | 8, 8, 20, 64, 100);
        r.Add('o', 8);
        Write(pages / "duplicates-and-digits.bin", r.bytes);
    }
    {
        Records r;
        for (int32_t v : {0xD83D, 0xDE00, 0xD83D, int('a'), 0xDE00, 0x1F600, 0x1D400, 0x110000, -1, 0xE000, 9, 32, 32,
                 0xA0, 32, 9, 1, 0x85})
            r.Add(v);
        r.Add(0, 16, 6, 127, 127, 127); // an interesting value in a NaN box
        r.Add(0, 16, 6, -128, -128, -128); // and in a huge one
        Write(pages / "values.bin", r.bytes);
    }

    using XTextBuilder::TextDocument;
    const std::vector<uint8_t> font = TinyFont();
    const std::pair<const char*, TextDocument> kinds[] = {
        {"hello-world.xps", TextDocument::HelloWorld},
        {"astral.xps", TextDocument::AstralMix},
        {"hebrew-abc.xps", TextDocument::HebrewThenAbc},
        {"accent-pair.xps", TextDocument::AccentPair},
        {"three-pages.xps", TextDocument::ThreePages},
        {"no-glyphs.xps", TextDocument::NoGlyphs},
    };
    for (const auto& [name, kind] : kinds)
        Write(documents / name, XTextBuilder::MakeTextDocument(kind, font).bytes());
    XpsBuilder utf16 = XTextBuilder::MakeTextDocument(TextDocument::AstralMix, font);
    utf16.Options("/Documents/1/Pages/1.fpage").encoding = XpsBuilder::Encoding::UTF16LE;
    Write(documents / "astral-utf16-page.xps", utf16.bytes());
    std::printf("seeds written to %s\n", corpus.string().c_str());
    return 0;
}
