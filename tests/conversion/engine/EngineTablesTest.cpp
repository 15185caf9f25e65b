#include "engine/images/ImageConversion.h"
#include "engine/images/XImageConverter.h"
#include "filetypes/TypeIdentifierOfFile.h"
#include "imageio/ImageExtension.h"

#include "ImageWriters.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(EngineTables, ImageFormatFromTypeIdentifier)
{
    struct Row {
        const char* identifier;
        bool commonOnly;
        int32_t tag;
    } rows[] = {
        {"com.sgi.sgi-image", true, 0}, {"com.sgi.sgi-image", false, 12}, {"public.tiff", true, 10},
        {"public.jpeg", true, 4}, {"com.apple.icns", true, 6}, {"com.microsoft.ico", false, 18},
        {"com.microsoft.ico", true, 0}, {"public.camera-raw-image", false, 22}, {"public.unknown", false, 0},
        {"", false, 0}, {"PUBLIC.TIFF", false, 0}, // exact comparison
    };
    for (const Row& row : rows)
        EXPECT_EQ(ImageFormatFromUTI(row.identifier, row.commonOnly), row.tag) << row.identifier << row.commonOnly;
}

TEST(EngineTables, DocumentKindFromTypeIdentifierIsExactAndInOrder)
{
    struct Row {
        const char* identifier;
        int32_t kind;
    } rows[] = {
        {"public.plain-text", 5},
        {"public.utf8-plain-text", 0},
        {"public.rtf", 1},
        {"com.apple.rtfd", 2},
        {"public.html", 3},
        {"public.text", 4},
        {"com.apple.log", 5},
        {"com.apple.webarchive", 6},
        {"org.oasis-open.opendocument", 7},
        {"org.oasis.opendocument.text", 7},
        {"org.oasis-open.opendocument.text-template", 8},
        {"org.openoffice.text", 9},
        {"org.openoffice.text-template", 10},
        {"org.openxmlformats.wordprocessingml.document", 11},
        {"org.openxmlformats.wordprocessingml.document.macroenabled", 11},
        {"org.openxmlformats.spreadsheetml.sheet", 34},
        {"org.openxmlformats.spreadsheetml.sheet.macroenabled", 34},
        {"org.openxmlformats.wordprocessingml.template.macroenabled", 33},
        {"org.openxmlformats.presentationml.slideshow.macroenabled", 36},
        {"org.openxmlformats.presentationml.template", 37},
        {"com.microsoft.word.wordml", 12},
        {"com.apple.iWork.Keynote.key", 16},
        {"com.microsoft.excel.xls", 18},
        {"org.webmproject.webp", 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DocumentKindFromUTI(row.identifier), row.kind) << row.identifier;
    const char* family[] = {"graphics", "graphics-template", "presentation", "presentation-template", "spreadsheet",
        "spreadsheet-template", "chart", "chart-template", "image", "image-template", "formula", "formula-template",
        "text-master", "text-web"};
    int32_t kind = 19;
    for (const char* member : family)
        EXPECT_EQ(DocumentKindFromUTI(std::string("org.oasis-open.opendocument.") + member), kind++) << member;
}

TEST(EngineTables, ExtensionsOfTags)
{
    const std::pair<int32_t, const char*> rows[] = {{0, "jpg"}, {4, "jpg"}, {13, "tif"}, {23, "tif"}, {24, "webp"},
        {25, "jpg"}, {99, "jpg"}, {-1, "jpg"}, {7, "png"}};
    for (const auto& [tag, extension] : rows) {
        EXPECT_EQ(ExtensionForImageFormat(tag), extension) << tag;
        EXPECT_EQ(TypeIdentifierForImageFormat(tag),
            tag == 24                    ? "org.webmproject.webp"
                : tag == 13 || tag == 23 ? "public.tiff"
                : tag == 7               ? "public.png"
                                         : "public.jpeg")
            << tag;
    }
}

TEST(EngineTables, OrientationFromRotation)
{
    const std::pair<int64_t, int32_t> rows[] = {
        {0, 1}, {360, 1}, {90, 6}, {-270, 6}, {180, 3}, {-180, 3}, {270, 8}, {-90, 8}};
    for (const auto& [degrees, orientation] : rows) {
        XImageConverter converter;
        converter.SetOrientationFromRotation(degrees);
        EXPECT_EQ(converter.orientation, orientation) << degrees;
    }
    XImageConverter converter;
    converter.orientation = 6;
    converter.SetOrientationFromRotation(45);
    EXPECT_EQ(converter.orientation, 6);
}

TEST(EngineTables, FileTypesFollowContentThenExtension)
{
    TempDir dir;
    PngSpec spec;
    spec.colorType = 2;
    const std::string png = WritePng(spec, std::vector<uint8_t>(3, 200));
    const auto mislabelled = dir.WriteFile("x.jpg", png);
    EXPECT_EQ(ImageFormatOfURL(mislabelled), 7);
    EXPECT_EQ(ImageFormatOfImageSource(mislabelled), 7);
    // RIFF "WEBP" names no type the engine knows, whatever the name says.
    const auto webp = dir.WriteFile("y.webp", std::string("RIFF\x10\0\0\0WEBPVP8L", 16) + std::string(8, '\0'));
    EXPECT_EQ(ImageFormatOfURL(webp), 0);
    EXPECT_EQ(TypeIdentifierOfFile(webp), "");
    // By extension when the content names nothing.
    EXPECT_EQ(TypeIdentifierOfFile(dir.WriteFile("notes.TXT", "hello")), "public.plain-text");
    EXPECT_EQ(DocumentKindFromUTI(TypeIdentifierOfFile(dir.WriteFile("a.docx", "PK\3\4"))), 11);
    EXPECT_EQ(TypeIdentifierOfFile(dir.WriteFile("d.pdf.txt", "%PDF-1.4\n")), "com.adobe.pdf");
    EXPECT_EQ(TypeIdentifierOfFile(dir / "missing.png"), "");
    EXPECT_EQ(ImageFormatOfURL(dir.path()), 0); // a folder
}

TEST(EngineTables, WatermarkPartsAndSetters)
{
    WatermarkOptions options;
    options.text = "Draft";
    options.fontSize = 30;
    options.referenceSize = {100, 50};
    options.imageAlpha = 0.5;
    options.imageScale = 2;
    XImageConverter converter;
    EXPECT_TRUE(converter.succeeded.load());
    CopyWatermark(&converter, options, WatermarkPart::Text);
    EXPECT_EQ(converter.textWatermark, 1);
    EXPECT_EQ(converter.imageWatermark, 0);
    EXPECT_EQ(converter.watermark.text, "Draft");
    EXPECT_EQ(converter.watermark.fontSize, 30);
    EXPECT_EQ(converter.watermark.imageScale, 0); // the image part is not copied with the text
    CopyWatermark(&converter, options, WatermarkPart::Image);
    EXPECT_EQ(converter.imageWatermark, 1);
    EXPECT_EQ(converter.watermark.imageScale, 2);
    EXPECT_EQ(converter.watermark.referenceSize.width, 100);

    converter.SetPageRange(2, 5, 2);
    converter.SetResolution(150);
    converter.SetBaseName(std::string("Doc"), 1, 1);
    EXPECT_EQ(converter.startPage, 2);
    EXPECT_EQ(converter.endPage, 5);
    EXPECT_EQ(converter.resolutionY, 150);
    EXPECT_EQ(converter.baseName, "Doc");
    EXPECT_EQ(SourceResolutionX(&converter), 72); // no bitmap
    EXPECT_EQ(SourcePixelWidth(&converter), 0);
}
