// PDF pages to images end to end: names, ranges, sizes, pixels in every format, colour models, the
// multi-page TIFF, workers, cancelling, passwords, and the failure rules.
#include "ImageIODecoders.h"
#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "WriteLimit.h"
#include "engine/images/ImageConversion.h"
#include "engine/images/XImageConverter.h"
#include "engine/pdf/PdfLimits.h"
#include "engine/pdf/PdfPages.h"
#include "pdfrender/PdfRenderDocument.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <gif_lib.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

// GIF through giflib (first frame, palette expanded to RGB).
DecodedImage DecodeGif(const std::string& bytes)
{
    // Giflib pulls its input through a callback, so the cursor tracks how far into the byte string
    // it has read; it is handed to DGifOpen and read back from the handle's UserData.
    DecodedImage image;
    struct Cursor {
        const std::string* bytes;
        size_t at;
    } cursor{&bytes, 0};
    // Copies at most the bytes that are left and returns that count, so a short read at the end of
    // the data reaches giflib as a short count. `at` only grows by `n`, which is never more than
    // what remains, so the subtraction cannot wrap.
    const auto read = [](GifFileType* gif, GifByteType* out, int length) -> int {
        auto* c = static_cast<Cursor*>(gif->UserData);
        const size_t n = std::min<size_t>(length, c->bytes->size() - c->at);
        std::memcpy(out, c->bytes->data() + c->at, n);
        c->at += n;
        return static_cast<int>(n);
    };
    int error = 0;
    // `cursor` is a local that the read callback reaches through the handle, so every path closes
    // the handle before this function returns.
    GifFileType* gif = DGifOpen(&cursor, read, &error);
    // DGifSlurp reads every frame into SavedImages. A file that opens but holds no frame counts as
    // a failure like any other.
    if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        image.error = "gif does not decode";
        // When DGifOpen fails it returns null, so there is nothing to close in that case.
        if (gif)
            DGifCloseFile(gif, &error);
        return image;
    }
    const SavedImage& frame = gif->SavedImages[0];
    // A frame's own colour map takes precedence; otherwise the screen's global map is used.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    image.width = frame.ImageDesc.Width;
    image.height = frame.ImageDesc.Height;
    image.channels = 3;
    // Each raster byte is an index into the palette and expands to three samples. A 144 x 108
    // frame gives 15552 pixels, so 46656 samples.
    for (int i = 0; i < image.width * image.height; ++i) {
        const GifColorType c = map->Colors[frame.RasterBits[i]];
        image.samples.insert(image.samples.end(), {c.Red, c.Green, c.Blue});
    }
    DGifCloseFile(gif, &error);
    return image;
}

// WebP through libwebp, as RGBA.
DecodedImage DecodeWebp(const std::string& bytes)
{
    DecodedImage image;
    int w = 0, h = 0;
    // libwebp allocates the RGBA buffer itself. It is copied into the image and then released with
    // WebPFree.
    uint8_t* rgba = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h);
    if (!rgba) {
        image.error = "webp does not decode";
        return image;
    }
    image.width = w;
    image.height = h;
    image.channels = 4;
    // The product is formed in size_t so that a large w * h * 4 cannot overflow int.
    image.samples.assign(rgba, rgba + static_cast<size_t>(w) * h * 4);
    WebPFree(rgba);
    return image;
}

// Each Job owns a temporary folder. It holds the PDF under the given name and an empty "out"
// folder, and the record is prefilled with imageType 7 (written as .png, as the format table in
// PixelTruth expects), quality and option 1. A test then changes only the fields it exercises.
struct Job {
    TempDir dir;
    fs::path pdf;
    fs::path out;
    ImageConversion record;
    explicit Job(const std::string& bytes, const std::string& name = "Doc.pdf")
    {
        pdf = dir.WriteFile(name, bytes);
        out = dir / "out";
        fs::create_directory(out);
        record.sourceURL = pdf;
        record.destinationURL = out;
        record.options.imageType = 7;
        // The float 0.8f widened to double is about 0.800000012, not exactly the double 0.8.
        record.options.quality = static_cast<double>(0.8f);
        record.options.option = 1;
    }
    // Can be called more than once on the same record. Later runs write into the same out folder
    // beside the files already there, which the naming and colour tests rely on.
    bool Run() { return ConvertPDFToImage(&record); }
    // Returns bare file names in a set, so comparisons ignore the order in which the directory
    // lists them.
    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(out))
            names.insert(entry.path().filename().string());
        return names;
    }
    // The decoder is chosen by extension: .gif and .webp go to the local decoders, every other
    // extension goes to DecodeImageBytes.
    DecodedImage Decode(const std::string& name) const
    {
        const std::string bytes = ReadWholeFile(out / name);
        // The length check keeps the compare offset inside the name.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0)
            return DecodeGif(bytes);
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".webp") == 0)
            return DecodeWebp(bytes);
        return DecodeImageBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
};

// Returns `count` identical quadrant pages of the given size in points. The defaults, 612 x 792,
// render to 612 x 792 pixels at the default resolution, as the Sizes table shows.
std::string Pages(int count, double width = 612, double height = 792)
{
    std::vector<PdfTestPage> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back(QuadrantPage(width, height));
    return ShapesPdf(pages);
}

// Sample c of pixel (x, y) of a decoded image (gray images answer with their one channel).
int At(const DecodedImage& image, int x, int y, int c)
{
    const int channels = image.channels;
    // The offset is (y * width + x) * channels + c. At (4, 103) in a 144-wide RGB image that is
    // (103 * 144 + 4) * 3 = 44508. Images with fewer than three channels always read channel 0, so
    // a gray pixel gives the same value for r, g and b.
    return image.samples[(static_cast<size_t>(y) * image.width + x) * channels + (channels < 3 ? 0 : c)];
}

bool Near(const DecodedImage& image, int x, int y, int r, int g, int b, int tolerance = 40)
{
    // Each channel may differ by up to `tolerance`. With the default of 40, a value of 220 passes
    // for 255 and 210 does not.
    return std::abs(At(image, x, y, 0) - r) <= tolerance && std::abs(At(image, x, y, 1) - g) <= tolerance &&
        std::abs(At(image, x, y, 2) - b) <= tolerance;
}

// Red lower left, blue upper right, white elsewhere: checked at the four corners, 4 pixels in.
void ExpectQuadrants(const DecodedImage& image, const std::string& what)
{
    // Because this is an ASSERT inside a helper, a decode error ends only this helper; the calling
    // test continues.
    ASSERT_TRUE(image.error.empty()) << what << ": " << image.error;
    const int w = image.width, h = image.height;
    // The last row is h - 1, so h - 5 is the row 4 pixels up from the bottom, matching the 4
    // pixels in from the top.
    EXPECT_TRUE(Near(image, 4, h - 5, 255, 0, 0)) << what << " lower left";
    EXPECT_TRUE(Near(image, w - 5, 4, 0, 0, 255)) << what << " upper right";
    EXPECT_TRUE(Near(image, 4, 4, 255, 255, 255)) << what << " upper left";
    EXPECT_TRUE(Near(image, w - 5, h - 5, 255, 255, 255)) << what << " lower right";
}

// Answers true from its n-th question on; counts them.
struct CancelAfter {
    // The counter is atomic because worker threads may ask at the same time.
    std::atomic<int> asked{0};
    int from;
    explicit CancelAfter(int n) : from(n) {}
    std::function<bool()> Fn()
    {
        // The lambda captures `this`, so the CancelAfter object must outlive the run that uses it.
        // After the n-th question every later question also answers true: with n = 6, questions 1
        // to 5 give false and 6, 7 and so on give true.
        return [this] { return ++asked >= from; };
    }
};

} // namespace

TEST(PdfPages, Naming)
{
    struct Row {
        const char* name;
        int pages;
        std::optional<std::string> base;
        std::set<std::string> files;
    } rows[] = {
        {"nine pages", 9, std::nullopt,
            {"Doc-1.png", "Doc-2.png", "Doc-3.png", "Doc-4.png", "Doc-5.png", "Doc-6.png", "Doc-7.png", "Doc-8.png",
                "Doc-9.png"}},
        {"ten pages", 10, std::nullopt,
            {"Doc-01.png", "Doc-02.png", "Doc-03.png", "Doc-04.png", "Doc-05.png", "Doc-06.png", "Doc-07.png",
                "Doc-08.png", "Doc-09.png", "Doc-10.png"}},
        {"one page", 1, std::nullopt, {"Doc.png"}},
        {"a base holding a format", 2, std::string("50%d"), {"50%d-1.png", "50%d-2.png"}},
    };
    // The number's width follows the document's page count: 9 pages give one digit, 10 give two,
    // and a single page gets no number at all. The base "50%d" shows up literally in the names, so
    // it is not treated as a format.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Pages of 72 x 72 points keep the written files small.
        Job job(Pages(row.pages, 72, 72));
        job.record.baseName = row.base;
        ASSERT_TRUE(job.Run());
        EXPECT_EQ(job.Files(), row.files);
    }

    // Numbered from the start page: the first page is named and reported as 4.
    {
        Job job(Pages(3, 72, 72));
        std::vector<long> reported;
        job.record.progress.onPage = [&](long n) { reported.push_back(n); };
        job.record.numberFromStartPage = 1;
        job.record.options.startPage = 4;
        job.record.options.endPage = 6;
        ASSERT_TRUE(job.Run());
        EXPECT_EQ(job.Files(), (std::set<std::string>{"Doc-4.png", "Doc-5.png", "Doc-6.png"}));
        EXPECT_EQ(reported, (std::vector<long>{4, 5, 6}));
    }

    // An existing name takes the " 1" counter; with overwrite it is replaced.
    {
        Job job(Pages(10, 72, 72));
        // Range kind 1 with start 1 converts only page 1. The name still has two digits because
        // the padding follows the document's ten pages, not the size of the range.
        job.record.options.pageRangeKind = 1;
        job.record.options.startPage = 1;
        job.dir.WriteFile("out/Doc-01.png", "old");
        ASSERT_TRUE(job.Run());
        // The new page takes the existing name plus " 1" before the extension, and the old file
        // keeps its bytes.
        EXPECT_EQ(job.Files(), (std::set<std::string>{"Doc-01.png", "Doc-01 1.png"}));
        EXPECT_EQ(ReadWholeFile(job.out / "Doc-01.png"), "old");
        // Running again with overwrite replaces Doc-01.png with a real PNG. The " 1" file left by
        // the first run stays, and no further counter name is made.
        job.record.overwrite = 1;
        ASSERT_TRUE(job.Run());
        EXPECT_EQ(job.Files(), (std::set<std::string>{"Doc-01.png", "Doc-01 1.png"}));
        EXPECT_TRUE(job.Decode("Doc-01.png").error.empty());
    }
}

TEST(PdfPages, RangeEndToEnd)
{
    Job job(Pages(10, 72, 72));
    // A start of 5 with an end of 3 produces only page 3.
    job.record.options.pageRangeKind = 2;
    job.record.options.startPage = 5;
    job.record.options.endPage = 3;
    ASSERT_TRUE(job.Run());
    EXPECT_EQ(job.Files(), (std::set<std::string>{"Doc-03.png"}));
    Job one(Pages(10, 72, 72));
    // A start of 11 in a 10-page document converts page 1.
    one.record.options.pageRangeKind = 1;
    one.record.options.startPage = 11;
    ASSERT_TRUE(one.Run());
    EXPECT_EQ(one.Files(), (std::set<std::string>{"Doc-01.png"}));
    // The converter writes the end page back.
    TempDir dir;
    XImageConverter converter;
    ASSERT_TRUE(OpenPDFSource(&converter, dir.WriteFile("d.pdf", Pages(10, 72, 72))));
    converter.destinationURL = dir.path();
    converter.imageType = 7;
    converter.pageRangeKind = 2;
    converter.startPage = 1;
    // An end of 0 with range kind 2 is written back as 1 after the conversion, and only page 1 is
    // produced, named d-01 from the file name d.pdf.
    converter.endPage = 0;
    ASSERT_TRUE(ConvertPDFPages(&converter, false, ImageResizeOptions{}));
    EXPECT_EQ(converter.endPage, 1);
    EXPECT_TRUE(fs::exists(dir / "d-01.png"));
}

TEST(PdfPages, Sizes)
{
    PdfTestPage rotated = QuadrantPage();
    rotated.rotate = 90;
    PdfTestPage minus = QuadrantPage();
    minus.rotate = -90;
    PdfTestPage wide = QuadrantPage(612.5, 792);
    PdfTestPage cropped = QuadrantPage();
    cropped.cropBox = std::array<double, 4>{100, 100, 400, 500};
    struct Row {
        const char* name;
        PdfTestPage page;
        double x, y;
        std::optional<std::array<double, 3>> resize;
        int width, height;
    } rows[] = {
        {"72 dpi by default", QuadrantPage(), 0, 0, std::nullopt, 612, 792},
        {"x alone", QuadrantPage(), 150, 0, std::nullopt, 1275, 1650},
        {"the larger resolution", QuadrantPage(), 100, 200, std::nullopt, 1700, 2200},
        {"rotate 90", rotated, 0, 0, std::nullopt, 792, 612},
        {"rotate -90", minus, 0, 0, std::nullopt, 792, 612},
        {"ties to even", wide, 0, 0, std::nullopt, 612, 792},
        {"the crop box", cropped, 0, 0, std::nullopt, 300, 400},
        {"50 percent", QuadrantPage(), 72, 0, std::array<double, 3>{50, 0, 1}, 306, 396},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Job job(ShapesPdf({row.page}));
        if (row.resize) {
            job.record.resize = 1;
            job.record.resizeOptions.width = (*row.resize)[0];
            job.record.resizeOptions.height = (*row.resize)[1];
            job.record.resizeOptions.unit = static_cast<int32_t>((*row.resize)[2]);
        }
        // The resolutions are passed as separate x and y values; 0 and 0 give 72 dpi, as the first
        // row shows.
        ASSERT_TRUE(ConvertPDFToImageAt(&job.record, row.x, row.y));
        const DecodedImage image = job.Decode("Doc.png");
        EXPECT_EQ(image.width, row.width);
        EXPECT_EQ(image.height, row.height);
    }
}

TEST(PdfPages, PixelTruth)
{
    struct Format {
        int32_t tag;
        const char* extension;
    } formats[] = {{7, "png"}, {4, "jpg"}, {10, "tif"}, {11, "bmp"}, {2, "gif"}, {3, "jp2"}, {24, "webp"}};
    for (const Format& format : formats) {
        SCOPED_TRACE(format.extension);
        // At the default resolution a 144 x 108 point page becomes 144 x 108 pixels, so each
        // format is checked at the same four corner points.
        Job job(ShapesPdf({QuadrantPage(144, 108)}));
        job.record.options.imageType = format.tag;
        ASSERT_TRUE(job.Run());
        ASSERT_EQ(job.Files(), (std::set<std::string>{std::string("Doc.") + format.extension}));
        ExpectQuadrants(job.Decode(std::string("Doc.") + format.extension), format.extension);
    }
    // Turned pages: a quarter turn clockwise puts the red quadrant top left (90) or bottom right (270).
    for (int rotate : {90, 270}) {
        SCOPED_TRACE(rotate);
        PdfTestPage page = QuadrantPage(144, 108);
        page.rotate = rotate;
        Job job(ShapesPdf({page}));
        ASSERT_TRUE(job.Run());
        const DecodedImage image = job.Decode("Doc.png");
        // Both turns swap the sides, giving 108 wide by 144 tall. The points (103, 139) are width
        // - 5 and height - 5.
        ASSERT_EQ(image.width, 108);
        ASSERT_EQ(image.height, 144);
        if (rotate == 90) {
            EXPECT_TRUE(Near(image, 4, 4, 255, 0, 0));
            EXPECT_TRUE(Near(image, 103, 139, 0, 0, 255));
        } else {
            EXPECT_TRUE(Near(image, 103, 139, 255, 0, 0));
            EXPECT_TRUE(Near(image, 4, 4, 0, 0, 255));
        }
    }
    // An offset crop box: only its part of the page, the red quadrant's corner at its lower left.
    PdfTestPage page = QuadrantPage(200, 200);
    // The box spans 50..150 on each axis, so the image is 100 x 100. The corner checks still find
    // red at lower left and blue at upper right.
    page.cropBox = std::array<double, 4>{50, 50, 150, 150};
    Job job(ShapesPdf({page}));
    ASSERT_TRUE(job.Run());
    const DecodedImage image = job.Decode("Doc.png");
    ASSERT_EQ(image.width, 100);
    ExpectQuadrants(image, "crop box");
}

namespace {

struct TiffInfo {
    // Each field starts at zero, so a tag the directory lacks reads as 0.
    uint16_t photometric = 0, samples = 0, compression = 0, page = 0, pages = 0;
    float xres = 0;
    std::vector<uint8_t> firstPixel;
};

std::vector<TiffInfo> ReadTiffDirectories(const fs::path& path)
{
    std::vector<TiffInfo> out;
    // If the file does not open, the result is an empty vector, which size checks then report.
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return out;
    // Visits every directory, meaning every page, of the file in order.
    do {
        TiffInfo d;
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &d.photometric);
        TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &d.compression);
        // PAGENUMBER returns two values: the page index and the total page count.
        TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &d.page, &d.pages);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &d.xres);
        // Only scanline 0 is read. Its first `samples` bytes are the first pixel when samples are
        // 8 bits. If the read fails, firstPixel stays empty.
        std::vector<uint8_t> row(TIFFScanlineSize(tiff));
        if (TIFFReadScanline(tiff, row.data(), 0, 0) == 1)
            d.firstPixel.assign(row.begin(), row.begin() + d.samples);
        out.push_back(d);
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return out;
}

// Counts the entries of the Linux /proc/self/fd listing. The listing's own descriptor is counted
// on every call, so only a before-and-after comparison means anything.
int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace

TEST(PdfPages, ColourModels)
{
    // Gray: a PNG of colour type 0 and a TIFF of photometric 1.
    Job gray(ShapesPdf({QuadrantPage(72, 72)}));
    // Option 3 produces gray output in both formats checked below.
    gray.record.options.option = 3;
    ASSERT_TRUE(gray.Run());
    const std::string png = ReadWholeFile(gray.out / "Doc.png");
    ASSERT_GT(png.size(), 26u);
    // Byte 25 is the colour type: an 8-byte signature, then the IHDR length, type, width and
    // height at 4 bytes each, then 1 bit-depth byte. Colour type 0 is gray without alpha. The size
    // check before it keeps the index inside the file.
    EXPECT_EQ(png[25], 0); // IHDR colour type
    // The same job is run again with tag 10, which writes Doc.tif into the same folder.
    gray.record.options.imageType = 10;
    ASSERT_TRUE(gray.Run());
    auto dirs = ReadTiffDirectories(gray.out / "Doc.tif");
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].photometric, PHOTOMETRIC_MINISBLACK);
    // CMYK TIFF: tag 13, and model 2 with tag 10; white is no ink.
    for (const auto& [tag, model] : {std::pair{13, 1}, std::pair{10, 2}}) {
        SCOPED_TRACE(tag);
        Job job(ShapesPdf({QuadrantPage(72, 72)}));
        job.record.options.imageType = tag;
        job.record.options.option = model;
        ASSERT_TRUE(job.Run());
        dirs = ReadTiffDirectories(job.out / "Doc.tif");
        ASSERT_EQ(dirs.size(), 1u);
        EXPECT_EQ(dirs[0].photometric, PHOTOMETRIC_SEPARATED);
        // In a separated TIFF, 0 in all four channels means no ink, which is white, and the top
        // left of the quadrant page is white.
        EXPECT_EQ(dirs[0].firstPixel, (std::vector<uint8_t>{0, 0, 0, 0})) << "top left is white";
    }
    // CMYK JPEG: the Adobe marker, white stored as 255.
    Job jpeg(ShapesPdf({QuadrantPage(72, 72)}));
    jpeg.record.options.imageType = 4;
    jpeg.record.options.option = 2;
    ASSERT_TRUE(jpeg.Run());
    const std::string bytes = ReadWholeFile(jpeg.out / "Doc.jpg");
    EXPECT_NE(bytes.find("Adobe"), std::string::npos);
    // The first pixel as stored (libjpeg's CMYK output, no conversion): no ink is stored as 255.
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(info.jpeg_color_space, JCS_CMYK);
    EXPECT_TRUE(info.saw_Adobe_marker);
    // Asking for CMYK output stops libjpeg from converting the colours, so the row holds the
    // samples as stored, four bytes per pixel.
    info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    std::vector<uint8_t> row(static_cast<size_t>(info.output_width) * 4);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    // Only the first pixel's C and K are checked. A threshold of 250 allows a little encoder drift
    // from 255.
    EXPECT_GE(row[0], 250);
    EXPECT_GE(row[3], 250);
    // Only one row is read, so decoding is aborted before the object is destroyed.
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    // Tag 14 has no encoder: false, one line, no file.
    Job pict(ShapesPdf({QuadrantPage(72, 72)}));
    pict.record.options.imageType = 14;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pict.Run());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(pict.Files().empty());
}

TEST(PdfPages, MultiPageTiff)
{
    Job job(Pages(3, 72, 72));
    // Tag 23 gathers every page into a single Doc.tif with one directory per page.
    job.record.options.imageType = 23;
    ASSERT_TRUE(job.Run());
    ASSERT_EQ(job.Files(), (std::set<std::string>{"Doc.tif"}));
    auto dirs = ReadTiffDirectories(job.out / "Doc.tif");
    ASSERT_EQ(dirs.size(), 3u);
    for (uint16_t i = 0; i < 3; ++i) {
        // The page-number tag counts from 0, and each directory carries the total of 3.
        EXPECT_EQ(dirs[i].page, i);
        EXPECT_EQ(dirs[i].pages, 3);
        EXPECT_EQ(dirs[i].compression, COMPRESSION_LZW);
        EXPECT_EQ(dirs[i].samples, 3);
        EXPECT_FLOAT_EQ(dirs[i].xres, 72);
    }
    // A one-page range: an ordinary TIFF.
    Job one(Pages(3, 72, 72));
    one.record.options.imageType = 23;
    one.record.options.pageRangeKind = 1;
    one.record.options.startPage = 2;
    ASSERT_TRUE(one.Run());
    // With a single page the file is named with that page's number; three pages need no padding.
    EXPECT_EQ(one.Files(), (std::set<std::string>{"Doc-2.tif"}));
    EXPECT_EQ(ReadTiffDirectories(one.out / "Doc-2.tif").size(), 1u);
    // Page 2 of 3 beyond cairo's largest side: pages 1 and 3 kept with their numbers, false.
    const int before = OpenDescriptors();
    // At 72 dpi the 40000-point side becomes 40000 pixels.
    Job failing(ShapesPdf({QuadrantPage(72, 72), QuadrantPage(40000, 72), QuadrantPage(72, 72)}));
    failing.record.options.imageType = 23;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(failing.Run());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("page 2 "), std::string::npos) << err;
    dirs = ReadTiffDirectories(failing.out / "Doc.tif");
    ASSERT_EQ(dirs.size(), 2u);
    // The directories kept for pages 1 and 3 keep their original indices 0 and 2 and the total of
    // 3, so the gap shows which page is missing.
    EXPECT_EQ(dirs[0].page, 0);
    EXPECT_EQ(dirs[1].page, 2);
    EXPECT_EQ(dirs[1].pages, 3);
    EXPECT_EQ(OpenDescriptors(), before);
    // A full disk: false, no file, an existing one of that name unchanged.
    Job full(Pages(3, 300, 300));
    full.record.options.imageType = 23;
    full.record.overwrite = 1;
    full.dir.WriteFile("out/Doc.tif", "old bytes");
    // The lambda turns the run's result into a status, 0 on success and 1 on failure, which
    // RunWithWriteLimit hands back.
    const int status = RunWithWriteLimit(2000, [&] { return full.Run() ? 0 : 1; });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(full.Files(), (std::set<std::string>{"Doc.tif"}));
    // Even with overwrite set, the failed write leaves the existing Doc.tif untouched.
    EXPECT_TRUE(ReadWholeFile(full.out / "Doc.tif") == "old bytes");
}

TEST(PdfPages, Workers)
{
    for (int32_t tag : {7, 4}) {
        for (int32_t model : {1, 2}) {
            // PNG is paired only with model 1.
            if (tag == 7 && model == 2)
                continue;
            SCOPED_TRACE(::testing::Message() << "tag " << tag << " model " << model);
            const std::string pdf = CairoPdf(12, 200, 150);
            // Both jobs convert the same bytes, so their files can be compared byte for byte.
            Job serial(pdf), parallel(pdf);
            for (Job* job : {&serial, &parallel}) {
                job->record.options.imageType = tag;
                job->record.options.option = model;
            }
            std::mutex lock;
            std::multiset<long> reported;
            parallel.record.useWorkerThreads = 1;
            // onPage is called from the worker threads, so the set is filled under a lock. A
            // multiset ignores order but still shows a page reported twice or not at all.
            parallel.record.progress.onPage = [&](long n) {
                std::lock_guard guard(lock);
                reported.insert(n);
            };
            ASSERT_TRUE(serial.Run());
            // The worker count is global. It is reset to 0 before the assertion, so a failure
            // cannot leave it set for later tests.
            SetPdfPageWorkersForTesting(4);
            const bool ok = parallel.Run();
            SetPdfPageWorkersForTesting(0);
            ASSERT_TRUE(ok);
            // Twelve pages give two-digit names, and the serial run must have made all of them.
            ASSERT_EQ(serial.Files().size(), 12u);
            ASSERT_EQ(serial.Files(), parallel.Files());
            for (const std::string& name : serial.Files())
                EXPECT_EQ(ReadWholeFile(serial.out / name), ReadWholeFile(parallel.out / name)) << name;
            std::multiset<long> expected;
            for (long n = 1; n <= 12; ++n)
                expected.insert(n);
            EXPECT_EQ(reported, expected);
        }
    }
}

TEST(PdfPages, AKeptPageSurfaceShowsNothingOfTheEarlierPage)
{
    // A black page, then smaller white and quadrant pages whose surfaces come from the kept black one (at most
    // twice their size), then the black page again: each file equals the same page converted alone, serially and
    // with workers, in PNG and in JPEG.
    PdfTestPage black;
    black.mediaBox = {0, 0, 200, 200};
    black.rects.push_back({0, 0, 200, 200, "black"});
    // The white page has no shapes, so it renders all white.
    PdfTestPage white;
    white.mediaBox = {0, 0, 180, 190};
    const std::string pdf = ShapesPdf({black, white, QuadrantPage(150, 160), black, white});
    for (int32_t tag : {7, 4}) {
        for (int workers : {0, 3}) {
            SCOPED_TRACE(::testing::Message() << "tag " << tag << " workers " << workers);
            Job all(pdf);
            all.record.options.imageType = tag;
            all.record.useWorkerThreads = workers > 0;
            SetPdfPageWorkersForTesting(workers);
            const bool ok = all.Run();
            SetPdfPageWorkersForTesting(0);
            ASSERT_TRUE(ok);
            const std::string extension = tag == 7 ? ".png" : ".jpg";
            ASSERT_EQ(all.Files().size(), 5u);
            // Each page is converted alone and must match the same page from the full run byte for
            // byte. Five pages give single-digit names.
            for (int page = 1; page <= 5; ++page) {
                Job one(pdf);
                one.record.options.imageType = tag;
                one.record.options.pageRangeKind = 1;
                one.record.options.startPage = page;
                ASSERT_TRUE(one.Run());
                const std::string name = "Doc-" + std::to_string(page) + extension;
                ASSERT_EQ(one.Files(), std::set<std::string>{name});
                EXPECT_TRUE(ReadWholeFile(all.out / name) == ReadWholeFile(one.out / name)) << name;
            }
            const DecodedImage second = all.Decode("Doc-2" + extension);
            ASSERT_TRUE(second.error.empty()) << second.error;
            // Red 255 at the origin of the white page: a surface reused from the black page would
            // show 0 here.
            EXPECT_EQ(At(second, 0, 0, 0), 255); // white where the black page was
        }
    }
}

TEST(PdfPages, Cancel)
{
    // Questions, serially: the loop's before each page, then the page's at its start, before and after
    // rendering and before saving. Page 1 takes questions 1 to 5; the loop asks the 6th before page 2.
    {
        // With 6, page 1 is complete and the question before page 2 stops the loop. The run still
        // returns true and only page 1 is written.
        Job job(Pages(3, 72, 72));
        CancelAfter cancel(6);
        job.record.progress.isConversionCancelled = cancel.Fn();
        EXPECT_TRUE(job.Run());
        EXPECT_EQ(job.Files(), (std::set<std::string>{"Doc-1.png"}));
    }
    {
        Job job(Pages(3, 72, 72));
        // Page 2 asks questions 6 to 10. The 9th, after rendering, comes mid-page: the run returns
        // false and page 2 is never saved.
        CancelAfter cancel(9); // page 2's question after rendering
        job.record.progress.isConversionCancelled = cancel.Fn();
        EXPECT_FALSE(job.Run());
        EXPECT_EQ(job.Files(), (std::set<std::string>{"Doc-1.png"}));
    }
}

TEST(PdfPages, Passwords)
{
    const std::string plain = ShapesPdf({QuadrantPage(72, 72)});
    // An empty user password makes a file that opens without a password, and a wrong password does
    // not stop it.
    const std::string ownerOnly = EncryptPdf(plain, "", "owner");
    const std::string locked = EncryptPdf(plain, "user", "owner");
    ASSERT_FALSE(ownerOnly.empty());
    ASSERT_FALSE(locked.empty());
    struct Row {
        const char* name;
        const std::string* pdf;
        std::optional<std::string> password;
        bool result;
    } rows[] = {
        {"owner-only, no password", &ownerOnly, std::nullopt, true},
        {"owner-only, a wrong password", &ownerOnly, std::string("wrong"), true},
        {"user password missing", &locked, std::nullopt, false},
        {"user password wrong", &locked, std::string("wrong"), false},
        {"the user password", &locked, std::string("user"), true},
        {"the owner password", &locked, std::string("owner"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Job job(*row.pdf);
        job.record.options.password = row.password;
        EXPECT_EQ(job.Run(), row.result);
        // A refused file leaves the out folder empty.
        EXPECT_EQ(job.Files().size(), row.result ? 1u : 0u);
    }
    // The uncalled second check.
    TempDir dir;
    const auto path = dir.WriteFile("u.pdf", locked);
    XImageConverter wrong, right;
    wrong.SetPassword(std::string("wrong"));
    right.SetPassword(std::string("user"));
    // Opening succeeds even with the wrong password. The refusal only shows in the unlock calls,
    // which give opposite answers for the two converters.
    ASSERT_TRUE(OpenPDFSource(&wrong, path));
    ASSERT_TRUE(OpenPDFSource(&right, path));
    EXPECT_TRUE(UnlockPDFRefused(&wrong));
    EXPECT_FALSE(UnlockPDFRefused(&right));
    EXPECT_FALSE(UnlockPDF(&wrong));
    EXPECT_TRUE(UnlockPDF(&right));
}

TEST(PdfPages, FailedPagesAreNamedAndTheRestWritten)
{
    // Page 2 of 4 beyond cairo's largest side: files 1, 3 and 4, one line naming page 2, false.
    for (int workers : {0, 4}) {
        SCOPED_TRACE(workers);
        // Page 2 is 40000 points wide. At 72 dpi that is beyond the limit named in the comment
        // above, so page 2 alone fails.
        Job job(ShapesPdf({QuadrantPage(72, 72), QuadrantPage(40000, 72), QuadrantPage(72, 72), QuadrantPage(72, 72)}));
        job.record.useWorkerThreads = workers > 0;
        SetPdfPageWorkersForTesting(workers);
        testing::internal::CaptureStderr();
        const bool ok = job.Run();
        const std::string err = testing::internal::GetCapturedStderr();
        SetPdfPageWorkersForTesting(0);
        EXPECT_FALSE(ok);
        EXPECT_EQ(job.Files(), (std::set<std::string>{"Doc-1.png", "Doc-3.png", "Doc-4.png"}));
        // Exactly one line, so the failure is reported once and not also by the thread that writes
        // the page.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("page 2 "), std::string::npos) << err;
    }
    // A file made under the chosen name before the page is written keeps its bytes: the page fails, with the
    // writer's one line (also when another thread than the drawing one, which said why page 1 failed, writes it).
    for (int workers : {0, 3}) {
        SCOPED_TRACE(workers);
        Job job(ShapesPdf({QuadrantPage(40000, 72), QuadrantPage(72, 72), QuadrantPage(72, 72)}));
        job.record.useWorkerThreads = workers > 0;
        // The callback runs when page 2 is reported. The temporary ofstream writes and closes the
        // file at once, before the converter saves page 2.
        job.record.progress.onPage = [&](long n) {
            if (n == 2)
                std::ofstream(job.out / "Doc-2.png") << "made meanwhile";
        };
        SetPdfPageWorkersForTesting(workers);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(job.Run());
        const std::string err = testing::internal::GetCapturedStderr();
        SetPdfPageWorkersForTesting(0);
        EXPECT_EQ(ReadWholeFile(job.out / "Doc-2.png"), "made meanwhile");
        EXPECT_TRUE(fs::exists(job.out / "Doc-3.png"));
        EXPECT_EQ(job.Files(), (std::set<std::string>{"Doc-2.png", "Doc-3.png"}));
        // The two lines are page 1's drawing failure and the refusal to write over Doc-2.png.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
        EXPECT_NE(err.find("page 1 "), std::string::npos) << err;
        EXPECT_NE(err.find("Doc-2.png"), std::string::npos) << err;
    }
    // An encoder's refusal (a WebP page above 16383 pixels wide) says nothing itself: the page's one line does,
    // whichever thread writes the page.
    for (int workers : {0, 3}) {
        SCOPED_TRACE(workers);
        // 16400 points at 72 dpi gives 16400 pixels, above the 16383-pixel width named in the
        // comment above.
        Job job(ShapesPdf({QuadrantPage(72, 72), QuadrantPage(16400, 72), QuadrantPage(72, 72)}));
        job.record.options.imageType = 24;
        job.record.useWorkerThreads = workers > 0;
        SetPdfPageWorkersForTesting(workers);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(job.Run());
        const std::string err = testing::internal::GetCapturedStderr();
        SetPdfPageWorkersForTesting(0);
        EXPECT_EQ(job.Files(), (std::set<std::string>{"Doc-1.webp", "Doc-3.webp"}));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("page 2 was not converted"), std::string::npos) << err;
    }
    // With overwrite, a page that fails leaves the old file byte for byte.
    {
        Job job(ShapesPdf({QuadrantPage(40000, 72)}));
        job.record.overwrite = 1;
        job.dir.WriteFile("out/Doc.png", "old");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(job.Run());
        // The captured text is discarded; the call is needed to end the capture.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ReadWholeFile(job.out / "Doc.png"), "old");
        EXPECT_EQ(job.Files().size(), 1u);
    }
}

TEST(PdfPages, PagesWhoseImagesDecodeOverTheLimitAreRefused)
{
    // The limit lowered to 1 MiB (images count four bytes a pixel). Page 1 draws a 600 x 600 image (1.44 MB);
    // page 2 two different 400 x 400 images (1.28 MB together, each under); page 3 one 500 x 500 image (1 MB)
    // listed under two names and inside a form (counted once); page 4 none. Pages 1 and 2 are refused, each
    // with one line naming it, before they are rendered; pages 3 and 4 are written.
    PdfBuilder builder;
    const auto image = [&](int side) {
        // Each image is 8-bit gray whose data is side * side zero bytes, deflated.
        return builder.AddStream("/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                std::to_string(side) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
            DeflatedZeros(static_cast<uint64_t>(side) * side));
    };
    const auto ref = [](int id) { return std::to_string(id) + " 0 R"; };
    // At four bytes a pixel: 600 * 600 * 4 = 1440000 and 400 * 400 * 4 = 640000 each (1280000
    // together), both above 1048576; 500 * 500 * 4 = 1000000 is below it.
    const int big = image(600);
    const int a = image(400);
    const int b = image(400);
    const int once = image(500);
    const int form = builder.AddStream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << "
                                       "/Inner " +
            ref(once) + " >> >>",
        "/Inner Do");
    // The content paints only /X, so on page 2 /Y is counted although it is never drawn: the
    // weight comes from the listed resources.
    const std::string draw = "q 100 0 0 100 0 0 cm /X Do Q";
    builder.AddPage("/Resources << /XObject << /X " + ref(big) + " >> >>", draw);
    builder.AddPage("/Resources << /XObject << /X " + ref(a) + " /Y " + ref(b) + " >> >>", draw);
    builder.AddPage(
        "/Resources << /XObject << /X " + ref(once) + " /Z " + ref(once) + " /F " + ref(form) + " >> >>", draw);
    // Page 4 lists no resources and fills a rectangle, so it weighs nothing.
    builder.AddPage("", "0 0 1 rg 10 10 50 50 re f");
    for (int workers : {0, 3}) {
        SCOPED_TRACE(workers);
        Job job(builder.Bytes());
        job.record.useWorkerThreads = workers > 0;
        SetPdfPageWorkersForTesting(workers);
        SetPdfPageImageLimitForTesting(1024 * 1024);
        testing::internal::CaptureStderr();
        const bool ok = job.Run();
        const std::string err = testing::internal::GetCapturedStderr();
        // The limit and the worker count are both reset before the expectations, so a failure here
        // cannot leave them changed for later tests.
        SetPdfPageImageLimitForTesting(0);
        SetPdfPageWorkersForTesting(0);
        EXPECT_FALSE(ok);
        EXPECT_EQ(job.Files(), (std::set<std::string>{"Doc-3.png", "Doc-4.png"}));
        // Each line starts with the PDF's path in quotes followed by ": ".
        const std::string file = std::string("\"").append(job.pdf.string()).append("\": ");
        EXPECT_EQ(err,
            file + "page 1 was not converted: its images would decode to more than 1 MiB\n" + file +
                "page 2 was not converted: its images would decode to more than 1 MiB\n");
    }

    // Pages are weighed a stretch at a time: the pages over the limit at the first and last place of a stretch
    // and of the range are refused, the others written, from whichever page the range starts.
    PdfBuilder many;
    const int heavy = many.AddStream(
        "/Type /XObject /Subtype /Image /Width 600 /Height 600 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Filter /FlateDecode",
        DeflatedZeros(600 * 600));
    // The heavy pages sit at the document's first and last places and in a cluster further in, so
    // some of them fall at the edges of the stretches in which pages are weighed.
    const std::set<int> heavyPages{1, 63, 64, 65, 66, 128, 129, 130};
    for (int page = 1; page <= 130; ++page)
        many.AddPage(heavyPages.count(page) ? "/Resources << /XObject << /X " + ref(heavy) + " >> >>" : "",
            heavyPages.count(page) ? draw : "0 0 1 rg 1 1 5 5 re f", "[0 0 10 10]");
    // Starting at 3 instead of 1 shifts where each stretch begins.
    for (int first : {1, 3}) {
        SCOPED_TRACE(first);
        Job job(many.Bytes());
        job.record.options.pageRangeKind = 2;
        job.record.options.startPage = first;
        job.record.options.endPage = 130;
        SetPdfPageImageLimitForTesting(1024 * 1024);
        testing::internal::CaptureStderr();
        const bool ok = job.Run();
        const std::string err = testing::internal::GetCapturedStderr();
        SetPdfPageImageLimitForTesting(0);
        EXPECT_FALSE(ok);
        std::set<std::string> expected;
        const std::string file = std::string("\"").append(job.pdf.string()).append("\": ");
        std::string lines;
        for (int page = first; page <= 130; ++page) {
            char name[32];
            // 130 pages give three-digit names, whatever the range's start.
            std::snprintf(name, sizeof name, "Doc-%03d.png", page);
            if (!heavyPages.count(page))
                expected.insert(name);
            else
                lines.append(file)
                    .append("page ")
                    .append(std::to_string(page))
                    .append(" was not converted: its images would decode to more than 1 MiB\n");
        }
        EXPECT_EQ(job.Files(), expected);
        EXPECT_EQ(err, lines);
    }
}

TEST(PdfPages, BadInputFailsCleanly)
{
    // Absurd sizes fail before any allocation; an A0 page at 4608 dpi among them.
    {
        Job job(ShapesPdf({QuadrantPage(2384, 3370)}));
        // 4608 / 72 = 64, so the A0 page would be 2384 * 64 = 152576 by 3370 * 64 = 215680 pixels.
        job.record.options.resolution = 4608;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(job.Run());
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(job.Files().empty());
    }
    // A negative resolution and the largest int64 both fail, and neither leaves a file.
    for (int64_t resolution : {int64_t(-150), std::numeric_limits<int64_t>::max()}) {
        Job job(ShapesPdf({QuadrantPage(72, 72)}));
        job.record.options.resolution = resolution;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(job.Run()) << resolution;
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(job.Files().empty());
    }
    // A zero-width crop box is skipped without failure; MediaBox [0 0 0 0] is read as Letter.
    {
        PdfTestPage zeroCrop = QuadrantPage(72, 72);
        zeroCrop.cropBox = std::array<double, 4>{0, 0, 0, 72};
        PdfTestPage zeroMedia;
        zeroMedia.mediaBox = {0, 0, 0, 0};
        Job job(ShapesPdf({zeroCrop, zeroMedia}));
        EXPECT_TRUE(job.Run());
        // The zero-width crop leaves page 1 without a file, yet the run returns true; page 2 is
        // read as 612 points wide.
        EXPECT_EQ(job.Files(), (std::set<std::string>{"Doc-2.png"}));
        EXPECT_EQ(job.Decode("Doc-2.png").width, 612);
    }
    // Damaged files, a FIFO named x.pdf, hostile base names, a missing folder: false, nothing made.
    const std::string good = ShapesPdf({QuadrantPage(72, 72)});
    {
        // The file is cut to its first third.
        Job cut(good.substr(0, good.size() / 3));
        EXPECT_FALSE(cut.Run());
        EXPECT_TRUE(cut.Files().empty());
        Job garbage(std::string(3000, 'g'));
        EXPECT_FALSE(garbage.Run());
        TempDir dir;
        // A FIFO under a .pdf name. The record is built by hand because Job always writes a
        // regular file.
        ASSERT_EQ(mkfifo((dir / "x.pdf").c_str(), 0600), 0);
        fs::create_directory(dir / "out");
        ImageConversion record;
        record.sourceURL = dir / "x.pdf";
        record.destinationURL = dir / "out";
        record.options.imageType = 7;
        EXPECT_FALSE(ConvertPDFToImage(&record));
    }
    // The length argument keeps the embedded NUL in the last name.
    for (const std::string& base : {std::string("a/b"), std::string("."), std::string(".."), std::string("a\0b", 3)}) {
        Job job(good);
        job.record.baseName = base;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(job.Run());
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(job.Files().empty());
        // The temporary folder still holds only Doc.pdf and out, so nothing was written beside out
        // either.
        EXPECT_EQ(std::distance(fs::directory_iterator(job.dir.path()), fs::directory_iterator()), 2);
    }
    {
        Job job(good);
        job.record.destinationURL = job.dir / "missing";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(job.Run());
        testing::internal::GetCapturedStderr();
        // A missing destination is not created.
        EXPECT_FALSE(fs::exists(job.dir / "missing"));
    }
    ImageConversion empty;
    // A null record and a default record both return false.
    EXPECT_FALSE(ConvertPDFToImage(nullptr));
    EXPECT_FALSE(ConvertPDFToImage(&empty));
}

TEST(PdfPages, AppKitRoad)
{
    // Every page at twice its size in points, named NAME-%03d in the destination folder.
    Job job(ShapesPdf({QuadrantPage(144, 108), QuadrantPage(72, 36)}));
    XImageConverter converter;
    converter.imageType = 7;
    converter.destinationURL = job.out;
    // Opening fills pdfImageRep and sets sourceURL to the PDF's path.
    ASSERT_TRUE(OpenPDFImageRep(&converter, job.pdf));
    ASSERT_TRUE(converter.pdfImageRep);
    EXPECT_EQ(converter.sourceURL, job.pdf);
    ASSERT_TRUE(ConvertPDFImageRepPages(&converter));
    // Names use three digits even for a two-page document.
    EXPECT_EQ(job.Files(), (std::set<std::string>{"Doc-001.png", "Doc-002.png"}));
    const DecodedImage first = job.Decode("Doc-001.png");
    // 144 x 108 points become 288 x 216 pixels at twice the size.
    EXPECT_EQ(first.width, 288);
    EXPECT_EQ(first.height, 216);
    ExpectQuadrants(first, "first page");
    const DecodedImage second = job.Decode("Doc-002.png");
    EXPECT_EQ(second.width, 144);
    EXPECT_EQ(second.height, 72);
    // destinationURL is back to the folder that was set, and no image is left on the converter.
    EXPECT_EQ(converter.destinationURL, job.out); // restored
    EXPECT_FALSE(converter.image);

    // Not a regular file, missing or garbage: false, nothing made.
    XImageConverter bad;
    bad.imageType = 7;
    bad.destinationURL = job.out;
    // A missing path and a directory both fail to open, and converting with nothing opened fails
    // as well.
    EXPECT_FALSE(OpenPDFImageRep(&bad, job.dir / "missing.pdf"));
    EXPECT_FALSE(OpenPDFImageRep(&bad, job.out));
    EXPECT_FALSE(ConvertPDFImageRepPages(&bad));
    const fs::path garbage = job.dir.WriteFile("garbage.pdf", "%PDF-1.4 nothing else");
    // A header alone is enough to open, but converting it fails.
    ASSERT_TRUE(OpenPDFImageRep(&bad, garbage));
    EXPECT_FALSE(ConvertPDFImageRepPages(&bad));
    // Only the two files from the first converter remain.
    EXPECT_EQ(job.Files().size(), 2u);
}
