/*
 * Checks image extraction, where the output kind asks for the images an XPS document draws instead
 * of a PDF. It drives extraction both through the xpsconvert tool and through ConvertXPSDocument.
 * Packages are built with XpsBuilder from small PNG and JPEG parts made by the test's own
 * encoders, and the images are drawn as ImageBrush fills. Fixture writes the package and creates
 * an empty output folder. The tests expect each image to be written once, named after the
 * document, the page where it is first drawn and its order on that page. They also cover existing
 * files, output kinds, page ranges, progress, cancelling, per-image failures and unusable
 * destinations.
 */
#include "xps/VellumaxConversionSettings.h"
#include "xps/XPSImageExtractionDriver.h"

#include "imageextract/XImageExtractorDrawingContext.h"

#include "../devices/ExtractedImageReaders.h"
#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "XpsBuilder.h"

#include "XProgressInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A 4 x 4 RGBA PNG at 300 dpi whose first pixel is red at 50% alpha, the rest opaque `fill`.
std::string PngImage(uint8_t fill)
{
    PngSpec spec;
    spec.width = spec.height = 4;
    // PNG colour type 6 is RGBA, and 11811 pixels per metre (unit 1) is 300 dpi.
    spec.colorType = 6;
    spec.phys = PngPhys{11811, 11811, 1};
    // The rows start at 255, so every alpha byte is opaque; the loop then sets the red, green and
    // blue of each pixel to fill.
    std::vector<uint8_t> rows(4 * 4 * 4, 255);
    for (size_t i = 0; i < rows.size(); i += 4)
        rows[i] = rows[i + 1] = rows[i + 2] = fill;
    // The first pixel is overwritten last, so it stays red at alpha 128 whatever fill is.
    rows[0] = 255;
    rows[1] = rows[2] = 0;
    rows[3] = 128;
    return WritePng(spec, rows);
}

// An opaque 8 x 8 JPEG at 300 dpi of one colour.
std::string JpegImage(uint8_t r, uint8_t g, uint8_t b)
{
    JpegSpec spec;
    // Density unit 1 means the x and y densities are per inch.
    spec.densityUnit = 1;
    spec.xDensity = spec.yDensity = 300;
    std::vector<uint8_t> samples;
    // One RGB triple is added for each of the 64 pixels of the 8 x 8 image.
    for (int i = 0; i < 64; ++i)
        samples.insert(samples.end(), {r, g, b});
    return WriteJpeg(spec, samples);
}

// A gray PNG (two channels in memory).
std::string GrayPngImage()
{
    PngSpec spec;
    spec.width = spec.height = 2;
    // Colour type 0 is grayscale, and 3780 pixels per metre is about 96 dpi. The four one-byte
    // samples fill the 2 x 2 image.
    spec.colorType = 0;
    spec.phys = PngPhys{3780, 3780, 1};
    return WritePng(spec, std::vector<uint8_t>(4, 90));
}

// Draws a triangle from (x,0) down to (x,40) and across to (x+40,40), filled with the image. The
// viewbox takes the whole 4 x 4 image, and the viewport stretches it over the 40 x 40 square at x.
// Images placed at x = 0, 50 and 100 therefore never overlap.
std::string ImagePath(const std::string& source, int x)
{
    const std::string at = std::to_string(x);
    return "<Path Data=\"M " + at + ",0 L " + at + ",40 " + std::to_string(x + 40) +
        ",40 Z\"><Path.Fill>"
        "<ImageBrush ImageSource=\"" +
        source + "\" Viewbox=\"0,0,4,4\" ViewboxUnits=\"Absolute\" Viewport=\"" + at +
        ",0,40,40\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
}

// Page 1: a.png; page 2: b.jpg, c.png, d.jpg (and a path); page 3: a.png again, then e.png.
XpsBuilder ImageDocument()
{
    XpsBuilder b;
    auto& doc = b.AddDocument();
    b.AddPage(doc, ImagePath("/Resources/a.png", 0));
    // The stroked line between b.jpg and c.png draws no image, so the three images of page 2 are
    // still numbered 1, 2, 3.
    b.AddPage(doc,
        ImagePath("/Resources/b.jpg", 0) + "<Path Data=\"M 0,0 L 9,9\" Stroke=\"#000000\"/>" +
            ImagePath("/Resources/c.png", 50) + ImagePath("/Resources/d.jpg", 100));
    // a.png is drawn again here but written only for page 1, so e.png becomes page 3's first
    // image.
    b.AddPage(doc, ImagePath("/Resources/a.png", 0) + ImagePath("/Resources/e.png", 50));
    b.AddRawPart("/Resources/a.png", PngImage(255));
    b.AddRawPart("/Resources/b.jpg", JpegImage(0, 0, 255));
    b.AddRawPart("/Resources/c.png", PngImage(0));
    b.AddRawPart("/Resources/d.jpg", JpegImage(0, 255, 0));
    b.AddRawPart("/Resources/e.png", PngImage(128));
    return b;
}

// Returns the folder's file names as a sorted set, so a test's comparison does not depend on
// listing order.
std::set<std::string> FolderNames(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Puts the tool's path in front of the arguments and runs the tool, returning its status and
// output.
CommandResult Xpsconvert(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert");
    return RunCommand(arguments);
}

// The output folder exists and is empty before each run. The package name chosen here becomes the
// prefix of every extracted file.
struct Fixture {
    TempDir dir;
    fs::path input;
    fs::path out;
    explicit Fixture(const XpsBuilder& builder, const std::string& name = "doc.xps")
    {
        input = dir / name;
        builder.writeTo(input);
        out = dir / "out";
        fs::create_directory(out);
    }
};

TEST(XPSImageExtraction, EachImageOnceNamedAfterItsFirstPage)
{
    Fixture f(ImageDocument());
    CommandResult run = Xpsconvert({"--kind", "png", f.input.string(), f.out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FolderNames(f.out),
        (std::set<std::string>{
            "doc_Page1_1.png", "doc_Page2_1.png", "doc_Page2_2.png", "doc_Page2_3.png", "doc_Page3_1.png"}));
    // a.png: the 50% red pixel comes back straight, the resolution kept.
    const std::string a = ReadFileBytes((f.out / "doc_Page1_1.png").string());
    PngReference png = ReadPngWithLibpng(a);
    ASSERT_EQ(png.channels, 4);
    // The half-transparent red pixel keeps its colour, so it is not premultiplied to 128, 0, 0.
    // The second pixel is opaque white.
    EXPECT_EQ(std::vector<uint8_t>(png.samples.begin(), png.samples.begin() + 8),
        (std::vector<uint8_t>{255, 0, 0, 128, 255, 255, 255, 255}));
    auto phys = extracted::PngPhys(a);
    ASSERT_TRUE(phys.has_value());
    // The written PNG keeps the source's 11811 pixels per metre, that is, 300 dpi.
    EXPECT_EQ(phys->x, 11811u);
    // Page 2 in drawing order: b.jpg (blue), c.png, d.jpg (green).
    PngReference b = ReadPngWithLibpng(ReadFileBytes((f.out / "doc_Page2_1.png").string()));
    ASSERT_EQ(b.channels, 4);
    // b.jpg is pure blue, and JPEG coding may shift values slightly, hence the bounds. In the PNG
    // it gains an opaque alpha channel.
    EXPECT_LT(b.samples[0], 10);
    EXPECT_GT(b.samples[2], 245);
    EXPECT_EQ(b.samples[3], 255);
    PngReference d = ReadPngWithLibpng(ReadFileBytes((f.out / "doc_Page2_3.png").string()));
    ASSERT_EQ(d.channels, 4);
    EXPECT_GT(d.samples[1], 245);
    // Page 3's new image is e.png (its fill 128), numbered from 1 again.
    PngReference e = ReadPngWithLibpng(ReadFileBytes((f.out / "doc_Page3_1.png").string()));
    ASSERT_EQ(e.channels, 4);
    // Byte 4 is the red value of the second pixel, which holds fill: 128 for e.png against 255 for
    // a.png.
    EXPECT_EQ(e.samples[4], 128);
}

TEST(XPSImageExtraction, ExistingItemsAreKeptAndNamesCounted)
{
    XpsBuilder one;
    one.AddPage(one.AddDocument(), ImagePath("/Resources/a.png", 0));
    one.AddRawPart("/Resources/a.png", PngImage(255));
    // The percent sign in the package name must be kept literally in the output names.
    Fixture f(one, "50%d.xps");
    const std::string taken = "not an image";
    // A dangling symbolic link already holds the first name. It must be kept and not followed, so
    // the file nowhere is never created.
    fs::create_symlink(f.dir / "nowhere", f.out / "50%d_Page1_1.png");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Xpsconvert({"--kind", "png", f.input.string(), f.out.string()}).status, 0);
    EXPECT_EQ(FolderNames(f.out),
        (std::set<std::string>{"50%d_Page1_1.png", "50%d_Page1_1 1.png", "50%d_Page1_1 2.png", "50%d_Page1_1 3.png"}));
    EXPECT_TRUE(fs::is_symlink(f.out / "50%d_Page1_1.png"));
    EXPECT_FALSE(fs::exists(f.dir / "nowhere"));
    for (const char* name : {"50%d_Page1_1 1.png", "50%d_Page1_1 2.png", "50%d_Page1_1 3.png"})
        EXPECT_EQ(extracted::Magic(ReadFileBytes((f.out / name).string())), "png") << name;
}

TEST(XPSImageExtraction, KindsByMagicBytes)
{
    XpsBuilder one;
    one.AddPage(one.AddDocument(), ImagePath("/Resources/a.png", 0));
    one.AddRawPart("/Resources/a.png", PngImage(255));
    Fixture f(one);
    const struct {
        const char* kind;
        const char* file;
        const char* magic;
    } rows[] = {{"jpeg", "doc_Page1_1.jpg", "jpeg"}, {"jpeg2000", "doc_Page1_1.jp2", "jp2"},
        {"png", "doc_Page1_1.png", "png"}, {"tiff", "doc_Page1_1.tif", "tiff"}, {"bmp", "doc_Page1_1.bmp", "bmp"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        const fs::path folder = f.dir / row.kind;
        fs::create_directory(folder);
        CommandResult run = Xpsconvert({"--kind", row.kind, f.input.string(), folder.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(FolderNames(folder), std::set<std::string>{row.file});
        const fs::path path = folder / row.file;
        EXPECT_EQ(extracted::Magic(ReadFileBytes(path.string())), row.magic);
        EXPECT_TRUE(extracted::Decodes(path.string()));
    }
}

TEST(XPSImageExtraction, RangeWritesOnlyImagesFirstDrawnInIt)
{
    Fixture f(ImageDocument());
    CommandResult run = Xpsconvert({"--kind", "png", "--first", "2", "--last", "3", f.input.string(), f.out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // a.png is first drawn in the range on page 3, before e.png.
    EXPECT_EQ(FolderNames(f.out),
        (std::set<std::string>{
            "doc_Page2_1.png", "doc_Page2_2.png", "doc_Page2_3.png", "doc_Page3_1.png", "doc_Page3_2.png"}));
    PngReference a = ReadPngWithLibpng(ReadFileBytes((f.out / "doc_Page3_1.png").string()));
    ASSERT_EQ(a.channels, 4);
    EXPECT_EQ(a.samples[3], 128);
}

TEST(XPSImageExtraction, ProgressRangeWriteBackAndCancel)
{
    Fixture f(ImageDocument());
    std::vector<long> pages;
    XProgressInfo progress;
    ProgressCallbackInfo callback{[&pages](long page) { pages.push_back(page); }};
    progress.callback = &callback;
    VellumaxConversionSettings settings;
    settings.progress = &progress;
    settings.sourceURL = f.input;
    settings.destinationURL = f.out;
    settings.outputKind = ConversionOutputImagesBMP;
    settings.pageRangeKind = PageRangeSpan;
    // The span 2..99 on a three-page document is clamped and written back as 2..3, while progress
    // still reports pages 1, 2 and 3.
    settings.startPage = 2;
    settings.endPage = 99;
    ASSERT_TRUE(ConvertXPSDocument(&settings, nullptr));
    EXPECT_EQ(pages, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(settings.startPage, 2);
    EXPECT_EQ(settings.endPage, 3);
    // The range holds five images: three on page 2, plus a.png and e.png on page 3.
    EXPECT_EQ(FolderNames(f.out).size(), 5u);

    // Cancelled while page 1 is reported: page 2 is not started and the images of page 1 go again; the files
    // that were in the folder before stay.
    fs::remove_all(f.out);
    fs::create_directory(f.out);
    // A user's file already holds the name that page 1's TIFF would get, so it must survive the
    // cancelled run unchanged.
    std::ofstream(f.out / "doc_Page1_1.tif", std::ios::binary) << "a user's file";
    pages.clear();
    callback.onPage = [&](long page) {
        pages.push_back(page);
        // Setting cancel from inside the callback stops the conversion before page 2 starts, and
        // the failure reason records the cancel.
        progress.cancel = 1;
    };
    settings.pageRangeKind = PageRangeAll;
    settings.outputKind = ConversionOutputImagesTIFF;
    EXPECT_FALSE(ConvertXPSDocument(&settings, nullptr));
    EXPECT_EQ(settings.failureReason, "the conversion was cancelled");
    EXPECT_EQ(pages, std::vector<long>{1});
    EXPECT_EQ(FolderNames(f.out), std::set<std::string>{"doc_Page1_1.tif"});
    EXPECT_EQ(ReadFileBytes((f.out / "doc_Page1_1.tif").string()), "a user's file");
}

TEST(XPSImageExtraction, DocumentWithoutImagesWritesNothing)
{
    XpsBuilder b;
    auto& doc = b.AddDocument();
    b.AddPage(doc, "<Path Data=\"M 0,0 L 100,0 100,100 Z\" Fill=\"#FF0000\"/>");
    // A path fill and glyphs draw no images, so the run exits 0 with nothing written.
    b.AddPage(doc, "<Glyphs OriginX=\"10\" OriginY=\"20\" FontRenderingEmSize=\"12\" UnicodeString=\"Hi\"/>");
    Fixture f(b);
    CommandResult run = Xpsconvert({"--kind", "jpeg", f.input.string(), f.out.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_empty(f.out));
}

TEST(XPSImageExtraction, OneFailedImageFailsTheDocumentButNotTheOthers)
{
    XpsBuilder b = ImageDocument();
    b.AddPage(b.document(0), ImagePath("/Resources/gray.png", 0));
    b.AddRawPart("/Resources/gray.png", GrayPngImage());
    Fixture f(b);
    // The hooks are installed through a static call, so they affect every later conversion until
    // cleared. failCopy makes copying the gray image fail, and failWrite makes writing c.png fail.
    XImageExtractorDrawingContext::TestHooks hooks;
    hooks.failCopy = [](const std::string& name) { return name.find("gray.png") != std::string::npos; };
    hooks.failWrite = [](const std::string& name) { return name.find("c.png") != std::string::npos; };
    XImageExtractorDrawingContext::SetTestHooks(hooks);
    VellumaxConversionSettings settings;
    settings.sourceURL = f.input;
    settings.destinationURL = f.out;
    settings.outputKind = ConversionOutputImagesPNG;
    const bool ok = ConvertXPSDocument(&settings, nullptr);
    // The hooks are cleared right after the call and before any assertion, so a failing check
    // cannot leave them set for later tests.
    XImageExtractorDrawingContext::SetTestHooks({});
    // One failed image makes the whole result false, yet the other images are still written.
    // doc_Page2_2 is missing, doc_Page2_3 keeps its number, and page 4 writes nothing.
    EXPECT_FALSE(ok);
    // c.png had its name when its write failed; the gray image never got one.
    EXPECT_EQ(FolderNames(f.out),
        (std::set<std::string>{"doc_Page1_1.png", "doc_Page2_1.png", "doc_Page2_3.png", "doc_Page3_1.png"}));

    // Without the hooks the gray image is converted and written.
    fs::remove_all(f.out);
    fs::create_directory(f.out);
    EXPECT_TRUE(ConvertXPSDocument(&settings, nullptr));
    // Page 4's only image, the gray PNG, is written once nothing is made to fail.
    EXPECT_EQ(FolderNames(f.out).count("doc_Page4_1.png"), 1u);
}

TEST(XPSImageExtraction, UnusableDestinationFails)
{
    Fixture f(ImageDocument());
    const fs::path file = f.dir.WriteFile("plain", "x");
    const std::set<std::string> before = FolderNames(f.dir.path());
    // A missing folder and a plain file must each exit 1 with a message on stderr.
    for (const fs::path& destination : {f.dir / "missing", file}) {
        CommandResult run = Xpsconvert({"--kind", "png", f.input.string(), destination.string()});
        EXPECT_EQ(run.status, 1) << destination;
        EXPECT_FALSE(run.err.empty());
    }
    // Nothing is created beside them, and the plain file keeps its one byte.
    EXPECT_EQ(FolderNames(f.dir.path()), before);
    EXPECT_TRUE(fs::is_empty(f.out));
    EXPECT_EQ(ReadFileBytes(file.string()), "x");
}

TEST(XPSImageExtraction, OutputKindsMapToFormats)
{
    // Output kinds 4 to 8 select JPEG, JPEG 2000, PNG, TIFF and BMP. Kinds 0, 3, 9 and -1 map to
    // -1.
    const int32_t expected[][2] = {{4, ImageExtractionJPEG}, {5, ImageExtractionJPEG2000}, {6, ImageExtractionPNG},
        {7, ImageExtractionTIFF}, {8, ImageExtractionBMP}, {0, -1}, {3, -1}, {9, -1}, {-1, -1}};
    for (const auto& row : expected)
        EXPECT_EQ(ImageExtractionFormatForOutputKind(row[0]), row[1]) << row[0];
}

} // namespace
