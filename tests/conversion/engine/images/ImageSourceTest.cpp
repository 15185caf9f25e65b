/*
 * Checks that images read from files report their size, resolution, colour model, alpha and
 * metadata from the header alone, and decode their pixels only when Pixels() is first called. Each
 * test writes generated PNG, JPEG, TIFF, GIF, BMP, WebP or JPEG 2000 bytes into a TempDir. It then
 * reads them with ReadImageRepresentations, or opens them in an XImageConverter and saves.
 * Failures are covered too: truncated, damaged, missing and non-image sources, too many TIFF
 * directories, and a global decode pixel limit that is lowered only briefly and put back from its
 * saved value before the next read.
 */
#include "XColorSpace.h"
#include "XImage.h"
#include "XJPEGDecoder.h"
#include "XLimits.h"
#include "XPNGDecoder.h"
#include "XPixelMap.h"
#include "engine/images/ImageConversion.h"
#include "engine/images/ImageSavers.h"
#include "engine/images/ImageSources.h"
#include "engine/images/XImageConverter.h"
#include "imageio/ImageBufferEncoder.h"

#include "../EngineTestSupport.h"
#include "EngineImageWriters.h"
#include "ImageWriters.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tiffio.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Repeats one pixel's bytes `pixels` times, so Fill(2, {1, 2, 3}) gives {1, 2, 3, 1, 2, 3}. The
// pixel may have any number of components, and zero pixels give an empty vector.
std::vector<uint8_t> Fill(size_t pixels, std::vector<uint8_t> pixel)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < pixels; ++i)
        out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

// A failed read is recorded as a non-fatal failure naming the path, and the list is still
// returned; the callers' ASSERT_EQ on its size is what stops the test.
EngineImageList Read(const fs::path& path)
{
    EngineImageList images;
    EXPECT_TRUE(ReadImageRepresentations(path, &images)) << path;
    return images;
}

// A 2 x 2 24-bit BMP, bottom-up: red, green under blue, white.
std::string Bmp2x2(uint32_t pixelsPerMetre)
{
    // BMP header fields are little-endian, so each lambda emits the lowest byte first. char(v)
    // keeps only the low eight bits of each shift.
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const std::string pixels = std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8) + // bottom row: red, green
        std::string("\xff\x00\x00\xff\xff\xff\x00\x00", 8); // top row: blue, white
    // The 14-byte file header and 40-byte info header plus 16 pixel bytes give the file size of
    // 70, because each 2-pixel row of 6 bytes is padded to 8, a multiple of four. The positive
    // height of 2 makes the rows bottom-up, and pixelsPerMetre fills both resolution fields.
    return "BM" + le32(54 + 16) + le32(0) + le32(54) + le32(40) + le32(2) + le32(2) + le16(1) + le16(24) + le32(0) +
        le32(16) + le32(pixelsPerMetre) + le32(pixelsPerMetre) + le32(0) + le32(0) + pixels;
}

// Counts the folder's direct entries without recursing; the WebP test uses it to watch the
// converter's temporary file appear and disappear.
size_t FilesIn(const fs::path& folder)
{
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

} // namespace

TEST(ImageSource, ResolutionIsTheFilesOr72)
{
    TempDir dir;
    const std::vector<uint8_t> rgba = Fill(6 * 4, {10, 20, 30, 255});
    // PNG states its resolution per metre, so a little drift from 300 dpi is tolerated after the
    // conversion back.
    EngineImageList stated = Read(dir.WriteFile("a.png", WritePngWithText(6, 4, rgba, "", "", true, 300)));
    ASSERT_EQ(stated.size(), 1u);
    EXPECT_NEAR(stated[0]->Info().xDPI, 300, 0.05);
    const std::string plain = WritePngWithText(6, 4, rgba, "", "", true, 0);
    EngineImageList none = Read(dir.WriteFile("b.png", plain));
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0]->Info().xDPI, 72);
    // With no stated resolution, the width in points equals the pixel width: 6 pixels at 72 dpi
    // are 6 / 72 inch, which is 6 points.
    EXPECT_EQ(none[0]->PointWidth(), 6);
    // The XPS road keeps its 96.
    XPNGDecoder decoder;
    // Decodes the same bytes straight from memory, outside ReadImageRepresentations, so the value
    // checked next belongs to that decoder alone.
    XPixelMapRef map(decoder.Decode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()));
    EXPECT_EQ(map->xResolution, 96);
    JpegSpec spec;
    spec.width = 8;
    spec.height = 8;
    // This JPEG spec sets no density, so the vertical resolution falls back to 72, as the PNG's
    // horizontal one did.
    EngineImageList jpeg = Read(dir.WriteFile("c.jpg", WriteJpeg(spec, Fill(64, {1, 2, 3}))));
    ASSERT_EQ(jpeg.size(), 1u);
    EXPECT_EQ(jpeg[0]->Info().yDPI, 72);
}

// Each directory of a multi-page TIFF becomes one representation, in file order. Associated alpha
// is reported as premultiplied, while a PNG's alpha stays straight in both its info and its
// decoded map.
TEST(ImageSource, TiffDirectoriesAreRepresentations)
{
    TempDir dir;
    std::vector<TiffPage> pages(3);
    for (size_t i = 0; i < pages.size(); ++i) {
        // Page i is 4 + i pixels wide, so each representation's width shows which directory it
        // came from.
        pages[i].width = static_cast<uint32_t>(4 + i);
        pages[i].samples = Fill(size_t(4 + i) * 4, {uint8_t(i * 50), 0, 0});
    }
    // The middle page gets a fourth sample marked as associated alpha: half-opaque, with a colour
    // sample of 64.
    pages[1].samplesPerPixel = 4;
    pages[1].extraSample = EXTRASAMPLE_ASSOCALPHA;
    pages[1].samples = Fill(5 * 4, {64, 0, 0, 128});
    EngineImageList images = Read(dir.WriteFile("three.tif", WriteMultiTiff(pages)));
    ASSERT_EQ(images.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(images[i]->PixelWidth(), int32_t(4 + i));
        ASSERT_NE(images[i]->Pixels(), nullptr);
        EXPECT_EQ(images[i]->Pixels()->m_Width, int32_t(4 + i));
    }
    EXPECT_TRUE(images[1]->Info().premultiplied);
    EXPECT_TRUE(images[1]->Info().hasAlpha);
    EXPECT_FALSE(images[0]->Info().hasAlpha);
    // A PNG's alpha stays straight, as stored.
    EngineImageList png = Read(dir.WriteFile("p.png", WritePngWithText(2, 2, Fill(4, {200, 100, 0, 128}), "", "", 1)));
    ASSERT_EQ(png.size(), 1u);
    EXPECT_FALSE(png[0]->Info().premultiplied);
    EXPECT_TRUE(png[0]->Info().hasAlpha);
    const XPixelMap* map = png[0]->Pixels();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->premultiplied, 0);
    // Sample order follows the map's colour space: in device BGR the red value 200 sits at index
    // 2, otherwise at index 0, and the alpha of 128 is at index 3 either way.
    EXPECT_EQ(map->samples[map->colorSpace == GetDeviceBGR() ? 2 : 0], 200);
    EXPECT_EQ(map->samples[3], 128);
}

// A file with one directory more than XLimits::kMaxImageRepresentations is refused as a whole. A
// conversion job that reads it prints the reason once and keeps it as its only message.
TEST(ImageSource, TooManyDirectoriesAreRefusedWithOneLine)
{
    TempDir dir;
    std::vector<TiffPage> pages(XLimits::kMaxImageRepresentations + 1);
    for (TiffPage& page : pages) {
        // One-pixel RGB pages keep the file small while still exceeding the directory count.
        page.width = page.height = 1;
        page.samples = {1, 2, 3};
    }
    const fs::path path = dir.WriteFile("many.tif", WriteMultiTiff(pages));
    // The reader hands the reason back; the job that asked prints it, once.
    testing::internal::CaptureStderr();
    EngineImageList images;
    std::string why;
    // When a reason string is passed, the read fails without printing anything, leaves the list
    // empty, and fills the reason with a mention of the limit.
    EXPECT_FALSE(ReadImageRepresentations(path, &images, &why));
    EXPECT_TRUE(testing::internal::GetCapturedStderr().empty());
    EXPECT_TRUE(images.empty());
    EXPECT_NE(why.find("holds more than"), std::string::npos) << why;
    ImageConversion job;
    job.sourceURL = path;
    job.destinationURL = dir / "one.png";
    job.options.imageType = 7;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ConvertImageFormat(&job));
    const std::string said = testing::internal::GetCapturedStderr();
    // Exactly one newline on stderr shows that the reason was printed once, not by both the reader
    // and the job.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // The single stored message is the reader's reason prefixed by LineHead(path).
    EXPECT_EQ(job.messages, std::vector<std::string>{LineHead(path) + why});
}

// Adobe CMYK samples are inverted on read, so a stored 255 comes back near 0. A profile split over
// two segments is rejoined, and the XMP packet is kept.
TEST(ImageSource, AdobeCMYKReadsZeroAsNoInkAndMetadataIsKept)
{
    TempDir dir;
    // An Adobe CMYK file stores inverted samples: white (no ink) is stored as 255.
    const std::string profile(300, 'p');
    // The profile is cut into two 150-byte halves, and the segment holding the second half is
    // written first. The equality with the whole profile below therefore shows that the reader
    // joins the segments in their numbered order, not in file order.
    const std::string jpeg = WriteJpegWithSegments(8, 8, 4, std::vector<uint8_t>(8 * 8 * 4, 255),
        {IccSegment(2, 2, profile.substr(150)), IccSegment(1, 2, profile.substr(0, 150))}, "<x:xmpmeta/>");
    EngineImageList images = Read(dir.WriteFile("cmyk.jpg", jpeg));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->Info().model, EngineColorModel::CMYK);
    const XPixelMap* map = images[0]->Pixels();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->m_Channels, 5);
    // Every stored sample is 255, so after inversion samples 0 and 3 of the first pixel read near
    // 0; 1 is allowed for lossy rounding.
    EXPECT_LE(map->samples[0], 1);
    EXPECT_LE(map->samples[3], 1);
    EXPECT_EQ(std::string(images[0]->Info().icc.begin(), images[0]->Info().icc.end()), profile);
    EXPECT_EQ(std::string(images[0]->Info().xmp.begin(), images[0]->Info().xmp.end()), "<x:xmpmeta/>");
    // The XPS road's decoder still gives the samples as stored.
    XPixelMapRef stored(DecodeJPEGImage(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()));
    // This decoder keeps the file's 255, which is at least 254 after lossy coding.
    EXPECT_GE(stored->samples[0], 254);
}

// A three-frame GIF yields a single indexed representation with four samples per pixel. A BMP
// yields top-down RGBA. Truncated files, folders, missing files and non-image files are refused.
TEST(ImageSource, GifBmpAndBadFiles)
{
    TempDir dir;
    const std::vector<uint8_t> palette{255, 0, 0, 0, 255, 0, 0, 0, 255};
    // The argument before the frame count marks index 1 as transparent; the second pixel uses
    // index 1 and so gets alpha 0 at samples[4 + 3].
    EngineImageList gif = Read(dir.WriteFile("a.gif", WriteGif(3, 2, palette, {0, 1, 2, 2, 1, 0}, 1, /*frames*/ 3)));
    // Only one representation comes back, although three frames were written.
    ASSERT_EQ(gif.size(), 1u);
    const XPixelMap* map = gif[0]->Pixels();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->samples[0], 255); // red
    EXPECT_EQ(map->samples[4 + 3], 0); // the transparent index
    EXPECT_EQ(gif[0]->Info().model, EngineColorModel::Indexed);

    // A 2 x 2 24-bit BMP, bottom-up, 300 dpi.
    const std::string bmp = Bmp2x2(11811);
    EngineImageList bmps = Read(dir.WriteFile("a.bmp", bmp));
    ASSERT_EQ(bmps.size(), 1u);
    // 11811 pixels per metre times 0.0254 metres per inch is about 300.0 dpi.
    EXPECT_NEAR(bmps[0]->Info().xDPI, 300, 0.1);
    map = bmps[0]->Pixels();
    ASSERT_NE(map, nullptr);
    // The bottom-up file stores each pixel as blue, green, red. It comes out top-down in RGBA
    // order with opaque alpha: blue, white, then red, green.
    EXPECT_EQ(std::vector<uint8_t>(map->samples, map->samples + 16),
        (std::vector<uint8_t>{0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}));
    // Pixels past the end of the file are refused before reading.
    EngineImageList none;
    // Dropping 3 bytes leaves less pixel data than the header's 16-byte image size promises.
    EXPECT_FALSE(ReadImageRepresentations(dir.WriteFile("cut.bmp", bmp.substr(0, bmp.size() - 3)), &none));
    EXPECT_FALSE(ReadImageRepresentations(dir.path(), &none)); // a folder
    EXPECT_FALSE(ReadImageRepresentations(dir / "missing.png", &none));
    EXPECT_FALSE(ReadImageRepresentations(dir.WriteFile("junk.png", "not an image"), &none));
    // None of the four failed reads added an entry.
    EXPECT_TRUE(none.empty());
}

// The converter turns a WebP source into a temporary TIFF under TMPDIR, uses it as its source, and
// deletes it when the converter is destroyed, whether the save succeeds or fails.
TEST(ImageSource, WebPGoesThroughATemporaryTiffThatIsAlwaysRemoved)
{
    TempDir dir;
    TempDir temporary;
    // TMPDIR points at a folder of its own, so FilesIn counts only the converter's temporary
    // files.
    ScopedEnv env;
    env.Set("TMPDIR", temporary.path().string());
    const std::vector<uint8_t> rgba = Fill(5 * 3, {255, 0, 0, 128});
    const fs::path webp = dir.WriteFile("x.webp", WriteWebP(5, 3, rgba, true, true));
    {
        XImageConverter converter;
        ASSERT_TRUE(OpenImageSource(&converter, webp));
        // deleteSourceOnRelease marks the substituted source for deletion, and sourceURL now names
        // the temporary file instead of the WebP.
        EXPECT_EQ(converter.deleteSourceOnRelease, 1);
        EXPECT_NE(converter.sourceURL, webp);
        EXPECT_EQ(converter.sourceURL.parent_path(), temporary.path());
        // Read through the temporary file, the width is still the WebP's 5 pixels.
        EXPECT_EQ(SourcePixelWidth(&converter), 5);
        converter.SetQuality(1.0, 7, dir / "out.png");
        EXPECT_TRUE(SaveImageFile(&converter));
        // While the converter lives, its temporary TIFF is the only file in TMPDIR.
        EXPECT_EQ(FilesIn(temporary.path()), 1u);
    }
    // Leaving the block destroyed the converter, which removed the file.
    EXPECT_EQ(FilesIn(temporary.path()), 0u);
    EXPECT_TRUE(fs::exists(dir / "out.png"));
    {
        XImageConverter converter;
        ASSERT_TRUE(OpenImageSource(&converter, webp));
        // The output folder does not exist, so the save fails; stderr is captured only to keep its
        // message out of the log.
        converter.SetQuality(1.0, 7, dir / "missing" / "out.png");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(SaveImageFile(&converter));
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(FilesIn(temporary.path()), 0u);
    // The extension comparison is exact: WEBP is not tried.
    const fs::path upper = dir / "x.WEBP";
    fs::copy_file(webp, upper);
    XImageConverter converter;
    // The upper-case copy is not opened as WebP, and no temporary file is made for it.
    EXPECT_FALSE(OpenImageSource(&converter, upper));
    EXPECT_EQ(FilesIn(temporary.path()), 0u);
}

// For each format, the header values match the table, and the pixels are decoded on the first
// Pixels() call and then kept. Damaged files still open, but their pixels and their saves fail.
TEST(ImageSource, PixelsOfEveryFormatAreDecodedOnFirstUse)
{
    TempDir dir;
    JpegSpec spec;
    spec.width = 10;
    spec.height = 6;
    spec.densityUnit = 1;
    spec.xDensity = spec.yDensity = 150;
    const std::string jpeg = WriteJpeg(spec, Fill(60, {200, 200, 200}));
    // A 7 x 5 half-transparent PNG at 300 dpi, carrying an XMP packet in a text chunk under the
    // keyword shown.
    const std::string png = WritePngWithText(7, 5, Fill(35, {10, 20, 30, 128}), "XML:com.adobe.xmp", "<x/>", true, 300);
    const std::string gif = WriteGif(3, 2, {255, 0, 0, 0, 255, 0}, {0, 1, 0, 1, 0, 1}, 1, 2);
    const std::string bmp = Bmp2x2(11811);
    // The JPEG 2000 sample comes from encoding a 9 x 4 RGBA buffer, with its alpha declared
    // absent, through ImageIOEncode at quality 1.0.
    ImageIOBuffer buffer;
    const std::vector<uint8_t> rgba = Fill(9 * 4, {40, 80, 120, 255});
    buffer.pixels = rgba.data();
    buffer.width = 9;
    buffer.height = 4;
    buffer.stride = 9 * 4;
    buffer.hasAlpha = false;
    ImageIOOptions options;
    options.quality = 1.0;
    const ImageIOResult encoded = ImageIOEncode(buffer, ImageIOFormat::JPEG2000, options);
    ASSERT_TRUE(encoded.ok()) << encoded.message;
    const std::string jp2(encoded.bytes.begin(), encoded.bytes.end());

    // Damaged after the header: the deflate data of the PNG, the image data of the GIF's first frame, the
    // tiles of the JPEG 2000 file.
    std::string badPng = png;
    // find returns the offset of the chunk type. Adding 4 skips the type and 2 more skip the zlib
    // header, landing on the first deflate byte, whose bits 1 and 2 hold the block type; 0xFF sets
    // them to 3.
    badPng[badPng.find("IDAT") + 4 + 2] = '\xFF'; // a reserved deflate block type
    // 0x2C introduces a GIF image descriptor. Searching from 13 skips the 13-byte header and
    // logical screen descriptor.
    const size_t frame = gif.find('\x2C', 13);
    ASSERT_NE(frame, std::string::npos);
    // The cut keeps the 10-byte descriptor, the LZW minimum code size and the first sub-block's
    // length byte, and drops all image data.
    const std::string badGif = gif.substr(0, frame + 10 + 2);
    // 0xFF90 is the start-of-tile marker, looked for after the codestream box. Keeping 14 bytes
    // from it leaves the 12-byte tile-part header and two bytes of tile data, while the main
    // header stays intact.
    const std::string badJp2 = jp2.substr(0, jp2.find("\xFF\x90", jp2.find("jp2c")) + 14);

    // Damaged rows share the values of their intact counterparts, because only bytes after the
    // header were changed.
    struct Row {
        const char* name;
        std::string bytes;
        int32_t width, height;
        double dpi;
        EngineColorModel model;
        bool alpha;
        bool damaged;
    } rows[] = {
        {"a.jpg", jpeg, 10, 6, 150, EngineColorModel::RGB, false, false},
        {"a.png", png, 7, 5, 300, EngineColorModel::RGB, true, false},
        {"a.gif", gif, 3, 2, 72, EngineColorModel::Indexed, true, false},
        {"a.bmp", bmp, 2, 2, 300, EngineColorModel::RGB, false, false},
        {"a.jp2", jp2, 9, 4, 72, EngineColorModel::RGB, false, false},
        {"bad.png", badPng, 7, 5, 300, EngineColorModel::RGB, true, true},
        {"bad.gif", badGif, 3, 2, 72, EngineColorModel::Indexed, true, true},
        {"bad.jp2", badJp2, 9, 4, 72, EngineColorModel::RGB, false, true},
    };
    // Saved so that the limit lowered below can be restored before the next read.
    const uint64_t limit = XImageDecodePixelLimit();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = dir.WriteFile(row.name, row.bytes);
        EngineImageList images = Read(path);
        ASSERT_EQ(images.size(), 1u);
        const EngineImageInfo& info = images[0]->Info();
        EXPECT_EQ(info.pixelWidth, row.width);
        EXPECT_EQ(info.pixelHeight, row.height);
        EXPECT_NEAR(info.xDPI, row.dpi, 0.05);
        EXPECT_EQ(info.model, row.model);
        EXPECT_EQ(info.hasAlpha, row.alpha);
        // The header values above matched even here; only Pixels() fails.
        if (row.damaged) {
            // The source opens; its pixels fail when first asked for, and so does the save.
            EXPECT_EQ(images[0]->Pixels(), nullptr);
            XImageConverter converter;
            ASSERT_TRUE(OpenImageSource(&converter, path));
            const fs::path out = dir / (std::string(row.name) + ".png");
            converter.SetQuality(1.0, 7, out);
            testing::internal::CaptureStderr();
            // The save fails at the point where it needs the pixels, and it leaves no output file.
            EXPECT_FALSE(SaveImageFile(&converter));
            testing::internal::GetCapturedStderr();
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        // The header alone was read: a decoder that now refuses the size proves the pixels come later.
        XSetImageDecodePixelLimit(1);
        // A one-pixel limit refuses every row's image, so a null result proves that decoding
        // happened only now. The limit is restored immediately, before any other read.
        const XPixelMap* refused = images[0]->Pixels();
        XSetImageDecodePixelLimit(limit);
        EXPECT_EQ(refused, nullptr);
        // The real decode uses a fresh read, so its result does not depend on what the refused
        // attempt left in the first list.
        EngineImageList again = Read(path);
        ASSERT_EQ(again.size(), 1u);
        const XPixelMap* map = again[0]->Pixels();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->m_Width, row.width);
        EXPECT_EQ(map->m_Height, row.height);
        // Even the PNG with alpha 128 is decoded with straight alpha.
        EXPECT_EQ(map->premultiplied, 0) << "sources keep straight alpha";
        // The same pointer on a second call shows that the map is kept after the first decode.
        EXPECT_EQ(again[0]->Pixels(), map) << "decoded once";
    }
    // Reads the PNG again to check that its XMP text chunk is returned as XMP.
    EngineImageList pngs = Read(dir / "a.png");
    EXPECT_EQ(std::string(pngs[0]->Info().xmp.begin(), pngs[0]->Info().xmp.end()), "<x/>");
}
