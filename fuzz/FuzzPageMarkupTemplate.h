/*
 * Builds the XPS package that the page fuzz targets start from. MakeBuilder makes one document
 * with one empty page and stored ZIP entries, then adds two resource dictionaries (a local one and
 * one whose Source names itself), the font parts and the image parts. Samples feeds fixed bytes to
 * each image writer, so every build yields the same package. Image references inside the
 * dictionaries are relative, so they depend on the folders the parts are placed in.
 */
#pragma once

// The page-markup template of the page fuzz targets: a fixed package whose one FixedPage part each input
// replaces, with a font (plain and obfuscated), image parts of every kind the brushes decode, and local and
// remote resource dictionaries (one of them a cycle) the page may name.

#include "ImageWriters.h"
#include "TestFonts.h"
#include "XPSGlyphs.h"
#include "XZipArchive.h"
#include "XpsBuilder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PageMarkupTemplate {

inline const char* const kPageName = "/Documents/1/Pages/1.fpage";

// A small font (Cantarell, 100 KB: the package is rebuilt for every input) as a plain font part and as an
// obfuscated one (the XOR with the name's GUID is its own inverse).
inline void AddFontParts(XpsBuilder& builder)
{
    // The test font is read from disk on every call; its bytes go in unchanged as the plain part.
    const std::vector<uint8_t> font = TestFonts::ReadFile(TestFonts::CantarellRegular());
    builder.AddRawPart("/Resources/Fonts/Cantarell-Regular.otf", std::string(font.begin(), font.end()));
    XPSPart part("/Resources/Fonts/0B6B7C55-2D10-4F5A-8C3B-6E2A1F0D9E44.odttf", int64_t(font.size()));
    std::copy(font.begin(), font.end(), part.data.get());
    DeobfuscateFont(&part);
    // The length is font.size() because the part was created with exactly that size.
    builder.AddRawPart(part.name, std::string(reinterpret_cast<const char*>(part.data.get()), font.size()));
}

// Image parts of the template, one of each kind the brushes decode.
inline std::vector<uint8_t> Samples(size_t count)
{
    // The fill is deterministic, byte i being i * 37 mod 256 (i = 7 gives 259, stored as 3), so
    // every build makes identical images.
    std::vector<uint8_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<uint8_t>(i * 37);
    return samples;
}

// PNG colour type 6 is RGBA, so 8 x 8 pixels take 8 * 8 * 4 = 256 samples.
inline std::string TemplatePng()
{
    PngSpec spec;
    spec.width = 8;
    spec.height = 8;
    spec.colorType = 6;
    return WritePng(spec, Samples(8 * 8 * 4));
}

// The spec keeps its defaults, and the 8 * 8 * 3 = 192 samples are sized for an 8 x 8
// three-channel image.
inline std::string TemplateJpeg()
{
    JpegSpec spec;
    return WriteJpeg(spec, Samples(8 * 8 * 3));
}

// ResolutionUnit 2 means inches, so this 4 x 4 image is 192 dpi. At 1/96-inch page units it spans
// 4 / 192 * 96 = 2 units, which is why images.xaml gives the TIFF brush Viewbox 0,0,2,2.
inline std::string TemplateTiff()
{
    TiffSpec spec;
    spec.xResolution = 192.0f;
    spec.yResolution = 192.0f;
    spec.resolutionUnit = 2;
    return WriteTiff(spec, Samples(4 * 4 * 3));
}

// A 4 x 4 24bppRGB JPEG XR file (96 dpi) as tests/tools/jxr-make writes it.
inline const uint8_t kTemplateJxr[] = {
    0x49,
    0x49,
    0xbc,
    0x01,
    0x20,
    0x00,
    0x00,
    0x00,
    0x24,
    0xc3,
    0xdd,
    0x6f,
    0x03,
    0x4e,
    0xfe,
    0x4b,
    0xb1,
    0x85,
    0x3d,
    0x77,
    0x76,
    0x8d,
    0xc9,
    0x0d,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x08,
    0x00,
    0x01,
    0xbc,
    0x01,
    0x00,
    0x10,
    0x00,
    0x00,
    0x00,
    0x08,
    0x00,
    0x00,
    0x00,
    0x02,
    0xbc,
    0x04,
    0x00,
    0x01,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x80,
    0xbc,
    0x04,
    0x00,
    0x01,
    0x00,
    0x00,
    0x00,
    0x04,
    0x00,
    0x00,
    0x00,
    0x81,
    0xbc,
    0x04,
    0x00,
    0x01,
    0x00,
    0x00,
    0x00,
    0x04,
    0x00,
    0x00,
    0x00,
    0x82,
    0xbc,
    0x0b,
    0x00,
    0x01,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0xc0,
    0x42,
    0x83,
    0xbc,
    0x0b,
    0x00,
    0x01,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0xc0,
    0x42,
    0xc0,
    0xbc,
    0x04,
    0x00,
    0x01,
    0x00,
    0x00,
    0x00,
    0x86,
    0x00,
    0x00,
    0x00,
    0xc1,
    0xbc,
    0x04,
    0x00,
    0x01,
    0x00,
    0x00,
    0x00,
    0xdb,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x57,
    0x4d,
    0x50,
    0x48,
    0x4f,
    0x54,
    0x4f,
    0x00,
    0x11,
    0x01,
    0xc0,
    0x71,
    0x00,
    0x03,
    0x00,
    0x03,
    0x60,
    0x00,
    0xc0,
    0x00,
    0x00,
    0x0c,
    0x00,
    0x00,
    0x00,
    0xc0,
    0x00,
    0x00,
    0x00,
    0x00,
    0x04,
    0x6f,
    0xff,
    0x00,
    0x01,
    0x00,
    0x00,
    0x01,
    0x00,
    0x32,
    0x70,
    0x02,
    0x20,
    0x0f,
    0xc6,
    0xc7,
    0x8d,
    0x46,
    0xb8,
    0x4f,
    0x71,
    0x08,
    0x4c,
    0x55,
    0x9e,
    0x80,
    0x60,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x04,
    0x10,
    0x10,
    0x66,
    0x18,
    0x8c,
    0x21,
    0x00,
    0xc4,
    0x03,
    0x21,
    0xa6,
    0x91,
    0xa3,
    0xc2,
    0x20,
    0x18,
    0x40,
    0x04,
    0x8c,
    0xb0,
    0x64,
    0x12,
    0x60,
    0x11,
    0x9c,
    0x9f,
    0x27,
    0x08,
    0x69,
    0x3b,
    0x91,
    0x91,
    0xe2,
    0x8c,
    0x0e,
    0xf4,
    0x69,
    0xdb,
    0x64,
    0x37,
    0x2b,
    0x89,
    0xf0,
    0x87,
    0x8f,
    0x5e,
    0x9f,
    0xec,
    0xc7,
    0x84,
    0x38,
    0xa8,
    0xf0,
    0xf0,
    0xa1,
    0x88,
    0x3c,
    0x2c,
    0x5a,
    0x2c,
    0x26,
    0xfa,
    0xbb,
    0x97,
    0x88,
    0x3d,
    0x0e,
    0x9e,
    0xc9,
    0xb3,
    0xaa,
    0x60,
    0xde,
    0xc3,
    0x80,
    0x0a,
    0xab,
    0xa3,
    0x08,
    0x08,
    0xab,
    0x47,
    0x0a,
    0x83,
    0x28,
    0xe2,
    0x77,
    0x5e,
    0x95,
    0xb9,
    0x83,
    0x66,
    0x15,
    0xb3,
    0xf7,
    0x44,
    0xe3,
    0x43,
    0x7e,
    0x5b,
    0x30,
    0xdb,
    0xe7,
    0xb3,
    0x2f,
    0x46,
    0xf2,
    0x9b,
    0x35,
    0x8e,
    0xf9,
    0x66,
    0x6b,
    0xe8,
    0xeb,
    0xb4,
    0x9c,
    0x7d,
    0x1b,
    0xdd,
    0xd9,
    0x1f,
    0xc6,
    0x94,
    0x56,
    0xf9,
    0xcd,
    0x8f,
    0xa3,
    0x7b,
    0xb3,
    0x63,
    0xe9,
    0xdb,
    0xd1,
    0x33,
    0x5f,
    0x4f,
    0x1e,
    0x57,
    0x46,
    0xfe,
    0xee,
    0xc7,
    0xf1,
    0xae,
    0x57,
    0x4f,
    0x16,
    0x24,
    0xb6,
    0x5c,
    0xc3,
    0x6c,
};

inline void AddImageParts(XpsBuilder& builder)
{
    builder.AddRawPart("/Images/a.png", TemplatePng());
    builder.AddRawPart("/Images/a.jpg", TemplateJpeg());
    builder.AddRawPart("/Images/a.tif", TemplateTiff());
    // The length is passed explicitly so the zero bytes inside the table are kept in the string.
    builder.AddRawPart("/Images/a.wdp", std::string(reinterpret_cast<const char*>(kTemplateJxr), sizeof kTemplateJxr));
    // dict.xaml names this part as "pic.png", which resolves against that dictionary's folder,
    // /Resources/.
    builder.AddRawPart("/Resources/pic.png", TemplatePng());
    // images.xaml names this part as "local.jpg", relative to its own folder /Resources/Images/.
    // "../../Images/a.png" from that same folder resolves to /Images/a.png.
    builder.AddRawPart("/Resources/Images/local.jpg", TemplateJpeg());
    // A remote dictionary in a folder of its own: relative image references resolve there.
    builder.AddRawPart("/Resources/Images/images.xaml",
        R"(<ResourceDictionary>
                          <ImageBrush x:Key="png" ImageSource="../../Images/a.png" Viewbox="0,0,8,8" Viewport="0,0,16,16"/>
                          <ImageBrush x:Key="jpg" ImageSource="/Images/a.jpg" Viewbox="0,0,8,8" Viewport="0,0,16,16" TileMode="Tile"/>
                          <ImageBrush x:Key="tif" ImageSource="../../Images/a.tif" Viewbox="0,0,2,2" Viewport="0,0,16,16" TileMode="FlipXY"/>
                          <ImageBrush x:Key="jxr" ImageSource="../../Images/a.wdp" Viewbox="0,0,4,4" Viewport="0,0,16,16"/>
                          <ImageBrush x:Key="local" ImageSource="local.jpg" Viewbox="0,0,8,8" Viewport="0,0,16,16"/>
                          <VisualBrush x:Key="v" Viewbox="0,0,8,8" Viewport="0,0,16,16" TileMode="FlipX"><VisualBrush.Visual>
                            <Path Data="M0,0 L8,0 L8,8 Z" Fill="{StaticResource png}"/></VisualBrush.Visual></VisualBrush>
                          </ResourceDictionary>)");
}

inline XpsBuilder MakeBuilder()
{
    XpsBuilder builder;
    builder.DefaultOptions().method = 0; // stored: the package is rebuilt for every input
    XpsBuilder::Document& document = builder.AddDocument();
    // The page body is empty, so whatever markup an input supplies is the only content. The two
    // link target names are there for the page's links to point at.
    XpsBuilder::Page& page = builder.AddPage(document, "");
    page.linkTargets = {"target1", "target2"};
    // Keys r, g, m and img cover a brush, a geometry, a transform and an image brush. The image
    // brush reaches an image part through a relative reference.
    builder.AddRawPart("/Resources/dict.xaml",
        R"(<ResourceDictionary><SolidColorBrush x:Key="r" Color="#FF0000"/>
                          <PathGeometry x:Key="g" Figures="M0,0 L10,0 L10,10 Z"/>
                          <MatrixTransform x:Key="m" Matrix="2,0,0,2,1,1"/>
                          <ImageBrush x:Key="img" ImageSource="pic.png"/></ResourceDictionary>)");
    // The dictionary's Source is itself, so a resolver that follows Source without tracking what
    // it has visited would never finish.
    builder.AddRawPart("/Resources/cycle.xaml", R"(<ResourceDictionary Source="cycle.xaml"/>)");
    AddFontParts(builder);
    // Image parts are added last, after the dictionaries that name them, and the builder is
    // returned by value for the caller to change.
    AddImageParts(builder);
    return builder;
}

} // namespace PageMarkupTemplate
