// A font that a package embeds once per FixedDocument, each copy under its own obfuscation key, reaches the PDF
// as one embedded font program; another font stays its own. Converted through the xpsconvert tool and judged
// by pdffonts, pdftotext and pdftoppm.

#include "PdfReaders.h"
#include "TempDir.h"
#include "TestFonts.h"
#include "XPSGlyphs.h"
#include "XZipArchive.h"
#include "XpsBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The rows of `pdffonts` whose font name holds `family`.
int FontRows(const std::string& listing, const std::string& family)
{
    std::istringstream in(listing);
    int rows = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(family) != std::string::npos)
            ++rows;
    return rows;
}

std::string Obfuscated(const std::string& name, const std::vector<uint8_t>& font)
{
    XPSPart part(name, int64_t(font.size()));
    std::memcpy(part.data.get(), font.data(), font.size());
    DeobfuscateFont(&part);
    return std::string(reinterpret_cast<const char*>(part.data.get()), font.size());
}

std::string GlyphsMarkup(const std::string& uri, const char* text, int originY)
{
    return "<Glyphs FontUri=\"" + uri + "\" FontRenderingEmSize=\"40\" OriginX=\"100\" OriginY=\"" +
        std::to_string(originY) + "\" UnicodeString=\"" + text + "\" Fill=\"#000000\" />";
}

TEST(XPSFontSharingPdf, OneFontUnderTwoKeysIsEmbeddedOnce)
{
    const std::vector<uint8_t> dejaVu = TestFonts::ReadFile(TestFonts::DejaVuSans());
    const std::vector<uint8_t> mono = TestFonts::ReadFile(TestFonts::NotoSansMono());
    const std::string first = "/Documents/1/Resources/Fonts/0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44.odttf";
    const std::string second = "/Documents/2/Resources/Fonts/1B2C3D4E-5F60-4172-8394-A5B6C7D8E9F0.odttf";
    const std::string other = "/Documents/2/Resources/Fonts/NotoSansMono.ttf";

    XpsBuilder b;
    b.AddPage(b.AddDocument(), GlyphsMarkup(first, "Hello", 200));
    b.AddPage(b.AddDocument(), GlyphsMarkup(second, "World", 200) + GlyphsMarkup(other, "Mono", 300));
    b.AddRawPart(first, Obfuscated(first, dejaVu));
    b.AddRawPart(second, Obfuscated(second, dejaVu));
    b.AddRawPart(other, std::string(mono.begin(), mono.end()));

    TempDir dir;
    const std::filesystem::path in = dir / "in.xps", out = dir / "out.pdf";
    b.writeTo(in);
    const CommandResult run = RunCommand({std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert", in.string(), out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string report;
    EXPECT_TRUE(QpdfCheck(out, &report)) << report;

    const CommandResult fonts = RunCommand({"pdffonts", out.string()});
    ASSERT_EQ(fonts.status, 0);
    EXPECT_EQ(FontRows(fonts.out, "DejaVuSans"), 1) << fonts.out;
    EXPECT_EQ(FontRows(fonts.out, "NotoSansMono"), 1) << fonts.out;
    const CommandResult text = RunCommand({"pdftotext", out.string(), "-"});
    EXPECT_NE(text.out.find("Hello"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("World"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Mono"), std::string::npos) << text.out;
    // The stem of the "H" (x 104..108, y 171..200 at one point a page unit) is painted from the shared font.
    const RgbPixel stem = PdfPixel(out, 1, 106, 185);
    EXPECT_LT(stem.r + stem.g + stem.b, 100);
}

} // namespace
