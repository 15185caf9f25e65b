/*
 * Exercises the colour-space conversions with GoogleTest. It checks device spaces against a table
 * of exact results, ICC-based spaces built from raw profile bytes, the CMYK path with and without
 * a resource profile, the profile cache with its load counter, and concurrent use while the cache
 * is freed. Every single-colour check goes through Convert, which writes into a guard-filled
 * buffer, so any component written past the target's count fails the test. CmykResource points the
 * resource folder at a temporary directory and empties the profile cache on both construction and
 * destruction, so each test starts from a known profile state. Expected values for profile-based
 * results come from calling Little CMS directly.
 */
#include "IccProfiles.h"
#include "ResourcePath.h"
#include "TempDir.h"
#include "XColorSpace.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sentinel written into every output slot beforehand; any slot still holding it after a conversion
// was never written.
constexpr double kGuard = -12345.0;

// Converts one colour into a buffer with guard values after the target's components; fails when a guard moved.
std::vector<double> Convert(XColorSpace* from, const std::vector<double>& in, XColorSpace* to)
{
    // Sixteen slots is more than any target here has (at most four), so the slots past the
    // target's count are all guards that a stray write would overwrite.
    std::vector<double> out(16, kGuard);
    from->ConvertColor(in.data(), to, out.data());
    // The target's own component count decides both where the guard check starts and how long the
    // returned vector is.
    int n = to->m_Components;
    for (size_t i = n; i < out.size(); ++i)
        EXPECT_EQ(out[i], kGuard) << "value " << i << " written beyond the target's " << n << " components";
    // Trims the guards so callers compare only the real components, e.g. a DeviceCMYK target
    // returns exactly four values.
    out.resize(n);
    return out;
}

// Places (or removes) the synthetic CMYK profile as the resource "USWebCoatedSWOP.icc" and empties the cache.
class CmykResource {
public:
    // Both branches point the resource folder at the temporary directory, so passing false leaves
    // the directory empty and no CMYK profile can be found.
    explicit CmykResource(bool place)
    {
        if (place) {
            auto bytes = SyntheticCmykProfile();
            m_Dir.WriteFile("USWebCoatedSWOP.icc", std::string(bytes.begin(), bytes.end()));
        }
        SetResourceFolderForTesting(m_Dir.path());
        // Emptying the cache matters because a profile loaded by an earlier test would otherwise
        // still be used, whatever the folder now holds.
        XColorSpace::FreeProfileCache();
    }
    ~CmykResource()
    {
        // Restores the default resource lookup and empties the cache again, so the synthetic
        // profile does not leak into later tests.
        SetResourceFolderForTesting(std::nullopt);
        XColorSpace::FreeProfileCache();
    }

private:
    TempDir m_Dir;
};

// One conversion case. The spaces are held as getter function pointers and fetched only inside the
// loop, after CmykResource has set the profile state.
struct DeviceRow {
    const char* name;
    XColorSpace* (*from)();
    std::vector<double> in;
    XColorSpace* (*to)();
    std::vector<double> expected;
};

TEST(ColorSpaceDevice, Table)
{
    // With no CMYK profile present, every CMYK row below exercises the formula path rather than a
    // profile transform.
    CmykResource none(false);
    // This value is 0.3 rounded to single precision and widened to double. The rows compare with
    // exact equality, so the gray result must match this bit pattern rather than the double 0.3.
    const double gray30 = 0.30000001192092896;
    const std::vector<DeviceRow> rows = {
        {"rgb white to cmyk", GetDeviceRGB, {1, 1, 1}, GetDeviceCMYK, {0, 0, 0, 0}},
        {"rgb black to cmyk", GetDeviceRGB, {0, 0, 0}, GetDeviceCMYK, {0, 0, 0, 1}},
        {"rgb red to cmyk", GetDeviceRGB, {1, 0, 0}, GetDeviceCMYK, {0, 1, 1, 0}},
        {"rgb to rgb copies", GetDeviceRGB, {0.1, 0.2, 0.3}, GetDeviceRGB, {0.1, 0.2, 0.3}},
        {"rgb red to gray", GetDeviceRGB, {1, 0, 0}, GetDeviceGray, {gray30}},
        {"gray to cmyk", GetDeviceGray, {0.25}, GetDeviceCMYK, {0, 0, 0, 0.75}},
        {"gray to rgb", GetDeviceGray, {0.25}, GetDeviceRGB, {0.25, 0.25, 0.25}},
        {"bgr red to cmyk", GetDeviceBGR, {0, 0, 1}, GetDeviceCMYK, {0, 1, 1, 0}},
        {"bgr red to gray", GetDeviceBGR, {0, 0, 1}, GetDeviceGray, {gray30}},
        {"cmyk to rgb without profiles", GetDeviceCMYK, {0.5, 0, 0, 0.6}, GetDeviceRGB, {0, 0.4, 0.4}},
        {"cmyk to gray without profiles", GetDeviceCMYK, {0, 0, 0, 0.25}, GetDeviceGray, {0.75}},
        // The cells the table leaves as a dash: same space copies, RGB and BGR reorder.
        {"gray to gray", GetDeviceGray, {0.3}, GetDeviceGray, {0.3}},
        {"bgr to bgr", GetDeviceBGR, {0.1, 0.2, 0.3}, GetDeviceBGR, {0.1, 0.2, 0.3}},
        {"cmyk to cmyk", GetDeviceCMYK, {0.1, 0.2, 0.3, 0.4}, GetDeviceCMYK, {0.1, 0.2, 0.3, 0.4}},
        {"bgr to rgb", GetDeviceBGR, {0.1, 0.2, 0.3}, GetDeviceRGB, {0.3, 0.2, 0.1}},
        {"rgb to bgr", GetDeviceRGB, {0.1, 0.2, 0.3}, GetDeviceBGR, {0.3, 0.2, 0.1}},
        {"gray to bgr", GetDeviceGray, {0.5}, GetDeviceBGR, {0.5, 0.5, 0.5}},
        {"cmyk to bgr", GetDeviceCMYK, {0.5, 0, 0, 0.6}, GetDeviceBGR, {0.4, 0.4, 0}},
        // Non-finite values count as 0.
        {"nan gray to rgb", GetDeviceGray, {std::nan("")}, GetDeviceRGB, {0, 0, 0}},
        {"infinite rgb to cmyk", GetDeviceRGB, {std::numeric_limits<double>::infinity(), 1, 1}, GetDeviceCMYK,
            {1, 0, 0, 0}},
    };
    // Worked example for the no-profile CMYK rows: 0.5, 0, 0, 0.6 gives 1 − min(1, 0.5 + 0.6) = 0
    // for red and 1 − 0.6 = 0.4 for green and blue, matching the expected values.
    for (const auto& row : rows) {
        // Tags each failure with the row name, since all rows run inside one test.
        SCOPED_TRACE(row.name);
        auto out = Convert(row.from(), row.in, row.to());
        // ASSERT stops here on a size mismatch, so the indexing below never runs past the expected
        // vector.
        ASSERT_EQ(out.size(), row.expected.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], row.expected[i]) << "component " << i;
    }
}

TEST(ColorSpaceDevice, SharedInstances)
{
    // The getters return one shared instance, so repeated calls compare equal as pointers.
    EXPECT_EQ(GetDeviceRGB(), GetDeviceRGB());
    EXPECT_STREQ(GetDeviceGray()->m_Name, "DeviceGray");
    EXPECT_EQ(GetDeviceGray()->m_Kind, XColorSpaceKindDeviceGray);
    EXPECT_EQ(GetDeviceBGR()->m_Kind, XColorSpaceKindDeviceBGR);
    EXPECT_EQ(GetDeviceCMYK()->m_Components, 4);
    EXPECT_EQ(GetDeviceRGB()->m_Kind, XColorSpaceKindDeviceRGB);
    // Only DeviceCMYK converts pixel runs.
    uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {9, 9, 9, 9};
    // A DeviceRGB source does not convert pixel runs, so the destination keeps its 9.
    GetDeviceRGB()->ConvertPixels(src, GetDeviceGray(), dst, 1);
    EXPECT_EQ(dst[0], 9);

    EXPECT_STREQ(ColorSpaceSignatureName(cmsSigRgbData), "RGB");
    EXPECT_STREQ(ColorSpaceSignatureName(cmsSigMCHFData), "MCHF");
    EXPECT_STREQ(ColorSpaceSignatureName(cmsSig10colorData), "ACLR");
    // A signature with no known name yields null rather than a placeholder string.
    EXPECT_EQ(ColorSpaceSignatureName(0x12345678), nullptr);

    XColorSpace named(nullptr, 3, XColorSpaceKindBase);
    // An empty name is stored as null, not as an empty string.
    named.SetName("");
    EXPECT_EQ(named.m_Name, nullptr);
    named.SetName("Mine");
    EXPECT_STREQ(named.m_Name, "Mine");
    // A space that is not a device space reads exactly its own components: one is gray.
    XColorSpace single(nullptr, 1, XColorSpaceKindBase);
    // One component is spread to all three RGB channels, as a gray value would be.
    EXPECT_EQ(Convert(&single, {0.25}, GetDeviceRGB()), (std::vector<double>{0.25, 0.25, 0.25}));
    XColorSpace two(nullptr, 2, XColorSpaceKindBase);
    // With two components the third reads as 0, so RGB (0.25, 0.5, 0) comes out reversed in BGR
    // order as 0, 0.5, 0.25.
    EXPECT_EQ(Convert(&two, {0.25, 0.5}, GetDeviceBGR()), (std::vector<double>{0, 0.5, 0.25}));
}

TEST(ColorSpaceIcc, GarbageBytesFallBackToRGB)
{
    const uint8_t garbage[] = "this is not an ICC profile at all, only some words";
    // Captures stderr so the failure message can be compared exactly; the expected text has no
    // trailing newline.
    testing::internal::CaptureStderr();
    XICCBasedColorspace* space = new XICCBasedColorspace("/garbage.icc", garbage, sizeof garbage);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "Failed to load ICC profile");
    // A profile that fails to load leaves a three-component space with no name, still of the
    // ICC-based kind.
    EXPECT_EQ(space->m_Components, 3);
    EXPECT_EQ(space->m_Name, nullptr);
    EXPECT_EQ(space->m_Kind, XColorSpaceKindICCBased);
    // The fallback passes RGB values through unchanged and uses the device rules for other
    // targets, e.g. red becomes CMYK 0, 1, 1, 0.
    EXPECT_EQ(Convert(space, {0.2, 0.4, 0.6}, GetDeviceRGB()), (std::vector<double>{0.2, 0.4, 0.6}));
    EXPECT_EQ(Convert(space, {1, 0, 0}, GetDeviceCMYK()), (std::vector<double>{0, 1, 1, 0}));
    // Each creation under the same key prints again: nothing was cached.
    testing::internal::CaptureStderr();
    // A second failure under the same key prints again, which shows the failed load was not
    // remembered.
    XICCBasedColorspace* again = new XICCBasedColorspace("/garbage.icc", garbage, sizeof garbage);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load ICC profile");
    again->Release();
    space->Release();

    // Truncated real profile bytes.
    auto srgb = SavedSRGBProfile();
    testing::internal::CaptureStderr();
    // Passes only the first 100 bytes of a valid profile; the captured stderr on the next line is
    // thrown away and not checked.
    XICCBasedColorspace* truncated = new XICCBasedColorspace("/cut.icc", srgb.data(), 100);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(truncated->m_Components, 3);
    // A NaN component with a truncated profile must still give a finite gray value.
    auto out = Convert(truncated, {std::nan(""), 0.5, 0.5}, GetDeviceGray());
    EXPECT_TRUE(std::isfinite(out[0]));
    truncated->Release();
}

TEST(ColorSpaceIcc, GrayProfileHasOneComponent)
{
    auto gray = SyntheticGrayProfile();
    XICCBasedColorspace* space = new XICCBasedColorspace("/gray.icc", gray.data(), gray.size());
    // ASSERT ends the test here if the profile did not open, so the component count below is known
    // to come from the profile.
    ASSERT_NE(space->m_Profile, nullptr);
    EXPECT_EQ(space->m_Components, 1);
    auto rgb = Convert(space, {0.5}, GetDeviceRGB());
    // A neutral gray input should land on equal RGB channels, within the loose transform
    // tolerance.
    EXPECT_NEAR(rgb[0], rgb[1], 1e-3);
    EXPECT_NEAR(rgb[1], rgb[2], 1e-3);
    EXPECT_GT(rgb[0], 0.3);
    EXPECT_LT(rgb[0], 0.9);
    // A one-component colour into every device target: exactly the target's count.
    Convert(space, {0.5}, GetDeviceGray());
    Convert(space, {0.5}, GetDeviceCMYK());
    Convert(space, {0.5}, GetDeviceBGR());
    space->Release();
}

TEST(ColorSpaceIcc, TargetsGetTheirComponentCount)
{
    auto srgb = SavedSRGBProfile();
    XICCBasedColorspace* space = new XICCBasedColorspace("/srgb.icc", srgb.data(), srgb.size());
    ASSERT_NE(space->m_Profile, nullptr);
    EXPECT_EQ(space->m_Components, 3);
    auto gray = Convert(space, {1, 0, 0}, GetDeviceGray());
    // Red to gray lands near 0.3, the same weight the device table uses for red.
    EXPECT_NEAR(gray[0], 0.3, 0.01);
    auto cmyk = Convert(space, {1, 0, 0}, GetDeviceCMYK());
    EXPECT_NEAR(cmyk[0], 0, 0.01);
    EXPECT_NEAR(cmyk[1], 1, 0.01);
    EXPECT_NEAR(cmyk[2], 1, 0.01);
    EXPECT_NEAR(cmyk[3], 0, 0.01);
    auto bgr = Convert(space, {1, 0, 0}, GetDeviceBGR());
    EXPECT_NEAR(bgr[2], 1, 0.01);
    EXPECT_NEAR(bgr[0], 0, 0.01);
    // Non-finite inputs count as 0 and never reach Little CMS.
    auto black = Convert(space, {std::nan(""), -std::numeric_limits<double>::infinity(), std::nan("")}, GetDeviceRGB());
    for (double v : black)
        EXPECT_NEAR(v, 0, 0.01);
    space->Release();
}

TEST(ColorSpaceIcc, SameKeyOtherBytesIsAMiss)
{
    auto gray = SyntheticGrayProfile();
    auto srgb = SavedSRGBProfile();
    XICCBasedColorspace* a = new XICCBasedColorspace("/Resources/p.icc", gray.data(), gray.size());
    XICCBasedColorspace* b = new XICCBasedColorspace("/Resources/p.icc", srgb.data(), srgb.size());
    XICCBasedColorspace* c = new XICCBasedColorspace("/Resources/p.icc", srgb.data(), srgb.size());
    EXPECT_EQ(a->m_Components, 1);
    EXPECT_EQ(b->m_Components, 3);
    // Profiles are cached by key and bytes together: a and b share a key but get different
    // profiles, while b and c share both and get one profile object.
    EXPECT_EQ(b->m_Profile, c->m_Profile); // same bytes: the cached profile
    a->Release();
    b->Release();
    c->Release();
}

// A profile Little CMS opens but cannot pair with sRGB through the RGB format: the fallback road.
TEST(ColorSpaceIcc, UnpairableProfileFallsBack)
{
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Relabels a Lab profile as HSV. Little CMS still opens it, but it does not pair with sRGB
    // through the RGB format.
    cmsSetColorSpace(lab, cmsSigHsvData);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(lab, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(lab, bytes.data(), &size);
    cmsCloseProfile(lab);
    XICCBasedColorspace* space = new XICCBasedColorspace("/hsv.icc", bytes.data(), bytes.size());
    ASSERT_NE(space->m_Profile, nullptr);
    EXPECT_EQ(space->m_Components, 3);
    // On the fallback path the three components pass through unchanged as RGB.
    EXPECT_EQ(Convert(space, {0.25, 0.5, 0.75}, GetDeviceRGB()), (std::vector<double>{0.25, 0.5, 0.75}));
    space->Release();
}

// The reference transform: the synthetic profile straight through Little CMS.
std::vector<double> DirectTransform(
    const std::vector<uint8_t>& profileBytes, const double* ink, size_t pixels, bool toGray)
{
    cmsHPROFILE in = cmsOpenProfileFromMem(profileBytes.data(), cmsUInt32Number(profileBytes.size()));
    cmsHPROFILE out;
    // The gray reference target is a D50, gamma 2.2 profile, so the gray expectations hold only if
    // the code's gray profile transforms the same way.
    if (toGray) {
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        out = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
    } else {
        out = cmsCreate_sRGBProfile();
    }
    cmsHTRANSFORM xf =
        cmsCreateTransform(in, TYPE_CMYK_DBL, out, toGray ? TYPE_GRAY_DBL : TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
    std::vector<double> result(pixels * (toGray ? 1 : 3));
    cmsDoTransform(xf, ink, result.data(), cmsUInt32Number(pixels));
    cmsDeleteTransform(xf);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return result;
}

TEST(ColorSpaceCmyk, ProfileRoad)
{
    // Four pixels of five bytes each: four ink bytes followed by alpha.
    const std::vector<uint8_t> pixels = {255, 0, 0, 0, 128, 0, 128, 0, 64, 255, 10, 20, 30, 40, 7, 0, 0, 0, 0, 0};
    const size_t count = pixels.size() / 5;
    {
        // Scoped so the synthetic profile is removed again before the no-profile block below runs.
        CmykResource placed(true);
        ASSERT_NE(GetCMYKProfile(), nullptr);
        auto profile = SyntheticCmykProfile();

        const double cmyk[4] = {0.5, 0.1, 0.2, 0.3};
        // The same colour as cmyk, scaled to the 0 to 100 ink range the reference transform
        // expects.
        const double ink[4] = {50, 10, 20, 30};
        auto rgb = Convert(GetDeviceCMYK(), {cmyk[0], cmyk[1], cmyk[2], cmyk[3]}, GetDeviceRGB());
        auto expected = DirectTransform(profile, ink, 1, false);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(rgb[k], std::clamp(expected[k], 0.0, 1.0), 1e-9);
        // The formula would give 1 − (0.5 + 0.3) = 0.2, 1 − (0.1 + 0.3) = 0.6 and 1 − 0.5 = 0.5,
        // so inequality shows the profile was used.
        EXPECT_NE(rgb, (std::vector<double>{0.2, 0.6, 0.5})); // not the formula
        auto gray = Convert(GetDeviceCMYK(), {cmyk[0], cmyk[1], cmyk[2], cmyk[3]}, GetDeviceGray());
        EXPECT_NEAR(gray[0], std::clamp(DirectTransform(profile, ink, 1, true)[0], 0.0, 1.0), 1e-9);

        std::vector<double> inks;
        for (size_t i = 0; i < count; ++i)
            for (int k = 0; k < 4; ++k)
                inks.push_back(double(pixels[i * 5 + k] / 255.0f) * 100);
        auto direct = DirectTransform(profile, inks.data(), count, false);
        // RGB output is four bytes per pixel (three colours plus alpha). The four extra 0xEE bytes
        // catch writes past the last pixel.
        std::vector<uint8_t> out(count * 4 + 4, 0xEE);
        GetDeviceCMYK()->ConvertPixels(pixels.data(), GetDeviceRGB(), out.data(), count);
        for (size_t i = 0; i < count; ++i) {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(out[i * 4 + k], int(std::clamp(direct[i * 3 + k], 0.0, 1.0) * 255), 1)
                    << "pixel " << i << " component " << k;
            // Alpha is copied unchanged from the fifth source byte.
            EXPECT_EQ(out[i * 4 + 3], pixels[i * 5 + 4]) << "alpha of pixel " << i;
        }
        for (size_t i = count * 4; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xEE);

        auto directGray = DirectTransform(profile, inks.data(), count, true);
        // Gray output is two bytes per pixel: the gray value and alpha.
        std::vector<uint8_t> grayOut(count * 2, 0);
        GetDeviceCMYK()->ConvertPixels(pixels.data(), GetDeviceGray(), grayOut.data(), count);
        for (size_t i = 0; i < count; ++i) {
            EXPECT_NEAR(grayOut[i * 2], int(std::clamp(directGray[i], 0.0, 1.0) * 255), 1);
            EXPECT_EQ(grayOut[i * 2 + 1], pixels[i * 5 + 4]);
        }
    }
    {
        CmykResource none(false);
        EXPECT_EQ(GetCMYKProfile(), nullptr);
        std::vector<uint8_t> out(count * 4, 0);
        GetDeviceCMYK()->ConvertPixels(pixels.data(), GetDeviceRGB(), out.data(), count);
        // First pixel: cyan 255 with alpha 128 gives red 0 and full green and blue, the formula at
        // its extreme.
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0, 255, 255, 128}));
        // Second pixel: m 128 and k 64 give 1 − 64/255, about 191, for red and blue, and 1 −
        // 192/255, about 63, for green.
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.begin() + 8), (std::vector<uint8_t>{191, 63, 191, 255}));
        // Without both profiles gray pixels are not written.
        std::vector<uint8_t> gray(count * 2, 0x55);
        GetDeviceCMYK()->ConvertPixels(pixels.data(), GetDeviceGray(), gray.data(), count);
        // The buffer still holds its 0x55 fill, so nothing was written.
        EXPECT_EQ(gray, std::vector<uint8_t>(count * 2, 0x55));
    }
}

TEST(ColorSpaceCache, ReloadAfterFree)
{
    CmykResource placed(true);
    const std::vector<double> cmyk = {0.1, 0.2, 0.3, 0.4};
    // Counts are compared as differences, since earlier tests have already advanced the global
    // counter.
    uint64_t before = ProfileLoadCount();
    Convert(GetDeviceCMYK(), cmyk, GetDeviceRGB());
    uint64_t afterFirst = ProfileLoadCount();
    // The first conversion loads two profiles, the CMYK resource and sRGB; the second loads none
    // because both are cached.
    EXPECT_EQ(afterFirst - before, 2u); // the CMYK resource and sRGB
    Convert(GetDeviceCMYK(), cmyk, GetDeviceRGB());
    EXPECT_EQ(ProfileLoadCount(), afterFirst);

    auto srgb = SavedSRGBProfile();
    XICCBasedColorspace* space = new XICCBasedColorspace("/kept.icc", srgb.data(), srgb.size());
    // Frees the cache while space still holds its profile; the red conversion below proves the
    // held profile still works.
    XColorSpace::FreeProfileCache();
    uint64_t beforeReload = ProfileLoadCount();
    Convert(GetDeviceCMYK(), cmyk, GetDeviceRGB());
    EXPECT_EQ(ProfileLoadCount() - beforeReload, 2u); // the resource and sRGB loaded again
    // The space still holds its profile after the cache let go.
    auto red = Convert(space, {1, 0, 0}, GetDeviceRGB());
    EXPECT_NEAR(red[0], 1, 0.01);
    space->Release();
}

TEST(ColorSpaceCache, ThreadsAndFree)
{
    CmykResource placed(true);
    auto srgb = SavedSRGBProfile();
    auto gray = SyntheticGrayProfile();
    XICCBasedColorspace* shared = new XICCBasedColorspace("/shared.icc", srgb.data(), srgb.size());
    // Atomic because every worker thread may set it.
    std::atomic<bool> bad{false};

    // Two threads run the same shared CMYK transform at once.
    auto cmykWork = [&] {
        const double in[4] = {0.2, 0.3, 0.4, 0.1};
        // Only the first pixel is given explicitly; aggregate initialisation zeroes the rest of
        // the eight.
        uint8_t pixels[5 * 8] = {10, 20, 30, 40, 255};
        uint8_t out[4 * 8];
        for (int i = 0; i < 60; ++i) {
            // Starting at −1 makes an unwritten component fail the range check.
            double rgb[3] = {-1, -1, -1};
            GetDeviceCMYK()->ConvertColor(in, GetDeviceRGB(), rgb);
            GetDeviceCMYK()->ConvertPixels(pixels, GetDeviceRGB(), out, 8);
            if (!(rgb[0] >= 0 && rgb[0] <= 1))
                bad = true;
        }
    };
    std::thread cmykThread(cmykWork), cmykThread2(cmykWork);
    std::thread iccThread([&] {
        const double in[3] = {0.5, 0.25, 1};
        for (int i = 0; i < 60; ++i) {
            double out[4] = {-1, -1, -1, -1};
            shared->ConvertColor(in, GetDeviceCMYK(), out);
            if (!(out[3] >= 0 && out[3] <= 1))
                bad = true;
        }
    });
    // Creates, uses and releases spaces, then frees the whole cache, all while the other threads
    // convert through cached profiles.
    std::thread churnThread([&] {
        for (int i = 0; i < 60; ++i) {
            // Alternates gray and sRGB bytes under one key, so the cache sees repeated same-key,
            // different-bytes lookups.
            const auto& bytes = (i & 1) ? gray : srgb;
            XICCBasedColorspace* space = new XICCBasedColorspace("/churn.icc", bytes.data(), bytes.size());
            // Three output slots are enough because the target is DeviceRGB.
            double in[3] = {0.5, 0.5, 0.5}, out[3];
            space->ConvertColor(in, GetDeviceRGB(), out);
            space->Release();
            XColorSpace::FreeProfileCache();
        }
    });
    cmykThread.join();
    cmykThread2.join();
    iccThread.join();
    churnThread.join();
    EXPECT_FALSE(bad);
    shared->Release();
}

} // namespace

// Resource profiles: a missing or damaged file is no profile; a good one is opened and cached under its key;
// each device space finds its own profile.
TEST(ColorSpaceProfiles, BundleProfilesAndEachSpacesProfile)
{
    TempDir dir;
    auto cmyk = SyntheticCmykProfile();
    dir.WriteFile("Good.icc", std::string(cmyk.begin(), cmyk.end()));
    dir.WriteFile("Damaged.icc", "not a profile at all");
    dir.WriteFile("Empty.icc", "");
    SetResourceFolderForTesting(dir.path());
    XColorSpace::FreeProfileCache();

    // A missing file, non-profile bytes and an empty file each yield null rather than a handle.
    EXPECT_EQ(LoadBundleProfile("Missing", "icc", "XMISSING"), nullptr);
    EXPECT_EQ(LoadBundleProfile("Damaged", "icc", "XDAMAGED"), nullptr);
    EXPECT_EQ(LoadBundleProfile("Empty", "icc", "XEMPTY"), nullptr);
    // Counting starts after the failures, so only the good load is measured.
    const uint64_t loads = ProfileLoadCount();
    XProfileHandle good = LoadBundleProfile("Good", "icc", "XCMYK");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(ProfileLoadCount(), loads + 1);
    EXPECT_EQ(cmsGetColorSpace(good.get()), cmsSigCmykData);
    // Cached under the key it was given: the CMYK space's profile is now this one, read no second time.
    EXPECT_EQ(ProfileForColorSpace(GetDeviceCMYK()), good);
    EXPECT_EQ(ProfileLoadCount(), loads + 1);

    EXPECT_EQ(ProfileForColorSpace(GetDeviceGray()), GetGrayProfile());
    EXPECT_EQ(cmsGetColorSpace(GetGrayProfile().get()), cmsSigGrayData);
    EXPECT_EQ(ProfileForColorSpace(GetDeviceRGB()), GetSRGBProfile());
    EXPECT_EQ(ProfileForColorSpace(GetDeviceBGR()), GetSRGBProfile());
    auto srgb = SavedSRGBProfile();
    XICCBasedColorspace* icc = new XICCBasedColorspace("/p.icc", srgb.data(), srgb.size());
    // The test expects an ICC-based space built from sRGB bytes to map to the shared sRGB profile
    // handle.
    EXPECT_EQ(ProfileForColorSpace(icc), GetSRGBProfile());
    icc->Release();

    // Restores the default resource folder and empties the cache so later tests do not see these
    // files.
    SetResourceFolderForTesting(std::nullopt);
    XColorSpace::FreeProfileCache();
}

// Lab input: L in 0..1 is scaled to 0..128 (so 0.78125 is L 100) and a, b are clamped to 0..1, before Little
// CMS sees them; and the colour then lands in whatever the target is, an ICC-based one included.
TEST(ColorSpaceIcc, LabInputScalingAndAnIccTarget)
{
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(lab, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(lab, bytes.data(), &size);
    cmsCloseProfile(lab);
    XICCBasedColorspace* space = new XICCBasedColorspace("/lab.icc", bytes.data(), bytes.size());
    ASSERT_NE(space->m_Profile, nullptr);
    ASSERT_EQ(space->m_Components, 3);

    // The reference: Little CMS on the scaled values.
    auto reference = [](double l, double a, double b) {
        cmsHPROFILE in = cmsCreateLab4Profile(nullptr);
        cmsHPROFILE out = cmsCreate_sRGBProfile();
        cmsHTRANSFORM xf = cmsCreateTransform(in, TYPE_Lab_DBL, out, TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
        double lab[3] = {l, a, b}, rgb[3] = {};
        cmsDoTransform(xf, lab, rgb, 1);
        cmsDeleteTransform(xf);
        cmsCloseProfile(in);
        cmsCloseProfile(out);
        return std::vector<double>{
            std::clamp(rgb[0], 0.0, 1.0), std::clamp(rgb[1], 0.0, 1.0), std::clamp(rgb[2], 0.0, 1.0)};
    };
    struct Row {
        std::vector<double> in;
        double l, a, b; // what Little CMS must see
    } rows[] = {
        {{0.5, 0, 0}, 64, 0, 0},
        {{0.25, 0.5, 1}, 32, 0.5, 1},
        {{2, -3, 7}, 128, 0, 1}, // clamped before scaling
        {{0.78125, 0, 0}, 100, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.l);
        const auto got = Convert(space, row.in, GetDeviceRGB());
        const auto want = reference(row.l, row.a, row.b);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-6);
    }
    // L 64 is a mid gray, far from the near-black an unscaled 0.5 would give.
    EXPECT_GT(Convert(space, {0.5, 0, 0}, GetDeviceRGB())[0], 0.5);

    // Into an ICC-based target: its own component count, filled by the nearest device rule.
    auto grayBytes = SyntheticGrayProfile();
    XICCBasedColorspace* grayTarget = new XICCBasedColorspace("/g.icc", grayBytes.data(), grayBytes.size());
    auto srgbBytes = SavedSRGBProfile();
    XICCBasedColorspace* rgbTarget = new XICCBasedColorspace("/s.icc", srgbBytes.data(), srgbBytes.size());
    const auto rgb = Convert(space, {0.5, 0, 0}, GetDeviceRGB());
    const auto intoRgb = Convert(space, {0.5, 0, 0}, rgbTarget);
    // The sRGB-based target returns three components matching the DeviceRGB result to 1e-9.
    ASSERT_EQ(intoRgb.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(intoRgb[i], rgb[i], 1e-9);
    const auto intoGray = Convert(space, {0.5, 0, 0}, grayTarget);
    // The gray-profile target returns a single component equal to the DeviceGray result.
    ASSERT_EQ(intoGray.size(), 1u);
    EXPECT_NEAR(intoGray[0], Convert(space, {0.5, 0, 0}, GetDeviceGray())[0], 1e-9);
    grayTarget->Release();
    rgbTarget->Release();
    space->Release();
}
