// Writes the seed inputs of fuzz_pdf_image and fuzz_pdf_extract: make_pdf_seeds FUZZ_CORPUS_FOLDER (the source
// tree's fuzz/corpus). The seeds are committed; run this again only to change them.
#include "PdfBuilder.h"
#include "PdfFixtures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void Write(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// fuzz_pdf_image's layout: the image dictionary's entries, a line feed, the page's /ColorSpace dictionary, a
// line feed, then the samples.
std::string ImageSeed(const std::string& entries, const std::string& spaces, const std::string& samples)
{
    return entries + "\n" + spaces + "\n" + samples;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_pdf_seeds FUZZ_CORPUS_FOLDER\n");
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    const std::filesystem::path images = corpus / "fuzz_pdf_image";
    const std::filesystem::path extract = corpus / "fuzz_pdf_extract";
    std::filesystem::create_directories(images);
    std::filesystem::create_directories(extract);

    // 10 one-bit samples fill 2 bytes per row, since rows end on a byte, so 2 rows take 4 bytes;
    // /Decode [1 0] inverts them.
    Write(images / "gray-1bit",
        ImageSeed(
            "/Width 10 /Height 2 /BitsPerComponent 1 /Decode [1 0]", "<< >>", std::string("\xA0\x40\xFF\x00", 4)));
    Write(images / "rgb-16bit",
        ImageSeed("/Width 2 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceRGB", "<< >>", std::string(12, '\x7F')));
    // 4 pixels at 4 bits fit in 2 bytes. /CS0 is found only through the page dictionary in the
    // second field, whose palette has hival 3: 4 colours of 3 bytes.
    Write(images / "indexed-named",
        ImageSeed("/Width 4 /Height 1 /BitsPerComponent 4 /ColorSpace /CS0 /Decode [15 0] /Mask [1 2]",
            "<< /CS0 [/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFFFF>] >>", std::string("\x01\x23", 2)));
    // The tint transform is a type 2 function mapping the single spot component to four CMYK
    // values, with one sample per pixel.
    Write(images / "separation-calculator",
        ImageSeed("/Width 3 /Height 1 /ColorSpace [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                  "/C0 [0 0 0 0] /C1 [1 0.5 0 0] /N 1 >>]",
            "<< >>", std::string("\x00\x80\xFF", 3)));
    // The transform is a type 3 function split at 0.5 into two type 2 pieces, the second with its
    // input encoding reversed; 2 pixels of 2 components give 4 bytes.
    Write(images / "devicen-stitching",
        ImageSeed("/Width 2 /Height 1 /ColorSpace [/DeviceN [/A /B] /DeviceRGB << /FunctionType 3 /Domain [0 1] "
                  "/Bounds [0.5] /Encode [0 1 1 0] /Functions [<< /FunctionType 2 /Domain [0 1] /N 2 >> << "
                  "/FunctionType 2 /Domain [0 1] /N 1 >>] >>]",
            "<< >>", std::string("\x10\x20\x30\x40", 4)));
    // The Lab space is reached by name through the page dictionary; 1 by 2 pixels of 3 components
    // take 6 bytes.
    Write(images / "lab-calrgb",
        ImageSeed("/Width 1 /Height 2 /ColorSpace /L", "<< /L [/Lab << /WhitePoint [0.95 1 1.09] >>] >>",
            std::string("\x80\x80\x80\xFF\x00\x00", 6)));
    Write(images / "calrgb",
        ImageSeed("/Width 1 /Height 1 /ColorSpace [/CalRGB << /WhitePoint [0.95 1 1.09] /Gamma [2.2 2.2 2.2] "
                  "/Matrix [0.41 0.21 0.02 0.36 0.72 0.12 0.18 0.07 0.95] >>]",
            "<< >>", std::string("\x10\x80\xF0", 3)));
    // ASCIIHexDecode skips the space and stops at '>', so "80 FF>" gives the two samples 0x80 and
    // 0xFF.
    Write(images / "calgray-hex",
        ImageSeed("/Width 2 /Height 1 /Filter /ASCIIHexDecode /ColorSpace [/CalGray << /WhitePoint [0.95 1 1.09] "
                  "/Gamma 1.8 >>]",
            "<< >>", "80 FF>"));

    Write(extract / "walk.pdf", PdfExtractWalkFixture());
    PdfBuilder masks;
    int soft = masks.AddStream("/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray", "\x10\xF0");
    int image = masks.AddStream(
        "/Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceRGB /SMask " + std::to_string(soft) + " 0 R",
        std::string(24, '\x55'));
    // Reserving the number first lets the form's own resources name it under /Me, so the XObject
    // graph holds a cycle back to the form.
    int form = masks.Reserve();
    masks.SetStream(form,
        "/Subtype /Form /Resources << /XObject << /Me " + std::to_string(form) + " 0 R /Im " + std::to_string(image) +
            " 0 R >> >>",
        "");
    masks.AddPage("/Resources << /XObject << /F " + std::to_string(form) + " 0 R >> >>", "");
    Write(extract / "masks-self-form.pdf", masks.Bytes());
    Write(extract / "encrypted.pdf", masks.Encrypted(4, "", "owner"));
    return 0;
}
