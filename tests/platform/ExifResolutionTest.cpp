/*
 * Checks ImageResolutionFromExif, which reads the X and Y resolution from an EXIF block made by
 * ExifResolutionPayload. One test walks a table of byte orders, units, zero parts and a foreign
 * header. The other cuts and corrupts a good block so that its offsets and counts point past the
 * end of the payload. A resolution the reader cannot use comes back as 0, and the other axis is
 * still read.
 */
#include "imageio/ExifResolution.h"

#include "ImageWriters.h"

#include <gtest/gtest.h>

namespace {

// Views the string's bytes as the uint8_t block the reader takes, with the string's own size, so
// embedded NUL bytes are kept.
ExifResolution Read(const std::string& payload)
{
    return ImageResolutionFromExif(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
}

} // namespace

TEST(ExifResolution, Table)
{
    struct Case {
        const char* what;
        std::string payload;
        double x;
        double y;
    };
    // The payload arguments are the big-endian choice, X numerator and denominator, Y numerator
    // and denominator, then ResolutionUnit. For example 600/2 gives 300, and unit 3 turns 100 per
    // centimetre into 254 dpi (100 × 2.54). Unit 1 and a zero part each give 0 for that value.
    const Case cases[] = {
        {"II, inch", ExifResolutionPayload(false, 300, 1, 600, 2, 2), 300, 300},
        {"MM, inch", ExifResolutionPayload(true, 300, 1, 150, 1, 2), 300, 150},
        {"no unit: inch", ExifResolutionPayload(false, 72, 1, 72, 1, std::nullopt), 72, 72},
        {"centimetre", ExifResolutionPayload(true, 100, 1, 50, 1, 3), 254, 127},
        {"unit none", ExifResolutionPayload(false, 300, 1, 300, 1, 1), 0, 0},
        {"0 denominator ignored", ExifResolutionPayload(false, 300, 0, 200, 1, 2), 0, 200},
        {"0 value ignored", ExifResolutionPayload(true, 0, 1, 0, 5, 2), 0, 0},
        {"not EXIF", "JFIF\0\0" + ExifResolutionPayload(false, 300, 1, 300, 1, 2).substr(6), 0, 0},
    };
    for (const Case& c : cases) {
        const ExifResolution r = Read(c.payload);
        EXPECT_DOUBLE_EQ(r.x, c.x) << c.what;
        EXPECT_DOUBLE_EQ(r.y, c.y) << c.what;
    }
}

TEST(ExifResolution, DamagedBlocksStayInsideThePayload)
{
    const std::string good = ExifResolutionPayload(false, 300, 1, 300, 1, 2);
    // Every truncation: values whose bytes are cut off are not read (ASan would see it).
    for (size_t n = 0; n < good.size(); ++n) {
        const std::string cut = good.substr(0, n);
        const std::vector<uint8_t> exact(cut.begin(), cut.end());
        const ExifResolution r = ImageResolutionFromExif(exact.data(), exact.size());
        EXPECT_TRUE(r.x == 0 || r.x == 300) << n;
    }
    // An IFD offset and a value offset far outside the block, and an entry count far beyond it.
    std::string farIfd = good;
    // The IFD offset starts after the 6-byte header and the 4 TIFF header bytes. Its lowest and
    // highest bytes are set so that it points far beyond the block.
    farIfd[6 + 4] = '\xF0';
    farIfd[6 + 7] = '\x7F';
    EXPECT_EQ(Read(farIfd).x, 0);
    std::string farValue = good;
    // The offset is reached through the 6-byte header, the 8-byte TIFF header, the 2-byte entry
    // count, then 8 bytes into the first 12-byte entry. Only X is spoiled, so Y must still read
    // 300.
    farValue[6 + 8 + 2 + 8 + 3] = '\x7F'; // high byte of XResolution's value offset
    EXPECT_EQ(Read(farValue).x, 0);
    EXPECT_EQ(Read(farValue).y, 300);
    std::string manyEntries = good;
    // Both bytes of the entry count are set, so it claims 65535 entries.
    manyEntries[6 + 8] = '\xFF';
    manyEntries[6 + 9] = '\xFF';
    EXPECT_EQ(Read(manyEntries).x, 0);
    EXPECT_EQ(ImageResolutionFromExif(nullptr, 0).x, 0);
}
