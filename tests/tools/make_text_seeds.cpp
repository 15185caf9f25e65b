// Writes the seed inputs of the text fuzz targets: make_text_seeds [fuzz corpus folder] (default: the source
// tree's fuzz/corpus). fuzz_text_page gets character records of small pages; fuzz_xps_to_text gets the text
// documents of the test support, drawn with a tiny font made here (every seed well under 1 MiB). Both
// fuzz_xps_to_text and fuzz_xps_to_pdf get the crash cases of the conversion run ("crash-*.xps": a glyph run
// of em size 1e9, an embedded font with flipped bytes, a package without pages, pages without their optional
// relationships, an empty and a random file, 500 interleaved pieces each claiming 1 MiB, a page that fails in
// the middle of the document). The seeds are committed; run this again only to change them.
#include "SfntWriter.h"
#include "XTextBuilder.h"
#include "XpsBuilder.h"
#include "ZipWriter.h"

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

// The crash cases of the conversion run, as documents drawn with `font`.
void WriteCrashCases(const std::filesystem::path& folder, const std::vector<uint8_t>& font)
{
    const std::string fontName = "/Resources/Tiny.ttf";
    const std::string fontBytes(font.begin(), font.end());
    auto glyphs = [&](const char* size, int y, const char* text) {
        return std::string("<Glyphs FontUri=\"") + fontName + "\" FontRenderingEmSize=\"" + size +
            "\" OriginX=\"20\" OriginY=\"" + std::to_string(y) + "\" UnicodeString=\"" + text + "\" Fill=\"#000000\"/>";
    };
    auto withFont = [&](XpsBuilder& b, const std::string& bytes) {
        b.AddRawPart(fontName, bytes);
        for (auto& page : b.document(0).pages)
            page.relationships.emplace_back(fontName, "");
    };
    {
        XpsBuilder b;
        b.AddPage(b.AddDocument(), glyphs("1e9", 500, "Huge") + glyphs("24", 100, "Fine"));
        withFont(b, fontBytes);
        Write(folder / "crash-glyph-em-1e9.xps", b.bytes());
    }
    {
        // Bytes flipped inside the 'loca' and 'cmap' tables (the font's table directory is left alone).
        std::string flipped = fontBytes;
        for (const char* tag : {"loca", "cmap"}) {
            const size_t at = flipped.find(tag);
            const auto u32 = [&](size_t p) {
                return size_t(uint8_t(flipped[p])) << 24 | size_t(uint8_t(flipped[p + 1])) << 16 |
                    size_t(uint8_t(flipped[p + 2])) << 8 | size_t(uint8_t(flipped[p + 3]));
            };
            const size_t offset = u32(at + 8), length = u32(at + 12);
            for (size_t i = 0; i < length; i += 7)
                flipped[offset + i] = char(~flipped[offset + i]);
        }
        XpsBuilder b;
        b.AddPage(b.AddDocument(), glyphs("24", 100, "Flipped font"));
        withFont(b, flipped);
        Write(folder / "crash-flipped-font.xps", b.bytes());
    }
    {
        XpsBuilder b;
        b.AddDocument();
        Write(folder / "crash-no-pages.xps", b.bytes());
    }
    {
        XpsBuilder b;
        auto& document = b.AddDocument();
        b.AddPage(document, glyphs("24", 100, "No rels"));
        b.AddPage(document, "<Path Data=\"M 0,0 L 9,9 9,0 Z\" Fill=\"#FF0000\"/>");
        b.AddRawPart(fontName, fontBytes);
        Write(folder / "crash-no-page-rels.xps", b.bytes());
    }
    Write(folder / "crash-empty.xps", "");
    {
        std::string random(3000, '\0');
        uint32_t seed = 7;
        for (char& c : random) {
            seed = seed * 1103515245u + 12345u;
            c = char(seed >> 16);
        }
        Write(folder / "crash-random.xps", random);
    }
    {
        // The page in 500 interleaved pieces, each claiming 1 MiB it does not hold.
        XpsBuilder b;
        std::string body;
        for (int i = 0; i < 200; ++i)
            body += "<Path Data=\"M 0," + std::to_string(i) + " L 9,9 9,0 Z\" Fill=\"#FF0000\"/>";
        b.AddPage(b.AddDocument(), body);
        ZipWriter zip;
        for (const auto& [name, text] : b.Parts()) {
            if (name != "/Documents/1/Pages/1.fpage") {
                zip.Add(name.substr(1), text);
                continue;
            }
            const size_t first = zip.AddInterleaved(name.substr(1), text, 500);
            for (size_t k = 0; k < 500; ++k)
                zip.item(first + k).cdSize = 1u << 20;
        }
        Write(folder / "crash-interleaved-500.xps", zip.Build());
    }
    {
        XpsBuilder b;
        auto& document = b.AddDocument();
        b.AddPage(document, glyphs("24", 100, "Page one"));
        b.AddPage(document, "<Path Data=\"M 0,0 L 9,9 9,0 Z\" Fill=\"#FF0000\"><Canvas/>");
        b.AddPage(document, glyphs("24", 100, "Page three"));
        withFont(b, fontBytes);
        Write(folder / "crash-middle-page-fails.xps", b.bytes());
    }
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
    for (const char* target : {"fuzz_xps_to_text", "fuzz_xps_to_pdf"}) {
        std::filesystem::create_directories(corpus / target);
        WriteCrashCases(corpus / target, font);
    }
    std::printf("seeds written to %s\n", corpus.string().c_str());
    return 0;
}
