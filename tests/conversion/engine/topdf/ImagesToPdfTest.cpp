#include "engine/topdf/ImagesToPDF.h"

#include "engine/images/ImageSavers.h"
#include "imageio/MemoryCodecs.h"

#include "EngineImageWriters.h"
#include "ImageWriters.h"
#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "PlatformOutputFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace {

// A w x h picture: blue, with a red square of side h / 4 at its top-left corner.
std::vector<uint8_t> MarkedPixels(int w, int h)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            const bool red = x < h / 4 && y < h / 4;
            p[0] = red ? 255 : 0;
            p[1] = 0;
            p[2] = red ? 0 : 255;
        }
    return rgb;
}

// A JPEG of MarkedPixels at 72 dpi.
std::string MarkedJpeg(int w, int h)
{
    JpegSpec spec;
    spec.width = w;
    spec.height = h;
    spec.densityUnit = 1;
    spec.xDensity = spec.yDensity = 72;
    return WriteJpeg(spec, MarkedPixels(w, h));
}

struct Raster {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    RgbPixel At(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return {};
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Page 1 rendered by poppler at 72 dpi within its crop box.
Raster RenderCropBox(const std::filesystem::path& pdf)
{
    Raster raster;
    CommandResult r = RunCommand({"pdftoppm", "-cropbox", "-f", "1", "-l", "1", "-r", "72", pdf.string()});
    std::istringstream in(r.out);
    std::string magic;
    int max = 0;
    in >> magic >> raster.width >> raster.height >> max;
    in.get();
    if (magic != "P6" || raster.width <= 0 || raster.height <= 0)
        return {};
    raster.rgb.resize(static_cast<size_t>(raster.width) * raster.height * 3);
    in.read(reinterpret_cast<char*>(raster.rgb.data()), static_cast<std::streamsize>(raster.rgb.size()));
    return raster;
}

bool IsRed(RgbPixel p)
{
    return p.r > 200 && p.g < 60 && p.b < 60;
}
bool IsBlue(RgbPixel p)
{
    return p.r < 60 && p.g < 60 && p.b > 200;
}
bool IsWhite(RgbPixel p)
{
    return p.r > 230 && p.g > 230 && p.b > 230;
}

std::vector<double> Box(const std::filesystem::path& pdf, const std::string& key)
{
    std::istringstream in(PdfInfo(pdf, {"-box"})[key]);
    std::vector<double> v;
    double d = 0;
    while (in >> d)
        v.push_back(d);
    return v;
}

ImagesToPDFConversionOptions Merged(const std::filesystem::path& out, std::vector<PDFSourceItem> items)
{
    ImagesToPDFConversionOptions o;
    o.saveAsSinglePDF = 1;
    o.imageFormat = 4;
    o.imageQuality = 0.9;
    o.scalePercent = 100;
    o.pageWidth = 400;
    o.pageHeight = 300;
    o.sourceItems = std::move(items);
    o.destinationURL = out;
    return o;
}

} // namespace

// Page boxes and placement for the page size modes, fixed sides, margins and landscape.
TEST(ImagesToPdf, Pages)
{
    TempDir dir;
    const auto narrow = dir.WriteFile("narrow.jpg", MarkedJpeg(200, 100));
    const auto large = dir.WriteFile("large.jpg", MarkedJpeg(1000, 500));
    struct Case {
        const char* name;
        std::filesystem::path image;
        int32_t mode;
        bool fixedWidth, fixedHeight, landscape;
        std::vector<double> media, crop;
        double w, h; // the image on the page, points
    };
    // Page 400 x 300, margins 20 (left), 30 (right), 10 (top), 40 (bottom): A = 350, B = 250.
    const Case cases[] = {
        {"own size", narrow, 0, false, false, false, {0, 0, 200, 100}, {0, 0, 200, 100}, 200, 100},
        {"narrow", narrow, 1, false, false, false, {0, 0, 550, 450}, {150, 0, 550, 300}, 200, 100},
        {"narrow, own resolution limit", narrow, 2, false, false, false, {0, 0, 550, 450}, {150, 0, 550, 300}, 200,
            100},
        {"fixed width", narrow, 1, true, false, false, {0, 0, 400, 450}, {0, 0, 400, 300}, 200, 100},
        {"fixed both", narrow, 1, true, true, false, {0, 0, 400, 300}, {0, 0, 400, 300}, 200, 100},
        {"landscape", narrow, 1, false, false, true, {0, 0, 350, 650}, {50, 0, 350, 400}, 200, 100},
        {"exact fit", large, 1, false, false, false, {0, 0, 400, 375}, {0, 0, 400, 300}, 350, 175},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = dir / "out.pdf";
        ImagesToPDFConversionOptions o = Merged(out, {{c.image, {}, {}, {}}});
        o.pageSizeMode = c.mode;
        o.fixedWidth = c.fixedWidth;
        o.fixedHeight = c.fixedHeight;
        o.orientation = c.landscape ? 1 : 0;
        o.leftMargin = 20;
        o.rightMargin = 30;
        o.topMargin = 10;
        o.bottomMargin = 40;
        ASSERT_TRUE(ConvertImagesToPDF(&o));
        std::string report;
        EXPECT_TRUE(QpdfCheck(out, &report)) << report;
        const std::vector<double> media = Box(out, "MediaBox");
        const std::vector<double> crop = Box(out, "CropBox");
        ASSERT_EQ(media.size(), 4u);
        ASSERT_EQ(crop.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            // (JFIF stores whole dots per inch: a fitted image's size may differ by half a point.)
            EXPECT_NEAR(media[i], c.media[i], 0.6) << i;
            EXPECT_NEAR(crop[i], c.crop[i], 0.6) << i;
        }
        // In the crop box: the image's top-left corner at the left and top margins (none in mode 0).
        const Raster page = RenderCropBox(out);
        const int left = c.mode == 0 ? 0 : 20;
        const int top = c.mode == 0 ? 0 : 10;
        const int w = static_cast<int>(std::lround(c.w));
        const int h = static_cast<int>(std::lround(c.h));
        EXPECT_TRUE(IsRed(page.At(left + 3, top + 3)));
        EXPECT_TRUE(IsBlue(page.At(left + w - 3, top + h - 3)));
        if (c.mode != 0) {
            EXPECT_TRUE(IsWhite(page.At(left - 3, top + 3)));
            EXPECT_TRUE(IsWhite(page.At(left + 3, top - 3)));
            EXPECT_TRUE(IsWhite(page.At(left + 3, top + h + 3)));
        }
    }
}

// The resolution limit by the size on an A4 page: 3000 pixels over 523 points is about 413 dpi, so a limit of
// 150 scales the image to about 36.3 percent.
TEST(ImagesToPdf, PagesResolutionLimit)
{
    TempDir dir;
    JpegSpec spec;
    spec.width = 3000;
    spec.height = 2000;
    spec.quality = 50;
    const auto image = dir.WriteFile("big.jpg", WriteJpeg(spec, std::vector<uint8_t>(3000u * 2000 * 3, 128)));
    const auto out = dir / "a4.pdf";
    ImagesToPDFConversionOptions o = Merged(out, {{image, {}, {}, {}}});
    o.pageSizeMode = 1;
    o.pageWidth = 595;
    o.pageHeight = 842;
    o.leftMargin = o.rightMargin = o.topMargin = o.bottomMargin = 36;
    o.maxResolution = 150;
    ASSERT_TRUE(ConvertImagesToPDF(&o));
    const std::vector<PdfImageRow> rows = PdfImages(out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0].width, 1089, 1);
}

// Every image of a multi-image file; the turn by "Angle"; the JPEG and CMYK page images.
TEST(ImagesToPdf, PagesImagesAndTurns)
{
    TempDir dir;
    std::vector<TiffPage> pages(3);
    for (TiffPage& page : pages) {
        page.width = 8;
        page.height = 6;
        page.samples.assign(8 * 6 * 3, 90);
    }
    const auto tiff = dir.WriteFile("three.tif", WriteMultiTiff(pages));
    const auto jpeg = dir.WriteFile("marked.jpg", MarkedJpeg(200, 100));
    const auto out = dir / "all.pdf";
    // The TIFF as PNG pages; the JPEG turned by 90, then without an angle (still 90), then 450 (0), then -90.
    ImagesToPDFConversionOptions o = Merged(out,
        {{tiff, {}, {}, {}}, {jpeg, 90.0, {}, {}}, {jpeg, {}, {}, {}}, {jpeg, 450.0, {}, {}}, {jpeg, -90.0, {}, {}}});
    ASSERT_TRUE(ConvertImagesToPDF(&o));
    std::string report;
    EXPECT_TRUE(QpdfCheck(out, &report)) << report;
    const auto sizes = PdfPageSizes(out);
    ASSERT_EQ(sizes.size(), 7u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sizes[i], std::make_pair(8.0, 6.0));
    const std::pair<double, double> turned{100, 200}, upright{200, 100};
    EXPECT_EQ(sizes[3], turned);
    EXPECT_EQ(sizes[4], turned);
    EXPECT_EQ(sizes[5], upright);
    EXPECT_EQ(sizes[6], turned);
    // The red top-left marker: top right after a quarter turn clockwise, bottom left after one back.
    EXPECT_TRUE(IsRed(PdfPixel(out, 4, 95, 5)));
    EXPECT_TRUE(IsBlue(PdfPixel(out, 4, 5, 5)));
    EXPECT_TRUE(IsRed(PdfPixel(out, 6, 5, 5)));
    EXPECT_TRUE(IsRed(PdfPixel(out, 7, 5, 195)));

    // The JPEG page image is embedded as it was encoded: poppler's dump of the stream is a JPEG of the size.
    const std::vector<PdfImageRow> rows = PdfImages(out);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[3].enc, "jpeg");
    EXPECT_EQ(rows[3].width, 200);
    ASSERT_EQ(RunCommand({"pdfimages", "-j", "-f", "4", "-l", "4", out.string(), (dir / "dump").string()}).status, 0);
    const std::string dumped = ReadWholeFile(dir / "dump-000.jpg");
    const JpegReference decoded = ReadJpegWithLibjpeg(dumped);
    EXPECT_EQ(decoded.width, 200);
    EXPECT_EQ(decoded.height, 100);
    EXPECT_NE(ReadWholeFile(out).find(dumped), std::string::npos);

    // A CMYK JPEG from the project's encoder (inverted samples under the Adobe marker) renders in its colour.
    XImageConverter encoder;
    encoder.quality = 1;
    std::vector<uint8_t> cmyk;
    for (int i = 0; i < 16 * 16; ++i)
        cmyk.insert(cmyk.end(), {0, 128, 255, 0}); // orange
    const std::vector<uint8_t> bytes = EncodeCMYKJPEGBytes(&encoder, 16, 16, cmyk.data(), kJPEGColorSpaceCMYK, 4);
    ASSERT_FALSE(bytes.empty());
    PdfAssembler document;
    PdfPageImage image;
    image.encoding = PdfPageImage::Encoding::JPEG;
    image.bytes = bytes;
    ASSERT_TRUE(document.InsertImagePage(image, 1, {0, 0, 16, 16}, {0, 0, 16, 16}, 0, 0));
    const auto cmykOut = dir / "cmyk.pdf";
    PlatformOutputFile file(cmykOut);
    ASSERT_TRUE(document.Write(&file, {}) && file.Commit(PlatformOutputFile::Replace));
    // The same colour painted as a CMYK fill, rendered by poppler, is the reference.
    PdfBuilder reference;
    reference.AddPage("/MediaBox [0 0 16 16]", "0 0.50196 1 0 k 0 0 16 16 re f");
    const auto referenceFile = dir.WriteFile("reference.pdf", reference.Bytes());
    const RgbPixel p = PdfPixel(cmykOut, 1, 8, 8);
    const RgbPixel q = PdfPixel(referenceFile, 1, 8, 8);
    ASSERT_GE(q.r, 0);
    EXPECT_NEAR(p.r, q.r, 8);
    EXPECT_NEAR(p.g, q.g, 8);
    EXPECT_NEAR(p.b, q.b, 8);
    EXPECT_GT(p.r, 200); // orange, not its inverse
    EXPECT_LT(p.b, 60);
}

// Per-file names, progress, cancelling, missing files and passwords.
TEST(ImagesToPdf, Jobs)
{
    TempDir dir;
    const auto a = dir.WriteFile("a.jpg", MarkedJpeg(40, 20));
    const auto b = dir.WriteFile("b.jpg", MarkedJpeg(20, 40));
    const auto folder = dir / "out";
    std::filesystem::create_directory(folder);
    const std::string old = "an older a.pdf";
    std::ofstream(folder / "a.pdf") << old;

    ImagesToPDFConversionOptions perFile = Merged(folder, {{a, {}, {}, {}}, {b, {}, {}, {}}});
    perFile.saveAsSinglePDF = 0;
    std::vector<long> codes;
    perFile.progress.onPage = [&](long code) { codes.push_back(code); };
    ASSERT_TRUE(ConvertImagesToPDF(&perFile));
    EXPECT_EQ(codes, (std::vector<long>{3, 3}));
    EXPECT_EQ(ReadWholeFile(folder / "a.pdf"), old);
    EXPECT_TRUE(QpdfCheck(folder / "a 1.pdf"));
    EXPECT_TRUE(QpdfCheck(folder / "b.pdf"));

    // The merged job: 3 per file, 6 and 7 around the write.
    codes.clear();
    const auto merged = dir / "merged.pdf";
    ImagesToPDFConversionOptions both = Merged(merged, {{a, {}, {}, {}}, {b, {}, {}, {}}});
    both.progress.onPage = perFile.progress.onPage;
    ASSERT_TRUE(ConvertImagesToPDF(&both));
    EXPECT_EQ(codes, (std::vector<long>{3, 3, 6, 7}));
    EXPECT_EQ(PdfPageSizes(merged).size(), 2u);

    // A missing or unreadable file fails the job: per file the first PDF is written, merged the pages there are.
    const auto junk = dir.WriteFile("junk.png", "not an image");
    ImagesToPDFConversionOptions broken = Merged(dir / "out2", {{b, {}, {}, {}}, {junk, {}, {}, {}}});
    broken.saveAsSinglePDF = 0;
    std::filesystem::create_directory(dir / "out2");
    EXPECT_FALSE(ConvertImagesToPDF(&broken));
    EXPECT_TRUE(std::filesystem::exists(dir / "out2" / "b.pdf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out2" / "junk.pdf"));
    broken.saveAsSinglePDF = 1;
    broken.destinationURL = dir / "some.pdf";
    EXPECT_FALSE(ConvertImagesToPDF(&broken));
    EXPECT_EQ(PdfPageSizes(dir / "some.pdf").size(), 1u);
    ImagesToPDFConversionOptions none = Merged(dir / "none.pdf", {{junk, {}, {}, {}}});
    EXPECT_FALSE(ConvertImagesToPDF(&none));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.pdf"));
    none.sourceItems.clear();
    EXPECT_TRUE(ConvertImagesToPDF(&none));
    EXPECT_FALSE(ConvertImagesToPDF(nullptr));

    // Cancelled after the first file: merged writes nothing; per file keeps the first PDF only.
    for (uint8_t single : {1, 0}) {
        SCOPED_TRACE(single);
        const auto target = dir / (single ? "cancelled.pdf" : "cancelled");
        if (!single)
            std::filesystem::create_directory(target);
        ImagesToPDFConversionOptions o = Merged(target, {{a, {}, {}, {}}, {b, {}, {}, {}}});
        o.saveAsSinglePDF = single;
        o.progress.isConversionCancelled = [] { return true; };
        EXPECT_FALSE(ConvertImagesToPDF(&o));
        if (single) {
            EXPECT_FALSE(std::filesystem::exists(target));
        } else {
            EXPECT_TRUE(std::filesystem::exists(target / "a.pdf"));
            EXPECT_FALSE(std::filesystem::exists(target / "b.pdf"));
        }
    }
}

TEST(ImagesToPdf, JobsPasswords)
{
    TempDir dir;
    const auto a = dir.WriteFile("a.jpg", MarkedJpeg(40, 20));
    for (bool printing : {false, true}) {
        SCOPED_TRACE(printing);
        const auto out = dir / "locked.pdf";
        ImagesToPDFConversionOptions o = Merged(out, {{a, {}, {}, {}}});
        o.pdfWriteOptions.userPassword = "open-sesame";
        o.pdfWriteOptions.ownerPassword = "owner-only";
        o.pdfWriteOptions.allowPrinting = printing;
        ASSERT_TRUE(ConvertImagesToPDF(&o));
        const CommandResult shown = RunCommand({"qpdf", "--password=open-sesame", "--show-encryption", out.string()});
        EXPECT_NE(shown.out.find("R = 6"), std::string::npos);
        EXPECT_NE(shown.out.find("AESv3"), std::string::npos);
        EXPECT_NE(shown.out.find(printing ? "print high resolution: allowed" : "print high resolution: not allowed"),
            std::string::npos);
        EXPECT_NE(RunCommand({"pdfinfo", out.string()}).status, 0);
        EXPECT_EQ(RunCommand({"pdfinfo", "-upw", "open-sesame", out.string()}).status, 0);
    }
}

namespace {

// A 64 x 64 RGBA PNG at 72 dpi: the left half transparent (its colour black, as a premultiplied source leaves
// it), the right half opaque blue, a red stripe half transparent along the top of the right half.
std::string HalfTransparentPng()
{
    PngSpec spec;
    spec.width = spec.height = 64;
    spec.colorType = 6;
    spec.phys = PngPhys{2835, 2835, 1};
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool left = x < 32;
            const bool stripe = !left && y < 8;
            const uint8_t px[4] = {static_cast<uint8_t>(stripe ? 255 : 0), 0,
                static_cast<uint8_t>(left || stripe ? 0 : 255),
                static_cast<uint8_t>(left ? 0
                        : stripe          ? 128
                                          : 255)};
            rgba.insert(rgba.end(), px, px + 4);
        }
    return WritePng(spec, rgba);
}

} // namespace

TEST(ImagesToPdf, TransparencyIsKeptOrCompositedOverWhite)
{
    // Formats that keep alpha give the page image a soft mask; JPEG, BMP and GIF cannot and are composited over
    // white first. Either way the page shows white where the image is transparent, pink where it is half so.
    TempDir dir;
    const auto png = dir.WriteFile("alpha.png", HalfTransparentPng());
    struct Case {
        int32_t format;
        bool softMask;
    };
    const Case cases[] = {{ImageFormatPNG, true}, {ImageFormatTIFF, true}, {ImageFormatJPEG2000, true},
        {ImageFormatJPEG, false}, {ImageFormatBMP, false}, {ImageFormatGIF, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const auto out = dir / ("alpha-" + std::to_string(c.format) + ".pdf");
        ImagesToPDFConversionOptions o = Merged(out, {PDFSourceItem{png}});
        o.imageFormat = c.format;
        o.pageSizeMode = 0;
        ASSERT_TRUE(ConvertImagesToPDF(&o));
        const std::vector<PdfImageRow> images = PdfImages(out);
        const auto masks =
            std::count_if(images.begin(), images.end(), [](const PdfImageRow& r) { return r.type == "smask"; });
        EXPECT_EQ(masks, c.softMask ? 1 : 0);
        const Raster page = RenderCropBox(out);
        ASSERT_EQ(page.width, 64);
        EXPECT_TRUE(IsWhite(page.At(8, 40))) << page.At(8, 40).r << " " << page.At(8, 40).g << " " << page.At(8, 40).b;
        EXPECT_TRUE(IsBlue(page.At(56, 40)));
        const RgbPixel pink = page.At(48, 3);
        EXPECT_GT(pink.r, 220);
        EXPECT_NEAR(pink.g, 127, 30);
        EXPECT_NEAR(pink.b, 127, 30);
    }
}
