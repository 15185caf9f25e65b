/*
 * Exercises the image savers: encoding one in-memory RGBA image to several formats, BGRA, gray and
 * CMYK buffers, CMYK JPEG, and the routes a save can take. Those routes are a returned image, kept
 * bytes, a data callback, a folder of files per representation, or one PDF. Whole-file conversions
 * check resolution, permissions, symbolic links, refusals, TIFF pages that fail to decode, and a
 * write limit. Format tags go through XImageConverter::SetQuality(quality, tag, destination), and
 * output is decoded again by helper decoders to compare samples and metadata.
 */
#include "XColorSpace.h"
#include "XImage.h"
#include "XPixelMap.h"
#include "engine/images/ImageConversion.h"
#include "engine/images/ImageSavers.h"
#include "engine/images/ImageSources.h"
#include "engine/images/XImageConverter.h"
#include "engine/topdf/OutputWriter.h"
#include "imageio/ImageBufferEncoder.h"

#include "EngineImageWriters.h"
#include "ImageIODecoders.h"
#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "WriteLimit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <jpeglib.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <tiffio.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A 6 x 4 RGBA image whose pixel (0, 0) is (255, 0, 0, 128); the rest opaque colours.
std::shared_ptr<const EngineImage> TestImage(double dpi = 72)
{
    // Samples are laid out four per pixel, RGBA, so pixel i starts at i * 4.
    XPixelMap* map = new XPixelMap;
    map->Init(GetDeviceRGB(), 6, 4, nullptr);
    for (int i = 0; i < 24; ++i) {
        uint8_t* p = map->samples + i * 4;
        p[0] = static_cast<uint8_t>(i * 10);
        p[1] = static_cast<uint8_t>(200 - i * 5);
        p[2] = static_cast<uint8_t>(i * 3);
        p[3] = 255;
    }
    map->samples[0] = 255;
    map->samples[1] = 0;
    map->samples[2] = 0;
    map->samples[3] = 128;
    // Pixel 0 is half transparent and pixel 5 fully transparent; all others are opaque.
    map->samples[5 * 4 + 3] = 0; // pixel (5, 0) fully transparent
    EngineImageInfo info;
    info.pixelWidth = 6;
    info.pixelHeight = 4;
    info.xDPI = info.yDPI = dpi;
    info.hasAlpha = true;
    return EngineImage::FromPixelMap(map, info);
}

std::vector<uint8_t> Encode(XImageConverter& converter, const EngineImage& image)
{
    std::vector<uint8_t> data;
    // The format tag is streamed into the failure message, so a failing row shows which tag it
    // was.
    EXPECT_TRUE(EncodeImage(&converter, image, &data)) << converter.imageType;
    return data;
}

std::string AsString(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

} // namespace

TEST(Savers, Formats)
{
    const auto image = TestImage(150);
    // Alpha rows demand four decoded channels with the half-transparent red pixel exactly
    // preserved.
    struct Row {
        int32_t tag;
        int tolerance; // per sample
        bool alpha; // (255, 0, 0, 128) kept
    } rows[] = {{3, 0, true}, {4, 20, false}, {7, 0, true}, {10, 0, true}, {11, 0, false}, {13, 0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tag);
        XImageConverter converter;
        // Tag 3 is encoded at quality 1.0 and every other tag at 0.9.
        converter.SetQuality(row.tag == 3 ? 1.0 : 0.9, row.tag, {});
        converter.SetResolution(150);
        const DecodedImage decoded = DecodeImageBytes(Encode(converter, *image));
        ASSERT_TRUE(decoded.error.empty()) << decoded.error;
        EXPECT_EQ(decoded.width, 6);
        EXPECT_EQ(decoded.height, 4);
        const XPixelMap* map = image->Pixels();
        // Opaque pixels: each sample within the tolerance; JPEG's mean error within it.
        double error = 0;
        int worst = 0;
        // Starting at i = 1 skips the half-transparent pixel 0, and for i == 5 the inner loop
        // never runs, so 22 pixels x 3 channels = 66 samples are compared.
        for (int i = 1; i < 24; ++i)
            for (int c = 0; c < 3 && i != 5; ++c) {
                const int d =
                    std::abs(int(decoded.samples[size_t(i * decoded.channels + c)]) - map->samples[i * 4 + c]);
                error += d;
                worst = std::max(worst, d);
            }
        if (row.tag == 4) {
            // Tag 4 is judged on mean error over those 66 samples rather than on the worst sample.
            EXPECT_LE(error / (22 * 3), row.tolerance);
        } else
            EXPECT_LE(worst, row.tolerance);
        if (row.alpha) {
            ASSERT_EQ(decoded.channels, 4);
            EXPECT_EQ(decoded.samples[0], 255);
            EXPECT_EQ(decoded.samples[3], 128);
        }
        if (row.tag == 4 || row.tag == 10 || row.tag == 13) {
            EXPECT_TRUE(decoded.hasResolution);
            EXPECT_NEAR(decoded.xResolution, 150, 0.01);
        }
        if (row.tag == 10) {
            EXPECT_EQ(decoded.compression, 5);
        }
        if (row.tag == 11) {
            // 150 dpi as pixels per metre is 150 / 0.0254, about 5905.5.
            EXPECT_NEAR(decoded.xResolution, 5906, 1);
        }
    }
    // PNG at 72 dpi: pHYs 2835 per metre. JPEG: quality 0.3 is smaller than 0.9.
    XImageConverter png;
    png.SetQuality(1, 7, {});
    png.SetResolution(72);
    // 72 / 0.0254 is about 2834.6, stored as 2835.
    EXPECT_EQ(DecodeImageBytes(Encode(png, *image)).xResolution, 2835);
    XImageConverter low, high;
    low.SetQuality(0.3, 4, {});
    high.SetQuality(0.9, 4, {});
    // Lower quality must give a smaller file for the same image.
    EXPECT_LT(Encode(low, *image).size(), Encode(high, *image).size());
}

TEST(Savers, GifWebPAndPdf)
{
    const auto image = TestImage(144);
    XImageConverter gif;
    gif.SetQuality(1, 2, {});
    const GifDecodedImage g = DecodeGifBytes(AsString(Encode(gif, *image)));
    ASSERT_TRUE(g.ok);
    EXPECT_LE(g.colours, 256);
    EXPECT_GE(g.transparent, 0);
    EXPECT_EQ(g.indexes[5], g.transparent); // alpha 0
    // Alpha 128 stays an opaque palette entry; only alpha below 128 maps to the transparent index.
    EXPECT_NE(g.indexes[0], g.transparent); // alpha 128 is not below 128
    EXPECT_GE(g.palette[size_t(g.indexes[0]) * 3], 240); // red, within the quantizer's 5 bits
    XImageConverter lossless, lossy;
    lossless.SetQuality(1.0, 24, {});
    lossy.SetQuality(0.8, 24, {});
    const std::string vp8l = AsString(Encode(lossless, *image));
    const std::string vp8 = AsString(Encode(lossy, *image));
    // With quality 1.0 the RIFF payload's first chunk at byte 12 is VP8L; at 0.8 a VP8 chunk
    // appears instead.
    EXPECT_EQ(vp8l.substr(12, 4), "VP8L");
    EXPECT_NE(vp8.find("VP8 "), std::string::npos);
    const WebPDecodedImage w = DecodeWebPAs(vp8l, 1 /* MODE_RGBA */);
    ASSERT_EQ(w.width, 6);
    EXPECT_EQ(w.samples[0], 255);
    EXPECT_EQ(w.samples[3], 128);

    XImageConverter pdf;
    pdf.SetQuality(1, 8, {});
    pdf.SetResolution(144);
    TempDir dir;
    const fs::path file = dir.WriteFile("one.pdf", AsString(Encode(pdf, *image)));
    const auto sizes = PdfPageSizes(file);
    ASSERT_EQ(sizes.size(), 1u);
    // Page sizes come out in points: 6 pixels / 144 dpi x 72 = 3, and 4 pixels give 2.
    EXPECT_NEAR(sizes[0].first, 3, 0.01); // 6 pixels at 144 dpi
    EXPECT_NEAR(sizes[0].second, 2, 0.01);
}

TEST(Savers, BlueFirstBuffersEncodeAsTheirRGBACopy)
{
    std::vector<uint8_t> rgba(8 * 3 * 4), bgra(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = uint8_t(i);
        rgba[i + 1] = uint8_t(i * 3);
        rgba[i + 2] = uint8_t(255 - i);
        // The BGRA copy holds the same pixels with red and blue swapped, so both encodes must be
        // byte-identical.
        rgba[i + 3] = i % 8 == 0 ? 255 : 100;
        bgra[i] = rgba[i + 2];
        bgra[i + 1] = rgba[i + 1];
        bgra[i + 2] = rgba[i];
        bgra[i + 3] = rgba[i + 3];
    }
    ImageIOBuffer a;
    a.pixels = rgba.data();
    a.width = 8;
    a.height = 3;
    // 8 pixels x 4 bytes = 32 bytes a row.
    a.stride = 32;
    ImageIOBuffer b = a;
    b.pixels = bgra.data();
    b.layout = ImageIOLayout::BGRA8;
    const ImageIOResult ra = ImageIOEncode(a, ImageIOFormat::PNG, {});
    const ImageIOResult rb = ImageIOEncode(b, ImageIOFormat::PNG, {});
    ASSERT_TRUE(ra.ok());
    EXPECT_EQ(ra.bytes, rb.bytes);
    // Gray stays gray in PNG; CMYK is refused outside TIFF.
    std::vector<uint8_t> gray(8 * 3 * 2, 90);
    ImageIOBuffer g = a;
    g.pixels = gray.data();
    g.stride = 16;
    g.layout = ImageIOLayout::GrayA8;
    const ImageIOResult grayPNG = ImageIOEncode(g, ImageIOFormat::PNG, {});
    ASSERT_TRUE(grayPNG.ok());
    // Byte 25 is the IHDR colour type: 8 signature bytes, 4 length, 4 type, 4 width, 4 height, 1
    // bit depth.
    EXPECT_EQ(grayPNG.bytes[25], 4); // colour type gray + alpha
    g.layout = ImageIOLayout::CMYKA8;
    // CMYKA uses 5 bytes a pixel: 8 x 5 = 40.
    g.stride = 40;
    std::vector<uint8_t> cmyk(8 * 3 * 5, 0);
    g.pixels = cmyk.data();
    EXPECT_FALSE(ImageIOEncode(g, ImageIOFormat::PNG, {}).ok());
    EXPECT_TRUE(ImageIOEncode(g, ImageIOFormat::TIFF, {}).ok());
}

TEST(Savers, CMYKJpegStoresInvertedSamplesUnderTheAdobeMarker)
{
    XImageConverter converter;
    converter.quality = 0.9;
    converter.SetResolution(200);
    const std::vector<uint8_t> white(16 * 16 * 4, 0); // no ink
    ASSERT_TRUE(EncodeCMYKJPEG(&converter, 16, 16, white.data(), JCS_CMYK, 4));
    const std::string bytes = AsString(converter.encodedData);
    EXPECT_NE(bytes.find("Adobe"), std::string::npos);
    const JpegReference stored = ReadJpegWithLibjpeg(bytes);
    ASSERT_EQ(stored.components, 4);
    // All-zero CMYK is written inverted, so stored samples sit near 255.
    EXPECT_GE(stored.samples[0], 254); // stored as 255
    // Read back as an image: white.
    const auto image = ImageFromData(converter.encodedData);
    ASSERT_TRUE(image);
    const XPixelMap* map = image->Pixels();
    ASSERT_NE(map, nullptr);
    // Decoding undoes the inversion, so the ink values are back near 0.
    EXPECT_LE(map->samples[0], 1);
    EXPECT_LE(map->samples[3], 1);
    // A zero width produces no bytes at all.
    EXPECT_TRUE(EncodeCMYKJPEGBytes(&converter, 0, 16, white.data(), JCS_CMYK, 4).empty());
}

namespace {

// Records each dataCallback byte count; it is global because the callback has no test-owned
// context, so it must be cleared before each use.
std::vector<size_t> gCallbackSizes;
void RecordData(const std::vector<uint8_t>& data, void*)
{
    gCallbackSizes.push_back(data.size());
}

} // namespace

TEST(Savers, Roads)
{
    TempDir dir;
    const auto image = TestImage();
    {
        XImageConverter converter;
        converter.SetQuality(0.9, 7, dir / "kept.png");
        converter.returnImage = 1;
        // With returnImage the same shared image is handed back instead of being written.
        EXPECT_TRUE(SaveImageToFile(&converter, image));
        EXPECT_EQ(converter.resultImage, image);
        converter.returnImage = 0;
        converter.keepData = 1;
        // With keepData the PNG bytes stay in encodedData; neither call creates kept.png.
        EXPECT_TRUE(SaveImageToFile(&converter, image));
        EXPECT_EQ(AsString(converter.encodedData).substr(1, 3), "PNG");
        EXPECT_FALSE(fs::exists(dir / "kept.png"));
    }
    {
        // A failing encoder still calls back, with no bytes.
        XImageConverter converter;
        converter.SetQuality(0.9, 7, dir / "cb.png");
        converter.dataCallback = RecordData;
        EngineImageInfo info;
        info.pixelWidth = info.pixelHeight = 1;
        // The deferred image yields no pixel map, so encoding fails when it is materialised.
        const auto broken = EngineImage::Deferred(info, [] { return static_cast<XPixelMap*>(nullptr); });
        gCallbackSizes.clear();
        EXPECT_FALSE(SaveImageToFile(&converter, broken));
        // The callback still runs exactly once, with zero bytes, and no file appears.
        EXPECT_EQ(gCallbackSizes, std::vector<size_t>{0});
        EXPECT_FALSE(fs::exists(dir / "cb.png"));
    }
    // Three representations: a folder of PNGs, or one PDF of three pages.
    std::vector<TiffPage> pages(3);
    for (TiffPage& page : pages)
        page.samples = std::vector<uint8_t>(4 * 4 * 3, 77);
    const fs::path tiff = dir.WriteFile("x.tif", WriteMultiTiff(pages));
    {
        XImageConverter converter;
        ASSERT_TRUE(OpenImageSource(&converter, tiff));
        converter.SetQuality(0.9, 7, dir / "x.png");
        // Several representations turn into a folder named after the destination's stem, holding
        // the base name first and then numbered names; nothing is written at the original path.
        EXPECT_TRUE(SaveImageFile(&converter));
        EXPECT_TRUE(fs::exists(dir / "x" / "x.png"));
        EXPECT_TRUE(fs::exists(dir / "x" / "x 1.png"));
        EXPECT_TRUE(fs::exists(dir / "x" / "x 2.png"));
        EXPECT_FALSE(fs::exists(dir / "x.png"));
    }
    {
        XImageConverter converter;
        ASSERT_TRUE(OpenImageSource(&converter, tiff));
        converter.SetQuality(0.9, 8, dir / "x.pdf");
        EXPECT_TRUE(SaveImageFile(&converter));
        // The PDF route puts every representation on its own page of a single file.
        EXPECT_EQ(PdfPageSizes(dir / "x.pdf").size(), 3u);
    }
    // Formats nothing here writes: false, one line, no file and no folder.
    for (int32_t tag : {1, 5, 6, 9, 12, 14, 18, 22}) {
        XImageConverter converter;
        ASSERT_TRUE(OpenImageSource(&converter, tiff));
        converter.SetQuality(0.9, tag, dir / "none" / "y.out");
        fs::create_directory(dir / "none");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(SaveImageFile(&converter)) << tag;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("cannot be written on this system"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(dir / "none")) << tag;
    }
}

TEST(Savers, ConvertImageFormatKeepsTheSourceResolutionAndPermissions)
{
    TempDir dir;
    const std::vector<uint8_t> rgba(6 * 4 * 4, 200);
    const fs::path source = dir.WriteFile("s.png", WritePngWithText(6, 4, rgba, "", "", true, 300));
    ImageConversion conversion;
    conversion.sourceURL = source;
    conversion.destinationURL = dir / "d.tif";
    conversion.options.imageType = 10;
    conversion.options.quality = 0.9;
    ASSERT_TRUE(ConvertImageFormat(&conversion));
    // The written TIFF is read back and decoded from bytes.
    const DecodedImage tiff = DecodeImageBytes([&] {
        const std::string b = ReadFileBytes((dir / "d.tif").string());
        return std::vector<uint8_t>(b.begin(), b.end());
    }());
    EXPECT_NEAR(tiff.xResolution, 300, 0.1);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "d.tif").c_str(), &st), 0);
    // Without fileAttributes the new file gets 0666 masked by the process umask.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~CurrentUmask());

    conversion.destinationURL = dir / "e.png";
    conversion.options.imageType = 7;
    // An explicit fileAttributes value is applied exactly.
    conversion.fileAttributes = 0640;
    ASSERT_TRUE(ConvertImageFormat(&conversion));
    ASSERT_EQ(::stat((dir / "e.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A symbolic link at the destination is replaced, never written through.
    const fs::path target = dir.WriteFile("target.txt", "keep");
    fs::create_symlink(target, dir / "link.png");
    conversion.destinationURL = dir / "link.png";
    ASSERT_TRUE(ConvertImageFormat(&conversion));
    // The link's target keeps its contents, and the link itself is replaced by a regular file.
    EXPECT_EQ(ReadFileBytes(target.string()), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "link.png"));

    // A missing folder, the source itself, a null record: false and nothing made.
    conversion.destinationURL = dir / "missing" / "f.png";
    // The missing parent folder is never created.
    EXPECT_FALSE(ConvertImageFormat(&conversion));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    conversion.destinationURL = source;
    EXPECT_FALSE(ConvertImageFormat(&conversion));
    EXPECT_FALSE(ConvertImageFormat(nullptr));
    ImageConversion empty;
    // A default-constructed record has no source and is refused.
    EXPECT_FALSE(ConvertImageFormat(&empty));
}

TEST(Savers, SmallTables)
{
    XImageConverter converter;
    const std::pair<int32_t, int32_t> types[] = {
        {2, 2}, {3, 3}, {7, 7}, {10, 10}, {13, 10}, {23, 10}, {11, 11}, {4, 4}, {8, 4}, {0, 4}};
    for (const auto& [tag, type] : types) {
        converter.imageType = tag;
        EXPECT_EQ(BitmapFileTypeForFormat(&converter), type) << tag;
    }
    converter.imageType = 13;
    EXPECT_EQ(ExtensionOfConverterFormat(&converter), "tif");
    EXPECT_EQ(BitmapEncoderProperties(&converter).compression, 5);
    converter.imageType = 4;
    converter.quality = 0.7;
    // The JPEG-style tag 4 passes quality through as the compression factor; tag 7 has none.
    EXPECT_FLOAT_EQ(*BitmapEncoderProperties(&converter).compressionFactor, 0.7f);
    converter.imageType = 7;
    EXPECT_FALSE(BitmapEncoderProperties(&converter).compressionFactor.has_value());
    EXPECT_TRUE(DestinationProperties(&converter).hasAlpha);
    EXPECT_FALSE(DestinationProperties(&converter).quality.has_value());
    EXPECT_TRUE(IsAlphaFormat(10));
    EXPECT_FALSE(IsAlphaFormat(4));
    EXPECT_TRUE(IsMetadataFormat(13));
    EXPECT_FALSE(IsBitmapEncoderFormat(8));
    // 0x0180 swapped is 0x8001, which as a signed 16-bit value is -32767.
    EXPECT_EQ(SwapBytes16(0x0180), int16_t(-32767));
    EXPECT_EQ(SwapBytes32(0x01020304u), 0x04030201u);
    uint8_t out[7];
    // Each store returns the position just after its bytes, so 1 + 2 + 4 = 7 bytes are written in
    // big-endian order.
    uint8_t* p = StoreBigEndian32(StoreBigEndian16(StoreByte(out, 9), 0x0102), 0x03040506);
    EXPECT_EQ(p - out, 7);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{9, 1, 2, 3, 4, 5, 6}));
}

namespace {

// Points the strip of directory `index` (little-endian TIFF, one strip a directory) past the end of the file.
void BreakDirectory(std::string& tiff, int index)
{
    auto le16 = [&](size_t at) { return uint32_t(uint8_t(tiff[at])) | uint32_t(uint8_t(tiff[at + 1])) << 8; };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    // Bytes 4 to 7 of a TIFF hold the first directory's offset. Each directory is a 2-byte entry
    // count, 12-byte entries, then the next directory's offset.
    size_t ifd = le32(4);
    for (int i = 0; i < index; ++i)
        ifd = le32(ifd + 2 + le16(ifd) * 12);
    for (uint32_t e = 0; e < le16(ifd); ++e) {
        const size_t entry = ifd + 2 + e * 12;
        // Tag 273 is StripOffsets; with a single strip the offset sits inline in the entry's value
        // field at byte 8.
        if (le16(entry) == 273) {
            const uint32_t far = 0x7FFFFF00u;
            for (int b = 0; b < 4; ++b)
                tiff[entry + 8 + b] = static_cast<char>(far >> (8 * b));
            return;
        }
    }
    ADD_FAILURE() << "no strip offset";
}

} // namespace

TEST(Savers, PdfPagesFollowTheRepresentationsThatDecode)
{
    TempDir dir;
    std::vector<TiffPage> pages(3);
    for (TiffPage& page : pages)
        page.samples = std::vector<uint8_t>(4 * 4 * 3, 120);
    std::string tiff = WriteMultiTiff(pages);
    // Only the middle page's strip points past the file, so two of three pages decode.
    BreakDirectory(tiff, 1);
    XImageConverter converter;
    ASSERT_TRUE(OpenImageSource(&converter, dir.WriteFile("broken.tif", tiff)));
    ASSERT_EQ(converter.representations.size(), 3u);
    converter.SetQuality(0.9, 8, dir / "two.pdf");
    EXPECT_TRUE(SaveImageFile(&converter));
    // Pages that fail to decode are left out instead of failing the whole PDF.
    EXPECT_EQ(PdfPageSizes(dir / "two.pdf").size(), 2u);

    // No page at all: false and no file.
    std::string all = WriteMultiTiff(pages);
    for (int i = 0; i < 3; ++i)
        BreakDirectory(all, i);
    XImageConverter none;
    ASSERT_TRUE(OpenImageSource(&none, dir.WriteFile("none.tif", all)));
    none.SetQuality(0.9, 8, dir / "none.pdf");
    // With every page broken there is nothing to write: false and no file.
    EXPECT_FALSE(SaveImageFile(&none));
    EXPECT_FALSE(fs::exists(dir / "none.pdf"));
}

TEST(Savers, AFullDiskLeavesNoFile)
{
    TempDir dir;
    std::vector<uint8_t> noise(256 * 256 * 4);
    // A fixed seed makes the noise repeatable; random samples keep compression from shrinking the
    // TIFF under the limit.
    std::mt19937 random(7);
    for (uint8_t& v : noise)
        v = static_cast<uint8_t>(random());
    ImageConversion conversion;
    conversion.sourceURL = dir.WriteFile("noise.png", WritePngWithText(256, 256, noise, "", "", true));
    conversion.destinationURL = dir / "full.tif";
    conversion.options.imageType = 10;
    // Writes are capped at 16 KiB, far below a 256 x 256 RGBA image, so the save must fail; the
    // helper returns the lambda's status.
    const int status = RunWithWriteLimit(16 * 1024, [&] { return ConvertImageFormat(&conversion) ? 0 : 1; });
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(fs::exists(dir / "full.tif"));
    size_t files = 0;
    // Counting every entry catches any temporary file the failed save might leave.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u); // the source alone: no temporary left
}
