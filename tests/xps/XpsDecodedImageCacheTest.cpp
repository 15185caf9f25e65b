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

// A road that draws each page once bounds what a page may keep and lets go of all but the bytes kept across
// pages when the page ends, also when it ends by a throw; the most recently used stay.
TEST(XpsTileBrush, DecodedImageCachePageScopeBoundsAPageAndTrimsAtItsEnd)
{
    constexpr uint64_t kPage = XPSPageImageScope::kPageBytes;
    constexpr uint64_t kAcross = XPSPageImageScope::kBytesAcrossPages;
    XPSDecodedImageCache cache;
    ASSERT_GT(cache.Capacity(), kPage);
    // 1024 x 1024 x 4 bytes each: the page bound holds a whole number of them, the across-page bound none.
    const int side = 1024;
    const uint64_t imageBytes = uint64_t(side) * side * 4;
    const uint64_t perPage = kPage / imageBytes;
    ASSERT_GE(perPage, 2u);
    std::vector<XXPSImage*> images;
    XXPSImage* logo = FakeImage(16, 16);
    {
        XPSPageImageScope scope(&cache);
        EXPECT_EQ(cache.Capacity(), kPage);
        for (uint64_t i = 0; i < perPage + 3; ++i) {
            images.push_back(FakeImage(side, side));
            cache.Insert("/big" + std::to_string(i), images.back());
            EXPECT_LE(cache.Bytes(), kPage);
        }
        EXPECT_EQ(cache.Count(), perPage);
        cache.Insert("/logo", logo);
    }
    // The small image used last stays for the next page; the large ones are let go of.
    EXPECT_LE(cache.Bytes(), kAcross);
    XXPSImage* kept = cache.Find("/logo");
    EXPECT_EQ(kept, logo);
    if (kept)
        cache.Release(kept);
    for (XXPSImage* image : images)
        EXPECT_EQ(image->m_Refs, 1);

    // A page that throws trims all the same; a lower capacity set before stays as it is.
    cache.SetCapacity(imageBytes);
    try {
        XPSPageImageScope scope(&cache);
        EXPECT_EQ(cache.Capacity(), imageBytes);
        cache.Insert("/big0", images[0]);
        throw 1;
    } catch (int) {}
    EXPECT_EQ(cache.Find("/big0"), nullptr);
    EXPECT_EQ(images[0]->m_Refs, 1);
    XPSPageImageScope none(nullptr); // a document without a cache

    // SetCapacity lets go of what is above the new bound at once.
    XPSDecodedImageCache small(imageBytes * 3);
    for (size_t i = 0; i < 3; ++i)
        small.Insert("/i" + std::to_string(i), images[i]);
    EXPECT_EQ(small.Count(), 3u);
    small.SetCapacity(imageBytes);
    EXPECT_EQ(small.Count(), 1u);
    EXPECT_EQ(small.Bytes(), imageBytes);
    XXPSImage* newest = small.Find("/i2");
    EXPECT_EQ(newest, images[2]);
    if (newest)
        small.Release(newest);
    small.Trim(0);

    for (XXPSImage* image : images)
        image->Release();
    logo->Release();
}
