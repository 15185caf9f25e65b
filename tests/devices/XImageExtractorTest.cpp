/*
 * Checks the image-extracting drawing context, which is built from a destination folder, a base
 * name, a quality, a format code and a final integer, and turns each FillImage call into one file
 * named base_PageN_M with the format's extension. Between pages the tests set pageNumber and
 * imageIndex themselves. The context keeps state across calls: savedImageKeys holds the image
 * names already handled, writtenFiles the paths written in order, and failedImageCount the images
 * it gave up on. TestImage supplies a uniform pixel map and records the size it is asked for.
 * Static helpers cover the format table, DeviceImageSize and process-wide test hooks, which
 * HooksReset clears again.
 */
#include "imageextract/XImageExtractorDrawingContext.h"

#include "ExtractedImageReaders.h"
#include "ImageWriters.h"
#include "TempDir.h"

#include "XColorSpace.h"
#include "XGeometry.h"
#include "XImage.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An image holding a pixel map of the given space (one value per channel for every pixel), which records the
// size it is asked for.
class TestImage final : public XImage {
public:
    // The pixel vector must hold at least one value per channel of the map, because its values are
    // repeated across every pixel.
    TestImage(std::string name, XColorSpace* space, int32_t width, int32_t height, std::vector<uint8_t> pixel,
        double dpi, bool premultiplied = false)
    {
        m_Name = std::move(name);
        XIRect bounds{0, 0, width, height};
        m_Map = XPixelMap::Create(space, &bounds, nullptr);
        const size_t channels = size_t(m_Map->m_Channels);
        // The index modulo the channel count cycles the pattern: with four channels, sample 5 gets
        // pixel[1] and sample 7 gets pixel[3].
        for (size_t i = 0; i < m_Map->SampleCount(); ++i)
            m_Map->samples[i] = pixel[i % channels];
        // A dpi of 0 leaves both resolutions at zero, which the tests below treat as an unknown
        // resolution.
        m_Map->xResolution = m_Map->yResolution = dpi;
        m_Map->premultiplied = premultiplied ? 1 : 0;
        m_Width = width;
        m_Height = height;
    }
    // Each object releases its map once, so images here are only built in place; a copy would
    // release the same map a second time.
    ~TestImage() override { m_Map->Release(); }
    // The requested size is ignored and the same map is returned, so an absurd requested size
    // still yields pixels; the recorded values show whether the extractor asked at all.
    XPixelMap* GetPixelMap(int32_t width, int32_t height) override
    {
        askedWidth = width;
        askedHeight = height;
        return m_Map;
    }
    void* GetSecondary() override { return nullptr; }

    XPixelMap* m_Map = nullptr;
    // -1 means the extractor never asked for pixels, since a real request always stores
    // non-negative sizes.
    int32_t askedWidth = -1;
    int32_t askedHeight = -1;
};

// A half-transparent red image, straight samples.
TestImage RedImage(const std::string& name, double dpi = 300)
{
    // A 3×2 map whose four samples per pixel are full red with alpha 128.
    return TestImage(name, GetDeviceRGB(), 3, 2, {255, 0, 0, 128}, dpi);
}

// A set, so comparisons ignore the order in which the directory lists its entries.
std::set<std::string> FolderNames(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

const XMatrix kPlace{30, 0, 0, 20, 5, 5};

struct HooksReset {
    // Clearing the hooks in a destructor also runs when a fatal assertion leaves the test early,
    // so later tests never inherit failing hooks.
    ~HooksReset() { XImageExtractorDrawingContext::SetTestHooks({}); }
};

TEST(XImageExtractorFormats, TableOfFormats)
{
    struct Row {
        int32_t format;
        const char* type;
        int32_t index;
        const char* extension;
        bool alpha, lossy;
        int32_t tiff;
    };
    // Codes 5 and -1 fall outside the table and come back as JPEG with index -1 and no extension;
    // only TIFF carries a compression code, 5.
    const Row rows[] = {
        {0, "public.jpeg", 4, "jpg", false, true, 0},
        {1, "public.jpeg-2000", 3, "jp2", true, true, 0},
        {2, "public.png", 7, "png", true, false, 0},
        {3, "com.microsoft.bmp", 11, "bmp", false, false, 0},
        {4, "public.tiff", 13, "tif", true, false, 5},
        {5, "public.jpeg", -1, "", false, true, 0},
        {-1, "public.jpeg", -1, "", false, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        ImageExtractionFormatProperties p = PropertiesOfImageExtractionFormat(row.format);
        EXPECT_STREQ(p.typeIdentifier, row.type);
        EXPECT_EQ(p.extensionIndex, row.index);
        EXPECT_EQ(ExtensionOfImageExtractionFormat(row.format), row.extension);
        EXPECT_EQ(p.hasAlpha, row.alpha);
        EXPECT_EQ(p.lossy, row.lossy);
        EXPECT_EQ(p.tiffCompression, row.tiff);
    }
}

// A base name containing % sequences must come out unchanged, so the name is never used as a
// format string.
TEST(XImageExtractorNames, BaseNameIsTakenLiterally)
{
    struct Row {
        const char* base;
        int32_t page;
        const char* first;
        const char* second;
    };
    const Row rows[] = {
        {"doc", 1, "doc_Page1_1", "doc_Page1_2"},
        {"50%d", 1, "50%d_Page1_1", "50%d_Page1_2"},
        {"a %s b", 12, "a %s b_Page12_1", "a %s b_Page12_2"},
        {"Bücher €", 3, "Bücher €_Page3_1", "Bücher €_Page3_2"},
    };
    for (const Row& row : rows) {
        // Only names are produced here, so the folder is never touched and need not exist.
        XImageExtractorDrawingContext context("/nonexistent", row.base, 0.9, ImageExtractionPNG, 0);
        context.pageNumber = row.page;
        EXPECT_EQ(context.ImageFileName(), row.first);
        EXPECT_EQ(context.ImageFileName(), row.second);
        // Each ImageFileName call uses up one index: two calls move it from 1 to 3.
        EXPECT_EQ(context.imageIndex, 3);
    }
}

// Width is the length of the row (a, b) and height the length of (c, d), truncated, with NaN
// mapped to 0 and anything too large mapped to INT32_MAX.
TEST(XImageExtractorSize, LengthsOfTheRowsClampedBeforeTheCast)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int32_t big = std::numeric_limits<int32_t>::max();
    struct Row {
        XMatrix m;
        int32_t w, h;
    };
    // Example: (3, 4) has length 5, and 2.9 truncates to 2; a negative scale counts by its
    // magnitude, and the length of (1e300, 1e300) overflows to infinity and clamps.
    const Row rows[] = {
        {{3, 4, 0, 2.9, 0, 0}, 5, 2},
        {{-30, 0, 0, -20, 1, 1}, 30, 20},
        {{nan, 0, 0, 1, 0, 0}, 0, 1},
        {{inf, 0, 0, -inf, 0, 0}, big, big},
        {{1e300, 1e300, 0, 1, 0, 0}, big, 1},
        {{0, 0, 0, 0, 0, 0}, 0, 0},
    };
    for (const Row& row : rows) {
        int32_t w = -1, h = -1;
        XImageExtractorDrawingContext::DeviceImageSize(row.m, &w, &h);
        EXPECT_EQ(w, row.w) << row.m.a;
        EXPECT_EQ(h, row.h) << row.m.d;
    }
    // An absurd transform still extracts the image: XPS images ignore the size asked for.
    TempDir dir;
    XImageExtractorDrawingContext context(dir.path(), "doc", 0.9, ImageExtractionPNG, 0);
    TestImage image = RedImage("/Resources/a.png");
    // Row (NaN, 1e300) gives width 0 and row (inf, 0) gives height INT32_MAX, which the recorded
    // request shows.
    const XMatrix absurd{nan, 1e300, inf, 0, 0, 0};
    context.FillImage(&image, &absurd, 0, 1);
    EXPECT_EQ(image.askedWidth, 0);
    EXPECT_EQ(image.askedHeight, big);
    EXPECT_EQ(FolderNames(dir.path()), std::set<std::string>{"doc_Page1_1.png"});
}

// Images are keyed by name across all pages: on page 2, b, c and d take 1, 2 and 3, because the
// repeated shared image uses up no index, and c on page 3 writes nothing.
TEST(XImageExtractor, EachImageOnceNumberedPerPage)
{
    TempDir dir;
    XImageExtractorDrawingContext context(dir.path(), "doc", 0.9, ImageExtractionPNG, 0);
    TestImage shared = RedImage("/Resources/shared.png");
    TestImage b = RedImage("/Resources/b.png"), c = RedImage("/Resources/c.png"), d = RedImage("/Resources/d.png");
    context.pageNumber = 1;
    context.imageIndex = 1;
    context.FillImage(&shared, &kPlace, 0, 1);
    context.FillImage(&shared, &kPlace, 0, 1); // twice on a page
    context.pageNumber = 2;
    context.imageIndex = 1;
    context.FillImage(&b, &kPlace, 0, 1);
    context.FillImage(&c, &kPlace, 0, 1);
    context.FillImage(&shared, &kPlace, 0, 1);
    context.FillImage(&d, &kPlace, 0, 1);
    context.pageNumber = 3;
    context.imageIndex = 1;
    context.FillImage(&c, &kPlace, 0, 1);
    EXPECT_EQ(FolderNames(dir.path()),
        (std::set<std::string>{"doc_Page1_1.png", "doc_Page2_1.png", "doc_Page2_2.png", "doc_Page2_3.png"}));
    EXPECT_EQ(context.savedImageKeys,
        (std::vector<std::string>{
            "/Resources/shared.png", "/Resources/b.png", "/Resources/c.png", "/Resources/d.png"}));
    EXPECT_EQ(context.failedImageCount, 0);
    // A name already seen is recognised before any pixel work: the image is not even asked for its pixels.
    EXPECT_EQ(d.askedWidth, 30);
    d.askedWidth = -1;
    // A known name returns before GetPixelMap, so the sentinel stays -1.
    context.FillImage(&d, &kPlace, 0, 1);
    EXPECT_EQ(d.askedWidth, -1);
}

// Both resolutions must be known for a pHYs chunk: 300 dpi becomes 300 / 0.0254 ≈ 11811 pixels per
// metre, unit 1 (metre).
TEST(XImageExtractor, ResolutionAndStraightAlphaReachThePng)
{
    TempDir dir;
    XImageExtractorDrawingContext context(dir.path(), "doc", 0.9, ImageExtractionPNG, 0);
    TestImage dpi300 = RedImage("/a.png", 300);
    TestImage noDpi = RedImage("/b.png", 0);
    TestImage oneDpi = RedImage("/c.png", 0); // only one direction known: no resolution either
    // Only the horizontal resolution is set, so no pHYs chunk is expected.
    oneDpi.m_Map->xResolution = 72;
    context.FillImage(&dpi300, &kPlace, 0, 1);
    context.FillImage(&noDpi, &kPlace, 0, 1);
    context.FillImage(&oneDpi, &kPlace, 0, 1);
    ASSERT_EQ(context.writtenFiles.size(), 3u);

    const std::string first = ReadFileBytes(context.writtenFiles[0].string());
    ASSERT_EQ(extracted::Magic(first), "png");
    auto phys = extracted::PngPhys(first);
    ASSERT_TRUE(phys.has_value());
    EXPECT_EQ(phys->x, 11811u);
    EXPECT_EQ(phys->y, 11811u);
    EXPECT_EQ(phys->unit, 1);
    PngReference decoded = ReadPngWithLibpng(first);
    ASSERT_EQ(decoded.width, 3u);
    ASSERT_EQ(decoded.height, 2u);
    ASSERT_EQ(decoded.channels, 4);
    // Premultiplied for the encoder, straight again in the file.
    EXPECT_EQ(std::vector<uint8_t>(decoded.samples.begin(), decoded.samples.begin() + 4),
        (std::vector<uint8_t>{255, 0, 0, 128}));
    EXPECT_FALSE(extracted::PngPhys(ReadFileBytes(context.writtenFiles[1].string())).has_value());
    EXPECT_FALSE(extracted::PngPhys(ReadFileBytes(context.writtenFiles[2].string())).has_value());
}

TEST(XImageExtractor, GrayAndCmykMapsAreConvertedToRgb)
{
    TempDir dir;
    XImageExtractorDrawingContext context(dir.path(), "doc", 0.9, ImageExtractionPNG, 0);
    // A gray map has two channels, value and alpha, so 200 becomes RGB 200,200,200 and keeps its
    // alpha of 255.
    TestImage gray("/gray.png", GetDeviceGray(), 2, 2, {200, 255}, 96);
    // CMYK takes five values per pixel, the last being alpha.
    TestImage cmyk("/cmyk.jpg", GetDeviceCMYK(), 2, 2, {0, 0, 0, 0, 255}, 96);
    context.FillImage(&gray, &kPlace, 0, 1);
    context.FillImage(&cmyk, &kPlace, 0, 1);
    ASSERT_EQ(context.writtenFiles.size(), 2u);
    PngReference g = ReadPngWithLibpng(ReadFileBytes(context.writtenFiles[0].string()));
    ASSERT_EQ(g.channels, 4);
    EXPECT_EQ(
        std::vector<uint8_t>(g.samples.begin(), g.samples.begin() + 4), (std::vector<uint8_t>{200, 200, 200, 255}));
    PngReference k = ReadPngWithLibpng(ReadFileBytes(context.writtenFiles[1].string()));
    ASSERT_EQ(k.channels, 4);
    EXPECT_EQ(k.samples[3], 255);
    EXPECT_GT(k.samples[0], 240); // CMYK 0,0,0,0 is white
}

TEST(XImageExtractor, FailuresAreCountedAndTheOthersWritten)
{
    HooksReset reset;
    XImageExtractorDrawingContext::TestHooks hooks;
    // The failing copy affects gray, which cannot be encoded without an RGB copy, and rgb, which
    // does not need one.
    hooks.failCopy = [](const std::string& name) { return name == "/gray.png" || name == "/rgb.png"; };
    hooks.failWrite = [](const std::string& name) { return name == "/unwritable.png"; };
    XImageExtractorDrawingContext::SetTestHooks(hooks);

    TempDir dir;
    XImageExtractorDrawingContext context(dir.path(), "doc", 0.9, ImageExtractionPNG, 0);
    // Without its RGB copy a gray map (two channels) cannot be handed to the encoder: skipped and counted.
    TestImage gray("/gray.png", GetDeviceGray(), 2, 2, {10, 255}, 96);
    // An RGB map is four channels wide: written from its own samples, as they are.
    TestImage rgb("/rgb.png", GetDeviceRGB(), 2, 2, {1, 2, 3, 255}, 96);
    TestImage unwritable = RedImage("/unwritable.png");
    TestImage fine = RedImage("/fine.png");
    for (TestImage* image : {&gray, &rgb, &unwritable, &fine})
        context.FillImage(image, &kPlace, 0, 1);
    // The two failures are gray and unwritable; gray fails before a name is taken, so rgb gets 1,
    // unwritable uses 2, and fine gets 3.
    EXPECT_EQ(context.failedImageCount, 2);
    EXPECT_EQ(FolderNames(dir.path()), (std::set<std::string>{"doc_Page1_1.png", "doc_Page1_3.png"}));
    PngReference own = ReadPngWithLibpng(ReadFileBytes((dir / "doc_Page1_1.png").string()));
    ASSERT_EQ(own.channels, 4);
    EXPECT_EQ(std::vector<uint8_t>(own.samples.begin(), own.samples.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 255}));
    // A failed image is not tried again on a later page.
    context.pageNumber = 2;
    // The key of a failed image is kept, so a later page skips it without counting it again.
    context.FillImage(&unwritable, &kPlace, 0, 1);
    EXPECT_EQ(context.failedImageCount, 2);
}

// A plain file, a directory and a dangling symlink each count as taken; the context appends " 1",
// " 2", " 3" before the extension until a name is free.
TEST(XImageExtractor, TakenNamesAreNeverOverwritten)
{
    TempDir dir;
    const std::string original = "keep me";
    dir.WriteFile("doc_Page1_1.png", original);
    fs::create_directory(dir / "doc_Page1_1 1.png");
    fs::create_symlink(dir / "missing-target", dir / "doc_Page1_1 2.png");
    XImageExtractorDrawingContext context(dir.path(), "doc", 0.9, ImageExtractionPNG, 0);
    TestImage a = RedImage("/a.png");
    context.FillImage(&a, &kPlace, 0, 1);
    ASSERT_EQ(context.failedImageCount, 0);
    ASSERT_EQ(context.writtenFiles.size(), 1u);
    EXPECT_EQ(context.writtenFiles[0].filename(), "doc_Page1_1 3.png");
    EXPECT_EQ(ReadFileBytes((dir / "doc_Page1_1.png").string()), original);
    EXPECT_TRUE(fs::is_directory(dir / "doc_Page1_1 1.png"));
    EXPECT_TRUE(fs::is_symlink(dir / "doc_Page1_1 2.png"));
    // The symlink is not followed, so its target is never created.
    EXPECT_FALSE(fs::exists(dir / "missing-target"));
}

TEST(XImageExtractor, UnusableDestinationFailsWithoutWritingElsewhere)
{
    TempDir dir;
    const fs::path file = dir.WriteFile("plain-file", "x");
    // A missing folder, a plain file and an empty path each make every image fail, and nothing is
    // written.
    for (const fs::path& destination : {dir / "missing", file, fs::path()}) {
        SCOPED_TRACE(destination.string());
        XImageExtractorDrawingContext context(destination, "doc", 0.9, ImageExtractionJPEG, 0);
        TestImage a = RedImage("/a.png"), b = RedImage("/b.png");
        context.FillImage(&a, &kPlace, 0, 1);
        context.FillImage(&b, &kPlace, 0, 1);
        EXPECT_EQ(context.failedImageCount, 2);
        EXPECT_TRUE(context.writtenFiles.empty());
    }
    EXPECT_EQ(FolderNames(dir.path()), std::set<std::string>{"plain-file"});
    EXPECT_EQ(ReadFileBytes(file.string()), "x");
}

TEST(XImageExtractor, EveryFormatWritesItsKindWithTheResolution)
{
    TempDir dir;
    const struct {
        int32_t format;
        const char* extension;
        const char* kind;
    } rows[] = {{ImageExtractionJPEG, "jpg", "jpeg"}, {ImageExtractionJPEG2000, "jp2", "jp2"},
        {ImageExtractionPNG, "png", "png"}, {ImageExtractionBMP, "bmp", "bmp"}, {ImageExtractionTIFF, "tif", "tiff"},
        {7, "", "jpeg"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        const fs::path folder = dir / std::to_string(row.format);
        fs::create_directory(folder);
        XImageExtractorDrawingContext context(folder, "doc", 0.9, row.format, 0);
        TestImage image = RedImage("/a.png", 300);
        context.FillImage(&image, &kPlace, 0, 1);
        ASSERT_EQ(context.writtenFiles.size(), 1u);
        const fs::path path = context.writtenFiles[0];
        // The dot is added only when the extension is non-empty.
        EXPECT_EQ(path.filename().string(), std::string("doc_Page1_1") + (*row.extension ? "." : "") + row.extension);
        const std::string bytes = ReadFileBytes(path.string());
        EXPECT_EQ(extracted::Magic(bytes), row.kind);
        EXPECT_TRUE(extracted::Decodes(path.string()));
        const std::string kind = row.kind;
        if (kind == "jpeg") {
            extracted::Density density = extracted::JfifDensity(bytes);
            EXPECT_EQ(density.unit, 1);
            EXPECT_EQ(density.x, 300);
            EXPECT_EQ(density.y, 300);
            JpegReference jpeg = ReadJpegWithLibjpeg(bytes);
            ASSERT_EQ(jpeg.components, 3);
            // JPEG keeps three components, so the alpha is not stored, and the samples must stay
            // near full red.
            EXPECT_GE(jpeg.samples[0], 245);
            EXPECT_LE(jpeg.samples[1], 10);
        } else if (kind == "jp2") {
            auto capture = extracted::Jp2CaptureResolution(bytes);
            ASSERT_TRUE(capture.has_value());
            // JPEG 2000 and BMP store pixels per metre, 11811 for 300 dpi; JFIF and TIFF keep 300
            // per inch.
            EXPECT_NEAR(capture->x, 11811, 0.5);
            EXPECT_NEAR(capture->y, 11811, 0.5);
            auto jp2 = extracted::ReadJp2(path.string());
            ASSERT_TRUE(jp2.has_value());
            ASSERT_EQ(jp2->image.channels, 4);
            EXPECT_EQ(jp2->alphaComponents, 1);
            EXPECT_NEAR(jp2->image.At(0, 0)[3], 128, 2);
        } else if (kind == "bmp") {
            auto bmp = extracted::ReadBmp(bytes);
            ASSERT_TRUE(bmp.has_value());
            EXPECT_EQ(bmp->xPelsPerMeter, 11811);
            EXPECT_EQ(bmp->yPelsPerMeter, 11811);
            EXPECT_EQ(bmp->image.At(2, 1)[0], 255);
        } else if (kind == "tiff") {
            auto tiff = extracted::ReadTiff(path.string());
            ASSERT_TRUE(tiff.has_value());
            // Compression 5 is LZW in the TIFF standard; unassociated alpha means the 128 is
            // stored straight, next to unscaled colour values.
            EXPECT_EQ(tiff->compression, 5);
            ASSERT_TRUE(tiff->hasResolution);
            EXPECT_FLOAT_EQ(tiff->xResolution, 300);
            EXPECT_FLOAT_EQ(tiff->yResolution, 300);
            EXPECT_EQ(tiff->resolutionUnit, RESUNIT_INCH);
            ASSERT_EQ(tiff->image.channels, 4);
            EXPECT_EQ(tiff->extraSample, EXTRASAMPLE_UNASSALPHA);
            EXPECT_EQ(std::vector<uint8_t>(tiff->image.At(0, 0), tiff->image.At(0, 0) + 4),
                (std::vector<uint8_t>{255, 0, 0, 128}));
        }
    }
}

// Opaque noise, so that the lossy encoders have something to lose.
void FillWithNoise(XPixelMap* map)
{
    // A fixed seed makes every call produce the same samples, which the lossless comparison below
    // relies on.
    uint32_t seed = 12345;
    for (size_t k = 0; k < map->SampleCount(); ++k) {
        seed = seed * 1664525u + 1013904223u;
        // Every fourth sample is alpha and is kept opaque; the others take the top byte of the
        // linear congruential state.
        map->samples[k] = k % 4 == 3 ? 255 : uint8_t(seed >> 24);
    }
}

TEST(XImageExtractor, QualityIsPassedOn)
{
    TempDir dir;
    auto extract = [&dir](int32_t format, double quality) {
        // One folder per format and quality keeps the runs from colliding; std::to_string(0.3)
        // gives "0.300000".
        const fs::path folder = dir / (std::to_string(format) + "-" + std::to_string(quality));
        fs::create_directory(folder);
        XImageExtractorDrawingContext context(folder, "doc", quality, format, 0);
        TestImage image("/n.png", GetDeviceRGB(), 64, 64, {0, 0, 0, 255}, 96);
        FillWithNoise(image.m_Map);
        context.FillImage(&image, &kPlace, 0, 1);
        EXPECT_EQ(context.writtenFiles.size(), 1u);
        return context.writtenFiles.empty() ? fs::path() : context.writtenFiles[0];
    };
    const fs::path low = extract(ImageExtractionJPEG, 0.3), high = extract(ImageExtractionJPEG, 0.9);
    ASSERT_FALSE(low.empty());
    ASSERT_FALSE(high.empty());
    // A lower quality has to shrink the noisy JPEG, which shows the quality reaches the encoder.
    EXPECT_LT(fs::file_size(low), fs::file_size(high));

    // JPEG 2000 at quality 1 is lossless.
    const fs::path lossless = extract(ImageExtractionJPEG2000, 1.0);
    ASSERT_FALSE(lossless.empty());
    auto jp2 = extracted::ReadJp2(lossless.string());
    ASSERT_TRUE(jp2.has_value());
    TestImage reference("/n.png", GetDeviceRGB(), 64, 64, {0, 0, 0, 255}, 96);
    FillWithNoise(reference.m_Map);
    ASSERT_EQ(jp2->image.samples.size(), reference.m_Map->SampleCount());
    // A byte-for-byte match with a freshly generated map proves quality 1.0 loses nothing.
    EXPECT_TRUE(std::equal(jp2->image.samples.begin(), jp2->image.samples.end(), reference.m_Map->samples));
}

// Paths, clips, groups, masks and state changes must create no file and record no image key, and
// AddNamedDestination returns 0.
TEST(XImageExtractor, OtherOperationsWriteNothing)
{
    TempDir dir;
    XImageExtractorDrawingContext context(dir.path(), "doc", 0.9, ImageExtractionPNG, 0);
    XPath path;
    const XRect area{0, 0, 10, 10};
    const double red[3] = {1, 0, 0};
    const XMatrix identity = XMatrix::Identity();
    context.SaveState();
    context.ClipPath(&path, &area, 0, &identity);
    context.FillPath(&path, 0, &identity, GetDeviceRGB(), red, 1);
    context.BeginGroup(&area, 1, 0, 0, 0.5);
    context.EndGroup();
    context.PopClip();
    context.RestoreState();
    TestImage mask = RedImage("/mask.png");
    context.FillImageMask(&mask, &identity, GetDeviceRGB(), red, 1);
    context.ClipImageMask(&mask, &area, &identity);
    context.PopClip();
    EXPECT_EQ(context.AddNamedDestination("x", 1, 0, nullptr), 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_TRUE(context.savedImageKeys.empty());
}

} // namespace
