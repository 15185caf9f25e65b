// Pages rendered by the software rasteriser (RenderToPixmap) and written as JPEG files (ConvertPagesToJPEG,
// ConvertXPSFileToJPEGs, `xpsconvert --kind pages-jpeg` and `--kind pages-png`).
#include "xps/XPSPagesToJPEG.h"
#include "xps/VellumaxConversionSettings.h"

#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "TestFonts.h"
#include "XError.h"
#include "XFont.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XpsBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

// The rectangle spans 100..300 by 100..200 page units. At 96 dpi and scale 1 a unit is one pixel,
// so its red pixels are columns 100..299 and rows 100..199, and the right and bottom edges
// themselves stay white.
const std::string kRedRectangle = R"(<Path Data="M100,100 L300,100 L300,200 L100,200 Z" Fill="#FF0000"/>)";

std::string Tool()
{
    // VELLUMAX_TOOLS_DIR comes from the build, and every tool test runs this binary through
    // RunCommand, so the binary must be built before these tests run.
    return std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert";
}

std::string DejaVuSansBytes()
{
    // The font file is copied byte for byte into a string because WriteDocument takes its extra
    // parts as name and bytes string pairs.
    const std::vector<uint8_t> font = TestFonts::ReadFile(TestFonts::DejaVuSans());
    return std::string(font.begin(), font.end());
}

// A document of `bodies.size()` pages; a page body of "WIDTH0" is a page of Width 0, "NOWIDTH" one without
// Width (it fails to load).
std::filesystem::path WriteDocument(const std::filesystem::path& file, const std::vector<std::string>& bodies,
    const std::vector<std::pair<std::string, std::string>>& parts = {})
{
    // Both markers give the page an empty body, so a marker never reaches the page markup. WIDTH0
    // then sets the width attribute to "0" and NOWIDTH drops it. Extra parts are added after all
    // pages, and the file is returned so callers can write it and name it in one expression.
    XpsBuilder builder;
    XpsBuilder::Document& document = builder.AddDocument();
    for (const std::string& body : bodies) {
        XpsBuilder::Page& page = builder.AddPage(document, body == "WIDTH0" || body == "NOWIDTH" ? "" : body);
        if (body == "WIDTH0")
            page.width = "0";
        if (body == "NOWIDTH")
            page.width.reset();
    }
    for (const auto& [name, bytes] : parts)
        builder.AddRawPart(name, bytes);
    builder.writeTo(file);
    return file;
}

// Renders page `index` of the document at `resolution`.
XPixelMapRef Render(const std::filesystem::path& file, int index, double resolution = 96, double scale = 1,
    bool fit = false, double boxWidth = 0, double boxHeight = 0)
{
    // Each call opens its own document, so nothing from an earlier render carries over. The
    // resolution is set before the page is loaded and rendered.
    XPSDocument document;
    EXPECT_TRUE(document.Open(file));
    document.SetResolution(resolution);
    XPSPage* page = document.PageAt(index);
    page->Load();
    document.currentPage = page;
    // RenderToPixmap may create a font library through this pointer. It is released on both the
    // normal and the exception path, and the exception is rethrown so ErrorCode can read its
    // XError code.
    XFontLibrary* library = nullptr;
    XPSLinkTarget* cursor = document.linkTargets.get();
    XPixelMapRef map;
    try {
        map = RenderToPixmap(
            page, &document.fontCache, nullptr, &library, &document, &cursor, boxWidth, boxHeight, scale, fit);
    } catch (...) {
        if (library)
            XFontLibrary::Release(library);
        throw;
    }
    if (library)
        XFontLibrary::Release(library);
    return map;
}

std::vector<int> Pixel(const XPixelMap& map, int x, int y)
{
    // Rows are taken as tightly packed (width times channels, no padding), and the index is
    // widened to size_t before multiplying. The first four channels are returned, so callers
    // compare against RGBA with alpha 255.
    const uint8_t* p = map.samples + (size_t(y) * map.m_Width + x) * map.m_Channels;
    return {p[0], p[1], p[2], p[3]};
}

// The centre of the pixels darker than mid-grey in any channel, and their bounds.
struct Ink {
    // x and y first hold sums of the ink coordinates and become means in InkOf. The bounds start
    // at 2^30 and -1 so the first ink pixel sets them, and they keep those values when count is 0.
    double x = 0, y = 0;
    int x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;
    int count = 0;
};
// A stride separate from the width lets the same scan read both XPixelMap samples and a decoded
// PNG reference, and alpha is never looked at. For example, pure red (255,0,0) counts as ink
// because its green 0 is below 128, while white (255,255,255) does not.
Ink InkOf(const uint8_t* samples, int width, int height, int channels, size_t stride)
{
    Ink ink;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = samples + size_t(y) * stride + size_t(x) * channels;
            if (std::min({p[0], p[1], p[2]}) < 128) {
                ink.x += x;
                ink.y += y;
                ink.x1 = std::min(ink.x1, x);
                ink.y1 = std::min(ink.y1, y);
                ink.x2 = std::max(ink.x2, x);
                ink.y2 = std::max(ink.y2, y);
                ++ink.count;
            }
        }
    // Skipped when no pixel was ink, which would otherwise divide by zero and leave the centre
    // NaN.
    if (ink.count) {
        ink.x /= ink.count;
        ink.y /= ink.count;
    }
    return ink;
}
Ink InkOf(const XPixelMap& map)
{
    // The stride assumes the map's rows have no padding, as Pixel does.
    return InkOf(map.samples, map.m_Width, map.m_Height, map.m_Channels, size_t(map.m_Width) * map.m_Channels);
}

// Returns the code of a thrown XError, or 0 when the call returns normally. Any other exception
// escapes to the test.
int ErrorCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const XError& e) {
        return e.code;
    }
    return 0;
}

// Names in `folder`, sorted.
std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no order, so the names are sorted before being compared with a
    // sorted expectation.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadAll(const std::filesystem::path& file)
{
    // Binary mode keeps the JPEG and PNG bytes unchanged for the decoders.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// ---- RenderToPixmap --------------------------------------------------------------------------------------

TEST(RenderToPixmap, RedRectangleExactAtBothResolutions)
{
    TempDir dir;
    const auto file = WriteDocument(dir / "red.xps", {kRedRectangle});
    // Both settings give an 816 x 1056 map: 96 dpi at scale 1, and 192 dpi at scale 0.5, where
    // 192/96 times 0.5 is 1. The same pixel coordinates therefore hold in both passes.
    for (const auto& [resolution, scale] : {std::pair{96.0, 1.0}, std::pair{192.0, 0.5}}) {
        SCOPED_TRACE(resolution);
        const XPixelMapRef map = Render(file, 0, resolution, scale);
        ASSERT_EQ(map->m_Width, 816);
        ASSERT_EQ(map->m_Height, 1056);
        EXPECT_EQ(map->premultiplied, 1);
        // The map records the requested resolution, 192 in the second pass, even though its pixel
        // size equals the 96 dpi one.
        EXPECT_EQ(map->xResolution, resolution);
        // The inside corners (100,100) and (299,199) and the centre must be fully red and opaque.
        for (const auto& [x, y] : {std::pair{100, 100}, std::pair{299, 199}, std::pair{200, 150}})
            EXPECT_EQ(Pixel(*map, x, y), (std::vector<int>{255, 0, 0, 255})) << x << "," << y;
        // One pixel beyond each edge, and the two page corners, must be opaque white. The probes
        // at x 300 and y 200 show that the far edges are not painted.
        for (const auto& [x, y] : {std::pair{99, 150}, std::pair{300, 150}, std::pair{200, 99}, std::pair{200, 200},
                 std::pair{0, 0}, std::pair{815, 1055}})
            EXPECT_EQ(Pixel(*map, x, y), (std::vector<int>{255, 255, 255, 255})) << x << "," << y;
    }
}

// An upright "H" has its ink above the baseline (a flipped glyph matrix would hang it below); a sideways run
// lies where the PDF road draws it.
TEST(RenderToPixmap, GlyphsStandWhereThePdfRoadPutsThem)
{
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> font{{"/Fonts/DejaVuSans.ttf", DejaVuSansBytes()}};
    const auto upright = WriteDocument(dir / "h.xps",
        {R"(<Glyphs FontUri="/Fonts/DejaVuSans.ttf" FontRenderingEmSize="40" OriginX="100" OriginY="400"
            UnicodeString="H" Fill="#000000"/>)"},
        font);
    // The glyph ink must lie between the baseline at y 400 and one em (40) above it. Ink hanging
    // below the origin would fail the EXPECT_LE.
    const Ink h = InkOf(*Render(upright, 0));
    ASSERT_GT(h.count, 100);
    EXPECT_LE(h.y2, 400);
    EXPECT_GE(h.y1, 400 - 40);

    const auto sideways = WriteDocument(dir / "s.xps",
        {R"(<Glyphs FontUri="/Fonts/DejaVuSans.ttf" FontRenderingEmSize="40" OriginX="100" OriginY="400"
            IsSideways="true" UnicodeString="HL" Fill="#000000"/>)"},
        font);
    // The sideways run is compared with the same file converted to PDF by the tool and rasterised
    // by pdftoppm. Their ink centres must agree within 3 pixels on each axis.
    const Ink raster = InkOf(*Render(sideways, 0));
    ASSERT_GT(raster.count, 100);
    // The PDF road at 72 dpi on a page of 816 x 1056 points: the same pixel grid.
    const CommandResult pdf =
        RunCommand({Tool(), "--compression", "none", sideways.string(), (dir / "s.pdf").string()});
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    const CommandResult png =
        RunCommand({"pdftoppm", "-png", "-r", "72", "-singlefile", (dir / "s.pdf").string(), (dir / "s").string()});
    ASSERT_EQ(png.status, 0) << png.err;
    const PngReference reference = ReadPngWithLibpng(ReadAll(dir / "s.png"));
    // A width of 816 confirms the PDF raster uses the same pixel grid as the 96 dpi render, so the
    // centres can be compared directly.
    ASSERT_EQ(reference.width, 816u);
    const Ink road = InkOf(reference.samples.data(), int(reference.width), int(reference.height), reference.channels,
        size_t(reference.width) * reference.channels);
    ASSERT_GT(road.count, 100);
    EXPECT_NEAR(raster.x, road.x, 3);
    EXPECT_NEAR(raster.y, road.y, 3);
}

// An asymmetric image lands unmirrored; gradient ends carry their stop colours.
TEST(RenderToPixmap, ImagesAndGradientsKeepTheirOrientation)
{
    TempDir dir;
    // 16 x 16 in quadrants: red, green / blue, black.
    PngSpec spec;
    spec.width = 16;
    spec.height = 16;
    // Colour type 2 in the PNG standard is RGB without alpha, matching the three bytes pushed per
    // pixel below.
    spec.colorType = 2;
    std::vector<uint8_t> rows;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // quadrant counts 0..3 left to right, then top to bottom. For example, x 12, y 3 gives
            // 0 + 1 = 1 (green), and x 3, y 12 gives 2 (blue).
            const int quadrant = (y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0);
            rows.push_back(quadrant == 0 ? 255 : 0);
            rows.push_back(quadrant == 1 ? 255 : 0);
            rows.push_back(quadrant == 2 ? 255 : 0);
        }
    const std::string png = WritePng(spec, rows);
    // The 16 x 16 Viewbox is stretched onto the 200 x 200 Viewport, so each quadrant covers 100 x
    // 100 pixels and the probes at 150 and 250 fall in the middle of one each. The gradient runs
    // along x from 400 to 600 and is probed a pixel or two inside its ends.
    const auto file = WriteDocument(dir / "i.xps",
        {R"(<Path Data="M100,100 L300,100 L300,300 L100,300 Z"><Path.Fill><ImageBrush ImageSource="/i.png"
            Viewbox="0,0,16,16" Viewport="100,100,200,200"/></Path.Fill></Path>
          <Path Data="M400,100 L600,100 L600,150 L400,150 Z"><Path.Fill><LinearGradientBrush MappingMode="Absolute"
            StartPoint="400,0" EndPoint="600,0"><LinearGradientBrush.GradientStops>
            <GradientStop Offset="0" Color="#FF0000"/><GradientStop Offset="1" Color="#0000FF"/>
            </LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>)"},
        {{"/i.png", png}});
    const XPixelMapRef map = Render(file, 0);
    // Only the first three channels are compared, each within 24, which allows for image filtering
    // and for gradient interpolation near the ends.
    const auto near = [](const std::vector<int>& got, const std::vector<int>& want) {
        for (size_t i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 24)
                return false;
        return true;
    };
    EXPECT_TRUE(near(Pixel(*map, 150, 150), {255, 0, 0})) << "top left";
    EXPECT_TRUE(near(Pixel(*map, 250, 150), {0, 255, 0})) << "top right";
    EXPECT_TRUE(near(Pixel(*map, 150, 250), {0, 0, 255})) << "bottom left";
    EXPECT_TRUE(near(Pixel(*map, 250, 250), {0, 0, 0})) << "bottom right";
    EXPECT_TRUE(near(Pixel(*map, 401, 125), {255, 0, 0})) << "gradient start";
    EXPECT_TRUE(near(Pixel(*map, 598, 125), {0, 0, 255})) << "gradient end";
}

// Pages drawn once, page after page into the map of the page before: the same pixels as fresh maps give, the
// one map drawn into again while its size is the page's (and nobody else holds it), each page's markup freed.
TEST(RenderToPixmap, PagesDrawnOnceReuseTheMapOfThePageBefore)
{
    TempDir dir;
    const std::string blue = R"(<Path Data="M10,10 L60,10 L60,60 Z" Fill="#0000FF"/>)";
    // Pages alternate between the red rectangle and a blue triangle, so pixels left over from the
    // page before would show up as a difference from the fresh render.
    const auto file = WriteDocument(dir / "pages.xps", {kRedRectangle, blue, kRedRectangle, blue});
    // Reference pixels for each page, each taken from a map of its own.
    std::vector<std::vector<uint8_t>> fresh;
    for (int i = 0; i < 4; ++i) {
        const XPixelMapRef map = Render(file, i);
        fresh.emplace_back(map->samples, map->samples + map->SampleCount());
    }
    XPSDocument document;
    ASSERT_TRUE(document.Open(file));
    document.SetResolution(96);
    XFontLibrary* library = nullptr;
    XPSLinkTarget* cursor = document.linkTargets.get();
    XPixelMapRef kept;
    const XPixelMap* first = nullptr;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        XPSPage* page = document.PageAt(i);
        page->Load();
        document.currentPage = page;
        // The map returned for the page before is handed back in. The test requires the very same
        // object every time, pixels equal to the fresh render, and the page's tree null
        // afterwards.
        kept = RenderToPixmap(page, &document.fontCache, nullptr, &library, &document, &cursor, 0, 0, 1, false, nullptr,
            true, std::move(kept));
        ASSERT_TRUE(kept);
        if (i == 0)
            first = kept.get();
        EXPECT_EQ(kept.get(), first);
        EXPECT_EQ(std::vector<uint8_t>(kept->samples, kept->samples + kept->SampleCount()), fresh[size_t(i)]);
        EXPECT_EQ(page->tree, nullptr);
    }
    // A map someone else holds too, or of another size, is left alone: a new map is made.
    XPixelMapRef other = XKeepRef(kept.get());
    XPSPage* page = document.PageAt(0);
    page->Load();
    XPixelMapRef shared = RenderToPixmap(page, &document.fontCache, nullptr, &library, &document, &cursor, 0, 0, 1,
        false, nullptr, true, std::move(kept));
    EXPECT_NE(shared.get(), other.get());
    EXPECT_EQ(std::vector<uint8_t>(other->samples, other->samples + other->SampleCount()), fresh[3]);
    // The page is loaded again because the render just before left its tree null.
    page->Load();
    // Scale 0.5 gives 816 x 0.5 = 408 pixels wide, a different size from the map passed in, so a
    // new map is expected.
    XPixelMapRef smaller = RenderToPixmap(page, &document.fontCache, nullptr, &library, &document, &cursor, 0, 0, 0.5,
        false, nullptr, true, std::move(shared));
    EXPECT_EQ(smaller->m_Width, 408);
    // The font library is released once, after all the renders that shared it.
    if (library)
        XFontLibrary::Release(library);
}

TEST(RenderToPixmap, FitScaleAndTheMapSize)
{
    TempDir dir;
    const auto file = WriteDocument(dir / "fit.xps", {kRedRectangle});
    // Fitting the 816 x 1056 page into a 1536 x 2008 box: 1536/816 is about 1.882 and 2008/1056
    // about 1.902, so the width limits. The height is 1056 x 1536/816 = 1987.76, truncated to
    // 1987.
    const XPixelMapRef map = Render(file, 0, 96, 1, true, 1536, 2008);
    EXPECT_EQ(map->m_Width, 1536);
    EXPECT_EQ(map->m_Height, 1987);
    // FitScale gives a separate factor per axis, each the map side divided by the page side, so sy
    // is 1987/1056 rather than sx.
    const XFitScale s = FitScale(816, 1056, 1536, 2008);
    EXPECT_EQ(s.sx, 1536.0 / 816);
    EXPECT_EQ(s.sy, 1987.0 / 1056);
    // The red rectangle scaled by the same factors.
    EXPECT_EQ(Pixel(*map, int(101 * s.sx), int(101 * s.sy)), (std::vector<int>{255, 0, 0, 255}));
}

// Sizes that would make a map side below 1 pixel (or NaN) are refused before anything is made: -121; a map
// beyond the pixel limit -114.
TEST(RenderToPixmap, UnusableSizesAreRefused)
{
    TempDir dir;
    // Page 1 is the Width 0 page used by the first case.
    const auto file = WriteDocument(dir / "bad.xps", {kRedRectangle, "WIDTH0"});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int page;
        double resolution, scale;
        bool fit;
        double boxWidth, boxHeight;
        int code;
    };
    // -121 covers sizes that give a side below 1 pixel or NaN. An infinite scale is neither, so,
    // like scale 100, it runs into the pixel limit and gives -114.
    const Case cases[] = {
        {"page Width 0", 1, 96, 1, false, 0, 0, -121},
        {"fit into a box of 0", 0, 96, 1, true, 0, 0, -121},
        {"fit into a NaN box", 0, 96, 1, true, nan, 100, -121},
        {"scale 0", 0, 96, 0, false, 0, 0, -121},
        {"scale NaN", 0, 96, nan, false, 0, 0, -121},
        {"negative scale", 0, 96, -1, false, 0, 0, -121},
        {"resolution 0", 0, 0, 1, false, 0, 0, -121},
        {"infinite scale", 0, 96, inf, false, 0, 0, -114},
        {"beyond the pixel limit", 0, 96, 100, false, 0, 0, -114},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            ErrorCode([&] { Render(file, c.page, c.resolution, c.scale, c.fit, c.boxWidth, c.boxHeight); }), c.code);
    }
}

// ---- pages to JPEG ---------------------------------------------------------------------------------------

TEST(PagesToJPEG, FirstTwentyFourPagesBlankPadded)
{
    TempDir dir;
    // Thirty pages are written, but only 24 files are expected; pages 25 to 30 get none.
    const auto file = WriteDocument(dir / "doc.xps", std::vector<std::string>(30, kRedRectangle));
    std::filesystem::create_directory(dir / "out");
    const CommandResult r = RunCommand({Tool(), "--kind", "pages-jpeg", file.string(), (dir / "out").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected;
    for (int n = 1; n <= 24; ++n) {
        char name[32];
        // %3d pads the number with spaces to three characters: page 1 gives "doc  1.JPEG" and page
        // 24 "doc 24.JPEG". A space sorts before any digit, so the sorted names stay in page
        // order.
        std::snprintf(name, sizeof name, "doc%3d.JPEG", n);
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(Names(dir / "out"), expected);
    EXPECT_EQ(expected.front(), "doc  1.JPEG");
    for (const std::string& name : expected) {
        const JpegReference jpeg = ReadJpegWithLibjpeg(ReadAll(dir / "out" / name));
        EXPECT_EQ(jpeg.width, 816) << name;
        EXPECT_EQ(jpeg.height, 1056) << name;
    }
    // The red rectangle decodes red: an RGB/BGR swap fails here.
    const JpegReference jpeg = ReadJpegWithLibjpeg(ReadAll(dir / "out" / "doc  1.JPEG"));
    ASSERT_EQ(jpeg.components, 3);
    // Pixel (200,150) lies inside the red rectangle, and the loose bounds allow for JPEG loss.
    const uint8_t* p = &jpeg.samples[(size_t(150) * 816 + 200) * 3];
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[1], 50);
    EXPECT_LT(p[2], 50);
    // Pixel (500,500) is outside every shape and must stay near white.
    const uint8_t* w = &jpeg.samples[(size_t(500) * 816 + 500) * 3];
    EXPECT_GT(std::min({w[0], w[1], w[2]}), 245);
}

TEST(PagesToJPEG, TheBaseNameIsTakenLiterallyAndFilesAreReplaced)
{
    TempDir dir;
    // The "%d" in the file name checks that the base name is used as text, not as a format string.
    // The stale "old" file at the output name must be replaced by a real 816-wide JPEG.
    const auto file = WriteDocument(dir / "50%d.xps", {kRedRectangle});
    std::filesystem::create_directory(dir / "out");
    std::ofstream(dir / "out" / "50%d  1.JPEG") << "old";
    EXPECT_TRUE(ConvertXPSFileToJPEGs(file, dir / "out"));
    EXPECT_EQ(Names(dir / "out"), (std::vector<std::string>{"50%d  1.JPEG"}));
    EXPECT_EQ(ReadJpegWithLibjpeg(ReadAll(dir / "out" / "50%d  1.JPEG")).width, 816);
}

// Every failure is false (exit 1), writes no file for the failed page and leaves no temporary file; the other
// pages are still written.
TEST(PagesToJPEG, FailuresTable)
{
    // Each case runs twice: once through ConvertXPSFileToJPEGs in this process with standard error
    // captured, and once through the tool, which must exit with status 1.
    struct Case {
        const char* name;
        std::vector<std::string> pages; // empty: an unreadable package
        std::string prepare; // "link", "folder", "missing"
        std::vector<std::string> files; // what the folder holds afterwards
        std::string message; // a line of standard error contains this
    };
    const std::string red = kRedRectangle;
    const Case cases[] = {
        {"a symbolic link at the name", {red}, "link", {"doc  1.JPEG", "target"}, "page 1"},
        {"an unreadable package", {}, "", {}, ""},
        {"page 3 of 5 fails to load", {red, red, "NOWIDTH", red, red}, "",
            {"doc  1.JPEG", "doc  2.JPEG", "doc  4.JPEG", "doc  5.JPEG"}, "page 3"},
        {"a missing folder", {red}, "missing", {}, "does not exist"},
        {"a folder of that name", {red}, "folder", {"doc  1.JPEG"}, "page 1"},
        {"a second page of Width 0", {red, "WIDTH0", red}, "", {"doc  1.JPEG", "doc  3.JPEG"}, "page 2"},
    };
    for (const bool tool : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tool ? " (tool)" : " (entry)"));
            TempDir dir;
            const std::filesystem::path file = dir / "doc.xps";
            // An empty page list writes plain text where the package should be.
            if (c.pages.empty())
                std::ofstream(file) << "not a package";
            else
                WriteDocument(file, c.pages);
            const std::filesystem::path out = dir / "out";
            // The missing-folder case never creates the output folder, and the test later checks
            // that the conversion did not create it either.
            if (c.prepare != "missing")
                std::filesystem::create_directory(out);
            if (c.prepare == "link") {
                std::ofstream(out / "target") << "target";
                // A relative symbolic link takes page 1's output name. Afterwards both the link
                // and the contents of its target must be unchanged.
                std::filesystem::create_symlink("target", out / "doc  1.JPEG");
            }
            // A folder occupying page 1's output name makes writing that page fail.
            if (c.prepare == "folder")
                std::filesystem::create_directory(out / "doc  1.JPEG");
            std::string messages;
            if (tool) {
                const CommandResult r = RunCommand({Tool(), "--kind", "pages-jpeg", file.string(), out.string()});
                EXPECT_EQ(r.status, 1);
                messages = r.err;
            } else {
                // gtest's internal capture collects what the entry point prints to standard error.
                testing::internal::CaptureStderr();
                EXPECT_FALSE(ConvertXPSFileToJPEGs(file, out));
                messages = testing::internal::GetCapturedStderr();
            }
            if (c.prepare == "missing") {
                EXPECT_FALSE(std::filesystem::exists(out));
            } else {
                // The listing must match exactly, so a leftover temporary file or a file for the
                // failed page makes the case fail.
                EXPECT_EQ(Names(out), c.files); // no temporary file either
            }
            if (!c.message.empty()) {
                EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
            }
            if (c.prepare == "link") {
                EXPECT_TRUE(std::filesystem::is_symlink(out / "doc  1.JPEG"));
                EXPECT_EQ(ReadAll(out / "target"), "target");
            }
            // Only the Width 0 case has three pages: its single error line must carry the code
            // -121.
            if (c.pages.size() == 3) {
                EXPECT_NE(messages.find("-121"), std::string::npos) << messages;
                EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
            }
            // Only the case with a page that fails to load has five pages, and it too must report
            // exactly one line.
            if (c.pages.size() == 5) {
                EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
            }
        }
    }
}

// ---- the tool's pages-png kind ---------------------------------------------------------------------------

TEST(PagesToJPEG, ToolPagesPng)
{
    TempDir dir;
    // Page 2 has Width 0, so the tool reports it as failed and exits with 1, while pages 1 and 3
    // are still written.
    const auto file = WriteDocument(dir / "doc.xps", {kRedRectangle, "WIDTH0", kRedRectangle});
    std::filesystem::create_directory(dir / "out");
    // 192 dpi at scale 0.5 gives the same 816 x 1056 map as 96 dpi at scale 1.
    const CommandResult r = RunCommand({Tool(), "--kind", "pages-png", "--resolution", "192", "--scale", "0.5",
        file.string(), (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "page 1 816x1056\npage 2 failed: a size or rectangle out of range (-121)\npage 3 816x1056\n");
    // Files are named by page number padded with zeros to three digits, and page 2 leaves no file.
    EXPECT_EQ(Names(dir / "out"), (std::vector<std::string>{"page-001.png", "page-003.png"}));
    const PngReference png = ReadPngWithLibpng(ReadAll(dir / "out" / "page-001.png"));
    EXPECT_EQ(png.width, 816u);
    const uint8_t* p = &png.samples[(size_t(150) * 816 + 200) * png.channels];
    // PNG is lossless, so the pixel inside the red rectangle must be exactly 255,0,0, unlike in
    // the JPEG checks.
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{255, 0, 0}));

    // With --first 3 only page 3 is reported, so the failing page 2 is not reached and the exit
    // status is 0. The fit gives the 1536 x 1987 size worked out in FitScaleAndTheMapSize.
    const CommandResult fit = RunCommand({Tool(), "--kind", "pages-png", "--first", "3", "--fit", "1536", "2008",
        file.string(), (dir / "out").string()});
    EXPECT_EQ(fit.status, 0) << fit.err;
    EXPECT_EQ(fit.out, "page 3 1536x1987\n");

    struct Bad {
        std::vector<std::string> arguments;
    };
    // Each set must make the tool exit with 2. The sets hold unusable scale, resolution or fit
    // values, or options the kind does not take: --scale or --fit with pdf, --resolution with
    // pages-jpeg, and --quality with pages-png.
    const std::vector<std::vector<std::string>> bad = {
        {"--kind", "pages-png", "--scale", "0"},
        {"--kind", "pages-png", "--scale", "nan"},
        {"--kind", "pages-png", "--resolution", "-1"},
        {"--kind", "pages-png", "--fit", "0", "10"},
        {"--kind", "pages-png", "--fit", "10", "inf"},
        {"--kind", "pdf", "--scale", "2"},
        {"--kind", "pdf", "--fit", "10", "10"},
        {"--kind", "pages-jpeg", "--resolution", "96"},
        {"--kind", "pages-png", "--quality", "0.5"},
    };
    for (std::vector<std::string> arguments : bad) {
        // The trace names the kind and the first option of the set.
        SCOPED_TRACE(arguments[1] + " " + arguments[2]);
        arguments.insert(arguments.begin(), Tool());
        arguments.push_back(file.string());
        arguments.push_back((dir / "bad").string());
        EXPECT_EQ(RunCommand(arguments).status, 2);
    }
}
