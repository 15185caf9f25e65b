// Brushes that cairo's PDF writer would write as shadings, images or patterns no viewer can draw (gradients that
// cost poppler's cairo renderer "out of memory" and an almost black page, one that cost a file of gigabytes, an
// image strip squeezed into a sliver, a sheared translucent gradient that crashed the renderer, tiles of cells a
// fraction of a point high on which the writer itself aborted): the temporary PDF of Convert As Images (pixels
// kept, pages at their physical size) must render at every resolution the command offers, through the renderer
// the command uses.
#include "xps/VellumaxConversionSettings.h"

#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "XpsBuilder.h"
#include "pdfrender/PdfRenderDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string Stops()
{
    return "<GradientStop Color=\"#FF0000\" Offset=\"0\"/><GradientStop Color=\"#0000FF\" Offset=\"1\"/>";
}

// A whole page (816 x 1056) filled with `brush`, on a light grey ground.
std::string PageFilledWith(const std::string& brush)
{
    return "<Path Data=\"M 0,0 L 816,0 816,1056 0,1056 Z\" Fill=\"#EEEEEE\"/>"
           "<Path Data=\"M 100,100 L 716,100 716,956 100,956 Z\"><Path.Fill>" +
        brush + "</Path.Fill></Path>";
}

struct ShadingCase {
    const char* name;
    std::string brush;
    bool drawn; // whether the brush can be seen in the middle of its path
};

std::vector<ShadingCase> Cases()
{
    return {
        // A brush transform that squeezes a radial gradient's space to almost nothing in one direction: written
        // as a shading, poppler's cairo renderer fails the page ("out of memory"). Nothing sensible is left to
        // draw of it.
        {"squeezed radial",
            "<RadialGradientBrush MappingMode=\"RelativeToBoundingBox\" Center=\"0.5,0.5\" GradientOrigin=\"0.5,0.5\""
            " RadiusX=\"0.5\" RadiusY=\"0.5\" Transform=\"1e-4,0,1e5,0.001,0,0\"><RadialGradientBrush.GradientStops>" +
                Stops() + "</RadialGradientBrush.GradientStops></RadialGradientBrush>",
            false},
        // The same squeeze on a linear gradient, which stays drawable.
        {"squeezed linear",
            "<LinearGradientBrush MappingMode=\"RelativeToBoundingBox\" StartPoint=\"0,0\" EndPoint=\"1,0\""
            " Transform=\"1e-4,0,1e5,0.001,0,0\"><LinearGradientBrush.GradientStops>" +
                Stops() + "</LinearGradientBrush.GradientStops></LinearGradientBrush>",
            true},
        // A Repeat spread whose period is 0.004 units: some 150000 periods over the path, each a function of
        // its own in the PDF.
        {"fine repeat",
            "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" EndPoint=\"0.004,0\""
            " SpreadMethod=\"Repeat\"><LinearGradientBrush.GradientStops>" +
                Stops() + "</LinearGradientBrush.GradientStops></LinearGradientBrush>",
            true},
        // A radial gradient whose ellipse is 100000 times higher than wide after the brush transform: as a
        // shading, poppler's cairo renderer fails the page.
        {"stretched radial",
            "<RadialGradientBrush MappingMode=\"RelativeToBoundingBox\" Center=\"0,0.5\" GradientOrigin=\"0.5,0.5\""
            " RadiusX=\"0.01\" RadiusY=\"100000\" Transform=\"0.3,0,0,0.01,0,0\"><RadialGradientBrush.GradientStops>" +
                Stops() + "</RadialGradientBrush.GradientStops></RadialGradientBrush>",
            false},
        // A half-transparent linear gradient under a shear: written with its soft mask under that matrix,
        // poppler's renderers crashed on the page.
        {"sheared translucent linear",
            "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" EndPoint=\"0,1\""
            " Transform=\"1,0,10,1,0,0\"><LinearGradientBrush.GradientStops><GradientStop Color=\"#80FF0000\""
            " Offset=\"0\"/><GradientStop Color=\"#0000FF\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
            "</LinearGradientBrush>",
            true},
        // A strip image 32761 pixels long squeezed into one unit: millions of samples an inch, which poppler's
        // cairo renderer fails to shrink at some resolutions.
        {"squeezed strip image",
            "<ImageBrush ImageSource=\"/Resources/strip.png\" Viewbox=\"0,0,32761,1\" ViewboxUnits=\"Absolute\""
            " Viewport=\"100,940,1,0.1\" ViewportUnits=\"Absolute\"/>",
            false},
        {"narrow strip image",
            "<ImageBrush ImageSource=\"/Resources/strip.png\" Viewbox=\"0,0,32761,1\" ViewboxUnits=\"Absolute\""
            " Viewport=\"400,500,1,5\" ViewportUnits=\"Absolute\"/>",
            false},
        // Mirrored tiles of an image, each cell 0.01 x 0.02 units: cairo's PDF writer aborted on the pattern.
        {"tiny mirrored image cells",
            "<ImageBrush ImageSource=\"/Resources/strip.png\" Viewbox=\"0,0,4,1\" ViewboxUnits=\"Absolute\""
            " Viewport=\"0,0,0.01,0.01\" ViewportUnits=\"Absolute\" TileMode=\"FlipY\"/>",
            true},
        // Mirrored tiles whose cells are fine but whose image rows are 1e-5 units high on the page: the writer
        // aborted on those too.
        {"image squeezed in its cells",
            "<ImageBrush ImageSource=\"/Resources/strip.png\" Viewbox=\"0,0,100,10000\" ViewboxUnits=\"Absolute\""
            " Viewport=\"0,0,1,100\" ViewportUnits=\"Absolute\" TileMode=\"FlipXY\""
            " Transform=\"300,0,0.01,0.01,0,0\"/>",
            false},
    };
}

// A 32761 x 1 RGB strip from red to blue, as producers write a horizontal gradient.
std::string StripPng()
{
    constexpr uint32_t kWidth = 32761;
    PngSpec spec;
    spec.width = kWidth;
    spec.height = 1;
    spec.colorType = 2;
    std::vector<uint8_t> samples;
    for (uint32_t x = 0; x < kWidth; ++x) {
        const auto blue = static_cast<uint8_t>(x * 255 / (kWidth - 1));
        samples.insert(samples.end(), {static_cast<uint8_t>(255 - blue), 0, blue});
    }
    return WritePng(spec, samples);
}

// The share of near-black pixels of an ARGB32 buffer drawn over white.
double DarkShare(const std::vector<uint8_t>& pixels)
{
    size_t dark = 0;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
        dark += pixels[i] < 40 && pixels[i + 1] < 40 && pixels[i + 2] < 40;
    return static_cast<double>(dark) / static_cast<double>(pixels.size() / 4);
}

} // namespace

TEST(ConvertAsImagesShading, EveryPageRendersAtEveryResolution)
{
    TempDir dir;
    XpsBuilder builder;
    auto& document = builder.AddDocument();
    const std::vector<ShadingCase> cases = Cases();
    for (const ShadingCase& c : cases)
        builder.AddPage(document, PageFilledWith(c.brush)).relationships.emplace_back("/Resources/strip.png", "");
    builder.AddRawPart("/Resources/strip.png", StripPng());
    const auto xps = dir / "shadings.xps";
    builder.writeTo(xps);

    // The settings Convert As Images gives its temporary PDF.
    VellumaxConversionSettings settings;
    settings.sourceURL = xps;
    settings.destinationURL = dir / "shadings.pdf";
    settings.outputKind = ConversionOutputPDF;
    settings.pdfImageCompression = 0;
    settings.quality = 0;
    settings.resolution = 72;
    settings.pageRangeKind = PageRangeAll;
    ASSERT_TRUE(ConvertXPSDocument(&settings, nullptr));
    EXPECT_EQ(settings.failedPageCount, 0);
    EXPECT_TRUE(QpdfCheck(settings.destinationURL));
    // A few images of the brushes, not a function per period.
    EXPECT_LT(std::filesystem::file_size(settings.destinationURL), 1024u * 1024);

    PdfOpenStatus status{};
    const auto pdf = PdfRenderDocument::Open(settings.destinationURL.string(), &status);
    ASSERT_EQ(status, PdfOpenStatus::Opened);
    ASSERT_EQ(pdf->PageCount(), static_cast<int>(cases.size()));
    for (int page = 1; page <= pdf->PageCount(); ++page) {
        const auto box = pdf->PageBox(page);
        ASSERT_TRUE(box.has_value());
        EXPECT_DOUBLE_EQ(box->width, 612);
        for (int dpi : {72, 200, 600}) {
            SCOPED_TRACE(std::string(cases[static_cast<size_t>(page - 1)].name) + " at " + std::to_string(dpi));
            const double scale = dpi / 72.0;
            const int width = static_cast<int>(std::ceil(box->width * scale));
            const int height = static_cast<int>(std::ceil(box->height * scale));
            std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0xFF);
            // A page that fails is reported and the others still run: each row is a case of its own.
            if (!pdf->RenderPage(page, scale, pixels.data(), width, height, width * 4)) {
                ADD_FAILURE() << "the page does not render";
                continue;
            }
            EXPECT_LT(DarkShare(pixels), 0.05);
            // The ground is drawn, and so is the brush: red or blue (or their mix) in the middle of the path.
            const uint8_t* ground = &pixels[(static_cast<size_t>(5) * static_cast<size_t>(width) + 5) * 4];
            EXPECT_EQ(ground[0], 0xEE);
            const size_t middle = (static_cast<size_t>(height / 2) * static_cast<size_t>(width) + width / 2) * 4;
            if (cases[static_cast<size_t>(page - 1)].drawn) {
                EXPECT_LT(pixels[middle + 1], 0x80) << "green of the brush's middle";
            }
        }
    }
}
