// Writes the seed inputs of fuzz_pdf_pages: make_pdf_page_seeds FUZZ_CORPUS_FOLDER (the source tree's
// fuzz/corpus). Small hand-written PDFs (boxes, rotation, text), a cairo PDF, and encrypted variants
// made by qpdf. The seeds are committed; run this again only to change them.
#include "PdfBuilder.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void Write(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_pdf_page_seeds FUZZ_CORPUS_FOLDER\n");
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    const std::filesystem::path dir = corpus / "fuzz_pdf_pages";
    std::filesystem::create_directories(dir);
    PdfTestPage text = QuadrantPage(200, 100);
    text.texts.push_back({10, 50, 12, "Seed text"});
    PdfTestPage rotated = QuadrantPage(120, 80);
    rotated.rotate = 90;
    PdfTestPage cropped = QuadrantPage(300, 300);
    cropped.cropBox = std::array<double, 4>{50, 50, 250, 200};
    PdfTestPage zero;
    zero.mediaBox = {0, 0, 0, 0};
    const std::string quadrants = ShapesPdf({QuadrantPage(144, 144)});
    Write(dir / "quadrants.pdf", quadrants);
    Write(dir / "boxes-text.pdf", ShapesPdf({text, cropped, zero}));
    Write(dir / "rotated.pdf", ShapesPdf({rotated, QuadrantPage(100, 60)}));
    Write(dir / "cairo.pdf", CairoPdf(2, 200, 150));
    Write(dir / "owner-encrypted.pdf", EncryptPdf(quadrants, "", "owner"));
    Write(dir / "user-encrypted.pdf", EncryptPdf(quadrants, "user", "owner"));
    Write(dir / "cut.pdf", quadrants.substr(0, quadrants.size() / 2));
    std::printf("seeds written to %s\n", dir.c_str());
    return 0;
}
