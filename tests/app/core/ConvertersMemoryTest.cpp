#include "core/Converters.h"

#include "ImageWriters.h"
#include "PlatformKeptMemory.h"
#include "TempDir.h"
#include "XpsBuilder.h"
#include "xps/VellumaxConversionSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A conversion keeps memory it freed for the next document (the PDF writer's blocks among it); the
// application's converter hands every kept byte back after each conversion.
TEST(ConvertersMemory, NothingIsKeptAfterAConversion)
{
    TempDir dir;
    PngSpec spec;
    // Large enough for the image's pixels and its compressed stream to be kept for the next ones.
    spec.width = spec.height = 1000;
    spec.colorType = 2;
    std::vector<uint8_t> pixels(size_t(1000) * 1000 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 % 251);
    XpsBuilder builder;
    auto& document = builder.AddDocument();
    for (int i = 0; i < 3; ++i)
        builder.AddPage(document,
            "<Path Data=\"M 0,0 L 300,0 300,300 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/a.png\" "
            "Viewbox=\"0,0,1000,1000\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,300,300\" "
            "ViewportUnits=\"Absolute\"/></Path.Fill></Path><Path Data=\"M 10,10 L 200,200\" Stroke=\"#000000\"/>");
    builder.AddRawPart("/Resources/a.png", WritePng(spec, pixels));
    builder.writeTo(dir / "source.xps");

    VellumaxConversionSettings settings;
    settings.sourceURL = dir / "source.xps";
    settings.destinationURL = dir / "entry.pdf";
    settings.resolution = 72;
    ASSERT_TRUE(ConvertXPSDocument(&settings, nullptr));
    EXPECT_GT(PlatformKeptMemoryBytes(), 0u) << "the conversion entry keeps freed memory for the next document";

    settings.destinationURL = dir / "application.pdf";
    ASSERT_TRUE(MakeRealConverters()->ConvertXPSDocument(&settings));
    EXPECT_EQ(PlatformKeptMemoryBytes(), 0u);
    EXPECT_GT(fs::file_size(dir / "application.pdf"), 1000u);
}
