/*
 * Tests how XXPSImage, XPixelMap and a colour space share references, and the rule that picks a
 * resolution. The test holds references to the space and the map so it can read their counts after
 * the image is gone. Each release of the image must drop the map and the space exactly once. A
 * space subclass counts its own destructions, so the test can see which release finally frees it.
 */
#include "XImage.h"

#include "XColorSpace.h"
#include "XPixelMap.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Reset at the start of each test, so its final value counts only the spaces that test destroyed.
int gSpacesDestroyed = 0;

class CountingSpace final : public XColorSpace {
public:
    CountingSpace() : XColorSpace("Counting", 3, XColorSpaceKindDeviceRGB) {}
    ~CountingSpace() override { ++gSpacesDestroyed; }
};

} // namespace

TEST(XImage, Lifecycle)
{
    gSpacesDestroyed = 0;
    auto* space = new CountingSpace; // our reference
    auto* map = new XPixelMap;
    map->Init(space, 3, 2, nullptr); // the map's reference on the space
    map->xResolution = 150;
    map->yResolution = 75;
    map->Keep(); // ours, so that we can watch the count after the image is gone

    auto* image = new XXPSImage(map); // takes over the map's creation reference
    EXPECT_EQ(image->m_Width, 3);
    EXPECT_EQ(image->m_Height, 2);
    EXPECT_DOUBLE_EQ(image->m_XResolution, 150);
    EXPECT_DOUBLE_EQ(image->m_YResolution, 75);
    EXPECT_EQ(image->GetPixelMap(1000, 1000), map);
    EXPECT_EQ(image->GetSecondary(), nullptr);
    EXPECT_EQ(image->m_ColorSpace, space);
    // Three references: the test's creation reference, the one the map took in Init and the one
    // the image took.
    EXPECT_EQ(space->m_Refs.load(), 3);

    // The same space again takes no reference.
    image->SetColorSpace(space);
    EXPECT_EQ(space->m_Refs.load(), 3);

    // Forcing the count to two makes the first Release only decrement it, so the map's count shows
    // nothing is dropped early.
    image->m_Refs = 2;
    image->Release();
    EXPECT_EQ(map->refs.load(), 2) << "released before the count reached zero";
    image->Release();
    EXPECT_EQ(map->refs.load(), 1) << "the pixel map is released exactly once";
    EXPECT_EQ(space->m_Refs.load(), 2) << "the colour space is released exactly once";
    // The map's release leaves the space with only the test's reference, so it survives until the
    // next line.
    map->Release();
    EXPECT_EQ(gSpacesDestroyed, 0);
    space->Release();
    EXPECT_EQ(gSpacesDestroyed, 1);
}

TEST(XImage, SetColorSpaceSwapsReferences)
{
    auto* first = new CountingSpace;
    auto* second = new CountingSpace;
    gSpacesDestroyed = 0;
    // With no pixel map the image reports width 0 and has no map to return.
    auto* image = new XXPSImage(nullptr);
    EXPECT_EQ(image->m_Width, 0);
    EXPECT_EQ(image->GetPixelMap(10, 10), nullptr);
    image->SetColorSpace(first);
    // Two references: the creation reference plus the one the image took.
    EXPECT_EQ(first->m_Refs.load(), 2);
    image->SetColorSpace(second);
    EXPECT_EQ(first->m_Refs.load(), 1);
    EXPECT_EQ(second->m_Refs.load(), 2);
    image->SetColorSpace(nullptr);
    EXPECT_EQ(second->m_Refs.load(), 1);
    image->Release();
    first->Release();
    second->Release();
    EXPECT_EQ(gSpacesDestroyed, 2);
}

TEST(XImage, ResolutionRule)
{
    // Zero, negative, NaN and infinite values fall back to 96; a positive finite value such as 0.5
    // is kept even below 1.
    EXPECT_EQ(XImageResolutionOr96(0), 96);
    EXPECT_EQ(XImageResolutionOr96(-5), 96);
    EXPECT_EQ(XImageResolutionOr96(std::numeric_limits<double>::quiet_NaN()), 96);
    EXPECT_EQ(XImageResolutionOr96(std::numeric_limits<double>::infinity()), 96);
    EXPECT_EQ(XImageResolutionOr96(0.5), 0.5);
}
