// The poppler-glib document layer: opening (regular files only, passwords), page boxes, rendering.
#include "pdfrender/PdfRenderDocument.h"
#include "PdfBuilder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

// Counts the entries in /proc/self/fd, which include "." and ".." and the descriptor opendir
// holds; callers only compare a count taken before with one taken after, so these constant extras
// cancel, and if the directory cannot be opened both counts are 0.
int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// Channels in the order the bytes sit in each 4-byte pixel: blue, green, red, alpha.
struct Bgra {
    int b, g, r, a;
};

struct Rendered {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // Rows are assumed tightly packed at width * 4 bytes, as Render allocates them; pixel (5, 195)
    // of a 400-wide image starts at byte (195 * 400 + 5) * 4 = 312020.
    Bgra At(int x, int y) const
    {
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// Sizes the buffer from the page box times scale, rounded to the nearest pixel (a 612 x 792 page
// at 0.25 gives 153 x 198), and prefills every byte with 255 so unpainted pixels read as opaque
// white; an unknown page returns width 0 with no pixels.
Rendered Render(const PdfRenderDocument& doc, int n, double scale)
{
    const auto box = doc.PageBox(n);
    Rendered out;
    if (!box)
        return out;
    out.width = static_cast<int>(std::nearbyint(box->width * scale));
    out.height = static_cast<int>(std::nearbyint(box->height * scale));
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 4, 255);
    // A failed render is signalled by width 0 alone; the prefilled pixels stay in place.
    if (!doc.RenderPage(n, scale, out.pixels.data(), out.width, out.height, out.width * 4))
        out.width = 0;
    return out;
}

// The margins of 15 leave room for antialiased or rounded colour values inside the shapes.
bool IsRed(Bgra p)
{
    return p.r > 240 && p.g < 15 && p.b < 15;
}
bool IsBlue(Bgra p)
{
    return p.b > 240 && p.r < 15 && p.g < 15;
}
bool IsWhite(Bgra p)
{
    // Exact 255 on all four channels, alpha included, as the prefill leaves it.
    return p.r == 255 && p.g == 255 && p.b == 255 && p.a == 255;
}

} // namespace

TEST(PdfRenderDocument, BoxesFollowCropBoxAndRotation)
{
    TempDir dir;
    PdfTestPage rotated = QuadrantPage();
    rotated.rotate = 90;
    PdfTestPage cropped = QuadrantPage();
    cropped.cropBox = std::array<double, 4>{100, 200, 400, 600};
    PdfTestPage negative = QuadrantPage();
    negative.rotate = -90;
    const auto path = dir.WriteFile("a.pdf", ShapesPdf({QuadrantPage(), rotated, cropped, negative}));
    PdfOpenStatus status;
    const auto doc = PdfRenderDocument::Open(path.string(), &status);
    ASSERT_TRUE(doc);
    EXPECT_EQ(status, PdfOpenStatus::Opened);
    ASSERT_EQ(doc->PageCount(), 4);
    // A quarter turn either way swaps width and height, and the crop box 100,200 to 400,600 yields
    // 300 x 400.
    const double expected[][2] = {{612, 792}, {792, 612}, {300, 400}, {792, 612}};
    for (int n = 1; n <= 4; ++n) {
        const auto box = doc->PageBox(n);
        ASSERT_TRUE(box) << n;
        EXPECT_DOUBLE_EQ(box->width, expected[n - 1][0]) << n;
        EXPECT_DOUBLE_EQ(box->height, expected[n - 1][1]) << n;
    }
    EXPECT_DOUBLE_EQ(doc->PageBox(3)->x0, 100);
    EXPECT_DOUBLE_EQ(doc->PageBox(3)->y1, 600);
    // Pages count from 1, so 0, one past the last page and negatives are all refused by each
    // accessor.
    for (int n : {0, 5, -1}) {
        EXPECT_FALSE(doc->PageBox(n)) << n;
        EXPECT_EQ(doc->PageTextLength(n), -1) << n;
        uint8_t pixel[4];
        EXPECT_FALSE(doc->RenderPage(n, 1, pixel, 1, 1, 4)) << n;
    }
}

TEST(PdfRenderDocument, RendersUprightWithRedLowerLeft)
{
    TempDir dir;
    PdfTestPage rotated = QuadrantPage(200, 100);
    rotated.rotate = 90;
    const auto path = dir.WriteFile("a.pdf", ShapesPdf({QuadrantPage(200, 100), rotated}));
    PdfOpenStatus status;
    const auto doc = PdfRenderDocument::Open(path.string(), &status);
    ASSERT_TRUE(doc);
    // Scale 2 on a 200 x 100 page gives 400 x 200; row 0 is the top, so the red lower-left
    // quadrant shows at y 195.
    const Rendered plain = Render(*doc, 1, 2);
    ASSERT_EQ(plain.width, 400);
    ASSERT_EQ(plain.height, 200);
    EXPECT_TRUE(IsRed(plain.At(5, 195)));
    EXPECT_TRUE(IsBlue(plain.At(395, 5)));
    EXPECT_TRUE(IsWhite(plain.At(5, 5)));
    EXPECT_TRUE(IsWhite(plain.At(395, 195)));
    // A quarter turn clockwise: the lower-left corner goes to the upper left.
    const Rendered turned = Render(*doc, 2, 1);
    ASSERT_EQ(turned.width, 100);
    ASSERT_EQ(turned.height, 200);
    EXPECT_TRUE(IsRed(turned.At(5, 5)));
    EXPECT_TRUE(IsBlue(turned.At(95, 195)));
    // A stride cairo does not take, and sizes beyond cairo's, are refused.
    std::vector<uint8_t> buffer(400 * 4 * 200 + 64, 255);
    // A stride of 1604 for 400-pixel rows is refused; the later call with width 40000 has a
    // matching stride of 160000, so only its size is at fault, and a NaN scale is refused
    // outright.
    EXPECT_FALSE(doc->RenderPage(1, 2, buffer.data(), 400, 200, 400 * 4 + 4));
    EXPECT_FALSE(doc->RenderPage(1, 2, buffer.data(), 0, 200, 0));
    EXPECT_FALSE(doc->RenderPage(1, 2, buffer.data(), 40000, 1, 160000));
    EXPECT_FALSE(doc->RenderPage(1, std::nan(""), buffer.data(), 400, 200, 1600));
}

TEST(PdfRenderDocument, DamagedAndSpecialFilesFailWithoutBlockingOrLeaking)
{
    TempDir dir;
    const std::string good = ShapesPdf({QuadrantPage()});
    const auto fifo = dir / "x.pdf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Taken after mkfifo, which opens nothing, so any descriptor left open by a failed Open shows
    // as a difference.
    const int before = OpenDescriptors();
    const std::vector<std::string> paths = {
        dir.WriteFile("cut.pdf", good.substr(0, 40)).string(),
        dir.WriteFile("garbage.pdf", std::string(5000, 'x')).string(),
        dir.WriteFile("empty.pdf", "").string(),
        fifo.string(),
        dir.path().string(),
        (dir / "missing.pdf").string(),
        "",
    };
    for (const std::string& path : paths) {
        // Preset to Opened so the check proves Open itself writes Failed for each path, including
        // the FIFO, a directory, a missing file and the empty path.
        PdfOpenStatus status = PdfOpenStatus::Opened;
        EXPECT_FALSE(PdfRenderDocument::Open(path, &status)) << path;
        EXPECT_EQ(status, PdfOpenStatus::Failed) << path;
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(PdfRenderDocument, PasswordsUnlockOnlyWhatNeedsThem)
{
    TempDir dir;
    const std::string plain = ShapesPdf({QuadrantPage()});
    const std::string ownerOnly = EncryptPdf(plain, "", "owner");
    const std::string userLocked = EncryptPdf(plain, "user", "owner");
    ASSERT_FALSE(ownerOnly.empty());
    ASSERT_FALSE(userLocked.empty());
    // The inner block destroys every document before the second count, so the comparison catches
    // descriptors a document keeps past its lifetime.
    const int before = OpenDescriptors();
    {
        PdfOpenStatus status;
        auto doc = PdfRenderDocument::Open(dir.WriteFile("o.pdf", ownerOnly).string(), &status);
        ASSERT_TRUE(doc);
        EXPECT_EQ(status, PdfOpenStatus::Opened);
        EXPECT_EQ(doc->PageCount(), 1);

        // Assigning replaces, and so releases, the owner-only document.
        doc = PdfRenderDocument::Open(dir.WriteFile("u.pdf", userLocked).string(), &status);
        ASSERT_TRUE(doc);
        EXPECT_EQ(status, PdfOpenStatus::Locked);
        EXPECT_TRUE(doc->IsLocked());
        EXPECT_EQ(doc->PageCount(), 0);
        EXPECT_FALSE(doc->PageBox(1));
        // A locked document yields no copy; after Unlock, Reopen opens the copy with the same
        // password.
        EXPECT_FALSE(doc->Reopen());
        EXPECT_FALSE(doc->AcceptsPassword("wrong"));
        EXPECT_TRUE(doc->AcceptsPassword("user"));
        EXPECT_TRUE(doc->IsLocked()); // asking changes nothing
        EXPECT_FALSE(doc->Unlock("wrong"));
        EXPECT_TRUE(doc->IsLocked());
        ASSERT_TRUE(doc->Unlock("user"));
        EXPECT_EQ(doc->PageCount(), 1);
        // A worker's copy opens with the same password and renders alike.
        const auto copy = doc->Reopen();
        ASSERT_TRUE(copy);
        EXPECT_EQ(Render(*copy, 1, 0.25).pixels, Render(*doc, 1, 0.25).pixels);

        // The owner password unlocks the user-locked file as well.
        auto byOwner = PdfRenderDocument::Open((dir / "u.pdf").string(), &status);
        ASSERT_TRUE(byOwner);
        EXPECT_TRUE(byOwner->Unlock("owner"));
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(PdfRenderDocument, TextLengthInUtf16UnitsAndCopiesRenderInParallel)
{
    TempDir dir;
    PdfTestPage page = QuadrantPage();
    page.texts.push_back({72, 700, 12, "Hello there"});
    const auto path = dir.WriteFile("t.pdf", ShapesPdf({page, QuadrantPage()}));
    PdfOpenStatus status;
    const auto doc = PdfRenderDocument::Open(path.string(), &status);
    ASSERT_TRUE(doc);
    // At least 11 rather than exactly, since extraction may add characters such as a line break
    // after "Hello there".
    EXPECT_GE(doc->PageTextLength(1), 11);
    EXPECT_EQ(doc->PageTextLength(2), 0);

    const Rendered reference = Render(*doc, 1, 0.5);
    std::vector<std::unique_ptr<PdfRenderDocument>> copies;
    for (int i = 0; i < 4; ++i)
        copies.push_back(doc->Reopen());
    std::vector<Rendered> results(4);
    {
        // Each thread renders from its own copy, and the jthreads join when this block ends, so
        // every result is complete before the comparison below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] { results[i] = Render(*copies[i], 1, 0.5); });
    }
    for (const Rendered& r : results)
        EXPECT_EQ(r.pixels, reference.pixels);
}
