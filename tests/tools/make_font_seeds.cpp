// Writes seeds of the font fuzz target: make_font_seeds [folder] [--system-fonts]
// Without a folder: the source tree's fuzz/corpus/fuzz_font. The committed seeds carry the hand-written BDF
// font and small hostile inputs. With --system-fonts the seeds also carry the small fonts of Debian's packages
// (NotoSansMono, Cantarell, DejaVuSans, each under 1 MiB); those are made at build time and never committed.
#include "../../fuzz/FontFuzzInput.h"
#include "TestFonts.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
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
    {"bold_italic_stroke", {40, 0, 41, 0, 0x33, 0, 0, 0x33, 4, 4, 1 | 2 | 4 | 16, 3 | (1 << 2), 3, 3, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
    // monochrome rendering at 256 with a dashed stroke
    {"mono_256_dashed", {36, 0, 3, 0, 6, 0, 0, 6, 0, 0, 8, 16, 1, 3, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
    // skewed matrix: a = 1e6, d = 1e-6
    {"skewed", {36, 0, 37, 0, 8, 0, 0, 9, 4, 4, 0, 0, 1, 3, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
    // non-finite and huge entries, a huge stroke
    {"nan_inf_huge", {36, 0, 255, 255, 13, 0, 12, 14, 0, 13, 3, 2, 12, 14, 0, 0, 13, 0, 0, 12, 0, 0, 0, 0}},
    // size 300 (not cacheable), face index 1
    {"big_face1", {36, 0, 36, 0, 7, 0, 0, 7, 0, 0, 0, 0, 1, 3, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
};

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
    std::filesystem::path folder = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/fuzz_font";
    bool systemFonts = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--system-fonts") == 0)
            systemFonts = true;
        else
            folder = argv[i];
    }
    try {
        std::filesystem::create_directories(folder);
        const std::vector<uint8_t> bdf(TestFonts::kBitmapFont, TestFonts::kBitmapFont + std::strlen(TestFonts::kBitmapFont));
        for (const Header& header : kHeaders)
            Write(folder / (std::string("bdf_") + header.name + ".bin"), header, bdf);
        std::vector<uint8_t> junk(600);
        for (size_t i = 0; i < junk.size(); ++i)
            junk[i] = uint8_t(i * 131 + 7);
        Write(folder / "junk.bin", kHeaders[0], junk);
        // A TrueType table directory that promises tables the bytes never hold.
        const std::vector<uint8_t> truncated = {0, 1, 0, 0, 0, 9, 0, 0x80, 0, 3, 0, 0x10, 'g', 'l', 'y', 'f',
                                                0, 0, 0, 0, 0, 0, 0, 0x9c, 0x7f, 0xff, 0xff, 0xf0};
        Write(folder / "truncated_directory.bin", kHeaders[0], truncated);
        if (systemFonts) {
            const std::pair<const char*, std::string> fonts[] = {{"noto", TestFonts::NotoSansMono()},
                                                                 {"cantarell", TestFonts::CantarellRegular()},
                                                                 {"dejavu", TestFonts::DejaVuSans()}};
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
