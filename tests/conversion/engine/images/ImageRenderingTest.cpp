// The rendering step: orientation matrices, rendered images in every colour model, watermark places and
// watermarks drawn on a canvas.
#include "engine/images/ImageRendering.h"

#include "engine/images/EngineImage.h"
#include "engine/images/XImageConverter.h"

#include "ImageIODecoders.h"
#include "ImageWriters.h"
#include "TestFonts.h"
#include "XColorSpace.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstddef>
#include <jpeglib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <utility>

namespace {

using Corner = std::pair<int, int>; // (column, row) of a corner, 0 or 1 each, rows counted from the top

// The independent model: turn first (counter-clockwise quarters), then mirror the result.
Corner Expected(Corner c, int quarters, int flips)
{
    for (int i = 0; i < ((quarters % 4) + 4) % 4; ++i)
        c = {c.second, 1 - c.first};
    if (flips & 1)
        c.first = 1 - c.first;
    if (flips & 2)
        c.second = 1 - c.second;
    return c;
}

// Where the centre of a corner pixel of a W x H image lands in the output (W' x H'), as a corner.
Corner Mapped(const XMatrix& m, Corner c, int W, int H, int outW, int outH)
{
    const double x = c.first ? W - 0.5 : 0.5;
    const double y = c.second ? 0.5 : H - 0.5; // y up: the top row is at H - 0.5
    const double ox = m.a * x + m.c * y + m.e;
    const double oy = m.b * x + m.d * y + m.f;
    const int column = static_cast<int>(std::floor(ox));
    const int rowFromTop = outH - 1 - static_cast<int>(std::floor(oy));
    return {column == 0 ? 0 : (column == outW - 1 ? 1 : -1), rowFromTop == 0 ? 0 : (rowFromTop == outH - 1 ? 1 : -1)};
}

} // namespace

TEST(RenderImage, OrientationMatrices)
{
    const int W = 3, H = 2;
    for (int angle : {0, 90, 180, 270, -90, -180, -270, 360, 45}) {
        for (int flips : {0, 1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << "angle " << angle << " flips " << flips);
            const XMatrix m = OrientationTransform(W, H, flips, angle);
            // 360 and 45 are no quarter turn the table knows: they draw unturned.
            const int quarters = (angle == 360 || angle == 45) ? 0 : angle / 90;
            const bool swapped = (quarters % 2) != 0;
            const int outW = swapped ? H : W;
            const int outH = swapped ? W : H;
            // Both flips add a half turn to the angle first: 45 becomes 225, which draws unturned and unflipped.
            const int effectiveFlips = (angle == 45 && flips == 3) ? 0 : flips;
            for (Corner c : {Corner{0, 0}, Corner{1, 0}, Corner{0, 1}, Corner{1, 1}})
                EXPECT_EQ(Mapped(m, c, W, H, outW, outH), Expected(c, quarters, effectiveFlips))
                    << "corner " << c.first << "," << c.second;
        }
    }
    // A quarter turn counter-clockwise: the top-left pixel lands bottom left.
    EXPECT_EQ(Mapped(OrientationTransform(W, H, 0, 90), {0, 0}, W, H, H, W), Corner(0, 1));
    // Both flips equal a half turn.
    const XMatrix both = OrientationTransform(W, H, 3, 0);
    const XMatrix half = OrientationTransform(W, H, 0, 180);
    EXPECT_EQ(std::make_tuple(both.a, both.b, both.c, both.d, both.e, both.f),
        std::make_tuple(half.a, half.b, half.c, half.d, half.e, half.f));
}

TEST(Watermarks, Place)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        double x0, x1, canvas, reference, scale;
        double expected;
    } rows[] = {
        {"left edge nearest", 10, 110, 2000, 1000, 1, 20},
        {"10 on a 1000 reference", 10, 60, 500, 1000, 1, 5},
        {"centre nearest", 450, 550, 2000, 1000, 2, 1000 - 100},
        {"centre off by 20", 470, 570, 2000, 1000, 2, 1000 + 40 - 100},
        {"right edge nearest", 880, 980, 2000, 1000, 2, 2000 - 40 - 200},
        {"tie between left and centre", 100, 700, 2000, 1000, 1, 0},
        {"tie of all three", 0, 1000, 2000, 1000, 1, 0},
        {"reference 0 counts as the canvas", 10, 110, 2000, 0, 1, 10},
        {"negative reference counts as the canvas", 10, 110, 2000, -5, 1, 10},
        {"NaN reference counts as the canvas", 10, 110, 2000, nan, 1, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const XPoint p = PlaceWatermark(
            row.x0, row.x0, row.x1, row.x1, row.canvas, row.canvas, row.reference, row.reference, row.scale, row.scale);
        EXPECT_DOUBLE_EQ(p.x, row.expected);
        EXPECT_DOUBLE_EQ(p.y, row.expected);
    }
    // Centred on the reference, centred on the canvas: a 100-wide mark scaled by 3 on a 1500 canvas.
    const XPoint centred = PlaceWatermark(450, 0, 550, 10, 1500, 900, 1000, 700, 3, 3);
    EXPECT_DOUBLE_EQ(centred.x + 100 * 3 / 2.0, 750);
    // x and y are placed independently: left for x, top for y.
    const XPoint mixed = PlaceWatermark(10, 650, 60, 690, 1000, 1400, 1000, 700, 1, 1);
    EXPECT_DOUBLE_EQ(mixed.x, 10);
    EXPECT_DOUBLE_EQ(mixed.y, 1400 - 10 * 2 - 40);
}

namespace {

using Rgba = std::array<uint8_t, 4>;

// An image of straight RGBA samples as the sources give them.
std::shared_ptr<const EngineImage> MakeImage(int w, int h, const std::function<Rgba(int, int)>& pixel, bool alpha)
{
    const XIRect bounds{0, 0, w, h};
    XPixelMap* map = XPixelMap::Create(GetDeviceRGB(), &bounds, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba p = pixel(x, y);
            std::copy(p.begin(), p.end(), map->Row(y) + 4 * x);
        }
    map->premultiplied = 0;
    EngineImageInfo info;
    info.pixelWidth = w;
    info.pixelHeight = h;
    info.hasAlpha = alpha;
    return EngineImage::FromPixelMap(map, info);
}

// The straight colour of a rendered image's pixel (rows from the top).
Rgba PixelOf(const EngineImage& image, int x, int y)
{
    const XPixelMap* map = image.Pixels();
    const uint8_t* p = map->Row(y) + map->m_Channels * x;
    const bool bgr = map->colorSpace == GetDeviceBGR();
    Rgba v{bgr ? p[2] : p[0], p[1], bgr ? p[0] : p[2], p[3]};
    if (map->premultiplied && v[3] != 0 && v[3] != 255)
        for (int c = 0; c < 3; ++c)
            v[c] = static_cast<uint8_t>(std::min(255, (v[c] * 255 + v[3] / 2) / v[3]));
    return v;
}

// A converter that hands the rendered image back (returnImage) or keeps the encoded bytes (keepData).
struct Render {
    XImageConverter converter;
    explicit Render(bool keepBytes, int32_t type = 7, int32_t model = 1)
    {
        converter.imageType = type;
        converter.colorModel = model;
        converter.quality = 0.9;
        if (keepBytes)
            converter.keepData = 1;
        else
            converter.returnImage = 1;
    }
    bool Run(const std::shared_ptr<const EngineImage>& image, int64_t w, int64_t h, bool sharpen = false)
    {
        return RenderImage(&converter, image, w, h, sharpen, EngineRect{0, 0, double(w), double(h)});
    }
};

const Rgba kSix[6] = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};

// A TIFF's photometric, sample counts and first row, read by libtiff from a file of the bytes.
struct TiffSamples {
    int photometric = -1;
    int samplesPerPixel = 0;
    int extraSamples = 0;
    std::vector<uint8_t> row;
};

TiffSamples ReadTiffBytes(const std::vector<uint8_t>& bytes)
{
    TiffSamples result;
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "render-image.tif";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return result;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff) {
        uint16_t photometric = 0, spp = 0, extraCount = 0;
        uint16_t* extra = nullptr;
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
        if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
            result.extraSamples = extraCount;
        result.photometric = photometric;
        result.samplesPerPixel = spp;
        result.row.resize(TIFFScanlineSize(tiff));
        if (TIFFReadScanline(tiff, result.row.data(), 0, 0) != 1)
            result.row.clear();
        TIFFClose(tiff);
    }
    std::filesystem::remove(path);
    return result;
}

bool Near(const Rgba& a, const Rgba& b, int tolerance)
{
    for (int c = 0; c < 4; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > tolerance)
            return false;
    return true;
}

} // namespace

TEST(RenderImage, Orientation)
{
    // An asymmetric 3 x 2 image: six colours; each pixel must land where turning (counter-clockwise quarters)
    // and then mirroring puts it.
    const auto image = MakeImage(
        3, 2, [](int x, int y) { return kSix[y * 3 + x]; }, false);
    for (int angle : {0, 90, 180, 270}) {
        for (int flips : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message() << "angle " << angle << " flips " << flips);
            Render render(false);
            render.converter.rotation = angle;
            render.converter.flips = flips;
            ASSERT_TRUE(render.Run(image, 3, 2));
            const EngineImage& out = *render.converter.resultImage;
            const bool swapped = angle % 180 != 0;
            ASSERT_EQ(out.PixelWidth(), swapped ? 2 : 3);
            ASSERT_EQ(out.PixelHeight(), swapped ? 3 : 2);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) {
                    int c = x, r = y, w = 3, h = 2;
                    for (int q = 0; q < angle / 90; ++q) {
                        const int nc = r, nr = w - 1 - c;
                        c = nc;
                        r = nr;
                        std::swap(w, h);
                    }
                    if (flips & 1)
                        c = w - 1 - c;
                    if (flips & 2)
                        r = h - 1 - r;
                    EXPECT_TRUE(Near(PixelOf(out, c, r), kSix[y * 3 + x], 2)) << "source pixel " << x << "," << y;
                }
        }
    }
    // A quarter turn counter-clockwise: the top-left pixel lands bottom left.
    Render turned(false);
    turned.converter.rotation = 90;
    ASSERT_TRUE(turned.Run(image, 3, 2));
    EXPECT_TRUE(Near(PixelOf(*turned.converter.resultImage, 0, 2), kSix[0], 2));
    // Both flips give the picture of a half turn.
    Render both(false), half(false);
    both.converter.flips = 3;
    half.converter.rotation = 180;
    ASSERT_TRUE(both.Run(image, 3, 2));
    ASSERT_TRUE(half.Run(image, 3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(PixelOf(*both.converter.resultImage, x, y), PixelOf(*half.converter.resultImage, x, y));

    // The alpha mask follows the same drawing: alpha per pixel turned like the colour.
    const auto translucent = MakeImage(
        3, 2,
        [](int x, int y) {
            return Rgba{0, 0, 0, uint8_t(40 * (y * 3 + x) + 30)};
        },
        true);
    const auto source = CanvasSource::FromImage(*translucent);
    ASSERT_TRUE(source);
    const std::optional<AlphaMask> mask =
        CreateAlphaMask(source->Image(), 2, 3, OrientationTransform(3, 2, 0, 90), EngineRect{0, 0, 3, 2});
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->stride % 16, 0);
    // Source (x, y) lands at column y, row 2 - x after the quarter turn.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_NEAR(mask->alpha[size_t(2 - x) * mask->stride + y], 40 * (y * 3 + x) + 30, 1) << x << "," << y;
}

TEST(RenderImage, Rotation90)
{
    const auto image = MakeImage(
        400, 300,
        [](int x, int) {
            return Rgba{uint8_t(x % 256), 90, 30, 255};
        },
        false);
    Render render(true);
    render.converter.rotation = 90;
    render.converter.resolutionX = 100;
    render.converter.resolutionY = 200;
    ASSERT_TRUE(render.Run(image, 400, 300));
    EXPECT_EQ(render.converter.resolutionX, 200);
    EXPECT_EQ(render.converter.resolutionY, 100);
    const DecodedImage png = DecodePngBytes(render.converter.encodedData);
    ASSERT_TRUE(png.error.empty()) << png.error;
    EXPECT_EQ(png.width, 300);
    EXPECT_EQ(png.height, 400);
    ASSERT_TRUE(png.hasResolution);
    EXPECT_NEAR(png.xResolution, 200 / 0.0254, 1);
    EXPECT_NEAR(png.yResolution, 100 / 0.0254, 1);
    EXPECT_EQ(png.channels, 3); // an opaque result is written without alpha

    // The resolution rules: outputResolution wins; else a fit box in points raises the resolution.
    struct Row {
        double output, fitW, fitH;
        int32_t orientation;
        double expected;
    } rows[] = {
        {300, 100, 100, 0, 300}, {0, 200, 200, 0, 144}, // 400 x 300 into 200 x 200: 400 / 200 x 72
        {0, 1000, 1000, 0, 50}, // fits already: unchanged
        {0, 200, 100, 6, 288}, // orientation 5..8 swaps the sides: 300 x 400 into 200 x 100, 400 / 100 x 72
    };
    for (const Row& row : rows) {
        Render fit(false);
        fit.converter.resolutionX = fit.converter.resolutionY = 50;
        fit.converter.outputResolution = row.output;
        fit.converter.fitBoxWidth = row.fitW;
        fit.converter.fitBoxHeight = row.fitH;
        fit.converter.orientation = row.orientation;
        ASSERT_TRUE(fit.Run(image, 400, 300));
        EXPECT_DOUBLE_EQ(fit.converter.resolutionX, row.expected);
        EXPECT_DOUBLE_EQ(fit.converter.resolutionY, row.expected);
        EXPECT_DOUBLE_EQ(fit.converter.resultImage->Info().xDPI, row.expected);
    }

    // A bitmap that cannot be made, or an image that cannot be drawn: false, nothing kept.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Render big(true);
    EXPECT_FALSE(big.Run(image, kCairoMaxSide + 1, 10));
    EXPECT_FALSE(big.Run(image, 0, 10));
    EXPECT_FALSE(RenderImage(&big.converter, image, 40, 30, false, EngineRect{nan, 0, 40, 30}));
    EXPECT_FALSE(RenderImage(&big.converter, image, 40, 30, false, EngineRect{0, 0, -40, 30}));
    EXPECT_TRUE(big.converter.encodedData.empty());
}

TEST(RenderImage, ColourModels)
{
    const auto halfRed = MakeImage(
        8, 8,
        [](int, int) {
            return Rgba{255, 0, 0, 128};
        },
        true);
    const auto opaque = MakeImage(
        8, 8,
        [](int x, int) {
            return x < 4 ? Rgba{255, 0, 0, 255} : Rgba{255, 255, 255, 255};
        },
        false);

    // An RGBA source asked for CMYK JPEG is drawn in RGB (alpha forces RGB for CMYK unless the output is TIFF).
    Render jpeg(true, 4, 2);
    ASSERT_TRUE(jpeg.Run(halfRed, 8, 8));
    EXPECT_EQ(jpeg.converter.colorModel, 1);
    DecodedImage decoded = DecodeJpegBytes(jpeg.converter.encodedData);
    ASSERT_TRUE(decoded.error.empty()) << decoded.error;
    EXPECT_EQ(decoded.channels, 3);

    // CMYK TIFF: five samples, its alpha kept from the mask, the colour straight (red: no cyan, full magenta
    // and yellow, no black).
    Render tiff(true, 13, 1);
    ASSERT_TRUE(tiff.Run(halfRed, 8, 8));
    const TiffSamples cmyk = ReadTiffBytes(tiff.converter.encodedData);
    EXPECT_EQ(cmyk.photometric, PHOTOMETRIC_SEPARATED);
    ASSERT_EQ(cmyk.samplesPerPixel, 5);
    EXPECT_EQ(cmyk.extraSamples, 1);
    ASSERT_GE(cmyk.row.size(), 5u * 4);
    const uint8_t* p = &cmyk.row[3 * 5];
    EXPECT_NEAR(p[4], 128, 1);
    EXPECT_NEAR(p[0], 0, 2);
    EXPECT_NEAR(p[1], 255, 2);
    EXPECT_NEAR(p[2], 255, 2);
    EXPECT_NEAR(p[3], 0, 2);

    // The (255, 0, 0, 128) pixel to PNG: premultiplied once, straightened once.
    Render png(true, 7, 1);
    ASSERT_TRUE(png.Run(halfRed, 8, 8));
    decoded = DecodePngBytes(png.converter.encodedData);
    ASSERT_TRUE(decoded.error.empty()) << decoded.error;
    ASSERT_EQ(decoded.channels, 4);
    EXPECT_TRUE(Near(
        Rgba{decoded.samples[0], decoded.samples[1], decoded.samples[2], decoded.samples[3]}, Rgba{255, 0, 0, 128}, 1));

    // CMYK JPEG of an opaque source: the CMYK encoder's file (Adobe marker; stored inverted, so no ink is 255).
    Render cmykJpeg(true, 4, 2);
    ASSERT_TRUE(cmykJpeg.Run(opaque, 8, 8));
    const std::vector<uint8_t>& bytes = cmykJpeg.converter.encodedData;
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), bytes.size());
    ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(info.jpeg_color_space, JCS_CMYK);
    EXPECT_TRUE(info.saw_Adobe_marker);
    info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    std::vector<uint8_t> row(size_t(info.output_width) * 4);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    EXPECT_GE(row[0], 245); // red: no cyan
    EXPECT_LE(row[1], 10); // full magenta
    EXPECT_GE(row[7 * 4 + 1], 245); // white: no ink
    EXPECT_GE(row[7 * 4 + 3], 245);

    // Gray stays gray after sharpening, and the sharpening shows at the edge.
    Render gray(true, 7, 3), sharpGray(true, 7, 3);
    ASSERT_TRUE(gray.Run(opaque, 8, 8));
    ASSERT_TRUE(sharpGray.Run(opaque, 8, 8, true));
    const std::vector<uint8_t>& plainBytes = gray.converter.encodedData;
    const std::vector<uint8_t>& sharpBytes = sharpGray.converter.encodedData;
    ASSERT_GT(plainBytes.size(), 26u);
    ASSERT_GT(sharpBytes.size(), 26u);
    EXPECT_EQ(plainBytes[25], 0); // IHDR colour type 0: gray
    EXPECT_EQ(sharpBytes[25], 0);
    const PngReference plain = ReadPngWithLibpng(std::string(plainBytes.begin(), plainBytes.end()));
    const PngReference sharp = ReadPngWithLibpng(std::string(sharpBytes.begin(), sharpBytes.end()));
    ASSERT_EQ(plain.channels, 2);
    ASSERT_EQ(sharp.channels, 2);
    EXPECT_LT(sharp.samples[3 * 2], plain.samples[3 * 2]); // the dark side of the edge darker
    EXPECT_GT(sharp.samples[3 * 2], 0);
    EXPECT_EQ(plain.samples[4 * 2], 255);
}

TEST(Watermarks, ColourObjects)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(CreateCGColorFromColor(std::nullopt));
    EXPECT_FALSE(CreateCGColorFromColor(EngineColor{nan, 0, 0, 1}));
    const std::optional<CanvasColor> c = CreateCGColorFromColor(EngineColor{2, -1, 0.25, 0.5});
    ASSERT_TRUE(c);
    EXPECT_EQ(std::make_tuple(c->r, c->g, c->b, c->a), std::make_tuple(1.0, 0.0, 0.25, 0.5));
}

namespace {

// A white canvas of its own pixels.
struct WhiteCanvas {
    int w, h;
    std::vector<uint8_t> pixels;
    std::unique_ptr<Canvas> canvas;
    WhiteCanvas(int width, int height) : w(width), h(height), pixels(size_t(width) * height * 4, 255)
    {
        canvas = Canvas::Wrap(pixels.data(), CanvasPixelFormat::BGRA8Premultiplied, w, h, w * 4);
    }
    const uint8_t* At(int x, int y) const { return &pixels[(size_t(y) * w + x) * 4]; }
    bool Ink(int x, int y) const { return At(x, y)[0] < 250 || At(x, y)[1] < 250 || At(x, y)[2] < 250; }
    struct Box {
        int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
        int count = 0;
    };
    Box InkBox()
    {
        canvas->Flush();
        Box b;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (Ink(x, y)) {
                    b.left = std::min(b.left, x);
                    b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y);
                    b.bottom = std::max(b.bottom, y);
                    ++b.count;
                }
        return b;
    }
};

WatermarkOptions TextMark(const char* text)
{
    WatermarkOptions mark;
    mark.text = text;
    mark.textPosition = {50, 100};
    mark.textAnchor = {200, 140};
    mark.referenceSize = {550, 400};
    mark.font = "DejaVu Sans";
    mark.fontSize = 40;
    mark.color = EngineColor{0, 0, 0, 1};
    mark.alpha = 1;
    return mark;
}

} // namespace

TEST(Watermarks, Draw)
{
    ASSERT_FALSE(TestFonts::DejaVuSans().empty()); // fonts-dejavu-core must be there
    // The image mark: 2000 x 1000 red on 1100 x 800, fitted into 550 x 550 and scaled by 1100 / 550.
    {
        XImageConverter converter;
        converter.watermark.image = MakeImage(
            2000, 1000,
            [](int, int) {
                return Rgba{255, 0, 0, 255};
            },
            false);
        converter.watermark.imageScale = 1;
        converter.watermark.imageAlpha = 1;
        converter.watermark.referenceSize = {1100, 800};
        converter.watermark.imagePosition = {0, 0};
        converter.watermark.imageAnchor = {550, 275};
        WhiteCanvas white(1100, 800);
        ASSERT_TRUE(DrawImageWatermark(&converter, white.canvas.get(), 1100, 800));
        white.canvas->Flush();
        int wrong = 0;
        for (int y = 0; y < 800; ++y)
            for (int x = 0; x < 1100; ++x) {
                const uint8_t* p = white.At(x, y);
                const bool red = p[2] == 255 && p[1] == 0 && p[0] == 0;
                const bool whitePixel = p[2] == 255 && p[1] == 255 && p[0] == 255;
                wrong += (y >= 250) ? !red : !whitePixel;
            }
        EXPECT_EQ(wrong, 0);
        // Without an image nothing is drawn; absurd sizes draw nothing either.
        converter.watermark.image = nullptr;
        EXPECT_FALSE(DrawImageWatermark(&converter, white.canvas.get(), 1100, 800));
        converter.watermark.image = MakeImage(
            4, 4,
            [](int, int) {
                return Rgba{0, 0, 0, 255};
            },
            false);
        converter.watermark.imageScale = 1e300;
        EXPECT_FALSE(DrawImageWatermark(&converter, white.canvas.get(), 1100, 800));
    }

    XImageConverter converter;
    const auto drawText = [&](WatermarkOptions mark, WhiteCanvas* canvas) {
        return DrawTextWatermark(&converter, canvas->canvas.get(), &mark, canvas->w, canvas->h);
    };
    // The text appears, at the place kept from the reference (left edge 50, baseline 100 up from the bottom).
    WhiteCanvas plain(550, 400);
    ASSERT_TRUE(drawText(TextMark("Watermark"), &plain));
    const auto box = plain.InkBox();
    ASSERT_GT(box.count, 100);
    EXPECT_NEAR(box.left, 50, 6);
    EXPECT_NEAR(box.bottom, 400 - 100, 3);
    EXPECT_GT(box.right - box.left, box.bottom - box.top);

    // Turned by 90 degrees it is taller than wide.
    WhiteCanvas turned(550, 400);
    WatermarkOptions mark = TextMark("Watermark");
    mark.rotation = 90 + 360 * 3;
    ASSERT_TRUE(drawText(mark, &turned));
    const auto turnedBox = turned.InkBox();
    EXPECT_GT(turnedBox.bottom - turnedBox.top, turnedBox.right - turnedBox.left);

    // Stroked, a full block keeps its interior unpainted; filled, it is painted.
    const char* block = "\xE2\x96\x88";
    WhiteCanvas filled(550, 400), stroked(550, 400);
    mark = TextMark(block);
    mark.fontSize = 120;
    ASSERT_TRUE(drawText(mark, &filled));
    mark.drawingMode = 1;
    mark.strokeWidth = 2;
    ASSERT_TRUE(drawText(mark, &stroked));
    const auto blockBox = filled.InkBox();
    const int cx = (blockBox.left + blockBox.right) / 2, cy = (blockBox.top + blockBox.bottom) / 2;
    stroked.canvas->Flush();
    EXPECT_TRUE(filled.Ink(cx, cy));
    EXPECT_FALSE(stroked.Ink(cx, cy));
    EXPECT_LT(stroked.InkBox().count, blockBox.count / 2);

    // Alpha 0.5: half tones.
    WhiteCanvas halfTone(550, 400);
    mark = TextMark(block);
    mark.fontSize = 120;
    mark.alpha = 0.5;
    ASSERT_TRUE(drawText(mark, &halfTone));
    halfTone.canvas->Flush();
    EXPECT_NEAR(halfTone.At(cx, cy)[1], 128, 3);

    // The shadow adds ink at its offset, y up: above and to the right of the text.
    WhiteCanvas shadowed(550, 400);
    mark = TextMark(block);
    mark.fontSize = 120;
    mark.color = EngineColor{1, 0, 0, 1};
    mark.shadow = 1;
    mark.shadowColor = EngineColor{0, 0, 1, 1};
    mark.shadowOffsetX = 30;
    mark.shadowOffsetY = 30;
    ASSERT_TRUE(drawText(mark, &shadowed));
    const auto shadowBox = shadowed.InkBox();
    EXPECT_NEAR(shadowBox.top, blockBox.top - 30, 2);
    EXPECT_NEAR(shadowBox.right, blockBox.right + 30, 2);
    EXPECT_EQ(shadowed.At(blockBox.right + 15, blockBox.top - 15)[0], 255); // blue shadow there, not text
    // Without a shadow colour there is no shadow.
    WhiteCanvas noShadow(550, 400);
    mark.shadowColor.reset();
    ASSERT_TRUE(drawText(mark, &noShadow));
    EXPECT_EQ(noShadow.InkBox().top, blockBox.top);

    // An unknown family still draws (the default font).
    WhiteCanvas unknown(550, 400);
    mark = TextMark("Watermark");
    mark.font = "No Such Family Anywhere";
    ASSERT_TRUE(drawText(mark, &unknown));
    EXPECT_GT(unknown.InkBox().count, 100);

    // The forwarder draws the converter's own copy as the direct call does.
    WhiteCanvas direct(550, 400), forwarded(550, 400);
    XImageConverter own;
    own.watermark = TextMark("Forwarded");
    WatermarkOptions copy = own.watermark;
    ASSERT_TRUE(DrawTextWatermark(&own, direct.canvas.get(), &copy, 550, 400));
    ASSERT_TRUE(DrawTextWatermark(&own, forwarded.canvas.get(), 550, 400));
    direct.canvas->Flush();
    forwarded.canvas->Flush();
    EXPECT_EQ(direct.pixels, forwarded.pixels);
    EXPECT_DOUBLE_EQ(own.watermark.textPosition.x, copy.textPosition.x);

    // Nothing drawn: no text, a size not above 0, places or offsets not finite or absurd.
    WhiteCanvas none(550, 400);
    const double inf = std::numeric_limits<double>::infinity();
    mark = TextMark("");
    EXPECT_FALSE(drawText(mark, &none));
    mark = TextMark("x");
    mark.fontSize = 0;
    EXPECT_FALSE(drawText(mark, &none));
    mark = TextMark("x");
    mark.textPosition = {inf, 0};
    EXPECT_FALSE(drawText(mark, &none));
    mark = TextMark("x");
    mark.shadow = 1;
    mark.shadowColor = EngineColor{0, 0, 0, 1};
    mark.shadowOffsetX = std::numeric_limits<int64_t>::max();
    EXPECT_FALSE(drawText(mark, &none));
    mark = TextMark("x");
    mark.referenceSize = {0, -1}; // counts as the canvas
    mark.shadow = 1;
    mark.shadowColor = EngineColor{0, 0, 0, 1};
    mark.shadowBlur = std::numeric_limits<int64_t>::max(); // the blur covers at most the canvas
    EXPECT_TRUE(drawText(mark, &none));
    EXPECT_EQ(none.InkBox().count > 0, true);

    // A text of 10^5 units draws in bounded time.
    WhiteCanvas longText(550, 400);
    mark = TextMark("");
    mark.text = std::string(100000, 'W');
    EXPECT_TRUE(drawText(mark, &longText));
}
