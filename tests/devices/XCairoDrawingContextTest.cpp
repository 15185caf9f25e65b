#include "cairo/XCairoDrawingContext.h"
#include "cairo/PdfDocumentStructure.h"

#include "PdfReaders.h"
#include "PdfSurfaces.h"
#include "TempDir.h"

#include "LoadedFonts.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XFont.h"
#include "XText.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include "XDestination.h"
#include "XGeometry.h"
#include "XImage.h"
#include "XPath.h"
#include "XPixelMap.h"
#include "XShade.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>

namespace {

const XMatrix kIdentity{1, 0, 0, 1, 0, 0};
const double kRed[3] = {1, 0, 0};
const double kBlue[3] = {0, 0, 1};

std::unique_ptr<XPath> Rect(double x, double y, double w, double h)
{
    auto p = std::make_unique<XPath>();
    p->MoveTo(x, y);
    p->LineTo(x + w, y);
    p->LineTo(x + w, y + h);
    p->LineTo(x, y + h);
    p->ClosePath();
    return p;
}

// A three-page PDF (200 x 200 pt): page 1 blue square, page 2 whatever `page2` draws, page 3 a red square at
// (50, 50, 100, 100).
struct Pages {
    std::filesystem::path path;
    bool finished = false;
    int64_t recorded = 0;
};

Pages DrawThree(const TempDir& dir, const std::function<void(XCairoDrawingContext&)>& page2, int compression = 0,
    const std::function<void(XCairoDrawingContext&)>& page3 = nullptr)
{
    Pages p;
    p.path = dir / "out.pdf";
    cairo_surface_t* surface = CreatePdfSurfaceAtPath(p.path.c_str(), 200, 200);
    EXPECT_NE(surface, nullptr);
    cairo_t* cr = cairo_create(surface);
    {
        XCairoDrawingContext ctx(cr, surface);
        ctx.SetImageOptions(compression, static_cast<double>(0.8f));
        for (int page = 0; page < 3; ++page) {
            pdf_surface_set_size(surface, 200, 200);
            ctx.SaveState();
            if (page == 0) {
                auto r = Rect(50, 50, 100, 100);
                ctx.FillPath(r.get(), 0, &kIdentity, GetDeviceRGB(), kBlue, 1);
            } else if (page == 1) {
                page2(ctx);
            } else {
                auto r = Rect(50, 50, 100, 100);
                ctx.FillPath(r.get(), 0, &kIdentity, GetDeviceRGB(), kRed, 1);
                if (page3)
                    page3(ctx);
            }
            ctx.RestoreState();
            ctx.EndTextRun();
            if (pdf_surface_show_page(cr, surface, page))
                ++p.recorded;
        }
    }
    cairo_destroy(cr);
    p.finished = pdf_surface_finish(surface);
    cairo_surface_destroy(surface);
    return p;
}

// A map of one colour; a DeviceBGR one holds the same colour blue first.
XPixelMap* RgbaMap(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a, XColorSpace* space = GetDeviceRGB())
{
    XIRect bounds{0, 0, w, h};
    XPixelMap* map = XPixelMap::Create(space, &bounds, nullptr);
    const bool bgr = space == GetDeviceBGR();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = map->Row(y);
        for (int x = 0; x < w; ++x) {
            row[x * 4] = bgr ? b : r;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = bgr ? r : b;
            row[x * 4 + 3] = a;
        }
    }
    return map;
}

struct ImageDeleter {
    void operator()(XImage* i) const { i->Release(); }
};

std::unique_ptr<XImage, ImageDeleter> MakeImage(const char* name, XPixelMap* map)
{
    auto* image = new XXPSImage(map);
    image->m_Name = name;
    return std::unique_ptr<XImage, ImageDeleter>(image);
}

} // namespace

// Input that would put cairo into its sticky error state on page 2 must not cost page 3.
TEST(CairoContext, BadInputOnAPageKeepsLaterPages)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(XCairoDrawingContext&)> draw;
    };
    auto strokeWith = [](std::vector<double> dashes) {
        return [dashes](XCairoDrawingContext& ctx) {
            XStrokeState stroke;
            stroke.lineWidth = 4;
            stroke.dashCount = static_cast<int32_t>(dashes.size());
            stroke.dashes = new double[dashes.size()];
            std::copy(dashes.begin(), dashes.end(), stroke.dashes);
            auto r = Rect(10, 10, 100, 100);
            ctx.StrokePath(r.get(), &stroke, &kIdentity, GetDeviceRGB(), kRed, 1);
        };
    };
    const Case cases[] = {
        {"singular matrix",
            [](XCairoDrawingContext& ctx) {
                XMatrix m{1, 2, 2, 4, 0, 0};
                auto r = Rect(0, 0, 10, 10);
                ctx.FillPath(r.get(), 0, &m, GetDeviceRGB(), kRed, 1);
            }},
        {"NaN entry",
            [nan](XCairoDrawingContext& ctx) {
                XMatrix m{1, 0, 0, 1, nan, 0};
                auto r = Rect(0, 0, 10, 10);
                ctx.ClipPath(r.get(), nullptr, 0, &m);
                ctx.FillPath(r.get(), 0, &kIdentity, GetDeviceRGB(), kRed, 1);
                ctx.PopClip();
            }},
        {"infinite entry",
            [inf](XCairoDrawingContext& ctx) {
                XMatrix m{inf, 0, 0, 1, 0, 0};
                ctx.SetTransform(&m);
                ctx.ConcatTransform(&m);
                auto r = Rect(0, 0, 10, 10);
                XStrokeState stroke;
                ctx.ClipStrokePath(r.get(), nullptr, &stroke, &m);
                ctx.PopClip();
                ctx.StrokePath(r.get(), &stroke, &m, GetDeviceRGB(), kRed, 1);
            }},
        {"dashes 0 0", strokeWith({0, 0})},
        {"dashes 1 -1", strokeWith({1, -1})},
        {"dashes nan", strokeWith({nan})},
        {"empty tile view",
            [](XCairoDrawingContext& ctx) {
                XRect view{0, 0, 0, 10};
                auto r = Rect(0, 0, 100, 100);
                ctx.ClipPath(r.get(), nullptr, 0, &kIdentity);
                ctx.BeginTile(&view, &view, &kIdentity, &kIdentity, 1, 0, 10, 0, 0);
                ctx.FillPath(r.get(), 0, &kIdentity, GetDeviceRGB(), kRed, 1);
                ctx.EndTile();
                ctx.PopClip();
            }},
        {"singular tile matrix",
            [](XCairoDrawingContext& ctx) {
                XRect view{0, 0, 10, 10};
                XMatrix singular{0, 0, 0, 0, 0, 0};
                auto r = Rect(0, 0, 100, 100);
                ctx.ClipPath(r.get(), nullptr, 0, &kIdentity);
                ctx.BeginTile(&view, &view, &kIdentity, &singular, 1, 10, 10, 0, 0);
                ctx.FillPath(r.get(), 0, &kIdentity, GetDeviceRGB(), kRed, 1);
                ctx.EndTile();
                ctx.PopClip();
            }},
        {"solid mask",
            [](XCairoDrawingContext& ctx) {
                auto r = Rect(0, 0, 100, 100);
                ctx.BeginMask(nullptr, 0, GetDeviceRGB(), kRed, 0);
                ctx.EndMask();
                ctx.FillPath(r.get(), 0, &kIdentity, GetDeviceRGB(), kBlue, 1);
                ctx.EndOpacityMask();
            }},
        {"restore without save",
            [](XCairoDrawingContext& ctx) {
                ctx.RestoreState();
                ctx.SaveState();
            }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Pages p = DrawThree(dir, c.draw);
        EXPECT_TRUE(p.finished) << c.name;
        EXPECT_EQ(p.recorded, 3) << c.name;
        EXPECT_EQ(PdfInfo(p.path)["Pages"], "3") << c.name;
        std::string report;
        EXPECT_TRUE(QpdfCheck(p.path, &report)) << c.name << report;
        RgbPixel px = PdfPixel(p.path, 3, 100, 100);
        EXPECT_EQ(px.r, 255) << c.name;
        EXPECT_EQ(px.g, 0) << c.name;
    }
}

TEST(CairoContext, SolidMaskPaintsTheContent)
{
    TempDir dir;
    Pages p = DrawThree(dir, [](XCairoDrawingContext& ctx) {
        auto r = Rect(50, 50, 100, 100);
        ctx.BeginMask(nullptr, 0, GetDeviceRGB(), kRed, 0);
        ctx.EndMask();
        ctx.FillPath(r.get(), 0, &kIdentity, GetDeviceRGB(), kBlue, 1);
        ctx.EndOpacityMask();
    });
    ASSERT_TRUE(p.finished);
    RgbPixel px = PdfPixel(p.path, 2, 100, 100);
    EXPECT_EQ(px.b, 255);
    EXPECT_EQ(px.r, 0);
}

TEST(CairoContext, ImageStrokePaintsOnlyTheBand)
{
    TempDir dir;
    auto image = MakeImage("/stroke.png", RgbaMap(200, 200, 255, 0, 0, 255));
    Pages p = DrawThree(dir, [&](XCairoDrawingContext& ctx) {
        auto r = Rect(20, 20, 160, 160);
        XStrokeState stroke;
        stroke.lineWidth = 10;
        ctx.ClipStrokePath(r.get(), nullptr, &stroke, &kIdentity);
        XMatrix unit{200, 0, 0, 200, 0, 0};
        ctx.SetTransform(&kIdentity);
        ctx.FillImage(image.get(), &unit, 1, 1.0);
        ctx.PopClip();
    });
    ASSERT_TRUE(p.finished);
    RgbPixel off = PdfPixel(p.path, 2, 100, 100);
    EXPECT_EQ(off.r, 255);
    EXPECT_EQ(off.g, 255);
    EXPECT_EQ(off.b, 255);
    RgbPixel on = PdfPixel(p.path, 2, 20, 100);
    EXPECT_EQ(on.r, 255);
    EXPECT_LT(on.g, 20);
}

TEST(CairoContext, MimeDataByCompressionAndAlpha)
{
    struct Case {
        const char* name;
        int compression;
        uint8_t cornerAlpha;
        double alpha;
        const char* enc;
    };
    const Case cases[] = {
        {"jpeg opaque", 1, 255, 1.0, "jpeg"},
        {"alpha 254 pixel", 1, 254, 1.0, "image"},
        {"drawn at 0.5", 1, 255, 0.5, "image"},
        {"jpeg 2000", 2, 255, 1.0, "jpx"},
        {"pixels only", 0, 255, 1.0, "image"},
        {"png", 3, 255, 1.0, "image"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        XPixelMap* map = RgbaMap(16, 16, 10, 200, 30, 255);
        map->Row(0)[3] = c.cornerAlpha;
        auto image = MakeImage("/img.png", map);
        Pages p = DrawThree(
            dir,
            [&](XCairoDrawingContext& ctx) {
                XMatrix size{16, 0, 0, 16, 0, 0};
                XMatrix place{2, 0, 0, 2, 10, 10};
                ctx.SetTransform(&place);
                ctx.FillImage(image.get(), &size, 0, c.alpha);
            },
            c.compression,
            [&](XCairoDrawingContext& ctx) {
                // The same image again at another size: the first surface is reused. (On another page: cairo 1.16
                // lists an image painted twice on one page twice in the page's resources, which qpdf warns of.)
                XMatrix other{32, 0, 0, 32, 0, 0};
                ctx.FillImage(image.get(), &other, 0, c.alpha);
            });
        ASSERT_TRUE(p.finished) << c.name;
        auto rows = PdfImages(p.path);
        ASSERT_FALSE(rows.empty()) << c.name;
        std::set<int> objects;
        for (const auto& row : rows) {
            if (row.type == "image") {
                EXPECT_EQ(row.enc, c.enc) << c.name;
                objects.insert(row.object);
            }
        }
        EXPECT_EQ(objects.size(), 1u) << c.name;
        std::string report;
        EXPECT_TRUE(QpdfCheck(p.path, &report)) << c.name << report;
    }
}

// Half-transparent red over white comes out pink whether the map is straight or already premultiplied, in
// DeviceRGB or blue first, and the caller's pixels are left as they were (the image may be shared by later
// brushes). The image goes as soon as it is drawn: a surface that draws from its pixels keeps them.
TEST(CairoContext, TranslucentImagesPremultiplyOnce)
{
    struct Case {
        const char* name;
        uint8_t red;
        int premultiplied;
        XColorSpace* space;
    };
    const Case cases[] = {{"straight", 255, 0, GetDeviceRGB()}, {"premultiplied", 128, 1, GetDeviceRGB()},
        {"straight, blue first", 255, 0, GetDeviceBGR()}, {"premultiplied, blue first", 128, 1, GetDeviceBGR()}};
    for (const Case& c : cases) {
        TempDir dir;
        XPixelMap* map = RgbaMap(8, 8, c.red, 0, 0, 128, c.space);
        map->premultiplied = c.premultiplied;
        auto image = MakeImage("/half.png", map);
        map->Keep(); // for the checks below
        Pages p = DrawThree(dir, [&](XCairoDrawingContext& ctx) {
            // The image's pixels are one unit each: 8 pixels at 12.5 make the square (50, 50)-(150, 150).
            XMatrix size{8, 0, 0, 8, 0, 0};
            XMatrix place{12.5, 0, 0, 12.5, 50, 50};
            ctx.SetTransform(&place);
            ctx.FillImage(image.get(), &size, 0, 1.0);
            image.reset();
        });
        ASSERT_TRUE(p.finished) << c.name;
        RgbPixel px = PdfPixel(p.path, 2, 100, 100);
        EXPECT_EQ(px.r, 255) << c.name;
        EXPECT_NEAR(px.g, 127, 2) << c.name;
        EXPECT_NEAR(px.b, 127, 2) << c.name;
        EXPECT_EQ(map->Row(3)[c.space == GetDeviceBGR() ? 2 : 0], c.red) << c.name;
        EXPECT_EQ(map->Row(3)[3], 128) << c.name;
        EXPECT_EQ(map->premultiplied, c.premultiplied) << c.name;
        map->Release();
    }
}

// A blue-first map that is premultiplied or opaque is cairo's own layout: its surface draws from the map's
// samples. Any other map is copied. An opaque map's surface is RGB24.
TEST(CairoContext, BlueFirstMapsNeedNoCopy)
{
    struct Case {
        const char* name;
        XColorSpace* space;
        uint8_t alpha;
        int premultiplied;
        bool shared;
    };
    const Case cases[] = {{"premultiplied", GetDeviceBGR(), 128, 1, true},
        {"opaque, straight", GetDeviceBGR(), 255, 0, true}, {"translucent, straight", GetDeviceBGR(), 128, 0, false},
        {"DeviceRGB", GetDeviceRGB(), 255, 1, false}};
    for (const Case& c : cases) {
        TempDir dir;
        Pages p = DrawThree(dir, [&](XCairoDrawingContext& ctx) {
            XPixelMap* map = RgbaMap(8, 8, 100, 50, 25, c.alpha, c.space);
            map->premultiplied = c.premultiplied;
            cairo_surface_t* surface = ctx.MakeImageSurface(c.name, map, nullptr, 1.0, !map->premultiplied);
            ASSERT_NE(surface, nullptr) << c.name;
            EXPECT_EQ(cairo_image_surface_get_data(surface) == map->samples, c.shared) << c.name;
            // An opaque image reaches cairo without an alpha channel, which cairo's PDF writer would scan.
            EXPECT_EQ(
                cairo_image_surface_get_format(surface), c.alpha == 255 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32)
                << c.name;
            // B, G, R, A in memory either way.
            const unsigned char* data = cairo_image_surface_get_data(surface);
            const uint8_t expectedRed = c.premultiplied || c.alpha == 255 ? 100 : Div255(100 * c.alpha);
            EXPECT_EQ(data[2], expectedRed) << c.name;
            EXPECT_EQ(data[0], c.premultiplied || c.alpha == 255 ? 25 : Div255(25 * c.alpha)) << c.name;
            map->Release(); // the surface keeps what it draws from
        });
        EXPECT_TRUE(p.finished) << c.name;
    }
}

// An image in a tile is painted with the tile's opacity; its pixels stay the image's own. Drawn at opacity 0
// it must not leave a blank surface behind for the same image drawn later without a tile, and a tile at any
// opacity shares the untiled image's surface (one image object in the file); straight and premultiplied
// pixels give the same tile.
TEST(CairoContext, TiledImagesShareTheImageAndKeepTheirOpacityToThemselves)
{
    const XMatrix size{8, 0, 0, 8, 0, 0};
    const XMatrix place{12.5, 0, 0, 12.5, 50, 50}; // the 8 x 8 image on the square (50, 50)-(150, 150)
    const XMatrix toImage{0.08, 0, 0, 0.08, -4, -4}; // its inverse: the tile's pattern matrix
    const XRect area{50, 50, 150, 150};
    const XRect view{0, 0, 8, 8};
    auto tile = [&](XCairoDrawingContext& ctx, XImage* image, double alpha) {
        auto square = Rect(50, 50, 100, 100);
        ctx.ClipPath(square.get(), nullptr, 0, &kIdentity);
        ctx.BeginTile(&area, &view, &kIdentity, &toImage, 1, 8, 8, 1, 0);
        ctx.SetTransform(&kIdentity);
        ctx.FillImage(image, &size, 0, alpha);
        ctx.EndTile();
        ctx.PopClip();
    };
    auto untiled = [&](XCairoDrawingContext& ctx, XImage* image) {
        ctx.SetTransform(&place);
        ctx.FillImage(image, &size, 0, 1.0);
    };
    // An opaque red image in a tile at `alpha`, then the same image without a tile on the same square.
    auto tileThenUntiled = [&](const TempDir& dir, double alpha) {
        auto red = MakeImage("/red.png", RgbaMap(8, 8, 255, 0, 0, 255));
        return DrawThree(dir, [&](XCairoDrawingContext& ctx) {
            tile(ctx, red.get(), alpha);
            untiled(ctx, red.get());
        });
    };
    {
        TempDir dir;
        Pages p = tileThenUntiled(dir, 0.0);
        ASSERT_TRUE(p.finished);
        RgbPixel px = PdfPixel(p.path, 2, 100, 100);
        EXPECT_EQ(px.r, 255);
        EXPECT_LT(px.g, 10);
    }
    for (double alpha : {1.0, 0.5}) {
        // The tile's opacity is applied as it is painted: one image object serves both drawings.
        TempDir dir;
        Pages p = tileThenUntiled(dir, alpha);
        ASSERT_TRUE(p.finished);
        // Image objects as qpdf reads them (pdfimages does not list those inside tiling patterns).
        const std::string json = QpdfJson(p.path);
        size_t images = 0;
        for (size_t at = json.find("\"/Subtype\": \"/Image\""); at != std::string::npos;
             at = json.find("\"/Subtype\": \"/Image\"", at + 1))
            ++images;
        EXPECT_EQ(images, 1u) << alpha;
        RgbPixel px = PdfPixel(p.path, 2, 100, 100);
        EXPECT_EQ(px.r, 255) << alpha;
        EXPECT_LT(px.g, 10) << alpha;
    }
    for (int premultiplied : {0, 1}) {
        TempDir dir;
        XPixelMap* map = RgbaMap(8, 8, premultiplied ? 128 : 255, 0, 0, 128);
        map->premultiplied = premultiplied;
        auto half = MakeImage("/half.png", map);
        Pages p = DrawThree(dir, [&](XCairoDrawingContext& ctx) { tile(ctx, half.get(), 0.5); });
        ASSERT_TRUE(p.finished);
        // Alpha 128 x 0.5 is 64 of 255 red over white.
        RgbPixel px = PdfPixel(p.path, 2, 100, 100);
        EXPECT_EQ(px.r, 255) << premultiplied;
        EXPECT_NEAR(px.g, 191, 3) << premultiplied;
        EXPECT_NEAR(px.b, 191, 3) << premultiplied;
    }
}

TEST(CairoContext, OversizedImagesAreSkipped)
{
    TempDir dir;
    auto wide = MakeImage("/wide.png", RgbaMap(40000, 1, 0, 0, 0, 255));
    Pages p = DrawThree(dir, [&](XCairoDrawingContext& ctx) {
        XMatrix size{40000, 0, 0, 1, 0, 0};
        ctx.FillImage(wide.get(), &size, 0, 1.0);
        EXPECT_THROW(ctx.GetImageSurface("/x", wide->GetPixelMap(0, 0), 1.0), XError);
    });
    EXPECT_TRUE(p.finished);
    EXPECT_TRUE(PdfImages(p.path).empty());
}

TEST(CairoContext, OutlineStopsAtADestinationItCannotMake)
{
    TempDir dir;
    std::filesystem::path path = dir / "o.pdf";
    cairo_surface_t* surface = CreatePdfSurfaceAtPath(path.c_str(), 200, 200);
    cairo_t* cr = cairo_create(surface);
    {
        XCairoDrawingContext ctx(cr, surface);
        pdf_surface_show_page(cr, surface, 0);
        auto first = std::make_unique<XOutlineItem>();
        first->SetTitle("First", 5);
        first->destination = std::make_unique<XGotoDestination>();
        first->firstChild = std::make_unique<XOutlineItem>();
        first->firstChild->SetTitle("Child", 5);
        first->firstChild->destination = std::make_unique<XGotoDestination>();
        first->nextSibling = std::make_unique<XOutlineItem>();
        first->nextSibling->SetTitle("Uri", 3);
        first->nextSibling->destination = std::make_unique<XURIDestination>();
        first->nextSibling->nextSibling = std::make_unique<XOutlineItem>();
        first->nextSibling->nextSibling->SetTitle("Third", 5);
        first->nextSibling->nextSibling->destination = std::make_unique<XGotoDestination>();
        ctx.AddDocumentOutline(surface, first.get());
    }
    cairo_destroy(cr);
    ASSERT_TRUE(pdf_surface_finish(surface));
    cairo_surface_destroy(surface);
    auto entries = PdfOutline(path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].title, "First");
    EXPECT_EQ(entries[1].title, "Child");
    EXPECT_EQ(entries[1].depth, 1);
}

TEST(CairoContext, GlyphRunsBecomeText)
{
    TestFonts::LoadedFonts fonts;
    XFont* font = fonts.LoadFile(TestFonts::DejaVuSans());
    ASSERT_NE(font, nullptr);
    XText text(font, XMatrix{30, 0, 0, 30, 0, 0}, kIdentity, 30, 0);
    double x = 20;
    for (char c : std::string("Hello")) {
        text.AddGlyph(static_cast<int32_t>(FT_Get_Char_Index(font->face, static_cast<FT_ULong>(c))), c, x, 100);
        x += 20;
    }
    // Glyph ids the face does not have are left out rather than failing the context.
    text.AddGlyph(-1, 'x', x, 100);
    text.AddGlyph(1000000, 'y', x, 100);
    TempDir dir;
    Pages p = DrawThree(dir, [&](XCairoDrawingContext& ctx) {
        ctx.FillText(&text, &kIdentity, GetDeviceRGB(), kBlue, 1);
        XStrokeState stroke;
        ctx.StrokeText(&text, &stroke, &kIdentity, GetDeviceRGB(), kRed, 1);
        ctx.ClipText(&text, &kIdentity, 0);
        ctx.PopClip();
    });
    ASSERT_TRUE(p.finished);
    EXPECT_EQ(p.recorded, 3);
    CommandResult t = RunCommand({"pdftotext", "-f", "2", "-l", "2", p.path.string(), "-"});
    std::string letters;
    for (char c : t.out)
        if (c != ' ' && c != '\n' && c != '\f')
            letters += c;
    EXPECT_NE(letters.find("Hello"), std::string::npos) << t.out;
    EXPECT_NE(RunCommand({"pdffonts", p.path.string()}).out.find("DejaVuSans"), std::string::npos);
    EXPECT_TRUE(QpdfCheck(p.path));
    EXPECT_EQ(PdfPixel(p.path, 3, 100, 100).r, 255);
}

// A run longer than the glyph array the context keeps between runs is drawn whole, and so is a short run after
// it: every glyph reaches the page's text.
TEST(CairoContext, LongAndShortRunsDrawEveryGlyph)
{
    TestFonts::LoadedFonts fonts;
    XFont* font = fonts.LoadFile(TestFonts::DejaVuSans());
    ASSERT_NE(font, nullptr);
    const auto glyphOf = [&](char c) {
        return static_cast<int32_t>(FT_Get_Char_Index(font->face, static_cast<FT_ULong>(c)));
    };
    constexpr int kLong = 5000, kPerLine = 100;
    XText longRun(font, XMatrix{2, 0, 0, 2, 0, 0}, kIdentity, 2, 0);
    for (int i = 0; i < kLong; ++i)
        longRun.AddGlyph(glyphOf('A'), 'A', 10 + (i % kPerLine) * 1.8, 10 + (i / kPerLine) * 2.5);
    XText shortRun(font, XMatrix{10, 0, 0, 10, 0, 0}, kIdentity, 10, 0);
    for (int i = 0; i < 3; ++i)
        shortRun.AddGlyph(glyphOf('B'), 'B', 20 + i * 8, 180);
    TempDir dir;
    Pages p = DrawThree(dir, [&](XCairoDrawingContext& ctx) {
        ctx.FillText(&longRun, &kIdentity, GetDeviceRGB(), kBlue, 1);
        ctx.FillText(&shortRun, &kIdentity, GetDeviceRGB(), kRed, 1);
    });
    ASSERT_TRUE(p.finished);
    const std::string text = RunCommand({"pdftotext", "-f", "2", "-l", "2", p.path.string(), "-"}).out;
    EXPECT_EQ(std::count(text.begin(), text.end(), 'A'), kLong);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'B'), 3);
}

// Glyph runs held back and drawn together must give the page they give drawn one by one: same pixels, in the
// same order against other drawing, under their own clip, colour and group.
TEST(CairoContext, HeldGlyphRunsDrawAsTheyWouldOneByOne)
{
    TestFonts::LoadedFonts fonts;
    XFont* font = fonts.LoadFile(TestFonts::DejaVuSans());
    ASSERT_NE(font, nullptr);
    auto word = [&](const char* letters, double x, double y) {
        auto text = std::make_unique<XText>(font, XMatrix{24, 0, 0, 24, 0, 0}, kIdentity, 24, 0);
        for (const char* c = letters; *c; ++c, x += 14)
            text->AddGlyph(static_cast<int32_t>(FT_Get_Char_Index(font->face, static_cast<FT_ULong>(*c))), *c, x, y);
        return text;
    };
    const double kGreen[3] = {0, 0.5, 0};
    auto page = [&](XCairoDrawingContext& ctx, bool oneByOne) {
        auto fill = [&](XText* text, const double* colour, double alpha) {
            ctx.SaveState();
            ctx.FillText(text, &kIdentity, GetDeviceRGB(), colour, alpha);
            ctx.RestoreState();
            if (oneByOne)
                ctx.EndTextRun();
        };
        // Words of one run across the elements' save and restore.
        auto a = word("Held", 10, 30), b = word("words", 80, 30), c = word("one", 10, 60);
        fill(a.get(), kBlue, 1);
        fill(b.get(), kBlue, 1);
        fill(c.get(), kBlue, 1);
        // A square drawn later covers the start of the first line.
        auto square = Rect(5, 5, 30, 30);
        ctx.FillPath(square.get(), 0, &kIdentity, GetDeviceRGB(), kRed, 1);
        // Under a clip of the left half: the right half of this line stays white.
        auto left = Rect(0, 0, 100, 200);
        ctx.ClipPath(left.get(), nullptr, 0, &kIdentity);
        auto d = word("clipped line", 10, 100);
        fill(d.get(), kBlue, 1);
        ctx.PopClip();
        // The same clip ended by a plain restore, with a word of the held run's kind on either side of it.
        auto d2 = word("clipped again", 10, 115), d3 = word("after", 120, 190);
        ctx.ClipPath(left.get(), nullptr, 0, &kIdentity);
        ctx.FillText(d2.get(), &kIdentity, GetDeviceRGB(), kBlue, 1);
        if (oneByOne)
            ctx.EndTextRun();
        ctx.RestoreState();
        fill(d3.get(), kBlue, 1);
        // Another colour, a translucent word, and words inside a group.
        auto e = word("green", 10, 130), f = word("half", 90, 130), g = word("grouped", 10, 160);
        fill(e.get(), kGreen, 1);
        fill(f.get(), kBlue, 0.5);
        XRect area{0, 0, 200, 200};
        ctx.BeginGroup(&area, 1, 0, 0, 0.7);
        fill(g.get(), kBlue, 1);
        ctx.EndGroup();
    };
    TempDir heldDir, eachDir;
    Pages held = DrawThree(heldDir, [&](XCairoDrawingContext& ctx) { page(ctx, false); });
    Pages each = DrawThree(eachDir, [&](XCairoDrawingContext& ctx) { page(ctx, true); });
    ASSERT_TRUE(held.finished && each.finished);
    auto pixels = [](const std::filesystem::path& pdf) {
        return RunCommand({"pdftoppm", "-f", "2", "-l", "2", "-r", "144", pdf.string()}).out;
    };
    const std::string heldPixels = pixels(held.path);
    ASSERT_GT(heldPixels.size(), 100000u);
    EXPECT_TRUE(heldPixels == pixels(each.path));
    // The clips held: right of x = 100 pt the two clipped lines leave the page white (144 dpi: 2 px a point).
    int width = 0, height = 0, depth = 0, used = 0;
    ASSERT_EQ(std::sscanf(heldPixels.c_str(), "P6 %d %d %d%n", &width, &height, &depth, &used), 3);
    const size_t start = static_cast<size_t>(used) + 1;
    ASSERT_EQ(heldPixels.size(), start + size_t(width) * size_t(height) * 3);
    int inked = 0;
    for (int y = 2 * 84; y <= 2 * 108; ++y)
        for (int x = 2 * 102; x < 2 * 198; ++x)
            inked += static_cast<unsigned char>(heldPixels[start + (size_t(y) * size_t(width) + size_t(x)) * 3]) != 255;
    EXPECT_EQ(inked, 0);
}

namespace {

// A PDF (200 x 200 pt) with one page per drawer, each page shown after its drawer returns.
std::filesystem::path DrawPages(
    const TempDir& dir, const char* name, const std::vector<std::function<void(XCairoDrawingContext&)>>& pages)
{
    const std::filesystem::path path = dir / name;
    cairo_surface_t* surface = CreatePdfSurfaceAtPath(path.c_str(), 200, 200);
    EXPECT_NE(surface, nullptr);
    cairo_t* cr = cairo_create(surface);
    {
        XCairoDrawingContext ctx(cr, surface);
        int64_t index = 0;
        for (const auto& draw : pages) {
            pdf_surface_set_size(surface, 200, 200);
            draw(ctx);
            ctx.EndTextRun();
            EXPECT_TRUE(pdf_surface_show_page(cr, surface, index++));
        }
    }
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    EXPECT_TRUE(pdf_surface_finish(surface));
    cairo_surface_destroy(surface);
    return path;
}

// pdftoppm's rendering of one page as PPM bytes.
std::string PageRaster(const std::filesystem::path& pdf, int page)
{
    const std::string prefix = pdf.string() + "-p" + std::to_string(page);
    RunCommand({"pdftoppm", "-r", "36", "-f", std::to_string(page), "-l", std::to_string(page), "-singlefile",
        pdf.string(), prefix});
    return ReadWholeFile(prefix + ".ppm");
}

} // namespace

// A page that fails inside an opacity-mask group, a group and a tile: AbortPage closes all of them, so the page
// can be shown and the pages around it render exactly as they do alone.
TEST(CairoContext, AbortPageClosesWhatAFailedPageOpened)
{
    auto first = [](XCairoDrawingContext& ctx) {
        auto r = Rect(20, 20, 100, 60);
        ctx.FillPath(r.get(), 0, &kIdentity, GetDeviceRGB(), kBlue, 1);
    };
    auto third = [](XCairoDrawingContext& ctx) {
        ctx.SaveState();
        auto clip = Rect(40, 40, 120, 120);
        ctx.ClipPath(clip.get(), nullptr, 0, &kIdentity);
        auto r = Rect(50, 50, 100, 100);
        ctx.FillPath(r.get(), 0, &kIdentity, GetDeviceRGB(), kRed, 0.5);
        ctx.PopClip();
        ctx.RestoreState();
    };
    auto failing = [](XCairoDrawingContext& ctx) {
        auto r = Rect(0, 0, 200, 200);
        ctx.FillPath(r.get(), 0, &kIdentity, GetDeviceRGB(), kRed, 1);
        const XMatrix scale{3, 0, 0, 3, 0, 0};
        ctx.SaveState();
        ctx.ConcatTransform(&scale);
        auto clip = Rect(0, 0, 10, 10);
        ctx.ClipPath(clip.get(), nullptr, 0, &kIdentity);
        const XRect area{0, 0, 200, 200};
        ctx.BeginMask(&area, 0, nullptr, nullptr, XBrushLinearGradient);
        ctx.FillPath(r.get(), 0, &kIdentity, GetDeviceRGB(), kBlue, 1);
        ctx.EndMask();
        ctx.BeginGroup(&area, 1, 0, 0, 0.5);
        const XRect view{0, 0, 20, 20};
        ctx.BeginTile(&area, &view, &kIdentity, &kIdentity, 1, 20, 20, 0, 0);
        ctx.FillPath(r.get(), 0, &kIdentity, GetDeviceRGB(), kBlue, 1);
        // The page fails here.
        ctx.AbortPage();
    };
    TempDir dir;
    const auto three = DrawPages(dir, "three.pdf", {first, failing, third});
    const auto alone = DrawPages(dir, "alone.pdf", {first, third});
    EXPECT_TRUE(QpdfCheck(three));
    EXPECT_EQ(PdfInfo(three)["Pages"], "3");
    const std::string page1 = PageRaster(three, 1), page3 = PageRaster(three, 3);
    ASSERT_FALSE(page1.empty());
    EXPECT_EQ(page1, PageRaster(alone, 1));
    EXPECT_EQ(page3, PageRaster(alone, 2));
    // What the failed page drew before its groups stays: its red background.
    EXPECT_EQ(PdfPixel(three, 2, 190, 190).r, 255);
    EXPECT_EQ(PdfPixel(three, 2, 190, 190).g, 0);
}

namespace {

struct ShadeRelease {
    void operator()(XShade* s) const { s->Release(); }
};
using ShadePtr = std::unique_ptr<XShade, ShadeRelease>;

// A DeviceRGB gradient from red to blue as the XPS reader builds it for the PDF road: linear from (x0, 0) to
// (x1, 0), or radial from the circle (x0, 0, 0) to the circle (x1, 0, r1).
ShadePtr RedToBlue(int32_t type, double x0, double x1, double r1, int32_t spread)
{
    ShadePtr s(new XShade);
    s->m_ColorSpace = GetDeviceRGB();
    s->m_ColorSpace->Keep();
    s->m_Type = type;
    s->m_Extend[0] = s->m_Extend[1] = 1;
    s->m_SpreadMethod = spread;
    s->SetGeometry(x0, 0, 0, x1, 0, r1);
    s->m_StopCount = 2;
    s->m_Stops = std::make_unique<XShadeStop[]>(2);
    const double stops[2][5] = {{0, 1, 0, 0, 1}, {1, 0, 0, 1, 1}};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 5; ++k)
            s->m_Stops[i].v[k] = stops[i][k];
    return s;
}

} // namespace

// A shading goes into the PDF as a shading unless a viewer could not draw it: a space squeezed to almost
// nothing (poppler's cairo renderer fails the page) or a Repeat or Reflect spread of more periods than the limit
// over what it paints (cairo writes a function per period: gigabytes for a flat ellipse). Those are painted as an
// image of the clip, which every viewer draws, in their colours.
TEST(CairoContext, ShadingsViewersCannotDrawBecomeImages)
{
    struct Case {
        const char* name;
        int32_t type;
        double x0, x1, r1;
        int32_t spread;
        XMatrix matrix;
        bool image;
        RgbPixel at100; // the colour at (100, 100) pt, within 40 a channel
    };
    const Case cases[] = {
        {"a plain linear pad", kShadeLinear, 50, 150, 0, kSpreadPad, kIdentity, false, {127, 0, 127}},
        {"2000 periods: still a shading", kShadeLinear, 0, 0.05, 0, kSpreadRepeat, kIdentity, false, {-1, 0, -1}},
        // 10000 periods finer than a pixel: their average, purple.
        {"10000 periods", kShadeLinear, 0, 0.01, 0, kSpreadRepeat, kIdentity, true, {127, 0, 127}},
        {"a space squeezed to 1e-5 across", kShadeLinear, 0, 2, 0, kSpreadPad, XMatrix{100, 0, 0, 1e-5, 0, 0}, true,
            {127, 0, 127}},
        {"a radial stretched two million times more one way than the other", kShadeRadial, 0, 0, 1, kSpreadPad,
            XMatrix{1e4, 0, 0, 0.005, 100, 100}, true, {-1, -1, -1}},
        // The focus on the rim: rings without end.
        {"a reflected radial, focus on its rim", kShadeRadial, 150, 100, 50, kSpreadReflect, kIdentity, true,
            {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const ShadePtr shade = RedToBlue(c.type, c.x0, c.x1, c.r1, c.spread);
        const auto pdf = DrawPages(dir, "shade.pdf", {[&](XCairoDrawingContext& ctx) {
            auto clip = Rect(20, 20, 160, 160);
            ctx.ClipPath(clip.get(), nullptr, 0, &kIdentity);
            ctx.FillShade(shade.get(), &c.matrix, 0, 1);
            ctx.PopClip();
        }});
        EXPECT_TRUE(QpdfCheck(pdf)) << c.name;
        EXPECT_LT(std::filesystem::file_size(pdf), 512u * 1024) << c.name;
        const std::string bytes = ReadWholeFile(pdf);
        EXPECT_EQ(bytes.find("/ShadingType") == std::string::npos, c.image) << c.name;
        EXPECT_EQ(!PdfImages(pdf).empty(), c.image) << c.name;
        const RgbPixel p = PdfPixel(pdf, 1, 100, 100);
        ASSERT_GE(p.r, 0) << c.name;
        // Something of the gradient is painted: the ground is not left white.
        EXPECT_FALSE(p.r == 255 && p.g == 255 && p.b == 255) << c.name;
        for (const auto& [want, got] : {std::pair{c.at100.r, p.r}, {c.at100.g, p.g}, {c.at100.b, p.b}}) {
            if (want >= 0) {
                EXPECT_NEAR(got, want, 40) << c.name;
            }
        }
    }
}
