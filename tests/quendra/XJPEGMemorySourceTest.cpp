/*
 * Tests XJPEGMemorySource::Install, which points a libjpeg decompressor's source at a byte buffer.
 * Skips of zero or a negative count are ignored, and longer skips stop at the buffer's end. Each
 * fill past the end returns an end-of-image marker. Restart recovery is left to libjpeg's default,
 * and installing again reuses the same source record.
 */
#include "XJPEGMemorySource.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sets the error manager before jpeg_create_decompress, as libjpeg requires.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    Decompressor()
    {
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

} // namespace

TEST(JpegMemorySource, ServesAllBytesThenEndOfImageAndClampsSkips)
{
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Decompressor d;
    XJPEGMemorySource::Install(&d.cinfo, bytes.data(), bytes.size());
    jpeg_source_mgr* src = d.cinfo.src;
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->next_input_byte, bytes.data());
    EXPECT_EQ(src->bytes_in_buffer, bytes.size());

    src->skip_input_data(&d.cinfo, 0);
    src->skip_input_data(&d.cinfo, -5);
    EXPECT_EQ(src->bytes_in_buffer, 10u);
    src->skip_input_data(&d.cinfo, 3);
    EXPECT_EQ(*src->next_input_byte, 4);
    EXPECT_EQ(src->bytes_in_buffer, 7u);
    // A skip of 1000 with 7 bytes left stops at the buffer's end instead of running past it.
    src->skip_input_data(&d.cinfo, 1000);
    EXPECT_EQ(src->bytes_in_buffer, 0u);
    EXPECT_EQ(src->next_input_byte, bytes.data() + bytes.size());

    // Each call succeeds and offers the two bytes FF D9 again, however often the decoder asks.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(src->fill_input_buffer(&d.cinfo));
        ASSERT_EQ(src->bytes_in_buffer, 2u);
        EXPECT_EQ(src->next_input_byte[0], 0xFF);
        EXPECT_EQ(src->next_input_byte[1], 0xD9);
    }
    EXPECT_EQ(src->resync_to_restart, jpeg_resync_to_restart);

    // Installing again on the same decompressor reuses the record and starts over.
    XJPEGMemorySource::Install(&d.cinfo, bytes.data() + 2, 4);
    EXPECT_EQ(d.cinfo.src, src);
    EXPECT_EQ(src->bytes_in_buffer, 4u);
    EXPECT_EQ(*src->next_input_byte, 3);
}
