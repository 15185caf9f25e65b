// Writes the seed inputs of fuzz_xps_to_images: make_image_extraction_seeds [folder] (default: the source
// tree's fuzz/corpus/fuzz_xps_to_images). Small documents whose pages draw PNG and JPEG images through
// ImageBrushes: one image on two pages, several on one page, a gray image, and a page without images. The
// seeds are committed; run this again only to change them.
#include "ImageWriters.h"
#include "XpsBuilder.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string Png(int colorType, uint8_t fill)
{
    PngSpec spec;
    spec.width = spec.height = 4;
    spec.colorType = colorType;
    spec.phys = PngPhys{11811, 11811, 1};
    const size_t channels = colorType == 6 ? 4 : colorType == 2 ? 3 : 1;
    std::vector<uint8_t> rows(16 * channels, fill);
    if (channels == 4)
        rows[3] = 128;
    return WritePng(spec, rows);
}

std::string Jpeg()
{
    JpegSpec spec;
    spec.densityUnit = 1;
    spec.xDensity = spec.yDensity = 300;
    return WriteJpeg(spec, std::vector<uint8_t>(8 * 8 * 3, 200));
}

std::string ImagePath(const std::string& source, int x)
{
    const std::string at = std::to_string(x);
    return "<Path Data=\"M " + at + ",0 L " + at + ",40 " + std::to_string(x + 40) +
        ",40 Z\"><Path.Fill>"
        "<ImageBrush ImageSource=\"" +
        source + "\" Viewbox=\"0,0,4,4\" ViewboxUnits=\"Absolute\" Viewport=\"" + at +
        ",0,40,40\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path folder = argc > 1
        ? std::filesystem::path(argv[1])
        : std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/fuzz_xps_to_images";
    std::filesystem::create_directories(folder);

    XpsBuilder images;
    auto& doc = images.AddDocument();
    images.AddPage(doc, ImagePath("/Resources/a.png", 0));
    images.AddPage(doc, ImagePath("/Resources/b.jpg", 0) + ImagePath("/Resources/c.png", 50));
    images.AddPage(doc, ImagePath("/Resources/a.png", 0) + ImagePath("/Resources/gray.png", 50));
    images.AddRawPart("/Resources/a.png", Png(6, 255));
    images.AddRawPart("/Resources/b.jpg", Jpeg());
    images.AddRawPart("/Resources/c.png", Png(2, 40));
    images.AddRawPart("/Resources/gray.png", Png(0, 90));
    images.writeTo(folder / "images-three-pages.xps");

    XpsBuilder none;
    none.AddPage(none.AddDocument(), "<Path Data=\"M 0,0 L 100,0 100,100 Z\" Fill=\"#FF0000\"/>");
    none.writeTo(folder / "no-images.xps");
    std::printf("seeds written to %s\n", folder.string().c_str());
    return 0;
}
