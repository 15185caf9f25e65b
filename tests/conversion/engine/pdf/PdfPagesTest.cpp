// PDF pages to images: the page range, the page sizes and the blank-page test.
#include "engine/pdf/PdfPages.h"
#include "PdfBuilder.h"
#include "TempDir.h"
#include "engine/pdf/PdfPageRange.h"
#include "pdfrender/PdfRenderDocument.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Writes the PDF bytes into dir under `name` and opens that path; the open status is dropped, so
// callers learn of a failed open only through the returned pointer, which they check with
// ASSERT_TRUE.
std::unique_ptr<PdfRenderDocument> OpenBytes(
    const TempDir& dir, const std::string& pdf, const std::string& name = "d.pdf")
{
    PdfOpenStatus status;
    return PdfRenderDocument::Open(dir.WriteFile(name, pdf).string(), &status);
}

} // namespace

TEST(PdfPages, Range)
{
    // Each row gives the range kind, start, end and page count, then the first and last page
    // expected and the end value expected after the call; for example kind 2 with start 4, end 99
    // and 10 pages yields pages 4 to 10, while kind 0 yields 1 to the count whatever start and end
    // hold.
    struct Row {
        const char* name;
        int32_t kind;
        int64_t start, end, count;
        int64_t first, last, endAfter;
    } rows[] = {
        {"range, end 0 becomes 1", 2, 1, 0, 10, 1, 1, 1},
        {"range, start after end", 2, 5, 3, 10, 3, 3, 3},
        {"range inside", 2, 3, 5, 10, 3, 5, 5},
        {"range, end beyond count", 2, 4, 99, 10, 4, 10, 99},
        {"range, start beyond count", 2, 12, 20, 10, 1, 10, 20},
        {"range, negative start is huge unsigned", 2, -3, 4, 10, 1, 4, 4},
        {"range, negative end is huge unsigned", 2, 2, -1, 10, 2, 10, -1},
        {"one page", 1, 7, 0, 10, 7, 7, 0},
        {"one page beyond count", 1, 11, 0, 10, 1, 1, 0},
        {"one page, negative", 1, -1, 0, 10, 1, 1, 0},
        {"all pages", 0, 5, 6, 10, 1, 10, 6},
        {"unknown kind is all pages", 9, 5, 6, 3, 1, 3, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // End goes in by pointer because ResolvePDFPageRange may rewrite it: the first row expects
        // an end of 0 to come back as 1, while the kind 0 and kind 1 rows and a range past the
        // count expect it unchanged (99 stays 99).
        int64_t end = row.end;
        const PdfPageRange range = ResolvePDFPageRange(row.kind, row.start, &end, row.count);
        EXPECT_EQ(range.first, row.first);
        EXPECT_EQ(range.last, row.last);
        EXPECT_EQ(end, row.endAfter);
    }
}

TEST(PdfPages, SizeRule)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rows run the resolution through PdfPageScale, the optional resize through
    // ConvertPDFResizeUnits, then PdfPagePixelSize on the box in points. Worked: 150 dpi on 612 by
    // 792 scales by 150/72 to 1275 by 1650; x 100 with y 200 takes the larger, giving 1700 by
    // 2200; 612.5 at scale 1 must give 612, not 613.
    struct Row {
        const char* name;
        double resX, resY;
        double boxW, boxH;
        // Resize rows: {50,0,1} halves the page to 306 by 396; {100,0,2} at 300 dpi sets the width
        // to 100 and keeps the aspect, 100 × 792/612 ≈ 129.4 giving 129; {612,396,6} is bound by
        // the height, giving 306 by 396; {4.25,0,3} gives 4.25 × 72 = 306 wide.
        std::optional<PdfPageResize> resize;
        // Fail covers 1 dpi on 10 points (10/72 of a pixel), a negative resolution and 4608 dpi on
        // 2384 by 3370 points (152576 by 215680 pixels); a zero-width box gives Skip instead.
        PdfPageSizeResult result;
        int32_t width, height;
    } rows[] = {
        {"no resolution is 72 dpi", 0, 0, 612, 792, std::nullopt, PdfPageSizeResult::Render, 612, 792},
        {"x alone", 150, 0, 612, 792, std::nullopt, PdfPageSizeResult::Render, 1275, 1650},
        {"the larger of both", 100, 200, 612, 792, std::nullopt, PdfPageSizeResult::Render, 1700, 2200},
        {"y alone", 0, 36, 612, 792, std::nullopt, PdfPageSizeResult::Render, 306, 396},
        {"ties to even", 0, 0, 612.5, 792, std::nullopt, PdfPageSizeResult::Render, 612, 792},
        {"rotated box", 0, 0, 792, 612, std::nullopt, PdfPageSizeResult::Render, 792, 612},
        {"percent of the page", 0, 0, 612, 792, PdfPageResize{50, 0, 1}, PdfPageSizeResult::Render, 306, 396},
        {"pixels", 300, 0, 612, 792, PdfPageResize{100, 0, 2}, PdfPageSizeResult::Render, 100, 129},
        {"points fit the height", 0, 0, 612, 792, PdfPageResize{612, 396, 6}, PdfPageSizeResult::Render, 306, 396},
        {"inches", 0, 0, 612, 792, PdfPageResize{4.25, 0, 3}, PdfPageSizeResult::Render, 306, 396},
        {"zero width box is skipped", 0, 0, 0, 792, std::nullopt, PdfPageSizeResult::Skip, 0, 0},
        {"below one pixel", 1, 0, 10, 10, std::nullopt, PdfPageSizeResult::Fail, 0, 0},
        {"negative resolution", -150, 0, 612, 792, std::nullopt, PdfPageSizeResult::Fail, 0, 0},
        {"4608 dpi on A0", 4608, 0, 2384, 3370, std::nullopt, PdfPageSizeResult::Fail, 0, 0},
        {"huge resolution", 9.2e18, 0, 612, 792, std::nullopt, PdfPageSizeResult::Fail, 0, 0},
        {"beyond the pixel limit", 1400, 0, 1224, 1584, std::nullopt, PdfPageSizeResult::Fail, 0, 0},
        {"NaN resize", 0, 0, 612, 792, PdfPageResize{nan, 0, 6}, PdfPageSizeResult::Fail, 0, 0},
        {"infinite resize", 0, 0, 612, 792, PdfPageResize{inf, 0, 6}, PdfPageSizeResult::Fail, 0, 0},
        {"negative resize", 0, 0, 612, 792, PdfPageResize{-10, -10, 6}, PdfPageSizeResult::Fail, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        double x = row.resX, y = row.resY;
        // PdfPageScale returns the factor the box is multiplied by and may rewrite x and y in
        // place: both 0 become 72 with scale 1, and a lone x of 150 is copied into y.
        const double scale = PdfPageScale(&x, &y);
        std::optional<PdfPageResize> converted;
        if (row.resize)
            converted = ConvertPDFResizeUnits(*row.resize);
        // A null resize pointer leaves the size to the box and the scale alone.
        const PdfPagePixels pixels = PdfPagePixelSize(row.boxW, row.boxH, scale, converted ? &*converted : nullptr);
        EXPECT_EQ(pixels.result, row.result);
        EXPECT_EQ(pixels.width, row.width);
        EXPECT_EQ(pixels.height, row.height);
    }
    double x = 0, y = 0;
    EXPECT_DOUBLE_EQ(PdfPageScale(&x, &y), 1);
    EXPECT_EQ(x, 72);
    EXPECT_EQ(y, 72);
    x = 150;
    y = 0;
    PdfPageScale(&x, &y);
    EXPECT_EQ(y, 150);
    // Two more unit codes: 25.4 with code 5 and 2.54 with code 4 both convert to 72.
    EXPECT_DOUBLE_EQ(ConvertPDFResizeUnits({25.4, 2.54, 5}).width, 72);
    EXPECT_DOUBLE_EQ(ConvertPDFResizeUnits({2.54, 2.54, 4}).height, 72);
}

TEST(PdfPages, IsBlankPage)
{
    // One five-page PDF is probed by 1-based page number; 6, past the end, and 0 both report not
    // blank.
    TempDir dir;
    PdfTestPage white;
    PdfTestPage square;
    // A single small black rectangle is enough for page 2 to count as not blank.
    square.rects.push_back({300, 400, 1, 1, "black"});
    PdfTestPage whiteText;
    // White text leaves nothing visible, so pages 3 and 4 differ only in string length: six
    // characters against two.
    whiteText.texts.push_back({72, 700, 12, "Hidden", "white"});
    PdfTestPage fewCharacters;
    fewCharacters.texts.push_back({72, 700, 12, "Hi", "white"});
    PdfTestPage zeroSize;
    zeroSize.mediaBox = {0, 0, 612, 792};
    // Only the crop box has zero width; the media box stays full size.
    zeroSize.cropBox = std::array<double, 4>{0, 0, 0, 792};
    const auto document = OpenBytes(dir, ShapesPdf({white, square, whiteText, fewCharacters, zeroSize}));
    ASSERT_TRUE(document);
    EXPECT_TRUE(IsBlankPDFPage(*document, 1));
    EXPECT_FALSE(IsBlankPDFPage(*document, 2));
    EXPECT_FALSE(IsBlankPDFPage(*document, 3)); // six characters of white text
    EXPECT_TRUE(IsBlankPDFPage(*document, 4)); // fewer than six, and nothing visible
    EXPECT_FALSE(IsBlankPDFPage(*document, 5)); // no bitmap can be made
    EXPECT_FALSE(IsBlankPDFPage(*document, 6));
    EXPECT_FALSE(IsBlankPDFPage(*document, 0));
}

namespace {

// One TIFF directory as read back; fields stay 0 when a tag is absent, since ReadTiff ignores
// TIFFGetField's result, and firstRow holds scanline 0 as raw bytes.
struct TiffDirectory {
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, photometric = 0, compression = 0, page = 0, pages = 0, extraCount = 0, extra = 0;
    float xres = 0;
    std::vector<uint8_t> firstRow;
};

// Reads each directory in order until TIFFReadDirectory reports no more; a file that cannot be
// opened yields an empty vector, which the caller's size check then rejects.
std::vector<TiffDirectory> ReadTiff(const std::filesystem::path& path)
{
    std::vector<TiffDirectory> directories;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return directories;
    do {
        TiffDirectory d;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &d.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &d.height);
        TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &d.photometric);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &d.compression);
        TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &d.page, &d.pages);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &d.xres);
        uint16_t* extra = nullptr;
        // Extra samples arrive as a count and a pointer into libtiff's storage; only the first
        // kind is copied, and only when the count is above 0.
        if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &d.extraCount, &extra) && d.extraCount > 0)
            d.extra = extra[0];
        // Only row 0 is read, into a buffer sized by TIFFScanlineSize for the current directory.
        d.firstRow.resize(TIFFScanlineSize(tiff));
        TIFFReadScanline(tiff, d.firstRow.data(), 0, 0);
        directories.push_back(d);
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return directories;
}

} // namespace

// Writes four pages through one PdfPagesTiff and reads them back; as the checks show, the
// arguments are width, height, pixels, mode (1 RGB, 0 gray, 2 CMYK), x and y resolution, page
// index, page count and an alpha flag.
TEST(PdfPages, WriteTIFFPageDirectoriesAndFailures)
{
    TempDir dir;
    const auto path = dir / "pages.tif";
    // O_CLOEXEC is set so that F_GETFD after Close can return exactly FD_CLOEXEC, which a closed
    // descriptor could not.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        auto tiff = PdfPagesTiff::Open(fd);
        ASSERT_TRUE(tiff);
        // RGB from premultiplied BGRA: an opaque orange pixel and a half-transparent red one.
        std::vector<uint8_t> rgb = {0, 128, 255, 255, 0, 0, 128, 128};
        // Width 2, height 1, bytes in blue, green, red, alpha order: the first pixel 0, 128, 255
        // comes back as red, green, blue 255, 128, 0.
        ASSERT_TRUE(WriteTIFFPage(tiff->Handle(), 2, 1, rgb.data(), 1, 150, 150, 0, 3, false));
        std::vector<uint8_t> gray = {0, 255, 7};
        ASSERT_TRUE(WriteTIFFPage(tiff->Handle(), 3, 1, gray.data(), 0, 72, 72, 1, 3, false));
        std::vector<uint8_t> cmyk = {0, 0, 0, 0, 255, 0, 0, 0};
        ASSERT_TRUE(WriteTIFFPage(tiff->Handle(), 2, 1, cmyk.data(), 2, 72, 72, 2, 3, false));
        std::vector<uint8_t> withAlpha = {0, 0, 128, 128};
        // The alpha flag adds a fourth sample marked unassociated: 0, 0, 128 at alpha 128 is read
        // back as 255, 0, 0 with alpha 128 kept.
        ASSERT_TRUE(WriteTIFFPage(tiff->Handle(), 1, 1, withAlpha.data(), 1, 72, 72, 3, 4, true));
        EXPECT_TRUE(tiff->Close());
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC); // the caller's descriptor stays open
    close(fd);
    const auto dirs = ReadTiff(path);
    ASSERT_EQ(dirs.size(), 4u);
    EXPECT_EQ(dirs[0].samples, 3);
    EXPECT_EQ(dirs[0].photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(dirs[0].compression, COMPRESSION_LZW);
    EXPECT_EQ(dirs[0].page, 0);
    EXPECT_EQ(dirs[0].pages, 3);
    EXPECT_FLOAT_EQ(dirs[0].xres, 150);
    EXPECT_EQ(dirs[0].firstRow, (std::vector<uint8_t>{255, 128, 0, 255, 0, 0})); // 128 at alpha 128 is 255
    EXPECT_EQ(dirs[1].samples, 1);
    EXPECT_EQ(dirs[1].photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(dirs[1].firstRow, (std::vector<uint8_t>{0, 255, 7}));
    EXPECT_EQ(dirs[2].samples, 4);
    EXPECT_EQ(dirs[2].photometric, PHOTOMETRIC_SEPARATED);
    EXPECT_EQ(dirs[2].page, 2);
    EXPECT_EQ(dirs[3].samples, 4);
    EXPECT_EQ(dirs[3].extra, EXTRASAMPLE_UNASSALPHA);
    EXPECT_EQ(dirs[3].firstRow, (std::vector<uint8_t>{255, 0, 0, 128}));

    // A full disk: the header, the scanlines, the directory or at the latest the close fails.
    const int full = open("/dev/full", O_RDWR | O_CLOEXEC);
    ASSERT_GE(full, 0);
    {
        auto tiff = PdfPagesTiff::Open(full);
        bool allWritten = false;
        // Open itself may already fail on the full device; allWritten then stays false, which also
        // passes.
        if (tiff) {
            std::vector<uint8_t> big(512 * 512 * 4, 0x5A);
            const bool written = WriteTIFFPage(tiff->Handle(), 512, 512, big.data(), 1, 72, 72, 0, 1, false);
            // Close is evaluated before `written`, so the file is closed even when the page write
            // failed.
            allWritten = tiff->Close() && written;
        }
        EXPECT_FALSE(allWritten);
    }
    close(full);
}
