/*
 * Tests the WebP adapters: converting PNG and JPEG files to WebP with metadata in a RIFF
 * container, reading metadata from PNG text chunks and JPEG ICC segments, decoding WebP to TIFF
 * and to the other writers, and the error codes and stderr lines that failures give. Local helpers
 * build pixel buffers, read little-endian fields from output bytes, preset encoder configs and run
 * ReadPicture with stderr captured. An encode-failure hook, reset by HookOff when a test's scope
 * ends, forces encoder failures, and the temporary folders are then checked for leftover or
 * changed files.
 */
#include "imageio/WebPAdapters.h"
#include "engine/images/ImageConversion.h"
#include "engine/images/ImageSavers.h"
#include "engine/images/XImageConverter.h"

#include "EngineImageWriters.h"
#include "ImageWriters.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Repeats one pixel's samples pixels times: Fill(4, {1, 2, 3, 255}) gives 16 bytes.
std::vector<uint8_t> Fill(size_t pixels, std::vector<uint8_t> pixel)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < pixels; ++i)
        out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

uint16_t LE16(const std::string& b, size_t at)
{
    // Each char is cast to uint8_t before shifting so bytes above 0x7F do not sign-extend into the
    // high bits.
    return static_cast<uint16_t>(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

uint32_t LE32(const std::string& b, size_t at)
{
    // Two 16-bit reads, the one at the lower offset as the low half.
    return LE16(b, at) | uint32_t(LE16(b, at + 2)) << 16;
}

WebPConfig Config(float quality, bool lossless)
{
    WebPConfig config;
    // The preset's quality of 75 is overwritten at once; the preset supplies only the other
    // fields.
    WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75);
    config.lossless = lossless;
    config.quality = quality;
    return config;
}

struct HookOff {
    // Resets the failure hook on destruction, so a failing ASSERT that leaves the test early still
    // leaves later tests with no forced failure.
    ~HookOff() { SetWebPEncodeFailureForTesting(0); }
};

// The metadata ReadPicture collects from a file, with what it printed.
struct ReadResult {
    bool ok = false;
    std::string said;
    std::string exif, iccp, xmp;
};

ReadResult ReadWithMetadata(const fs::path& path)
{
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    WebPMetadata metadata;
    WebPMetadataInit(&metadata);
    // Stderr is captured around ReadPicture so callers can check the messages it prints.
    testing::internal::CaptureStderr();
    ReadResult r;
    r.ok = ReadPicture(path.c_str(), &picture, true, &metadata);
    r.said = testing::internal::GetCapturedStderr();
    // Each metadata block is copied into a string before WebPMetadataFree releases its bytes.
    auto text = [](const WebPMetadataBlock& b) { return std::string(reinterpret_cast<char*>(b.bytes), b.size); };
    r.exif = text(metadata.exif);
    r.iccp = text(metadata.iccp);
    r.xmp = text(metadata.xmp);
    WebPMetadataFree(&metadata);
    // After WebPMetadataFree the XMP block's size reads zero.
    EXPECT_EQ(metadata.xmp.size, 0u);
    WebPPictureFree(&picture);
    return r;
}

} // namespace

TEST(WebPAdapters, PngWithAlphaAndXmpGivesAnExtendedLosslessContainer)
{
    TempDir dir;
    const std::string xmp = "<x:xmpmeta>od</x:xmpmeta>"; // 25 bytes: padded
    // An odd length makes the XMP chunk need one pad byte: its size field must still say 25, and
    // the RIFF size must still match the padded file.
    ASSERT_EQ(xmp.size() % 2, 1u);
    const fs::path png =
        dir.WriteFile("a.png", WritePngWithText(7, 5, Fill(35, {10, 200, 30, 100}), "XML:com.adobe.xmp", xmp, true));
    WebPConfig config = Config(100, true);
    ASSERT_EQ(ConvertImageFileToWebP(png.c_str(), (dir / "a.webp").c_str(), &config, kWebPMetadataXMP), 0);
    const std::string out = ReadFileBytes((dir / "a.webp").string());
    const RiffLayout layout = RiffChunks(out);
    ASSERT_TRUE(layout.wellFormed);
    // The RIFF size counts every byte after the 8-byte RIFF tag and size field.
    EXPECT_EQ(layout.riffSize, out.size() - 8);
    ASSERT_EQ(layout.chunks.size(), 3u);
    EXPECT_EQ(layout.chunks[0].fourcc, "VP8X");
    EXPECT_EQ(layout.chunks[1].fourcc, "VP8L");
    EXPECT_EQ(layout.chunks[2].fourcc, "XMP ");
    EXPECT_EQ(layout.chunks[2].size, xmp.size());
    EXPECT_EQ(out.substr(layout.chunks[2].offset + 8, xmp.size()), xmp);
    // The VP8X flags are the first 32-bit field of the chunk's payload, after its 8-byte header.
    const uint32_t flags = LE32(out, layout.chunks[0].offset + 8);
    EXPECT_EQ(flags, kVP8XAlpha | kVP8XXMP);
    // Byte 3 is the first pixel's alpha in RGBA; the lossless encode keeps it at 100.
    EXPECT_EQ(DecodeWebPAs(out, MODE_RGBA).samples.at(3), 100);

    // Without flags the encoder's bytes go out unchanged: no VP8X.
    ASSERT_EQ(ConvertImageFileToWebP(png.c_str(), (dir / "b.webp").c_str(), &config, 0), 0);
    EXPECT_EQ(RiffChunks(ReadFileBytes((dir / "b.webp").string())).chunks.at(0).fourcc, "VP8L");
}

TEST(WebPAdapters, UnknownInputAndRawProfiles)
{
    TempDir dir;
    const fs::path junk = dir.WriteFile("junk.bin", "GIF89a not supported here");
    WebPConfig config = Config(80, false);
    testing::internal::CaptureStderr();
    // Unreadable input gives -303, prints one line naming the file and creates no output.
    EXPECT_EQ(ConvertImageFileToWebP(junk.c_str(), (dir / "j.webp").c_str(), &config, 7), -303);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error! Could not process file " + junk.string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "j.webp"));
    // The same junk with a null config gives -302 instead, so the config is checked ahead of the
    // input.
    EXPECT_EQ(ConvertImageFileToWebP(junk.c_str(), (dir / "j.webp").c_str(), nullptr, 7), -302);

    const std::vector<uint8_t> rgba = Fill(4, {1, 2, 3, 255});
    // The raw profile text holds the profile name, a byte count of 6 and hex lines; ReadPicture
    // turns them into the EXIF block compared below.
    const ReadResult raw = ReadWithMetadata(dir.WriteFile(
        "raw.png", WritePngWithText(2, 2, rgba, "Raw profile type exif", "\nexif\n      6\n457869\n660000\n", false)));
    EXPECT_TRUE(raw.ok);
    EXPECT_EQ(raw.exif, std::string("Exif\0\0", 6));
    // A length beyond the hex text left fails before anything is allocated.
    const ReadResult tooLong = ReadWithMetadata(dir.WriteFile(
        "long.png", WritePngWithText(2, 2, rgba, "Raw profile type xmp", "\nxmp\n 999999999\n4142\n", false)));
    EXPECT_FALSE(tooLong.ok);
    // Both the chunk's own line and the general PNG metadata line must be printed.
    EXPECT_NE(tooLong.said.find("Failed to process: 'Raw profile type xmp'"), std::string::npos);
    EXPECT_NE(tooLong.said.find("Error extracting PNG metadata!\n"), std::string::npos);
}

TEST(WebPAdapters, JpegIccSegments)
{
    TempDir dir;
    const std::vector<uint8_t> rgb = Fill(16, {90, 90, 90});
    const std::string a = "first-part-", b = "second-part-", c = "third";
    // Cases: segments out of order, a repeated number, a gap, counts that disagree, a count above
    // the highest number, and a zero sequence number, whose message reports the 11-byte size of a.
    struct Row {
        const char* name;
        std::vector<std::string> segments;
        const char* message; // empty: success
    } rows[] = {
        {"order 2, 1, 3", {IccSegment(2, 3, b), IccSegment(1, 3, a), IccSegment(3, 3, c)}, ""},
        {"duplicate", {IccSegment(1, 2, a), IccSegment(1, 2, b)}, "[ICCP] Duplicate segment number (1)!\n"},
        {"missing", {IccSegment(1, 3, a), IccSegment(3, 3, c)},
            "[ICCP] Discontinuous segments, expected: 3 actual: 2!\n"},
        {"count mismatch", {IccSegment(1, 3, a), IccSegment(2, 2, b)}, "[ICCP] Inconsistent segment count (3 / 2)!\n"},
        {"count above the highest", {IccSegment(1, 3, a), IccSegment(2, 3, b)},
            "[ICCP] Segment count: 2 does not match expected: 3!\n"},
        {"zero sequence", {IccSegment(0, 1, a)}, "[ICCP] size (11) / count (1) / sequence number (0) cannot be 0!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row writes over the same file name.
        const fs::path jpeg = dir.WriteFile("icc.jpg", WriteJpegWithSegments(4, 4, 3, rgb, row.segments, ""));
        const ReadResult r = ReadWithMetadata(jpeg);
        // An empty message marks a row that must succeed.
        if (*row.message == 0) {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.iccp, a + b + c);
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.said.find(row.message), std::string::npos) << r.said;
        EXPECT_NE(r.said.find("Error extracting JPEG metadata!\n"), std::string::npos);
        WebPConfig config = Config(80, false);
        testing::internal::CaptureStderr();
        // With ICC metadata requested, the same bad segments make the whole conversion fail with
        // -303.
        EXPECT_EQ(ConvertImageFileToWebP(jpeg.c_str(), (dir / "o.webp").c_str(), &config, kWebPMetadataICC), -303);
        // Discards the captured lines; only the result code matters here.
        testing::internal::GetCapturedStderr();
    }
}

TEST(WebPAdapters, DecodingToTiff)
{
    TempDir dir;
    std::vector<uint8_t> rgba = Fill(6 * 3, {200, 100, 50, 128});
    // The first pixel is made opaque while the others keep alpha 128.
    rgba[3] = 255;
    const std::string withAlpha = WriteWebP(6, 3, rgba, true, true);
    // With alpha the TIFF has 15 directory entries and is compared against premultiplied rgbA
    // output; without it 14 entries and RGB.
    struct Row {
        const char* name;
        std::string webp;
        uint16_t entries;
        int mode;
        size_t samples;
    } rows[] = {
        {"alpha", withAlpha, 15, MODE_rgbA, 4},
        {"opaque", WriteWebP(6, 3, Fill(18, {9, 8, 7}), false, true), 14, MODE_RGB, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path out = dir / "o.tif";
        WebPDecoderConfig config;
        WebPInitDecoderConfig(&config);
        testing::internal::CaptureStderr();
        ASSERT_EQ(DecodeWebPToTIFFFile(
                      reinterpret_cast<const uint8_t*>(row.webp.data()), row.webp.size(), &config, out.c_str()),
            0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Saved file " + out.string() + "\n");
        const std::string tiff = ReadFileBytes(out.string());
        // Little-endian TIFF magic, then the first directory at offset 8.
        ASSERT_EQ(tiff.substr(0, 4), std::string("II*\0", 4));
        EXPECT_EQ(LE32(tiff, 4), 8u);
        // The entry count is at offset 8 and 12-byte entries start at 10.
        EXPECT_EQ(LE16(tiff, 8), row.entries);
        // Strip offset (entry 6, tag 273) is 210; the samples are libwebp's own output from there.
        EXPECT_EQ(LE16(tiff, 10 + 5 * 12), 273);
        EXPECT_EQ(LE32(tiff, 10 + 5 * 12 + 8), 210u);
        if (row.entries == 15) {
            // The fifteenth entry at 10 + 14 x 12 = 178 is tag 338, ExtraSamples, with value 1,
            // which TIFF defines as associated alpha, matching the premultiplied reference.
            EXPECT_EQ(LE16(tiff, 10 + 14 * 12), 338);
            EXPECT_EQ(LE16(tiff, 10 + 14 * 12 + 8), 1);
        }
        const WebPDecodedImage reference = DecodeWebPAs(row.webp, row.mode);
        EXPECT_EQ(tiff.substr(210), std::string(reference.samples.begin(), reference.samples.end()));
        // 210 header bytes plus 6 x 3 pixels: 282 bytes with alpha, 264 without.
        EXPECT_EQ(tiff.size(), 210 + 6 * 3 * row.samples);
        // Removed so the next row starts from no file.
        fs::remove(out);
    }
    int width = 0, height = 0;
    EXPECT_EQ(GetWebPSize(reinterpret_cast<const uint8_t*>(withAlpha.data()), withAlpha.size(), &width, &height), 0);
    EXPECT_EQ(width, 6);
    EXPECT_EQ(height, 3);
    const std::string garbage = "RIFF....WEBPnothing";
    // Bytes carrying the RIFF and WEBP marks but no valid chunk give -234.
    EXPECT_EQ(GetWebPSize(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size(), &width, &height), -234);
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    ASSERT_EQ(DecodeWebPToRGBA(reinterpret_cast<const uint8_t*>(withAlpha.data()), withAlpha.size(), &config), 0);
    // The first pixel was set opaque above, so its alpha reads 255.
    EXPECT_EQ(config.output.u.RGBA.rgba[3], 255);
    // Freed before config is reused for the failing call.
    WebPFreeDecBuffer(&config.output);
    EXPECT_EQ(DecodeWebPToRGBA(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size(), &config), -234);
}

TEST(WebPAdapters, FailedDecodesLeaveNoFile)
{
    TempDir dir;
    const std::string webp = WriteWebP(40, 30, Fill(1200, {1, 2, 3}), false, false, 90);
    // Only the first 40 bytes, so decoding fails with -235 and no partial TIFF may remain.
    const std::string cut = webp.substr(0, 40); // the header and no more
    const fs::path out = dir / "cut.tif";
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    EXPECT_EQ(
        DecodeWebPToTIFFFile(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), &config, out.c_str()), -235);
    EXPECT_FALSE(fs::exists(out));
    const std::string animated = WriteWebP(4, 4, Fill(16, {1, 2, 3, 255}), true, true, 90, true);
    // The config is initialised again before the second decode.
    WebPInitDecoderConfig(&config);
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        DecodeWebPToTIFFFile(reinterpret_cast<const uint8_t*>(animated.data()), animated.size(), &config, out.c_str()),
        -235);
    // An animated file also gives -235, with a line saying animation is not supported.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Decoding of an animated WebP file is not supported"),
        std::string::npos);
    EXPECT_FALSE(fs::exists(out));
}

TEST(WebPAdapters, AFailedEncodeLeavesTheDestinationAsItWas)
{
    HookOff off;
    TempDir dir;
    const fs::path png = dir.WriteFile("a.png", WritePngWithText(3, 3, Fill(9, {1, 2, 3, 255}), "", "", true));
    // The destination already exists with known bytes.
    const fs::path destination = dir.WriteFile("a.webp", "old bytes");
    WebPConfig config = Config(80, false);
    // Forces the encoder to fail, giving -305.
    SetWebPEncodeFailureForTesting(1);
    EXPECT_EQ(ConvertImageFileToWebP(png.c_str(), destination.c_str(), &config, 0), -305);
    EXPECT_EQ(ReadFileBytes(destination.string()), "old bytes");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    // Only the PNG and the untouched destination are in the folder.
    EXPECT_EQ(files, 2u); // no temporary left
    // A folder that does not exist: -304.
    EXPECT_EQ(ConvertImageFileToWebP(png.c_str(), (dir / "no" / "a.webp").c_str(), &config, 0), -304);
}

TEST(WebPAdapters, SaverRoadKeepsAlphaAndItsFormatAfterAFailure)
{
    HookOff off;
    TempDir dir;
    // Semi-transparent red through the TIFF road: straight again in the WebP.
    ImageConversion conversion;
    // A 2 x 2 red PNG with alpha 128, converted with type 24 at full quality.
    conversion.sourceURL = dir.WriteFile("red.png", WritePngWithText(2, 2, Fill(4, {255, 0, 0, 128}), "", "", true));
    conversion.destinationURL = dir / "red.webp";
    conversion.options.imageType = 24;
    conversion.options.quality = 1.0;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ConvertImageFormat(&conversion));
    testing::internal::GetCapturedStderr();
    const WebPDecodedImage red = DecodeWebPAs(ReadFileBytes((dir / "red.webp").string()), MODE_RGBA);
    ASSERT_EQ(red.samples.size(), 16u);
    // Checks within 1 because the premultiplied stage in between can round by one step.
    EXPECT_NEAR(red.samples[0], 255, 1);
    EXPECT_NEAR(red.samples[1], 0, 1);
    EXPECT_NEAR(red.samples[3], 128, 1);

    // Representation 1 of 3 fails: 0 and 2 are still WebP.
    std::vector<TiffPage> pages(3);
    // Three identical 4 x 4 pages, one representation each.
    for (TiffPage& page : pages)
        page.samples = Fill(16, {10, 20, 30});
    XImageConverter converter;
    ASSERT_TRUE(OpenImageSource(&converter, dir.WriteFile("three.tif", WriteMultiTiff(pages))));
    converter.SetQuality(0.8, 24, dir / "three.webp");
    // With the hook at 2 one of the three encodes fails.
    SetWebPEncodeFailureForTesting(2);
    testing::internal::CaptureStderr();
    // SaveImageFile reports success because the last representation succeeded.
    EXPECT_TRUE(SaveImageFile(&converter)); // the last one succeeded
    testing::internal::GetCapturedStderr();
    // The failure does not change the converter's image type.
    EXPECT_EQ(converter.imageType, 24);
    // The failed representation's name was given up, so the third took it.
    size_t files = 0;
    // Every file in the folder named three must be a RIFF WEBP file.
    for (const auto& entry : fs::directory_iterator(dir / "three")) {
        const std::string bytes = ReadFileBytes(entry.path().string());
        ASSERT_GE(bytes.size(), 12u) << entry.path();
        EXPECT_EQ(bytes.substr(0, 4), "RIFF") << entry.path();
        EXPECT_EQ(bytes.substr(8, 4), "WEBP") << entry.path();
        ++files;
    }
    // Two files: the failed representation left none.
    EXPECT_EQ(files, 2u);
}

TEST(WebPAdapters, DecodedBufferWriters)
{
    TempDir dir;
    const std::string webp = WriteWebP(3, 2, Fill(6, {50, 60, 70, 80}), true, true);
    // For YUV the PGM holds the Y plane with the two half-width chroma planes below it, so a 3 x 2
    // image gives a 4 x 3 header; raw YUV has no header at all.
    struct Row {
        int format;
        WEBP_CSP_MODE mode;
        const char* start;
    } rows[] = {
        {kWebPOutputPNG, MODE_RGBA, "\x89PNG"},
        {kWebPOutputPAM, MODE_RGBA, "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"},
        {kWebPOutputPPM, MODE_RGB, "P6\n3 2\n255\n"},
        {kWebPOutputPGM, MODE_YUV, "P5\n4 3\n255\n"},
        {kWebPOutputBMP, MODE_BGRA, "BM"},
        {kWebPOutputTIFF, MODE_rgbA, "II*"},
        {kWebPOutputRawYUV, MODE_YUV, ""},
        {kWebPOutputAlphaPGM, MODE_YUVA, "P5\n3 2\n255\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        WebPDecoderConfig config;
        WebPInitDecoderConfig(&config);
        // Each writer needs the decode in its own colour space.
        config.output.colorspace = row.mode;
        ASSERT_EQ(WebPDecode(reinterpret_cast<const uint8_t*>(webp.data()), webp.size(), &config), VP8_STATUS_OK);
        const fs::path out = dir / "out";
        testing::internal::CaptureStderr();
        EXPECT_TRUE(SaveDecodedImage(&config.output, row.format, out.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Saved file " + out.string() + "\n");
        const std::string bytes = ReadFileBytes(out.string());
        // With an empty start string only the size below is checked.
        EXPECT_EQ(bytes.substr(0, std::strlen(row.start)), row.start);
        if (row.format == kWebPOutputRawYUV) {
            // 3 x 2 luma bytes plus two 2 x 1 chroma planes: 10 bytes.
            EXPECT_EQ(bytes.size(), 3u * 2 + 2 * 2 * 1);
        }
        // Each row's decode buffer is freed before the next decode.
        WebPFreeDecBuffer(&config.output);
    }
    WebPDecBuffer none;
    WebPInitDecBuffer(&none);
    testing::internal::CaptureStderr();
    // A folder that does not exist fails with an error line naming the path.
    EXPECT_FALSE(SaveDecodedImage(&none, kWebPOutputPNG, (dir / "no" / "x").c_str()));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "Error opening output file " + (dir / "no" / "x").string() + "\n");
}
