#include "XPSDecodedImageCache.h"
#include "XColorSpace.h"
#include "XImage.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

TEST(XpsTileBrush, DecodedImageCacheTrimKeepsTheMostRecent)
{
    XPSDecodedImageCache cache(10000);
    XXPSImage* a = FakeImage(10, 10); // 400 bytes each
    XXPSImage* b = FakeImage(10, 10);
    XXPSImage* c = FakeImage(10, 10);
    cache.Insert("/a", a);
    cache.Insert("/b", b);
    cache.Insert("/c", c);
    XXPSImage* found = cache.Find("/a"); // a is now the most recent, b the oldest
    found->Release();
    cache.Trim(800);
    EXPECT_EQ(cache.Count(), 2u);
    EXPECT_EQ(cache.Bytes(), 800u);
    EXPECT_EQ(cache.Find("/b"), nullptr);
    EXPECT_EQ(b->m_Refs, 1);
    cache.Trim(500);
    EXPECT_EQ(cache.Bytes(), 400u);
    found = cache.Find("/a");
    EXPECT_EQ(found, a);
    found->Release();
    cache.Trim(0);
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_EQ(cache.Bytes(), 0u);
    for (XXPSImage* image : {a, b, c})
        EXPECT_EQ(image->m_Refs, 1);
    // The cache still takes images after a trim.
    cache.Insert("/b", b);
    EXPECT_EQ(cache.Count(), 1u);
    for (XXPSImage* image : {a, b, c})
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

TEST(XpsTileBrush, DecodedImageCacheRemembersFailuresBounded)
{
    XPSDecodedImageCache cache(1000);
    cache.MarkFailed("/bad.gif");
    EXPECT_TRUE(cache.HasFailed("/bad.gif"));
    EXPECT_FALSE(cache.HasFailed("/BAD.gif"));
    for (size_t i = 0; i < XPSDecodedImageCache::kMaxFailedNames; ++i)
        cache.MarkFailed("/f" + std::to_string(i));
    // The set started afresh when it was full: the oldest names are forgotten, the newest kept.
    EXPECT_FALSE(cache.HasFailed("/bad.gif"));
    EXPECT_TRUE(cache.HasFailed("/f" + std::to_string(XPSDecodedImageCache::kMaxFailedNames - 1)));
}

// Brushes on two threads take and give back references of one cached image: no count is lost.
TEST(XpsTileBrush, DecodedImageCacheSharedAcrossThreads)
{
    XPSDecodedImageCache cache(1000);
    XXPSImage* image = FakeImage(5, 5);
    cache.Insert("/a", image);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache] {
            for (int i = 0; i < 20000; ++i) {
                XXPSImage* found = cache.Find("/a");
                if (found)
                    cache.Release(found);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(image->m_Refs, 2); // ours and the cache's
    image->Release();
}

} // namespace
