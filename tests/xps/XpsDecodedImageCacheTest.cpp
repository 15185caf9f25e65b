#include "XColorSpace.h"
#include "XImage.h"
#include "XPSDecodedImageCache.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>

namespace {

// An image whose pixel map claims width x height x 4 bytes (no samples needed for the accounting).
XXPSImage* FakeImage(int width, int height)
{
    XXPSImage* image = new XXPSImage();
    image->m_PixelMap = new XPixelMap();
    image->m_PixelMap->m_Width = width;
    image->m_PixelMap->m_Height = height;
    image->m_PixelMap->m_Channels = 4;
    image->m_Width = width;
    image->m_Height = height;
    return image;
}

TEST(XpsTileBrush, DecodedImageCacheEvictsLeastRecentlyUsed)
{
    XPSDecodedImageCache cache(1000);
    XXPSImage* a = FakeImage(10, 10); // 400 bytes
    XXPSImage* b = FakeImage(10, 10);
    XXPSImage* c = FakeImage(10, 10);
    cache.Insert("/a", a);
    cache.Insert("/b", b);
    EXPECT_EQ(cache.Bytes(), 800u);
    // Touch a: b becomes the oldest and goes when c comes.
    XXPSImage* found = cache.Find("/a");
    ASSERT_EQ(found, a);
    EXPECT_EQ(a->m_Refs, 3); // ours, the cache's, the finder's
    found->Release();
    cache.Insert("/c", c);
    EXPECT_EQ(cache.Count(), 2u);
    EXPECT_EQ(cache.Bytes(), 800u);
    EXPECT_EQ(cache.Find("/b"), nullptr);
    EXPECT_EQ(b->m_Refs, 1); // the cache let go
    XXPSImage* again = cache.Find("/c");
    EXPECT_EQ(again, c);
    again->Release();

    // Larger than the whole bound: not kept.
    XXPSImage* huge = FakeImage(100, 100);
    cache.Insert("/huge", huge);
    EXPECT_EQ(cache.Find("/huge"), nullptr);
    EXPECT_EQ(huge->m_Refs, 1);

    for (XXPSImage* image : {a, b, c, huge})
        image->Release();
}

TEST(XpsTileBrush, DecodedImageCacheBytesSaturate)
{
    XXPSImage* image = FakeImage(0x7fffffff, 0x7fffffff);
    EXPECT_EQ(XPSDecodedImageCache::ImageBytes(image), 0x7fffffffull * 0x7fffffffull * 4);
    image->m_PixelMap->m_Channels = 0x7fffffff;
    EXPECT_EQ(XPSDecodedImageCache::ImageBytes(image), UINT64_MAX);
    image->m_PixelMap->m_Width = 0;
    EXPECT_EQ(XPSDecodedImageCache::ImageBytes(image), 0u);
    image->Release();
}

} // namespace
