// Input bytes as the embedded font of a one-page XPS document with two Glyphs runs (one by characters through
// the font's character map, one by glyph indices, some beyond the font's glyphs), converted to PDF through
// the conversion entry: the font is checked, opened, drawn and subset by cairo when the PDF is finished. Must
// never crash, hang, leak or read past the font's bytes; on success the file's last cross-reference section
// must be sound.
//
// With VELLUMAX_FUZZ_CORPUS naming the shared corpus of real documents, every font embedded in its documents
// is run once as well before the inputs (read at run time, never copied into the project); a corpus without
// fonts is a failure.

#include "xps/VellumaxConversionSettings.h"

#include "FuzzPackageFolder.h"

#include "CorpusFiles.h"
#include "PdfReaders.h"
#include "XpsBuilder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

namespace {

constexpr size_t kMaxFont = 2u << 20;

void Convert(const uint8_t* data, size_t size)
{
    XpsBuilder builder = XpsBuilder::SampleOnePage(XpsBuilder::Flavor::XPS);
    builder.DefaultOptions().method = 0; // stored: the font's bytes are the point, not the ZIP reader's
    builder.AddRawPart("/Resources/Font.ttf", std::string(reinterpret_cast<const char*>(data), size));
    XpsBuilder::Page& page = builder.document(0).pages[0];
    page.body = R"(<Glyphs FontUri="/Resources/Font.ttf" FontRenderingEmSize="24" OriginX="40" OriginY="80"
                           UnicodeString="Hello, World! &#xC0;&#xE9;&#x3A9;&#x2014;fi" Fill="#FF000000"/>
                   <Glyphs FontUri="/Resources/Font.ttf" FontRenderingEmSize="36" OriginX="40" OriginY="160"
                           Indices="0;1;2;3;36;68,120;4000;65535" UnicodeString="abcdefghi" Fill="#80102030"/>)";
    page.relationships.emplace_back("/Resources/Font.ttf", "");

    const std::string package = builder.bytes();
    FuzzPackageFolder input("fuzz_font_to_pdf", reinterpret_cast<const uint8_t*>(package.data()), package.size());
    if (!input.ok())
        return;
    VellumaxConversionSettings settings;
    settings.sourceURL = input.Package();
    settings.destinationURL = input.Dir() / "out.pdf";
    if (ConvertXPSDocument(&settings, nullptr) && std::filesystem::exists(settings.destinationURL)) {
        std::string why;
        if (!CheckLastXrefSection(ReadWholeFile(settings.destinationURL), &why)) {
            std::fprintf(stderr, "bad cross-reference section: %s\n", why.c_str());
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* corpus = std::getenv("VELLUMAX_FUZZ_CORPUS");
    if (!corpus)
        return 0;
    try {
        size_t runs = 0;
        for (const CorpusFiles::Font& font : CorpusFiles::Fonts(corpus)) {
            if (font.bytes.size() > kMaxFont)
                continue;
            Convert(font.bytes.data(), font.bytes.size());
            ++runs;
        }
        std::fprintf(stderr, "fuzz_font_to_pdf: %zu fonts of the corpus converted\n", runs);
        if (runs == 0)
            std::abort();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_font_to_pdf: %s\n", e.what());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxFont)
        return 0;
    Convert(data, size);
    return 0;
}
