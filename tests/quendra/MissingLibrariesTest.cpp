// ICU, libtiff, poppler-glib and Little CMS are loaded on first use. When one is missing, its road keeps working as far as it can and
// the process says so once, on its first use, in one line on standard error. Each case runs in a fresh child
// process (the libraries are looked for once per process).
#include "ImageWriters.h"
#include "KVLUtil.h"
#include "PdfBuilder.h"
#include "PlatformLibrary.h"
#include "XColorSpace.h"
#include "XPixelMap.h"
#include "XTIFFDecoder.h"
#include "pdfrender/PdfRenderDocument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class MissingLibraries : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

// Without ICU, names sort by their bytes ("file10" before "file9", "B" before "a") and the line comes once.
TEST_F(MissingLibraries, SortingFallsBackToByteOrder)
{
    EXPECT_EXIT(
        {
            PlatformMissingLibraryForTesting("libicu");
            const bool bytes = CompareStringsForSorting("file10", "file9", "") < 0 &&
                CompareStringsForSorting("B", "a", "") < 0 && CompareStringsForSorting("same", "same", "") == 0;
            std::exit(bytes ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^sorting falls back to byte order: libicu not found\n$");
    // With ICU the numeric collation holds, and nothing is said.
    testing::internal::CaptureStderr();
    EXPECT_GT(CompareStringsForSorting("file10", "file9", ""), 0);
    EXPECT_LT(CompareStringsForSorting("a", "B", ""), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("libicu"), std::string::npos);
}

// Without libtiff, a TIFF image is not decoded (null, as for a damaged one) and the line comes once however
// many images ask.
TEST_F(MissingLibraries, TiffImagesCannotBeRead)
{
    const TiffSpec spec;
    const std::string tiff = WriteTiff(spec, std::vector<uint8_t>(spec.width * spec.height * 3, 200));
    EXPECT_EXIT(
        {
            PlatformMissingLibraryForTesting("libtiff");
            int decoded = 0;
            for (int i = 0; i < 3; ++i)
                if (XPixelMap* map = DecodeTIFFImage(reinterpret_cast<const uint8_t*>(tiff.data()), tiff.size())) {
                    map->Release();
                    ++decoded;
                }
            std::exit(decoded == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^TIFF images cannot be read: libtiff not found\n$");
    testing::internal::CaptureStderr();
    XPixelMap* map = DecodeTIFFImage(reinterpret_cast<const uint8_t*>(tiff.data()), tiff.size());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->m_Width, int32_t(spec.width));
    map->Release();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("libtiff"), std::string::npos);
}

// Without poppler-glib, a PDF document does not open (as a damaged one) and the line comes once however many
// documents ask.
TEST_F(MissingLibraries, PdfDocumentsCannotBeOpened)
{
    const std::string pdf = ShapesPdf({QuadrantPage()});
    const auto* bytes = reinterpret_cast<const uint8_t*>(pdf.data());
    EXPECT_EXIT(
        {
            PlatformMissingLibraryForTesting("libpoppler");
            int opened = 0;
            for (int i = 0; i < 3; ++i) {
                PdfOpenStatus status = PdfOpenStatus::Opened;
                if (PdfRenderDocument::OpenData(bytes, pdf.size(), &status) || status != PdfOpenStatus::Failed)
                    ++opened;
            }
            std::exit(opened == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^PDF documents cannot be opened: poppler-glib not found\n$");
    testing::internal::CaptureStderr();
    PdfOpenStatus status = PdfOpenStatus::Failed;
    const auto document = PdfRenderDocument::OpenData(bytes, pdf.size(), &status);
    ASSERT_TRUE(document);
    EXPECT_EQ(status, PdfOpenStatus::Opened);
    EXPECT_EQ(document->PageCount(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("poppler"), std::string::npos);
}

// Without Little CMS, no colour profile is made (ICC and calibrated colours take the path of a profile Little CMS
// refused) and the line comes once however many profiles are asked for.
TEST_F(MissingLibraries, ColourProfilesCannotBeMade)
{
    const double white[3] = {0.9505, 1.0, 1.089};
    EXPECT_EXIT(
        {
            PlatformMissingLibraryForTesting("liblcms2");
            int made = 0;
            for (int i = 0; i < 3; ++i)
                made += (GetSRGBProfile() ? 1 : 0) + (GetGrayProfile() ? 1 : 0) +
                    (MakeCalGrayProfile(white, 2.2) ? 1 : 0) + (MakeLabProfile(white) ? 1 : 0);
            std::exit(made == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^Colour profiles cannot be used: Little CMS \\(liblcms2\\.so\\.2\\) not found\n$");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(GetSRGBProfile());
    EXPECT_TRUE(MakeLabProfile(white));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("Little CMS"), std::string::npos);
}
