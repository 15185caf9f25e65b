/*
 * Tests DecodeJPEGImage on files built by WriteJpeg from a fixed gradient, comparing the results
 * with expected values and with libjpeg's own output. The tests cover resolution taken from JFIF
 * and EXIF, the channel layout and colour space with and without blue-first order, and failures
 * with code -182. The failures include damaged headers, a scan met while rows are being read,
 * oversized dimensions, a lowered pixel limit and more than 1000 progressive scans. JpegError
 * decodes each input in both channel orders and requires the same result from both.
 */
#include "XJPEGDecoder.h"

#include "XColorSpace.h"
#include "XError.h"
#include "XImage.h"
#include "XLimits.h"
#include "XPixelMap.h"

#include "ImageWriters.h"

#include <gtest/gtest.h>

namespace {

// Casts the string's bytes to the unsigned buffer the decoder takes and holds the returned pixel
// map in an XPixelMapRef.
XPixelMapRef DecodeJpeg(const std::string& bytes, bool blueFirst = false)
{
    return XPixelMapRef(DecodeJPEGImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), blueFirst));
}

// The failure code of a decode (0 for none); decoding blue first fails alike.
int32_t JpegError(const std::string& bytes)
{
    // Indexed by blueFirst (false to 0, true to 1); a decode that throws nothing leaves its slot
    // at 0.
    int32_t codes[2] = {0, 0};
    for (bool blueFirst : {false, true}) {
        try {
            DecodeJpeg(bytes, blueFirst);
        } catch (const XError& e) {
            codes[blueFirst] = e.code;
        }
    }
    EXPECT_EQ(codes[0], codes[1]);
    return codes[0];
}

std::vector<uint8_t> Gradient(const JpegSpec& spec)
{
    // The size_t cast makes width times height times components multiply in size_t.
    std::vector<uint8_t> samples(size_t(spec.width) * spec.height * spec.components);
    // Sample i gets (i*37/components + channel*60) mod 256; for example, with 3 components, i = 4
    // is channel 1 and gives 148/3 = 49, plus 60, so 109.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>((i * 37 / spec.components + (i % spec.components) * 60) & 0xFF);
    return samples;
}

std::string Jpeg(JpegSpec spec)
{
    return WriteJpeg(spec, Gradient(spec));
}

} // namespace

TEST(JpegDecode, Table)
{
    struct Case {
        const char* what;
        JpegSpec spec;
        double x;
        double y;
    };
    // JFIF density unit 2 is per centimetre, so 100 per cm is expected as 254 per inch.
    JpegSpec cm;
    cm.densityUnit = 2;
    cm.xDensity = 100;
    cm.yDensity = 100;
    JpegSpec inch;
    inch.densityUnit = 1;
    inch.xDensity = 300;
    inch.yDensity = 150;
    JpegSpec unit0;
    JpegSpec exifII;
    // An EXIF resolution of 300/1 on both axes with unit 2 (inches), stored little-endian ("II");
    // the JFIF segment stays at unit 0.
    exifII.app1 = ExifResolutionPayload(false, 300, 1, 300, 1, 2);
    JpegSpec exifMM;
    // A big-endian ("MM") payload whose x ratio 600/2 gives 300, with the unit left out and 300
    // still expected.
    exifMM.app1 = ExifResolutionPayload(true, 600, 2, 300, 1, std::nullopt);
    JpegSpec noJfif;
    noJfif.jfif = false;
    // With no JFIF segment, EXIF 100 per centimetre (unit 3) becomes 254 per inch.
    noJfif.app1 = ExifResolutionPayload(true, 100, 1, 100, 1, 3);
    // Both segments carry a density; 254 is expected, so the JFIF per-centimetre value wins over
    // the EXIF 300.
    JpegSpec jfifWins = cm;
    jfifWins.app1 = ExifResolutionPayload(false, 300, 1, 300, 1, 2);
    // Only the x density is zero: x falls back to 96 while y keeps 150.
    JpegSpec zeroDensity = inch;
    zeroDensity.xDensity = 0;
    JpegSpec exifUnitNone;
    // EXIF unit 1 gives no physical unit, so both axes stay at 96.
    exifUnitNone.app1 = ExifResolutionPayload(false, 300, 1, 300, 1, 1);
    const Case cases[] = {
        {"unit 2 at 100", cm, 254, 254},
        {"unit 1", inch, 300, 150},
        {"unit 0 without EXIF", unit0, 96, 96},
        {"unit 0, EXIF II 300", exifII, 300, 300},
        {"unit 0, EXIF MM 300", exifMM, 300, 300},
        {"no JFIF, EXIF 100 per cm", noJfif, 254, 254},
        {"JFIF density before EXIF", jfifWins, 254, 254},
        {"density 0 keeps 96", zeroDensity, 96, 150},
        {"EXIF unit none", exifUnitNone, 96, 96},
    };
    for (const Case& c : cases) {
        XPixelMapRef map = DecodeJpeg(Jpeg(c.spec));
        ASSERT_TRUE(map) << c.what;
        // The tolerance absorbs the rounding of the centimetre-to-inch conversion.
        EXPECT_NEAR(map->xResolution, c.x, 1e-4) << c.what;
        EXPECT_NEAR(map->yResolution, c.y, 1e-4) << c.what;
    }
}

TEST(JpegDecode, SamplesAndColourSpaces)
{
    for (int components : {1, 3, 4}) {
        for (bool progressive : {false, true}) {
            JpegSpec spec;
            spec.width = 21;
            spec.height = 13;
            spec.components = components;
            spec.progressive = progressive;
            const std::string bytes = Jpeg(spec);
            // The APP14 segment's name is searched as plain text in the encoded bytes.
            if (components == 4) { // libjpeg marks CMYK files with an Adobe APP14 segment
                ASSERT_NE(bytes.find("Adobe"), std::string::npos);
            }
            // libjpeg's own decode of the same bytes is the reference for every sample.
            const JpegReference ref = ReadJpegWithLibjpeg(bytes);
            ASSERT_EQ(ref.components, components);
            // Asked for blue first, colour images come out as DeviceBGR with red and blue traded.
            for (bool blueFirst : {false, true}) {
                XPixelMapRef map = DecodeJpeg(bytes, blueFirst);
                ASSERT_TRUE(map);
                EXPECT_EQ(map->m_Width, 21);
                EXPECT_EQ(map->m_Height, 13);
                // One extra channel: an alpha channel after the colour channels.
                EXPECT_EQ(map->m_Channels, components + 1);
                // Blue-first order changes only three-component images; gray and CMYK keep their
                // layout and colour space.
                const bool swapped = blueFirst && components == 3;
                EXPECT_EQ(map->colorSpace,
                    components == 4       ? GetDeviceCMYK()
                        : components == 3 ? (swapped ? GetDeviceBGR() : GetDeviceRGB())
                                          : GetDeviceGray());
                EXPECT_EQ(map->premultiplied, 0);
                // Samples exactly as libjpeg delivers them (CMYK from an Adobe file not inverted), alpha 255.
                size_t mismatches = 0;
                // For a swapped pixel, reference channel c is compared with map channel 2-c, so
                // reference red (c = 0) meets map index 2.
                for (size_t p = 0; p < size_t(21 * 13); ++p) {
                    for (int c = 0; c < components; ++c)
                        mismatches += map->samples[p * (components + 1) + (swapped ? 2 - c : c)] !=
                            ref.samples[p * components + c];
                    mismatches += map->samples[p * (components + 1) + components] != 255;
                }
                EXPECT_EQ(mismatches, 0u)
                    << components << (progressive ? " progressive" : "") << (blueFirst ? " blue first" : "");
            }
        }
    }
}

TEST(JpegDecode, DamagedAndHostileInput)
{
    JpegSpec spec;
    spec.width = 64;
    spec.height = 48;
    const std::string bytes = Jpeg(spec);

    // Cut at 60 %: full size, no throw (the source supplies an end-of-image marker).
    for (bool progressive : {false, true}) {
        JpegSpec s = spec;
        s.progressive = progressive;
        const std::string whole = Jpeg(s);
        // Truncated to 60 %: a 1000-byte file keeps its first 600 bytes, and the full 64 x 48 size
        // must still come back.
        XPixelMapRef cut = DecodeJpeg(whole.substr(0, whole.size() * 6 / 10));
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->m_Width, 64);
        EXPECT_EQ(cut->m_Height, 48);
    }

    // A broken header: -182, nothing leaked (LeakSanitizer checks at exit).
    std::string broken = bytes;
    // In a SOF0 segment the 2-byte marker and 2-byte length come first, so precision is at +4,
    // height at +5..+6, width at +7..+8 and the component count at +9.
    const size_t frame = broken.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    broken[frame + 4] = 9; // sample precision 9
    EXPECT_EQ(JpegError(broken), -182);
    std::string noComponents = bytes;
    noComponents[frame + 9] = 0;
    EXPECT_EQ(JpegError(noComponents), -182);
    // Only a start-of-image marker, with no frame header after it.
    EXPECT_EQ(JpegError(std::string("\xFF\xD8", 2)), -182);

    // An error once the pixel map exists (a second scan in a single-scan file, met while reading rows):
    // -182, the map and the decompressor released.
    const size_t scan = bytes.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // The 16-bit big-endian length after FF DA counts the header without the marker, so 2 is added
    // to cover the marker too.
    const size_t scanHeader = 2 + ((uint8_t(bytes[scan + 2]) << 8) | uint8_t(bytes[scan + 3]));
    // Drops the final end-of-image marker, then appends a copy of the scan header and 64 filler
    // bytes to form the second scan.
    std::string twoScans = bytes.substr(0, bytes.size() - 2) + bytes.substr(scan, scanHeader) + std::string(64, '\x11');
    EXPECT_EQ(JpegError(twoScans), -182);
    EXPECT_EQ(JpegError(""), -182);

    // A header claiming 65500 x 65500: refused before any decoding buffer exists.
    std::string huge = bytes;
    const size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Sets height and width both to 0xFFDC, which is 65500.
    huge[sof + 5] = '\xFF';
    huge[sof + 6] = '\xDC';
    huge[sof + 7] = '\xFF';
    huge[sof + 8] = '\xDC';
    EXPECT_EQ(JpegError(huge), -182);
    JpegSpec p = spec;
    p.progressive = true;
    std::string hugeProgressive = Jpeg(p);
    const size_t sof2 = hugeProgressive.find("\xFF\xC2");
    ASSERT_NE(sof2, std::string::npos);
    // Only the high bytes change: height 48 (0x0030) becomes 0xFF30 = 65328 and width 64 (0x0040)
    // becomes 0xFF40 = 65344.
    hugeProgressive[sof2 + 5] = '\xFF';
    hugeProgressive[sof2 + 7] = '\xFF';
    EXPECT_EQ(JpegError(hugeProgressive), -182);

    // A lowered pixel limit applies to every JPEG.
    XSetImageDecodePixelLimit(64 * 48 - 1);
    EXPECT_EQ(JpegError(bytes), -182);
    XSetImageDecodePixelLimit(XLimits::kMaxImagePixels);
    EXPECT_EQ(JpegError(bytes), 0);
}

// A progressive file whose last scan repeats past 1000 scans is stopped with -182 by the decoder's progress
// monitor; the same file with its scans as written decodes, and so does one at exactly the limit.
TEST(JpegDecode, MoreThanAThousandScansAreRefused)
{
    JpegSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.components = 1;
    spec.progressive = true;
    const std::string progressive = Jpeg(spec);
    ASSERT_TRUE(DecodeJpeg(progressive));
    // The last start-of-scan marker; that scan is the one repeated.
    const size_t last = progressive.rfind("\xFF\xDA");
    ASSERT_NE(last, std::string::npos);
    // The repeated scan runs from its marker up to, but not including, the final 2-byte
    // end-of-image marker.
    const std::string scan = progressive.substr(last, progressive.size() - 2 - last);
    size_t scans = 0;
    for (size_t at = progressive.find("\xFF\xDA"); at != std::string::npos; at = progressive.find("\xFF\xDA", at + 2))
        ++scans;
    // Removes the end-of-image marker, appends copies of the last scan until there are total
    // scans, then closes the file again.
    auto withScans = [&](size_t total) {
        std::string bytes = progressive.substr(0, progressive.size() - 2);
        for (size_t i = scans; i < total; ++i)
            bytes += scan;
        return bytes + "\xFF\xD9";
    };
    // Exactly 1000 scans still decode; the refusal begins at 1001.
    EXPECT_TRUE(DecodeJpeg(withScans(1000)));
    EXPECT_EQ(JpegError(withScans(1001)), -182);
    EXPECT_EQ(JpegError(withScans(1500)), -182);
}
