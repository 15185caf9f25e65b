// Image brushes converted end to end through the xpsconvert tool and judged by poppler's readers: how each
// image reaches the PDF (pdfimages -list), what an image-brush stroke paints (pdftoppm), and hostile tiles.

#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "XpsBuilder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

const char* kRedSquare = "<Path Data=\"M 10,10 L 200,10 200,200 10,200 Z\" Fill=\"#FF0000\" />";

// A 16 x 16 image (96 dpi): opaque green, or with one pixel of alpha 254.
std::string GreenPng(bool onePixelTranslucent)
{
    PngSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.colorType = 6;
    std::vector<uint8_t> rows;
    for (int i = 0; i < 16 * 16; ++i)
        rows.insert(rows.end(), {10, 200, 30, 255});
    if (onePixelTranslucent)
        rows[3] = 254;
    return WritePng(spec, rows);
}

// An opaque red image of `side` x `side` pixels (96 dpi).
std::string RedPng(int side)
{
    PngSpec spec;
    spec.width = static_cast<uint32_t>(side);
    spec.height = static_cast<uint32_t>(side);
    spec.colorType = 2;
    std::vector<uint8_t> rows;
    for (int i = 0; i < side * side; ++i)
        rows.insert(rows.end(), {255, 0, 0});
    return WritePng(spec, rows);
}

std::string ImageFill(const std::string& viewport, const std::string& brushAttributes = "")
{
    return "<Path Data=\"M 0,0 L 816,0 816,1056 0,1056 Z\"><Path.Fill><ImageBrush ImageSource=\"/Images/a.png\" "
           "Viewbox=\"0,0,16,16\" Viewport=\"" +
        viewport + "\" " + brushAttributes + "/></Path.Fill></Path>";
}

struct ToolRun {
    CommandResult run;
    std::filesystem::path out;
};

ToolRun Convert(const TempDir& dir, const XpsBuilder& b, const std::vector<std::string>& options = {})
{
    std::filesystem::path in = dir / "in.xps";
    b.writeTo(in);
    ToolRun r;
    r.out = dir / "out.pdf";
    std::vector<std::string> argv{std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(in.string());
    argv.push_back(r.out.string());
    r.run = RunCommand(argv);
    return r;
}

bool IsWhite(const RgbPixel& p)
{
    return p.r == 255 && p.g == 255 && p.b == 255;
}
bool IsRed(const RgbPixel& p)
{
    return p.r > 230 && p.g < 40 && p.b < 40;
}

// How the image of an ImageBrush is stored, by compression kind and alpha; the same image drawn twice at
// two sizes is one image object.
TEST(XPSToPDFImages, EncodingByCompressionAndAlpha)
{
    struct Case {
        const char* name;
        const char* compression;
        bool translucentPixel;
        std::string body;
        const char* enc;
        size_t draws;
    };
    const std::string once = ImageFill("10,10,100,100");
    const Case cases[] = {
        {"jpeg, opaque, alpha 1", "jpeg", false, once, "jpeg", 1},
        {"jpeg, one pixel of alpha 254", "jpeg", true, once, "image", 1},
        {"jpeg, opaque, drawn at 0.5", "jpeg", false, ImageFill("10,10,100,100", "Opacity=\"0.5\""), "image", 1},
        {"jpeg 2000", "jpeg2000", false, once, "jpx", 1},
        {"pixels only", "none", false, once, "image", 1},
        {"png", "png", false, once, "image", 1},
        {"twice at two sizes", "jpeg", false, once + ImageFill("300,300,40,40"), "jpeg", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XpsBuilder b;
        auto& doc = b.AddDocument();
        b.AddPage(doc, c.body);
        b.AddRawPart("/Images/a.png", GreenPng(c.translucentPixel));
        TempDir dir;
        ToolRun r = Convert(dir, b, {"--compression", c.compression});
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        std::vector<PdfImageRow> images;
        for (const PdfImageRow& row : PdfImages(r.out)) {
            if (row.type == "image")
                images.push_back(row);
        }
        ASSERT_EQ(images.size(), c.draws);
        std::set<int> objects;
        for (const PdfImageRow& row : images) {
            EXPECT_EQ(row.enc, c.enc);
            EXPECT_EQ(row.width, 16);
            objects.insert(row.object);
        }
        EXPECT_EQ(objects.size(), 1u);
        if (c.draws == 1) {
            // (cairo repeats the key of an image painted twice on one page, which qpdf warns of.)
            std::string report;
            EXPECT_TRUE(QpdfCheck(r.out, &report)) << report;
        }
    }
}

// An image that recurs on later pages (each page's image surfaces are freed once it is written) is still
// one image object, stored as on its first page.
TEST(XPSToPDFImages, ImageRecurringOnLaterPagesIsOneObject)
{
    struct Case {
        const char* name;
        const char* compression;
        std::string body;
        const char* enc;
    };
    const Case cases[] = {
        {"jpeg, opaque", "jpeg", ImageFill("10,10,100,100"), "jpeg"},
        {"pixels only", "none", ImageFill("10,10,100,100"), "image"},
        {"drawn at 0.5", "jpeg", ImageFill("10,10,100,100", "Opacity=\"0.5\""), "image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XpsBuilder b;
        auto& doc = b.AddDocument();
        b.AddPage(doc, c.body);
        b.AddPage(doc, kRedSquare);
        b.AddPage(doc, c.body);
        b.AddPage(doc, c.body);
        b.AddRawPart("/Images/a.png", GreenPng(false));
        TempDir dir;
        ToolRun r = Convert(dir, b, {"--compression", c.compression});
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        std::set<int> objects, pages;
        for (const PdfImageRow& row : PdfImages(r.out)) {
            if (row.type != "image")
                continue;
            EXPECT_EQ(row.enc, c.enc);
            EXPECT_EQ(row.width, 16);
            objects.insert(row.object);
            pages.insert(row.page);
        }
        EXPECT_EQ(pages, (std::set<int>{1, 3, 4}));
        EXPECT_EQ(objects.size(), 1u);
        std::string report;
        EXPECT_TRUE(QpdfCheck(r.out, &report)) << report;
    }
}

// A stroke brush paints the stroke band of the path, at the width the path's own transform gives it, whether
// its content is painted directly or as a tile: never the whole clip.
TEST(XPSToPDFImages, StrokeBrushPaintsTheBand)
{
    const std::string visual = "<VisualBrush.Visual><Path Data=\"M 0,0 L 100,0 100,100 0,100 Z\" Fill=\"#FF0000\"/>"
                               "</VisualBrush.Visual></VisualBrush>";
    const std::string brushes[] = {
        "<ImageBrush ImageSource=\"/Images/red.png\" Viewbox=\"0,0,100,100\" Viewport=\"0,0,400,400\"/>",
        "<ImageBrush ImageSource=\"/Images/red.png\" Viewbox=\"0,0,100,100\" Viewport=\"0,0,400,400\" "
        "TileMode=\"Tile\"/>",
        "<ImageBrush ImageSource=\"/Images/red.png\" Viewbox=\"0,0,100,100\" Viewport=\"0,0,400,400\" "
        "TileMode=\"FlipXY\"/>",
        "<VisualBrush Viewbox=\"0,0,100,100\" Viewport=\"0,0,400,400\">" + visual,
        "<VisualBrush Viewbox=\"0,0,100,100\" Viewport=\"0,0,400,400\" TileMode=\"FlipX\">" + visual,
    };
    for (const std::string& brush : brushes) {
        SCOPED_TRACE(brush);
        // Under RenderTransform S(2, 2): the square runs from 100 to 700 with a band 20 wide, and the brush
        // places its 100-unit content at 8 units per unit.
        const std::string body =
            "<Path RenderTransform=\"2,0,0,2,0,0\" Data=\"M 50,50 L 350,50 350,350 50,350 Z\" StrokeThickness=\"10\">"
            "<Path.Stroke>" +
            brush + "</Path.Stroke></Path>";
        XpsBuilder b;
        auto& doc = b.AddDocument();
        b.AddPage(doc, body);
        b.AddRawPart("/Images/red.png", RedPng(100));
        TempDir dir;
        ToolRun r = Convert(dir, b);
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        EXPECT_TRUE(IsRed(PdfPixel(r.out, 1, 100, 400))); // on the line
        EXPECT_TRUE(IsRed(PdfPixel(r.out, 1, 106, 400))); // inside the band's half width of 10
        EXPECT_TRUE(IsWhite(PdfPixel(r.out, 1, 125, 400))); // beside the band
        EXPECT_TRUE(IsWhite(PdfPixel(r.out, 1, 400, 400))); // inside the square
        EXPECT_TRUE(IsWhite(PdfPixel(r.out, 1, 400, 80))); // outside the square
        // qpdf: no error (exit 2). A flipped tile paints its image four times on the page, and cairo repeats
        // the image's key in the page resources, which qpdf only warns of (exit 3).
        const CommandResult check = RunCommand({"qpdf", "--check", r.out.string()});
        EXPECT_TRUE(check.status == 0 || check.status == 3) << check.out << check.err;
    }
}

// A tile brush whose Viewport or Viewbox has no size on page 2 of 3: nothing of it is drawn and the rest of
// the document comes out whole.
TEST(XPSToPDFImages, ZeroSizeTilesLeaveTheRestDrawn)
{
    const std::string cases[] = {
        "<ImageBrush ImageSource=\"/Images/red.png\" Viewbox=\"0,0,0,100\" Viewport=\"0,0,50,50\" TileMode=\"Tile\"/>",
        "<ImageBrush ImageSource=\"/Images/red.png\" Viewbox=\"0,0,100,100\" Viewport=\"0,0,50,0\" TileMode=\"Tile\"/>",
        "<ImageBrush ImageSource=\"/Images/red.png\" Viewbox=\"0,0,100,100\" Viewport=\"0,0,0,0\"/>",
        "<VisualBrush Viewbox=\"0,0,0,0\" Viewport=\"0,0,50,50\" TileMode=\"FlipXY\"><VisualBrush.Visual>"
        "<Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"#00FF00\"/></VisualBrush.Visual></VisualBrush>",
        "<VisualBrush Viewbox=\"0,0,10,10\" Viewport=\"0,0,50,0\" TileMode=\"Tile\"><VisualBrush.Visual>"
        "<Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"#00FF00\"/></VisualBrush.Visual></VisualBrush>",
    };
    for (const std::string& brush : cases) {
        SCOPED_TRACE(brush);
        XpsBuilder b;
        auto& doc = b.AddDocument();
        b.AddPage(doc, kRedSquare);
        b.AddPage(doc, "<Path Data=\"M 0,0 L 300,0 300,300 0,300 Z\"><Path.Fill>" + brush + "</Path.Fill></Path>");
        b.AddPage(doc, kRedSquare);
        b.AddRawPart("/Images/red.png", RedPng(100));
        TempDir dir;
        ToolRun r = Convert(dir, b);
        EXPECT_EQ(r.run.status, 0) << r.run.err;
        std::string report;
        EXPECT_TRUE(QpdfCheck(r.out, &report)) << report;
        EXPECT_EQ(PdfInfo(r.out)["Pages"], "3");
        EXPECT_TRUE(IsWhite(PdfPixel(r.out, 2, 20, 20)));
        EXPECT_TRUE(IsRed(PdfPixel(r.out, 3, 50, 50)));
    }
}

} // namespace
